// Session figures on loopback: the cost of sending one input event, the time from the call to
// the agent's sink applying it, and a trusted connect; each next to floors measured in the
// same run (a cross-thread hand-off through the input channel and a raw UDP ping-pong).
#include "proto/decode.h"
#include "runtime/runtime.h"
#include "secure/agent_server.h"
#include "secure/input_channel.h"
#include "secure/session.h"
#include "support/block_on.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velto {
namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double p50_us = 0;
    double p99_us = 0;
};

Figures percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// When each event reached the sink, by its index (carried in dx).
struct ApplyTimes {
    std::mutex mutex;
    std::condition_variable applied;
    std::vector<Clock::time_point> at;
    size_t count = 0;
};

class TimingSink final : public InputSink {
  public:
    explicit TimingSink(std::shared_ptr<ApplyTimes> times) : times_(std::move(times)) {}
    void apply(const InputEvent& event) override {
        const auto now = Clock::now();
        const auto index = static_cast<size_t>(std::get<event::Move>(event).dx);
        {
            std::lock_guard lock(times_->mutex);
            times_->at[index] = now;
            ++times_->count;
        }
        times_->applied.notify_all();
    }

  private:
    std::shared_ptr<ApplyTimes> times_;
};

// One-way floor: half the round trip of a 40-byte datagram between two loopback sockets.
Figures udp_half_rtt(int rounds) {
    const int a = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int b = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::bind(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    sockaddr_in a_addr{}, b_addr{};
    socklen_t len = sizeof a_addr;
    ::getsockname(a, reinterpret_cast<sockaddr*>(&a_addr), &len);
    len = sizeof b_addr;
    ::getsockname(b, reinterpret_cast<sockaddr*>(&b_addr), &len);
    std::thread echo([&] {
        char buffer[64];
        for (int i = 0; i < rounds; ++i) {
            const auto got = ::recv(b, buffer, sizeof buffer, 0);
            ::sendto(b, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&a_addr),
                     sizeof a_addr);
        }
    });
    std::vector<double> samples;
    char buffer[40] = {};
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        ::sendto(a, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&b_addr), sizeof b_addr);
        ::recv(a, buffer, sizeof buffer, 0);
        samples.push_back(micros(Clock::now() - start) / 2);
    }
    echo.join();
    ::close(a);
    ::close(b);
    return percentiles(samples);
}

// Floor of the agent's hand-off: one event through the input channel to another thread.
Figures channel_handoff(int rounds) {
    auto times = std::make_shared<ApplyTimes>();
    times->at.resize(static_cast<size_t>(rounds));
    auto sender =
        start_input_thread([times](double) { return std::make_unique<TimingSink>(times); }, 1.0);
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        sender->send(event::Move{double(i), 0});
        std::unique_lock lock(times->mutex);
        times->applied.wait(lock, [&] { return times->count > size_t(i); });
        samples.push_back(micros(times->at[size_t(i)] - start));
    }
    return percentiles(samples);
}

void print(const char* what, const Figures& f, const Figures& reference) {
    std::printf("%-44s p50 %8.1f us  p99 %8.1f us  (x%.1f / x%.1f of the floor)\n", what, f.p50_us,
                f.p99_us, f.p50_us / reference.p50_us, f.p99_us / reference.p99_us);
}

int run() {
    constexpr int rounds = 2000;
    Runtime runtime{2};
    testing::TempDir agent_dir, controller_dir;
    auto times = std::make_shared<ApplyTimes>();
    times->at.resize(rounds);

    std::promise<std::uint16_t> listening;
    AgentOptions options;
    options.data_dir = agent_dir.path();
    options.make_sink = [times](double) {
        return std::make_unique<TimingSink>(times);
    };
    options.on_listening = [&listening](std::uint16_t port) {
        listening.set_value(port);
    };
    auto server = [](Identity id, AgentConfig cfg, AgentOptions opts) -> asio::awaitable<void> {
        (void)co_await run_agent(std::move(id), std::move(cfg), std::move(opts));
    };
    auto task =
        runtime.spawn(server(testing::fresh_identity("agent"),
                             AgentConfig{"bench", "linux", "123456", 1.8, 0}, std::move(options)));
    const asio::ip::udp::endpoint agent{asio::ip::make_address_v4("127.0.0.1"),
                                        listening.get_future().get()};
    const Identity controller = testing::fresh_identity("controller");
    const ConnectOptions connect_options{controller_dir.path()};
    auto paired =
        testing::block(runtime, connect(agent, controller, "bench", "123456", connect_options));
    if (!paired) {
        std::fprintf(stderr, "pairing failed: %s\n", paired.error().message.c_str());
        return 1;
    }
    runtime.block_on(Session::close(std::move(paired.value())));

    std::vector<double> connect_ms;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        auto session = testing::block(
            runtime, connect(agent, controller, "bench", std::nullopt, connect_options));
        connect_ms.push_back(micros(Clock::now() - start));
        if (session) {
            runtime.block_on(Session::close(std::move(session.value())));
        }
    }

    auto session =
        testing::block(runtime, connect(agent, controller, "bench", std::nullopt, connect_options));
    if (!session) {
        std::fprintf(stderr, "connect failed: %s\n", session.error().message.c_str());
        return 1;
    }
    std::vector<double> call_us, end_to_end_us;
    for (int i = 0; i < rounds; ++i) {
        const std::string json = R"({"t":"Move","dx":)" + std::to_string(i) + R"(,"dy":0})";
        const auto start = Clock::now();
        auto event = decode_input_event(json);
        (void)runtime.block_on(session.value().input(std::move(event.value())));
        call_us.push_back(micros(Clock::now() - start));
        std::unique_lock lock(times->mutex);
        times->applied.wait(lock, [&] { return times->count > size_t(i); });
        end_to_end_us.push_back(micros(times->at[size_t(i)] - start));
    }
    runtime.block_on(Session::close(std::move(session.value())));
    task.abort();
    task.join();

    const Figures udp = udp_half_rtt(rounds);
    const Figures handoff = channel_handoff(rounds);
    std::printf("floors: raw UDP one-way (half RTT)  p50 %6.1f us  p99 %6.1f us\n", udp.p50_us,
                udp.p99_us);
    std::printf("        cross-thread hand-off        p50 %6.1f us  p99 %6.1f us\n", handoff.p50_us,
                handoff.p99_us);
    print("input call (decode + one frame written)", percentiles(call_us), udp);
    print("call -> agent sink applied (end to end)", percentiles(end_to_end_us), udp);
    const Figures connect_figures = percentiles(connect_ms);
    std::printf("trusted connect (handshake + Hello/Ready)     p50 %8.1f us  p99 %8.1f us  "
                "(x%.0f of the UDP round trip)\n",
                connect_figures.p50_us, connect_figures.p99_us,
                connect_figures.p50_us / (2 * udp.p50_us));
    return 0;
}

} // namespace
} // namespace velto

int main() {
    return velto::run();
}
