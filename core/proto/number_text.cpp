/*
 * Formats a finite double with std::to_chars and adds ".0" when the digits alone would read as an
 * integer.
 */
#include "proto/number_text.h"

#include <charconv>
#include <string_view>

namespace velto {

void append_shortest_number(std::string& out, double value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<size_t>(end - buffer));
    out.append(text);
    if (text.find_first_of(".e") == std::string_view::npos) {
        out.append(".0");
    }
}

} // namespace velto
