#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

// The controllers whose sessions one agent service has authorised and that are still open,
// in the order they were authorised. The status names the newest of them; the person at the
// agent may end every session of one of them. Shared by the service and all its connections.
class ConnectedPeers {
  public:
    struct Peer {
        // The controller's `Hello` name.
        std::string name;
        std::string fingerprint;
        bool operator==(const Peer&) const = default;
    };

    // Lists an authorised session for as long as it lives; releasing it takes the session off
    // the list (also after end_sessions_of already did).
    class Entry {
      public:
        Entry(std::shared_ptr<ConnectedPeers> peers, std::uint64_t id)
            : peers_(std::move(peers)), id_(id) {}
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

      private:
        std::shared_ptr<ConnectedPeers> peers_;
        std::uint64_t id_;
    };

    // Lists a session that was just authorised. `end` ends that session without waiting; it
    // is called at most once, from whichever thread calls end_sessions_of.
    static std::unique_ptr<Entry>
    add(const std::shared_ptr<ConnectedPeers>& peers, Peer peer, std::function<void()> end);

    // The controller authorised most recently among those still connected, or nothing.
    std::optional<Peer> latest() const;

    // Ends every listed session of the controller with exactly this fingerprint and takes
    // them off the list at once. Returns how many there were.
    std::size_t end_sessions_of(std::string_view fingerprint);

  private:
    struct Listed {
        Peer peer;
        std::function<void()> end;
    };

    void remove(std::uint64_t id);

    mutable std::mutex mutex_;
    // By authorisation order: the last entry is the newest session.
    std::map<std::uint64_t, Listed> sessions_;
    std::uint64_t next_id_ = 0;
};

} // namespace velto
