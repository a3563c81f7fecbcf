#include "secure/pairing_limiter.h"

namespace velto {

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
