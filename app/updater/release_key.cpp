/*
 * Reads a public key written as hexadecimal or base64 into its raw bytes.
 */
#include "updater/release_key.h"

#include <cctype>

namespace velto::app {
namespace {

constexpr qsizetype kKeySize = 32;

bool isHex(const QByteArray& text) {
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace

QByteArray parseReleaseKey(const QByteArray& text) {
    const QByteArray trimmed = text.trimmed();
    // Hexadecimal goes first because its digits are also base64 characters; read that way, 64 of
    // them would give 48 bytes, not 32.
    if (trimmed.size() == 2 * kKeySize && isHex(trimmed)) {
        return QByteArray::fromHex(trimmed);
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && decoded.decoded.size() == kKeySize) {
        return decoded.decoded;
    }
    return {};
}

} // namespace velto::app
