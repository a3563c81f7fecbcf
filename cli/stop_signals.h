#pragma once

#include <chrono>
#include <optional>

namespace velto::cli {

// SIGINT and SIGTERM taken out of asynchronous delivery: they are blocked for the whole process
// and read as data from a descriptor, so stopping is an ordinary step of a command's loop and
// nothing runs inside a signal handler. Create it before the first core call that starts
// threads: threads inherit the mask, and one thread without it would let the default action
// end the process.
class StopSignals {
  public:
    // Blocks the signals and opens the descriptor; throws std::system_error when it cannot.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable while a stop signal is pending, for poll().
    int fd() const { return fd_; }

    // The pending stop signal, if any, consumed; does not wait.
    std::optional<int> take() const;

    // Waits up to `timeout` for a stop signal and returns it, or nothing when time ran out.
    std::optional<int> wait(std::chrono::milliseconds timeout) const;

  private:
    int fd_ = -1;
};

} // namespace velto::cli
