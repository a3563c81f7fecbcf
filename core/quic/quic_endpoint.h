#pragma once

#include "common/result.h"
#include "quic/quic_config.h"
#include "quic/quic_connection.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <string>

// The QUIC transport, in three layers:
//   QuicEngine (quic_engine.h)        one connection over ngtcp2 + GnuTLS, no I/O: datagrams
//                                     and the time in, datagrams and a wake-up time out;
//   EndpointCore / ConnectionCore     the Asio edge: one UDP socket per endpoint, routing by
//                                     connection ID, timers, closing periods, all on one strand;
//   QuicClientEndpoint, QuicServerEndpoint, QuicConnection, QuicStream
//                                     the handles the session layer uses; every wait is an
//                                     awaitable that fails with an error instead of hanging.
// TLS comes in through QuicClientConfig / QuicServerConfig (see tlsutil for Velto's own).
namespace velto {

class EndpointCore;

// A client endpoint: one UDP socket of one address family bound to all addresses (0.0.0.0 or
// ::) with a port the system picks, and the connections opened through it. Dropping it ends
// its connections at once (each peer gets a CONNECTION_CLOSE) and closes the socket.
class QuicClientEndpoint {
  public:
    // `family` is that of the servers it will reach: udp::v4() or udp::v6().
    static Result<std::unique_ptr<QuicClientEndpoint>>
    open(asio::io_context& context,
         QuicClientConfig config,
         const asio::ip::udp& family = asio::ip::udp::v4());
    ~QuicClientEndpoint();
    QuicClientEndpoint(const QuicClientEndpoint&) = delete;
    QuicClientEndpoint& operator=(const QuicClientEndpoint&) = delete;

    uint16_t port() const;

    // How far connect() waits: until the handshake is confirmed, or only until it is complete
    // on this side, so that a first message goes out with the handshake's last flight.
    enum class Wait { confirmed, completed };
    // Connects and waits as `wait` says. `server_name` goes out as SNI.
    asio::awaitable<Result<std::shared_ptr<QuicConnection>>>
    connect(const asio::ip::udp::endpoint& server,
            const std::string& server_name,
            Wait wait = Wait::confirmed);
    // Completes when no connection is left: each was closed (by either side) and its closing
    // or draining period is over, or it timed out.
    asio::awaitable<void> wait_idle();

  private:
    QuicClientEndpoint(std::shared_ptr<EndpointCore> core, QuicClientConfig config);
    std::shared_ptr<EndpointCore> core_;
    QuicClientConfig config_;
};

// A server endpoint: one UDP socket bound to the given address and port (0 picks a free one)
// that accepts connections. Bound to :: it takes IPv4 clients too (as mapped addresses). close(),
// or dropping it, ends every connection it accepted: their pending operations fail, and the port is
// free again.
class QuicServerEndpoint {
  public:
    static Result<std::unique_ptr<QuicServerEndpoint>> open(asio::io_context& context,
                                                            QuicServerConfig config,
                                                            const asio::ip::udp::endpoint& bind_to);
    ~QuicServerEndpoint();
    QuicServerEndpoint(const QuicServerEndpoint&) = delete;
    QuicServerEndpoint& operator=(const QuicServerEndpoint&) = delete;

    uint16_t port() const;

    // The next connection a client opened, still in its handshake (see
    // QuicConnection::wait_established). Fails once the endpoint is closed.
    asio::awaitable<Result<std::shared_ptr<QuicConnection>>> accept();
    // Ends every connection and closes the socket; completes when the port is free.
    asio::awaitable<void> close();

  private:
    explicit QuicServerEndpoint(std::shared_ptr<EndpointCore> core);
    std::shared_ptr<EndpointCore> core_;
};

} // namespace velto
