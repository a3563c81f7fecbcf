#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto {

// The data of one stream in both directions, kept apart from the QUIC calls. Bytes handed to
// QUIC stay here, at a fixed address, until the peer acknowledges them: the library sends
// straight from these buffers and may need them again for retransmission.
class StreamBuffers {
  public:
    // Sending. Offsets count bytes from the start of the stream.
    void queue(std::string_view bytes);
    // Fills `vectors` with the bytes not yet handed to QUIC; returns how many were used.
    size_t unsent(std::span<ngtcp2_vec> vectors) const;
    bool has_unsent() const { return sent_ < end_; }
    void mark_sent(uint64_t count) { sent_ += count; }
    void mark_acked(uint64_t acked_end);
    // Queued bytes the peer has not acknowledged yet.
    uint64_t unacked() const { return end_ - acked_; }
    // Dropped once the stream can no longer send (reset, or closed by QUIC).
    void drop_send_data();

    // Receiving.
    void deliver(std::span<const uint8_t> bytes);
    size_t available() const { return received_.size() - read_pos_; }
    size_t take(std::span<std::byte> out);

    // The application asked to end the send side; the FIN goes out after the queued bytes.
    bool fin_requested = false;
    bool fin_sent = false;
    // Writes fail from now on: the peer asked us to stop, or the stream was reset or closed.
    bool send_closed = false;
    // The peer's FIN arrived: once `available()` is 0 the stream has ended cleanly.
    bool fin_received = false;
    // The peer reset its send side with this code; unread data is discarded.
    std::optional<uint64_t> reset_code;
    // QUIC forgot the stream (both directions done); nothing more arrives or leaves.
    bool closed = false;

  private:
    // Chunks as queued; `base_` is the stream offset of the first one.
    std::deque<std::string> chunks_;
    uint64_t base_ = 0;
    uint64_t sent_ = 0;
    uint64_t acked_ = 0;
    uint64_t end_ = 0;
    // Received, not yet read bytes start at `read_pos_`; compacted as reading advances.
    std::string received_;
    size_t read_pos_ = 0;
};

} // namespace velto
