#pragma once

#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto::app {

// The agent's control port when the user types none.
inline constexpr std::uint16_t kDefaultControlPort = 45400;

// An address the user typed, split into what to connect to. `literal` addresses need no
// lookup; host names do.
struct TypedAddress {
    // An IP literal (IPv6 without brackets) or a host name.
    QString host;
    std::uint16_t port = kDefaultControlPort;
    bool literal = false;
};

// Reads "192.168.1.20", "192.168.1.20:45400", "fe80::1", "[fe80::1]:45400", "studio" or
// "studio.lan:45400", blanks around ignored, by the rule of velto::parse_host_port. Nothing for
// anything else: an empty text, a bad port (0, above 65535, not digits), an IPv6 address with
// a port but without brackets, or a malformed name.
std::optional<TypedAddress> parseTypedAddress(const QString& typed);

// What connect takes: "ip:port", or "[ip6]:port".
QString connectAddress(const QHostAddress& ip, std::uint16_t port);

} // namespace velto::app
