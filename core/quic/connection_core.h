#pragma once

#include "common/result.h"
#include "proto/byte_stream.h"
#include "quic/quic_engine.h"
#include "quic/strand_wait.h"

#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

    // Feeds one datagram and wakes the waiters; the reply goes out with the scheduled pump,
    // after the woken coroutines have written theirs, so acknowledgements ride along.
    void on_datagram(std::span<const uint8_t> datagram);
    // Sends what the engine has, re-arms the timer, updates routes and wakes waiters; drops
    // the connection from its endpoint once the engine is closed.
    void pump();
    // Runs pump() once on the strand after the work already queued there, the wake-ups of
    // waiting coroutines included.
    void schedule_pump();
    void close(uint64_t app_error_code);
    void abandon(const std::string& why);
    // Frees the connection's place among those its endpoint holds before authorisation.
    void mark_authorised();

    // Waits on the strand; each returns an error once the connection has ended or the
    // waiting operation is cancelled.
    asio::awaitable<Result<void>> wait_established();
    // Until this side's handshake is complete (see QuicEngine::handshake_completed).
    asio::awaitable<Result<void>> wait_handshake_completed();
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

    // Callable from any thread: queues bytes for the stream and returns at once; the strand
    // writes everything queued in one go. When nothing is queued and the strand is idle, the
    // calling thread writes and sends them itself. Fails once the stream or the connection has
    // ended.
    Result<void> queue_write(int64_t stream, std::string_view bytes);
    // Unacknowledged bytes of the busiest stream as last seen by the strand (any thread).
    uint64_t send_backlog() const { return send_backlog_.load(std::memory_order_relaxed); }
    // Strand: waits while the stream holds more unacknowledged bytes than its window.
    asio::awaitable<Result<void>> wait_send_room(int64_t stream);

    // The peer's first certificate (DER), recorded when the handshake is complete. Callable
    // from any thread.
    std::string peer_certificate() const;
    // The negotiated application protocol, recorded with the certificate. Any thread.
    std::string application_protocol() const;
    // Strand: the TLS exporter's bytes (QuicEngine::export_keying_material).
    asio::awaitable<Result<std::string>> export_keying_material(std::string label, size_t length);

    // Why the connection ended, once the strand has seen it end; nothing while it lives.
    // Callable from any thread, never waits on the strand.
    std::optional<CloseReason> ended() const;

  private:
    // Whom a pump wakes: everyone waiting on the strand, or only when the connection ended.
    // A write from outside the strand changes nothing else a waiter waits for (data, credit,
    // acknowledgements come from the peer), and waking them would wake a worker per event.
    enum class Waiters { wake, if_ended };
    void pump(Waiters waiters);
    // Until the handshake is confirmed, or only complete on this side.
    asio::awaitable<Result<void>> wait_for_handshake(bool confirmed);
    void arm_timer(Timestamp when);
    void stop_timer();
    void on_timer(Timestamp when);
    void update_routes();
    void wake_waiters();
    // Strand: hands everything queue_write() collected to the engine.
    void drain_queued_writes();
    // Strand: the connection ended; later writes fail and ended() reports it.
    void note_ended(const CloseReason& why);

    std::shared_ptr<EndpointCore> endpoint_;
    std::unique_ptr<QuicEngine> engine_;
    asio::ip::udp::endpoint remote_;
    // Fires at the engine's next timeout (loss detection, ACK delay, idle, closing period).
    asio::steady_timer timer_;
    // The engine's next timeout, and the one the timer is set for. The timer is re-armed only
    // when the engine's moves earlier; firing early, it just re-arms for the later one.
    Timestamp wanted_ = no_timeout;
    Timestamp armed_ = no_timeout;
    bool pump_scheduled_ = false;
    // Wakes coroutines waiting for data, credit, streams or the end of the connection.
    Wakeup changed_;
    // Connection IDs currently registered with the endpoint for this connection.
    std::vector<std::string> routes_;
    std::optional<uint64_t> routes_generation_;
    // Writes queued from other threads, per stream, and why no more are taken.
    mutable std::mutex queued_mutex_;
    std::map<int64_t, std::string> queued_;
    std::map<int64_t, Error> queue_refused_;
    std::optional<CloseReason> ended_;
    bool drain_posted_ = false;
    std::atomic<uint64_t> send_backlog_{0};
    // When the connection last sent a datagram (monotonic_now()).
    std::atomic<Timestamp> last_sent_{0};
    mutable std::mutex certificate_mutex_;
    std::string peer_certificate_;
    std::string application_protocol_;
    bool certificate_taken_ = false;
};

} // namespace velto
