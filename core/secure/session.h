#pragma once

#include "common/result.h"
#include "identity/identity.h"
#include "proto/control_msg.h"
#include "proto/input_event.h"
#include "quic/quic_connection.h"
#include "quic/quic_endpoint.h"
#include "tlsutil/tls_config.h"

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velto {

// What a connect attempt learnt about the agent, however the attempt ended.
struct AgentFacts {
    // Fingerprint of the certificate the agent presented; empty when the handshake failed.
    std::string fingerprint;
    // The agent speaks only "velto/1", whose PIN pairing a fake agent can turn into the PIN.
    bool legacy = false;
};

// The controller's surroundings; the defaults are the product's, tests replace them.
struct ConnectOptions {
    // Where "trust.json" lives; callers always set it (there is no safe default).
    std::filesystem::path data_dir;
    // A connection silent for this long ends.
    std::chrono::milliseconds idle_timeout{30'000};
    // Probes that keep the session open however long the person rests, and notice within
    // seconds an agent that vanished without a word.
    std::optional<KeepAlive> keep_alive = KeepAlive{};
    // How long close() waits for the agent to close the connection before dropping it.
    std::chrono::milliseconds close_within{1'000};
    // The person agreed, for this attempt, to pair the older way with an agent that speaks
    // only "velto/1". Without it no proof derived from the PIN is sent to such an agent.
    bool legacy_pairing = false;
    // Filled in as soon as the agent's certificate is known, when set.
    AgentFacts* facts = nullptr;
    // The product's TLS setup; tests play an older controller with it.
    TlsOptions tls{};
    // Credentials already built from the same identity (quic_client_config), reused rather
    // than built again for every connect; `tls` is then not consulted.
    std::shared_ptr<const TlsContext> prepared_tls = nullptr;
};

// The failure when the agent wants a PIN and none was given.
inline constexpr const char* pin_required_text = "требуется PIN для пейринга";
// The failure when an agent that speaks only "velto/1" wants a PIN and the person has not
// agreed to the older pairing.
inline constexpr const char* legacy_pairing_text =
    "этот компьютер поддерживает только старый, менее надёжный пейринг — нужно согласие";
// The failure when the agent's confirmation of the PIN exchange does not match: a wrong PIN,
// or not the computer it claims to be.
inline constexpr const char* wrong_pin_text = "пейринг не прошёл (PIN/MITM)";
// The failure when the agent's share of the PIN exchange is unusable.
inline constexpr const char* pairing_aborted_text = "пейринг прерван: неверные данные обмена";

// The controller's authorised session with one agent. Moved, never copied; used by one caller
// at a time. Releasing it without close() closes the connection at once.
class Session {
  public:
    Session(std::unique_ptr<QuicClientEndpoint> endpoint,
            std::shared_ptr<QuicConnection> connection,
            std::unique_ptr<QuicStream> stream,
            std::string server_fp,
            std::string server_name,
            std::chrono::milliseconds close_within);
    Session(Session&&) noexcept = default;
    Session& operator=(Session&&) noexcept = default;
    ~Session();

    // Where the session stands, read without waiting.
    enum class Liveness {
        open,
        // Ended from the other side or by the network (closed, timed out, lost).
        ended,
        // The person at the agent ended it: a caller should not reconnect by itself.
        ended_by_agent_user,
    };
    Liveness liveness() const;

    // Fingerprint of the certificate the agent presented on this connection.
    const std::string& server_fp() const { return server_fp_; }
    // The agent's display name from its `Ready`.
    const std::string& server_name() const { return server_name_; }

    // Sends `Ping` and waits for `Pong`.
    asio::awaitable<Result<void>> ping();
    // Sends one event; no answer is awaited. Waits only while the send window is full.
    asio::awaitable<Result<void>> input(InputEvent event);

    // Callable from any thread, also while ping() waits: queues the message behind those sent
    // before and returns at once. Fails once the connection or the stream has ended.
    Result<void> send(const ControlMsg& message);
    // The same for a frame already encoded (encode_frame), so callers encode outside locks.
    Result<void> send_frame(std::string_view frame);
    // True while more than the send window is unacknowledged; then wait_send_room() before
    // sending more.
    bool backlogged() const;
    asio::awaitable<Result<void>> wait_send_room();
    // Finishes the control stream and waits until the agent has closed the connection, at
    // most `close_within` (given to connect); then everything is released, which tells an agent
    // still there that the connection is over.
    static asio::awaitable<void> close(Session session);

  private:
    // Declared first so that it is released last, after the stream and the connection.
    std::unique_ptr<QuicClientEndpoint> endpoint_;
    std::shared_ptr<QuicConnection> connection_;
    // The control stream, both halves: the session has one reader and one writer at a time.
    std::unique_ptr<QuicStream> stream_;
    std::string server_fp_;
    std::string server_name_;
    std::chrono::milliseconds close_within_;
};

// Opens a connection to the agent on the caller's executor (an io_context's), greets it,
// pairs with `pin` when the agent asks, verifies the agent and returns the session. Over
// "velto/2" the pairing is the PIN exchange, which proves the PIN to the agent only after the
// agent has proved it; over "velto/1" the older proofs, and only with
// `options.legacy_pairing`. Every failure is a value whose text says what went wrong.
asio::awaitable<Result<Session>> connect(asio::ip::udp::endpoint address,
                                         Identity identity,
                                         std::string name,
                                         std::optional<std::string> pin,
                                         ConnectOptions options = {});

// The address as the trust store keeps it: "1.2.3.4:45400" or "[::1]:45400".
std::string address_text(const asio::ip::udp::endpoint& address);

} // namespace velto
