#pragma once

#include "quic/quic_endpoint.h"
#include "runtime/runtime.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <variant>

namespace velto::testing {

// One side of a connection attempt: the connection, or the error text.
struct ConnectSide {
    std::shared_ptr<QuicConnection> connection;
    // What `within` leaves when the limit passed.
    std::string error = "timed out";
};

// Finishes `operation` or gives up after `limit`, so a broken transport fails a test instead of
// hanging it. `T` must be default-constructible.
template <class T>
asio::awaitable<T> within(std::chrono::milliseconds limit, asio::awaitable<T> operation) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto outcome = co_await (std::move(operation) || timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 0) {
        co_return std::get<0>(std::move(outcome));
    }
    co_return T{};
}

// A server endpoint on 127.0.0.1 (free port) with a runtime to drive it and its clients.
class QuicLoopback {
  public:
    explicit QuicLoopback(QuicServerConfig server_config) {
        auto opened = QuicServerEndpoint::open(runtime.context(), std::move(server_config),
                                               {asio::ip::make_address_v4("127.0.0.1"), 0});
        if (!opened) {
            throw std::runtime_error(opened.error().message);
        }
        server = std::move(opened.value());
    }

    asio::ip::udp::endpoint address() const {
        return {asio::ip::make_address_v4("127.0.0.1"), server->port()};
    }

    // Connects a fresh client endpoint and accepts on the server; both outcomes, within 10 s.
    struct Pair {
        ConnectSide client;
        ConnectSide server;
        std::unique_ptr<QuicClientEndpoint> endpoint;
    };
    Pair connect(QuicClientConfig client_config) {
        Pair pair;
        auto opened = QuicClientEndpoint::open(runtime.context(), std::move(client_config));
        if (!opened) {
            pair.client.error = opened.error().message;
            return pair;
        }
        pair.endpoint = std::move(opened.value());
        ConnectSide& server_outcome = pair.server;
        auto server_task = runtime.spawn(accept_into(*server, server_outcome));
        pair.client = runtime.block_on(within(limit, connect_to(*pair.endpoint, address())));
        server_task.join();
        return pair;
    }

    static asio::awaitable<ConnectSide> accept_one(QuicServerEndpoint& endpoint) {
        auto accepted = co_await endpoint.accept();
        if (!accepted) {
            co_return ConnectSide{nullptr, accepted.error().message};
        }
        if (auto up = co_await accepted.value()->wait_established(); !up) {
            co_return ConnectSide{nullptr, up.error().message};
        }
        co_return ConnectSide{accepted.value(), {}};
    }
    static asio::awaitable<void> accept_into(QuicServerEndpoint& endpoint, ConnectSide& out) {
        out = co_await within(limit, accept_one(endpoint));
    }
    static asio::awaitable<ConnectSide> connect_to(QuicClientEndpoint& endpoint,
                                                   asio::ip::udp::endpoint to) {
        auto connected = co_await endpoint.connect(to, "velto");
        if (!connected) {
            co_return ConnectSide{nullptr, connected.error().message};
        }
        co_return ConnectSide{connected.value(), {}};
    }

    static constexpr std::chrono::milliseconds limit{10'000};
    Runtime runtime{2};
    std::unique_ptr<QuicServerEndpoint> server;
};

} // namespace velto::testing
