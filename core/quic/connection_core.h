#pragma once

#include "common/result.h"
#include "proto/byte_stream.h"
#include "quic/quic_engine.h"
#include "quic/strand_wait.h"

#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velto {

class EndpointCore;

// Current time on the clock the engines run on (CLOCK_MONOTONIC, in nanoseconds).
Timestamp monotonic_now();

// The edge around one engine: it feeds the engine datagrams and timer expiries, sends what
// the engine writes, keeps the endpoint's routing table current and wakes waiting
// coroutines. Every member except peer_certificate() runs on the endpoint's strand.
class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
  public:
    ConnectionCore(std::shared_ptr<EndpointCore> endpoint,
                   std::unique_ptr<QuicEngine> engine,
                   const asio::ip::udp::endpoint& remote);

    QuicEngine& engine() { return *engine_; }
    const QuicStrand& strand() const;

    void on_datagram(std::span<const uint8_t> datagram);
    // Sends what the engine has, re-arms the timer, updates routes and wakes waiters; drops
    // the connection from its endpoint once the engine is closed.
    void pump();
    void close(uint64_t app_error_code);
    void abandon(const std::string& why);
    // Frees the connection's place among those its endpoint holds before authorisation.
    void mark_authorised();

    // Waits on the strand; each returns an error once the connection has ended or the
    // waiting operation is cancelled.
    asio::awaitable<Result<void>> wait_established();
    asio::awaitable<CloseReason> wait_closed();
    asio::awaitable<Result<int64_t>> open_stream();
    asio::awaitable<Result<int64_t>> accept_stream();
    asio::awaitable<ReadOutcome> read_exact(int64_t stream, std::span<std::byte> buffer);
    asio::awaitable<Result<void>> write_all(int64_t stream, std::string_view bytes);
    asio::awaitable<Result<void>> finish(int64_t stream);
    // Until the peer acknowledged everything sent on the stream (its FIN included), the
    // connection ended, or `limit` passed.
    asio::awaitable<void> wait_delivered(int64_t stream, std::chrono::milliseconds limit);
    void reset_stream(int64_t stream);

    // The peer's first certificate (DER), recorded when the handshake is confirmed. Callable
    // from any thread.
    std::string peer_certificate() const;

  private:
    void arm_timer(Timestamp when);
    void update_routes();

    std::shared_ptr<EndpointCore> endpoint_;
    std::unique_ptr<QuicEngine> engine_;
    asio::ip::udp::endpoint remote_;
    // Fires at the engine's next timeout (loss detection, ACK delay, idle, closing period).
    asio::steady_timer timer_;
    // The timeout the timer is set for, so unchanged timeouts are not re-armed.
    Timestamp armed_ = no_timeout;
    // Wakes coroutines waiting for data, credit, streams or the end of the connection.
    Wakeup changed_;
    // Connection IDs currently registered with the endpoint for this connection.
    std::vector<std::string> routes_;
    mutable std::mutex certificate_mutex_;
    std::string peer_certificate_;
    bool certificate_taken_ = false;
};

} // namespace velto
