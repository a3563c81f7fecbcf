// The calls that switch this computer's agent service on and off and report on it.
#include "cabi/boundary.h"
#include "common/idle_timeout.h"
#include "cabi/result_text.h"
#include "cabi/runtime_slot.h"
#include "common/line_logger.h"
#include "discovery/device_info.h"
#include "discovery/responder.h"
#include "identity/data_dir.h"
#include "identity/identity.h"
#include "input/agent_input.h"
#include "secure/agent_server.h"
#include "secure/connected_peers.h"
#include "secure/pin.h"
#include "velto_core.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace velto {
namespace {

constexpr const char* agent_subject = "velto-agent";
// Pointer and scroll sensitivity of every session.
constexpr double agent_sens = 1.8;

// The running agent service.
struct AgentHandle {
    // The PIN as it stands; the server replaces a drawn one after pairings and lockouts.
    std::shared_ptr<PairingPin> pin;
    // The name the service announces.
    std::string name;
    // The agent's certificate fingerprint.
    std::string fingerprint;
    // The agent server on the runtime; aborting it ends the server and its connections.
    TaskHandle task;
    // Shared with the discovery responder thread, which ends soon after it is set.
    std::shared_ptr<std::atomic<bool>> stop;
    // The server's open sessions.
    std::shared_ptr<ConnectedPeers> peers;
    // Where the service's sessions send input; closed after the last session's sink.
    std::shared_ptr<AgentInput> input;
};

// Where the portal keeps the consent of a persistent session (portal version 2 and later).
constexpr const char* restore_token_file = "portal-restore-token";

// The input members of a result, in byte order of their names ("input", "input_error") and
// "portal_version", which sorts after "pin".
void add_input(nlohmann::json& result, const AgentInput& input) {
    result["input"] = std::string(input_name(input.kind()));
    if (const auto problem = input.problem()) {
        result["input_error"] = *problem;
    }
    if (const auto version = input.portal_version()) {
        result["portal_version"] = *version;
    }
}

// How long a start waits for the server to bind its port.
constexpr auto server_start_bound = std::chrono::seconds(10);

// Whether the agent server came up: reported once, by whichever happens first.
class StartOutcome {
  public:
    // `error` is empty once the server listens, else the reason it ended.
    void report(std::optional<Error> error) {
        std::call_once(once_, [&] { promise_.set_value(std::move(error)); });
    }
    // The reason the server could not start; empty once it listens or after `bound` without
    // news (it is then taken as running).
    std::optional<Error> wait(std::chrono::seconds bound) {
        if (future_.wait_for(bound) != std::future_status::ready) {
            return std::nullopt;
        }
        return future_.get();
    }

  private:
    std::once_flag once_;
    std::promise<std::optional<Error>> promise_;
    std::future<std::optional<Error>> future_ = promise_.get_future();
};

struct AgentSlot {
    std::mutex mutex;
    std::optional<AgentHandle> handle;
};

AgentSlot& agent_slot() {
    static AgentSlot* slot = new AgentSlot();
    return *slot;
}

char* already_running(const AgentHandle& running) {
    return json_text(nlohmann::json{{"already", true},
                                    {"fingerprint", running.fingerprint},
                                    {"name", running.name},
                                    {"ok", true},
                                    {"pin", running.pin->current()}});
}

nlohmann::json change_word(const std::optional<PairingPin::Change>& change) {
    if (!change) {
        return nullptr;
    }
    return *change == PairingPin::Change::paired ? "pairing" : "lockout";
}

char* serve_start(const char* name_argument, const char* pin_argument) {
    const std::string given_name = argument_text(name_argument);
    const std::string given_pin = argument_text(pin_argument);
    auto& slot = agent_slot();
    {
        std::lock_guard lock(slot.mutex);
        if (slot.handle) {
            return already_running(*slot.handle);
        }
    }
    const auto dir = data_dir();
    if (!dir) {
        return json_text(failed(dir.error()));
    }
    auto identity = load_or_create(agent_subject, dir.value() / "identity");
    if (!identity) {
        return json_text(failed(identity.error()));
    }
    // Chosen and opened first: for the portal the desktop may ask the person now, and only a
    // sink that reaches the desktop is advertised as "input".
    auto input = AgentInput::open(choose_input(system_input_probes()),
                                  {.restore_token_file = dir.value() / restore_token_file});
    std::vector<std::string> caps;
    if (input->live()) {
        caps.emplace_back("input");
    }
    DeviceInfo info = DeviceInfo::create(
        "agent", given_name.empty() ? std::nullopt : std::optional<std::string>(given_name),
        default_control_port, std::move(caps));
    std::string pin = given_pin;
    if (pin.empty()) {
        auto drawn = random_pin();
        if (!drawn) {
            input->close();
            return json_text(failed(drawn.error()));
        }
        pin = std::move(drawn.value());
    }
    // A PIN the caller chose stays; a drawn one is replaced after pairings and lockouts.
    auto current_pin = std::make_shared<PairingPin>(pin, !given_pin.empty(), random_pin);
    AgentConfig config{info.name, info.os, pin, agent_sens, default_control_port};

    // The server's start-up outcome: nothing once it listens, else why it could not start.
    auto outcome = std::make_shared<StartOutcome>();
    auto server = [](Identity id, AgentConfig cfg, AgentOptions opts,
                     std::shared_ptr<StartOutcome> out) -> asio::awaitable<void> {
        auto ended = co_await run_agent(std::move(id), std::move(cfg), std::move(opts));
        if (!ended) {
            out->report(ended.error());
        }
    };
    const std::string fingerprint = identity.value().fingerprint;
    // The options fix the data directory now: the service keeps using the trust file of the
    // directory it was started with.
    AgentOptions options;
    options.data_dir = dir.value();
    options.idle_timeout = configured_idle_timeout();
    options.make_sink = [input](double sens) {
        return input->make_sink(sens);
    };
    options.pin = current_pin;
    auto peers = options.peers;
    options.on_listening = [outcome](std::uint16_t) {
        outcome->report(std::nullopt);
    };
    TaskHandle task =
        rt().spawn(server(std::move(identity.value()), config, std::move(options), outcome));
    // Binding takes a moment; waiting for it means a taken port is reported here instead of
    // a service that says it runs but cannot be reached (and is never announced).
    if (auto start_error = outcome->wait(server_start_bound)) {
        task.abort();
        task.join();
        (void)wait_input_threads_ended(std::chrono::seconds(2));
        input->close();
        // A start racing this one holds the port: that service is the one running.
        std::lock_guard lock(slot.mutex);
        if (slot.handle) {
            return already_running(*slot.handle);
        }
        return json_text(failed(*start_error));
    }

    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread([info, stop] { (void)run_agent_stoppable(info, stop); }).detach();
    {
        std::lock_guard lock(slot.mutex);
        if (slot.handle) {
            // Another start won the race: keep the first service, stop this one.
            stop->store(true);
            task.abort();
            // Its portal session is closed when the last sink lets go of it.
        } else {
            slot.handle = AgentHandle{current_pin, info.name,        fingerprint, std::move(task),
                                      stop,        std::move(peers), input};
        }
    }
    nlohmann::json started{{"fingerprint", fingerprint},
                           {"name", info.name},
                           {"ok", true},
                           {"os", info.os},
                           {"pin", pin}};
    add_input(started, *input);
    return json_text(started);
}

char* serve_status() {
    auto& slot = agent_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.handle) {
        return json_text(nlohmann::json{{"running", false}});
    }
    const auto peer = slot.handle->peers->latest();
    const auto pin = slot.handle->pin->state();
    nlohmann::json status{{"fingerprint", slot.handle->fingerprint},
                          {"name", slot.handle->name},
                          {"peer", peer ? nlohmann::json(peer->name) : nlohmann::json()},
                          {"peer_fp", peer ? nlohmann::json(peer->fingerprint) : nlohmann::json()},
                          {"pin", pin.pin},
                          {"pin_changed", change_word(pin.last_change)},
                          {"pin_changes", pin.changes},
                          {"running", true}};
    add_input(status, *slot.handle->input);
    return json_text(status);
}

int serve_disconnect(const char* fingerprint_argument) {
    const std::string fingerprint = argument_text(fingerprint_argument);
    std::shared_ptr<ConnectedPeers> peers;
    {
        auto& slot = agent_slot();
        std::lock_guard lock(slot.mutex);
        if (!slot.handle) {
            return -2;
        }
        peers = slot.handle->peers;
    }
    return peers->end_sessions_of(fingerprint) > 0 ? 0 : -2;
}

int serve_stop() {
    std::optional<AgentHandle> handle;
    {
        auto& slot = agent_slot();
        std::lock_guard lock(slot.mutex);
        handle = std::move(slot.handle);
        slot.handle.reset();
    }
    if (!handle) {
        return -2;
    }
    handle->stop->store(true);
    handle->task.abort();
    // Closing the endpoint takes a moment; waiting for it (outside the lock) means the port
    // is free when this returns, so an immediate new start can bind it.
    handle->task.join();
    // Each session's input thread closes its display connection as it ends; a caller that
    // exits next must not race them. An input thread stuck in a slow display costs the bound.
    (void)wait_input_threads_ended(std::chrono::seconds(2));
    // Held buttons released by the ending sinks reach the desktop before the portal session
    // closes.
    handle->input->close();
    // The service's last lines reach the output before the caller goes on, perhaps to exit;
    // an output that does not take them costs at most this bound.
    (void)standard_log()->drain(std::chrono::seconds(1));
    return 0;
}

} // namespace
} // namespace velto

extern "C" VELTO_EXPORT char* velto_serve_start(const char* name, const char* pin) {
    return velto::guarded([&] { return velto::serve_start(name, pin); },
                          [] { return velto::cstr("null"); });
}

extern "C" VELTO_EXPORT char* velto_serve_status(void) {
    return velto::guarded([] { return velto::serve_status(); }, [] { return velto::cstr("null"); });
}

extern "C" VELTO_EXPORT int32_t velto_serve_disconnect(const char* fingerprint) {
    return velto::guarded([fingerprint] { return velto::serve_disconnect(fingerprint); },
                          [] { return -2; });
}

extern "C" VELTO_EXPORT int32_t velto_serve_stop(void) {
    return velto::guarded([] { return velto::serve_stop(); }, [] { return -2; });
}
