#include "home/typed_address.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace velto::app {
namespace {

std::optional<std::uint16_t> parsePort(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch()) {
        return std::nullopt;
    }
    const int port = text.toInt();
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

std::optional<QString> ipv6Literal(const QString& text) {
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv6Protocol) {
        return std::nullopt;
    }
    return address.toString();
}

// Four decimal parts only: QHostAddress also takes shortened forms such as "10.1", which a
// user who typed them more likely meant as a mistake.
std::optional<QString> ipv4Literal(const QString& text) {
    static const QRegularExpression dotted(
        QStringLiteral("^[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}$"));
    QHostAddress address;
    if (!dotted.match(text).hasMatch() || !address.setAddress(text) ||
        address.protocol() != QAbstractSocket::IPv4Protocol) {
        return std::nullopt;
    }
    return address.toString();
}

// A DNS name (international names through their ASCII form); not something made only of
// digits and dots, which could only be a broken IPv4 address.
bool isHostName(const QString& text) {
    static const QRegularExpression label(
        QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?$"));
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    const QByteArray ascii = QUrl::toAce(text);
    if (ascii.isEmpty() || ascii.size() > 253 || numeric.match(text).hasMatch()) {
        return false;
    }
    QString name = QString::fromLatin1(ascii);
    if (name.endsWith(QLatin1Char('.'))) {
        name.chop(1);
    }
    const QStringList labels = name.split(QLatin1Char('.'));
    for (const QString& part : labels) {
        if (!label.match(part).hasMatch()) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<TypedAddress> parseTypedAddress(const QString& typed) {
    const QString text = typed.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return std::nullopt;
        }
        const auto ip = ipv6Literal(text.mid(1, close - 1));
        const QString rest = text.mid(close + 1);
        if (!ip) {
            return std::nullopt;
        }
        if (rest.isEmpty()) {
            return TypedAddress{*ip, kDefaultControlPort, true};
        }
        const auto port = rest.startsWith(QLatin1Char(':')) ? parsePort(rest.mid(1)) : std::nullopt;
        if (!port) {
            return std::nullopt;
        }
        return TypedAddress{*ip, *port, true};
    }
    const qsizetype colons = text.count(QLatin1Char(':'));
    if (colons > 1) {
        // Without brackets a trailing ":port" cannot be told from the address itself.
        const auto ip = ipv6Literal(text);
        if (!ip) {
            return std::nullopt;
        }
        return TypedAddress{*ip, kDefaultControlPort, true};
    }
    QString host = text;
    std::uint16_t port = kDefaultControlPort;
    if (colons == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        const auto parsed = parsePort(text.mid(colon + 1));
        if (!parsed) {
            return std::nullopt;
        }
        host = text.left(colon);
        port = *parsed;
    }
    if (const auto ip = ipv4Literal(host)) {
        return TypedAddress{*ip, port, true};
    }
    if (!isHostName(host)) {
        return std::nullopt;
    }
    return TypedAddress{host, port, false};
}

QString connectAddress(const QHostAddress& ip, std::uint16_t port) {
    if (ip.protocol() == QAbstractSocket::IPv6Protocol) {
        return QStringLiteral("[%1]:%2").arg(ip.toString()).arg(port);
    }
    return QStringLiteral("%1:%2").arg(ip.toString()).arg(port);
}

} // namespace velto::app
