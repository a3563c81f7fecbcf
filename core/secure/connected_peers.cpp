/*
 * Keeps open sessions in a mutex-guarded map under rising ids; an Entry unlists its session when
 * destroyed, while end_sessions_of unlists matches first and calls their callbacks afterwards.
 */
#include "secure/connected_peers.h"

#include <vector>

namespace velto {

ConnectedPeers::Entry::~Entry() {
    peers_->remove(id_);
}

std::unique_ptr<ConnectedPeers::Entry> ConnectedPeers::add(
    const std::shared_ptr<ConnectedPeers>& peers, Peer peer, std::function<void()> end) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(peers->mutex_);
        // Ids only rise: with 0, 1 and 2 listed, latest() picks 2, then 1 once 2 is gone.
        id = peers->next_id_++;
        peers->sessions_.emplace(id, Listed{std::move(peer), std::move(end)});
    }
    return std::make_unique<Entry>(peers, id);
}

std::optional<ConnectedPeers::Peer> ConnectedPeers::latest() const {
    std::lock_guard lock(mutex_);
    if (sessions_.empty()) {
        return std::nullopt;
    }
    return sessions_.rbegin()->second.peer;
}

std::size_t ConnectedPeers::end_sessions_of(std::string_view fingerprint) {
    std::vector<std::function<void()>> ends;
    {
        std::lock_guard lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (it->second.peer.fingerprint == fingerprint) {
                // Moved out and erased under one lock, so a concurrent call cannot find the same
                // callback again.
                ends.push_back(std::move(it->second.end));
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: ending a session may list or unlist others.
    for (const auto& end : ends) {
        if (end) {
            end();
        }
    }
    return ends.size();
}

void ConnectedPeers::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // Erasing an id that end_sessions_of already took does nothing, and no later session reuses
    // it.
    sessions_.erase(id);
}

} // namespace velto
