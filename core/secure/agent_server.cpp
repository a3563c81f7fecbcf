#include "secure/agent_server.h"

#include "proto/framing.h"
#include "proto/pairing.h"
#include "quic/quic_endpoint.h"
#include "secure/pairing_limiter.h"
#include "secure/peer_state.h"
#include "tlsutil/tls_config.h"
#include "trust/trust_store.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <iostream>
#include <mutex>
#include <optional>

namespace velto {

// State one run of the server shares with every connection it accepted.
struct AgentShared {
    AgentShared(std::filesystem::path dir,
                std::chrono::steady_clock::duration lockout,
                SinkFactory sink)
        : data_dir(std::move(dir)), limiter(lockout), make_sink(std::move(sink)) {}

    const std::filesystem::path data_dir;
    // Serialises additions to the trust file, so two pairings never lose each other's record.
    std::mutex trust_mutex;
    PairingLimiter limiter;
    const SinkFactory make_sink;
};

namespace {

using namespace std::chrono_literals;

// How long a refused controller gets to read its `Denied` before the connection is closed.
constexpr auto denied_grace = 1s;

constexpr const char* too_many_pins = "слишком много неверных PIN — подождите 30 с";

void out_line(const std::string& text) {
    std::cout << (text + "\n") << std::flush;
}

// A name the controller chose, fit for one log line: control characters (a line feed could
// forge a further line) become "?".
std::string loggable(std::string name) {
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return name;
}

// Adds the record to the file as it is now: a revocation or rename made while the server
// runs stays in effect.
Result<void> add_trusted(AgentShared& shared, PeerRecord record) {
    std::lock_guard lock(shared.trust_mutex);
    TrustStore store = TrustStore::load(shared.data_dir);
    return store.add(std::move(record), shared.data_dir);
}

// Sends the refusal and lets the controller read it: the send side is finished and the
// connection stays open until the controller closes it or the grace period ends.
asio::awaitable<Result<void>>
deny(QuicConnection& connection, QuicStream& stream, const std::string& reason) {
    const ControlMsg denied = msg::Denied{reason};
    if (auto sent = co_await write_msg(stream, denied); !sent) {
        co_return sent;
    }
    (void)co_await stream.finish();
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer grace(co_await asio::this_coro::executor, denied_grace);
    (void)co_await (connection.wait_closed() || grace.async_wait(asio::use_awaitable));
    co_return Result<void>{};
}

// Reads the next message; a missing one becomes `missing`, a message of another kind
// `unexpected`.
template <class Expected>
asio::awaitable<Result<Expected>>
expect(QuicStream& stream, const char* missing, const char* unexpected) {
    auto read = co_await read_msg(stream);
    if (!read) {
        co_return read.error();
    }
    if (!read.value()) {
        co_return Error{missing};
    }
    if (auto* message = std::get_if<Expected>(&*read.value())) {
        co_return std::move(*message);
    }
    co_return Error{unexpected};
}

// The authorised session: answers and queues until the controller ends its stream.
asio::awaitable<Result<void>> session_loop(QuicStream& stream, InputSender& input) {
    for (;;) {
        auto read = co_await read_msg(stream);
        if (!read) {
            co_return read.error();
        }
        if (!read.value()) {
            co_return Result<void>{};
        }
        ControlMsg& message = *read.value();
        std::optional<ControlMsg> answer;
        if (auto* event = std::get_if<msg::Input>(&message)) {
            input.send(std::move(event->event));
        } else if (std::holds_alternative<msg::Ping>(message)) {
            answer = msg::Pong{};
        } else if (std::holds_alternative<msg::UiQuery>(message)) {
            answer = msg::UiTree{};
        } else if (std::holds_alternative<msg::UiAction>(message)) {
            answer = msg::Ok{};
        }
        if (answer) {
            if (auto sent = co_await write_msg(stream, *answer); !sent) {
                co_return sent;
            }
        }
    }
}

asio::awaitable<Result<void>> converse(QuicConnection& connection,
                                       const Identity& identity,
                                       const AgentConfig& config,
                                       AgentShared& shared) {
    if (auto up = co_await connection.wait_established(); !up) {
        co_return up;
    }
    const auto controller = peer_fp(connection);
    if (!controller) {
        co_return Error{"нет сертификата контроллера"};
    }
    auto accepted = co_await connection.accept_stream();
    if (!accepted) {
        co_return accepted.error();
    }
    QuicStream& stream = *accepted.value();

    auto hello = co_await expect<msg::Hello>(stream, "нет Hello", "ожидался Hello");
    if (!hello) {
        co_return hello.error();
    }
    if (!proofs_equal(hello.value().fp, *controller)) {
        const std::string reason = "fp mismatch";
        if (auto denied = co_await deny(connection, stream, reason); !denied) {
            co_return denied;
        }
        co_return Error{"fp в Hello не совпал с TLS"};
    }

    if (!TrustStore::load(shared.data_dir).is_trusted(*controller)) {
        const ControlMsg need_pairing = msg::NeedPairing{};
        if (auto sent = co_await write_msg(stream, need_pairing); !sent) {
            co_return sent;
        }
        auto pair = co_await expect<msg::Pair>(stream, "нет Pair", "ожидался Pair");
        if (!pair) {
            co_return pair.error();
        }
        if (!shared.limiter.may_try()) {
            const std::string reason = too_many_pins;
            if (auto denied = co_await deny(connection, stream, reason); !denied) {
                co_return denied;
            }
            co_return Error{"пейринг отклонён: слишком много неверных PIN"};
        }
        const auto expected =
            hmac_hex(config.pin, controller_proof_label, *controller, identity.fingerprint);
        if (!expected) {
            co_return expected.error();
        }
        if (!proofs_equal(pair.value().tag_c, expected.value())) {
            shared.limiter.record_failure();
            const std::string reason = "пейринг не прошёл (PIN/MITM)";
            auto denied = co_await deny(connection, stream, reason);
            if (!denied) {
                co_return denied;
            }
            co_return Error{"пейринг отклонён"};
        }
        shared.limiter.record_success();
        PeerRecord record{*controller, pair.value().name, hello.value().role, std::nullopt, now()};
        if (auto saved = add_trusted(shared, std::move(record)); !saved) {
            co_return saved;
        }
        const auto proof =
            hmac_hex(config.pin, agent_proof_label, identity.fingerprint, *controller);
        if (!proof) {
            co_return proof.error();
        }
        const ControlMsg pair_ok = msg::PairOk{identity.fingerprint, proof.value()};
        if (auto sent = co_await write_msg(stream, pair_ok); !sent) {
            co_return sent;
        }
        out_line("[agent] новый доверенный контроллер: " + loggable(pair.value().name) + " [" +
                 *controller + "]");
    }

    const ControlMsg ready = msg::Ready{config.name, config.os};
    if (auto sent = co_await write_msg(stream, ready); !sent) {
        co_return sent;
    }
    out_line("[agent] сессия авторизована [" + *controller + "]");

    // Declared in this order so that the input sender goes first (the thread finishes the
    // queue), then the guard (the connected peer is cleared).
    auto guard = std::make_unique<PeerGuard>(hello.value().name);
    auto input = start_input_thread(shared.make_sink, config.sens);
    auto ended = co_await session_loop(stream, *input);
    input.reset();
    guard.reset();
    co_return ended;
}

asio::awaitable<void> connection_task(std::shared_ptr<QuicConnection> connection,
                                      Identity identity,
                                      AgentConfig config,
                                      std::shared_ptr<AgentShared> shared) {
    auto ended = co_await handle_conn(connection, identity, config, shared);
    if (!ended) {
        std::cerr << ("[agent] соединение закрыто: " + ended.error().message + "\n") << std::flush;
    }
}

} // namespace

asio::awaitable<Result<void>> handle_conn(const std::shared_ptr<QuicConnection>& connection,
                                          const Identity& identity,
                                          const AgentConfig& config,
                                          const std::shared_ptr<AgentShared>& shared) {
    auto ended = co_await converse(*connection, identity, config, *shared);
    // Closing at once tells the controller the session is over, so its close returns
    // promptly instead of waiting out the idle timeout.
    connection->close(0);
    co_return ended;
}

asio::awaitable<Result<void>>
run_agent(Identity identity, AgentConfig config, AgentOptions options) {
    auto shared =
        std::make_shared<AgentShared>(options.data_dir, options.pairing_lockout, options.make_sink);
    auto server_config = quic_server_config(identity);
    if (!server_config) {
        co_return server_config.error();
    }
    server_config.value().transport.idle_timeout = options.idle_timeout;

    auto executor = co_await asio::this_coro::executor;
    auto& context = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
    auto opened = QuicServerEndpoint::open(context, std::move(server_config.value()),
                                           {asio::ip::address_v4::any(), config.port});
    if (!opened) {
        co_return opened.error();
    }
    QuicServerEndpoint& server = *opened.value();
    out_line("[agent] защищённый канал :" + std::to_string(server.port()) +
             "  отпечаток=" + identity.fingerprint);
    if (options.on_listening) {
        options.on_listening(server.port());
    }

    for (;;) {
        std::optional<Result<std::shared_ptr<QuicConnection>>> accepted;
        try {
            accepted.emplace(co_await server.accept());
        } catch (const std::exception&) {
            // Cancellation of the server task: stop accepting.
        }
        if (!accepted || !*accepted) {
            break;
        }
        // On the connection's own strand every stream operation runs without a hand-off.
        const QuicStrand strand = accepted->value()->strand();
        asio::co_spawn(strand,
                       connection_task(std::move(accepted->value()), identity, config, shared),
                       asio::detached);
    }
    // A cancelled task would fail every further wait; closing must still run to free the port.
    co_await asio::this_coro::reset_cancellation_state();
    co_await server.close();
    co_return Result<void>{};
}

} // namespace velto
