// Pairing time: a controller with a fresh identity connects with the PIN and pairs, over
// "velto/2" (the PIN exchange) and, as the reference in the same run, over "velto/1" (the
// older proofs), against the agent server in a process of its own (velto_bench_agent) on
// loopback. The two kinds alternate, so a slower moment of the machine weighs on both alike.
// Each figure runs from the connect call to its return with the session (handshake, greeting,
// pairing, both trust files written); the closing is not counted. Run inside
// scripts/sandbox.sh.
#include "agent_process.h"
#include "runtime/runtime.h"
#include "proto/pin_exchange.h"
#include "secure/session.h"
#include "stats.h"
#include "support/block_on.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "tlsutil/tls_config.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace velto::bench {
namespace {

constexpr const char* agent_pin = "123456";

// One pairing of a controller never seen before; its time in microseconds, or a negative
// value when it failed.
double pair_once(Runtime& runtime,
                 const asio::ip::udp::endpoint& agent,
                 const Identity& controller,
                 const std::vector<std::string>& protocols) {
    testing::TempDir dir;
    ConnectOptions options;
    options.data_dir = dir.path();
    options.tls.alpn = protocols;
    options.legacy_pairing = true;
    const auto start = Clock::now();
    auto session = testing::block(
        runtime, connect(agent, controller, "bench", std::string(agent_pin), options));
    const double elapsed = micros(Clock::now() - start);
    if (!session) {
        std::fprintf(stderr, "pairing failed: %s\n", session.error().message.c_str());
        return -1;
    }
    runtime.block_on(Session::close(std::move(session.value())));
    return elapsed;
}

// Both sides of one PIN exchange computed in this process (generators, shares, keys and
// tags, no network), in microseconds.
double exchange_compute_us(const std::string& controller_fp, const std::string& agent_fp) {
    const std::string session_id(pin_exchange_session_id_size, 's');
    const auto start = Clock::now();
    auto controller =
        PinExchange::start(cpace::Role::initiator, agent_pin, controller_fp, agent_fp, session_id)
            .value();
    auto agent =
        PinExchange::start(cpace::Role::responder, agent_pin, controller_fp, agent_fp, session_id)
            .value();
    const bool agreed =
        agent.receive(controller.share_hex()).ok() && controller.receive(agent.share_hex()).ok() &&
        controller.tag_matches(agent.tag_hex()) && agent.tag_matches(controller.tag_hex());
    const double elapsed = micros(Clock::now() - start);
    return agreed ? elapsed : -1;
}

int run() {
    testing::TempDir agent_dir;
    AgentProcess agent("velto_bench_agent", {agent_dir.path().string(), "30000"});
    const asio::ip::udp::endpoint address(asio::ip::make_address_v4("127.0.0.1"), agent.port());
    Runtime runtime{1};

    const int rounds = scaled(40, 6);
    // Key generation is not part of pairing: every controller's identity is made beforehand.
    std::vector<Identity> controllers;
    for (int i = 0; i < 2 * rounds; ++i) {
        controllers.push_back(testing::fresh_identity("bench-controller"));
    }
    const std::vector<std::string> newer = {velto_alpn_v2, velto_alpn_v1};
    const std::vector<std::string> older = {velto_alpn_v1};
    std::vector<double> exchange_us, proof_us;
    for (int i = 0; i < rounds; ++i) {
        const double by_exchange = pair_once(runtime, address, controllers[2 * i], newer);
        const double by_proof = pair_once(runtime, address, controllers[2 * i + 1], older);
        if (by_exchange < 0 || by_proof < 0) {
            return 1;
        }
        exchange_us.push_back(by_exchange);
        proof_us.push_back(by_proof);
    }
    const Distribution exchange = distribution(exchange_us);
    const Distribution proof = distribution(proof_us);
    std::printf("loopback, agent in its own process; %d pairings of each kind, alternating\n",
                rounds);
    std::printf("  velto/2 p50 %.0f p99 %.0f | velto/1 p50 %.0f p99 %.0f (us)\n", exchange.p50,
                exchange.p99, proof.p50, proof.p99);
    std::vector<double> compute_us;
    for (int i = 0; i < scaled(500, 50); ++i) {
        compute_us.push_back(
            exchange_compute_us(controllers[0].fingerprint, controllers[1].fingerprint));
    }
    std::printf("  the exchange's computation, both sides in one process: p50 %.0f us\n",
                median(compute_us));
    report({"pairing over velto/2 (PIN exchange)", text("%.0f us", exchange.p50),
            text("%.0f us velto/1", proof.p50), ratio_text(exchange.p50, proof.p50),
            "<= velto/1 + 1 ms", exchange.p50 <= proof.p50 + 1000});
    return 0;
}

} // namespace
} // namespace velto::bench

int main() {
    try {
        return velto::bench::run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_pairing: %s\n", failure.what());
        return 1;
    }
}
