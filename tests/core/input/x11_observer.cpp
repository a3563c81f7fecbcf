/*
 * Watches a display as an ordinary client would, through a full-screen window on its own
 * connection, and reports the input that reaches it. The constructor maps the window, takes the
 * focus and empties the event queue before any test input is sent. take_delivered() and watch()
 * both drain that one queue through note(), so an event handed out by one is gone for the other.
 * Pointer and keymap queries ask the server directly and leave the queue alone.
 */
#include "x11_observer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <poll.h>
#include <stdexcept>
#include <thread>

namespace velto {
namespace {

// Left and right held together give 1 | 4 = 5. Wheel buttons have no bit here.
HeldButtons held_of(unsigned int state) {
    return ((state & Button1Mask) ? 1 : 0) | ((state & Button2Mask) ? 2 : 0) |
           ((state & Button3Mask) ? 4 : 0);
}

// Latin-1 keysyms equal their code points, and Unicode keysyms are the code point plus 0x01000000,
// so 0x0100043F becomes U+043F. Older keysyms outside both ranges, such as Cyrillic_pe, become
// U+FFFD.
char32_t char_of(KeySym keysym) {
    if (keysym == XK_Return) {
        return U'\n';
    }
    if (keysym == XK_Tab) {
        return U'\t';
    }
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) {
        return static_cast<char32_t>(keysym);
    }
    if (keysym >= 0x01000100 && keysym <= 0x0110ffff) {
        return static_cast<char32_t>(keysym - 0x01000000);
    }
    return U'\uFFFD';
}

// The keysym's name. Xlib allocates (and never frees) the names of Unicode keysyms, so
// those are spelled here in its form ("U043F").
std::string name_of(KeySym keysym) {
    if (keysym >= 0x01000100 && keysym <= 0x0110ffff) {
        char name[16];
        std::snprintf(name, sizeof name, "U%04lX", keysym - 0x01000000);
        return name;
    }
    const char* name = XKeysymToString(keysym);
    return name != nullptr ? name : "?";
}

// Translates one event into `delivered`, applying keyboard mapping notices.
void note(XEvent& event, Delivered& delivered) {
    switch (event.type) {
    case MappingNotify:
        // Xlib translates keys from a cached keymap. Without this refresh, a keycode that was
        // given a new character would still be read as its old one.
        XRefreshKeyboardMapping(&event.xmapping);
        break;
    case ButtonPress:
        delivered.buttons.push_back(event.xbutton.button);
        delivered.button_times.push_back(event.xbutton.time);
        break;
    case MotionNotify:
        delivered.motion_held.push_back(held_of(event.xmotion.state));
        break;
    case KeyPress: {
        KeySym keysym = NoSymbol;
        char text[32];
        XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
        delivered.keys.push_back(name_of(keysym));
        delivered.text.push_back(char_of(keysym));
        break;
    }
    default:
        break;
    }
}

} // namespace

X11Observer::X11Observer(const std::string& display_name)
    : display_(XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str())) {
    if (display_ == nullptr) {
        throw std::runtime_error("observer cannot open the X display");
    }
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    // Keeps a window manager from moving, resizing or decorating the window, so it stays at the
    // origin and covers the screen.
    attributes.override_redirect = True;
    attributes.event_mask =
        KeyPressMask | ButtonPressMask | PointerMotionMask | StructureNotifyMask;
    window_ =
        XCreateWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                      DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XEvent event;
    // Mapping is asynchronous, and setting the focus to a window that is not yet viewable is an X
    // error, so wait for MapNotify first.
    XWindowEvent(display_, window_, StructureNotifyMask, &event);
    while (event.type != MapNotify) {
        XWindowEvent(display_, window_, StructureNotifyMask, &event);
    }
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    // A running client has long loaded its keymap and asked to hear of changes; do the same
    // now (the first lookup does both), or changes made before that request arrives would
    // go unnoticed.
    XkbKeycodeToKeysym(display_, 8, 0, 0);
    XSync(display_, False);
    take_delivered();
}

X11Observer::~X11Observer() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

X11Observer::Pointer X11Observer::pointer() {
    Window root = 0;
    Window child = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    Pointer p;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &p.x, &p.y, &window_x,
                  &window_y, &mask);
    p.held = held_of(mask);
    return p;
}

void X11Observer::warp_pointer(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
    // Throws away the motion caused by the warp, along with anything else still unread, so the
    // next take_delivered() starts with the input under test.
    take_delivered();
}

int X11Observer::screen_width() const {
    return DisplayWidth(display_, DefaultScreen(display_));
}
int X11Observer::screen_height() const {
    return DisplayHeight(display_, DefaultScreen(display_));
}

Delivered X11Observer::take_delivered() {
    // The round trip ensures that events the server sent before its reply are already in the local
    // queue when the loop starts.
    XSync(display_, False);
    Delivered delivered;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        note(event, delivered);
    }
    return delivered;
}

// The reader thread owns the connection and `delivered` until the join, so `act` must not call
// this observer: it would take events the reader is counting.
Delivered X11Observer::watch(const std::function<void()>& act, std::size_t key_presses) {
    Delivered delivered;
    std::thread reader([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (delivered.keys.size() < key_presses && std::chrono::steady_clock::now() < deadline) {
            // XNextEvent blocks when the queue is empty, which would defeat the deadline. Polling
            // for at most 10 ms lets the loop check the time again.
            if (XPending(display_) == 0) {
                pollfd fd{ConnectionNumber(display_), POLLIN, 0};
                poll(&fd, 1, 10);
                continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            note(event, delivered);
        }
    });
    act();
    reader.join();
    return delivered;
}

std::vector<unsigned long> X11Observer::keyboard_mapping() {
    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(display_, &min_keycode, &max_keycode);
    int per_keycode = 0;
    const int count = max_keycode - min_keycode + 1;
    KeySym* map =
        XGetKeyboardMapping(display_, static_cast<KeyCode>(min_keycode), count, &per_keycode);
    // One flat array with per_keycode entries for each keycode: keycodes 8 to 255 at 7 entries
    // each would give 248 * 7 = 1736 values.
    std::vector<unsigned long> copy(map, map + count * per_keycode);
    XFree(map);
    return copy;
}

} // namespace velto
