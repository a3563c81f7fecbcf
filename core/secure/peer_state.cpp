#include "secure/peer_state.h"

#include "identity/fingerprint.h"

#include <chrono>

namespace velto {

std::optional<std::string> peer_fp(const QuicConnection& connection) {
    const std::string der = connection.peer_certificate();
    if (der.empty()) {
        return std::nullopt;
    }
    return fingerprint_of(der);
}

std::uint64_t now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

} // namespace velto
