#pragma once

#include "common/result.h"
#include "quic/quic_connection.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace velto {

// Fingerprint of the first certificate the peer presented on the connection, or nothing when
// it presented none.
std::optional<std::string> peer_fp(const QuicConnection& connection);

// This connection's session identifier for the PIN exchange, exported from its TLS session;
// the same on both ends, different on every connection.
asio::awaitable<Result<std::string>> pin_exchange_session_id(QuicConnection& connection);

// Whole seconds since the Unix epoch by the system clock; 0 when the clock reads earlier.
std::uint64_t now();

// The application error code an agent closes a session with when the person at it chose to
// disconnect that controller; every other close uses 0. Older peers read it as any close.
inline constexpr std::uint64_t closed_by_agent_user = 1;

} // namespace velto
