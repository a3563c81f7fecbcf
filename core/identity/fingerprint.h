#pragma once

#include <string>
#include <string_view>

namespace velto {

// SHA-256 of a certificate's DER bytes as 64 lower-case hex digits without separators: the
// only way peers identify each other.
std::string fingerprint_of(std::string_view cert_der);

} // namespace velto
