// Input synthesis on an X display through the XTest extension.
#include "common/utf8.h"
#include "input/synthesizer.h"
#include "input/x11_connection.h"
#include "input/x11_keymap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <shared_mutex>

namespace velto {
namespace {

// A wheel line is one click of a wheel button, so a scroll costs a request per line; bounded
// so that an absurd amount cannot keep the input thread busy for minutes.
constexpr std::int64_t max_wheel_clicks = 200;

// Protocol fields for fake motion are 16 bits wide; larger moves would wrap around.
int clamp_motion(std::int32_t pixels) {
    return std::clamp<int>(pixels, std::numeric_limits<std::int16_t>::min(),
                           std::numeric_limits<std::int16_t>::max());
}

unsigned int button_number(MouseButton button) {
    switch (button) {
    case MouseButton::middle:
        return Button2;
    case MouseButton::right:
        return Button3;
    case MouseButton::left:
        break;
    }
    return Button1;
}

KeySym keysym_of(NamedKey key) {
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
        return XK_End;
    }
    return NoSymbol;
}

// Decodes well-formed UTF-8 (as utf8_lossy returns it) into code points.
std::u32string code_points(const std::string& utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t cp = length == 1 ? lead : lead & (0x7f >> length);
        for (int k = 1; k < length; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp < 0xa0);
}

class X11Synthesizer final : public Synthesizer {
  public:
    explicit X11Synthesizer(std::unique_ptr<X11Connection> x) : x_(std::move(x)), spares_(*x_) {}

    // Empties the keycodes lent for typing; the pointer buttons stay as they are.
    ~X11Synthesizer() override { spares_.give_back(); }

    void move_by(std::int32_t x, std::int32_t y) override {
        {
            const std::shared_lock shared(X11Connection::extension_lists());
            XTestFakeRelativeMotionEvent(display(), clamp_motion(x), clamp_motion(y), CurrentTime);
        }
        x_->sync();
    }

    void press(MouseButton button) override {
        fake_button(button_number(button), True);
        x_->sync();
    }

    void release(MouseButton button) override {
        fake_button(button_number(button), False);
        x_->sync();
    }

    void click(MouseButton button) override {
        tap_button(button_number(button));
        x_->sync();
    }

    // X has no scroll amount: each line is a click of wheel button 4 (up), 5 (down), 6 (left)
    // or 7 (right), so a 0-line scroll sends nothing.
    void scroll(ScrollAxis axis, std::int32_t lines) override {
        const bool forward = lines > 0;
        const unsigned int button =
            axis == ScrollAxis::vertical ? (forward ? 5 : 4) : (forward ? 7 : 6);
        const std::int64_t clicks = std::min(std::abs(std::int64_t{lines}), max_wheel_clicks);
        for (std::int64_t i = 0; i < clicks; ++i) {
            tap_button(button);
        }
        x_->sync();
    }

    void type_text(std::string_view text) override {
        const std::u32string cps = code_points(utf8_lossy(text));
        for (std::size_t i = 0; i < cps.size() && !x_->lost(); ++i) {
            const char32_t cp = cps[i];
            if (cp == U'\r' && i + 1 < cps.size() && cps[i + 1] == U'\n') {
                continue; // one line break, typed at the '\n'
            }
            if (cp == U'\n' || cp == U'\r') {
                tap_keysym(XK_Return);
            } else if (cp == U'\t') {
                tap_keysym(XK_Tab);
            } else if (!is_control(cp)) {
                tap_keycode(spares_.lend(keysym_for(cp)));
            }
        }
        x_->sync();
    }

    void click_key(NamedKey key) override {
        tap_keysym(keysym_of(key));
        x_->sync();
    }

    // The display connection is this synthesizer's own; Xlib only needs it used by one
    // thread at a time.
    bool any_thread() const override { return true; }

  private:
    Display* display() const { return x_->display(); }

    void fake_button(unsigned int button, Bool down) {
        const std::shared_lock shared(X11Connection::extension_lists());
        XTestFakeButtonEvent(display(), button, down, CurrentTime);
    }

    void tap_button(unsigned int button) {
        fake_button(button, True);
        fake_button(button, False);
    }

    void tap_keycode(KeyCode keycode) {
        if (keycode == 0) {
            return;
        }
        const std::shared_lock shared(X11Connection::extension_lists());
        XTestFakeKeyEvent(display(), keycode, True, CurrentTime);
        XTestFakeKeyEvent(display(), keycode, False, CurrentTime);
    }

    // Uses the layout's own key when it has one that gives the keysym unshifted in the first
    // group; otherwise a lent keycode.
    void tap_keysym(KeySym keysym) {
        const KeyCode keycode = XKeysymToKeycode(display(), keysym);
        if (keycode != 0 && XkbKeycodeToKeysym(display(), keycode, 0, 0) == keysym) {
            tap_keycode(keycode);
        } else {
            tap_keycode(spares_.lend(keysym));
        }
    }

    // Opened for this synthesizer alone: Xlib connections are not shared between sinks.
    std::unique_ptr<X11Connection> x_;
    SpareKeycodes spares_;
};

} // namespace

Result<std::unique_ptr<Synthesizer>> open_synthesizer() {
    auto x = X11Connection::open();
    if (!x) {
        return x.error();
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    bool has_xtest = false;
    {
        const std::unique_lock alone(X11Connection::extension_lists());
        has_xtest =
            XTestQueryExtension(x.value()->display(), &event_base, &error_base, &major, &minor);
    }
    if (!has_xtest) {
        return Error{"the X server has no XTest extension"};
    }
    return std::unique_ptr<Synthesizer>(std::make_unique<X11Synthesizer>(std::move(x).value()));
}

} // namespace velto
