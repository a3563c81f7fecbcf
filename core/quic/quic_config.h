#pragma once

#include "common/result.h"

#include <gnutls/gnutls.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace velto {

// How a connection keeps itself alive and notices a silent loss (a controller's, so that a
// person resting does not lose the session, and a vanished agent shows within seconds).
struct KeepAlive {
    // A PING goes out whenever the connection has been quiet this long; the peer's
    // acknowledgement is what keeps `lost_after` from running out.
    std::chrono::milliseconds probe_after{500};
    // Once established, a connection that has heard nothing from its peer for this long is
    // lost: it ends at once (with a CONNECTION_CLOSE, in case the peer still listens).
    std::chrono::milliseconds lost_after{2'000};
};

// Transport settings both sides apply; everything else is fixed in the engine (a client
// allows 100 + 100 streams, a server one bidirectional stream; 1,250,000-byte stream windows, 333
// ms initial RTT, 1200-byte datagrams).
struct TransportSettings {
    // A connection that hears nothing for this long ends silently. The effective value is the
    // smaller of both sides' settings. Tests inject short values.
    std::chrono::milliseconds idle_timeout{30'000};
    // Off unless set: a connection without it stays silent while idle.
    std::optional<KeepAlive> keep_alive;
};

// Unacknowledged bytes a stream may hold before its writers wait for the peer.
inline constexpr uint64_t stream_send_window = 10'000'000;

// One side's TLS policy: it makes the GnuTLS session of every new connection, with
// credentials, priorities, ALPN and peer verification installed. Immutable once built, so
// endpoints and connections share it freely across threads.
class TlsContext {
  public:
    virtual ~TlsContext() = default;
    // A fresh session for one connection, created with GNUTLS_NO_END_OF_EARLY_DATA as QUIC
    // requires. The caller owns it and releases it with gnutls_deinit.
    virtual Result<gnutls_session_t> new_session() const = 0;
};

// What a client endpoint needs to open connections.
struct QuicClientConfig {
    std::shared_ptr<const TlsContext> tls;
    TransportSettings transport;
};

// How many accepted connections a server holds before they are marked authorised
// (QuicConnection::mark_authorised). Beyond `total` new clients are ignored. From half of
// `total`, or once an address holds `per_address`, a client must first prove its address with
// a Retry; a proven address may hold `per_address` more.
struct AdmissionLimits {
    size_t total = 64;
    size_t per_address = 8;
};

// What a server endpoint needs to accept connections.
struct QuicServerConfig {
    std::shared_ptr<const TlsContext> tls;
    TransportSettings transport;
    AdmissionLimits admission;
};

} // namespace velto
