/*
 * Stateless helpers that derive a peer's fingerprint and a PIN exchange identifier from a live
 * connection, and read the wall clock.
 */
#include "secure/peer_state.h"

#include "identity/fingerprint.h"
#include "proto/pin_exchange.h"

#include <chrono>

namespace velto {

std::optional<std::string> peer_fp(const QuicConnection& connection) {
    const std::string der = connection.peer_certificate();
    if (der.empty()) {
        return std::nullopt;
    }
    return fingerprint_of(der);
}

asio::awaitable<Result<std::string>> pin_exchange_session_id(QuicConnection& connection) {
    // Both ends must export with the same label and size, or their identifiers differ and the
    // exchange cannot match.
    co_return co_await connection.export_keying_material(std::string(pin_exchange_label),
                                                         pin_exchange_session_id_size);
}

std::uint64_t now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // Without the check, a negative count would wrap to a huge unsigned value.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

} // namespace velto
