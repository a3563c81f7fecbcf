#include "secure/pin.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <cstdint>
#include <cstdio>

namespace velto {

Result<std::string> random_pin() {
    constexpr std::uint32_t range = 1'000'000;
    // The largest multiple of the range that fits in 32 bits: draws at or above it would make
    // the low PINs more likely, so they are drawn again.
    constexpr std::uint32_t limit = (UINT32_MAX / range) * range;
    std::uint32_t draw = limit;
    while (draw >= limit) {
        if (const int rc = gnutls_rnd(GNUTLS_RND_KEY, &draw, sizeof draw); rc < 0) {
            return Error{gnutls_strerror(rc)};
        }
    }
    char text[8];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(draw % range));
    return std::string(text);
}

} // namespace velto
