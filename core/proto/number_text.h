#pragma once

#include <string>

namespace velto {

// Appends the shortest decimal text that reads back as the same double, always with a
// fractional part or an exponent (3 -> "3.0", 1e300 -> "1e+300"). The caller handles
// non-finite values, whose spelling differs between JSON and diagnostics.
void append_shortest_number(std::string& out, double value);

} // namespace velto
