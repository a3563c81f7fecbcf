/*
 * Turns mouse, key and text input into portal calls and hands them to a PortalSession. Local
 * helpers map buttons to evdev codes and keys or characters to X keysyms, so no keycode or
 * keyboard layout is looked up here. A method builds its whole sequence first, then passes it on
 * in one send, which queues the calls in order. Nothing here records which buttons are down, so a
 * press lasts until the caller's matching release.
 */
#include "input/portal_synthesizer.h"

#include "common/utf8.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

namespace velto {
namespace {

// As many wheel lines as the X11 backend sends at most for one scroll.
constexpr std::int32_t max_scroll_steps = 200;

// The left button leaves the switch by break, so the final return also covers a value outside the
// enumerators.
std::int32_t button_code(MouseButton button) {
    switch (button) {
    case MouseButton::middle:
        return btn_middle;
    case MouseButton::right:
        return btn_right;
    case MouseButton::left:
        break;
    }
    return btn_left;
}

std::int32_t keysym_of(NamedKey key) {
    switch (key) {
    case NamedKey::up:
        return XK_Up;
    case NamedKey::down:
        return XK_Down;
    case NamedKey::left:
        return XK_Left;
    case NamedKey::right:
        return XK_Right;
    case NamedKey::enter:
        return XK_Return;
    case NamedKey::escape:
        return XK_Escape;
    case NamedKey::tab:
        return XK_Tab;
    case NamedKey::space:
        return XK_space;
    case NamedKey::backspace:
        return XK_BackSpace;
    case NamedKey::forward_delete:
        return XK_Delete;
    case NamedKey::home:
        return XK_Home;
    case NamedKey::end:
        break;
    }
    return XK_End;
}

// Printable Latin-1 characters have their code point as keysym; every other character the
// Unicode keysym 0x01000000 + code point.
std::int32_t keysym_for(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) {
        return static_cast<std::int32_t>(cp);
    }
    // For example, U+20AC becomes 0x010020AC. The highest code point, U+10FFFF, gives 0x0110FFFF,
    // which still fits the signed result.
    return static_cast<std::int32_t>(0x01000000 + cp);
}

// Below 0x100 this is the exact complement of the direct range in keysym_for, so a change to one
// must be matched in the other.
bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp < 0xa0);
}

PortalCall keysym(std::int32_t sym, bool down) {
    return {.kind = PortalCall::Kind::keysym, .code = sym, .value = down ? 1u : 0u};
}

PortalCall button(std::int32_t code, bool down) {
    return {.kind = PortalCall::Kind::button, .code = code, .value = down ? 1u : 0u};
}

void tap(std::vector<PortalCall>& calls, std::int32_t sym) {
    calls.push_back(keysym(sym, true));
    calls.push_back(keysym(sym, false));
}

} // namespace

// As the X11 backend types: a line break ("\n", "\r" or "\r\n") is Return, a tab is Tab,
// other control characters are skipped.
std::vector<PortalCall> portal_calls_for_text(std::string_view text) {
    const std::u32string cps = utf8_code_points(text);
    std::vector<PortalCall> calls;
    // Two calls per code point is the upper bound, since skipped characters add none.
    calls.reserve(2 * cps.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        // Leaves the Return to the "\n" that follows, so "a\r\nb" gives three taps, six calls. A
        // "\r" at the end of the text fails the bounds test and is typed below.
        if (cp == U'\r' && i + 1 < cps.size() && cps[i + 1] == U'\n') {
            continue;
        }
        if (cp == U'\n' || cp == U'\r') {
            tap(calls, XK_Return);
        } else if (cp == U'\t') {
            tap(calls, XK_Tab);
        } else if (!is_control(cp)) {
            tap(calls, keysym_for(cp));
        }
    }
    return calls;
}

std::vector<PortalCall> portal_calls_for_key(NamedKey key) {
    std::vector<PortalCall> calls;
    tap(calls, keysym_of(key));
    return calls;
}

PortalSynthesizer::PortalSynthesizer(std::shared_ptr<PortalSession> session)
    : session_(std::move(session)) {}

void PortalSynthesizer::send(std::initializer_list<PortalCall> calls) {
    // The span borrows the caller's temporary list, which lives only until this call returns.
    session_->send(std::span<const PortalCall>(calls.begin(), calls.size()));
}

void PortalSynthesizer::move_by(std::int32_t x, std::int32_t y) {
    send({{.kind = PortalCall::Kind::motion, .dx = double(x), .dy = double(y)}});
}

void PortalSynthesizer::press(MouseButton which) {
    send({button(button_code(which), true)});
}

void PortalSynthesizer::release(MouseButton which) {
    send({button(button_code(which), false)});
}

void PortalSynthesizer::click(MouseButton which) {
    const std::int32_t code = button_code(which);
    send({button(code, true), button(code, false)});
}

// Positive steps scroll down or to the right, as positive lines do; a 0-line scroll sends
// nothing, as on X11.
void PortalSynthesizer::scroll(ScrollAxis axis, std::int32_t lines) {
    if (lines == 0) {
        return;
    }
    // One call carries all the steps; 500 lines become 200 and -500 become -200, the excess being
    // dropped.
    send({{.kind = PortalCall::Kind::axis_discrete,
           .code = std::clamp(lines, -max_scroll_steps, max_scroll_steps),
           .value = axis == ScrollAxis::vertical ? 0u : 1u}});
}

void PortalSynthesizer::type_text(std::string_view text) {
    // With the default queue of 4096 calls, text above 2048 typed characters cannot fit at once,
    // so this blocks until the session's thread makes room.
    session_->send(portal_calls_for_text(text));
}

void PortalSynthesizer::click_key(NamedKey key) {
    session_->send(portal_calls_for_key(key));
}

} // namespace velto
