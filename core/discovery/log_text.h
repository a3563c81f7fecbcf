#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Text from the network made safe for one log line: control characters (C0, DEL, C1) are
// written as \u{..}, so a peer cannot break or forge lines; everything else stays.
std::string printable(std::string_view text);

// A list of texts in debugging form: ["input"], ["a", "b"], [] (quotes and backslashes
// escaped).
std::string debug_list(const std::vector<std::string>& items);

} // namespace velto
