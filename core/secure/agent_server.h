#pragma once

#include "common/line_logger.h"
#include "common/result.h"
#include "discovery/device_info.h"
#include "identity/identity.h"
#include "input/input_sink.h"
#include "quic/quic_config.h"
#include "quic/quic_connection.h"
#include "secure/connected_peers.h"
#include "secure/input_channel.h"
#include "secure/pairing_pin.h"
#include "tlsutil/tls_config.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velto {

// What the agent service hands the agent server; each connection works on its own copy.
struct AgentConfig {
    // Sent in `Ready`.
    std::string name;
    std::string os;
    // The pairing PIN the service started with (AgentOptions::pin holds the current one).
    std::string pin;
    // Pointer and scroll sensitivity handed to the input sink.
    double sens = 1.8;
    std::uint16_t port = default_control_port;
};

// The server's surroundings; the defaults are the product's, tests replace them.
struct AgentOptions {
    // Where "trust.json" lives; fixed when the server starts. Callers always set it.
    std::filesystem::path data_dir;
    // A connection silent for this long ends.
    std::chrono::milliseconds idle_timeout{30'000};
    SinkFactory make_sink = best_sink;
    // How long pairing stays refused after too many wrong PINs in a row.
    std::chrono::steady_clock::duration pairing_lockout = std::chrono::seconds(30);
    // The PIN as it stands, shared with whoever shows it; it changes after each pairing and
    // lockout unless it is fixed. Null: `AgentConfig::pin`, fixed.
    std::shared_ptr<PairingPin> pin;
    // Told the bound port once the server listens (the port is chosen there when 0).
    std::function<void(std::uint16_t port)> on_listening;
    // Takes the diagnostic lines, so that no network thread writes to the terminal itself.
    std::shared_ptr<LineLogger> log = standard_log();
    // A connection must send `Hello` (and pair) and be told `Ready` within this long of being
    // accepted, or it is closed.
    std::chrono::milliseconds authorise_within{10'000};
    // How many connections may wait for authorisation, in all and per address.
    AdmissionLimits admission;
    // What one session may have queued for its input thread.
    InputLimits input_limits;
    // Where the server lists its open sessions; the service reads and ends them through it.
    std::shared_ptr<ConnectedPeers> peers = std::make_shared<ConnectedPeers>();
    // The product's TLS setup; tests play an older agent with it.
    TlsOptions tls{};
};

struct AgentShared;

// Runs the agent server on the caller's executor (an io_context's): listens on `config.port`
// of every IPv6 and IPv4 address (IPv4 alone on a system without IPv6), runs every accepted
// connection as a task of its own, and returns when the endpoint stops accepting. Cancelling
// it closes the endpoint and with it every connection it accepted; the port is free when it
// returns. Fails when the configuration cannot be
// built or the port cannot be bound.
asio::awaitable<Result<void>>
run_agent(Identity identity, AgentConfig config, AgentOptions options = {});

// The agent side of one connection: greeting, trust decision or PIN pairing, then the
// session until the controller finishes its stream. Always closes the connection on return.
// The caller keeps the arguments (its own copies) alive until the returned task ends.
asio::awaitable<Result<void>> handle_conn(const std::shared_ptr<QuicConnection>& connection,
                                          const Identity& identity,
                                          const AgentConfig& config,
                                          const std::shared_ptr<AgentShared>& shared);

} // namespace velto
