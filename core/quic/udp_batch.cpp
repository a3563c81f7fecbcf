/*
 * Moves UDP datagrams in batches through recvmmsg and sendmmsg. The receiving side wires its
 * headers to fixed slots once, and each receive() overwrites the previous batch, which the
 * accessors then read by index. The sending side rebuilds its headers on the stack for each chunk
 * and keeps no state between calls.
 */
#include "quic/udp_batch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace velto {
namespace {

// The largest UDP payload.
constexpr std::size_t slot_size = 65'536;
// Datagrams handed to one sendmmsg call.
constexpr std::size_t send_chunk = 64;

} // namespace

ReceiveBatch::ReceiveBatch(std::size_t slots)
    : storage_(new std::uint8_t[slots * slot_size]), headers_(slots), vectors_(slots),
      senders_(slots) {
    // The headers keep raw pointers into vectors_ and senders_, so neither may be resized after
    // this loop.
    for (std::size_t i = 0; i < slots; ++i) {
        vectors_[i] = {storage_.get() + i * slot_size, slot_size};
        auto& header = headers_[i].msg_hdr;
        header = {};
        header.msg_name = &senders_[i];
        header.msg_iov = &vectors_[i];
        header.msg_iovlen = 1;
    }
}

std::size_t ReceiveBatch::receive(int socket, asio::error_code& error) {
    error = {};
    // The kernel shortens each address length to the sender's; the rest stays as set up.
    for (auto& header : headers_) {
        header.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    }
    int received = 0;
    do {
        // The timeout is null because MSG_DONTWAIT already keeps the call from blocking.
        received = ::recvmmsg(socket, headers_.data(), static_cast<unsigned>(headers_.size()),
                              MSG_DONTWAIT, nullptr);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        error = asio::error_code(errno, asio::system_category());
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            error = asio::error::would_block;
        }
        return 0;
    }
    return static_cast<std::size_t>(received);
}

bool ReceiveBatch::truncated(std::size_t index) const {
    return (headers_[index].msg_hdr.msg_flags & MSG_TRUNC) != 0;
}

// The view points into the slot itself, so it is valid only until the next receive(); index must
// be below the count that call returned.
std::span<const std::uint8_t> ReceiveBatch::payload(std::size_t index) const {
    return {storage_.get() + index * slot_size, headers_[index].msg_len};
}

asio::ip::udp::endpoint ReceiveBatch::sender(std::size_t index) const {
    asio::ip::udp::endpoint endpoint;
    // The copy is capped at the endpoint's capacity, since the slot's sockaddr_storage can be
    // larger than that.
    const auto size =
        std::min<std::size_t>(headers_[index].msg_hdr.msg_namelen, endpoint.capacity());
    std::memcpy(endpoint.data(), &senders_[index], size);
    endpoint.resize(size);
    return endpoint;
}

int send_datagrams(int socket,
                   const asio::ip::udp::endpoint& to,
                   std::span<const std::string> datagrams) {
    int failure = 0;
    std::array<mmsghdr, send_chunk> headers;
    std::array<iovec, send_chunk> vectors;
    while (!datagrams.empty()) {
        // 150 datagrams go out in rounds of 64, 64 and 22.
        const std::size_t count = std::min(datagrams.size(), send_chunk);
        for (std::size_t i = 0; i < count; ++i) {
            vectors[i] = {const_cast<char*>(datagrams[i].data()), datagrams[i].size()};
            headers[i] = {};
            // sendmmsg only reads the address.
            headers[i].msg_hdr.msg_name = const_cast<sockaddr*>(to.data());
            headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(to.size());
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        int sent = 0;
        do {
            sent = ::sendmmsg(socket, headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        // The socket has no room, so the remaining datagrams are abandoned, and an error
        // remembered from an earlier round is still returned.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
            return failure;
        }
        if (sent <= 0) {
            // Only the first error is kept; later ones do not replace it.
            if (sent < 0 && failure == 0) {
                failure = errno;
            }
            // An error reported for an earlier datagram (ICMP) fails only the first one.
            sent = 1;
        }
        // A partial send resumes where the kernel stopped: if 40 of 64 were taken, the next round
        // starts at index 40. Since sent is at least 1 here, the loop always ends.
        datagrams = datagrams.subspan(static_cast<std::size_t>(sent));
    }
    return failure;
}

} // namespace velto
