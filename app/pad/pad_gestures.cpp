#include "pad/pad_gestures.h"

#include "pad/pad_sender.h"

#include <QDateTime>
#include <QString>

#include <cmath>
#include <utility>

namespace velto::app {
namespace {

// Smaller one-finger deltas are dropped, not accumulated: a resting finger jitters.
constexpr double kMoveThreshold = 0.5;
// Smaller changes of the fingers' average height are dropped the same way.
constexpr double kScrollThreshold = 0.2;
// Positions are floating point: a change of exactly a threshold must not pass through a
// rounding error in the subtraction that measured it.
constexpr double kTolerance = 1e-9;
constexpr double kPointsPerStep = 6.0;
constexpr int kWheelNotch = 120;
constexpr qint64 kTapMs = 250;

bool exceeds(double value, double threshold) {
    return std::abs(value) > threshold + kTolerance;
}

} // namespace

MsClock systemMsClock() {
    return [] {
        return QDateTime::currentMSecsSinceEpoch();
    };
}

PadGestures::PadGestures(PadSender& sender, MsClock nowMs)
    : sender_(sender), nowMs_(std::move(nowMs)) {}

void PadGestures::_onPtrDown(int id, QPointF position) {
    pointers_[id] = position;
    if (pointers_.size() == 1) {
        moved_ = false;
        downAtMs_ = nowMs_();
    } else if (pointers_.size() == 2) {
        lastMidY_ = _midY();
        scrollAcc_ = 0;
    } else {
        // A further finger shifts the average by where it lands, which is no movement.
        lastMidY_ = _midY();
    }
}

void PadGestures::_onPtrMove(int id, QPointF position) {
    const auto finger = pointers_.find(id);
    if (finger == pointers_.end()) {
        // Not a finger of this touch (a hover, or a button that is no finger).
        return;
    }
    const QPointF delta = position - finger->second;
    finger->second = position;
    if (pointers_.size() == 1) {
        if (exceeds(delta.x(), kMoveThreshold) || exceeds(delta.y(), kMoveThreshold)) {
            moved_ = true;
            sender_.move(delta.x(), delta.y());
        }
        return;
    }
    const double y = _midY();
    if (lastMidY_ && exceeds(y - *lastMidY_, kScrollThreshold)) {
        moved_ = true;
        _sendScroll(y - *lastMidY_);
    }
    lastMidY_ = y;
}

void PadGestures::_onPtrUp(int id) {
    if (pointers_.erase(id) == 0) {
        return;
    }
    if (pointers_.empty()) {
        if (!moved_ && nowMs_() - downAtMs_ < kTapMs) {
            sender_.click(QStringLiteral("left"));
        }
        lastMidY_.reset();
    } else if (pointers_.size() == 1) {
        lastMidY_.reset();
    } else {
        // The fingers left behind have another average; measuring from the old one would
        // scroll by the lifted finger's position.
        lastMidY_ = _midY();
    }
}

void PadGestures::_onPtrCancel() {
    pointers_.clear();
    lastMidY_.reset();
}

void PadGestures::_sendScroll(double d) {
    if (!std::isfinite(d)) {
        return;
    }
    scrollAcc_ += d;
    // Truncation toward zero; the rest stays for the next event.
    const double n = std::trunc(scrollAcc_ / kPointsPerStep);
    if (n == 0) {
        return;
    }
    scrollAcc_ -= n * kPointsPerStep;
    sender_.scroll(-n);
}

void PadGestures::_onWheel(int angleDelta) {
    wheelAcc_ += angleDelta;
    const qint64 notches = wheelAcc_ / kWheelNotch;
    if (notches == 0) {
        return;
    }
    wheelAcc_ -= notches * kWheelNotch;
    sender_.scroll(static_cast<double>(-notches));
}

void PadGestures::_onSecondaryPress() {
    sender_.click(QStringLiteral("right"));
}

double PadGestures::_midY() const {
    if (pointers_.empty()) {
        return 0;
    }
    double sum = 0;
    for (const auto& [id, position] : pointers_) {
        sum += position.y();
    }
    return sum / static_cast<double>(pointers_.size());
}

} // namespace velto::app
