/*
 * Opens UDP endpoints for clients and servers and wraps the connections made on them in
 * QuicConnection handles. A client's connect() builds the engine and the core on the endpoint's
 * strand, then waits for the handshake before handing the connection out. A server's accept()
 * takes the next core from the endpoint and wraps it. Destroying either kind of endpoint posts
 * shutdown() to the strand.
 */
#include "quic/quic_endpoint.h"

#include "quic/connection_core.h"
#include "quic/endpoint_core.h"

#include <asio/post.hpp>

namespace velto {
namespace {

// Has to run on the endpoint's strand, as add() requires. Parameters are taken by value so that
// the coroutine frame owns them. Nothing here suspends, so a shutdown() on the same strand cannot
// fall between the check and add().
asio::awaitable<Result<std::shared_ptr<ConnectionCore>>>
start_connection(std::shared_ptr<EndpointCore> endpoint,
                 QuicClientConfig config,
                 asio::ip::udp::endpoint server,
                 std::string server_name) {
    if (endpoint->is_shut_down()) {
        co_return Error{"endpoint closed"};
    }
    auto engine = QuicEngine::client(config, server_name, endpoint->local(), server,
                                     endpoint->reset_key(), monotonic_now());
    if (!engine) {
        co_return engine.error();
    }
    auto connection = std::make_shared<ConnectionCore>(endpoint, std::move(engine.value()), server);
    endpoint->add(connection);
    connection->pump();
    co_return connection;
}

} // namespace

QuicClientEndpoint::QuicClientEndpoint(std::shared_ptr<EndpointCore> core, QuicClientConfig config)
    : core_(std::move(core)), config_(std::move(config)) {}

Result<std::unique_ptr<QuicClientEndpoint>> QuicClientEndpoint::open(asio::io_context& context,
                                                                     QuicClientConfig config,
                                                                     const asio::ip::udp& family) {
    if (!config.tls) {
        return Error{"QUIC client configuration without TLS"};
    }
    const asio::ip::address any = family == asio::ip::udp::v6()
                                      ? asio::ip::address(asio::ip::address_v6::any())
                                      : asio::ip::address(asio::ip::address_v4::any());
    // Port 0 lets the system choose a free port, which port() then reads from local(). Passing no
    // server configuration makes this an endpoint that does not accept clients.
    auto core = EndpointCore::open(context, {any, 0}, std::nullopt);
    if (!core) {
        // No socket of this family (a system without IPv6, say): no way to the peer.
        return with_code(core.error(), ErrorCode::unreachable);
    }
    return std::unique_ptr<QuicClientEndpoint>(
        new QuicClientEndpoint(std::move(core.value()), std::move(config)));
}

QuicClientEndpoint::~QuicClientEndpoint() {
    asio::post(core_->strand(), [core = core_] { core->shutdown("client endpoint closed"); });
}

uint16_t QuicClientEndpoint::port() const {
    return core_->local().port();
}

asio::awaitable<Result<std::shared_ptr<QuicConnection>>> QuicClientEndpoint::connect(
    const asio::ip::udp::endpoint& server, const std::string& server_name, Wait wait) {
    auto core =
        co_await on_strand(core_->strand(), start_connection(core_, config_, server, server_name));
    if (!core) {
        co_return core.error();
    }
    auto connection = std::make_shared<QuicConnection>(std::move(core.value()));
    Result<void> ready;
    if (wait == Wait::confirmed) {
        ready = co_await connection->wait_established();
    } else {
        ready = co_await connection->wait_handshake_completed();
    }
    if (!ready) {
        // Returning here drops the only handle, and its destructor posts close(0) for the failed
        // connection.
        co_return ready.error();
    }
    co_return connection;
}

asio::awaitable<void> QuicClientEndpoint::wait_idle() {
    // Await this before destroying the endpoint if closing connections should run their course:
    // the shutdown() posted by the destructor ends them at once.
    co_await on_strand(core_->strand(), core_->wait_idle());
}

QuicServerEndpoint::QuicServerEndpoint(std::shared_ptr<EndpointCore> core)
    : core_(std::move(core)) {}

Result<std::unique_ptr<QuicServerEndpoint>> QuicServerEndpoint::open(
    asio::io_context& context, QuicServerConfig config, const asio::ip::udp::endpoint& bind_to) {
    if (!config.tls) {
        return Error{"QUIC server configuration without TLS"};
    }
    auto core = EndpointCore::open(context, bind_to, std::move(config));
    if (!core) {
        return core.error();
    }
    return std::unique_ptr<QuicServerEndpoint>(new QuicServerEndpoint(std::move(core.value())));
}

QuicServerEndpoint::~QuicServerEndpoint() {
    asio::post(core_->strand(), [core = core_] { core->shutdown("server endpoint closed"); });
}

uint16_t QuicServerEndpoint::port() const {
    return core_->local().port();
}

asio::awaitable<Result<std::shared_ptr<QuicConnection>>> QuicServerEndpoint::accept() {
    auto core = co_await on_strand(core_->strand(), core_->accept());
    if (!core) {
        co_return core.error();
    }
    // Make one handle per core: its destructor closes the connection, so a second handle would end
    // it under the first.
    co_return std::make_shared<QuicConnection>(std::move(core.value()));
}

asio::awaitable<void> QuicServerEndpoint::close() {
    // The core is a parameter, not a capture, because the coroutine frame keeps parameters while
    // captures live only in the lambda object.
    auto shut = [](std::shared_ptr<EndpointCore> core) -> asio::awaitable<void> {
        core->shutdown("server endpoint closed");
        co_return;
    };
    // Unlike the destructor, this completes after shutdown() has run. The destructor still posts
    // its own call later, so shutdown() must accept a second one.
    co_await on_strand(core_->strand(), shut(core_));
}

} // namespace velto
