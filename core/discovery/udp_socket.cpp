/*
 * Wraps a POSIX IPv4 datagram socket whose descriptor has one owner at a time. Addresses and ports
 * stay in host byte order on the caller's side and are converted right at the system calls, in
 * socket_address on the way out and in receive on the way in. Failures are turned into an Error
 * from errno straight after the failing call, before another call can change it.
 */
#include "discovery/udp_socket.h"

#include "common/file_io.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velto {
namespace {

sockaddr_in socket_address(Ipv4 address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address.value);
    out.sin_port = htons(port);
    return out;
}

Error last_error() {
    return Error{os_error_text(errno)};
}

Result<void> enable(int fd, int option) {
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, option, &on, sizeof on) != 0) {
        return last_error();
    }
    return {};
}

} // namespace

// Closes the descriptor held so far before taking over the other's; without the self-check, a
// self-move would close the socket it is meant to keep.
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int UdpSocket::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Result<void> UdpSocket::set_read_timeout(std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // Only the part below one second goes here: 1500 ms gives 1 s and 500000 µs. A total of zero
    // would mean waiting without limit.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return last_error();
    }
    return {};
}

Result<void> UdpSocket::send_to(std::string_view bytes, Ipv4 address, std::uint16_t port) {
    const sockaddr_in to = socket_address(address, port);
    if (::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        return last_error();
    }
    return {};
}

Result<std::optional<Datagram>> UdpSocket::receive(std::span<char> buffer) {
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got < 0) {
        // A timeout shows up as EAGAIN or EWOULDBLOCK and a signal as EINTR; neither means the
        // socket is broken, so callers can simply poll again.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return std::optional<Datagram>{};
        }
        return last_error();
    }
    // A datagram of zero bytes still yields a Datagram, with size 0, and so differs from a
    // timeout.
    return std::optional<Datagram>{Datagram{
        static_cast<std::size_t>(got), Ipv4{ntohl(from.sin_addr.s_addr)}, ntohs(from.sin_port)}};
}

Result<UdpSocket> bcast_socket(Ipv4 address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        return last_error();
    }
    // Owns the descriptor from here on, so each early return below closes it.
    UdpSocket socket(fd);
    // The reuse options must be set before bind, because they decide whether a port already in use
    // can be shared.
    for (const int option : {SO_REUSEADDR, SO_REUSEPORT, SO_BROADCAST}) {
        if (Result<void> step = enable(fd, option); !step) {
            return step.error();
        }
    }
    const sockaddr_in local = socket_address(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return last_error();
    }
    return socket;
}

} // namespace velto
