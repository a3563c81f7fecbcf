#include "identity/fingerprint.h"

#include <gnutls/crypto.h>

#include <array>
#include <cstdlib>

namespace velto {

std::string fingerprint_of(std::string_view cert_der) {
    std::array<unsigned char, 32> digest{};
    // SHA-256 is always built into GnuTLS; failing to compute it means a broken installation,
    // and an empty or made-up fingerprint would be an identity mix-up waiting to happen.
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, cert_der.data(), cert_der.size(), digest.data()) < 0) {
        std::abort();
    }
    constexpr char hex_digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        hex.push_back(hex_digits[byte >> 4]);
        hex.push_back(hex_digits[byte & 0x0F]);
    }
    return hex;
}

} // namespace velto
