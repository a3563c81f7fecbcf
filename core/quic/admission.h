#pragma once

#include "quic/quic_config.h"

#include <asio/ip/address.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

namespace velto {

// The places a server endpoint keeps for connections that are not authorised yet, and who gets
// one. Addresses count together per sender: an IPv4 address, or an IPv6 /64 (one host usually
// owns a whole /64, so counting single IPv6 addresses would limit nothing). Holds no
// connection, only keys its owner hands in; no I/O.
class Admission {
  public:
    explicit Admission(AdmissionLimits limits) : limits_(limits) {}

    // A key for the connection, as its owner knows it.
    using Key = const void*;

    struct Decision {
        enum class Action {
            admit,
            // Ask the client to prove its address first (a Retry); nothing is kept.
            retry,
            ignore,
        };
        Action action = Action::ignore;
        // With admit: the connection that gives up its place first, when every place is taken.
        Key displaced = nullptr;
    };

    // What to do with a client's first Initial from `from`; `proven` when it carries a valid
    // Retry token. Unproven clients get a place while fewer than half are taken and their
    // sender holds fewer than `per_address` unproven ones; a proven client while its sender
    // holds fewer than `per_address` proven ones, taking the place of the oldest connection
    // when all are taken. So spoofed senders can fill at most half, and a real one that
    // proves its address is never shut out by the rest.
    Decision decide(const asio::ip::address& from, bool proven) const;

    void add(Key connection, const asio::ip::address& from, bool proven);
    // The connection was authorised or has ended; unknown keys are ignored.
    void remove(Key connection);
    void clear() { held_.clear(); }
    std::size_t size() const { return held_.size(); }

  private:
    // The sender an address counts for: IPv4 (also mapped into IPv6) whole, IPv6 by its /64.
    using Sender = std::array<std::uint8_t, 16>;
    static Sender sender_of(const asio::ip::address& address);

    struct Held {
        Sender sender{};
        bool proven = false;
        // Admission order: the smallest is the oldest.
        std::uint64_t order = 0;
    };

    AdmissionLimits limits_;
    std::map<Key, Held> held_;
    std::uint64_t next_order_ = 0;
};

} // namespace velto
