#pragma once

#include <cstdint>

namespace velto::bench {

// Heap allocations made through operator new since the process started. Linking
// allocation_counter.cpp replaces the global operator new to count them.
std::uint64_t allocation_count();

} // namespace velto::bench
