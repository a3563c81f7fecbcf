#pragma once

#include <string>

namespace velto {

// A string argument of an exported call as text: null reads as empty, each invalid UTF-8
// sequence as U+FFFD.
std::string argument_text(const char* argument);

// Runs the body of an exported call. Whatever the body throws ends here and yields
// `fallback()` instead, so no exception ever crosses the C interface.
template <class Body, class Fallback>
auto guarded(Body&& body, Fallback&& fallback) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        return fallback();
    }
}

} // namespace velto
