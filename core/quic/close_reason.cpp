/*
 * Renders a close reason as one line of text and as an error kind for callers. Both use the same
 * test to tell a TLS alert from other codes, and in both a timeout or unreachable origin overrides
 * whatever the code says.
 */
#include "quic/close_reason.h"

#include <gnutls/gnutls.h>

namespace velto {
namespace {

// QUIC carries a TLS alert as a transport error in this range (crypto errors).
constexpr uint64_t crypto_error_base = 0x100;

std::string hex(uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // Runs at least once, so zero gives 0x0 rather than a bare prefix.
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return "0x" + text;
}

} // namespace

int CloseReason::tls_alert() const {
    // Application codes have their own number space, so 0x178 there is no alert, while the same
    // transport code gives 120.
    if (application || code < crypto_error_base || code > crypto_error_base + 0xff) {
        return -1;
    }
    return static_cast<int>(code - crypto_error_base);
}

std::string CloseReason::text() const {
    std::string what;
    if (const int alert = tls_alert(); alert >= 0) {
        const char* name = gnutls_alert_get_strname(static_cast<gnutls_alert_description_t>(alert));
        what = "TLS alert " + std::to_string(alert) + " (" + (name ? name : "unknown") + ")";
    } else if (application) {
        what = "application code " + std::to_string(code);
    } else {
        what = "QUIC error " + hex(code);
    }
    switch (origin) {
    // The code is left out for these origins, so the detail has to carry the whole message.
    case Origin::timeout:
    case Origin::unreachable:
        return detail;
    case Origin::peer:
        return "connection closed by peer: " + what + (detail.empty() ? "" : ", " + detail);
    case Origin::local:
        break;
    }
    return "connection closed: " + what + (detail.empty() ? "" : ", " + detail);
}

ErrorCode CloseReason::error_code() const {
    switch (origin) {
    case Origin::timeout:
        return ErrorCode::timeout;
    case Origin::unreachable:
        return ErrorCode::unreachable;
    case Origin::peer:
    case Origin::local:
        break;
    }
    if (tls_alert() >= 0) {
        return ErrorCode::tls;
    }
    if (origin == Origin::peer) {
        // A peer closing with transport code 0 counts as refused, with 0xa as a protocol error.
        return application || code == 0 ? ErrorCode::refused : ErrorCode::protocol;
    }
    // This side closed: by request (the endpoint went away) or after the peer broke a rule.
    return application ? ErrorCode::internal : ErrorCode::protocol;
}

} // namespace velto
