#pragma once

#include <functional>
#include <string>
#include <vector>

struct _XDisplay;

namespace velto {

// Held pointer buttons as bits: 1 left, 2 middle, 4 right.
using HeldButtons = unsigned int;

// What the X server delivered to the observer's window. The header keeps Xlib out: its
// macros (None, Bool) break GoogleTest.
struct Delivered {
    // Buttons of ButtonPress events, in order (4/5/6/7 are wheel lines), and the server's
    // time of each in milliseconds.
    std::vector<unsigned int> buttons;
    std::vector<unsigned long> button_times;
    // Keysym names of KeyPress events as the window's client translates them ("Return").
    std::vector<std::string> keys;
    // The same key presses as the characters they type: Latin-1 and Unicode keysyms, Return
    // as a line feed, Tab as a tab, anything else as U+FFFD.
    std::u32string text;
    // Buttons held during each MotionNotify event.
    std::vector<HeldButtons> motion_held;
};

// A focused test window covering the whole screen, on a connection of its own, so the test
// sees input as an ordinary client receives it.
class X11Observer {
  public:
    // On the display named by DISPLAY, or on `display_name` (":5").
    explicit X11Observer(const std::string& display_name = {});
    ~X11Observer();
    X11Observer(const X11Observer&) = delete;
    X11Observer& operator=(const X11Observer&) = delete;

    struct Pointer {
        int x = 0;
        int y = 0;
        HeldButtons held = 0;
    };
    Pointer pointer();
    void warp_pointer(int x, int y);
    int screen_width() const;
    int screen_height() const;

    // Every event delivered since the last call, translated in arrival order (keyboard
    // mapping notices are applied before the key events that follow them).
    Delivered take_delivered();

    // Runs `act` while another thread reads events as they arrive, the way a live client
    // does, until `key_presses` key presses came or 10 seconds passed.
    Delivered watch(const std::function<void()>& act, std::size_t key_presses);

    // The server's whole keyboard mapping, to compare before and after.
    std::vector<unsigned long> keyboard_mapping();

  private:
    _XDisplay* display_;
    unsigned long window_;
};

} // namespace velto
