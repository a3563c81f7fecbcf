#pragma once

#include "common/line_logger.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace velto {

// One input request to the desktop's RemoteDesktop portal.
struct PortalCall {
    enum class Kind : std::uint8_t { motion, button, axis_discrete, keysym };
    Kind kind = Kind::motion;
    // Relative motion in pixels (motion).
    double dx = 0;
    double dy = 0;
    // The evdev button code, the scroll steps or the keysym.
    std::int32_t code = 0;
    // The state (1 pressed, 0 released) or the axis (0 vertical, 1 horizontal).
    std::uint32_t value = 0;
    bool operator==(const PortalCall&) const = default;
};

struct PortalSessionOptions {
    // Where a restore token is kept (owner-only) when the portal can persist a session
    // (version 2 or later); empty: never persist.
    std::filesystem::path restore_token_file;
    std::shared_ptr<LineLogger> log = standard_log();
    // How long the person may take to answer the desktop's consent dialog.
    std::chrono::milliseconds consent_within{180'000};
    // Every other request's bound, and how long closing waits for the last replies.
    std::chrono::milliseconds call_timeout{5'000};
    // Calls waiting to be sent; a sink that would add more waits for room.
    std::size_t max_queued = 4096;
};

// Where the session stands.
struct PortalState {
    enum class Phase { starting, active, failed };
    Phase phase = Phase::starting;
    // Why input is not available (failed only), in the user's words.
    std::string failure;
    // The portal's interface version, once it was read (0 before).
    std::uint32_t version = 0;
};

// A RemoteDesktop portal session on the session bus: created when the object is made (the
// desktop may show its consent dialog then), kept until close(). The D-Bus connection lives on
// the session's own thread, which sends the queued calls, logs each error reply, and notices
// when the desktop closes the session. Used by any number of sinks at once; a sink only queues
// and never waits for the bus.
//
// Calls go out one at a time, each after the previous one's reply: the portal frontend
// (xdg-desktop-portal) handles each incoming call on a worker thread of its own, so calls sent
// without waiting reach the desktop out of order. Motions queued meanwhile are merged.
class PortalSession {
  public:
    explicit PortalSession(PortalSessionOptions options);
    // close().
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // Waits until the portal has answered the start (consent given or refused), or failed.
    PortalState wait_started();
    PortalState state() const;

    // Queues the calls in order, waiting while the queue is full. Calls are dropped while the
    // session is not active.
    void send(std::span<const PortalCall> calls);

    // Sends what is queued, closes the session on the desktop and ends the thread.
    void close();

  private:
    class Worker;
    friend class Worker;

    // Taken by the worker: what waits to be sent, and the stop request.
    struct Shared {
        mutable std::mutex mutex;
        // Signalled on a phase change and whenever the worker takes calls.
        std::condition_variable changed;
        std::deque<PortalCall> queue;
        PortalState state;
        bool stopping = false;
    };

    void wake();

    const PortalSessionOptions options_;
    Shared shared_;
    // Rung (an eventfd) when calls are queued or closing starts; the worker polls it beside
    // the bus.
    int wake_fd_ = -1;
    // Held while joining, so that two closes never join at once.
    std::mutex join_mutex_;
    std::thread thread_;
};

} // namespace velto
