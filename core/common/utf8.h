#pragma once

#include <string>
#include <string_view>

namespace velto {

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD. A sequence is
// replaced by its maximal subpart (the longest prefix that could start a valid sequence),
// so "\xE2\x82" followed by "A" becomes one U+FFFD and then "A".
std::string utf8_lossy(std::string_view bytes);

// The code points of the bytes read as UTF-8, each invalid sequence giving U+FFFD as
// utf8_lossy replaces it.
std::u32string utf8_code_points(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

} // namespace velto
