/*
 * Sends pointer motion and button events through XTest on a connection that the object opens and
 * closes itself. Delays are queued with the events, and each action ends in XSync, which waits
 * until the server has handled them.
 */
#include "x_mouse.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

namespace velto::testing {
namespace {

// A press or release held briefly, as a finger on a button does.
constexpr unsigned long kHoldMs = 20;

} // namespace

XMouse::XMouse(const std::string& display_name)
    : display_(XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str())) {
    if (display_ == nullptr) {
        throw std::runtime_error("cannot open the X display for the mouse");
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        // The destructor does not run when the constructor throws, so the connection is closed
        // here.
        XCloseDisplay(display_);
        throw std::runtime_error("the X display has no XTest");
    }
}

XMouse::~XMouse() {
    XCloseDisplay(display_);
}

void XMouse::move_to(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
}

void XMouse::click(unsigned int button, int times, int gap_ms) {
    for (int i = 0; i < times; ++i) {
        // With two clicks and a gap of 80, the events fall at about 0, 20, 100 and 120 ms.
        XTestFakeButtonEvent(display_, button, True, i == 0 ? CurrentTime : gap_ms);
        XTestFakeButtonEvent(display_, button, False, kHoldMs);
    }
    XSync(display_, False);
}

void XMouse::drag(int x, int y, int dx, int dy, int steps, int step_ms) {
    move_to(x, y);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    for (int step = 1; step <= steps; ++step) {
        // Multiplying before dividing makes the last step land exactly: dx 10 in 4 steps gives 2,
        // 5, 7, 10.
        XTestFakeMotionEvent(display_, -1, x + dx * step / steps, y + dy * step / steps,
                             static_cast<unsigned long>(step_ms));
    }
    XTestFakeButtonEvent(display_, 1, False, kHoldMs);
    XSync(display_, False);
}

} // namespace velto::testing
