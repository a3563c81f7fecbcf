#pragma once

#include <asio/error_code.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace velto {

// Takes every datagram a non-blocking UDP socket holds, up to `slots`, in one system call.
class ReceiveBatch {
  public:
    explicit ReceiveBatch(std::size_t slots);

    // Fills the batch without waiting and returns how many datagrams it holds. Nothing waiting
    // gives `would_block`; an error leaves the batch empty.
    std::size_t receive(int socket, asio::error_code& error);

    std::size_t slots() const { return headers_.size(); }
    // Datagrams longer than a slot were cut by the kernel; they are not to be used.
    bool truncated(std::size_t index) const;
    std::span<const std::uint8_t> payload(std::size_t index) const;
    asio::ip::udp::endpoint sender(std::size_t index) const;

  private:
    // Each slot takes the largest UDP payload. The storage is left uninitialised, so only the
    // pages that datagrams actually reach ever become resident.
    std::unique_ptr<std::uint8_t[]> storage_;
    std::vector<mmsghdr> headers_;
    std::vector<iovec> vectors_;
    std::vector<sockaddr_storage> senders_;
};

// Sends `datagrams` to `to` in as few system calls as the kernel allows. Whatever the socket
// cannot take now is dropped, as a lossy path would; QUIC recovers it. Returns the first error
// other than a full socket buffer (for example "network unreachable"), or 0.
int send_datagrams(int socket,
                   const asio::ip::udp::endpoint& to,
                   std::span<const std::string> datagrams);

} // namespace velto
