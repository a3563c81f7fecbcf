#pragma once

#include "common/result.h"

#include <string>

namespace velto {

// A fresh pairing PIN: six decimal digits, uniformly distributed, from the system's
// cryptographic random source. Fails only when that source does.
Result<std::string> random_pin();

} // namespace velto
