#pragma once

#include <chrono>

namespace velto {

// When the responder announces itself: at once, then whenever `interval` has passed since the
// last announcement. Time is handed in, so the schedule is checked without waiting.
class AnnounceSchedule {
  public:
    using Clock = std::chrono::steady_clock;

    explicit AnnounceSchedule(Clock::duration interval = std::chrono::seconds(5))
        : interval_(interval) {}

    // True when an announcement is due at `now`; it then counts as made at `now`.
    bool take_due(Clock::time_point now) {
        if (announced_ && now - last_ < interval_) {
            return false;
        }
        announced_ = true;
        last_ = now;
        return true;
    }

  private:
    Clock::duration interval_;
    bool announced_ = false;
    Clock::time_point last_{};
};

} // namespace velto
