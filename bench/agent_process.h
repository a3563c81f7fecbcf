#pragma once

#include "stats.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velto::bench {

// How many times the threads of process `pid` that are still alive have been put on a CPU
// (from /proc): each time is a wake-up, so the difference over a window counts them whatever
// the load.
std::uint64_t times_scheduled(pid_t pid);

// What the checking sink of velto_bench_agent applied since it was last cleared.
struct SinkReport {
    std::uint64_t applied = 0;
    std::uint64_t disordered = 0;
    Distribution latency;
};

// An agent driver (velto_bench_agent or velto_bench_serve) running as a child process, spoken
// to through its standard input and output. Every wait on it is bounded.
class AgentProcess {
  public:
    // Starts the program found beside this executable and waits (at most 30 s) for its
    // "port N" line; throws when it does not come.
    AgentProcess(const std::string& program, const std::vector<std::string>& args);
    // Asks the driver to quit, waits up to 10 s, then kills it.
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // The sink's tally since the last clear().
    SinkReport report();
    // Starts a new tally; returns once the driver has done so.
    void clear();
    // Resident memory now, from /proc.
    double rss_kib() const;
    // CPU time its live threads have used so far, from /proc.
    double cpu_seconds() const;
    std::uint64_t times_scheduled() const { return bench::times_scheduled(pid_); }

  private:
    // The next output line starting with `prefix`, skipping any other line; an
    // "error" line or 30 s of silence throws.
    std::string line_starting(const std::string& prefix);

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    // Output read but not yet split into lines.
    std::string pending_;
    std::uint16_t port_ = 0;
};

} // namespace velto::bench
