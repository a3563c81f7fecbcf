#pragma once

#include <QByteArray>

namespace velto::app {

// The raw 32-byte Ed25519 release public key from its written form: 64 hexadecimal digits or
// base64. Empty when the text is empty or not such a key.
QByteArray parseReleaseKey(const QByteArray& text);

} // namespace velto::app
