// The calls that make this device a controller: one session with one agent at a time.
#include "cabi/boundary.h"
#include "cabi/result_text.h"
#include "cabi/runtime_slot.h"
#include "common/host.h"
#include "common/host_port.h"
#include "common/idle_timeout.h"
#include "identity/data_dir.h"
#include "identity/identity.h"
#include "proto/decode.h"
#include "proto/framing.h"
#include "secure/session.h"
#include "tlsutil/tls_config.h"
#include "trust/trust_store.h"
#include "velto_core.h"

#include <memory>
#include <mutex>
#include <optional>

namespace velto {
namespace {

constexpr const char* controller_subject = "velto-controller";

// velto_input holds `mutex` only while it queues its bytes, so it never waits behind a ping's
// round trip. A session leaves the slot under `mutex`; velto_disconnect then takes
// `reader_mutex` before closing it, so no ping is still reading from it.
struct SessionSlot {
    std::mutex mutex;
    std::shared_ptr<Session> session;
    // One Pong reader at a time.
    std::mutex reader_mutex;
};

SessionSlot& session_slot() {
    static SessionSlot* slot = new SessionSlot();
    return *slot;
}

// The controller's TLS credentials, built from its identity once and reused by every connect
// while the identity stays the same (building them costs about half a millisecond).
struct ControllerTls {
    std::mutex mutex;
    std::string cert_der;
    std::string key_der;
    std::shared_ptr<const TlsContext> context;
};

Result<std::shared_ptr<const TlsContext>> controller_tls(const Identity& identity) {
    static ControllerTls* cache = new ControllerTls();
    std::lock_guard lock(cache->mutex);
    if (!cache->context || cache->cert_der != identity.cert_der ||
        cache->key_der != identity.key_der) {
        auto config = quic_client_config(identity);
        if (!config) {
            return config.error();
        }
        cache->cert_der = identity.cert_der;
        cache->key_der = identity.key_der;
        cache->context = std::move(config.value().tls);
    }
    return cache->context;
}

// "1.2.3.4:45400" or "[::1]:45400": the caller resolves host names, and a port is required.
std::optional<asio::ip::udp::endpoint> parse_address(const std::string& text) {
    const auto parsed = parse_host_port(text);
    if (!parsed || parsed->kind == HostKind::name || !parsed->port) {
        return std::nullopt;
    }
    asio::error_code error;
    const asio::ip::address address =
        parsed->kind == HostKind::ipv6
            ? asio::ip::address(asio::ip::make_address_v6(parsed->host, error))
            : asio::ip::address(asio::ip::make_address_v4(parsed->host, error));
    if (error) {
        return std::nullopt;
    }
    return asio::ip::udp::endpoint(address, *parsed->port);
}

// A failure after the agent presented its certificate tells what the PIN dialog shows: the
// agent's fingerprint, whether it speaks only the older pairing, and the computer this device
// already trusts at the same address under another key.
nlohmann::json failed(const Error& error,
                      const AgentFacts& agent,
                      const std::string& address,
                      const std::filesystem::path& data_dir) {
    nlohmann::json result = failed(error);
    if (agent.fingerprint.empty()) {
        return result;
    }
    result["server_fp"] = agent.fingerprint;
    result["legacy"] = agent.legacy;
    // A trust file that cannot be read says nothing about a changed key.
    if (const auto store = TrustStore::load(data_dir)) {
        for (const auto& [fingerprint, record] : store.value().peers) {
            if (record.role == "agent" && record.last_addr == address &&
                fingerprint != agent.fingerprint) {
                result["known_fp"] = fingerprint;
                result["known_name"] = record.name;
                break;
            }
        }
    }
    return result;
}

char* connect_text(const char* address_argument,
                   const char* name_argument,
                   const char* pin_argument,
                   bool legacy_pairing) {
    const std::string address_given = argument_text(address_argument);
    std::string name = argument_text(name_argument);
    const std::string pin = argument_text(pin_argument);
    const auto address = parse_address(address_given);
    if (!address) {
        return json_text(failed(Error{"bad addr", ErrorCode::bad_address}));
    }
    const auto dir = data_dir();
    if (!dir) {
        return json_text(failed(dir.error()));
    }
    auto identity = load_or_create(controller_subject, dir.value() / "identity");
    if (!identity) {
        return json_text(failed(identity.error()));
    }
    if (name.empty()) {
        name = host_name();
    }
    auto tls = controller_tls(identity.value());
    if (!tls) {
        return json_text(failed(tls.error()));
    }
    AgentFacts agent;
    ConnectOptions options;
    options.prepared_tls = std::move(tls.value());
    options.data_dir = dir.value();
    options.idle_timeout = configured_idle_timeout();
    options.legacy_pairing = legacy_pairing;
    options.facts = &agent;
    const auto data_dir = options.data_dir;
    auto connected =
        run_on_rt(connect(*address, std::move(identity.value()), name,
                          pin.empty() ? std::nullopt : std::optional(pin), std::move(options)));
    if (!connected) {
        return json_text(failed(connected.error(), agent, address_text(*address), data_dir));
    }
    char* result = json_text(nlohmann::json{{"ok", true},
                                            {"server_fp", connected.value().server_fp()},
                                            {"server_name", connected.value().server_name()}});
    std::shared_ptr<Session> older;
    {
        auto& slot = session_slot();
        std::lock_guard lock(slot.mutex);
        older = std::move(slot.session);
        slot.session = std::make_shared<Session>(std::move(connected.value()));
    }
    // The replaced session is released outside the lock, without the orderly close (once a
    // ping still reading from it lets go).
    older.reset();
    return result;
}

int disconnect() {
    auto& slot = session_slot();
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(slot.mutex);
        session = std::move(slot.session);
    }
    if (!session) {
        return -2;
    }
    std::lock_guard reading(slot.reader_mutex);
    rt().block_on(Session::close(std::move(*session)));
    return 0;
}

int session_state() {
    auto& slot = session_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.session) {
        return -2;
    }
    switch (slot.session->liveness()) {
    case Session::Liveness::open:
        return 0;
    case Session::Liveness::ended:
        return -3;
    case Session::Liveness::ended_by_agent_user:
        return -4;
    }
    return -3;
}

int ping() {
    auto& slot = session_slot();
    std::lock_guard reading(slot.reader_mutex);
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(slot.mutex);
        session = slot.session;
    }
    if (!session) {
        return -2;
    }
    return run_on_rt(session->ping()) ? 0 : -3;
}

// Encodes and queues on the calling thread; the runtime is entered only when the send window
// is full.
int input(const char* event_argument) {
    auto event = decode_input_event(argument_text(event_argument));
    if (!event) {
        return -1;
    }
    auto frame = encode_frame(msg::Input{std::move(event.value())});
    if (!frame) {
        return -3;
    }
    auto& slot = session_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.session) {
        return -2;
    }
    if (!slot.session->send_frame(frame.value())) {
        return -3;
    }
    if (slot.session->backlogged() && !run_on_rt(slot.session->wait_send_room())) {
        return -3;
    }
    return 0;
}

} // namespace
} // namespace velto

extern "C" VELTO_EXPORT char* velto_connect(const char* addr, const char* name, const char* pin) {
    return velto::guarded([&] { return velto::connect_text(addr, name, pin, false); },
                          [] { return velto::cstr("null"); });
}

extern "C" VELTO_EXPORT char*
velto_connect_legacy(const char* addr, const char* name, const char* pin) {
    return velto::guarded([&] { return velto::connect_text(addr, name, pin, true); },
                          [] { return velto::cstr("null"); });
}

extern "C" VELTO_EXPORT int32_t velto_disconnect(void) {
    return velto::guarded([] { return velto::disconnect(); }, [] { return -2; });
}

extern "C" VELTO_EXPORT int32_t velto_session_state(void) {
    return velto::guarded([] { return velto::session_state(); }, [] { return -3; });
}

extern "C" VELTO_EXPORT int32_t velto_ping(void) {
    return velto::guarded([] { return velto::ping(); }, [] { return -3; });
}

extern "C" VELTO_EXPORT int32_t velto_input(const char* event) {
    return velto::guarded([&] { return velto::input(event); }, [] { return -3; });
}
