/*
 * Picks which probe lines reach the log: both public calls first close an expired window, so held
 * lines become reportable only once their window is over.
 */
#include "discovery/probe_log_limit.h"

#include <algorithm>
#include <utility>

namespace velto {

void ProbeLogLimit::roll(Clock::time_point now) {
    if (now - window_start_ < window) {
        return;
    }
    // Added, not assigned, so counts from several ended windows survive until they are reported.
    held_before_ += std::exchange(held_in_window_, 0);
    logged_.clear();
    window_start_ = now;
}

bool ProbeLogLimit::admit(Ipv4 source, Clock::time_point now) {
    roll(now);
    if (logged_.size() >= max_sources ||
        std::find(logged_.begin(), logged_.end(), source) != logged_.end()) {
        ++held_in_window_;
        return false;
    }
    logged_.push_back(source);
    return true;
}

std::uint64_t ProbeLogLimit::take_suppressed(Clock::time_point now) {
    roll(now);
    return std::exchange(held_before_, 0);
}

} // namespace velto
