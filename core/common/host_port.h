#pragma once

// Plain C++ with the standard library only: the desktop program compiles this pair too, so
// that an address means the same on both sides of the C interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

enum class HostKind { ipv4, ipv6, name };

// An address split into its host and port.
struct HostPort {
    // The IPv4 address, the IPv6 address without brackets (with its "%scope" when given), or
    // the host name, each as written.
    std::string host;
    HostKind kind = HostKind::name;
    // Absent when the text names none.
    std::optional<std::uint16_t> port;
};

// Reads "192.168.1.20", "192.168.1.20:45400", "fe80::1", "[fe80::1%eth0]:45400", "studio" or
// "studio.lan:45400", exactly as given (no blanks around). Nothing for anything else: an empty
// text, a port that is not 1 to 5 digits from 1 to 65535, an IPv6 address with a port but
// without brackets, an IPv4 part with a leading zero (which some readers take as octal), a
// text of only digits and dots that is no IPv4 address, or a malformed host name (labels of
// letters, digits, '_' and inner '-', at most 63 characters each and 253 in all; characters
// beyond ASCII count as letters and are left to the name lookup).
std::optional<HostPort> parse_host_port(std::string_view text);

} // namespace velto
