/*
 * Runs a helper program from this program's own directory and talks to it over two pipes, one line
 * at a time. The constructor returns only once the child has printed its port; after that, each
 * request writes one command and waits for the matching answer. Requests share the buffer of
 * unread bytes, so they must not overlap. The destructor asks the child to quit and kills it if it
 * does not. Memory, CPU time and scheduling counts come from /proc instead, without disturbing the
 * child.
 */
#include "agent_process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velto::bench {
namespace {

std::string beside_this_program(const std::string& name) {
    char path[4096];
    // readlink() adds no terminating zero, so the string is built from the returned length. With
    // /b/bench as this program and "agent" as name, the result is /b/agent, whatever the working
    // directory.
    const auto length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        throw std::runtime_error("cannot find this program's directory");
    }
    std::string self(path, static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + name;
}

} // namespace

AgentProcess::AgentProcess(const std::string& program, const std::vector<std::string>& args) {
    // in_pipe becomes the child's standard input and out_pipe its standard output; index 0 is the
    // reading end, 1 the writing end.
    int in_pipe[2], out_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    // The child must not keep the parent's ends: holding in_pipe[1] itself, it would never see the
    // end of its input.
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    const std::string path = beside_this_program(program);
    // The pointers refer to `path` and `args`, which must stay unchanged until posix_spawn()
    // returns. The list has to end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent then closes the child's two ends. If it kept out_pipe[1] open, read() could never
    // report that the child had ended.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + path);
    }
    // Blocks until the child listens: "port 4711" gives 4711 after the five characters of the
    // prefix are cut off.
    port_ = static_cast<std::uint16_t>(std::stoi(line_starting("port ").substr(5)));
}

AgentProcess::~AgentProcess() {
    const char quit[] = "quit\n";
    (void)!::write(to_child_, quit, sizeof quit - 1);
    ::close(to_child_);
    int status = 0;
    bool ended = false;
    // Up to 1000 polls 10 ms apart, so about ten seconds for an orderly end. waitpid() returns 0
    // while the child runs and its pid once, which also reaps it.
    for (int i = 0; i < 1000 && !ended; ++i) {
        ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Reached only while the child is not yet reaped, so pid_ still belongs to it. SIGKILL cannot
    // be ignored, so the blocking wait ends. The reading end is closed last, so the child can
    // still write while it shuts down.
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    ::close(from_child_);
}

// Returns the next line with this prefix and discards the other lines before it. One deadline of
// 30 seconds covers the whole call, however many reads it takes. Bytes after the returned line
// stay in pending_ for the next call.
std::string AgentProcess::line_starting(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line.starts_with(prefix)) {
                return line;
            }
            if (line.starts_with("error ")) {
                throw std::runtime_error("the agent driver failed: " + line.substr(6));
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{from_child_, POLLIN, 0};
        // The check for time left must come first, because poll() takes a negative timeout as
        // waiting without limit.
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            throw std::runtime_error("the agent driver did not answer \"" + prefix + "\"");
        }
        char buffer[4096];
        const auto got = ::read(from_child_, buffer, sizeof buffer);
        // poll() also wakes up when the child closes its end; read() then returns 0.
        if (got <= 0) {
            throw std::runtime_error("the agent driver ended");
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

SinkReport AgentProcess::report() {
    const char ask[] = "report\n";
    (void)!::write(to_child_, ask, sizeof ask - 1);
    const std::string line = line_starting("applied ");
    unsigned long long applied = 0, disordered = 0;
    SinkReport report;
    // The format must match the line the driver's tally prints, field for field; the latencies are
    // in microseconds.
    std::sscanf(line.c_str(), "applied %llu disordered %llu p50 %lf p99 %lf p999 %lf max %lf",
                &applied, &disordered, &report.latency.p50, &report.latency.p99,
                &report.latency.p999, &report.latency.max);
    report.applied = applied;
    report.disordered = disordered;
    // The driver records one latency for each applied event, so both counts are the same.
    report.latency.count = applied;
    return report;
}

// Waits for the confirmation, so that events sent after this returns are not wiped by a clear
// still under way.
void AgentProcess::clear() {
    const char ask[] = "clear\n";
    (void)!::write(to_child_, ask, sizeof ask - 1);
    (void)line_starting("cleared");
}

double AgentProcess::rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            // stod() skips the padding and stops at the unit, so "VmRSS:   1234 kB" gives 1234.
            return std::stod(line.substr(6));
        }
    }
    return 0;
}

std::uint64_t times_scheduled(pid_t pid) {
    std::uint64_t count = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    // With `error` given, a process that is already gone yields no entries instead of an
    // exception, and the count is 0.
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        // Time on a CPU, time waiting for one, and the number of times it got one.
        std::ifstream schedstat(task.path() / "schedstat");
        double on_cpu = 0, waiting = 0;
        std::uint64_t slices = 0;
        // A thread that ended since the listing fails to read and adds nothing.
        if (schedstat >> on_cpu >> waiting >> slices) {
            count += slices;
        }
    }
    return count;
}

double AgentProcess::cpu_seconds() const {
    // Each thread's time on a CPU in nanoseconds (schedstat), finer than the clock ticks of
    // /proc/PID/stat, which an idle process hardly ever reaches. Threads that have ended are
    // not counted; an idle service keeps its threads.
    double nanos = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double on_cpu = 0;
        // Only the first field, the time on a CPU, is needed here.
        if (schedstat >> on_cpu) {
            nanos += on_cpu;
        }
    }
    return nanos / 1e9;
}

} // namespace velto::bench
