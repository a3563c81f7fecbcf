#pragma once

#include "common/result.h"
#include "quic/close_reason.h"
#include "quic/quic_config.h"
#include "quic/stream_buffers.h"

#include <asio/ip/udp.hpp>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velto {

// Nanoseconds on a monotonic clock chosen by the caller (the real one at the edge, a fake one
// in tests).
using Timestamp = uint64_t;
constexpr Timestamp no_timeout = UINT64_MAX;

// Connection IDs are this long on both sides, so short-header packets can be routed.
constexpr size_t connection_id_length = 16;

// Key from which stateless reset tokens are derived: token = HMAC-SHA-256(key, CID)[0..16].
using ResetKey = std::array<uint8_t, 32>;
std::array<uint8_t, 16> reset_token(const ResetKey& key, std::span<const uint8_t> cid);

// One QUIC connection without any I/O: fed datagrams and the current time, it yields
// datagrams to send and the next time it wants to be woken. Not thread-safe; the edge keeps
// each engine on one strand.
class QuicEngine {
  public:
    enum class State {
        handshaking, // keys and certificates are being exchanged
        open,        // handshake confirmed: streams carry data
        closing,     // this side sent CONNECTION_CLOSE and repeats it until the deadline
        draining,    // the peer closed; nothing is sent until the deadline
        closed,      // over: the engine can be discarded
    };

    static Result<std::unique_ptr<QuicEngine>> client(const QuicClientConfig& config,
                                                      const std::string& server_name,
                                                      const asio::ip::udp::endpoint& local,
                                                      const asio::ip::udp::endpoint& remote,
                                                      const ResetKey& reset_key,
                                                      Timestamp now);
    // `first_packet` is the client's Initial that created the connection; feed it with
    // receive() afterwards like any other datagram. `retried_from` is the client's first
    // destination CID when that Initial answered our Retry (its token already verified).
    static Result<std::unique_ptr<QuicEngine>>
    server(const QuicServerConfig& config,
           std::span<const uint8_t> first_packet,
           const asio::ip::udp::endpoint& local,
           const asio::ip::udp::endpoint& remote,
           const ResetKey& reset_key,
           Timestamp now,
           const std::optional<ngtcp2_cid>& retried_from = std::nullopt);
    ~QuicEngine();
    QuicEngine(const QuicEngine&) = delete;
    QuicEngine& operator=(const QuicEngine&) = delete;

    // Processes one datagram from the peer.
    void receive(std::span<const uint8_t> datagram, Timestamp now);
    // Returns the datagrams to send now (possibly none). At most max_burst per call: when
    // that many come back, call again soon.
    static constexpr size_t max_burst = 64;
    std::vector<std::string> flush(Timestamp now);
    // When on_timeout() wants to run next, or no_timeout.
    Timestamp next_timeout() const;
    void on_timeout(Timestamp now);

    // Starts an orderly close with an application code: CONNECTION_CLOSE goes out with the
    // next flush() and the closing period (3 x PTO) follows.
    void close(uint64_t app_error_code, Timestamp now);
    // Ends at once: one CONNECTION_CLOSE with the next flush(), no closing period.
    void abandon(const std::string& why, Timestamp now);
    // Ends at once, sending nothing: the network refuses to carry packets to the peer.
    void unreachable(const std::string& why, Timestamp now);

    State state() const { return state_; }
    bool established() const { return state_ == State::open; }
    // True from the moment this side finished its handshake: streams may carry data. For a
    // client that is before confirmation, while a refusal of its certificate may still come.
    bool handshake_completed() const { return completed_; }
    // Set as soon as the connection stops being usable (closing, draining or closed).
    const std::optional<CloseReason>& close_reason() const { return reason_; }
    // DER bytes of the first certificate the peer presented; empty when there was none.
    std::string peer_certificate() const;
    // The application protocol the handshake settled on; empty before it is complete.
    std::string application_protocol() const;
    // `length` bytes from the TLS exporter of this connection (RFC 8446, section 7.5) under
    // `label` with an empty context: the same on both ends, unrelated across connections.
    // Fails before the handshake is complete.
    Result<std::string> export_keying_material(std::string_view label, size_t length) const;
    // Connection IDs under which the peer may address this connection.
    std::vector<std::string> routing_ids() const;
    // Changes whenever routing_ids() may have changed.
    uint64_t routing_generation() const { return routing_generation_; }

    // Streams. All return errors instead of touching a stream the engine does not know.
    Result<int64_t> open_stream();
    std::optional<int64_t> take_incoming_stream();
    StreamBuffers* stream(int64_t id);
    // Copies received bytes out and grants the peer the same amount of new credit.
    size_t read(int64_t id, std::span<std::byte> out);
    Result<void> write(int64_t id, std::string_view bytes);
    Result<void> finish(int64_t id);
    // Abandons a stream in both directions (its owner went away before finishing it).
    void reset_stream(int64_t id, uint64_t app_error_code);

  private:
    friend struct EngineCallbacks;
    QuicEngine(const TransportSettings& settings, const ResetKey& reset_key);
    Result<void> start(bool is_server,
                       std::shared_ptr<const TlsContext> tls,
                       const std::string& server_name,
                       const ngtcp2_cid& dcid,
                       const ngtcp2_cid& scid,
                       const ngtcp2_pkt_hd* client_hd,
                       const std::optional<ngtcp2_cid>& retried_from,
                       const asio::ip::udp::endpoint& local,
                       const asio::ip::udp::endpoint& remote,
                       Timestamp now);
    // Turns a library error into the end of the connection.
    void fail(int liberr, Timestamp now);
    // When a silent peer counts as lost, or no_timeout without keep-alive or before the
    // handshake is confirmed.
    Timestamp lost_at() const;
    // Ends the connection whose peer fell silent.
    void lose(Timestamp now);
    void enter_closing(const ngtcp2_connection_close_error& ccerr, Timestamp now, bool linger);
    void write_streams(std::vector<std::string>& out, Timestamp now);

    TransportSettings settings_;
    // The session's credentials live in the TLS context; it must outlive the session.
    std::shared_ptr<const TlsContext> tls_;
    ResetKey reset_key_;
    ngtcp2_conn* conn_ = nullptr;
    gnutls_session_t session_ = nullptr;
    // GnuTLS reaches the ngtcp2 connection through this (gnutls_session_set_ptr).
    ngtcp2_crypto_conn_ref conn_ref_{};
    // The path every packet uses; the engine does not migrate.
    ngtcp2_path_storage path_{};
    State state_ = State::handshaking;
    bool completed_ = false;
    std::optional<CloseReason> reason_;
    // CONNECTION_CLOSE as sent, repeated while closing when the peer keeps talking.
    std::string close_packet_;
    bool close_pending_ = false;
    // Packets received while closing; CONNECTION_CLOSE is repeated at powers of two.
    uint64_t packets_while_closing_ = 0;
    // End of the closing or draining period.
    Timestamp deadline_ = no_timeout;
    // When the last datagram from the peer was taken in (for keep-alive's loss detection).
    Timestamp last_heard_ = 0;
    // The client's first destination CID (server side): its Initials still carry it.
    std::string original_dcid_;
    std::map<int64_t, StreamBuffers> streams_;
    // Streams the peer opened that nobody has taken yet.
    std::deque<int64_t> incoming_;
    uint64_t routing_generation_ = 0;
};

} // namespace velto
