#include "common/idle_timeout.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace velto {
namespace {

constexpr std::chrono::milliseconds longest_idle_timeout = std::chrono::hours(24);

} // namespace

std::chrono::milliseconds idle_timeout_from(const char* text) {
    if (text == nullptr) {
        return default_idle_timeout;
    }
    const char* end = text + std::strlen(text);
    // from_chars also takes a leading minus sign; only plain digits are meant here.
    if (text == end || *text < '0' || *text > '9') {
        return default_idle_timeout;
    }
    std::chrono::milliseconds::rep value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end || value <= 0 || value > longest_idle_timeout.count()) {
        return default_idle_timeout;
    }
    return std::chrono::milliseconds(value);
}

std::chrono::milliseconds configured_idle_timeout() {
    return idle_timeout_from(std::getenv("VELTO_IDLE_TIMEOUT_MS"));
}

} // namespace velto
