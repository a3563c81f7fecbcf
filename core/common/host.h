#pragma once

#include <string>

namespace velto {

// This computer's host name as text, invalid UTF-8 replaced by U+FFFD; nothing else changes
// (a domain suffix stays).
std::string host_name();

// The operating system's short lower-case word that peers see ("linux" here).
const char* os_name();

} // namespace velto
