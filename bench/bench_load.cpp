// Agent figures under many controllers and under attack, the agent always in a process of its
// own on loopback, its memory and CPU read from /proc:
//   - the product's agent service (started through the C interface): idle resident memory,
//     idle CPU over a window, and memory per authorised session with 200 sessions open;
//   - 200 controllers streaming 200 events/s each: every event applied in order per session,
//     and the Ping round trip throughout, next to the same ping on an idle agent;
//   - 200 unauthenticated connections each announcing a 16 MiB frame and stalling: the
//     agent's extra memory, and a trusted controller's latency next to the same before;
//   - a flood of client Initials from connections that never answer: the agent's extra
//     memory, and a trusted controller's connect time and latency during it;
//   - every place for connections awaiting authorisation taken, half by Initials from four
//     addresses and half by connections from four more that proved their address and wait:
//     a trusted controller's connect time;
//   - online PIN guessing with and without the guessing limit.
// Run inside scripts/sandbox.sh.
#include "agent_process.h"
#include "quic/connection_core.h"
#include "quic/quic_endpoint.h"
#include "quic/quic_engine.h"
#include "references.h"
#include "runtime/runtime.h"
#include "secure/session.h"
#include "stats.h"
#include "support/block_on.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "tlsutil/tls_config.h"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace velto::bench {
namespace {

constexpr const char* pin = "123456";
constexpr int controller_count = 200;

asio::ip::udp::endpoint loopback(std::uint16_t port) {
    return {asio::ip::make_address_v4("127.0.0.1"), port};
}

// Another address of this machine's loopback network, 127.0.0.`n`: another sender to the agent.
asio::ip::address_v4 loopback_host(int n) {
    return asio::ip::make_address_v4("127.0.0." + std::to_string(n));
}

// Controllers with identities of their own, sharing one data directory for their trust file.
struct Controllers {
    std::vector<Identity> identities;
    testing::TempDir dir;

    explicit Controllers(int count) {
        for (int i = 0; i < count; ++i) {
            identities.push_back(testing::fresh_identity(text("controller-%d", i)));
        }
    }

    Result<Session> connect(Runtime& runtime, std::uint16_t port, int index) {
        return testing::block(runtime, velto::connect(loopback(port), identities[size_t(index)],
                                                      text("ctl-%d", index), std::string(pin),
                                                      ConnectOptions{dir.path()}));
    }

    // Connects (pairing where needed) every controller; stops at the first failure.
    std::vector<Session> open_all(Runtime& runtime, std::uint16_t port) {
        std::vector<Session> sessions;
        for (int i = 0; i < int(identities.size()); ++i) {
            auto session = connect(runtime, port, i);
            for (int retry = 0; !session && retry < 20; ++retry) {
                // The product's service binds its port a moment after it says it started.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                session = connect(runtime, port, i);
            }
            if (!session) {
                std::fprintf(stderr, "controller %d: %s\n", i, session.error().message.c_str());
                break;
            }
            sessions.push_back(std::move(session.value()));
        }
        return sessions;
    }
};

void close_all(Runtime& runtime, std::vector<Session>& sessions) {
    for (auto& session : sessions) {
        runtime.block_on(Session::close(std::move(session)));
    }
    sessions.clear();
}

std::string mib(double kib) {
    return text("%.1f MiB", kib / 1024);
}

// Waits for tasks to end, aborting whatever still runs after `limit`.
void join_within(std::vector<TaskHandle>& tasks, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (auto& task : tasks) {
        while (!task.finished() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        task.abort();
        task.join();
    }
}

// The sink's tally once `expected` events are in, or what came within 30 s.
SinkReport collect(AgentProcess& agent, std::uint64_t expected) {
    SinkReport sink = agent.report();
    for (int poll = 0; poll < 300 && sink.applied < expected; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sink = agent.report();
    }
    return sink;
}

// What one streaming controller did.
struct Stream {
    std::uint64_t sent = 0;
    std::vector<double> ping_us;
    // Why the stream stopped early; empty when it sent everything.
    std::string failure;
};

// Sends `count` events, one every `gap`, each stamped with the send time; pings once a
// second of schedule. A tick that comes late is sent late, never skipped.
asio::awaitable<void>
stream_events(Session& session, double tag, int count, Clock::duration gap, Stream& out) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto start = Clock::now();
    const int ping_every = int(std::chrono::seconds(1) / gap);
    for (int i = 0; i < count; ++i) {
        timer.expires_at(start + gap * i);
        co_await timer.async_wait(asio::use_awaitable);
        if (auto sent = co_await session.input(event::Move{tag, steady_nanos()}); !sent) {
            out.failure = "input: " + sent.error().message;
            co_return;
        }
        ++out.sent;
        if (i % ping_every == ping_every / 2) {
            const auto sent_at = Clock::now();
            if (auto pong = co_await session.ping(); !pong) {
                out.failure = "ping: " + pong.error().message;
                co_return;
            }
            out.ping_us.push_back(micros(Clock::now() - sent_at));
        }
    }
}

// Streams on every session at once; returns each stream's account.
std::vector<Stream>
stream_all(Runtime& runtime, std::span<Session> sessions, int count, Clock::duration gap) {
    std::vector<Stream> streams(sessions.size());
    std::vector<TaskHandle> tasks;
    for (size_t i = 0; i < sessions.size(); ++i) {
        tasks.push_back(
            runtime.spawn(stream_events(sessions[i], double(i + 1), count, gap, streams[i])));
    }
    // A run the machine cannot keep pace with still ends, and shows as events not sent.
    join_within(tasks, 4 * gap * count + std::chrono::seconds(30));
    return streams;
}

std::vector<double> ping_samples(const std::vector<Stream>& streams) {
    std::vector<double> all;
    for (const auto& stream : streams) {
        all.insert(all.end(), stream.ping_us.begin(), stream.ping_us.end());
    }
    return all;
}

void service_memory_and_cpu(Runtime& runtime, Controllers& controllers) {
    testing::TempDir dir;
    AgentProcess serve("velto_bench_serve", {dir.path().string()});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double idle_kib = serve.rss_kib();
    const int window_s = scaled(60, 5);
    const double cpu_before = serve.cpu_seconds();
    const auto window_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(window_s));
    const double wall = std::chrono::duration<double>(Clock::now() - window_start).count();
    const double cpu_percent = (serve.cpu_seconds() - cpu_before) / wall * 100;

    auto sessions = controllers.open_all(runtime, serve.port());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double loaded_kib = serve.rss_kib();
    const double per_session =
        (loaded_kib - idle_kib) / double(std::max<size_t>(1, sessions.size()));
    std::printf("  product agent service (velto_serve_start in its own process): idle %.0f KiB, "
                "%zu sessions %.0f KiB\n",
                idle_kib, sessions.size(), loaded_kib);
    report({"agent idle RSS", mib(idle_kib), "12 MiB target", ratio_text(idle_kib, 12 * 1024),
            "<= 12 MiB", idle_kib <= 12 * 1024});
    report({text("RSS per session (%zu open)", sessions.size()), text("%.0f KiB", per_session),
            "256 KiB target", ratio_text(per_session, 256), "<= 256 KiB",
            per_session <= 256 && sessions.size() == size_t(controllers.identities.size())});
    report({text("agent idle CPU over %d s", window_s), text("%.3f %%", cpu_percent),
            "0.5 % target", ratio_text(cpu_percent, 0.5), "< 0.5 %", cpu_percent < 0.5});
    close_all(runtime, sessions);
}

void many_controllers(Runtime& runtime, Controllers& controllers) {
    testing::TempDir dir;
    AgentProcess agent("velto_bench_agent", {dir.path().string(), "30000"});
    auto sessions = controllers.open_all(runtime, agent.port());
    const auto gap = std::chrono::milliseconds(5);
    const int seconds = scaled(20, 3);

    // Reference: the same pings with one session streaming.
    const auto idle_streams =
        stream_all(runtime, std::span(sessions).first(1), 200 * scaled(3, 1), gap);
    const Distribution idle_ping = distribution(ping_samples(idle_streams));

    agent.clear();
    const double agent_cpu_before = agent.cpu_seconds();
    const auto start = Clock::now();
    const auto streams = stream_all(runtime, sessions, 200 * seconds, gap);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::uint64_t sent = 0;
    int failed = 0;
    std::string first_failure;
    for (const auto& stream : streams) {
        sent += stream.sent;
        if (!stream.failure.empty()) {
            ++failed;
            first_failure = first_failure.empty() ? stream.failure : first_failure;
        }
    }
    const SinkReport sink = collect(agent, sent);
    const double agent_cpu_us = (agent.cpu_seconds() - agent_cpu_before) * 1e6 /
                                double(std::max<std::uint64_t>(1, sink.applied));
    const Distribution ping = distribution(ping_samples(streams));
    const std::uint64_t planned = std::uint64_t(sessions.size()) * 200 * seconds;
    std::printf("  %zu controllers x 200 ev/s for %d s: sent %llu of %llu in %.1f s (%.0f ev/s), "
                "%d failed; sink latency p50 %.0f p99 %.0f p999 %.0f us\n",
                sessions.size(), seconds, (unsigned long long)sent, (unsigned long long)planned,
                took, sent / took, failed, sink.latency.p50, sink.latency.p99, sink.latency.p999);
    if (failed > 0) {
        std::printf("    first stream failure: %s\n", first_failure.c_str());
    }
    report({text("%zu x 200 ev/s: applied / sent", sessions.size()),
            text("%llu / %llu", (unsigned long long)sink.applied, (unsigned long long)sent),
            text("%llu planned", (unsigned long long)planned),
            ratio_text(double(sink.applied), double(planned)), "all, in order",
            sink.applied == planned && sent == planned && sink.disordered == 0 && failed == 0});
    report({"  out of order", text("%llu", (unsigned long long)sink.disordered), "-", "-", "0",
            sink.disordered == 0});
    report({"  Ping RTT p99 under load", text("%.0f us", ping.p99),
            text("%.0f us 1 session", idle_ping.p99), ratio_text(ping.p99, idle_ping.p99),
            "<= 10000 us", ping.p99 <= 10'000 && ping.count > 0});
    close_all(runtime, sessions);

    // Reference: the same load over TLS/TCP into a server with a thread per connection.
    TlsTcpReference tls(controllers.identities.front(), testing::fresh_identity("tls-agent"));
    const double tls_cpu_us = tls.server_cpu_per_event(controller_count, 200 * scaled(10, 2), gap);
    report({"  agent CPU per applied event under load", text("%.1f us", agent_cpu_us),
            text("%.1f us TLS/TCP", tls_cpu_us), ratio_text(agent_cpu_us, tls_cpu_us),
            "<= x2 TLS/TCP", agent_cpu_us <= 2 * tls_cpu_us});
}

// Opens `count` connections that announce a 16 MiB frame and then send nothing more.
asio::awaitable<void> stall(QuicClientEndpoint& endpoint,
                            std::uint16_t port,
                            int count,
                            std::vector<std::unique_ptr<QuicStream>>& held) {
    const char header[4] = {1, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
        auto connection = co_await endpoint.connect(loopback(port), "velto");
        if (!connection) {
            co_return;
        }
        auto stream = co_await connection.value()->open_stream();
        if (!stream || !co_await stream.value()->write_all({header, sizeof header})) {
            co_return;
        }
        held.push_back(std::move(stream.value()));
    }
}

// Opens `count` connections that complete the handshake (answering a Retry when asked) and
// then say nothing, so each holds a place among those awaiting authorisation.
asio::awaitable<void> hold(QuicClientEndpoint& endpoint,
                           std::uint16_t port,
                           int count,
                           std::vector<std::shared_ptr<QuicConnection>>& held) {
    for (int i = 0; i < count; ++i) {
        auto connection = co_await endpoint.connect(loopback(port), "velto");
        if (!connection) {
            co_return;
        }
        held.push_back(std::move(connection.value()));
    }
}

// Sends the first Initial of `count` client connections that never answer anything, in turn
// from one plain UDP socket per source address, as fast as they can be made. Returns how many
// datagrams went out.
int flood_initials(std::uint16_t port,
                   int count,
                   const std::vector<asio::ip::address_v4>& sources) {
    auto config = quic_client_config(testing::fresh_identity("flooder"));
    if (!config) {
        return 0;
    }
    asio::io_context io;
    std::vector<asio::ip::udp::socket> sockets;
    for (const auto& source : sources) {
        sockets.emplace_back(io, asio::ip::udp::endpoint(source, 0));
    }
    const ResetKey key{};
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        auto& socket = sockets[size_t(i) % sockets.size()];
        auto engine = QuicEngine::client(config.value(), "velto", socket.local_endpoint(),
                                         loopback(port), key, monotonic_now());
        if (!engine) {
            continue;
        }
        for (const auto& datagram : engine.value()->flush(monotonic_now())) {
            asio::error_code ignored;
            socket.send_to(asio::buffer(datagram), loopback(port), 0, ignored);
            ++sent;
        }
    }
    return sent;
}

// 250 events/s on one session for `count` events; the sink's tally.
SinkReport paced(Runtime& runtime, AgentProcess& agent, Session& session, int count) {
    agent.clear();
    (void)stream_all(runtime, std::span(&session, 1), count, std::chrono::milliseconds(4));
    return collect(agent, std::uint64_t(count));
}

// The first controller connecting and then sending at 250 events/s, while something else goes
// on; its session is closed again at the end.
struct TrustedRun {
    double connect_us = 0;
    // Why it could not connect; empty when it did.
    std::string failure;
    SinkReport input;
};

TrustedRun
trusted_run(Runtime& runtime, Controllers& controllers, AgentProcess& agent, int events) {
    TrustedRun run;
    const auto start = Clock::now();
    auto session = controllers.connect(runtime, agent.port(), 0);
    run.connect_us = micros(Clock::now() - start);
    if (!session) {
        run.failure = session.error().message;
        return run;
    }
    run.input = paced(runtime, agent, session.value(), events);
    runtime.block_on(Session::close(std::move(session.value())));
    return run;
}

// Every place for connections awaiting authorisation taken: half by Initials from four
// addresses that never answer (the places that need no proof), half by connections from four
// more that proved their address with a Retry and then wait. The trusted controller, from yet
// another address, proves its own and takes the oldest one's place.
void crowded_places(Runtime& runtime,
                    Controllers& controllers,
                    AgentProcess& agent,
                    int flood,
                    double reference_connect_us) {
    constexpr int senders = 4;
    constexpr int places_each = 8;
    std::vector<asio::ip::address_v4> spoofed;
    for (int n = 0; n < senders; ++n) {
        spoofed.push_back(loopback_host(10 + n));
    }
    int flooded = 0;
    std::thread flooder([&] { flooded = flood_initials(agent.port(), flood, spoofed); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    auto config = quic_client_config(testing::fresh_identity("holder"));
    std::vector<std::unique_ptr<QuicClientEndpoint>> holders;
    std::vector<std::shared_ptr<QuicConnection>> held;
    for (int n = 0; n < senders; ++n) {
        auto endpoint =
            QuicClientEndpoint::open(runtime.context(), config.value(), {loopback_host(20 + n), 0});
        if (!endpoint) {
            std::fprintf(stderr, "holder: %s\n", endpoint.error().message.c_str());
            break;
        }
        runtime.block_on(hold(*endpoint.value(), agent.port(), places_each, held));
        holders.push_back(std::move(endpoint.value()));
    }
    const TrustedRun crowded = trusted_run(runtime, controllers, agent, scaled(250, 100));
    flooder.join();
    std::printf("  %zu places held from %d addresses, %d Initials from %d more; trusted connect "
                "%.0f us%s\n",
                held.size(), senders, flooded, senders, crowded.connect_us,
                crowded.failure.empty() ? "" : (" failed: " + crowded.failure).c_str());
    report({"  trusted connect, every waiting place taken", text("%.0f us", crowded.connect_us),
            text("%.0f us during the flood", reference_connect_us),
            ratio_text(crowded.connect_us, reference_connect_us), "< 1 s",
            crowded.failure.empty() && crowded.connect_us < 1e6 &&
                held.size() == size_t(senders * places_each)});
    held.clear();
    holders.clear();
}

void hostile_connections(Runtime& runtime, Controllers& controllers) {
    testing::TempDir dir;
    AgentProcess agent("velto_bench_agent", {dir.path().string(), "30000"});
    const int events = scaled(1000, 250);
    auto before = controllers.connect(runtime, agent.port(), 0);
    if (!before) {
        std::fprintf(stderr, "trusted controller: %s\n", before.error().message.c_str());
        return;
    }
    const SinkReport calm = paced(runtime, agent, before.value(), events);
    runtime.block_on(Session::close(std::move(before.value())));
    const double base_kib = agent.rss_kib();

    auto attacker = quic_client_config(testing::fresh_identity("attacker"));
    auto endpoint = QuicClientEndpoint::open(runtime.context(), std::move(attacker.value()));
    std::vector<std::unique_ptr<QuicStream>> held;
    // In steps, so an agent that buffers announced frames cannot take the machine down.
    double extra_kib = 0;
    for (int step = 0; step < 4 && extra_kib < 512 * 1024; ++step) {
        runtime.block_on(stall(*endpoint.value(), agent.port(), controller_count / 4, held));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        extra_kib = agent.rss_kib() - base_kib;
    }

    const TrustedRun attacked = trusted_run(runtime, controllers, agent, events);
    const double connect_us = attacked.connect_us;
    std::printf("  %zu stalled connections; trusted connect during the attack %.0f us\n",
                held.size(), connect_us);
    report({text("agent extra RSS, %zu x 16 MiB stalls", held.size()), mib(extra_kib),
            mib(base_kib) + " before", ratio_text(extra_kib, base_kib), "< 64 MiB",
            extra_kib < 64 * 1024 && held.size() == size_t(controller_count)});
    report({"  trusted input p99 under attack", text("%.0f us", attacked.input.latency.p99),
            text("%.0f us calm", calm.latency.p99),
            ratio_text(attacked.input.latency.p99, calm.latency.p99), "< 5000 us",
            attacked.failure.empty() && attacked.input.applied == std::uint64_t(events) &&
                attacked.input.latency.p99 < 5000});
    held.clear();

    // The flood shares the trusted controller's address, the hardest case for the limits per
    // address: the controller gets in through address validation.
    const int flood = scaled(10'000, 2'000);
    const double before_flood_kib = agent.rss_kib();
    int flooded = 0;
    std::thread flooder([&] { flooded = flood_initials(agent.port(), flood, {loopback_host(1)}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const TrustedRun during = trusted_run(runtime, controllers, agent, events);
    const double flood_connect_us = during.connect_us;
    const SinkReport& flooded_input = during.input;
    flooder.join();
    const double flood_kib = agent.rss_kib() - before_flood_kib;
    std::printf("  %d Initials flooded; trusted connect during the flood %.0f us%s\n", flooded,
                flood_connect_us,
                during.failure.empty() ? "" : (" failed: " + during.failure).c_str());
    report({text("agent extra RSS, %d-Initial flood", flooded), mib(flood_kib),
            mib(before_flood_kib) + " before", ratio_text(flood_kib, before_flood_kib), "< 64 MiB",
            flood_kib < 64 * 1024});
    report({"  trusted connect during the flood", text("%.0f us", flood_connect_us),
            text("%.0f us under stalls", connect_us), ratio_text(flood_connect_us, connect_us), "-",
            during.failure.empty()});
    report({"  trusted input p99 during the flood", text("%.0f us", flooded_input.latency.p99),
            text("%.0f us calm", calm.latency.p99),
            ratio_text(flooded_input.latency.p99, calm.latency.p99), "< 5000 us",
            during.failure.empty() && flooded_input.applied == std::uint64_t(events) &&
                flooded_input.latency.p99 < 5000});

    crowded_places(runtime, controllers, agent, flood, flood_connect_us);
}

// Wrong-PIN attempts over `window`: how many the agent checked, and how many it refused
// unchecked because of the guessing limit.
struct Guesses {
    int checked = 0;
    int refused = 0;
    double seconds = 0;
};

Guesses guess(Runtime& runtime, std::uint16_t port, Clock::duration window) {
    const Identity attacker = testing::fresh_identity("guesser");
    testing::TempDir dir;
    Guesses out;
    const auto start = Clock::now();
    for (int i = 0; i < 100'000 && Clock::now() - start < window; ++i) {
        auto session = testing::block(runtime, velto::connect(loopback(port), attacker, "guesser",
                                                              text("%06d", 900'000 + i),
                                                              ConnectOptions{dir.path()}));
        if (session) {
            break;
        }
        if (session.error().message.find("PIN/MITM") != std::string::npos) {
            ++out.checked;
        } else {
            ++out.refused;
        }
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return out;
}

std::string days(double seconds) {
    return seconds >= 86'400 ? text("%.1f days", seconds / 86'400) : text("%.0f s", seconds);
}

void pin_guessing(Runtime& runtime) {
    const auto window = std::chrono::seconds(scaled(8, 4));
    constexpr double pins = 1e6;
    constexpr double product_lockout_s = 30;
    constexpr double injected_lockout_s = 2;
    Guesses open, limited;
    {
        testing::TempDir dir;
        AgentProcess agent("velto_bench_agent", {dir.path().string(), "0"});
        open = guess(runtime, agent.port(), window);
    }
    {
        testing::TempDir dir;
        AgentProcess agent("velto_bench_agent", {dir.path().string(), "2000"});
        limited = guess(runtime, agent.port(), window);
    }
    const double open_rate = open.checked / open.seconds;
    // Each lockout cycle lets 5 guesses through; the cycle measured with a 2 s lockout, with
    // the product's 30 s in its place.
    const double cycles = std::max(1.0, limited.checked / 5.0);
    const double cycle_s = limited.seconds / cycles - injected_lockout_s + product_lockout_s;
    const double exhaust_open = pins / open_rate;
    const double exhaust_limited = pins / 5 * cycle_s;
    std::printf("  PIN guessing over %.0f s: no limit %d checked (%.0f/s); 2 s lockout %d "
                "checked, %d refused unchecked\n",
                open.seconds, open.checked, open_rate, limited.checked, limited.refused);
    report({"time to exhaust 10^6 PINs, limited", days(exhaust_limited),
            days(exhaust_open) + " unlimited", ratio_text(exhaust_limited, exhaust_open), "-",
            limited.refused > 0});
}

int run() {
    Runtime runtime{2};
    Controllers controllers(controller_count);
    std::printf("loopback, agent in its own process%s\n", quick() ? " (quick windows)" : "");
    service_memory_and_cpu(runtime, controllers);
    many_controllers(runtime, controllers);
    hostile_connections(runtime, controllers);
    pin_guessing(runtime);
    return 0;
}

} // namespace
} // namespace velto::bench

int main() {
    try {
        return velto::bench::run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_load: %s\n", failure.what());
        return 1;
    }
}
