#include "home/typed_address.h"

// Shared with the core, so that the dialog accepts what the core's connect takes.
#include "host_port.h"

namespace velto::app {

std::optional<TypedAddress> parseTypedAddress(const QString& typed) {
    const std::optional<HostPort> parsed = parse_host_port(typed.trimmed().toStdString());
    if (!parsed) {
        return std::nullopt;
    }
    const QString host = QString::fromStdString(parsed->host);
    const std::uint16_t port = parsed->port.value_or(kDefaultControlPort);
    if (parsed->kind == HostKind::name) {
        return TypedAddress{host, port, false};
    }
    // The address as the rest of the program writes it ("fe80::1", not "FE80::0001").
    return TypedAddress{QHostAddress(host).toString(), port, true};
}

QString connectAddress(const QHostAddress& ip, std::uint16_t port) {
    if (ip.protocol() == QAbstractSocket::IPv6Protocol) {
        return QStringLiteral("[%1]:%2").arg(ip.toString()).arg(port);
    }
    return QStringLiteral("%1:%2").arg(ip.toString()).arg(port);
}

} // namespace velto::app
