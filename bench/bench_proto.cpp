// Encoding + framing and reading + decoding of the commonest message, an `Input` `Move`,
// next to the same work done with nlohmann::json's DOM (dump / parse), measured in the same
// run. Prints messages per second, heap allocations per message and the ratio to the
// reference.
#include "allocation_counter.h"
#include "proto/decode.h"
#include "proto/framing.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

using velto::ControlMsg;

const ControlMsg move_message = velto::msg::Input{velto::event::Move{3.25, -1.5}};

// Accepts and forgets every byte, as a stream with unlimited credit would.
class NullSink final : public velto::ByteSink {
  public:
    asio::awaitable<velto::Result<void>> write_all(std::string_view bytes) override {
        benchmark::DoNotOptimize(bytes.data());
        co_return velto::Result<void>();
    }
};

// Replays the same frame bytes forever.
class LoopSource final : public velto::ByteSource {
  public:
    explicit LoopSource(std::string bytes) : bytes_(std::move(bytes)) {}
    asio::awaitable<velto::ReadOutcome> read_exact(std::span<std::byte> buffer) override {
        size_t filled = 0;
        while (filled < buffer.size()) {
            const size_t take = std::min(buffer.size() - filled, bytes_.size() - position_);
            std::memcpy(buffer.data() + filled, bytes_.data() + position_, take);
            filled += take;
            position_ = (position_ + take) % bytes_.size();
        }
        co_return velto::ReadOutcome{filled, std::nullopt};
    }

  private:
    std::string bytes_;
    size_t position_ = 0;
};

std::string move_frame() {
    asio::io_context io;
    struct Capture final : velto::ByteSink {
        std::string bytes;
        asio::awaitable<velto::Result<void>> write_all(std::string_view b) override {
            bytes.append(b);
            co_return velto::Result<void>();
        }
    } capture;
    asio::co_spawn(io, velto::write_msg(capture, move_message), asio::detached);
    io.run();
    return capture.bytes;
}

// Publishes rate and allocations per message for the loop just run.
void count(benchmark::State& state, std::uint64_t allocations_before) {
    const double messages = static_cast<double>(state.iterations());
    state.counters["msgs/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
    state.counters["allocs/msg"] =
        static_cast<double>(velto::bench::allocation_count() - allocations_before) / messages;
}

// Runs the benchmark loop inside one coroutine, so only the framing's own awaits are timed.
template <class Body> void run_in_coroutine(benchmark::State& state, Body body) {
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (auto _ : state) {
                co_await body();
            }
        },
        asio::detached);
    io.run();
}

void velto_encode_frame(benchmark::State& state) {
    NullSink sink;
    const std::uint64_t before = velto::bench::allocation_count();
    run_in_coroutine(state, [&]() -> asio::awaitable<void> {
        const velto::Result<void> written = co_await velto::write_msg(sink, move_message);
        benchmark::DoNotOptimize(written.ok());
    });
    count(state, before);
}

void velto_read_decode(benchmark::State& state) {
    LoopSource source(move_frame());
    const std::uint64_t before = velto::bench::allocation_count();
    run_in_coroutine(state, [&]() -> asio::awaitable<void> {
        const auto message = co_await velto::read_msg(source);
        benchmark::DoNotOptimize(message.ok());
    });
    count(state, before);
}

// The decoder alone, on the body of the same frame.
void velto_decode(benchmark::State& state) {
    const std::string body = move_frame().substr(4);
    const std::uint64_t before = velto::bench::allocation_count();
    for (auto _ : state) {
        const velto::Result<ControlMsg> message = velto::decode_control_msg(body);
        benchmark::DoNotOptimize(message.ok());
    }
    count(state, before);
}

// Reference: the same object through nlohmann::json, header included, in one buffer.
void nlohmann_encode_frame(benchmark::State& state) {
    const auto& move =
        std::get<velto::event::Move>(std::get<velto::msg::Input>(move_message).event);
    const std::uint64_t before = velto::bench::allocation_count();
    for (auto _ : state) {
        nlohmann::ordered_json object;
        object["m"] = "Input";
        object["t"] = "Move";
        object["dx"] = move.dx;
        object["dy"] = move.dy;
        const std::string body = object.dump();
        std::string frame(4, '\0');
        const auto length = static_cast<std::uint32_t>(body.size());
        for (int i = 0; i < 4; ++i) {
            frame[static_cast<size_t>(i)] = static_cast<char>(length >> (24 - 8 * i));
        }
        frame.append(body);
        benchmark::DoNotOptimize(frame.data());
    }
    count(state, before);
}

// Reference: header, then nlohmann::json's DOM parse and member lookups into the event.
void nlohmann_read_decode(benchmark::State& state) {
    const std::string frame = move_frame();
    const std::uint64_t before = velto::bench::allocation_count();
    for (auto _ : state) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) {
            length = (length << 8) | static_cast<unsigned char>(frame[static_cast<size_t>(i)]);
        }
        const std::string body = frame.substr(4, length);
        const nlohmann::json object = nlohmann::json::parse(body);
        const bool is_move = object.at("m") == "Input" && object.at("t") == "Move";
        const velto::event::Move move{object.at("dx").get<double>(), object.at("dy").get<double>()};
        benchmark::DoNotOptimize(is_move);
        benchmark::DoNotOptimize(move);
    }
    count(state, before);
}

// Reference for the decoder alone: nlohmann::json's DOM parse and member lookups.
void nlohmann_parse(benchmark::State& state) {
    const std::string body = move_frame().substr(4);
    const std::uint64_t before = velto::bench::allocation_count();
    for (auto _ : state) {
        const nlohmann::json object = nlohmann::json::parse(body);
        const bool is_move = object.at("m") == "Input" && object.at("t") == "Move";
        const velto::event::Move move{object.at("dx").get<double>(), object.at("dy").get<double>()};
        benchmark::DoNotOptimize(is_move);
        benchmark::DoNotOptimize(move);
    }
    count(state, before);
}

BENCHMARK(velto_encode_frame);
BENCHMARK(nlohmann_encode_frame);
BENCHMARK(velto_read_decode);
BENCHMARK(nlohmann_read_decode);
BENCHMARK(velto_decode);
BENCHMARK(nlohmann_parse);

// Prints the usual table, then each measurement next to its reference as a ratio of CPU
// times (steadier than wall time on a shared machine).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    }

    void print_ratios() const {
        const std::pair<const char*, const char*> pairs[] = {
            {"velto_encode_frame", "nlohmann_encode_frame"},
            {"velto_read_decode", "nlohmann_read_decode"},
            {"velto_decode", "nlohmann_parse"},
        };
        std::printf("\n");
        for (const auto& [ours, reference] : pairs) {
            const auto a = times_.find(ours);
            const auto b = times_.find(reference);
            if (a == times_.end() || b == times_.end() || a->second <= 0) {
                continue;
            }
            std::printf("%-20s %8.1f ns/msg CPU   reference %-22s %8.1f ns/msg CPU   ratio %.2fx\n",
                        ours, a->second, reference, b->second, b->second / a->second);
        }
    }

  private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
