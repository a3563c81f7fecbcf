#pragma once

#include <string>

struct _XDisplay;

namespace velto::testing {

// The mouse of an X display, driven through XTest: its events go through the X server to the
// client under the pointer, exactly as a person's mouse would. The server keeps the pace of a
// click sequence (XTest's delays), so nothing here sleeps. Xlib stays out of the header: its
// macros break GoogleTest.
class XMouse {
  public:
    // On the display named by DISPLAY, or on `display_name`.
    explicit XMouse(const std::string& display_name = {});
    ~XMouse();
    XMouse(const XMouse&) = delete;
    XMouse& operator=(const XMouse&) = delete;

    void move_to(int x, int y);
    // `times` clicks of `button` at the pointer, `gap_ms` from one release to the next press.
    void click(unsigned int button, int times = 1, int gap_ms = 80);
    // Presses the left button at (x, y), moves by (dx, dy) in `steps` motions `step_ms` apart,
    // and releases it there.
    void drag(int x, int y, int dx, int dy, int steps, int step_ms = 10);

  private:
    _XDisplay* display_;
};

} // namespace velto::testing
