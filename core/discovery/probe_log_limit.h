#pragma once

#include "discovery/interfaces.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto {

// Keeps a flood of probes, forged sources included, from flooding the log: within each
// one-second window one line per source address and lines for at most `max_sources`
// sources; the rest are counted, and the count is reported once the window has ended.
class ProbeLogLimit {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration window = std::chrono::seconds(1);
    static constexpr std::size_t max_sources = 8;

    // Whether the line about a probe from `source` arriving at `now` is written.
    bool admit(Ipv4 source, Clock::time_point now);
    // How many lines were held back in windows that ended by `now` and were not reported
    // yet; 0 when none.
    std::uint64_t take_suppressed(Clock::time_point now);

  private:
    void roll(Clock::time_point now);

    // Start of the running window; nothing before the first probe.
    Clock::time_point window_start_{};
    // Sources already logged in the running window.
    std::vector<Ipv4> logged_;
    std::uint64_t held_in_window_ = 0;
    // Held back in windows that have ended.
    std::uint64_t held_before_ = 0;
};

} // namespace velto
