#include "discovery/log_text.h"

#include <cstdint>
#include <cstdio>

namespace velto {
namespace {

void append_escaped(std::string& out, std::uint32_t code_point) {
    char text[16];
    std::snprintf(text, sizeof text, "\\u{%x}", static_cast<unsigned>(code_point));
    out.append(text);
}

// Appends the text with control characters escaped; with `quoted`, quotes and backslashes too.
void append_printable(std::string& out, std::string_view text, bool quoted) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            append_escaped(out, c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080..U+009F: terminals may act on these as control sequences.
            append_escaped(out, static_cast<unsigned char>(text[++i]));
        } else if (quoted && (c == '"' || c == '\\')) {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    append_printable(out, text, false);
    return out;
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) {
            out.append(", ");
        }
        out.push_back('"');
        append_printable(out, items[i], true);
        out.push_back('"');
    }
    out.push_back(']');
    return out;
}

} // namespace velto
