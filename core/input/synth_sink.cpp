#include "input/synth_sink.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velto {
namespace {

// Truncates toward zero, saturating at the 32-bit range; a non-number gives 0.
std::int32_t to_i32(double value) {
    constexpr double max = std::numeric_limits<std::int32_t>::max();
    constexpr double min = std::numeric_limits<std::int32_t>::min();
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= max) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= min) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

// The part of `scaled` left after moving by `moved` pixels. Only a true fraction is kept: a
// saturated or non-numeric amount would otherwise stay in the remainder and swamp (or, as a
// non-number, disable) every later move on that axis.
double remainder(double scaled, std::int32_t moved) {
    const double rest = scaled - moved;
    return std::abs(rest) < 1.0 ? rest : 0.0;
}

MouseButton button_from(const std::optional<std::string>& word) {
    if (word == "middle") {
        return MouseButton::middle;
    }
    if (word == "right") {
        return MouseButton::right;
    }
    return MouseButton::left;
}

// The named key for a controller's key name, compared after lower-casing ASCII letters.
std::optional<NamedKey> named_key(std::string_view name) {
    static constexpr std::pair<std::string_view, NamedKey> table[] = {
        {"up", NamedKey::up},
        {"down", NamedKey::down},
        {"left", NamedKey::left},
        {"right", NamedKey::right},
        {"enter", NamedKey::enter},
        {"return", NamedKey::enter},
        {"esc", NamedKey::escape},
        {"escape", NamedKey::escape},
        {"tab", NamedKey::tab},
        {"space", NamedKey::space},
        {"backspace", NamedKey::backspace},
        {"delete", NamedKey::forward_delete},
        {"home", NamedKey::home},
        {"end", NamedKey::end},
    };
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (const auto& [word, key] : table) {
        if (word == lower) {
            return key;
        }
    }
    return std::nullopt;
}

} // namespace

SynthSink::SynthSink(std::unique_ptr<Synthesizer> synth, double sens)
    : synth_(std::move(synth)), sens_(sens) {}

SynthSink::~SynthSink() {
    for (const MouseButton button : held_) {
        synth_->release(button);
    }
}

void SynthSink::apply(const InputEvent& event) {
    std::visit([this](const auto& e) { perform(e); }, event);
}

bool SynthSink::applies_anywhere(const InputEvent& event) const {
    return synth_->any_thread() && !std::holds_alternative<event::Text>(event);
}

void SynthSink::perform(const event::Move& e) {
    const double ax = frac_x_ + sens_ * e.dx;
    const double ay = frac_y_ + sens_ * e.dy;
    const std::int32_t ix = to_i32(ax);
    const std::int32_t iy = to_i32(ay);
    frac_x_ = remainder(ax, ix);
    frac_y_ = remainder(ay, iy);
    if (ix != 0 || iy != 0) {
        synth_->move_by(ix, iy);
    }
}

// A click ends with the button up, also when a `Down` held it before.
void SynthSink::perform(const event::Click& e) {
    const MouseButton button = button_from(e.button);
    synth_->click(button);
    held_.erase(button);
}
void SynthSink::perform(const event::Down& e) {
    const MouseButton button = button_from(e.button);
    synth_->press(button);
    held_.insert(button);
}
void SynthSink::perform(const event::Up& e) {
    const MouseButton button = button_from(e.button);
    synth_->release(button);
    held_.erase(button);
}

void SynthSink::perform(const event::Scroll& e) {
    // std::round rounds halves away from zero. A scroll that rounds to 0 lines is still sent.
    if (e.dy != 0) {
        synth_->scroll(ScrollAxis::vertical, to_i32(std::round(sens_ * e.dy)));
    }
    if (e.dx != 0) {
        synth_->scroll(ScrollAxis::horizontal, to_i32(std::round(sens_ * e.dx)));
    }
}

void SynthSink::perform(const event::Text& e) {
    synth_->type_text(e.s);
}

void SynthSink::perform(const event::Key& e) {
    if (const auto key = named_key(e.name)) {
        synth_->click_key(*key);
    }
}

} // namespace velto
