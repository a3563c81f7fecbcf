#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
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

// Slows down online PIN guessing: after `max_failures` wrong PINs in a row, every pairing
// attempt is refused until `lockout` has passed. A correct PIN resets the count. Shared by
// every connection of one running agent service.
//
// An attempt is admitted before the agent answers it and settled when its outcome is known,
// so attempts run side by side on many connections can never test more PINs than the
// failures left before a lockout.
class PairingLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr int max_failures = 5;

    // One admitted attempt. Released unsettled, it counts as a wrong PIN: a peer that goes
    // away after the agent's answer has had its guess.
    class Attempt {
      public:
        Attempt(Attempt&& other) noexcept;
        Attempt& operator=(Attempt&&) = delete;
        ~Attempt();

        // The PIN was right: the count starts again.
        void succeeded();
        // The PIN was wrong (or the peer gave up after the agent's answer).
        void failed(Clock::time_point at = Clock::now());
        // Nothing was tested (the peer's first message was unusable): forgotten.
        void withdrawn();

      private:
        friend class PairingLimiter;
        explicit Attempt(PairingLimiter& limiter) : limiter_(&limiter) {}
        // Null once settled.
        PairingLimiter* limiter_;
    };

    // `on_lockout` runs (outside the limiter's lock) each time a lockout starts.
    explicit PairingLimiter(Clock::duration lockout, std::function<void()> on_lockout = {})
        : lockout_(lockout), on_lockout_(std::move(on_lockout)) {}

    // An attempt, or nothing while a lockout runs or while the attempts already under way
    // could use up the failures left; the attempt must then be refused without checking it.
    std::optional<Attempt> begin(Clock::time_point at = Clock::now());

  private:
    void settle(bool right, Clock::time_point at);
    void forget();

    std::mutex mutex_;
    const Clock::duration lockout_;
    const std::function<void()> on_lockout_;
    // Wrong PINs since the last correct one or the last lockout.
    int failures_ = 0;
    // Attempts admitted and not yet settled.
    int pending_ = 0;
    // End of the running lockout; in the past when none runs.
    Clock::time_point locked_until_{};
};

} // namespace velto
