#include "secure/peer_state.h"

#include "identity/fingerprint.h"

#include <chrono>
#include <mutex>

namespace velto {
namespace {

struct ConnectedPeer {
    std::mutex mutex;
    std::optional<std::string> name;
};

// Never destroyed: a session's thread may still clear it while the process exits.
ConnectedPeer& connected_peer_slot() {
    static ConnectedPeer* slot = new ConnectedPeer();
    return *slot;
}

} // namespace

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

std::optional<std::string> connected_peer() {
    auto& slot = connected_peer_slot();
    std::lock_guard lock(slot.mutex);
    return slot.name;
}

PeerGuard::PeerGuard(std::string name) {
    auto& slot = connected_peer_slot();
    std::lock_guard lock(slot.mutex);
    slot.name = std::move(name);
}

PeerGuard::~PeerGuard() {
    auto& slot = connected_peer_slot();
    std::lock_guard lock(slot.mutex);
    slot.name.reset();
}

} // namespace velto
