// Loopback figures for the QUIC transport next to references measured in the same run: raw UDP
// ping-pong, and a TLS 1.3 handshake and echo over TCP with the same certificates and
// priorities. Prints medians and ratios. Run inside scripts/sandbox.sh.
#include "quic/quic_endpoint.h"
#include "runtime/runtime.h"
#include "support/test_certs.h"
#include "tlsutil/tls_config.h"

#include <asio/detached.hpp>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace velto;
using Clock = std::chrono::steady_clock;

// The TCP acceptor and the client loop both count with these, so one value sizes both ends. An
// even count makes median() return the upper of the two middle samples.
constexpr int handshakes = 200;
constexpr int round_trips = 2000;
// Payload used by the UDP, TLS and QUIC echoes alike. The UDP echo thread receives into 64 bytes,
// and a datagram longer than its buffer is cut short, so keep this at 64 or below.
constexpr size_t message_size = 40;

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Takes a copy because sorting reorders it. With 200 samples it returns index 100, the 101st
// smallest, with no averaging of the middle pair. The vector must not be empty.
double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Throws instead of returning a status, so a failed step ends the run rather than leaving a
// meaningless sample among the figures.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

// Takes the port in host byte order. Port 0 asks the kernel for a free one, which bound_port()
// reads back after bind().
sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Raw UDP: the floor any datagram protocol on this machine stands on.
double udp_round_trip() {
    const int server = socket(AF_INET, SOCK_DGRAM, 0);
    auto address = loopback_address(0);
    check(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "udp bind");
    const uint16_t port = bound_port(server);
    // The socket is already bound, so a datagram sent before this thread reaches recvfrom() waits
    // in the socket's buffer. The thread answers exactly round_trips datagrams and then ends,
    // which is what lets the join below return.
    std::thread echo([server] {
        std::array<char, 64> buffer;
        for (int i = 0; i < round_trips; ++i) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const auto got = recvfrom(server, buffer.data(), buffer.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &length);
            sendto(server, buffer.data(), static_cast<size_t>(got), 0,
                   reinterpret_cast<sockaddr*>(&from), length);
        }
    });
    const int client = socket(AF_INET, SOCK_DGRAM, 0);
    auto target = loopback_address(port);
    // On a datagram socket connect() sends nothing. It fixes the peer, so send() and recv() need
    // no address and datagrams from other senders are not delivered.
    check(connect(client, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0, "udp connect");
    std::array<char, message_size> message{};
    std::vector<double> samples;
    for (int i = 0; i < round_trips; ++i) {
        const auto start = Clock::now();
        send(client, message.data(), message.size(), 0);
        recv(client, message.data(), message.size(), 0);
        // The whole round trip is kept, not half of it, as in the TLS and QUIC echoes, so the
        // printed ratios compare like with like.
        samples.push_back(micros(Clock::now() - start));
    }
    echo.join();
    close(client);
    close(server);
    return median(samples);
}

// Medians in microseconds. The QUIC client returns the same type, so main() can divide field by
// field.
struct TcpFigures {
    double handshake_us;
    double echo_us;
};

// Returns a connected socket that the caller closes. TCP_NODELAY stops the kernel from holding
// back a small record while earlier data is unacknowledged, which would distort the echo times.
int tcp_connect(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto target = loopback_address(port);
    check(connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0, "tcp connect");
    return fd;
}

// GnuTLS returns 0 on success and a negative code otherwise. Codes that are not fatal mean the
// call has to be repeated, so only success or a fatal error leaves the loop.
void handshake(gnutls_session_t session) {
    int rv = 0;
    do {
        rv = gnutls_handshake(session);
    } while (rv < 0 && !gnutls_error_is_fatal(rv));
    check(rv == 0, "tls handshake");
}

// TLS 1.3 over TCP with the same certificates, priorities and ALPN: the reference for what
// the QUIC handshake and stream add.
TcpFigures tls_over_tcp(const QuicClientConfig& client, const QuicServerConfig& server) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    auto address = loopback_address(0);
    check(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "tcp bind");
    // The backlog lets a client's connect() finish before the acceptor thread gets to accept().
    // Connections are then served strictly one after another.
    listen(listener, 16);
    const uint16_t port = bound_port(listener);
    std::thread acceptor([&] {
        // One connection for each handshake sample plus one for the echo run: 200 + 1 = 201. The
        // client side below must open exactly as many, or the final join waits in accept() for a
        // connection that never comes.
        for (int i = 0; i < handshakes + 1; ++i) {
            const int fd = accept(listener, nullptr, nullptr);
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            gnutls_session_t session = server.tls->new_session().value();
            gnutls_transport_set_int(session, fd);
            handshake(session);
            std::array<char, 64> buffer;
            ssize_t got = 0;
            // Echoes until the peer's close notification makes the receive return 0, or an error
            // makes it negative. Handshake-only connections send no data, so for them the loop
            // ends at the first receive.
            while ((got = gnutls_record_recv(session, buffer.data(), buffer.size())) > 0) {
                gnutls_record_send(session, buffer.data(), static_cast<size_t>(got));
            }
            gnutls_deinit(session);
            close(fd);
        }
    });
    std::vector<double> handshake_samples;
    for (int i = 0; i < handshakes; ++i) {
        // The sample covers the TCP connect, the creation of the session and the TLS handshake.
        // The QUIC sample likewise starts before its endpoint is opened.
        const auto start = Clock::now();
        const int fd = tcp_connect(port);
        gnutls_session_t session = client.tls->new_session().value();
        gnutls_transport_set_int(session, fd);
        handshake(session);
        handshake_samples.push_back(micros(Clock::now() - start));
        // Sends the close notification without waiting for the peer's, which releases the acceptor
        // from its echo loop. The teardown comes after the sample is taken, so it is not timed.
        gnutls_bye(session, GNUTLS_SHUT_WR);
        gnutls_deinit(session);
        close(fd);
    }
    const int fd = tcp_connect(port);
    gnutls_session_t session = client.tls->new_session().value();
    gnutls_transport_set_int(session, fd);
    handshake(session);
    std::array<char, message_size> message{};
    std::vector<double> echo_samples;
    for (int i = 0; i < round_trips; ++i) {
        const auto start = Clock::now();
        gnutls_record_send(session, message.data(), message.size());
        size_t got = 0;
        // TCP carries a byte stream, so one receive may return only part of the message. The loop
        // goes on at the offset reached, for example 16 bytes and then 24, until all 40 are back.
        while (got < message.size()) {
            got += static_cast<size_t>(
                gnutls_record_recv(session, message.data() + got, message.size() - got));
        }
        echo_samples.push_back(micros(Clock::now() - start));
    }
    gnutls_bye(session, GNUTLS_SHUT_WR);
    gnutls_deinit(session);
    close(fd);
    // Must follow the close of the echo session: the acceptor is still in that session's echo loop
    // until the client ends it. The thread also uses this function's locals by reference, so it
    // has to finish before they go.
    acceptor.join();
    close(listener);
    return {median(handshake_samples), median(echo_samples)};
}

// Accepts until accept() reports a failure, and gives each established connection a coroutine of
// its own. The endpoint is held by reference and must outlive this coroutine.
asio::awaitable<void> quic_echo_server(QuicServerEndpoint& server) {
    for (;;) {
        auto accepted = co_await server.accept();
        if (!accepted) {
            co_return;
        }
        auto connection = accepted.value();
        // A connection that fails to establish is dropped and the loop goes on. The wait happens
        // here in the accept loop, so the next accept starts only after this one is settled; the
        // client connects one at a time anyway.
        if (!co_await connection->wait_established()) {
            continue;
        }
        // Handshake samples open no stream; their connections end when the client drops them.
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [](std::shared_ptr<QuicConnection> connection) -> asio::awaitable<void> {
                // The connection is a parameter of the lambda rather than a capture: parameters
                // are kept in the coroutine frame, while the closure object is gone once the
                // co_spawn statement ends.
                auto stream = co_await connection->accept_stream();
                if (!stream) {
                    co_return;
                }
                std::array<std::byte, message_size> buffer;
                for (;;) {
                    auto got = co_await stream.value()->read_exact(buffer);
                    // A short read means the stream ended or failed. Returning releases the stream
                    // and this coroutine's share of the connection.
                    if (got.filled < buffer.size()) {
                        co_return;
                    }
                    co_await stream.value()->write_all(
                        {reinterpret_cast<const char*>(buffer.data()), buffer.size()});
                }
            }(connection),
            asio::detached);
    }
}

// Takes the context and the configuration by reference, so both must live until the coroutine
// ends; main() keeps them alive by blocking on it.
asio::awaitable<TcpFigures> quic_client(asio::io_context& context,
                                        const QuicClientConfig& config,
                                        asio::ip::udp::endpoint server) {
    std::vector<double> handshake_samples;
    for (int i = 0; i < handshakes; ++i) {
        // Every sample opens a fresh endpoint, as every TCP sample opens a fresh socket. The
        // connection and then the endpoint are destroyed at the end of the loop body, after the
        // clock has been read.
        const auto start = Clock::now();
        auto endpoint = QuicClientEndpoint::open(context, config);
        auto connection = co_await endpoint.value()->connect(server, "velto");
        check(connection.ok(), "quic connect");
        handshake_samples.push_back(micros(Clock::now() - start));
    }
    auto endpoint = QuicClientEndpoint::open(context, config);
    auto connection = co_await endpoint.value()->connect(server, "velto");
    auto stream = co_await connection.value()->open_stream();
    std::array<std::byte, message_size> message{};
    std::vector<double> echo_samples;
    for (int i = 0; i < round_trips; ++i) {
        const auto start = Clock::now();
        co_await stream.value()->write_all(
            {reinterpret_cast<const char*>(message.data()), message.size()});
        // The echo is read back into the buffer that was sent, which then serves as the next
        // message. A full count is required, since a short read would time something other than a
        // round trip.
        auto got = co_await stream.value()->read_exact(message);
        check(got.filled == message.size(), "quic echo");
        echo_samples.push_back(micros(Clock::now() - start));
    }
    co_return TcpFigures{median(handshake_samples), median(echo_samples)};
}

} // namespace

int main() {
    const Identity client_id = testing::fresh_identity("client");
    const Identity server_id = testing::fresh_identity("server");
    const auto client = quic_client_config(client_id).value();
    const auto server = quic_server_config(server_id).value();

    // Both blocking references finish before the QUIC run begins, so no transport is measured
    // while another one is active.
    const double udp = udp_round_trip();
    const TcpFigures tls = tls_over_tcp(client, server);

    Runtime runtime;
    auto endpoint = QuicServerEndpoint::open(runtime.context(), server,
                                             {asio::ip::make_address_v4("127.0.0.1"), 0})
                        .value();
    auto serving = runtime.spawn(quic_echo_server(*endpoint));
    const TcpFigures quic = runtime.block_on(quic_client(
        runtime.context(), client, {asio::ip::make_address_v4("127.0.0.1"), endpoint->port()}));
    // The echo server loops until accept() fails, so it is aborted before being joined. The join
    // comes while the endpoint it refers to still exists.
    serving.abort();
    serving.join();

    std::printf("medians over %d handshakes and %d round trips of %zu bytes (loopback)\n",
                handshakes, round_trips, message_size);
    std::printf("  raw UDP ping-pong           %9.1f us\n", udp);
    std::printf("  TLS 1.3/TCP handshake       %9.1f us\n", tls.handshake_us);
    std::printf("  TLS 1.3/TCP echo            %9.1f us\n", tls.echo_us);
    // Ratios are QUIC time over reference time, so above 1 means QUIC is slower: 900 us against
    // 600 us prints x1.50.
    std::printf("  QUIC handshake (confirmed)  %9.1f us   x%.2f of TLS/TCP\n", quic.handshake_us,
                quic.handshake_us / tls.handshake_us);
    std::printf("  QUIC stream echo            %9.1f us   x%.2f of UDP, x%.2f of TLS/TCP\n",
                quic.echo_us, quic.echo_us / udp, quic.echo_us / tls.echo_us);
    return 0;
}
