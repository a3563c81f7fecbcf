#pragma once

#include "quic/quic_connection.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velto {

// Fingerprint of the first certificate the peer presented on the connection, or nothing when
// it presented none.
std::optional<std::string> peer_fp(const QuicConnection& connection);

// Whole seconds since the Unix epoch by the system clock; 0 when the clock reads earlier.
std::uint64_t now();

// The `Hello` name of the controller authorised most recently, or nothing when none is
// connected (the end of any session clears it).
std::optional<std::string> connected_peer();

// Names the controller of an authorised session as the connected peer for as long as the
// guard lives; releasing it clears the connected peer, whoever set it last.
class PeerGuard {
  public:
    explicit PeerGuard(std::string name);
    ~PeerGuard();
    PeerGuard(const PeerGuard&) = delete;
    PeerGuard& operator=(const PeerGuard&) = delete;
};

} // namespace velto
