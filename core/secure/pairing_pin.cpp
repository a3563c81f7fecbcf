/*
 * Guards the PIN, its change count and the last reason with one mutex, so a `state` copy never
 * mixes two changes.
 */
#include "secure/pairing_pin.h"

namespace velto {

PairingPin::PairingPin(std::string pin, bool fixed, Draw draw)
    : state_{std::move(pin), 0, std::nullopt}, fixed_(fixed), draw_(std::move(draw)) {}

std::string PairingPin::current() const {
    std::lock_guard lock(mutex_);
    return state_.pin;
}

PairingPin::State PairingPin::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void PairingPin::renew(Change why) {
    if (fixed_ || !draw_) {
        return;
    }
    // Drawn before locking, so readers never wait for the draw; a failure leaves the count and
    // reason untouched too.
    auto drawn = draw_();
    if (!drawn) {
        return;
    }
    std::lock_guard lock(mutex_);
    state_.pin = std::move(drawn.value());
    ++state_.changes;
    state_.last_change = why;
}

} // namespace velto
