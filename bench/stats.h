#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace velto::bench {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d);

// Nanoseconds on the steady clock: the system-wide monotonic clock, so two processes on this
// machine can compare their readings.
double steady_nanos();

// The shape of a latency sample, in microseconds.
struct Distribution {
    double p50 = 0;
    double p99 = 0;
    double p999 = 0;
    double max = 0;
    std::size_t count = 0;
};

Distribution distribution(std::vector<double> samples);
double median(std::vector<double> samples);

// For each percentile, the median over the runs.
Distribution median_of(const std::vector<Distribution>& runs);

// Runs `measure` `runs` times and keeps, for each percentile, the median over the runs, so
// one disturbed run does not decide the figure.
Distribution median_of(int runs, const std::function<Distribution()>& measure);

// VELTO_BENCH_QUICK=1 shortens every window and count for a smoke run.
bool quick();
template <class T> T scaled(T full, T quick_value) {
    return quick() ? quick_value : full;
}

// printf into a std::string.
std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line of the final table: a figure, what it was compared with in the same run, and the
// target it is held against. Printed at once and appended to the file named by
// VELTO_BENCH_SUMMARY, from which scripts/bench.sh prints the table at the end.
struct Row {
    std::string figure;
    std::string measured;
    std::string reference;
    std::string ratio;
    std::string target;
    bool met = false;
};
void report(const Row& row);

// "x1.84", or "-" when there is no reference to divide by.
std::string ratio_text(double measured, double reference);

} // namespace velto::bench
