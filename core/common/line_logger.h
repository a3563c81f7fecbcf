#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velto {

// Diagnostic lines written by a thread of its own, so that whoever logs (a network thread)
// never waits on a slow disk or a stalled pipe. At most `capacity` lines wait; further lines
// are dropped and counted, and once the output takes lines again one line says how many.
class LineLogger {
  public:
    static constexpr std::size_t default_capacity = 1024;
    // Longer lines are cut (at a UTF-8 boundary): the queue's size stays bounded, and a line
    // with its ending stays within one atomic write to a pipe (4096 bytes).
    static constexpr std::size_t max_line_bytes = 4000;

    // Writes to the two file descriptors, which must stay open as long as the logger lives.
    LineLogger(int out_fd, int err_fd, std::size_t capacity = default_capacity);
    // Writes what is queued, then ends the writer: waits as long as the output stalls.
    ~LineLogger();
    LineLogger(const LineLogger&) = delete;
    LineLogger& operator=(const LineLogger&) = delete;

    // Queue one line, without its line feed, for the standard-output or standard-error
    // descriptor. Never blocks on the output.
    void out(std::string line);
    void err(std::string line);

    // Waits up to `bound` until every queued line is written; true when it was. For a caller
    // that is about to end the process.
    bool drain(std::chrono::milliseconds bound);

  private:
    struct Line {
        int fd;
        std::string text;
    };
    void push(int fd, std::string line);
    void write_loop();

    const int out_fd_;
    const int err_fd_;
    const std::size_t capacity_;
    std::mutex mutex_;
    // Signalled when a line is queued or the logger stops.
    std::condition_variable queued_;
    // Signalled when the writer has written everything it took.
    std::condition_variable idle_;
    std::deque<Line> queue_;
    // Lines refused since the last report.
    std::uint64_t dropped_ = 0;
    // True while the writer holds lines taken from the queue.
    bool writing_ = false;
    bool stopping_ = false;
    std::thread writer_;
};

// The logger of the process's standard output and standard error. Never destroyed: threads
// that outlive main may still log.
const std::shared_ptr<LineLogger>& standard_log();

} // namespace velto
