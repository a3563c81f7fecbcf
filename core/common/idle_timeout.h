#pragma once

#include <chrono>

namespace velto {

// How long a silent connection lasts when nothing overrides it.
inline constexpr std::chrono::milliseconds default_idle_timeout{30'000};

// The idle timeout that `text` asks for: a positive whole number of milliseconds (digits
// only), at most a day. Null, empty or anything else gives the default, so a stray setting
// can neither make connections unusable nor overflow the transport's nanosecond clock.
std::chrono::milliseconds idle_timeout_from(const char* text);

// The idle timeout for the connections the exported calls build: $VELTO_IDLE_TIMEOUT_MS read
// through idle_timeout_from. Lets tests see a vanished peer within a second or two.
std::chrono::milliseconds configured_idle_timeout();

} // namespace velto
