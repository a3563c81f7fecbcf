#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace velto::testing {

// A program running beside the test, in a session of its own (so it has no controlling
// terminal), with pipes on its standard input, output and error. Whatever happens to the test,
// the destructor kills the program if it still runs and reaps it. Every wait is bounded.
class ChildProcess {
  public:
    // Starts the program with the test's environment, where each "NAME=value" of `env`
    // replaces or adds one variable. With `terminal` the program's session gets a pseudo
    // terminal as its controlling terminal (what /dev/tty opens), typed on with type().
    // Throws when it cannot be started.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::vector<std::string>& env = {},
                 bool terminal = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes to the program's standard input; false once it no longer reads.
    bool write_input(std::string_view text);
    // Ends the program's standard input.
    void close_input();

    // Types on the program's terminal (started with `terminal` only); false when it fails.
    bool type(std::string_view text);

    // Everything the program wrote to standard output or error so far.
    std::string out() const;
    std::string err() const;

    // Waits until standard output holds `text` (at or after byte `from`); true if it came in
    // time.
    bool wait_for_output(std::string_view text,
                         std::chrono::milliseconds timeout,
                         std::size_t from = 0) const;

    // The same for standard error.
    bool wait_for_error(std::string_view text, std::chrono::milliseconds timeout) const;

    void send_signal(int signal) const;

    // The exit status once the program has ended (-1 when a signal ended it), or nothing if
    // it still runs after `timeout`. Both output streams are complete once this has a value.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  private:
    bool wait_for(const std::string& stream,
                  std::string_view text,
                  std::chrono::milliseconds timeout,
                  std::size_t from) const;
    // Collects one output stream until the program closes it.
    void collect(int fd, std::string& into);

    pid_t pid_ = -1;
    int input_ = -1;
    // The pseudo terminal's controlling side, or -1.
    int terminal_ = -1;
    std::optional<int> exit_code_;
    mutable std::mutex mutex_;
    // Signalled whenever output arrives or a stream ends.
    mutable std::condition_variable changed_;
    std::string out_;
    std::string err_;
    std::thread out_reader_;
    std::thread err_reader_;
};

} // namespace velto::testing
