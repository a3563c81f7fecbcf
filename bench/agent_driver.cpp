// The agent side of the benchmarks as a process of its own: the agent server on 127.0.0.1 with
// a sink that checks and times what it applies. Each `Move` carries its session's tag in dx
// and its send time (steady-clock nanoseconds, which both processes share) in dy; the sink
// counts events, counts any that arrive out of order within their session, and keeps a
// histogram of call-to-apply latency.
//
// usage: velto_bench_agent DATA_DIR LOCKOUT_MS
// The agent's own status lines are discarded: nobody reads them during a run, and a full pipe
// would stall the agent. The driver prints "port N" once listening (or "error TEXT"); then, on
// standard input, answers "report" with
// "applied N disordered N p50 US p99 US p999 US max US" for the events since the last "clear",
// which it answers with "cleared"; ends on "quit" or at the end of input.
#include "identity/identity.h"
#include "runtime/runtime.h"
#include "secure/agent_server.h"
#include "stats.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace velto::bench {
namespace {

// Histogram buckets: one microsecond wide below 10 ms, 100 us wide from there to 10 s; later
// latencies land in the last bucket, and the exact maximum is kept beside it.
constexpr std::size_t fine_buckets = 10'000;
constexpr std::size_t coarse_width_us = 100;
constexpr std::size_t buckets = fine_buckets + 9'990'000 / coarse_width_us + 1;

std::size_t bucket_of(double us) {
    if (us <= 0) {
        return 0;
    }
    const auto whole = static_cast<std::size_t>(us);
    if (whole < fine_buckets) {
        return whole;
    }
    return std::min(buckets - 1, fine_buckets + (whole - fine_buckets) / coarse_width_us);
}

// The upper edge of a bucket, in microseconds.
double bucket_edge(std::size_t bucket) {
    if (bucket < fine_buckets) {
        return double(bucket + 1);
    }
    return double(fine_buckets + (bucket - fine_buckets + 1) * coarse_width_us);
}

struct Tally {
    std::mutex mutex;
    // The last send time seen per session tag: a later event must carry a later one.
    std::unordered_map<double, double> last_stamp;
    std::uint64_t applied = 0;
    std::uint64_t disordered = 0;
    // Latency histogram (see bucket_of); allocated at the first event so an idle agent does not
    // hold it.
    std::vector<std::uint32_t> histogram;
    double max_us = 0;

    void add(double tag, double stamp, double now) {
        std::lock_guard lock(mutex);
        if (histogram.empty()) {
            histogram.assign(buckets, 0);
        }
        auto [last, fresh] = last_stamp.try_emplace(tag, stamp);
        if (!fresh) {
            if (stamp <= last->second) {
                ++disordered;
            }
            last->second = stamp;
        }
        ++applied;
        const double us = (now - stamp) / 1000;
        max_us = std::max(max_us, us);
        ++histogram[bucket_of(us)];
    }

    // The percentile's bucket (its upper edge, in microseconds).
    double percentile(std::uint64_t per_mille) const {
        if (applied == 0) {
            return 0;
        }
        const std::uint64_t rank = applied * per_mille / 1000;
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < histogram.size(); ++i) {
            seen += histogram[i];
            if (seen > rank) {
                return i == buckets - 1 ? max_us : std::min(max_us, bucket_edge(i));
            }
        }
        return max_us;
    }

    std::string report() {
        std::lock_guard lock(mutex);
        return text("applied %llu disordered %llu p50 %.1f p99 %.1f p999 %.1f max %.1f",
                    static_cast<unsigned long long>(applied),
                    static_cast<unsigned long long>(disordered), percentile(500), percentile(990),
                    percentile(999), max_us);
    }

    void clear() {
        std::lock_guard lock(mutex);
        applied = 0;
        disordered = 0;
        max_us = 0;
        std::fill(histogram.begin(), histogram.end(), 0);
    }
};

class CheckingSink final : public InputSink {
  public:
    explicit CheckingSink(std::shared_ptr<Tally> tally) : tally_(std::move(tally)) {}
    void apply(const InputEvent& event) override {
        const double now = steady_nanos();
        if (const auto* move = std::get_if<event::Move>(&event)) {
            tally_->add(move->dx, move->dy, now);
        }
    }
    // The tally takes its own lock, so any thread may count, as the X11 sink allows.
    bool applies_anywhere(const InputEvent&) const override { return true; }

  private:
    std::shared_ptr<Tally> tally_;
};

// Answers go to the original standard output; the agent's status lines (standard output and
// error) go nowhere.
FILE* keep_answers_only() {
    FILE* answers = fdopen(dup(STDOUT_FILENO), "w");
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(null);
    return answers;
}

int run(const std::filesystem::path& data_dir, long lockout_ms) {
    FILE* answers = keep_answers_only();
    auto identity = load_or_create("bench-agent", data_dir / "identity");
    if (!identity) {
        std::fprintf(answers, "error %s\n", identity.error().message.c_str());
        return 1;
    }
    auto tally = std::make_shared<Tally>();
    Runtime runtime{2};
    std::promise<std::uint16_t> listening;
    AgentOptions options;
    options.data_dir = data_dir;
    options.make_sink = [tally](double) {
        return std::make_unique<CheckingSink>(tally);
    };
    options.pairing_lockout = std::chrono::milliseconds(lockout_ms);
    options.on_listening = [&listening](std::uint16_t port) {
        listening.set_value(port);
    };
    auto server = [](Identity id, AgentConfig config, AgentOptions opts,
                     FILE* answers) -> asio::awaitable<void> {
        auto ended = co_await run_agent(std::move(id), std::move(config), std::move(opts));
        if (!ended) {
            std::fprintf(answers, "error %s\n", ended.error().message.c_str());
            std::fflush(answers);
            std::_Exit(1);
        }
    };
    auto task = runtime.spawn(server(std::move(identity.value()),
                                     AgentConfig{"bench-agent", "linux", "123456", 1.8, 0},
                                     std::move(options), answers));
    std::fprintf(answers, "port %u\n", unsigned(listening.get_future().get()));
    std::fflush(answers);
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line == "report") {
            std::fprintf(answers, "%s\n", tally->report().c_str());
        } else if (line == "clear") {
            tally->clear();
            std::fprintf(answers, "cleared\n");
        }
        std::fflush(answers);
    }
    task.abort();
    task.join();
    return 0;
}

} // namespace
} // namespace velto::bench

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR LOCKOUT_MS\n", argv[0]);
        return 2;
    }
    return velto::bench::run(argv[1], std::strtol(argv[2], nullptr, 10));
}
