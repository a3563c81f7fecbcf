#include "input/x11_connection.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace velto {
namespace {

// Xlib's error handlers are process-wide; these route errors of our own connections to
// "ignore" and pass everything else to whatever was installed before.
struct Handlers {
    std::mutex mutex;
    // Our open connections. A display pointer may appear twice for a moment when a closed
    // one's address is reused before it is removed, so entries are removed one at a time.
    std::vector<Display*> ours;
    XErrorHandler next_error = nullptr;
    XIOErrorHandler next_io_error = nullptr;
};

// Never destroyed: a session's input thread may still close its connection while the
// process exits and runs static destructors.
Handlers& handlers() {
    static Handlers* instance = new Handlers();
    return *instance;
}

bool is_ours(Display* display) {
    Handlers& h = handlers();
    const std::lock_guard lock(h.mutex);
    return std::find(h.ours.begin(), h.ours.end(), display) != h.ours.end();
}

int on_error(Display* display, XErrorEvent* error) {
    if (is_ours(display)) {
        return 0;
    }
    return handlers().next_error ? handlers().next_error(display, error) : 0;
}

// Returning makes Xlib call the connection's exit hook, which marks it lost.
int on_io_error(Display* display) {
    if (is_ours(display)) {
        return 0;
    }
    return handlers().next_io_error ? handlers().next_io_error(display) : 0;
}

// Installed once: reinstalling later could loop through a handler that chains back to ours.
void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Sinks on several threads each use their own connection, but Xlib's global state
        // needs its locks; current libX11 turns them on at load, where this is a no-op.
        XInitThreads();
        handlers().next_error = XSetErrorHandler(on_error);
        handlers().next_io_error = XSetIOErrorHandler(on_io_error);
    });
}

void add_ours(Display* display) {
    Handlers& h = handlers();
    const std::lock_guard lock(h.mutex);
    h.ours.push_back(display);
}

void remove_ours(Display* display) {
    Handlers& h = handlers();
    const std::lock_guard lock(h.mutex);
    const auto it = std::find(h.ours.begin(), h.ours.end(), display);
    if (it != h.ours.end()) {
        h.ours.erase(it);
    }
}

} // namespace

std::shared_mutex& X11Connection::extension_lists() {
    // Never destroyed, like the handlers: a connection may still close while the process exits.
    static auto* lists = new std::shared_mutex();
    return *lists;
}

Result<std::unique_ptr<X11Connection>> X11Connection::open() {
    install_handlers();
    Display* display = nullptr;
    {
        const std::unique_lock alone(extension_lists());
        display = XOpenDisplay(nullptr);
    }
    if (display == nullptr) {
        return Error{"cannot open the X display"};
    }
    add_ours(display);
    std::unique_ptr<X11Connection> connection(new X11Connection(display));
    XSetIOErrorExitHandler(display, &X11Connection::on_lost, connection.get());
    return connection;
}

X11Connection::X11Connection(Display* display) : display_(display) {}

X11Connection::~X11Connection() {
    {
        const std::unique_lock alone(extension_lists());
        XCloseDisplay(display_);
    }
    remove_ours(display_);
}

void X11Connection::on_lost(Display*, void* self) {
    static_cast<X11Connection*>(self)->lost_ = true;
}

void X11Connection::sync() {
    XSync(display_, False);
    // XSync has read everything up to its reply, so the queue needs no further reading.
    while (XEventsQueued(display_, QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        }
    }
}

} // namespace velto
