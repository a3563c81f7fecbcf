#include "secure/agent_server.h"

#include "common/terminal_text.h"
#include "proto/framing.h"
#include "proto/pairing.h"
#include "quic/quic_endpoint.h"
#include "secure/blocking_work.h"
#include "secure/pairing_limiter.h"
#include "secure/pairing_pin.h"
#include "secure/peer_state.h"
#include "secure/pin.h"
#include "proto/pin_exchange.h"
#include "tlsutil/tls_config.h"
#include "trust/trust_cache.h"
#include "trust/trust_store.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <mutex>
#include <optional>

namespace velto {

// State one run of the server shares with every connection it accepted.
struct AgentShared {
    AgentShared(const AgentOptions& options, const std::string& configured_pin)
        : data_dir(options.data_dir),
          pin(options.pin ? options.pin
                          : std::make_shared<PairingPin>(configured_pin, true, nullptr)),
          limiter(options.pairing_lockout,
                  [pin = pin] { pin->renew(PairingPin::Change::locked_out); }),
          make_sink(options.make_sink), log(options.log ? options.log : standard_log()),
          lockout_reason(velto::lockout_reason(options.pairing_lockout)),
          authorise_within(options.authorise_within), input_limits(options.input_limits),
          peers(options.peers ? options.peers : std::make_shared<ConnectedPeers>()) {}

    const std::filesystem::path data_dir;
    // Every trust-file access runs here (see off_network), one at a time.
    asio::thread_pool file_thread{1};
    // The file as last parsed: an unknown controller knocking again costs a stat, not a parse.
    TrustCache trust;
    // Serialises additions to the trust file, so two pairings never lose each other's record.
    std::mutex trust_mutex;
    // The PIN as it stands; each pairing attempt takes it once, when it begins.
    const std::shared_ptr<PairingPin> pin;
    // A lockout also replaces the PIN.
    PairingLimiter limiter;
    const SinkFactory make_sink;
    const std::shared_ptr<LineLogger> log;
    // Told a controller refused while the lockout runs.
    const std::string lockout_reason;
    const std::chrono::milliseconds authorise_within;
    const InputLimits input_limits;
    // Stops every session's input when the server ends.
    InputStop input_stop;
    const std::shared_ptr<ConnectedPeers> peers;
};

namespace {

using namespace std::chrono_literals;

// How long a refused controller gets to read its `Denied` before the connection is closed.
constexpr auto denied_grace = 1s;
// How long a finished session waits for the controller to acknowledge the last answers.
constexpr auto delivery_grace = 1000ms;
// Before `Ready` only `Hello` and the pairing messages arrive, and all are tiny: nobody
// unknown gets to make the agent buffer a large frame.
constexpr std::uint32_t unauthorised_frame_body = 4096;

constexpr const char* wrong_pin_reason = "пейринг не прошёл (PIN/MITM)";
constexpr const char* wrong_pin_ending = "пейринг отклонён";
constexpr const char* locked_out_ending = "пейринг отклонён: слишком много неверных PIN";
// A share that is no valid point: nothing was tested, the exchange cannot go on.
constexpr const char* aborted_reason = "пейринг прерван: неверные данные обмена";

// Adds the record to the file as it is now: a revocation or rename made while the server
// runs stays in effect.
// A file that cannot be read is left as it is and fails the pairing.
asio::awaitable<Result<void>> add_trusted(AgentShared& shared, PeerRecord record) {
    co_return co_await off_network(shared.file_thread, [&shared, &record]() -> Result<void> {
        std::lock_guard lock(shared.trust_mutex);
        auto store = shared.trust.load(shared.data_dir);
        if (!store) {
            return store.error();
        }
        return store.value().add(std::move(record), shared.data_dir);
    });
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
    auto read = co_await read_msg(stream, unauthorised_frame_body);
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
            if (!co_await input.send(std::move(event->event))) {
                co_return Error{"ввод остановлен"};
            }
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

// Stores the controller that has just proved the PIN and draws the next PIN.
asio::awaitable<Result<void>> trust_controller(AgentShared& shared,
                                               const std::string& controller,
                                               const std::string& name,
                                               const msg::Hello& hello) {
    PeerRecord record{controller, name, hello.role, std::nullopt, now()};
    if (auto saved = co_await add_trusted(shared, std::move(record)); !saved) {
        co_return saved;
    }
    shared.pin->renew(PairingPin::Change::paired);
    shared.log->out("[agent] новый доверенный контроллер: " + terminal_safe(name) + " [" +
                    controller + "]");
    co_return Result<void>{};
}

// The refusal of an attempt while a lockout runs.
asio::awaitable<Result<void>>
refuse_locked_out(QuicConnection& connection, QuicStream& stream, AgentShared& shared) {
    if (auto denied = co_await deny(connection, stream, shared.lockout_reason); !denied) {
        co_return denied;
    }
    co_return Error{locked_out_ending};
}

// The older pairing, for controllers that speak only "velto/1": the controller proves the PIN
// first, then the agent.
asio::awaitable<Result<void>> pair_by_proof(QuicConnection& connection,
                                            QuicStream& stream,
                                            const Identity& identity,
                                            const std::string& controller,
                                            const msg::Hello& hello,
                                            AgentShared& shared) {
    auto pair = co_await expect<msg::Pair>(stream, "нет Pair", "ожидался Pair");
    if (!pair) {
        co_return pair.error();
    }
    auto attempt = shared.limiter.begin();
    if (!attempt) {
        co_return co_await refuse_locked_out(connection, stream, shared);
    }
    const std::string pin = shared.pin->current();
    const auto expected = hmac_hex(pin, controller_proof_label, controller, identity.fingerprint);
    if (!expected) {
        attempt->withdrawn();
        co_return expected.error();
    }
    if (!proofs_equal(pair.value().tag_c, expected.value())) {
        attempt->failed();
        if (auto denied = co_await deny(connection, stream, wrong_pin_reason); !denied) {
            co_return denied;
        }
        co_return Error{wrong_pin_ending};
    }
    attempt->succeeded();
    if (auto stored = co_await trust_controller(shared, controller, pair.value().name, hello);
        !stored) {
        co_return stored;
    }
    const auto proof = hmac_hex(pin, agent_proof_label, identity.fingerprint, controller);
    if (!proof) {
        co_return proof.error();
    }
    const ControlMsg pair_ok = msg::PairOk{identity.fingerprint, proof.value()};
    co_return co_await write_msg(stream, pair_ok);
}

// The PIN exchange of "velto/2": the controller's share, the agent's share and confirmation
// tag, then the controller's tag. The agent answers every admitted share, so the attempt
// counts as a wrong PIN unless the controller's tag proves the PIN.
asio::awaitable<Result<void>> pair_by_exchange(QuicConnection& connection,
                                               QuicStream& stream,
                                               const Identity& identity,
                                               const std::string& controller,
                                               const msg::Hello& hello,
                                               AgentShared& shared) {
    auto start = co_await expect<msg::PairStart>(stream, "нет PairStart", "ожидался PairStart");
    if (!start) {
        co_return start.error();
    }
    auto attempt = shared.limiter.begin();
    if (!attempt) {
        co_return co_await refuse_locked_out(connection, stream, shared);
    }
    auto session_id = co_await pin_exchange_session_id(connection);
    if (!session_id) {
        attempt->withdrawn();
        co_return session_id.error();
    }
    auto exchange = PinExchange::start(cpace::Role::responder, shared.pin->current(), controller,
                                       identity.fingerprint, session_id.value());
    if (!exchange) {
        attempt->withdrawn();
        co_return exchange.error();
    }
    if (auto taken = exchange.value().receive(start.value().share); !taken) {
        attempt->withdrawn();
        if (auto denied = co_await deny(connection, stream, aborted_reason); !denied) {
            co_return denied;
        }
        co_return Error{"пейринг прерван: " + taken.error().message};
    }
    const ControlMsg reply =
        msg::PairReply{exchange.value().share_hex(), exchange.value().tag_hex()};
    if (auto sent = co_await write_msg(stream, reply); !sent) {
        co_return sent;
    }
    auto confirm = co_await expect<msg::PairConfirm>(stream, "нет PairConfirm (PIN не подошёл?)",
                                                     "ожидался PairConfirm");
    if (!confirm) {
        co_return confirm.error();
    }
    if (!exchange.value().tag_matches(confirm.value().tag)) {
        attempt->failed();
        if (auto denied = co_await deny(connection, stream, wrong_pin_reason); !denied) {
            co_return denied;
        }
        co_return Error{wrong_pin_ending};
    }
    attempt->succeeded();
    co_return co_await trust_controller(shared, controller, start.value().name, hello);
}

// Closes the connection unless disarmed in time.
class AuthorisationDeadline {
  public:
    AuthorisationDeadline(const asio::any_io_executor& executor,
                          std::shared_ptr<QuicConnection> connection,
                          std::chrono::milliseconds limit)
        : timer_(executor, limit) {
        timer_.async_wait([connection = std::move(connection),
                           expired = expired_](const asio::error_code& error) {
            if (!error) {
                *expired = true;
                connection->close(0);
            }
        });
    }
    ~AuthorisationDeadline() { timer_.cancel(); }
    AuthorisationDeadline(const AuthorisationDeadline&) = delete;
    AuthorisationDeadline& operator=(const AuthorisationDeadline&) = delete;

    void disarm() { timer_.cancel(); }
    bool expired() const { return *expired_; }

  private:
    asio::steady_timer timer_;
    std::shared_ptr<std::atomic<bool>> expired_ = std::make_shared<std::atomic<bool>>(false);
};

asio::awaitable<Result<void>> converse(QuicConnection& connection,
                                       const Identity& identity,
                                       const AgentConfig& config,
                                       AgentShared& shared,
                                       AuthorisationDeadline& deadline) {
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

    const auto trusted = co_await off_network(
        shared.file_thread, [&shared] { return shared.trust.load(shared.data_dir); });
    if (!trusted) {
        co_return trusted.error();
    }
    if (!trusted.value().is_trusted(*controller)) {
        const ControlMsg need_pairing = msg::NeedPairing{};
        if (auto sent = co_await write_msg(stream, need_pairing); !sent) {
            co_return sent;
        }
        // One co_await per statement: GCC 12 destroys results awaited inside a conditional
        // expression twice.
        Result<void> paired;
        if (connection.application_protocol() == velto_alpn_v2) {
            paired = co_await pair_by_exchange(connection, stream, identity, *controller,
                                               hello.value(), shared);
        } else {
            paired = co_await pair_by_proof(connection, stream, identity, *controller,
                                            hello.value(), shared);
        }
        if (!paired) {
            co_return paired;
        }
    }

    deadline.disarm();
    connection.mark_authorised();
    const ControlMsg ready = msg::Ready{config.name, config.os};
    if (auto sent = co_await write_msg(stream, ready); !sent) {
        co_return sent;
    }
    shared.log->out("[agent] сессия авторизована [" + *controller + "]");

    auto input =
        start_input_thread(shared.make_sink, config.sens, shared.input_stop, shared.input_limits);
    // The person at this computer may end the session: its input stops at once (what is
    // queued is dropped, held buttons are released) and the controller is told why.
    auto ended_here = std::make_shared<std::atomic<bool>>(false);
    auto listed =
        ConnectedPeers::add(shared.peers, {hello.value().name, *controller},
                            [ended_here, stop = input->stopper(),
                             weak = std::weak_ptr<QuicConnection>(connection.shared_from_this())] {
                                ended_here->store(true);
                                stop();
                                if (auto open = weak.lock()) {
                                    open->close(closed_by_agent_user);
                                }
                            });
    auto ended = co_await session_loop(stream, *input);
    // The input thread finishes the queue and ends; the session leaves the list.
    input.reset();
    listed.reset();
    if (ended_here->load()) {
        shared.log->out("[agent] контроллер отключён на этом компьютере [" + *controller + "]");
        co_return Result<void>{};
    }
    if (ended) {
        // The controller ended its side: end ours and let it have the last answers before the
        // connection is closed.
        if (auto finished = co_await stream.finish(); finished) {
            co_await stream.wait_delivered(delivery_grace);
        }
    }
    co_return ended;
}

// Every address of this computer: IPv6 and IPv4 through one dual-stack socket, or IPv4 alone
// on a system without IPv6.
asio::ip::address listen_address(asio::io_context& context) {
    asio::ip::udp::socket probe(context);
    asio::error_code error;
    probe.open(asio::ip::udp::v6(), error);
    if (error) {
        return asio::ip::address_v4::any();
    }
    return asio::ip::address_v6::any();
}

asio::awaitable<void> connection_task(std::shared_ptr<QuicConnection> connection,
                                      Identity identity,
                                      AgentConfig config,
                                      std::shared_ptr<AgentShared> shared) {
    auto ended = co_await handle_conn(connection, identity, config, shared);
    if (!ended) {
        // The text may quote what the peer sent.
        shared->log->err("[agent] соединение закрыто: " + terminal_safe(ended.error().message));
    }
}

} // namespace

asio::awaitable<Result<void>> handle_conn(const std::shared_ptr<QuicConnection>& connection,
                                          const Identity& identity,
                                          const AgentConfig& config,
                                          const std::shared_ptr<AgentShared>& shared) {
    AuthorisationDeadline deadline(co_await asio::this_coro::executor, connection,
                                   shared->authorise_within);
    auto ended = co_await converse(*connection, identity, config, *shared, deadline);
    if (!ended && deadline.expired()) {
        ended = Error{"не авторизован вовремя: соединение закрыто"};
    }
    // Closing at once tells the controller the session is over, so its close returns
    // promptly instead of waiting out the idle timeout.
    connection->close(0);
    co_return ended;
}

asio::awaitable<Result<void>>
run_agent(Identity identity, AgentConfig config, AgentOptions options) {
    auto shared = std::make_shared<AgentShared>(options, config.pin);
    // However the server ends, every session's input stops with it.
    struct StopInputOnExit {
        InputStop& input;
        ~StopInputOnExit() { input.stop(); }
    } stop_input{shared->input_stop};
    auto server_config = quic_server_config(identity, options.tls);
    if (!server_config) {
        co_return server_config.error();
    }
    server_config.value().transport.idle_timeout = options.idle_timeout;
    server_config.value().admission = options.admission;

    auto executor = co_await asio::this_coro::executor;
    auto& context = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
    auto opened = QuicServerEndpoint::open(context, std::move(server_config.value()),
                                           {listen_address(context), config.port});
    if (!opened) {
        co_return opened.error();
    }
    QuicServerEndpoint& server = *opened.value();
    shared->log->out("[agent] защищённый канал :" + std::to_string(server.port()) +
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
