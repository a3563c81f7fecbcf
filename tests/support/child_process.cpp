#include "support/child_process.h"

#include "support/process.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace velto::testing {
namespace {

// Polling step of wait_exit: short next to any timeout a test uses.
constexpr std::chrono::milliseconds exit_poll{10};

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env,
                           bool terminal) {
    // The program may end while the test still writes to it; that must fail the write, not
    // end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    std::array<int, 2> in{}, out{}, err{};
    if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0 ||
        ::pipe2(err.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create pipes");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (terminal) {
        terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0) {
            throw std::runtime_error("cannot open a pseudo terminal");
        }
        // Opened after the new session starts and without O_NOCTTY, the first terminal the
        // program opens becomes its controlling terminal; it needs no descriptor of its own.
        posix_spawn_file_actions_addopen(&actions, 3, ::ptsname(terminal_), O_RDWR, 0);
        posix_spawn_file_actions_addclose(&actions, 3);
    }

    // A session of its own, default signal handling and nothing blocked, whatever the test
    // process has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    auto variables = environment_with(env);
    const int spawned =
        ::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + argv.front());
    }
    input_ = in[1];
    out_reader_ = std::thread([this, fd = out[0]] { collect(fd, out_); });
    err_reader_ = std::thread([this, fd = err[0]] { collect(fd, err_); });
}

ChildProcess::~ChildProcess() {
    close_input();
    if (terminal_ >= 0) {
        ::close(terminal_);
    }
    if (!exit_code_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The streams end with the program (unless it left children holding them, which the
    // programs under test do not).
    if (out_reader_.joinable()) {
        out_reader_.join();
    }
    if (err_reader_.joinable()) {
        err_reader_.join();
    }
}

void ChildProcess::collect(int fd, std::string& into) {
    std::array<char, 4096> chunk{};
    // Ends when the program closes the stream (or dies).
    for (;;) {
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        std::lock_guard lock(mutex_);
        if (count <= 0) {
            break;
        }
        into.append(chunk.data(), static_cast<std::size_t>(count));
        changed_.notify_all();
    }
    ::close(fd);
    changed_.notify_all();
}

bool ChildProcess::write_input(std::string_view text) {
    while (!text.empty() && input_ >= 0) {
        const ssize_t written = ::write(input_, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return text.empty();
}

bool ChildProcess::type(std::string_view text) {
    return terminal_ >= 0 &&
           ::write(terminal_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::close_input() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

std::string ChildProcess::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ChildProcess::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

bool ChildProcess::wait_for(const std::string& stream,
                            std::string_view text,
                            std::chrono::milliseconds timeout,
                            std::size_t from) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return stream.size() > from && stream.find(text, from) != std::string::npos;
    });
}

bool ChildProcess::wait_for_output(std::string_view text,
                                   std::chrono::milliseconds timeout,
                                   std::size_t from) const {
    return wait_for(out_, text, timeout, from);
}

bool ChildProcess::wait_for_error(std::string_view text, std::chrono::milliseconds timeout) const {
    return wait_for(err_, text, timeout, 0);
}

void ChildProcess::send_signal(int signal) const {
    ::kill(pid_, signal);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (exit_code_) {
        return exit_code_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    pid_t done = 0;
    // Bounded by the deadline.
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(exit_poll);
    }
    if (done != pid_) {
        return std::nullopt;
    }
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Let both readers reach the end of their streams.
    out_reader_.join();
    err_reader_.join();
    return exit_code_;
}

} // namespace velto::testing
