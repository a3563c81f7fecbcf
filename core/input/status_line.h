#pragma once

#include <string>

namespace velto {

// Writes one diagnostic line to standard output in a single write, so lines from sinks on
// different threads never interleave, and flushes it so it shows while the agent runs.
void write_status_line(std::string line);

} // namespace velto
