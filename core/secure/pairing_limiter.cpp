#include "secure/pairing_limiter.h"

namespace velto {

std::string lockout_reason(std::chrono::steady_clock::duration lockout) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(lockout).count();
    return std::string(lockout_reason_start) + " — подождите " + std::to_string(seconds) + " с";
}

bool PairingLimiter::may_try(Clock::time_point at) {
    std::lock_guard lock(mutex_);
    return at >= locked_until_;
}

void PairingLimiter::record_failure(Clock::time_point at) {
    std::lock_guard lock(mutex_);
    if (++failures_ >= max_failures) {
        failures_ = 0;
        locked_until_ = at + lockout_;
    }
}

void PairingLimiter::record_success() {
    std::lock_guard lock(mutex_);
    failures_ = 0;
}

} // namespace velto
