/*
 * Computes the keyed pairing proof as hex text and compares proofs without stopping at the first
 * difference. Both ends must pass the same label and the fingerprints in the same order to get
 * equal proofs.
 */
#include "proto/pairing.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <array>

namespace velto {

Result<std::string> hmac_hex(std::string_view pin,
                             std::string_view label,
                             std::string_view first_fp,
                             std::string_view second_fp) {
    std::string message;
    message.reserve(label.size() + first_fp.size() + second_fp.size() + 2);
    message.append(label);
    // The separators keep the field boundaries in the hashed bytes: "ab" and "c" give ab|c, while
    // "a" and "bc" give a|bc.
    message.push_back('|');
    message.append(first_fp);
    message.push_back('|');
    message.append(second_fp);

    std::array<unsigned char, 32> digest{};
    // gnutls_hmac_fast may not take a null key pointer even for an empty key.
    static constexpr char no_key = 0;
    const int rc = gnutls_hmac_fast(GNUTLS_MAC_SHA256, pin.empty() ? &no_key : pin.data(),
                                    pin.size(), message.data(), message.size(), digest.data());
    if (rc < 0) {
        return Error{std::string("HMAC-SHA-256 failed: ") + gnutls_strerror(rc)};
    }

    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        hex.push_back(hex_digits[byte >> 4]);
        hex.push_back(hex_digits[byte & 0xF]);
    }
    return hex;
}

bool proofs_equal(std::string_view received, std::string_view expected) {
    if (received.size() != expected.size()) {
        return false;
    }
    // volatile keeps the compiler from turning the loop into an early-exit comparison.
    volatile unsigned char accumulated = 0;
    for (size_t i = 0; i < received.size(); ++i) {
        // XOR yields zero only for equal bytes, and OR keeps any bit once set: 'a' against 'c'
        // leaves 2, and no later match clears it. Two empty texts compare equal.
        accumulated = accumulated | static_cast<unsigned char>(received[i] ^ expected[i]);
    }
    return accumulated == 0;
}

} // namespace velto
