// Session figures through the C interface, as the desktop program makes them, against the
// agent server running in a process of its own (velto_bench_agent) on loopback:
//   - the time velto_input takes, next to a bare cross-thread request/response hand-off;
//   - the latency from the call to the agent's sink applying the event, at 250 events/s and
//     flat out, next to raw UDP one-way and the same framed messages over TLS 1.3/TCP: at
//     250/s those are sent at the same pace and timed the same way, flat out they are half a
//     back-to-back round trip. The sink reads the same system-wide steady clock the caller
//     stamped the event with;
//   - the events per second one session carries into the counting sink;
//   - a trusted velto_connect next to a TLS 1.3/TCP handshake plus one round trip.
// Every reference is measured in this run with the same certificates. Run inside
// scripts/sandbox.sh.
#include "agent_process.h"
#include "identity/identity.h"
#include "references.h"
#include "stats.h"
#include "support/temp_dir.h"
#include "velto_core.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace velto::bench {
namespace {

constexpr int runs = 3;

// The event as a caller writes it; both values are whole numbers. to_chars rather than
// printf: "%.0f" of a 14-digit stamp is slow enough to show in the throughput.
std::string move_json(double tag, double stamp) {
    const auto whole = [](double value) {
        char digits[24];
        return std::string(
            digits, std::to_chars(digits, std::end(digits), static_cast<long long>(value)).ptr);
    };
    return R"({"t":"Move","dx":)" + whole(tag) + R"(,"dy":)" + whole(stamp) + "}";
}

bool connected(char* result) {
    const bool ok = std::string(result).find("\"ok\":true") != std::string::npos;
    if (!ok) {
        std::fprintf(stderr, "connect: %s\n", result);
    }
    velto_free(result);
    return ok;
}

// The sink's tally once `expected` events are in, or what came within 30 s.
SinkReport collect(AgentProcess& agent, std::uint64_t expected) {
    SinkReport sink = agent.report();
    for (int poll = 0; poll < 3000 && sink.applied < expected; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sink = agent.report();
    }
    return sink;
}

// Sends `count` events through velto_input, one every `gap` (zero: flat out); returns the
// call times and leaves the end-to-end tally in `sink`.
Distribution
send_events(AgentProcess& agent, int count, Clock::duration gap, double tag, SinkReport& sink) {
    agent.clear();
    std::vector<double> call_us;
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (gap > Clock::duration::zero()) {
            next += gap;
            std::this_thread::sleep_until(next);
        }
        const std::string json = move_json(tag, steady_nanos());
        const auto start = Clock::now();
        const int sent = velto_input(json.c_str());
        call_us.push_back(micros(Clock::now() - start));
        if (sent != 0) {
            std::fprintf(stderr, "velto_input returned %d\n", sent);
            break;
        }
    }
    sink = collect(agent, std::uint64_t(count));
    return distribution(std::move(call_us));
}

std::string us(double value) {
    return text("%.1f us", value);
}

// `tls_factor`: how many times the TLS/TCP reference's p50 the figure may take.
void latency_rows(const char* label,
                  const Distribution& e2e,
                  const Distribution& udp,
                  const Distribution& tls,
                  double tls_factor) {
    report({text("call->sink %s p50 (vs raw UDP)", label), us(e2e.p50), us(udp.p50),
            ratio_text(e2e.p50, udp.p50), "<= x3 UDP", e2e.p50 <= 3 * udp.p50});
    report({text("call->sink %s p50 (vs TLS/TCP)", label), us(e2e.p50), us(tls.p50),
            ratio_text(e2e.p50, tls.p50), text("<= x%g TLS/TCP", tls_factor),
            e2e.p50 <= tls_factor * tls.p50});
    report({text("call->sink %s p99", label), us(e2e.p99), us(tls.p99),
            ratio_text(e2e.p99, tls.p99), "<= 1000 us", e2e.p99 <= 1000});
    std::printf("    %s: p999 %.1f us, max %.1f us over %zu events\n", label, e2e.p999, e2e.max,
                e2e.count);
}

// CPU time of this whole process (every thread), user plus system.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + t.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int run() {
    testing::TempDir agent_dir, controller_dir;
    AgentProcess agent("velto_bench_agent", {agent_dir.path().string(), "30000"});
    const std::string address = text("127.0.0.1:%u", unsigned(agent.port()));

    velto_set_data_dir(controller_dir.path().c_str());
    if (!connected(velto_connect(address.c_str(), "bench", "123456"))) {
        return 1;
    }
    const Identity controller =
        load_or_create("controller", controller_dir.path() / "identity").value();
    const Identity agent_identity = load_or_create("agent", agent_dir.path() / "identity").value();
    TlsTcpReference tls(controller, agent_identity);

    const int rounds = scaled(2000, 300);
    std::printf("loopback, agent in its own process; medians of %d runs, %d events each\n", runs,
                rounds);

    // Call time and call-to-apply latency, paced at 250 events/s (a fast finger on the
    // touchpad), then flat out.
    std::vector<Distribution> paced_e2e, flat_e2e;
    // Wake-ups per event of each side at 250/s: what the load of the machine does not change.
    std::vector<double> controller_wakes, agent_wakes;
    double tag = 1;
    const Distribution calls = median_of(runs, [&] {
        SinkReport sink;
        const auto controller_before = times_scheduled(::getpid());
        const auto agent_before = agent.times_scheduled();
        const auto d = send_events(agent, rounds, std::chrono::milliseconds(4), tag++, sink);
        controller_wakes.push_back(double(times_scheduled(::getpid()) - controller_before) /
                                   rounds);
        agent_wakes.push_back(double(agent.times_scheduled() - agent_before) / rounds);
        paced_e2e.push_back(sink.latency);
        if (sink.applied != std::uint64_t(rounds) || sink.disordered != 0) {
            std::printf("    paced run: %llu of %d applied, %llu out of order\n",
                        (unsigned long long)sink.applied, rounds,
                        (unsigned long long)sink.disordered);
        }
        return d;
    });
    const Distribution paced = median_of(paced_e2e);
    std::printf("    250/s: wake-ups per event: controller process %.2f (the sending thread's "
                "sleep between events included), agent process %.2f\n",
                median(controller_wakes), median(agent_wakes));
    for (int r = 0; r < runs; ++r) {
        SinkReport sink;
        (void)send_events(agent, rounds, Clock::duration::zero(), tag++, sink);
        flat_e2e.push_back(sink.latency);
    }
    const Distribution flat = median_of(flat_e2e);

    const Distribution handoff = median_of(runs, [&] { return cross_thread_handoff(rounds); });
    const Distribution udp = median_of(runs, [&] { return udp_one_way(rounds); });
    const Distribution tls_one_way = median_of(runs, [&] { return tls.one_way(rounds); });
    std::printf("  references back to back: hand-off p50 %.1f p99 %.1f | UDP one-way p50 %.1f "
                "p99 %.1f | TLS/TCP framed one-way p50 %.1f p99 %.1f (us)\n",
                handoff.p50, handoff.p99, udp.p50, udp.p99, tls_one_way.p50, tls_one_way.p99);
    // At 250/s both ends sleep between events, as the product's do: the references are timed
    // the same way, stamped by the sender and timed by the receiver.
    const Distribution udp_paced =
        median_of(runs, [&] { return udp_one_way_paced(rounds, std::chrono::milliseconds(4)); });
    const Distribution tls_paced =
        median_of(runs, [&] { return tls.paced_one_way(rounds, std::chrono::milliseconds(4)); });
    std::printf("  references at 250/s: UDP one-way p50 %.1f p99 %.1f | TLS/TCP framed one-way "
                "p50 %.1f p99 %.1f (us)\n",
                udp_paced.p50, udp_paced.p99, tls_paced.p50, tls_paced.p99);

    report({"velto_input call p50", us(calls.p50), us(handoff.p50),
            ratio_text(calls.p50, handoff.p50), "<= x3 hand-off", calls.p50 <= 3 * handoff.p50});
    report({"velto_input call p99", us(calls.p99), us(handoff.p99),
            ratio_text(calls.p99, handoff.p99), "<= 150 us", calls.p99 <= 150});
    latency_rows("250/s", paced, udp_paced, tls_paced, 2);
    latency_rows("flat out", flat, udp, tls_one_way, 1);

    // Throughput: one session, flat out, into the counting sink; each run ends after `burst`
    // events or 5 s of sending.
    const int burst = scaled(200'000, 20'000);
    const auto burst_limit = std::chrono::seconds(scaled(5, 2));
    // Each run of the reference follows one of ours, so that the machine's drift from run to
    // run touches both alike.
    std::vector<double> rates, cpu_per_event, tls_rates;
    std::uint64_t lost = 0, disordered = 0;
    for (int r = 0; r < runs; ++r) {
        agent.clear();
        const double cpu_before = process_cpu_seconds();
        const auto start = Clock::now();
        std::uint64_t sent = 0;
        while (sent < std::uint64_t(burst) && Clock::now() - start < burst_limit &&
               velto_input(move_json(tag, steady_nanos()).c_str()) == 0) {
            ++sent;
        }
        cpu_per_event.push_back((process_cpu_seconds() - cpu_before) * 1e6 /
                                double(std::max<std::uint64_t>(1, sent)));
        const SinkReport sink = collect(agent, sent);
        rates.push_back(sink.applied / std::chrono::duration<double>(Clock::now() - start).count());
        lost += sent - std::min(sink.applied, sent);
        disordered += sink.disordered;
        ++tag;
        tls_rates.push_back(tls.throughput(burst));
    }
    const double rate = median(rates);
    std::printf("    controller CPU per velto_input flat out: %.1f us (all threads)\n",
                median(cpu_per_event));
    const double tls_rate = median(tls_rates);
    report({"one session into counting sink", text("%.0f ev/s", rate),
            text("%.0f ev/s TLS/TCP", tls_rate), ratio_text(rate, tls_rate), ">= TLS/TCP",
            rate >= tls_rate});
    report({"  lost / out of order",
            text("%llu / %llu", (unsigned long long)lost, (unsigned long long)disordered), "-", "-",
            "0 / 0", lost == 0 && disordered == 0});

    // Trusted connect through the C interface until it answers ok.
    velto_disconnect();
    std::vector<double> connect_us, tls_connect_us;
    for (int i = 0; i < scaled(20, 5); ++i) {
        const auto start = Clock::now();
        const bool ok = connected(velto_connect(address.c_str(), "bench", ""));
        connect_us.push_back(micros(Clock::now() - start));
        velto_disconnect();
        if (!ok) {
            return 1;
        }
        tls_connect_us.push_back(tls.connect_round_trip(1).p50);
    }
    const double connect = median(connect_us);
    const double tls_connect = median(tls_connect_us);
    report({"trusted velto_connect", us(connect), text("%.1f us TLS/TCP", tls_connect),
            ratio_text(connect, tls_connect), "<= x2 TLS/TCP", connect <= 2 * tls_connect});
    return 0;
}

} // namespace
} // namespace velto::bench

int main() {
    try {
        return velto::bench::run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_session: %s\n", failure.what());
        return 1;
    }
}
