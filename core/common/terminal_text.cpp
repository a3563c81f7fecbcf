#include "common/terminal_text.h"

#include "common/utf8.h"

#include <cstdint>
#include <cstdio>

namespace velto {
namespace {

bool is_masked(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x061c || cp == 0x200e ||
           cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

// Length of the UTF-8 sequence its lead byte starts; the text is valid UTF-8 here.
int sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
}

char32_t decode(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) {
        return lead;
    }
    char32_t cp = lead & (0x7f >> sequence.size());
    for (std::size_t i = 1; i < sequence.size(); ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3f);
    }
    return cp;
}

} // namespace

std::string terminal_safe(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t pos = 0; pos < valid.size();) {
        const auto length =
            static_cast<std::size_t>(sequence_length(static_cast<unsigned char>(valid[pos])));
        const std::string_view sequence = std::string_view(valid).substr(pos, length);
        const char32_t cp = decode(sequence);
        if (is_masked(cp)) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(cp));
            out.append(escaped);
        } else {
            out.append(sequence);
        }
        pos += length;
    }
    return out;
}

} // namespace velto
