#pragma once

#include "common/result.h"

#include <cstdint>
#include <string>

namespace velto {

// Why a connection ended, kept so that every later operation on it fails with the same text.
struct CloseReason {
    enum class Origin {
        local,       // this side closed it (by request, or after a protocol or TLS failure)
        peer,        // the peer sent CONNECTION_CLOSE (or a stateless reset)
        timeout,     // idle or handshake time-out, or a lost peer: nothing heard for too long
        unreachable, // the network refused to carry our packets towards the peer
    };
    Origin origin = Origin::local;
    // The code is in the application's space (CONNECTION_CLOSE 0x1d) rather than QUIC's.
    bool application = false;
    // QUIC error code; TLS alerts travel as 0x100 + alert.
    uint64_t code = 0;
    // What happened, in words.
    std::string detail;

    // The TLS alert carried in a transport code, or -1 when the code is not one.
    int tls_alert() const;
    // One line for error messages, e.g. "peer closed the connection: TLS alert 120 (...)".
    std::string text() const;
    // The kind of failure for callers: a TLS alert either way is `tls`, a peer's ordinary close
    // `refused`, a peer breaking the rules or our side finding it did `protocol`.
    ErrorCode error_code() const;
    Error error() const { return Error{text(), error_code()}; }
};

} // namespace velto
