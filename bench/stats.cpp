/*
 * Reduces raw timing samples to percentiles, steadies them over repeated runs and writes out
 * finished result rows. Samples are sorted into a Distribution, several of those are merged by
 * median, and report takes its figures as already formatted strings. No state is kept between
 * calls: the environment variables are read anew each time.
 */
#include "stats.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velto::bench {

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double steady_nanos() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count());
}

Distribution distribution(std::vector<double> samples) {
    if (samples.empty()) {
        return {};
    }
    std::sort(samples.begin(), samples.end());
    // The rank is rounded down: 200 samples put p99 at index 198 and p999 at 199. Up to 1000
    // samples, p999 is therefore simply the maximum.
    const auto at = [&](std::size_t per_mille) {
        return samples[std::min(samples.size() - 1, samples.size() * per_mille / 1000)];
    };
    return {at(500), at(990), at(999), samples.back(), samples.size()};
}

double median(std::vector<double> samples) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    // An even count takes the upper middle value, not the mean: 1, 2, 3, 4 gives 3.
    return samples[samples.size() / 2];
}

Distribution median_of(int runs, const std::function<Distribution()>& measure) {
    std::vector<Distribution> measured;
    for (int i = 0; i < runs; ++i) {
        measured.push_back(measure());
    }
    return median_of(measured);
}

// Each percentile is taken on its own, so the result can mix figures from different runs. The
// count is the sum over the runs, and a run without samples still weighs in with zeros.
Distribution median_of(const std::vector<Distribution>& runs) {
    std::vector<double> p50, p99, p999, max;
    std::size_t count = 0;
    for (const Distribution& d : runs) {
        p50.push_back(d.p50);
        p99.push_back(d.p99);
        p999.push_back(d.p999);
        max.push_back(d.max);
        count += d.count;
    }
    return {median(p50), median(p99), median(p999), median(max), count};
}

bool quick() {
    const char* value = std::getenv("VELTO_BENCH_QUICK");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string text(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    // Longer results are cut to 511 characters.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string ratio_text(double measured, double reference) {
    if (reference <= 0) {
        return "-";
    }
    return text("x%.2f", measured / reference);
}

void report(const Row& row) {
    const char* met = row.met ? "yes" : "NO";
    std::printf("  %-44s %-22s ref %-22s %-8s target %-18s %s\n", row.figure.c_str(),
                row.measured.c_str(), row.reference.c_str(), row.ratio.c_str(), row.target.c_str(),
                met);
    std::fflush(stdout);
    const char* path = std::getenv("VELTO_BENCH_SUMMARY");
    if (path == nullptr || *path == '\0') {
        return;
    }
    // Appending keeps rows from earlier calls. If the file cannot be opened, the row is only
    // printed.
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\t%s\t%s\t%s\t%s\t%s\n", row.figure.c_str(), row.measured.c_str(),
                     row.reference.c_str(), row.ratio.c_str(), row.target.c_str(), met);
        std::fclose(file);
    }
}

} // namespace velto::bench
