#pragma once

#include <string>
#include <vector>

namespace velto::cli {

// Prints rows as columns two blanks apart, every column but the last padded to its widest
// cell (counted in code points), each cell made safe for the terminal first: names reach it
// from other devices.
void print_columns(const std::vector<std::vector<std::string>>& rows);

} // namespace velto::cli
