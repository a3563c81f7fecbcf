#pragma once

#include "common/line_logger.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velto::testing {

// A logger whose lines arrive through a pipe, as a terminal would get them. Whoever holds the
// logger must let go of it before this is destroyed.
class CapturedLog {
  public:
    CapturedLog() {
        if (::pipe(fds_) != 0) {
            throw std::runtime_error("pipe");
        }
        logger_ = std::make_shared<LineLogger>(fds_[1], fds_[1]);
        reader_ = std::thread([this] { read_lines(); });
    }
    ~CapturedLog() {
        logger_.reset();
        ::close(fds_[1]);
        reader_.join();
        ::close(fds_[0]);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    const std::shared_ptr<LineLogger>& logger() const { return logger_; }

    // True once a line satisfies `wanted`, false after `timeout` otherwise.
    bool wait_for(const std::function<bool(const std::string&)>& wanted,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const std::string& line : lines_) {
                if (wanted(line)) {
                    return true;
                }
            }
            return false;
        });
    }
    // Everything read so far, raw; the last line may still be incomplete.
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    void read_lines() {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(fds_[0], buffer, sizeof buffer)) > 0) {
            std::lock_guard lock(mutex_);
            text_.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end = 0; (end = text_.find('\n', consumed_)) != std::string::npos;
                 consumed_ = end + 1) {
                lines_.push_back(text_.substr(consumed_, end - consumed_));
            }
            changed_.notify_all();
        }
    }

    int fds_[2] = {-1, -1};
    std::shared_ptr<LineLogger> logger_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    // Bytes of `text_` already split into `lines_`.
    std::size_t consumed_ = 0;
    std::vector<std::string> lines_;
    std::thread reader_;
};

} // namespace velto::testing
