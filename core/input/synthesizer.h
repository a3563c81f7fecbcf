#pragma once

#include "common/result.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace velto {

enum class MouseButton { left, middle, right };

enum class ScrollAxis { vertical, horizontal };

// The keys a controller can click by name.
enum class NamedKey {
    up,
    down,
    left,
    right,
    enter,
    escape,
    tab,
    space,
    backspace,
    forward_delete,
    home,
    end,
};

// The operating system's input synthesis facility, reduced to what a sink needs. Every
// operation may fail; failures are swallowed inside, because a lost event must not stop the
// ones after it. Each operation has been performed by the system when it returns.
class Synthesizer {
  public:
    virtual ~Synthesizer() = default;

    // Moves the pointer by whole pixels from where it is, x to the right and y downwards.
    // While a button is held the move is a drag with that button.
    virtual void move_by(std::int32_t x, std::int32_t y) = 0;
    virtual void press(MouseButton button) = 0;
    virtual void release(MouseButton button) = 0;
    virtual void click(MouseButton button) = 0;
    // Positive lines scroll down or to the right, negative up or to the left.
    virtual void scroll(ScrollAxis axis, std::int32_t lines) = 0;
    // Types UTF-8 text as Unicode characters, whatever the keyboard layout.
    virtual void type_text(std::string_view text) = 0;
    virtual void click_key(NamedKey key) = 0;
    // True when the facility may be driven from any thread, one at a time (a connection of
    // its own, no thread affinity), and a move, button, scroll or key returns quickly.
    virtual bool any_thread() const { return false; }
};

// Opens this platform's synthesis facility with default settings. The backend is chosen by
// the build; the error says why the facility is unavailable right now.
Result<std::unique_ptr<Synthesizer>> open_synthesizer();

} // namespace velto
