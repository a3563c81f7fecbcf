/*
 * Checks how the system's address list becomes the Iface entries that discovery uses. The pure
 * parts, is_vpn_like, broadcast_for and to_text, are tested by tables and single values;
 * ifaces_from is fed a list built in memory, so odd entries can be tried without real hardware;
 * ipv4_interfaces runs inside network namespaces, where the links are known exactly. The expected
 * entries of the list tests combine the naming rule and the broadcast rule that the tables pin
 * down.
 */
#include "discovery/interfaces.h"
#include "support/discovery_agents.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <deque>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace velto {
namespace {

struct VpnCase {
    const char* name;
    bool expected;
};

void PrintTo(const VpnCase& c, std::ostream* os) {
    *os << c.name;
}

class VpnLikeTest : public ::testing::TestWithParam<VpnCase> {};

TEST_P(VpnLikeTest, NameContainingATunnelWordIsVpnLike) {
    EXPECT_EQ(is_vpn_like(GetParam().name), GetParam().expected);
}

// "Tailscale" and "MyVPN" show that letter case does not matter, and "br-tun" that the word may
// stand anywhere in the name.
INSTANTIATE_TEST_SUITE_P(Table,
                         VpnLikeTest,
                         ::testing::Values(VpnCase{"utun3", true},
                                           VpnCase{"Tailscale", true},
                                           VpnCase{"en0", false},
                                           VpnCase{"eth0", false},
                                           VpnCase{"wlp2s0", false},
                                           VpnCase{"wg0", true},
                                           VpnCase{"tap1", true},
                                           VpnCase{"ppp0", true},
                                           VpnCase{"ipsec0", true},
                                           VpnCase{"zt7nnig26", true},
                                           VpnCase{"MyVPN", true},
                                           VpnCase{"br-tun", true},
                                           VpnCase{"", false}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name, and no empty name, so "br-tun" becomes "br_tun" and the empty
                             // interface name becomes "empty".
                             std::string label = info.param.name;
                             for (char& c : label) {
                                 // The cast is needed because std::isalnum is undefined for
                                 // negative values, which a plain char can hold.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return label.empty() ? std::string("empty") : label;
                         });

struct BroadcastCase {
    const char* label;
    Ipv4 ip;
    std::optional<Ipv4> netmask;
    std::optional<Ipv4> reported;
    Ipv4 expected;
};

void PrintTo(const BroadcastCase& c, std::ostream* os) {
    *os << c.label;
}

class BroadcastForTest : public ::testing::TestWithParam<BroadcastCase> {};

TEST_P(BroadcastForTest, ReportedAddressElseHostBitsSet) {
    const BroadcastCase& c = GetParam();
    // Comparing the text form makes a failure show dotted addresses.
    EXPECT_EQ(to_text(broadcast_for(c.ip, c.netmask, c.reported)), to_text(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    BroadcastForTest,
    ::testing::Values(BroadcastCase{"derived_24", ipv4(10, 0, 0, 5), ipv4(255, 255, 255, 0),
                                    std::nullopt, ipv4(10, 0, 0, 255)},
                      BroadcastCase{"derived_20", ipv4(172, 16, 17, 9), ipv4(255, 255, 240, 0),
                                    std::nullopt, ipv4(172, 16, 31, 255)},
                      BroadcastCase{"reported_wins", ipv4(10, 0, 0, 5), ipv4(255, 255, 255, 0),
                                    ipv4(10, 0, 0, 127), ipv4(10, 0, 0, 127)},
                      BroadcastCase{"no_netmask", ipv4(10, 0, 0, 5), std::nullopt, std::nullopt,
                                    ipv4(255, 255, 255, 255)},
                      BroadcastCase{"host_route_32", ipv4(100, 64, 0, 1), ipv4(255, 255, 255, 255),
                                    std::nullopt, ipv4(100, 64, 0, 1)}),
    [](const auto& info) { return std::string(info.param.label); });

// Builds a getifaddrs-shaped list in memory.
class FakeIfaddrs {
  public:
    // Appends one entry and links it to the one before. The entries point into this object's own
    // deques, so it must outlive each use of head(), and a copy would still point into the
    // original. The name is not copied either.
    FakeIfaddrs& add(const char* name,
                     int family,
                     Ipv4 ip,
                     std::optional<Ipv4> netmask,
                     unsigned flags,
                     std::optional<Ipv4> broad_or_peer) {
        ifaddrs& entry = entries_.emplace_back();
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_flags = flags;
        entry.ifa_addr = address(family, ip);
        entry.ifa_netmask = netmask ? address(AF_INET, *netmask) : nullptr;
        // Broadcast and peer address share one slot in ifaddrs; ifa_flags tells which of the two
        // it holds.
        entry.ifa_broadaddr = broad_or_peer ? address(AF_INET, *broad_or_peer) : nullptr;
        if (entries_.size() > 1) {
            // The new entry's own ifa_next stays null from value initialization, so the list is
            // properly ended after every add.
            entries_[entries_.size() - 2].ifa_next = &entry;
        }
        return *this;
    }
    const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_.front(); }

  private:
    sockaddr* address(int family, Ipv4 ip) {
        sockaddr_in& in = addresses_.emplace_back();
        in.sin_family = static_cast<sa_family_t>(family);
        // Ipv4 holds its value in host byte order, while a socket address needs network order.
        in.sin_addr.s_addr = htonl(ip.value);
        return reinterpret_cast<sockaddr*>(&in);
    }

    // Deques keep element addresses stable while the list grows.
    std::deque<ifaddrs> entries_;
    std::deque<sockaddr_in> addresses_;
};

TEST(IfacesFrom, KeepsNonLoopbackIpv4InSystemOrderWithDerivedBroadcasts) {
    const Ipv4 mask24 = ipv4(255, 255, 255, 0);
    FakeIfaddrs list;
    list.add("lo", AF_INET, ipv4(127, 0, 0, 1), ipv4(255, 0, 0, 0), IFF_LOOPBACK, std::nullopt)
        .add("lo", AF_INET, ipv4(127, 1, 2, 3), ipv4(255, 0, 0, 0), IFF_LOOPBACK, std::nullopt)
        .add("eth0", AF_INET6, ipv4(1, 2, 3, 4), std::nullopt, IFF_BROADCAST, std::nullopt)
        .add("eth0", AF_INET, ipv4(192, 168, 1, 20), mask24, IFF_BROADCAST, ipv4(192, 168, 1, 255))
        .add("eth0", AF_INET, ipv4(10, 0, 0, 5), mask24, IFF_BROADCAST, std::nullopt)
        .add("utun3", AF_INET, ipv4(100, 64, 0, 2), ipv4(255, 255, 255, 255), IFF_POINTOPOINT,
             ipv4(100, 64, 0, 1))
        .add("ppp0", AF_INET, ipv4(8, 8, 4, 4), std::nullopt, IFF_POINTOPOINT, std::nullopt);

    EXPECT_EQ(ifaces_from(list.head()),
              (std::vector<Iface>{
                  {"eth0", ipv4(192, 168, 1, 20), ipv4(192, 168, 1, 255), false},
                  {"eth0", ipv4(10, 0, 0, 5), ipv4(10, 0, 0, 255), false},
                  // A point-to-point peer address is not a broadcast address.
                  {"utun3", ipv4(100, 64, 0, 2), ipv4(100, 64, 0, 2), true},
                  {"ppp0", ipv4(8, 8, 4, 4), ipv4(255, 255, 255, 255), true},
              }));
}

TEST(IfacesFrom, EntryWithoutAddressIsSkipped) {
    // getifaddrs may return entries whose ifa_addr is null, for instance for an interface without
    // an address, so the field must be checked before its family is read.
    ifaddrs entry{};
    entry.ifa_name = const_cast<char*>("eth0");
    EXPECT_TRUE(ifaces_from(&entry).empty());
    EXPECT_TRUE(ifaces_from(nullptr).empty());
}

TEST(Ipv4Text, DottedDecimal) {
    EXPECT_EQ(to_text(ipv4(10, 213, 7, 255)), "10.213.7.255");
    EXPECT_EQ(to_text(ipv4_any), "0.0.0.0");
}

using testing::NamespaceTest;

TEST_F(NamespaceTest, HostListsOnlyItsNonLoopbackAddresses) {
    // No link has been made yet, so this namespace has nothing but loopback to offer.
    EXPECT_TRUE(home_->spawn([] { return ipv4_interfaces(); }).get().empty());

    link_left("tun7");
    EXPECT_EQ(left_->spawn([] { return ipv4_interfaces(); }).get(),
              (std::vector<Iface>{{"tun7", ipv4(10, 213, 7, 2), ipv4(10, 213, 7, 255), true}}));
}

} // namespace
} // namespace velto
