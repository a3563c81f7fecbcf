#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto::cli {

// Text from the core made safe for a terminal: names reach it from other devices, so C0 and C1
// control characters (escape sequences, carriage returns) are shown as '?' instead of being
// obeyed. Expects UTF-8, as every result text of the core is.
std::string printable(std::string_view text);

// Prints rows as columns two blanks apart, every column but the last padded to its widest
// cell (counted in code points), each cell made printable first.
void print_columns(const std::vector<std::vector<std::string>>& rows);

} // namespace velto::cli
