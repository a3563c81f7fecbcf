#include "discovery/interfaces.h"

#include <arpa/inet.h>
#include <array>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace velto {
namespace {

std::optional<Ipv4> ipv4_of(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) {
        return std::nullopt;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return Ipv4{ntohl(in->sin_addr.s_addr)};
}

} // namespace

std::string to_text(Ipv4 address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address.value >> shift) & 0xff);
        if (shift != 0) {
            out.push_back('.');
        }
    }
    return out;
}

bool is_vpn_like(std::string_view name) {
    static constexpr std::array<std::string_view, 9> words = {
        "tun", "tap", "wg", "utun", "ppp", "ipsec", "zt", "tailscale", "vpn"};
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (const std::string_view word : words) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

Ipv4 broadcast_for(Ipv4 ip, std::optional<Ipv4> netmask, std::optional<Ipv4> reported) {
    if (reported) {
        return *reported;
    }
    return Ipv4{ip.value | ~netmask.value_or(ipv4_any).value};
}

std::vector<Iface> ifaces_from(const ifaddrs* list) {
    std::vector<Iface> out;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const std::optional<Ipv4> ip = ipv4_of(entry->ifa_addr);
        if (!ip || (ip->value >> 24) == 127) {
            continue;
        }
        // The union member holds a broadcast address only on broadcast-capable interfaces
        // (on point-to-point links it is the peer's address).
        const std::optional<Ipv4> reported =
            (entry->ifa_flags & IFF_BROADCAST) != 0 ? ipv4_of(entry->ifa_broadaddr) : std::nullopt;
        const std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        out.push_back(Iface{name, *ip, broadcast_for(*ip, ipv4_of(entry->ifa_netmask), reported),
                            is_vpn_like(name)});
    }
    return out;
}

std::vector<Iface> ipv4_interfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    std::vector<Iface> out;
    try {
        out = ifaces_from(list);
    } catch (...) {
        out.clear();
    }
    ::freeifaddrs(list);
    return out;
}

} // namespace velto
