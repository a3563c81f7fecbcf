#pragma once

#include "common/result.h"
#include "proto/byte_stream.h"
#include "quic/close_reason.h"
#include "quic/quic_config.h"
#include "quic/strand_wait.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace velto {

class ConnectionCore;
class QuicStream;

// One QUIC connection, client or server side. Shared: streams keep their connection alive.
// When the last reference goes away the connection is closed with application code 0 (the
// peer is told; the closing period runs on in the endpoint).
//
// All operations may be called from any thread or coroutine; they run on the endpoint's
// strand. Waiting operations fail with an error once the connection has ended, when their
// endpoint is closed, or when the awaiting task is cancelled.
class QuicConnection : public std::enable_shared_from_this<QuicConnection> {
  public:
    explicit QuicConnection(std::shared_ptr<ConnectionCore> core);
    ~QuicConnection();
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;

    // Completes when the handshake is confirmed (both sides proved their keys and the peer
    // accepted ours), or fails with the transport's or the TLS layer's error.
    asio::awaitable<Result<void>> wait_established();
    // Completes when this side's handshake is complete: streams may carry data, while the
    // peer may still refuse this side's certificate (which wait_established() reports).
    asio::awaitable<Result<void>> wait_handshake_completed();
    // DER bytes of the first certificate the peer presented; empty before the handshake is
    // complete or when there was none.
    std::string peer_certificate() const;
    // The application protocol both ends agreed on ("velto/2", "velto/1"); empty before the
    // handshake is complete.
    std::string application_protocol() const;
    // `length` bytes of keying material exported from this connection's TLS session under
    // `label` (empty context). Both ends get the same bytes; every connection different ones.
    // Fails before this side's handshake is complete.
    asio::awaitable<Result<std::string>> export_keying_material(std::string label, size_t length);

    // The strand the connection lives on: tasks run there reach it without hand-offs.
    const QuicStrand& strand() const;

    // Opens a bidirectional stream (after waiting for this side's handshake to complete).
    asio::awaitable<Result<std::unique_ptr<QuicStream>>> open_stream();
    // Waits for the peer to open a bidirectional stream.
    asio::awaitable<Result<std::unique_ptr<QuicStream>>> accept_stream();

    // The server has accepted who is on the other end: the connection stops counting against
    // the endpoint's admission limits. Returns at once.
    void mark_authorised();

    // Closes with an application error code; returns at once.
    void close(uint64_t app_error_code);
    // Completes when the connection is over (closing or draining period included) and says
    // why it ended.
    asio::awaitable<CloseReason> wait_closed();
    // Why the connection ended, or nothing while it lives. Returns at once: it reports what
    // the connection's strand has already seen (a moment after the end).
    std::optional<CloseReason> ended() const;

  private:
    std::shared_ptr<ConnectionCore> core_;
};

// One bidirectional stream: exact reads, whole writes and finishing the send side. Keeps its
// connection alive. One reader and one writer at a time. Dropping a stream whose send side
// was not finished resets it.
class QuicStream final : public ByteSource, public ByteSink {
  public:
    QuicStream(std::shared_ptr<QuicConnection> connection,
               std::shared_ptr<ConnectionCore> core,
               int64_t id);
    ~QuicStream() override;
    QuicStream(const QuicStream&) = delete;
    QuicStream& operator=(const QuicStream&) = delete;

    // Fewer bytes than asked with no error: the peer finished the stream. With an error: the
    // peer reset it, or the connection ended.
    asio::awaitable<ReadOutcome> read_exact(std::span<std::byte> buffer) override;
    // Completes once the stream has taken every byte (copied; sent and retransmitted as
    // needed), waiting only while more than 10,000,000 bytes are unacknowledged.
    asio::awaitable<Result<void>> write_all(std::string_view bytes) override;
    // Ends the send side after the bytes written so far; the peer then reads end of stream.
    asio::awaitable<Result<void>> finish();
    // Completes once the peer has acknowledged everything sent (after finish(): the FIN too)
    // and the stream is done both ways, the connection ended, or `limit` passed.
    asio::awaitable<void> wait_delivered(std::chrono::milliseconds limit);

    // Callable from any thread: queues the bytes behind those written before and returns at
    // once; fails once the stream or the connection has ended. Nothing waits for the send
    // window: callers compare send_backlog() with stream_send_window and
    // wait with wait_send_room() when it is over.
    Result<void> queue_write(std::string_view bytes);
    uint64_t send_backlog() const;
    asio::awaitable<Result<void>> wait_send_room();

    int64_t id() const { return id_; }

  private:
    std::shared_ptr<QuicConnection> connection_;
    std::shared_ptr<ConnectionCore> core_;
    int64_t id_;
    // Set once finish() succeeded: then dropping the stream leaves it alone.
    bool finished_ = false;
};

} // namespace velto
