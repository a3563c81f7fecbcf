/*
 * Admits pairing attempts and counts their outcomes under one mutex. `begin` reserves a place in
 * `pending_`, and the returned `Attempt` gives it back exactly once, through `settle` or `forget`:
 * it swaps its pointer for null first, so a later outcome or the destructor does nothing. The
 * limiter must outlive its attempts.
 */
#include "secure/pairing_limiter.h"

#include <utility>

namespace velto {

std::string lockout_reason(std::chrono::steady_clock::duration lockout) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(lockout).count();
    return std::string(lockout_reason_start) + " — подождите " + std::to_string(seconds) + " с";
}

// Nulling the source matters in `begin`: its temporary dies while `mutex_` is still held, and
// settling there would lock the mutex twice.
PairingLimiter::Attempt::Attempt(Attempt&& other) noexcept : limiter_(other.limiter_) {
    other.limiter_ = nullptr;
}

PairingLimiter::Attempt::~Attempt() {
    failed();
}

void PairingLimiter::Attempt::succeeded() {
    if (auto* limiter = std::exchange(limiter_, nullptr)) {
        limiter->settle(true, Clock::now());
    }
}

void PairingLimiter::Attempt::failed(Clock::time_point at) {
    if (auto* limiter = std::exchange(limiter_, nullptr)) {
        limiter->settle(false, at);
    }
}

void PairingLimiter::Attempt::withdrawn() {
    if (auto* limiter = std::exchange(limiter_, nullptr)) {
        limiter->forget();
    }
}

std::optional<PairingLimiter::Attempt> PairingLimiter::begin(Clock::time_point at) {
    std::lock_guard lock(mutex_);
    // With 3 failures and 1 pending, one more is admitted; the next sees 3 + 2 = 5 and is refused.
    if (at < locked_until_ || failures_ + pending_ >= max_failures) {
        return std::nullopt;
    }
    ++pending_;
    return Attempt(*this);
}

void PairingLimiter::settle(bool right, Clock::time_point at) {
    bool locked = false;
    {
        std::lock_guard lock(mutex_);
        --pending_;
        if (right) {
            failures_ = 0;
        } else if (++failures_ >= max_failures) {
            failures_ = 0;
            locked_until_ = at + lockout_;
            locked = true;
        }
    }
    // Runs after unlocking, so the callback may call the limiter again.
    if (locked && on_lockout_) {
        on_lockout_();
    }
}

void PairingLimiter::forget() {
    std::lock_guard lock(mutex_);
    --pending_;
}

} // namespace velto
