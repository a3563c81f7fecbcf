#pragma once

#include "common/result.h"
#include "discovery/interfaces.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velto {

// Where a datagram came from and how many bytes of it were read.
struct Datagram {
    std::size_t size = 0;
    Ipv4 from;
    std::uint16_t port = 0;
};

// An owned, blocking IPv4 UDP socket, closed when the object goes away.
class UdpSocket {
  public:
    explicit UdpSocket(int fd) : fd_(fd) {}
    UdpSocket(UdpSocket&& other) noexcept : fd_(other.release()) {}
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Makes `receive` give up after this long without a datagram.
    Result<void> set_read_timeout(std::chrono::milliseconds timeout);

    // Sends one datagram.
    Result<void> send_to(std::string_view bytes, Ipv4 address, std::uint16_t port);

    // Reads one datagram into the buffer (longer ones are cut to its size). Nothing when the
    // read timed out or was interrupted; an error for any other failure.
    Result<std::optional<Datagram>> receive(std::span<char> buffer);

  private:
    int release() noexcept;

    int fd_ = -1;
};

// A UDP socket with address reuse, port reuse and broadcast enabled, bound to the address and
// port (0 for any free port). On failure the socket is closed and the failing step's system
// error is returned.
Result<UdpSocket> bcast_socket(Ipv4 address, std::uint16_t port);

} // namespace velto
