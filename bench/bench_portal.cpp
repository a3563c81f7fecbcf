// The rate the portal sink sustains against a fake RemoteDesktop portal (written here with
// sd-bus, so that it is no bottleneck) on a private session bus, next to plain sd-bus call
// loops to the same fake measured in the same run: one call per round trip (what the sink's
// one-call-at-a-time order costs at most) and calls sent without waiting (the bus's ceiling).
#include "input/agent_input.h"
#include "support/portal/portal_bus.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The object the fake serves, and also the prefix of the request handles that answer() builds.
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* session_path = "/org/freedesktop/portal/desktop/session/bench/s";

// Opens a private connection as a bus client, so the library does the Hello handshake that a
// message bus needs before other calls. The caller owns the result and releases it with
// sd_bus_flush_close_unref.
sd_bus* connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        throw std::runtime_error("cannot connect to the bus");
    }
    return bus;
}

// org.freedesktop.portal.Desktop with RemoteDesktop version 1: grants every request at once
// and counts what arrives.
class FakePortal {
  public:
    // The object is registered before the name is requested, so whoever sees the name finds the
    // methods in place. The thread starts last: an sd-bus connection is not thread-safe, and from
    // here until the join only that thread uses bus_.
    explicit FakePortal(const std::string& address) : bus_(connect(address)) {
        if (sd_bus_add_object_vtable(bus_, nullptr, portal_path,
                                     "org.freedesktop.portal.RemoteDesktop", vtable, this) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) < 0) {
            throw std::runtime_error("cannot serve the fake portal");
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                // Handles everything already queued before sleeping. The wait ends after 50 ms at
                // the latest, which bounds how long the destructor waits for stop_ to be noticed.
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 50'000);
            }
        });
    }
    // The join must come before the connection is released, because the thread uses bus_ until it
    // ends.
    ~FakePortal() {
        stop_ = true;
        thread_.join();
        sd_bus_flush_close_unref(bus_);
    }

    // Written by the portal thread while main() polls them, hence atomic.
    std::atomic<std::uint64_t> calls{0};
    // The sum of the horizontal distances, not a number of calls: a merged call with dx 37 adds
    // 37, so the total shows when every move has arrived.
    std::atomic<std::int64_t> motion_x{0};
    std::atomic<std::uint64_t> keysyms{0};

  private:
    // Answers through a Request object, as a portal does: the handle, then its Response.
    static int answer(sd_bus_message* m, void* self, sd_bus_error*) {
        auto& portal = *static_cast<FakePortal*>(self);
        const char* member = sd_bus_message_get_member(m);
        // Steps over the arguments ahead of the options: none for CreateSession, the session path
        // for SelectDevices, the session path and a string for Start.
        if (std::string_view(member) != "CreateSession") {
            sd_bus_message_skip(m, "o");
        }
        if (std::string_view(member) == "Start") {
            sd_bus_message_skip(m, "s");
        }
        std::string token;
        sd_bus_message_enter_container(m, 'a', "{sv}");
        // Returns 0 at the end of the array, which ends the loop. Each entry must be read or
        // skipped whole before its container can be left, so unknown keys have their value
        // skipped.
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            if (std::string_view(key) == "handle_token") {
                const char* value = nullptr;
                sd_bus_message_read(m, "v", "s", &value);
                token = value;
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        // The handle follows the portal's rule for request paths: the sender's unique name without
        // its colon and with dots as underscores. Sender ":1.42" with token "t" gives
        // /org/freedesktop/portal/desktop/request/1_42/t, a path the caller can work out
        // beforehand.
        std::string sender = sd_bus_message_get_sender(m) + 1;
        for (char& c : sender) {
            c = c == '.' ? '_' : c;
        }
        const std::string handle = std::string(portal_path) + "/request/" + sender + "/" + token;
        sd_bus_reply_method_return(m, "o", handle.c_str());
        if (std::string_view(member) == "CreateSession") {
            // In the body, 0 is the response code for success and 1 the number of dictionary
            // entries, followed by the key, the variant's type and its value.
            return sd_bus_emit_signal(portal.bus_, handle.c_str(), "org.freedesktop.portal.Request",
                                      "Response", "ua{sv}", 0u, 1, "session_handle", "s",
                                      session_path);
        }
        if (std::string_view(member) == "Start") {
            // The device mask 3 grants keyboard (1) and pointer (2).
            return sd_bus_emit_signal(portal.bus_, handle.c_str(), "org.freedesktop.portal.Request",
                                      "Response", "ua{sv}", 0u, 1, "devices", "u", 3u);
        }
        // SelectDevices succeeds with an empty result dictionary.
        return sd_bus_emit_signal(portal.bus_, handle.c_str(), "org.freedesktop.portal.Request",
                                  "Response", "ua{sv}", 0u, 0);
    }

    static int motion(sd_bus_message* m, void* self, sd_bus_error*) {
        auto& portal = *static_cast<FakePortal*>(self);
        double dx = 0;
        double dy = 0;
        sd_bus_message_skip(m, "oa{sv}");
        sd_bus_message_read(m, "dd", &dx, &dy);
        // The cast drops fractions; main() sends whole steps of 1, so the sum can be compared
        // exactly.
        portal.motion_x += static_cast<std::int64_t>(dx);
        ++portal.calls;
        return sd_bus_reply_method_return(m, "");
    }

    static int keysym(sd_bus_message* m, void* self, sd_bus_error*) {
        auto& portal = *static_cast<FakePortal*>(self);
        ++portal.keysyms;
        ++portal.calls;
        return sd_bus_reply_method_return(m, "");
    }

    static int version(sd_bus*,
                       const char*,
                       const char*,
                       const char*,
                       sd_bus_message* reply,
                       void*,
                       sd_bus_error*) {
        return sd_bus_message_append(reply, "u", 1u);
    }

    // Static because sd-bus keeps a pointer to the table rather than a copy. The signatures must
    // match what the handlers skip and read.
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("version", "u", version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("CreateSession", "a{sv}", "o", answer, 0),
        SD_BUS_METHOD("SelectDevices", "oa{sv}", "o", answer, 0),
        SD_BUS_METHOD("Start", "osa{sv}", "o", answer, 0),
        SD_BUS_METHOD("NotifyPointerMotion", "oa{sv}dd", "", motion, 0),
        SD_BUS_METHOD("NotifyKeyboardKeysym", "oa{sv}iu", "", keysym, 0),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Polls every 100 us, which is also the resolution of the result. It gives up after 60 s and then
// returns the time elapsed so far.
template <class Done> double wait_seconds(Clock::time_point start, Done done) {
    const auto limit = start + 60s;
    while (!done() && Clock::now() < limit) {
        std::this_thread::sleep_for(100us);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

sd_bus_message* keysym_call(sd_bus* bus) {
    sd_bus_message* m = nullptr;
    sd_bus_message_new_method_call(bus, &m, "org.freedesktop.portal.Desktop", portal_path,
                                   "org.freedesktop.portal.RemoteDesktop", "NotifyKeyboardKeysym");
    // An empty options dictionary (0 entries), then keysym 0x61, the letter "a" as in the text
    // test, in the pressed state. The caller must unref the message.
    sd_bus_message_append(m, "oa{sv}iu", session_path, 0, 0x61, 1u);
    return m;
}

// Plain keysym calls, each sent after the previous one's reply.
double round_trip_rate(const std::string& address, int calls) {
    sd_bus* bus = connect(address);
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        sd_bus_message* m = keysym_call(bus);
        sd_bus_call(bus, m, 0, nullptr, nullptr);
        sd_bus_message_unref(m);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sd_bus_flush_close_unref(bus);
    return calls / seconds;
}

// Plain keysym calls sent without waiting, up to 128 unanswered, until every reply came.
double pipelined_rate(const std::string& address, int calls) {
    sd_bus* bus = connect(address);
    int sent = 0;
    int answered = 0;
    // Runs inside sd_bus_process on this same thread, so plain ints are enough for the counters.
    const auto replied = [](sd_bus_message*, void* count, sd_bus_error*) {
        ++*static_cast<int*>(count);
        return 0;
    };
    const auto start = Clock::now();
    while (answered < calls) {
        // Refills the window: the first pass sends 128 calls, and later passes send one more for
        // each reply counted.
        while (sent < calls && sent - answered < 128) {
            sd_bus_message* m = keysym_call(bus);
            sd_bus_call_async(bus, nullptr, m, replied, &answered, 0);
            sd_bus_message_unref(m);
            ++sent;
        }
        // Sleeps only when there was nothing to process, otherwise replies already received would
        // wait needlessly.
        if (sd_bus_process(bus, nullptr) == 0) {
            sd_bus_wait(bus, 10'000);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sd_bus_flush_close_unref(bus);
    return calls / seconds;
}

} // namespace

int main() {
    using namespace velto;
    // Started without a portal, since the fake must own the well-known name itself; its request
    // fails if another connection holds it.
    testing::PortalBus bus({.portal = testing::PortalBus::Portal::none});
    FakePortal portal(bus.address());
    testing::ScopedSessionBus scoped(bus.address());
    auto input = AgentInput::open({InputKind::portal, std::nullopt},
                                  {.restore_token_file = {}, .log = standard_log()});
    if (!input->live()) {
        std::fprintf(stderr, "the portal session did not start: %s\n",
                     input->problem().value_or("").c_str());
        return 1;
    }
    constexpr int moves = 200'000;
    constexpr int characters = 5'000;
    auto sink = input->make_sink(1.0);

    // Moves: as fast as the sink takes them; queued ones are merged into fewer calls.
    const std::uint64_t calls_before = portal.calls;
    auto start = Clock::now();
    for (int i = 0; i < moves; ++i) {
        sink->apply(event::Move{1, 0});
    }
    // Complete when the distances add up to 200,000, however few calls carried them.
    const double move_seconds = wait_seconds(start, [&] { return portal.motion_x == moves; });
    const std::uint64_t motion_calls = portal.calls - calls_before;

    // Text: two keysym calls per character, never merged, so one round trip each.
    start = Clock::now();
    sink->apply(event::Text{std::string(characters, 'a')});
    // 5,000 characters make 10,000 keysym calls, a press and a release each.
    const double text_seconds =
        wait_seconds(start, [&] { return portal.keysyms == std::uint64_t{2} * characters; });
    // The sink goes before the input it came from, and both before the reference loops, so that
    // these have the fake to themselves.
    sink.reset();
    input->close();

    const double round_trips = round_trip_rate(bus.address(), 20'000);
    const double pipelined = pipelined_rate(bus.address(), 20'000);
    const double keysym_rate = 2.0 * characters / text_seconds;
    std::printf("portal sink, Move: %.0f events/s delivered (%d events in %llu calls)\n",
                moves / move_seconds, moves, static_cast<unsigned long long>(motion_calls));
    std::printf("portal sink, Text: %.0f keysym calls/s (%.0f characters/s)\n", keysym_rate,
                keysym_rate / 2);
    std::printf("  reference plain sd-bus call per round trip: %.0f calls/s, "
                "sink keysyms/reference = %.2f\n",
                round_trips, keysym_rate / round_trips);
    std::printf("  reference plain sd-bus calls, 128 unanswered: %.0f calls/s, "
                "sink keysyms/reference = %.2f\n",
                pipelined, keysym_rate / pipelined);
    // Events delivered per second over the pad's 1000: a rate of 500,000 prints 500.
    std::printf("  a 1000 Hz pad: sink Move / 1000 events/s = %.0f\n", moves / move_seconds / 1000);
    return 0;
}
