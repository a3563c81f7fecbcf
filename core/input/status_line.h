#pragma once

#include <string>

namespace velto {

// Writes one diagnostic line to standard output in a single write, so lines from sinks on
// different threads never interleave, and flushes it so it shows while the agent runs.
void write_status_line(std::string line);

// The shortest decimal text that reads back as the same value (1.8 -> "1.8", 2 -> "2").
std::string shortest_text(double value);

} // namespace velto
