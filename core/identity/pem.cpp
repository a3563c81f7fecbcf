/*
 * Converts between PEM text and DER bytes in memory, keeping no state between calls. Decoding cuts
 * out the text between the two markers, strips white space, and shifts six bits per character into
 * an accumulator that yields a byte once eight are there. Encoding takes three bytes to four
 * characters and wraps the result into lines afterwards.
 */
#include "identity/pem.h"

#include <algorithm>
#include <cstdint>

namespace velto {
namespace {

// Indexed by 6-bit value when encoding. base64_value() spells out the same order as character
// ranges for decoding, so the two must agree.
constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters per base64 line in the blocks we write.
constexpr size_t pem_line_length = 64;

// The 6-bit value of a base64 character, or -1 outside the alphabet.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Length of the UTF-8 encoded white-space character at the start of `s` (Unicode White_Space
// property), or 0 when `s` does not start with one. Hand-edited files may carry no-break or
// ideographic spaces, and those are as ignorable as line breaks.
size_t white_space_length(std::string_view s) {
    const auto byte = [&](size_t i) {
        return static_cast<std::uint8_t>(s[i]);
    };
    // Reads the first byte unconditionally, so `s` must not be empty; the loop in
    // without_white_space() sees to that.
    const std::uint8_t lead = byte(0);
    if (lead == ' ' || (lead >= '\t' && lead <= '\r')) {
        return 1;
    }
    if (lead == 0xC2 && s.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) {
        return 2; // U+0085, U+00A0
    }
    if (s.size() < 3) {
        return 0;
    }
    // The three bytes are packed in reading order so that a range of characters becomes a range of
    // numbers: E2 80 83 gives 0xE28083, which lies between the bounds for U+2000..U+200A.
    const std::uint32_t code = (static_cast<std::uint32_t>(lead) << 16) | (byte(1) << 8) | byte(2);
    const bool space = code == 0xE19A80                          // U+1680
                       || (code >= 0xE28080 && code <= 0xE2808A) // U+2000..U+200A
                       || code == 0xE280A8 || code == 0xE280A9   // U+2028, U+2029
                       || code == 0xE280AF || code == 0xE2819F   // U+202F, U+205F
                       || code == 0xE38080;                      // U+3000
    return space ? 3 : 0;
}

std::string without_white_space(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    while (!body.empty()) {
        if (const size_t skip = white_space_length(body); skip > 0) {
            body.remove_prefix(skip);
        } else {
            // A character that is not white space is copied byte by byte; bytes outside ASCII then
            // fail in base64_value().
            out.push_back(body.front());
            body.remove_prefix(1);
        }
    }
    return out;
}

} // namespace

std::optional<std::string> pem_to_der(std::string_view text, std::string_view label) {
    const std::string begin_marker = "-----BEGIN " + std::string(label) + "-----";
    const std::string end_marker = "-----END " + std::string(label) + "-----";
    const size_t begin = text.find(begin_marker);
    const size_t end = text.find(end_marker);
    if (begin == std::string_view::npos || end == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t body_start = begin + begin_marker.size();
    // Without this check the unsigned subtraction below would wrap when the end marker comes
    // first.
    if (end < body_start) {
        return std::nullopt;
    }
    std::string body = without_white_space(text.substr(body_start, end - body_start));
    // The amount of padding is not checked: "TQ" and "TQ==" both decode to "M".
    while (!body.empty() && body.back() == '=') {
        body.pop_back();
    }

    std::string der;
    der.reserve(body.size() * 3 / 4);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (const char c : body) {
        const int value = base64_value(c);
        if (value < 0) {
            return std::nullopt;
        }
        // At most 12 bits are pending here; older ones are masked off or shifted out. For "TQ" the
        // values 19 and 16 make 1232, and shifting away the 4 spare bits leaves 77, "M".
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            der.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
        }
    }
    return der;
}

std::string der_to_pem(std::string_view der, std::string_view label) {
    std::string base64;
    base64.reserve((der.size() + 2) / 3 * 4);
    for (size_t i = 0; i < der.size(); i += 3) {
        const size_t count = std::min<size_t>(3, der.size() - i);
        std::uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) {
            const std::uint8_t byte = k < count ? static_cast<std::uint8_t>(der[i + k]) : 0;
            group = (group << 8) | byte;
        }
        for (size_t k = 0; k < 4; ++k) {
            // `count` bytes fill count + 1 characters and the rest is padding: the single byte
            // 0x4D gives "TQ==".
            base64.push_back(k <= count ? base64_alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
        }
    }

    std::string pem = "-----BEGIN " + std::string(label) + "-----\n";
    for (size_t i = 0; i < base64.size(); i += pem_line_length) {
        // append() stops at the end of base64, so the last line may be shorter.
        pem.append(base64, i, pem_line_length);
        pem.push_back('\n');
    }
    pem += "-----END " + std::string(label) + "-----\n";
    return pem;
}

} // namespace velto
