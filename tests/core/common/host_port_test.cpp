/*
 * Runs parse_host_port over a table of texts, each of which must either split into host, kind and
 * optional port or be refused as a whole. An accepted host keeps its spelling, including letter
 * case and scope, and loses only the brackets around an IPv6 address. The rows share one test
 * body, which picks the accepting or refusing path by whether the row's host is empty.
 */
#include "common/host_port.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace velto {
namespace {

// One text and its expected outcome. Using 0 for "no port" is unambiguous because a written port
// of 0 must itself be refused.
struct AddressCase {
    const char* label;
    std::string text;
    // Empty when the text must be refused.
    std::string host;
    // Compared only for accepted texts; refused rows carry `name` as a filler.
    HostKind kind;
    // 0 when the text names no port.
    int port;
};

// Makes GoogleTest show a failing row by its label.
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.label;
}

class HostPortTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(HostPortTest, SplitsWhatIsAnAddressRefusesTheRest) {
    const AddressCase& c = GetParam();
    const auto parsed = parse_host_port(c.text);
    // The early return keeps the checks below from reading an empty optional. The host after `<<`
    // is evaluated only when the expectation fails, which is when there is a parsed value to
    // print.
    if (c.host.empty()) {
        EXPECT_FALSE(parsed.has_value()) << parsed->host;
        return;
    }
    // This must be an ASSERT, as the next lines dereference the result.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->kind, c.kind);
    EXPECT_EQ(parsed->port.value_or(0), c.port);
}

constexpr auto v4 = HostKind::ipv4;
constexpr auto v6 = HostKind::ipv6;
constexpr auto name = HostKind::name;

// The longest label accepted; the table adds one more letter to get the refused length of 64.
const std::string long_label(63, 'a');
// 4 labels of 63 and the dots between them: 255 characters.
const std::string overlong_name =
    long_label + "." + long_label + "." + long_label + "." + long_label;

// Limits are tested from both sides, such as ports 65535 and 65536. Digits and dots that form no
// valid IPv4 address, such as 192.168.1, do not fall back to being a name. "000080" is refused for
// its six digits although its value is 80. In IPv6, "1:2:3:4:5:6:7::" has seven groups and a gap
// standing for the eighth, while "1::2:3:4:5:6:7:8" already has eight, leaving the gap nothing to
// stand for. The overlong name consists of valid labels, so only its total length rules it out.
INSTANTIATE_TEST_SUITE_P(
    Table,
    HostPortTest,
    ::testing::Values(
        AddressCase{"ipv4", "192.168.1.20", "192.168.1.20", v4, 0},
        AddressCase{"ipv4_port", "192.168.1.20:45400", "192.168.1.20", v4, 45400},
        AddressCase{"port_1", "10.0.0.1:1", "10.0.0.1", v4, 1},
        AddressCase{"port_65535", "10.0.0.1:65535", "10.0.0.1", v4, 65535},
        AddressCase{"ipv6_bracketed_port", "[::1]:45400", "::1", v6, 45400},
        AddressCase{"ipv6_bracketed", "[::1]", "::1", v6, 0},
        AddressCase{"ipv6_bare", "::1", "::1", v6, 0},
        AddressCase{"ipv6_full", "2001:DB8:0:0:1:0:0:1", "2001:DB8:0:0:1:0:0:1", v6, 0},
        AddressCase{"ipv6_gap_of_one", "1:2:3:4:5:6:7::", "1:2:3:4:5:6:7::", v6, 0},
        AddressCase{"ipv6_unspecified", "::", "::", v6, 0},
        AddressCase{"ipv6_mapped_ipv4", "[::ffff:1.2.3.4]:80", "::ffff:1.2.3.4", v6, 80},
        AddressCase{"ipv6_scope", "[fe80::1%eth0]:45400", "fe80::1%eth0", v6, 45400},
        // Without brackets everything after the first colon belongs to the address.
        AddressCase{"ipv6_bare_trailing_group", "2001:db8::5:80", "2001:db8::5:80", v6, 0},
        AddressCase{"name", "studio", "studio", name, 0},
        AddressCase{"name_port", "studio.lan:4000", "studio.lan", name, 4000},
        AddressCase{"name_dashes_dots", "my-pc_1.local.", "my-pc_1.local.", name, 0},
        AddressCase{"name_beyond_ascii", "ПК-студия", "ПК-студия", name, 0},
        AddressCase{"name_longest_label", long_label, long_label, name, 0},
        AddressCase{"empty", "", "", name, 0},
        AddressCase{"blank", "   ", "", name, 0},
        AddressCase{"blank_around", " 10.0.0.1:80", "", name, 0},
        AddressCase{"blank_inside", "a b", "", name, 0},
        AddressCase{"port_empty", "10.0.0.1:", "", name, 0},
        AddressCase{"port_0", "10.0.0.1:0", "", name, 0},
        AddressCase{"port_65536", "10.0.0.1:65536", "", name, 0},
        AddressCase{"port_six_digits", "10.0.0.1:000080", "", name, 0},
        AddressCase{"port_sign", "10.0.0.1:+80", "", name, 0},
        AddressCase{"port_word", "10.0.0.1:http", "", name, 0},
        AddressCase{"ipv4_part_over_255", "256.1.1.1", "", name, 0},
        AddressCase{"ipv4_three_parts", "192.168.1", "", name, 0},
        AddressCase{"ipv4_five_parts", "1.2.3.4.5", "", name, 0},
        AddressCase{"ipv4_leading_zero", "010.0.0.1", "", name, 0},
        AddressCase{"ipv6_unclosed", "[::1", "", name, 0},
        AddressCase{"ipv6_after_bracket", "[::1]x", "", name, 0},
        AddressCase{"ipv6_port_0", "[::1]:0", "", name, 0},
        AddressCase{"ipv4_in_brackets", "[1.2.3.4]:5", "", name, 0},
        AddressCase{"name_in_brackets", "[studio]:45400", "", name, 0},
        AddressCase{"ipv6_not_hex", "2001:db8::zz", "", name, 0},
        AddressCase{"ipv6_two_gaps", "1::2::3", "", name, 0},
        AddressCase{"ipv6_gap_of_none", "1::2:3:4:5:6:7:8", "", name, 0},
        AddressCase{"ipv6_nine_groups", "1:2:3:4:5:6:7:8:9", "", name, 0},
        AddressCase{"ipv6_empty_scope", "fe80::1%", "", name, 0},
        AddressCase{"name_leading_dash", "-studio", "", name, 0},
        AddressCase{"name_trailing_dash", "studio-", "", name, 0},
        AddressCase{"name_empty_label", "stu..dio", "", name, 0},
        AddressCase{"name_url", "http://studio", "", name, 0},
        AddressCase{"two_ports", "studio:45400:1", "", name, 0},
        AddressCase{"name_label_64", long_label + "a", "", name, 0},
        AddressCase{"name_overlong", overlong_name, "", name, 0},
        AddressCase{"name_broken_utf8", "st\xC3udio", "", name, 0}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
