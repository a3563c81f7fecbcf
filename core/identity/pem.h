#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto {

// The content of the first PEM block with this label: the text between the first
// "-----BEGIN <label>-----" and the first "-----END <label>-----" (both searched from the start
// of the text), with all Unicode white space and the trailing "=" padding removed, decoded as
// standard base64. Bits left over after the last whole byte are dropped. Nothing when a marker
// is missing, the end marker comes first, or a character lies outside the alphabet (a "=" in
// the middle included). An empty body gives empty bytes.
std::optional<std::string> pem_to_der(std::string_view text, std::string_view label);

// One PEM block: the begin line, the bytes in standard base64 with "=" padding in lines of 64
// characters, the end line; every line, the last included, ends with one line feed.
std::string der_to_pem(std::string_view der, std::string_view label);

} // namespace velto
