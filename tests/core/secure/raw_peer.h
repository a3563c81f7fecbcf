#pragma once

#include "agent_harness.h"
#include "proto/framing.h"
#include "proto/pin_exchange.h"
#include "secure/peer_state.h"
#include "tlsutil/tls_config.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velto::testing {

// A controller that speaks frame by frame: raw bytes or messages, and reads what comes back.
// It offers one protocol, the older one unless told otherwise. Lives in the agent's runtime.
class RawPeer {
  public:
    RawPeer(AgentHarness& agent,
            const Identity& identity,
            std::chrono::milliseconds idle_timeout = std::chrono::seconds(30),
            const std::string& protocol = velto_alpn_v1)
        : agent_(agent) {
        auto config = quic_client_config(identity, {.alpn = {protocol}});
        if (!config) {
            throw std::runtime_error(config.error().message);
        }
        config.value().transport.idle_timeout = idle_timeout;
        endpoint_ =
            std::move(QuicClientEndpoint::open(agent.runtime.context(), config.value()).value());
        auto connected =
            testing::block(agent.runtime, endpoint_->connect(agent.address(), "velto"));
        if (!connected) {
            throw std::runtime_error(connected.error().message);
        }
        connection_ = connected.value();
        stream_ = std::move(testing::block(agent.runtime, connection_->open_stream()).value());
    }
    ~RawPeer() {
        stream_.reset();
        connection_.reset();
        endpoint_.reset();
    }

    void write_bytes(std::string bytes) {
        ASSERT_TRUE(agent_.runtime.block_on(stream_->write_all(bytes)));
    }
    void write(const ControlMsg& message) {
        ASSERT_TRUE(agent_.runtime.block_on(write_msg(*stream_, message)));
    }
    void finish() { ASSERT_TRUE(agent_.runtime.block_on(stream_->finish())); }
    // The next message; nothing when the agent ended the stream or closed the connection.
    std::optional<ControlMsg> read() {
        auto read = testing::block(agent_.runtime, read_msg(*stream_));
        return read ? read.value() : std::nullopt;
    }
    // True when the agent finished its side of the stream (rather than resetting it or
    // closing the connection first) and nothing else is left to read.
    bool ended_cleanly() {
        std::array<std::byte, 1> rest;
        const ReadOutcome end = testing::block(agent_.runtime, stream_->read_exact(rest));
        return end.filled == 0 && !end.error;
    }
    // Why the connection ended, once it has.
    CloseReason closed() { return testing::block(agent_.runtime, connection_->wait_closed()); }

    // This connection's session identifier for the PIN exchange.
    std::string session_id() {
        return testing::block(agent_.runtime, pin_exchange_session_id(*connection_)).value();
    }
    // The controller's side of the PIN exchange on this connection, for `pin`.
    PinExchange exchange(const Identity& identity, const std::string& pin) {
        return PinExchange::start(cpace::Role::initiator, pin, identity.fingerprint,
                                  agent_.identity.fingerprint, session_id())
            .value();
    }

  private:
    AgentHarness& agent_;
    std::unique_ptr<QuicClientEndpoint> endpoint_;
    std::shared_ptr<QuicConnection> connection_;
    std::unique_ptr<QuicStream> stream_;
};

inline std::string frame_header(std::uint32_t length) {
    return {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
}

} // namespace velto::testing
