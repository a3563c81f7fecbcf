// End to end on the agent's display: from a velto_input call to the motion event an X client
// sees on that display, against the floor of the same run, a relative move injected with
// XTest straight into the same X server and seen by the same client. The agent is the
// product's service (velto_bench_serve, its real sink on the private Xvfb display), paired
// once; moves go one at a time, 250 per second, each waiting for its motion event. Run inside
// scripts/sandbox.sh.
#include "agent_process.h"
#include "stats.h"
#include "support/temp_dir.h"
#include "velto_core.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <thread>

namespace velto::bench {
namespace {

constexpr int runs = 3;

// A client of the display that watches the pointer move over the root window.
class MotionWatcher {
  public:
    MotionWatcher() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) {
            throw std::runtime_error("no X display");
        }
        XSelectInput(display_, DefaultRootWindow(display_), PointerMotionMask);
        XSync(display_, True);
    }
    ~MotionWatcher() { XCloseDisplay(display_); }
    MotionWatcher(const MotionWatcher&) = delete;
    MotionWatcher& operator=(const MotionWatcher&) = delete;

    // Waits for the next motion event, at most one second; false when none came.
    bool next_motion() {
        const auto give_up = Clock::now() + std::chrono::seconds(1);
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MotionNotify) {
                    return true;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd ready{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&ready, 1, int(left.count()));
        }
    }

  private:
    Display* display_;
};

// Moves one at a time, `gap` apart, each timed from `inject` to the motion the watcher sees;
// the pointer goes right and back, so it never reaches an edge.
Distribution
moves_seen(MotionWatcher& watcher, int count, const std::function<bool(int dx)>& inject) {
    std::vector<double> samples;
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        next += std::chrono::milliseconds(4);
        std::this_thread::sleep_until(next);
        const auto start = Clock::now();
        if (!inject(i % 2 == 0 ? 1 : -1)) {
            throw std::runtime_error("move refused");
        }
        if (!watcher.next_motion()) {
            throw std::runtime_error("no motion seen within 1 s");
        }
        samples.push_back(micros(Clock::now() - start));
    }
    return distribution(std::move(samples));
}

int run() {
    testing::TempDir agent_dir, controller_dir;
    AgentProcess agent("velto_bench_serve", {agent_dir.path().string()});
    velto_set_data_dir(controller_dir.path().c_str());
    char* connected = velto_connect("127.0.0.1:45400", "bench", "123456");
    const bool ok = std::string(connected).find("\"ok\":true") != std::string::npos;
    if (!ok) {
        std::fprintf(stderr, "connect: %s\n", connected);
    }
    velto_free(connected);
    if (!ok) {
        return 1;
    }
    MotionWatcher watcher;
    Display* injector = XOpenDisplay(nullptr);
    if (injector == nullptr) {
        throw std::runtime_error("no X display for XTest");
    }
    const auto through_velto = [](int dx) {
        const std::string json = text(R"({"t":"Move","dx":%d,"dy":0})", dx);
        return velto_input(json.c_str()) == 0;
    };
    const auto through_xtest = [injector](int dx) {
        XTestFakeRelativeMotionEvent(injector, dx, 0, CurrentTime);
        XFlush(injector);
        return true;
    };
    const int count = scaled(1000, 200);
    // Warm both paths (the sink opens its display with the first event).
    (void)moves_seen(watcher, 10, through_velto);
    (void)moves_seen(watcher, 10, through_xtest);
    std::vector<Distribution> velto_runs, floor_runs;
    for (int r = 0; r < runs; ++r) {
        velto_runs.push_back(moves_seen(watcher, count, through_velto));
        floor_runs.push_back(moves_seen(watcher, count, through_xtest));
    }
    XCloseDisplay(injector);
    velto_disconnect();
    const Distribution seen = median_of(velto_runs);
    const Distribution floor = median_of(floor_runs);
    std::printf("  velto_input -> motion seen: p50 %.1f p99 %.1f us; XTest -> motion seen: p50 "
                "%.1f p99 %.1f us (%d moves x %d runs)\n",
                seen.p50, seen.p99, floor.p50, floor.p99, count, runs);
    report({"velto_input -> X motion seen, p50", text("%.1f us", seen.p50),
            text("XTest %.1f us", floor.p50), ratio_text(seen.p50, floor.p50), "<= x1.5 XTest",
            seen.p50 <= 1.5 * floor.p50});
    return 0;
}

} // namespace
} // namespace velto::bench

int main() {
    try {
        return velto::bench::run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_motion: %s\n", failure.what());
        return 1;
    }
}
