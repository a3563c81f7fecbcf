#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace velto {

// How an agent's refusal during a lockout begins. The velto/1 `Denied` carries only a text,
// so a controller tells a lockout from a wrong PIN by this beginning, kept in this one place
// for both sides.
inline constexpr std::string_view lockout_reason_start = "слишком много неверных PIN";

// The agent's refusal while a lockout of `lockout` runs: "wait N s", rounded up so it never
// promises too early.
std::string lockout_reason(std::chrono::steady_clock::duration lockout);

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
