#pragma once

#include "common/result.h"

#include <X11/Xlib.h>

#include <memory>
#include <shared_mutex>

namespace velto {

// One Xlib connection that never ends the process. Xlib's default handlers print and exit on
// a protocol error or a broken connection; on this connection protocol errors are ignored,
// and when the server goes away the connection is marked lost and every later request
// becomes a no-op, so the owner keeps running and the next sink can try again. Connections
// opened elsewhere in the process keep the handlers they had.
class X11Connection {
  public:
    // Opens the display that DISPLAY names.
    static Result<std::unique_ptr<X11Connection>> open();

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // Xlib keeps one list of displays per extension (XTest's among them), shared by every
    // connection of the process. Opening a connection and an extension's first use add to it,
    // closing removes from it, and each extension request looks itself up there partly
    // outside Xlib's own locks, so a connection closing on one thread could free the entry a
    // request on another is reading. Extension requests hold this shared; opening, closing
    // and an extension's first use hold it alone.
    static std::shared_mutex& extension_lists();

    Display* display() const { return display_; }
    bool lost() const { return lost_; }

    // Waits until the server has carried out every request sent so far, then consumes the
    // events that arrived meanwhile: none are selected, so only keyboard-mapping notices
    // come, and they refresh Xlib's copy of the keymap instead of piling up.
    void sync();

  private:
    explicit X11Connection(Display* display);
    static void on_lost(Display* display, void* self);

    Display* display_;
    // Set from Xlib's exit hook, on the owner's thread, when the server connection breaks.
    bool lost_ = false;
};

} // namespace velto
