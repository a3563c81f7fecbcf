#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ifaddrs;

namespace velto {

// An IPv4 address in host byte order.
struct Ipv4 {
    std::uint32_t value = 0;
    bool operator==(const Ipv4&) const = default;
};

// Builds a.b.c.d.
constexpr Ipv4 ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return Ipv4{(std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) |
                std::uint32_t{d}};
}

inline constexpr Ipv4 ipv4_any = ipv4(0, 0, 0, 0);
inline constexpr Ipv4 ipv4_loopback = ipv4(127, 0, 0, 1);
inline constexpr Ipv4 ipv4_limited_broadcast = ipv4(255, 255, 255, 255);

// Dotted-decimal text.
std::string to_text(Ipv4 address);

// One local IPv4 address usable for broadcast.
struct Iface {
    // As the system names the interface.
    std::string name;
    Ipv4 ip;
    // Where broadcasts on this address go.
    Ipv4 broadcast;
    // Looks like a tunnel or VPN; only labels the interface in the agent's log.
    bool vpn_like = false;
    bool operator==(const Iface&) const = default;
};

// True when the lower-cased name contains a tunnel or VPN word ("tun", "wg", "tailscale", ...).
bool is_vpn_like(std::string_view name);

// The broadcast address the system reports for an address, else ip | ~netmask, where a missing
// netmask counts as 0.0.0.0.
Ipv4 broadcast_for(Ipv4 ip, std::optional<Ipv4> netmask, std::optional<Ipv4> reported);

// The usable entries of a getifaddrs list, in its order: IPv4 addresses outside 127/8, one
// entry per address.
std::vector<Iface> ifaces_from(const ifaddrs* list);

// This host's usable IPv4 addresses; empty when the system cannot list them.
std::vector<Iface> ipv4_interfaces();

} // namespace velto
