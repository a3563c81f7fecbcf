#pragma once

#include <string>
#include <vector>

namespace velto {

// A list of texts in debugging form: ["input"], ["a", "b"], [] (quotes and backslashes
// escaped, and the texts made safe for a terminal).
std::string debug_list(const std::vector<std::string>& items);

} // namespace velto
