/*
 * Appends the newline before the single write, and formats doubles with to_chars, which ignores
 * the locale.
 */
#include "input/status_line.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace velto {

void write_status_line(std::string line) {
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string shortest_text(double value) {
    // Ample room: the longest shortest form takes 24 characters, as in -2.2250738585072014e-308.
    std::array<char, 32> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return std::string(buffer.data(), end);
}

} // namespace velto
