#pragma once

#include <chrono>
#include <mutex>

namespace velto {

// Slows down online PIN guessing: after `max_failures` wrong pairing proofs in a row, every
// pairing attempt is refused until `lockout` has passed. A correct proof resets the count.
// Shared by every connection of one running agent service.
class PairingLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr int max_failures = 5;

    explicit PairingLimiter(Clock::duration lockout) : lockout_(lockout) {}

    // False while a lockout runs; the attempt must then be refused without checking it.
    bool may_try(Clock::time_point at = Clock::now());
    void record_failure(Clock::time_point at = Clock::now());
    void record_success();

  private:
    std::mutex mutex_;
    const Clock::duration lockout_;
    // Wrong proofs since the last correct one or the last lockout.
    int failures_ = 0;
    // End of the running lockout; in the past when none runs.
    Clock::time_point locked_until_{};
};

} // namespace velto
