/*
 * Relays UDP datagrams over one loopback socket: a single coroutine receives each datagram and
 * picks its destination by comparing the sender with the target. The relay object, the coroutine
 * and the posted close share ownership of the state, so the socket outlives the relay until the
 * loop has ended. Nothing moves unless the io_context is running.
 */
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <memory>

namespace velto::testing {

// Forwards datagrams between one client and a target until cut, after which both directions
// are silently dropped, as when a device leaves the network.
class UdpRelay {
  public:
    UdpRelay(asio::io_context& context, asio::ip::udp::endpoint target)
        : state_(std::make_shared<State>(context, target)) {
        asio::co_spawn(state_->socket.get_executor(), forward(state_), asio::detached);
    }
    ~UdpRelay() {
        // Closing on the socket's executor aborts the pending receive, which ends the loop; the
        // captured pointer keeps the state alive until then.
        asio::post(state_->socket.get_executor(), [state = state_] { state->socket.close(); });
    }

    asio::ip::udp::endpoint address() const { return state_->socket.local_endpoint(); }
    // From now on every datagram is dropped, both ways.
    void cut() { state_->cut = true; }

  private:
    struct State {
        // Port 0 lets the system pick a free port, which address() reports.
        State(asio::io_context& context, asio::ip::udp::endpoint to)
            : socket(context, {asio::ip::make_address_v4("127.0.0.1"), 0}), target(to) {}
        asio::ip::udp::socket socket;
        asio::ip::udp::endpoint target;
        // Atomic so that cut() may be called from a thread other than the one running the loop.
        std::atomic<bool> cut = false;
    };

    static asio::awaitable<void> forward(std::shared_ptr<State> state) {
        std::array<char, 2048> buffer;
        asio::ip::udp::endpoint client, sender;
        for (;;) {
            asio::error_code error;
            const size_t size = co_await state->socket.async_receive_from(
                asio::buffer(buffer), sender, asio::redirect_error(asio::use_awaitable, error));
            if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor) {
                co_return;
            }
            // Still receives after a cut, but discards; other receive errors don't end the relay
            // either.
            if (error || state->cut) {
                continue;
            }
            if (sender != state->target) {
                // The latest sender other than the target becomes the client that replies go to.
                client = sender;
            }
            const auto& to = sender == state->target ? client : state->target;
            co_await state->socket.async_send_to(asio::buffer(buffer.data(), size), to,
                                                 asio::redirect_error(asio::use_awaitable, error));
        }
    }

    std::shared_ptr<State> state_;
};

} // namespace velto::testing
