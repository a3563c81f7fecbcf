#pragma once

#include "common/result.h"
#include "quic/admission.h"
#include "quic/quic_config.h"
#include "quic/quic_engine.h"
#include "quic/strand_wait.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace velto {

class ConnectionCore;

// One UDP socket and the connections that use it, client or server side. The socket, the
// routing table and every connection live on `strand`. The receive loop keeps the core alive
// until shutdown() closes the socket.
class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
  public:
    // Binds the socket and starts receiving. `server` is set for endpoints that accept.
    static Result<std::shared_ptr<EndpointCore>> open(asio::io_context& context,
                                                      const asio::ip::udp::endpoint& bind_to,
                                                      std::optional<QuicServerConfig> server);

    EndpointCore(asio::io_context& context, std::optional<QuicServerConfig> server);

    const QuicStrand& strand() const { return strand_; }
    // The io_context's own queue, beneath the strand: where timers and wake-ups complete.
    const asio::io_context::executor_type& context_executor() const { return context_; }
    const asio::ip::udp::endpoint& local() const { return local_; }
    const ResetKey& reset_key() const { return reset_key_; }
    bool is_shut_down() const { return shut_down_; }

    // Strand-only operations used by the connections. The batch send returns the errno of its
    // first failure other than a full buffer, or 0.
    void send(const asio::ip::udp::endpoint& to, std::string_view datagram);
    int send(const asio::ip::udp::endpoint& to, std::span<const std::string> datagrams);
    void add(const std::shared_ptr<ConnectionCore>& connection);
    void set_route(const std::string& cid, const std::shared_ptr<ConnectionCore>& connection);
    void drop_route(const std::string& cid);
    void remove(const std::shared_ptr<ConnectionCore>& connection);
    // The connection no longer counts against the admission limits.
    void authorise(const ConnectionCore* connection);

    // Ends every connection at once, closes the socket and fails pending operations.
    void shutdown(const std::string& why);

    // Strand waits: the next accepted connection (server), or until no connection is left.
    asio::awaitable<Result<std::shared_ptr<ConnectionCore>>> accept();
    asio::awaitable<void> wait_idle();

  private:
    asio::awaitable<void> receive_loop();
    void dispatch(std::span<const uint8_t> datagram, const asio::ip::udp::endpoint& from);
    void answer_unknown(std::span<const uint8_t> datagram,
                        const asio::ip::udp::endpoint& from,
                        bool long_header,
                        std::span<const uint8_t> dcid);
    // A client's first Initial: accepted, asked to prove its address, or ignored.
    void admit(std::span<const uint8_t> datagram, const asio::ip::udp::endpoint& from);
    void send_retry(const ngtcp2_pkt_hd& initial, const asio::ip::udp::endpoint& from);
    // Ends a connection waiting for authorisation to make room for a newer one.
    void displace(Admission::Key connection);

    asio::io_context::executor_type context_;
    QuicStrand strand_;
    asio::ip::udp::socket socket_;
    asio::ip::udp::endpoint local_;
    // Present on server endpoints: the configuration for connections that clients open.
    std::optional<QuicServerConfig> server_;
    // Secret behind the stateless reset tokens of this endpoint's connection IDs.
    ResetKey reset_key_{};
    // Secret behind the Retry tokens of this endpoint.
    std::array<uint8_t, 32> token_key_{};
    bool shut_down_ = false;
    std::string shutdown_reason_;
    std::set<std::shared_ptr<ConnectionCore>> connections_;
    // Connection ID (as bytes) -> connection. Entries are removed before their connection.
    std::map<std::string, std::shared_ptr<ConnectionCore>> routes_;
    // Connections opened by clients and not yet handed out by accept().
    std::deque<std::shared_ptr<ConnectionCore>> accept_queue_;
    // The accepted connections not yet authorised (server endpoints).
    Admission admission_;
    // Wakes accept() and wait_idle().
    Wakeup changed_;
};

} // namespace velto
