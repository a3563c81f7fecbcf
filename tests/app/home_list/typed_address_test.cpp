/*
 * Checks how typed text becomes a host, a port and a flag for numeric addresses, and how an
 * address and port are joined back into one string. Two tables drive parseTypedAddress: every row
 * of the first must give a result, every row of the second must give none. A separate test covers
 * connectAddress. The tests share no state, and a failing row prints its typed text so it can be
 * found.
 */
#include "home/typed_address.h"

#include <gtest/gtest.h>

namespace velto::app {
namespace {

TEST(TypedAddressTest, ReadsAddressesNamesAndPorts) {
    const struct {
        const char* typed;
        const char* host;
        int port;
        // True for a numeric IPv4 or IPv6 address, false for a name. Rows that type no port expect
        // 45400.
        bool literal;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20", 45400, true},
        {"  192.168.1.20:5000 ", "192.168.1.20", 5000, true},
        {"10.0.0.1:1", "10.0.0.1", 1, true},
        {"10.0.0.1:65535", "10.0.0.1", 65535, true},
        {"::1", "::1", 45400, true},
        {"FE80::0001", "fe80::1", 45400, true},
        {"[::1]", "::1", 45400, true},
        {"[2001:db8::5]:4000", "2001:db8::5", 4000, true},
        {"[fe80::1%lo]:4000", "fe80::1%lo", 4000, true},
        // Without brackets everything after the first colon belongs to the address.
        {"2001:db8::5:80", "2001:db8::5:80", 45400, true},
        {"studio", "studio", 45400, false},
        {"studio.lan:4000", "studio.lan", 4000, false},
        {"my-pc_1.local.", "my-pc_1.local.", 45400, false},
        {"ПК-студия", "ПК-студия", 45400, false},
    };
    for (const auto& c : cases) {
        const auto parsed = parseTypedAddress(QString::fromUtf8(c.typed));
        // Stops the test before an empty result is dereferenced below, so rows after a failing one
        // are not checked.
        ASSERT_TRUE(parsed.has_value()) << c.typed;
        EXPECT_EQ(parsed->host, QString::fromUtf8(c.host)) << c.typed;
        EXPECT_EQ(parsed->port, c.port) << c.typed;
        EXPECT_EQ(parsed->literal, c.literal) << c.typed;
    }
}

TEST(TypedAddressTest, RefusesWhatCannotBeAnAddress) {
    // Ports 0 and 65536 sit just outside the accepted range, whose ends 1 and 65535 are in the
    // table above.
    const char* cases[] = {"",
                           "   ",
                           "10.0.0.1:",
                           "10.0.0.1:0",
                           "10.0.0.1:65536",
                           "10.0.0.1:99999999",
                           "10.0.0.1:-1",
                           "10.0.0.1:+80",
                           "10.0.0.1:http",
                           "256.1.1.1",
                           "192.168.1",
                           "1.2.3.4.5",
                           "[::1",
                           "[::1]x",
                           "[::1]:",
                           "[::1]:0",
                           "[1.2.3.4]:5",
                           "[]",
                           "[studio]:45400",
                           "2001:db8::zz",
                           "a b",
                           "-studio",
                           "studio-",
                           "stu..dio",
                           "http://studio",
                           "studio:45400:1",
                           "010.0.0.1"};
    for (const char* typed : cases) {
        EXPECT_FALSE(parseTypedAddress(QString::fromUtf8(typed)).has_value()) << typed;
    }
}

TEST(TypedAddressTest, ConnectAddressBracketsIpv6Only) {
    EXPECT_EQ(connectAddress(QHostAddress(QStringLiteral("192.168.1.20")), 45400),
              "192.168.1.20:45400");
    // Without brackets the port would run into the address: 2001:db8::5:80 above is read as an
    // address with no port.
    EXPECT_EQ(connectAddress(QHostAddress(QStringLiteral("2001:db8::5")), 4000),
              "[2001:db8::5]:4000");
}

} // namespace
} // namespace velto::app
