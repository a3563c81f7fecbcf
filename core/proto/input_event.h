#pragma once

#include <array>
#include <optional>
#include <string>
#include <variant>

namespace velto {

// The pointer and keyboard events a controller sends; the input sink decides what button
// words and key names mean, so any text is carried.
namespace event {

struct Move {
    double dx = 0;
    double dy = 0;
    bool operator==(const Move&) const = default;
};
struct Click {
    std::optional<std::string> button;
    bool operator==(const Click&) const = default;
};
struct Down {
    std::optional<std::string> button;
    bool operator==(const Down&) const = default;
};
struct Up {
    std::optional<std::string> button;
    bool operator==(const Up&) const = default;
};
struct Scroll {
    double dx = 0;
    double dy = 0;
    bool operator==(const Scroll&) const = default;
};
struct Text {
    std::string s;
    bool operator==(const Text&) const = default;
};
struct Key {
    std::string name;
    bool operator==(const Key&) const = default;
};

} // namespace event

// Variant order is the declaration order of the wire family (discriminant 0 to 6).
using InputEvent = std::variant<event::Move,
                                event::Click,
                                event::Down,
                                event::Up,
                                event::Scroll,
                                event::Text,
                                event::Key>;

// Wire names of the variants, indexed by discriminant.
inline constexpr std::array<const char*, std::variant_size_v<InputEvent>> input_event_names = {
    "Move", "Click", "Down", "Up", "Scroll", "Text", "Key"};

// The variant's wire name: "Move", "Click", ...
const char* variant_name(const InputEvent& event);

// One-line diagnostic form, e.g. `Move { dx: 3.0, dy: -1.5 }` or
// `Click { button: Some("left") }`.
std::string debug_text(const InputEvent& event);

} // namespace velto
