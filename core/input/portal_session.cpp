/*
 * Keeps one RemoteDesktop portal session on a thread of its own and sends it the input calls that
 * other threads queue. The Worker sets the session up, serves the queue and finishes, and the bus
 * connection is used on its thread alone. The sides meet in shared_ under its mutex: callers add
 * calls and set the stop flag, the worker takes calls out and publishes the phase. The condition
 * variable wakes waiting callers, the eventfd wakes the worker's poll. Bus callbacks run on the
 * worker's thread while pump() processes messages, so the Worker's own fields need no lock.
 */
#include "input/portal_session.h"

#include "common/file_io.h"
#include "common/terminal_text.h"
#include "common/utf8.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <unordered_map>

namespace velto {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* remote_desktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* request_interface = "org.freedesktop.portal.Request";
constexpr const char* session_interface = "org.freedesktop.portal.Session";
// Keyboard (1) and pointer (2).
constexpr std::uint32_t wanted_devices = 1 | 2;
// "Until explicitly revoked": later starts restore the session without asking.
constexpr std::uint32_t persist_until_revoked = 2;
// Scroll steps merged into one call at most, far from the call's 32-bit range.
constexpr std::int64_t max_merged_steps = 1 << 20;
// A restore token is a short identifier; anything longer is not one.
constexpr std::size_t max_token_bytes = 512;

using Clock = std::chrono::steady_clock;

// Flushes first, so messages still waiting in the connection's write queue go out before it
// closes.
struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusClose>;
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
// Releasing a slot removes its match, so the callback is not called afterwards with a Worker that
// may be gone.
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// An sd-bus error filled in by a call, freed with it.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }
    // "name: message" from the error, or the code's text when the call failed locally.
    std::string text(int code) const {
        if (sd_bus_error_is_set(&error)) {
            return terminal_safe(std::string(error.name) + ": " +
                                 (error.message ? error.message : ""));
        }
        // sd-bus returns negative errno values, hence the sign change.
        return os_error_text(-code);
    }
};

std::uint64_t microseconds(std::chrono::milliseconds duration) {
    // The duration must not be negative: the cast would turn it into an enormous timeout.
    return static_cast<std::uint64_t>(duration.count()) * 1000;
}

const char* method_name(PortalCall::Kind kind) {
    switch (kind) {
    case PortalCall::Kind::motion:
        return "NotifyPointerMotion";
    case PortalCall::Kind::button:
        return "NotifyPointerButton";
    case PortalCall::Kind::axis_discrete:
        return "NotifyPointerAxisDiscrete";
    case PortalCall::Kind::keysym:
        break;
    }
    return "NotifyKeyboardKeysym";
}

// The call as a log shows it: the method and what it carried.
std::string call_text(const PortalCall& call) {
    // "%g" prints six significant digits, so two numbers stay well below this size; snprintf would
    // cut a longer text rather than overrun.
    char detail[64];
    switch (call.kind) {
    case PortalCall::Kind::motion:
        std::snprintf(detail, sizeof detail, "%g %g", call.dx, call.dy);
        break;
    case PortalCall::Kind::keysym:
        std::snprintf(detail, sizeof detail, "0x%x %u", static_cast<unsigned>(call.code),
                      call.value);
        break;
    case PortalCall::Kind::button:
    case PortalCall::Kind::axis_discrete:
        std::snprintf(detail, sizeof detail, "%d %u", call.code, call.value);
        break;
    }
    return std::string(method_name(call.kind)) + " " + detail;
}

// What a portal answer's results hold that the session uses.
struct Results {
    // A field stays unset both when the key is absent and when its value has an unexpected type.
    std::optional<std::string> session_handle;
    std::optional<std::uint32_t> devices;
    std::optional<std::string> restore_token;
};

// The code starts as neither 0 (success) nor 1 (declined), so a response that could not be read
// counts as a failure in setup().
struct Answer {
    std::uint32_t code = 2;
    Results results;
};

// Reads an a{sv}. The frontend in Debian 12 gives `session_handle` as a string although the
// interface documents an object path: both are taken.
int read_results(sd_bus_message* message, Results& out) {
    int r = sd_bus_message_enter_container(message, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    // Entering gives a positive value for an entry, 0 at the end of the array and a negative code
    // on failure. The loop stops on the last two, so r has to be checked again after it.
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(message, "s", &key)) < 0) {
            return r;
        }
        char type = 0;
        const char* contents = nullptr;
        // For a variant the peek gives the signature of what it holds without moving on. That
        // picks the branch and also serves as the type to read with.
        if ((r = sd_bus_message_peek_type(message, &type, &contents)) < 0) {
            return r;
        }
        const std::string_view name = key;
        const std::string_view held = contents ? contents : "";
        if ((name == "session_handle" && (held == "s" || held == "o")) ||
            (name == "restore_token" && held == "s")) {
            // Will point into the message; assigning it to the result makes the copy that outlives
            // the message.
            const char* text = nullptr;
            if ((r = sd_bus_message_read(message, "v", contents, &text)) < 0) {
                return r;
            }
            (name == "session_handle" ? out.session_handle : out.restore_token) = text;
        } else if (name == "devices" && held == "u") {
            std::uint32_t devices = 0;
            if ((r = sd_bus_message_read(message, "v", "u", &devices)) < 0) {
                return r;
            }
            out.devices = devices;
        } else if ((r = sd_bus_message_skip(message, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(message)) < 0) {
            return r;
        }
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(message);
}

// Request handles are derived from the caller's unique name: ":1.42" becomes "1_42".
std::string request_part(std::string_view unique_name) {
    std::string part(unique_name.substr(unique_name.starts_with(':') ? 1 : 0));
    std::replace(part.begin(), part.end(), '.', '_');
    return part;
}

// A token the portal puts into an object path: letters, digits and underscores, distinct in
// this process.
std::string next_token() {
    // Shared by the worker threads of different sessions, hence atomic. In process 4711 the first
    // tokens are "velto4711_1" and "velto4711_2".
    static std::atomic<unsigned> counter{0};
    return "velto" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// The stored restore token, when the file holds a plausible one.
std::optional<std::string> read_token(const std::filesystem::path& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    auto read = read_existing_file(path, max_token_bytes);
    // A failed read and an empty result both mean no token, which at worst costs another consent
    // dialog.
    if (!read || !read.value()) {
        return std::nullopt;
    }
    std::string token = std::move(read.value()->bytes);
    // Line feeds and spaces at the end are tolerated, so "abc \n" gives "abc". Other control
    // characters stay and make the check below refuse the token.
    while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) {
        token.pop_back();
    }
    const bool printable = std::all_of(token.begin(), token.end(), [](char c) {
        // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
        // negative and look like control characters.
        return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
    });
    // D-Bus strings must be valid UTF-8, so a broken token would make the SelectDevices message
    // fail; it is dropped and the session starts without it.
    if (token.empty() || !printable || !is_valid_utf8(token)) {
        return std::nullopt;
    }
    return token;
}

} // namespace

// Runs on the session's thread and owns everything D-Bus.
class PortalSession::Worker {
  public:
    explicit Worker(PortalSession& owner) : owner_(owner), options_(owner.options_) {}

    // finish() follows both outcomes, since a setup that failed halfway may already hold a bus
    // connection and an open session.
    void run() {
        if (auto failure = setup()) {
            fail(*failure);
        } else {
            publish(PortalState::Phase::active, {});
            serve();
        }
        finish();
    }

  private:
    void log(const std::string& line) { options_.log->out("[input] " + line); }

    void publish(PortalState::Phase phase, std::string failure) {
        {
            std::lock_guard lock(owner_.shared_.mutex);
            auto& state = owner_.shared_.state;
            // Failure is final: the first reason stands and a later publish changes nothing.
            if (state.phase == PortalState::Phase::failed) {
                return;
            }
            state.phase = phase;
            state.failure = std::move(failure);
            state.version = version_;
            if (phase == PortalState::Phase::failed) {
                // Calls still queued can no longer be delivered. Callers blocked in send() wake
                // from the notification below, see the failed phase and return.
                owner_.shared_.queue.clear();
            }
        }
        owner_.shared_.changed.notify_all();
    }

    // Published before it is logged: whoever reads the log line finds the state changed.
    void fail(const std::string& failure) {
        publish(PortalState::Phase::failed, failure);
        // A setup cut short by close() also ends as failed in the state, but switching off is no
        // fault worth a log line.
        if (!stop_requested()) {
            log("портал: " + failure + " — ввод недоступен");
        }
    }

    bool stop_requested() const {
        std::lock_guard lock(owner_.shared_.mutex);
        return owner_.shared_.stopping;
    }

    // Returns the reason for a failure, or nothing once the desktop has given control. The order
    // matters: responses are believed only once the portal's owner is known, and later requests
    // carry the session handle that CreateSession returned. On failure the members keep what was
    // opened so far, for finish() to close.
    std::optional<std::string> setup() {
        sd_bus* raw = nullptr;
        if (const int r = sd_bus_open_user(&raw); r < 0) {
            return "нет сеансовой шины D-Bus: " + os_error_text(-r);
        }
        bus_.reset(raw);
        // Bounds the method calls themselves. The time a person may take over the dialog is
        // bounded separately in request().
        sd_bus_set_method_call_timeout(bus_.get(), microseconds(options_.call_timeout));

        BusError error;
        int r = sd_bus_get_property_trivial(bus_.get(), portal_name, portal_path, remote_desktop,
                                            "version", &error.error, 'u', &version_);
        if (r < 0) {
            return "нет портала RemoteDesktop (" + error.text(r) + ")";
        }
        if (auto failure = follow_portal()) {
            return failure;
        }

        const std::string session_token = next_token();
        auto created = request("CreateSession", options_.call_timeout,
                               [&](sd_bus_message* m, const std::string& token) {
                                   // The 2 is the number of dictionary entries that follow. The
                                   // two tokens differ: one names the request, the other the
                                   // session.
                                   return sd_bus_message_append(
                                       m, "a{sv}", 2, "handle_token", "s", token.c_str(),
                                       "session_handle_token", "s", session_token.c_str());
                               });
        if (!created) {
            return created.error;
        }
        // The handle is used below as a match path and as an object path argument, so it has to be
        // well formed.
        if (created.answer.code != 0 || !created.answer.results.session_handle ||
            !sd_bus_object_path_is_valid(created.answer.results.session_handle->c_str())) {
            return "портал не открыл сеанс (ответ " + std::to_string(created.answer.code) + ")";
        }
        // Once this is set, finish() closes the session on the desktop, even when a later step
        // fails.
        session_handle_ = *created.answer.results.session_handle;
        sd_bus_slot* closed = nullptr;
        // Watched before the remaining steps, so a session closed while the dialog is open sets
        // lost_ and ends the wait in request().
        r = sd_bus_match_signal(bus_.get(), &closed, nullptr, session_handle_.c_str(),
                                session_interface, "Closed", &Worker::on_closed, this);
        if (r < 0) {
            return "не удалось следить за сеансом портала: " + os_error_text(-r);
        }
        closed_watch_.reset(closed);

        // With interface version 1, or without a token file, the persistence options are left out
        // and no token is read or saved.
        const bool persist = version_ >= 2 && !options_.restore_token_file.empty();
        const auto stored = persist ? read_token(options_.restore_token_file) : std::nullopt;
        auto selected = request(
            "SelectDevices", options_.call_timeout,
            [&](sd_bus_message* m, const std::string& token) {
                // Built piece by piece because the number of entries varies. `a` keeps the first
                // error and the steps after it are skipped, so one check at the end is enough.
                int a = sd_bus_message_append(m, "o", session_handle_.c_str());
                a = a < 0 ? a : sd_bus_message_open_container(m, 'a', "{sv}");
                a = a < 0 ? a
                          : sd_bus_message_append(m, "{sv}{sv}", "handle_token", "s", token.c_str(),
                                                  "types", "u", wanted_devices);
                if (persist) {
                    a = a < 0 ? a
                              : sd_bus_message_append(m, "{sv}", "persist_mode", "u",
                                                      persist_until_revoked);
                }
                if (stored) {
                    a = a < 0 ? a
                              : sd_bus_message_append(m, "{sv}", "restore_token", "s",
                                                      stored->c_str());
                }
                return a < 0 ? a : sd_bus_message_close_container(m);
            });
        if (!selected) {
            return selected.error;
        }
        if (selected.answer.code != 0) {
            return "портал не принял выбор устройств (ответ " +
                   std::to_string(selected.answer.code) + ")";
        }

        // This is the step that may show the consent dialog, hence the much longer bound.
        auto started = request(
            "Start", options_.consent_within, [&](sd_bus_message* m, const std::string& token) {
                return sd_bus_message_append(m, "osa{sv}", session_handle_.c_str(), "", 1,
                                             "handle_token", "s", token.c_str());
            });
        if (!started) {
            return started.error;
        }
        // Code 1 is the person declining; other non-zero codes mean the request ended some other
        // way, and each gets its own message.
        if (started.answer.code == 1) {
            return "управление не разрешено на рабочем столе (запрос отклонён)";
        }
        if (started.answer.code != 0) {
            return "рабочий стол прервал запрос на управление (ответ " +
                   std::to_string(started.answer.code) + ")";
        }
        const std::uint32_t devices = started.answer.results.devices.value_or(0);
        // One of the two kinds is enough: a pointer alone (2) passes, while a bare 4 or a missing
        // value, taken as 0, fails.
        if ((devices & wanted_devices) == 0) {
            return "рабочий стол не дал ни клавиатуры, ни указателя";
        }
        // A restore token serves for one restore, so the one from this start replaces the stored
        // one.
        if (persist && started.answer.results.restore_token) {
            save_token(*started.answer.results.restore_token);
        }
        log("портал RemoteDesktop: сеанс открыт (версия " + std::to_string(version_) +
            ", устройства " + std::to_string(devices) + ")");
        return std::nullopt;
    }

    // Learns who owns the portal's name now, so that only its signals are believed, and
    // watches for it going away.
    std::optional<std::string> follow_portal() {
        BusError error;
        sd_bus_message* reply = nullptr;
        // Asking for the owner does not start a service. The version read earlier in setup() does,
        // so it has to come first.
        int r = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "GetNameOwner", &error.error, &reply,
                                   "s", portal_name);
        // Frees the reply on whichever return is taken. `owner` points into it and is copied to
        // portal_owner_ before that.
        const MessagePtr owned(reply);
        const char* owner = nullptr;
        if (r >= 0) {
            r = sd_bus_message_read(reply, "s", &owner);
        }
        if (r < 0) {
            return "нет портала RemoteDesktop (" + error.text(r) + ")";
        }
        portal_owner_ = owner;
        sd_bus_slot* slot = nullptr;
        r = sd_bus_match_signal(bus_.get(), &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged",
                                &Worker::on_owner_changed, this);
        if (r < 0) {
            return "не удалось следить за порталом: " + os_error_text(-r);
        }
        owner_watch_.reset(slot);
        const char* unique = nullptr;
        if ((r = sd_bus_get_unique_name(bus_.get(), &unique)) < 0) {
            return "нет имени на шине: " + os_error_text(-r);
        }
        // With the unique name ":1.42" and the token "velto4711_1", a request is expected at
        // "/org/freedesktop/portal/desktop/request/1_42/velto4711_1".
        request_prefix_ = std::string(portal_path) + "/request/" + request_part(unique) + "/";
        return std::nullopt;
    }

    // An empty error means only that a Response came. Its code may still be a refusal, so callers
    // check both.
    struct Requested {
        Answer answer;
        std::string error;
        explicit operator bool() const { return error.empty(); }
    };

    // Calls a method that answers through a Request object and waits for its Response, at
    // most `bound`. The signal is watched on the predicted path before the call, since a fast
    // portal answers before the method returns.
    Requested request(const char* method,
                      std::chrono::milliseconds bound,
                      const std::function<int(sd_bus_message*, const std::string&)>& append) {
        const std::string token = next_token();
        std::string handle = request_prefix_ + token;
        SlotPtr watch = watch_response(handle);
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_call(bus_.get(), &raw, portal_name, portal_path,
                                               remote_desktop, method);
        const MessagePtr call(raw);
        if (r >= 0) {
            // The callback writes the method's arguments and must include the token as
            // handle_token; otherwise the predicted path would not match.
            r = append(call.get(), token);
        }
        if (r < 0) {
            return {{}, std::string(method) + ": " + os_error_text(-r)};
        }
        BusError error;
        sd_bus_message* reply = nullptr;
        // Blocks until the method returns. Signals that arrive meanwhile are kept by sd-bus and
        // reach on_response() when pump() runs.
        r = sd_bus_call(bus_.get(), call.get(), 0, &error.error, &reply);
        const MessagePtr answer(reply);
        const char* returned = nullptr;
        if (r >= 0) {
            r = sd_bus_message_read(reply, "o", &returned);
        }
        if (r < 0) {
            return {{}, std::string("портал отказал в ") + method + " (" + error.text(r) + ")"};
        }
        SlotPtr moved;
        // A portal may put the request on a path other than the predicted one; then that path is
        // watched too, and the answer is looked up under it.
        if (handle != returned) {
            handle = returned;
            moved = watch_response(handle);
        }
        // Counted from the method's return, so the whole request can take up to the call timeout
        // plus `bound`.
        const auto deadline = Clock::now() + bound;
        // The answer is looked for before the reasons to stop, so one that arrived together with a
        // stop or a loss is still used.
        while (!answers_.contains(handle)) {
            std::string stopped;
            if (stop_requested()) {
                stopped = "запрос прерван: управление выключено";
            } else if (!lost_.empty()) {
                stopped = lost_;
            } else if (Clock::now() >= deadline) {
                stopped = std::string("нет ответа портала на ") + method + " за " +
                          std::to_string(bound.count() / 1000) + " с";
            }
            if (!stopped.empty()) {
                // The dialog, if any, goes away with the request.
                sd_bus_call_method_async(bus_.get(), nullptr, portal_name, handle.c_str(),
                                         request_interface, "Close", nullptr, nullptr, "");
                return {{}, stopped};
            }
            wait_bus(deadline);
        }
        Answer got = std::move(answers_[handle]);
        answers_.erase(handle);
        return {std::move(got), {}};
    }

    SlotPtr watch_response(const std::string& path) {
        sd_bus_slot* slot = nullptr;
        // Returns after the bus has confirmed the match, so a signal sent later is not missed. The
        // sender is left open here and checked in from_portal().
        if (sd_bus_match_signal(bus_.get(), &slot, nullptr, path.c_str(), request_interface,
                                "Response", &Worker::on_response, this) < 0) {
            return nullptr;
        }
        return SlotPtr(slot);
    }

    // The bus fills in the sender's unique name itself, so comparing it tells the portal's signals
    // from those another client emits on the same path.
    bool from_portal(sd_bus_message* message) const {
        const char* sender = sd_bus_message_get_sender(message);
        return sender != nullptr && portal_owner_ == sender;
    }

    static int on_response(sd_bus_message* message, void* self, sd_bus_error*) {
        auto& worker = *static_cast<Worker*>(self);
        if (!worker.from_portal(message)) {
            // Returning 0, here and in the other callbacks, lets sd-bus go on to further handlers
            // for the message.
            return 0;
        }
        Answer answer;
        if (sd_bus_message_read(message, "u", &answer.code) < 0 ||
            read_results(message, answer.results) < 0) {
            // Drops whatever was read before the error, so a half-read response cannot pass for
            // success.
            answer = Answer{};
        }
        // Stored by request path, the key request() waits for.
        worker.answers_[sd_bus_message_get_path(message)] = std::move(answer);
        return 0;
    }

    static int on_closed(sd_bus_message* message, void* self, sd_bus_error*) {
        auto& worker = *static_cast<Worker*>(self);
        if (worker.from_portal(message)) {
            // Tells finish() that there is no session left to close; lost_ makes serve() or
            // request() stop.
            worker.closed_by_desktop_ = true;
            worker.lost_ = "управление отозвано на рабочем столе";
        }
        return 0;
    }

    static int on_owner_changed(sd_bus_message* message, void* self, sd_bus_error*) {
        auto& worker = *static_cast<Worker*>(self);
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        // Compares the previous owner with the one remembered, so a change from ":1.42" to nobody
        // counts, and so does a handover to a new process, which does not have our session.
        if (sd_bus_message_read(message, "sss", &name, &before, &after) >= 0 &&
            std::string_view(name) == portal_name && worker.portal_owner_ == before) {
            worker.lost_ = "портал завершился";
        }
        return 0;
    }

    static int on_reply(sd_bus_message* message, void* self, sd_bus_error*) {
        auto& worker = *static_cast<Worker*>(self);
        std::uint64_t cookie = 0;
        sd_bus_message_get_reply_cookie(message, &cookie);
        const auto sent = worker.in_flight_.find(cookie);
        // Replies are paired with calls by cookie; one that belongs to no recorded call is
        // ignored.
        if (sent == worker.in_flight_.end()) {
            return 0;
        }
        if (sd_bus_message_is_method_error(message, nullptr)) {
            worker.report_error(sent->second, sd_bus_message_get_error(message));
        } else {
            worker.end_error_run();
        }
        // With the entry gone, serve() may send the next call.
        worker.in_flight_.erase(sent);
        return 0;
    }

    // Errors are logged one by one, but a run of the same error (a flood of moves the
    // portal refuses) is logged once with its count, so the log stays readable.
    void report_error(const PortalCall& call, const sd_bus_error* error) {
        const std::string name = error && error->name ? error->name : "?";
        // The arguments are left out of the key, so moves by different amounts that fail alike
        // form one run. Of five such errors the first is logged in full and the other four are
        // counted.
        const std::string key = std::string(method_name(call.kind)) + " " + name;
        if (key == error_run_) {
            ++error_repeats_;
            return;
        }
        end_error_run();
        log("портал: ошибка " + call_text(call) + ": " +
            terminal_safe(name + ": " + (error && error->message ? error->message : "")));
        error_run_ = key;
    }

    void end_error_run() {
        // Called when another error, a success or the end of the session breaks the run; the count
        // is logged here, since later repeats were silent.
        if (error_repeats_ > 0) {
            log("портал: та же ошибка ещё " + std::to_string(error_repeats_) + " раз (" +
                error_run_ + ")");
        }
        error_run_.clear();
        error_repeats_ = 0;
    }

    // Processes what the bus has; true when something was. A broken connection ends the
    // session.
    bool pump() {
        bool processed = false;
        for (;;) {
            // Handles at most one message per call, hence the loop until it reports 0.
            const int r = sd_bus_process(bus_.get(), nullptr);
            if (r < 0) {
                // A reason already recorded, such as a revocation, says more than the broken
                // connection that may follow it.
                if (lost_.empty()) {
                    lost_ = "связь с шиной D-Bus потеряна: " + os_error_text(-r);
                }
                // Counts as progress, so wait_bus() returns instead of sleeping and its caller
                // sees lost_.
                return true;
            }
            if (r == 0) {
                return processed;
            }
            processed = true;
        }
    }

    // Processes what has arrived; when nothing had, sleeps until the bus or the wake-up
    // descriptor has something, or the deadline, and processes that.
    void wait_bus(std::optional<Clock::time_point> deadline) {
        // A blocking call may have read messages already: they are not on the socket any more.
        if (pump()) {
            return;
        }
        // Minus one lets poll() sleep without limit, which holds when neither the bus nor the
        // caller sets a time.
        int timeout_ms = -1;
        std::uint64_t bus_timeout = 0;
        // sd-bus gives an absolute time on the monotonic clock in microseconds, while poll() wants
        // milliseconds from now.
        if (sd_bus_get_timeout(bus_.get(), &bus_timeout) > 0 && bus_timeout != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t now_us =
                static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
            // Rounded up: 1500 microseconds become 2 ms. Rounding down would wake too early and
            // spin until the time is reached. An overdue timeout becomes 0.
            timeout_ms =
                bus_timeout > now_us ? static_cast<int>((bus_timeout - now_us + 999) / 1000) : 0;
        }
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            // A deadline already past gives 0, since a negative number would make poll() wait for
            // ever.
            const int left_ms = static_cast<int>(std::max<long long>(0, left.count()));
            timeout_ms = timeout_ms < 0 ? left_ms : std::min(timeout_ms, left_ms);
        }
        pollfd fds[2] = {
            {sd_bus_get_fd(bus_.get()), static_cast<short>(sd_bus_get_events(bus_.get())), 0},
            {owner_.wake_fd_, POLLIN, 0},
        };
        if (::poll(fds, 2, timeout_ms) > 0 && (fds[1].revents & POLLIN) != 0) {
            // Reading resets the eventfd's counter; left unread, it would make every later poll
            // return at once.
            std::uint64_t count = 0;
            (void)::read(owner_.wake_fd_, &count, sizeof count);
        }
        // Also needed after a timeout, because sd-bus fails overdue calls from within its
        // processing.
        pump();
    }

    // Sends queued calls one at a time while the desktop keeps the session, until closing has
    // sent them all.
    void serve() {
        for (;;) {
            // Checked before anything is sent; fail() then discards the calls still queued.
            if (!lost_.empty()) {
                fail(lost_);
                return;
            }
            // The next call waits for the reply to the last one. Meanwhile the queue can grow,
            // which gives take_next() something to merge.
            if (in_flight_.empty()) {
                std::optional<PortalCall> next;
                bool done = false;
                {
                    // The queue and the stop flag are read under one lock. send() adds nothing
                    // once stopping is set, so no call can slip in after `done` is decided.
                    std::lock_guard lock(owner_.shared_.mutex);
                    next = take_next(owner_.shared_.queue);
                    done = !next && owner_.shared_.stopping;
                }
                if (next) {
                    // Taking calls out made room, which callers blocked on a full queue in send()
                    // are waiting for.
                    owner_.shared_.changed.notify_all();
                    send_call(*next);
                    continue;
                }
                if (done) {
                    return;
                }
            }
            // Without a deadline: a reply, the first call put in an empty queue, or close() ends
            // the sleep.
            wait_bus(std::nullopt);
        }
    }

    // The next call to send. Pointer motions queued one after another become one motion with
    // their sum, and scroll steps on one axis likewise: a fast pad is not held back by the
    // round trips, and the totals and the order around buttons and keys stay as they were.
    static std::optional<PortalCall> take_next(std::deque<PortalCall>& queue) {
        // The caller holds the shared mutex, as the queue is changed here.
        if (queue.empty()) {
            return std::nullopt;
        }
        PortalCall next = queue.front();
        queue.pop_front();
        while (!queue.empty() && queue.front().kind == next.kind) {
            const PortalCall& more = queue.front();
            // Motions (1, 0) and (2, 3) followed by a button leave as one motion (3, 3); a motion
            // queued after the button stays separate. For scrolling, `value` is the axis and must
            // match, and the sum is formed in 64 bits so the limit check itself cannot overflow.
            if (next.kind == PortalCall::Kind::motion) {
                next.dx += more.dx;
                next.dy += more.dy;
            } else if (next.kind == PortalCall::Kind::axis_discrete && more.value == next.value &&
                       std::abs(std::int64_t{next.code} + more.code) <= max_merged_steps) {
                next.code += more.code;
            } else {
                // Buttons and keys end here too: merging a press with its release would lose both.
                break;
            }
            queue.pop_front();
        }
        return next;
    }

    void send_call(const PortalCall& call) {
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_call(bus_.get(), &raw, portal_name, portal_path,
                                               remote_desktop, method_name(call.kind));
        const MessagePtr message(raw);
        if (r >= 0) {
            // The session handle and an options dictionary with 0 entries come first; the
            // arguments of the method follow in the order they are appended.
            r = sd_bus_message_append(message.get(), "oa{sv}", session_handle_.c_str(), 0);
        }
        if (r >= 0) {
            switch (call.kind) {
            case PortalCall::Kind::motion:
                r = sd_bus_message_append(message.get(), "dd", call.dx, call.dy);
                break;
            case PortalCall::Kind::axis_discrete:
                // Here the unsigned axis comes before the signed steps, the reverse of the button
                // and key calls below.
                r = sd_bus_message_append(message.get(), "ui", call.value, call.code);
                break;
            case PortalCall::Kind::button:
            case PortalCall::Kind::keysym:
                r = sd_bus_message_append(message.get(), "iu", call.code, call.value);
                break;
            }
        }
        if (r >= 0) {
            // A timeout of 0 takes the one set on the connection in setup(). A call left
            // unanswered that long reaches on_reply() as an error, so serve() is not held up for
            // ever.
            r = sd_bus_call_async(bus_.get(), nullptr, message.get(), &Worker::on_reply, this, 0);
        }
        std::uint64_t cookie = 0;
        if (r >= 0) {
            r = sd_bus_message_get_cookie(message.get(), &cookie);
        }
        if (r < 0) {
            end_error_run();
            log("портал: не отправлено " + call_text(call) + ": " + os_error_text(-r));
            // Nothing was recorded as in flight, so serve() goes straight on to the next call.
            return;
        }
        // The cookie exists only after sending. Recording it afterwards is early enough, because
        // replies are dispatched only in pump(), on this same thread.
        in_flight_.emplace(cookie, call);
    }

    void save_token(const std::string& token) {
        const auto& path = options_.restore_token_file;
        auto made = make_directories(path.parent_path());
        // A directory failure is passed on as the result and no write is tried. Either failure is
        // only logged: the session works, and a later start may need consent again.
        auto saved = made ? replace_file(path, token) : made;
        if (!saved) {
            log("портал: разрешение не сохранено: " + saved.error().message);
        }
    }

    // Lets the last replies arrive, closes the session on the desktop, and lets go of the bus.
    void finish() {
        if (bus_ && lost_.empty()) {
            const auto deadline = Clock::now() + options_.call_timeout;
            // Waits for replies no longer than one call timeout, and gives up early when the
            // session is lost.
            while (!in_flight_.empty() && lost_.empty() && Clock::now() < deadline) {
                wait_bus(deadline);
            }
        }
        end_error_run();
        // There is something to close only if a session was opened, the desktop has not ended it
        // and the portal can still be reached. The outcome of the call is ignored.
        if (bus_ && !session_handle_.empty() && !closed_by_desktop_ && lost_.empty()) {
            BusError error;
            sd_bus_call_method(bus_.get(), portal_name, session_handle_.c_str(), session_interface,
                               "Close", &error.error, nullptr, "");
        }
        if (!in_flight_.empty()) {
            log("портал: нет ответа на " + std::to_string(in_flight_.size()) + " вызовов");
        }
        // The watches go before the connection they were registered on.
        closed_watch_.reset();
        owner_watch_.reset();
        bus_.reset();
    }

    // Both references point into the PortalSession, which joins this thread in its destructor
    // before they become invalid.
    PortalSession& owner_;
    const PortalSessionOptions& options_;
    // Declared before the slots, so the slots are released while the bus is still there.
    BusPtr bus_;
    SlotPtr owner_watch_;
    SlotPtr closed_watch_;
    // Stays 0 until the property has been read, and is published that way when setup fails
    // earlier.
    std::uint32_t version_ = 0;
    // The portal's unique name: only its signals are believed.
    std::string portal_owner_;
    // Where the portal puts our requests: ".../request/<our name>/".
    std::string request_prefix_;
    // Empty until CreateSession has succeeded; finish() takes that as no session to close.
    std::string session_handle_;
    // Responses that arrived, by request path.
    std::map<std::string, Answer> answers_;
    // Calls sent and not answered yet, by cookie, for the error log.
    std::unordered_map<std::uint64_t, PortalCall> in_flight_;
    // Why the session ended on its own (revoked, the portal gone, the bus gone); empty while
    // it runs.
    std::string lost_;
    bool closed_by_desktop_ = false;
    // The error being repeated ("method error-name") and how often since it was logged.
    std::string error_run_;
    // Excludes the first occurrence, which was logged in full.
    std::uint64_t error_repeats_ = 0;
};

PortalSession::PortalSession(PortalSessionOptions options)
    : options_(std::move(options)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Started in the body, when the options, the descriptor and the shared state it uses are
    // ready.
    thread_ = std::thread([this] { Worker(*this).run(); });
}

PortalSession::~PortalSession() {
    // The worker polls the eventfd, so it has to be joined before the descriptor is closed.
    close();
    if (wake_fd_ >= 0) {
        ::close(wake_fd_);
    }
}

void PortalSession::wake() {
    // Adds to the eventfd's counter. Several wake-ups before the worker looks merge into one, and
    // one that comes before poll() is not lost.
    const std::uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
}

PortalState PortalSession::wait_started() {
    std::unique_lock lock(shared_.mutex);
    // Ends on success and on failure alike, since run() publishes one or the other; after an
    // earlier outcome it returns at once.
    shared_.changed.wait(lock,
                         [this] { return shared_.state.phase != PortalState::Phase::starting; });
    return shared_.state;
}

PortalState PortalSession::state() const {
    std::lock_guard lock(shared_.mutex);
    return shared_.state;
}

void PortalSession::send(std::span<const PortalCall> calls) {
    std::unique_lock lock(shared_.mutex);
    for (const PortalCall& call : calls) {
        // Blocks while the session is starting or the queue is full. The lock is released
        // meanwhile, so calls from another thread may land between those of one span.
        shared_.changed.wait(lock, [this] {
            return shared_.stopping || shared_.state.phase == PortalState::Phase::failed ||
                   (shared_.state.phase == PortalState::Phase::active &&
                    shared_.queue.size() < options_.max_queued);
        });
        if (shared_.stopping || shared_.state.phase != PortalState::Phase::active) {
            // The remaining calls are dropped without notice; those already queued may still be
            // sent.
            return;
        }
        shared_.queue.push_back(call);
        // Only the step from empty to one needs a wake-up: with calls already queued the worker is
        // either busy or waiting for a reply, after which it looks at the queue again.
        if (shared_.queue.size() == 1) {
            wake();
        }
    }
}

void PortalSession::close() {
    {
        std::lock_guard lock(shared_.mutex);
        // Set before both wake-ups, so whoever wakes finds it. The worker abandons a setup in
        // progress, or sends what is queued and then ends.
        shared_.stopping = true;
    }
    shared_.changed.notify_all();
    wake();
    // Lets several threads call close(): one joins, the others wait here and then find nothing
    // left to join.
    std::lock_guard lock(join_mutex_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace velto
