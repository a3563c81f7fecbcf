#include "common/line_logger.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace velto {
namespace {

// Writes all of `text`, waiting for a non-blocking descriptor to take more; gives up on any
// other error, since there is nowhere to report it.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written >= 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd ready{fd, POLLOUT, 0};
            (void)::poll(&ready, 1, -1);
        } else if (errno != EINTR) {
            return;
        }
    }
}

// Cuts the line to `limit` bytes without splitting a UTF-8 sequence.
void shorten(std::string& line, std::size_t limit) {
    if (line.size() <= limit) {
        return;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xc0) == 0x80) {
        --end;
    }
    line.resize(end);
    line.append("…");
}

} // namespace

LineLogger::LineLogger(int out_fd, int err_fd, std::size_t capacity)
    : out_fd_(out_fd), err_fd_(err_fd), capacity_(capacity), writer_([this] { write_loop(); }) {}

LineLogger::~LineLogger() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_one();
    writer_.join();
}

void LineLogger::out(std::string line) {
    push(out_fd_, std::move(line));
}

void LineLogger::err(std::string line) {
    push(err_fd_, std::move(line));
}

void LineLogger::push(int fd, std::string line) {
    shorten(line, max_line_bytes);
    line.push_back('\n');
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= capacity_) {
            ++dropped_;
            return;
        }
        queue_.push_back(Line{fd, std::move(line)});
    }
    queued_.notify_one();
}

bool LineLogger::drain(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, bound,
                          [this] { return queue_.empty() && dropped_ == 0 && !writing_; });
}

void LineLogger::write_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;
        }
        // Everything queued now was queued before any line counted as dropped: the queue
        // only refuses lines while the writer is stuck, so it is written first.
        std::deque<Line> taken = std::exchange(queue_, {});
        writing_ = true;
        lock.unlock();
        for (const Line& line : taken) {
            write_all(line.fd, line.text);
        }
        lock.lock();
        if (const std::uint64_t dropped = std::exchange(dropped_, 0); dropped > 0) {
            lock.unlock();
            write_all(err_fd_, "[log] пропущено строк: " + std::to_string(dropped) +
                                   " (вывод не успевал их принять)\n");
            lock.lock();
        }
        writing_ = false;
        idle_.notify_all();
    }
}

const std::shared_ptr<LineLogger>& standard_log() {
    static const auto* log =
        new std::shared_ptr<LineLogger>(std::make_shared<LineLogger>(STDOUT_FILENO, STDERR_FILENO));
    return *log;
}

} // namespace velto
