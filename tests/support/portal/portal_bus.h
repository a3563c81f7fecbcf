#pragma once

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velto::testing {

// A private session bus (its own dbus-daemon, nothing activatable on it) with, on request,
// Debian's real portal frontend in front of the stand-in RemoteDesktop backend, or a stand-in
// frontend of interface version 2 (Debian 12's own is version 1). The backend (or the v2
// stand-in) writes every call it gets to the record file, one line each.
class PortalBus {
  public:
    enum class Portal { none, real_frontend, standin_v2 };
    struct Options {
        Portal portal = Portal::real_frontend;
        // What the backend answers to Start: 0 granted, 1 cancelled, 2 other.
        int start_response = 0;
        // The devices it grants: 1 keyboard, 2 pointer.
        int devices = 3;
    };

    // Throws when a part does not come up in time.
    explicit PortalBus(Options options);

    const std::string& address() const { return address_; }
    // "DBUS_SESSION_BUS_ADDRESS=..." for a child's environment.
    std::string environment() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

    // The recorded lines once there are at least `count` (all of them), or what there is
    // after `timeout`.
    std::vector<std::string>
    wait_calls(std::size_t count,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The lines recorded so far.
    std::vector<std::string> calls() const;

    // Closes every session from the desktop's side, as its indicator does.
    void close_sessions() const;

  private:
    TempDir dir_;
    std::string address_;
    std::unique_ptr<ChildProcess> daemon_;
    std::unique_ptr<ChildProcess> backend_;
    std::unique_ptr<ChildProcess> frontend_;
};

// Points this process's session bus at the address while it lives (sd-bus reads the variable
// at each connection).
class ScopedSessionBus {
  public:
    explicit ScopedSessionBus(const std::string& address);
    ~ScopedSessionBus();
    ScopedSessionBus(const ScopedSessionBus&) = delete;
    ScopedSessionBus& operator=(const ScopedSessionBus&) = delete;

  private:
    std::optional<std::string> previous_;
};

} // namespace velto::testing
