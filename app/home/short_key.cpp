/*
 * Formats the first 16 characters of a fingerprint in lower case, or gives nothing if they are too
 * few or not all hex digits.
 */
#include "home/short_key.h"

namespace velto::app {
namespace {

bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

} // namespace

QString shortKey(const QString& fingerprint) {
    constexpr int kDigits = 16;
    constexpr int kGroup = 4;
    if (fingerprint.size() < kDigits) {
        return QString();
    }
    QString key;
    for (int i = 0; i < kDigits; ++i) {
        const QChar c = fingerprint.at(i);
        if (!isHexDigit(c)) {
            return QString();
        }
        // Spaces go before digits 4, 8 and 12, counted from 0, so the result is 19 characters
        // long.
        if (i > 0 && i % kGroup == 0) {
            key.append(QLatin1Char(' '));
        }
        key.append(c.toLower());
    }
    return key;
}

} // namespace velto::app
