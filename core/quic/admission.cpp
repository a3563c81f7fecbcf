/*
 * Decides whether a new client gets one of a limited number of places. Each address is reduced to
 * a sender key, and a decision scans the held entries once, counting those with the same sender
 * and proof state and finding the oldest. Deciding changes nothing: the caller records an admitted
 * connection with add and frees its place with remove.
 */
#include "quic/admission.h"

#include <algorithm>
#include <cstdint>

namespace velto {

Admission::Sender Admission::sender_of(const asio::ip::address& address) {
    Sender sender{};
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), sender.begin());
        return sender;
    }
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) {
        return sender_of(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    }
    const auto bytes = v6.to_bytes();
    std::copy(bytes.begin(), bytes.begin() + 8, sender.begin());
    // Marks the prefix apart from any IPv4 address with the same first bytes.
    sender[15] = 6;
    return sender;
}

Admission::Decision Admission::decide(const asio::ip::address& from, bool proven) const {
    const Sender sender = sender_of(from);
    std::size_t same_kind = 0;
    Key oldest = nullptr;
    std::uint64_t oldest_order = UINT64_MAX;
    for (const auto& [key, held] : held_) {
        if (held.sender == sender && held.proven == proven) {
            ++same_kind;
        }
        if (held.order < oldest_order) {
            oldest = key;
            oldest_order = held.order;
        }
    }
    if (!proven) {
        // The half counts proven connections too and rounds down: with a total of 5, two held are
        // enough for a retry.
        if (same_kind >= limits_.per_address || held_.size() >= limits_.total / 2) {
            return {Decision::Action::retry, nullptr};
        }
        return {Decision::Action::admit, nullptr};
    }
    // With a total of zero the table would be full yet empty, leaving no oldest entry to displace.
    if (same_kind >= limits_.per_address || limits_.total == 0) {
        return {Decision::Action::ignore, nullptr};
    }
    return {Decision::Action::admit, held_.size() < limits_.total ? nullptr : oldest};
}

void Admission::add(Key connection, const asio::ip::address& from, bool proven) {
    held_[connection] = {sender_of(from), proven, next_order_++};
}

void Admission::remove(Key connection) {
    held_.erase(connection);
}

} // namespace velto
