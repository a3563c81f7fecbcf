/*
 * Keeps outgoing chunks from queueing until acknowledgement, and incoming bytes until they are
 * read. The send offsets keep the order base_ <= sent_ <= end_: unsent() exposes what lies past
 * sent_ without moving it, so mark_sent() has to follow, and mark_acked() then frees chunks from
 * the front.
 */
#include "quic/stream_buffers.h"

#include <algorithm>
#include <cstring>

namespace velto {

void StreamBuffers::queue(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    // A deque never moves its elements on push_back, so earlier chunks keep their address.
    chunks_.emplace_back(bytes);
    end_ += bytes.size();
}

size_t StreamBuffers::unsent(std::span<ngtcp2_vec> vectors) const {
    size_t used = 0;
    uint64_t offset = base_;
    for (const auto& chunk : chunks_) {
        if (used == vectors.size()) {
            break;
        }
        const uint64_t chunk_end = offset + chunk.size();
        if (chunk_end > sent_) {
            // With chunks of 10 and 5 bytes, base_ 0 and sent_ 12, the first chunk is passed over
            // and the second gives skip 2 and length 3.
            const size_t skip = sent_ > offset ? static_cast<size_t>(sent_ - offset) : 0;
            vectors[used].base = reinterpret_cast<uint8_t*>(const_cast<char*>(chunk.data())) + skip;
            vectors[used].len = chunk.size() - skip;
            ++used;
        }
        offset = chunk_end;
    }
    return used;
}

void StreamBuffers::mark_acked(uint64_t acked_end) {
    acked_ = std::max(acked_, acked_end);
    // Only whole chunks are freed: with the same chunks, an acknowledgement up to 12 drops the
    // first and keeps all of the second.
    while (!chunks_.empty() && base_ + chunks_.front().size() <= acked_) {
        base_ += chunks_.front().size();
        chunks_.pop_front();
    }
}

void StreamBuffers::drop_send_data() {
    send_closed = true;
    chunks_.clear();
    // Equal offsets make has_unsent() false and unacked() 0.
    base_ = end_;
    sent_ = end_;
    acked_ = end_;
}

void StreamBuffers::deliver(std::span<const uint8_t> bytes) {
    if (reset_code) {
        return;
    }
    received_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

size_t StreamBuffers::take(std::span<std::byte> out) {
    const size_t count = std::min(out.size(), available());
    if (count == 0) {
        return 0;
    }
    std::memcpy(out.data(), received_.data() + read_pos_, count);
    read_pos_ += count;
    // Compact once the consumed prefix dominates, keeping the copy cost linear overall.
    if (read_pos_ == received_.size()) {
        received_.clear();
        read_pos_ = 0;
    } else if (read_pos_ > received_.size() / 2) {
        received_.erase(0, read_pos_);
        read_pos_ = 0;
    }
    return count;
}

} // namespace velto
