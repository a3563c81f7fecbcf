#include "support/portal/portal_bus.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <systemd/sd-bus.h>
#include <thread>

namespace velto::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto start_bound = 10s;

std::filesystem::path script(const char* name) {
    return std::filesystem::path(PORTAL_SCRIPTS_DIR) / name;
}

// Only what the tests need: anyone may own any name and talk to anyone; no service is ever
// started by the bus itself.
std::string bus_config(const std::filesystem::path& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path=" +
           socket.string() +
           "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
}

// True once the portal on the bus answers for RemoteDesktop.
bool portal_answers(const std::string& address) {
    // Every probe uses a new connection, so a failed attempt leaves no state for the next one.
    // False covers both a bus that cannot be reached and a portal that does not answer yet.
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return false;
    }
    sd_bus_set_address(bus, address.c_str());
    // Makes sd-bus register with the daemon on start, which is needed before calls can be routed
    // by name.
    sd_bus_set_bus_client(bus, 1);
    std::uint32_t version = 0;
    const bool ok = sd_bus_start(bus) >= 0 &&
                    sd_bus_get_property_trivial(bus, "org.freedesktop.portal.Desktop",
                                                "/org/freedesktop/portal/desktop",
                                                "org.freedesktop.portal.RemoteDesktop", "version",
                                                nullptr, 'u', &version) >= 0;
    sd_bus_flush_close_unref(bus);
    return ok;
}

} // namespace

// If a step throws, the members are destroyed in reverse order of declaration, so the child
// process objects go before the directory holding their files.
PortalBus::PortalBus(Options options) {
    const auto config = dir_ / "bus.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config) << bus_config(dir_ / "bus");
    daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"});
    // The newline shows that the whole address has arrived; only the text before it is kept below.
    if (!daemon_->wait_for_output("\n", start_bound)) {
        throw std::runtime_error("dbus-daemon did not start: " + daemon_->err());
    }
    const std::string printed = daemon_->out();
    address_ = printed.substr(0, printed.find('\n'));
    // Built from address_, so it has to come after the daemon has reported it.
    const std::string bus = environment();
    const std::string record = (dir_ / "calls").string();
    std::ofstream(record).flush();

    // With no portal there is nothing to poll for, and backend_ and frontend_ stay null.
    if (options.portal == Portal::none) {
        return;
    }
    if (options.portal == Portal::standin_v2) {
        backend_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", script("standin_frontend_v2.py"), record},
            std::vector<std::string>{bus});
    } else {
        backend_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", script("standin_backend.py"), record,
                                     "--start-response", std::to_string(options.start_response),
                                     "--devices", std::to_string(options.devices)},
            std::vector<std::string>{bus});
    }
    // The backend must be ready before the frontend starts, because this bus does not launch
    // services on demand.
    if (!backend_->wait_for_output("ready\n", start_bound)) {
        throw std::runtime_error("the stand-in portal did not start: " + backend_->err());
    }
    if (options.portal == Portal::real_frontend) {
        const auto portals = dir_ / "portals";
        std::filesystem::create_directories(portals);
        // UseIn matches the XDG_CURRENT_DESKTOP value given to the frontend below, and that is how
        // it selects this backend.
        std::ofstream(portals / "veltotest.portal")
            << "[portal]\nDBusName=org.example.TestPortalBackend\n"
               "Interfaces=org.freedesktop.impl.portal.RemoteDesktop\nUseIn=veltotest\n";
        const auto runtime = dir_ / "runtime";
        std::filesystem::create_directories(runtime);
        // The XDG base directory rules require a runtime directory that only its owner can access.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        frontend_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/libexec/xdg-desktop-portal", "--replace"},
            std::vector<std::string>{bus, "XDG_CURRENT_DESKTOP=veltotest",
                                     "XDG_DESKTOP_PORTAL_DIR=" + portals.string(),
                                     "XDG_RUNTIME_DIR=" + runtime.string()});
    }
    const auto deadline = std::chrono::steady_clock::now() + start_bound;
    // A started process has not necessarily claimed its bus name yet, so readiness is judged by a
    // real reply. The deadline is checked between probes, not during one.
    while (!portal_answers(address_)) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the portal did not come up: " +
                                     (frontend_ ? frontend_->err() : backend_->err()));
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<std::string> PortalBus::calls() const {
    std::ifstream in(dir_ / "calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Reads once before looking at the clock, so even a zero timeout returns what is already recorded.
// Running out of time is not an error: the result is then shorter than `count`, and the caller has
// to check its size.
std::vector<std::string> PortalBus::wait_calls(std::size_t count,
                                               std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto lines = calls();
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        lines = calls();
    }
    return lines;
}

// Talks to the backend's own control object, bypassing the portal interface. The call waits for
// the reply, so the backend has answered when this returns. With Portal::none nobody owns the name
// and this throws.
void PortalBus::close_sessions() const {
    sd_bus* bus = nullptr;
    sd_bus_new(&bus);
    sd_bus_set_address(bus, address_.c_str());
    sd_bus_set_bus_client(bus, 1);
    const bool sent = sd_bus_start(bus) >= 0 &&
                      sd_bus_call_method(bus, "org.example.TestPortalBackend", "/control",
                                         "org.example.TestPortalBackend.Control", "CloseSessions",
                                         nullptr, nullptr, "") >= 0;
    sd_bus_flush_close_unref(bus);
    if (!sent) {
        throw std::runtime_error("CloseSessions failed");
    }
}

// The old value is copied because setenv may invalidate the pointer getenv returned. An unset
// variable leaves previous_ empty, which the destructor tells apart from one set to an empty text.
// Nested guards must end in reverse order to restore correctly.
ScopedSessionBus::ScopedSessionBus(const std::string& address) {
    if (const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        previous_ = before;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

ScopedSessionBus::~ScopedSessionBus() {
    if (previous_) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

} // namespace velto::testing
