#include "common/utf8.h"

#include <cstdint>

namespace velto {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `pos`, or, negated, the length of the maximal
// subpart to replace (at least 1). Follows the well-formed byte table of Unicode 3.9.
int sequence_length(std::string_view s, size_t pos) {
    const auto byte = [&](size_t i) {
        return static_cast<std::uint8_t>(s[i]);
    };
    const std::uint8_t lead = byte(pos);
    if (lead < 0x80) {
        return 1;
    }
    int length = 0;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            second_low = 0xA0;
        } else if (lead == 0xED) {
            second_high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            second_low = 0x90;
        } else if (lead == 0xF4) {
            second_high = 0x8F;
        }
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (pos + i >= s.size()) {
            return -i;
        }
        const std::uint8_t next = byte(pos + i);
        const std::uint8_t low = i == 1 ? second_low : 0x80;
        const std::uint8_t high = i == 1 ? second_high : 0xBF;
        if (next < low || next > high) {
            return -i;
        }
    }
    return length;
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        const int length = sequence_length(bytes, pos);
        if (length > 0) {
            out.append(bytes.substr(pos, length));
            pos += length;
        } else {
            out.append(replacement_character);
            pos += -length;
        }
    }
    return out;
}

std::u32string utf8_code_points(std::string_view bytes) {
    std::u32string out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const int length = sequence_length(bytes, pos);
        if (length < 0) {
            out.push_back(U'\uFFFD');
            pos += -length;
            continue;
        }
        const auto lead = static_cast<std::uint8_t>(bytes[pos]);
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            cp = (cp << 6) | (static_cast<std::uint8_t>(bytes[pos + k]) & 0x3F);
        }
        out.push_back(cp);
        pos += length;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        const int length = sequence_length(bytes, pos);
        if (length < 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

} // namespace velto
