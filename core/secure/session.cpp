#include "secure/session.h"

#include "proto/framing.h"
#include "proto/pairing.h"
#include "proto/pin_exchange.h"
#include "secure/pairing_limiter.h"
#include "secure/peer_state.h"
#include "tlsutil/tls_config.h"
#include "trust/trust_store.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace velto {
namespace {

// The one server name every agent is addressed by.
constexpr const char* agent_server_name = "velto";
constexpr const char* agent_check_failed = "проверка агента не прошла (MITM?)";

Error agent_unverified() {
    return Error{agent_check_failed, ErrorCode::agent_unverified};
}

Error unexpected(const char* text) {
    return Error{text, ErrorCode::protocol};
}

// The agent's refusal at any step but the PIN's.
Error refusal(const msg::Denied& denied) {
    return Error{denied.reason, ErrorCode::refused};
}

// The agent's refusal of our PIN proof: a wrong PIN, or a lockout after too many.
Error pin_refusal(const msg::Denied& denied) {
    const bool locked = denied.reason.starts_with(lockout_reason_start);
    return Error{denied.reason, locked ? ErrorCode::locked_out : ErrorCode::pin_wrong};
}

// Reads one answer; the end of the stream (the agent closed it) becomes `missing`.
asio::awaitable<Result<ControlMsg>> answer(QuicStream& stream, const char* missing) {
    auto read = co_await read_msg(stream);
    if (!read) {
        co_return read.error();
    }
    if (!read.value()) {
        co_return Error{missing, ErrorCode::refused};
    }
    co_return std::move(*read.value());
}

// The agent's last word after a pairing: `Ready`, or its refusal.
asio::awaitable<Result<msg::Ready>> ready_after_pairing(QuicStream& stream) {
    auto ready = co_await answer(stream, "нет Ready");
    if (!ready) {
        co_return ready.error();
    }
    if (auto* denied = std::get_if<msg::Denied>(&ready.value())) {
        co_return refusal(*denied);
    }
    if (auto* message = std::get_if<msg::Ready>(&ready.value())) {
        co_return std::move(*message);
    }
    co_return unexpected("ожидался Ready");
}

// The agent's refusal of our share: a lockout, a share it could not use, or (from an agent
// that checks the PIN some other way) a wrong PIN.
Error exchange_refusal(const msg::Denied& denied) {
    if (denied.reason == pairing_aborted_text) {
        return Error{denied.reason, ErrorCode::pairing_aborted};
    }
    return pin_refusal(denied);
}

// Pairs over "velto/2": sends this side's share, checks the agent's confirmation, and only
// then sends its own, so an agent that does not know the PIN learns nothing it could test a
// guess against.
asio::awaitable<Result<msg::Ready>> pair_by_exchange(QuicConnection& connection,
                                                     QuicStream& stream,
                                                     const Identity& identity,
                                                     const std::string& agent_fp,
                                                     const std::string& name,
                                                     const std::string& pin) {
    auto session_id = co_await pin_exchange_session_id(connection);
    if (!session_id) {
        co_return session_id.error();
    }
    auto exchange = PinExchange::start(cpace::Role::initiator, pin, identity.fingerprint, agent_fp,
                                       session_id.value());
    if (!exchange) {
        co_return exchange.error();
    }
    const ControlMsg start = msg::PairStart{name, exchange.value().share_hex()};
    if (auto sent = co_await write_msg(stream, start); !sent) {
        co_return sent.error();
    }
    auto reply = co_await answer(stream, "нет PairReply");
    if (!reply) {
        co_return reply.error();
    }
    if (auto* denied = std::get_if<msg::Denied>(&reply.value())) {
        co_return exchange_refusal(*denied);
    }
    const auto* agent = std::get_if<msg::PairReply>(&reply.value());
    if (agent == nullptr) {
        co_return unexpected("ожидался PairReply");
    }
    if (!exchange.value().receive(agent->share)) {
        co_return Error{pairing_aborted_text, ErrorCode::pairing_aborted};
    }
    if (!exchange.value().tag_matches(agent->tag)) {
        co_return Error{wrong_pin_text, ErrorCode::pin_wrong};
    }
    const ControlMsg confirm = msg::PairConfirm{exchange.value().tag_hex()};
    if (auto sent = co_await write_msg(stream, confirm); !sent) {
        co_return sent.error();
    }
    co_return co_await ready_after_pairing(stream);
}

// Pairs over "velto/1" after `NeedPairing`: sends the proof, checks the agent's, and returns
// its `Ready`.
asio::awaitable<Result<msg::Ready>> pair_by_proof(QuicStream& stream,
                                                  const Identity& identity,
                                                  const std::string& agent_fp,
                                                  const std::string& name,
                                                  const std::string& pin) {
    const auto tag_c = hmac_hex(pin, controller_proof_label, identity.fingerprint, agent_fp);
    if (!tag_c) {
        co_return tag_c.error();
    }
    const ControlMsg pair_msg = msg::Pair{name, tag_c.value()};
    if (auto sent = co_await write_msg(stream, pair_msg); !sent) {
        co_return sent.error();
    }
    auto reply = co_await answer(stream, "нет PairOk");
    if (!reply) {
        co_return reply.error();
    }
    if (auto* denied = std::get_if<msg::Denied>(&reply.value())) {
        co_return pin_refusal(*denied);
    }
    const auto* ok = std::get_if<msg::PairOk>(&reply.value());
    if (ok == nullptr) {
        co_return unexpected("ожидался PairOk");
    }
    const auto tag_s = hmac_hex(pin, agent_proof_label, ok->fp, identity.fingerprint);
    if (!tag_s) {
        co_return tag_s.error();
    }
    // Both comparisons always run, so timing does not tell which one failed.
    const bool proof_good = proofs_equal(ok->tag_s, tag_s.value());
    const bool fp_good = proofs_equal(ok->fp, agent_fp);
    if (!proof_good || !fp_good) {
        co_return agent_unverified();
    }
    co_return co_await ready_after_pairing(stream);
}

} // namespace

Session::Session(std::unique_ptr<QuicClientEndpoint> endpoint,
                 std::shared_ptr<QuicConnection> connection,
                 std::unique_ptr<QuicStream> stream,
                 std::string server_fp,
                 std::string server_name,
                 std::chrono::milliseconds close_within)
    : endpoint_(std::move(endpoint)), connection_(std::move(connection)),
      stream_(std::move(stream)), server_fp_(std::move(server_fp)),
      server_name_(std::move(server_name)), close_within_(close_within) {}

Session::~Session() {
    stream_.reset();
    connection_.reset();
    endpoint_.reset();
}

Session::Liveness Session::liveness() const {
    const auto ended = connection_->ended();
    if (!ended) {
        return Liveness::open;
    }
    const bool by_user = ended->origin == CloseReason::Origin::peer && ended->application &&
                         ended->code == closed_by_agent_user;
    return by_user ? Liveness::ended_by_agent_user : Liveness::ended;
}

asio::awaitable<Result<void>> Session::ping() {
    // Through the same queue as the events, so the Ping never overtakes one sent before it.
    if (auto sent = send(msg::Ping{}); !sent) {
        co_return sent;
    }
    auto read = co_await read_msg(*stream_);
    if (!read) {
        co_return read.error();
    }
    if (!read.value() || !std::holds_alternative<msg::Pong>(*read.value())) {
        co_return unexpected("нет Pong");
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> Session::input(InputEvent event) {
    if (auto sent = send(msg::Input{std::move(event)}); !sent) {
        co_return sent;
    }
    if (backlogged()) {
        co_return co_await wait_send_room();
    }
    co_return Result<void>{};
}

Result<void> Session::send(const ControlMsg& message) {
    auto frame = encode_frame(message);
    if (!frame) {
        return frame.error();
    }
    return send_frame(frame.value());
}

Result<void> Session::send_frame(std::string_view frame) {
    return stream_->queue_write(frame);
}

bool Session::backlogged() const {
    return stream_->send_backlog() > stream_send_window;
}

asio::awaitable<Result<void>> Session::wait_send_room() {
    co_return co_await stream_->wait_send_room();
}

asio::awaitable<void> Session::close(Session session) {
    (void)co_await session.stream_->finish();
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer bound(co_await asio::this_coro::executor, session.close_within_);
    (void)co_await (session.endpoint_->wait_idle() || bound.async_wait(asio::use_awaitable));
}

std::string address_text(const asio::ip::udp::endpoint& address) {
    const std::string port = std::to_string(address.port());
    if (address.address().is_v6()) {
        return "[" + address.address().to_string() + "]:" + port;
    }
    return address.address().to_string() + ":" + port;
}

asio::awaitable<Result<Session>> connect(asio::ip::udp::endpoint address,
                                         Identity identity,
                                         std::string name,
                                         std::optional<std::string> pin,
                                         ConnectOptions options) {
    auto config = options.prepared_tls
                      ? Result<QuicClientConfig>(QuicClientConfig{options.prepared_tls, {}})
                      : quic_client_config(identity, options.tls);
    if (!config) {
        co_return config.error();
    }
    config.value().transport.idle_timeout = options.idle_timeout;
    config.value().transport.keep_alive = options.keep_alive;
    auto executor = co_await asio::this_coro::executor;
    auto& context = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
    // A socket of the agent's address family, bound to every address of it.
    const asio::ip::address any = address.address().is_v6()
                                      ? asio::ip::address(asio::ip::address_v6::any())
                                      : asio::ip::address(asio::ip::address_v4::any());
    auto opened = QuicClientEndpoint::open(context, std::move(config.value()), {any, 0});
    if (!opened) {
        co_return opened.error();
    }
    const std::string server_name = agent_server_name;
    // Hello goes out with the handshake's last flight rather than a round trip later.
    auto connected =
        co_await opened.value()->connect(address, server_name, QuicClientEndpoint::Wait::completed);
    if (!connected) {
        co_return connected.error();
    }
    const auto agent_fp = peer_fp(*connected.value());
    if (!agent_fp) {
        co_return Error{"нет сертификата агента", ErrorCode::agent_unverified};
    }
    // Anything but "velto/2" is the older protocol: the handshake admits only ours.
    const bool legacy = connected.value()->application_protocol() != velto_alpn_v2;
    if (options.facts != nullptr) {
        *options.facts = AgentFacts{*agent_fp, legacy};
    }
    auto stream = co_await connected.value()->open_stream();
    if (!stream) {
        co_return stream.error();
    }
    QuicStream& control = *stream.value();
    const ControlMsg hello = msg::Hello{name, "controller", identity.fingerprint};
    if (auto sent = co_await write_msg(control, hello); !sent) {
        co_return sent.error();
    }
    // A certificate the agent refuses is reported as such, not as a missing answer.
    if (auto confirmed = co_await connected.value()->wait_established(); !confirmed) {
        co_return confirmed.error();
    }

    auto reply = co_await answer(control, "нет ответа агента");
    if (!reply) {
        co_return reply.error();
    }
    std::string agent_name;
    if (auto* ready = std::get_if<msg::Ready>(&reply.value())) {
        const auto store = TrustStore::load(options.data_dir);
        if (!store) {
            co_return store.error();
        }
        if (!store.value().is_trusted(*agent_fp)) {
            co_return agent_unverified();
        }
        agent_name = ready->name;
    } else if (auto* denied = std::get_if<msg::Denied>(&reply.value())) {
        co_return refusal(*denied);
    } else if (std::holds_alternative<msg::NeedPairing>(reply.value())) {
        if (!pin) {
            co_return Error{pin_required_text, ErrorCode::pin_required};
        }
        if (legacy && !options.legacy_pairing) {
            co_return Error{legacy_pairing_text, ErrorCode::legacy_pairing};
        }
        // Before pairing: a trust file that cannot be read fails here, not after the agent
        // has stored this controller.
        auto store = TrustStore::load(options.data_dir);
        if (!store) {
            co_return store.error();
        }
        // One co_await per statement: GCC 12 destroys results awaited inside a conditional
        // expression twice.
        Result<msg::Ready> ready = Error{};
        if (legacy) {
            ready = co_await pair_by_proof(control, identity, *agent_fp, name, *pin);
        } else {
            ready = co_await pair_by_exchange(*connected.value(), control, identity, *agent_fp,
                                              name, *pin);
        }
        if (!ready) {
            co_return ready.error();
        }
        agent_name = ready.value().name;
        PeerRecord record{*agent_fp, agent_name, "agent", address_text(address), now()};
        if (auto saved = store.value().add(std::move(record), options.data_dir); !saved) {
            co_return saved.error();
        }
    } else {
        co_return unexpected("неожиданный ответ");
    }
    co_return Session(std::move(opened.value()), std::move(connected.value()),
                      std::move(stream.value()), *agent_fp, std::move(agent_name),
                      options.close_within);
}

} // namespace velto
