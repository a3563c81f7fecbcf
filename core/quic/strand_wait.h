#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>

namespace velto {

// Every connection of one endpoint, and the endpoint's socket, live on this strand.
using QuicStrand = asio::strand<asio::io_context::executor_type>;

// Runs `operation` on `strand` and hands its result back to the calling coroutine. Cancelling
// the caller cancels the operation's current wait.
template <class T> asio::awaitable<T> on_strand(QuicStrand strand, asio::awaitable<T> operation) {
    // co_spawn needs a default-constructible result; Result<T> is not one.
    auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
        co_return co_await std::move(inner);
    };
    auto result =
        co_await asio::co_spawn(strand, wrapped(std::move(operation)), asio::use_awaitable);
    co_return std::move(*result);
}

inline asio::awaitable<void> on_strand(QuicStrand strand, asio::awaitable<void> operation) {
    co_await asio::co_spawn(strand, std::move(operation), asio::use_awaitable);
}

// Lets coroutines on one strand sleep until something they watch may have changed: notify()
// wakes every sleeper, and each re-checks its own condition.
class Wakeup {
  public:
    explicit Wakeup(const QuicStrand& strand)
        : timer_(strand, asio::steady_timer::time_point::max()) {}

    // False when the sleeper's own operation was cancelled rather than woken.
    asio::awaitable<bool> wait() {
        asio::error_code ignored;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        const auto state = co_await asio::this_coro::cancellation_state;
        co_return state.cancelled() == asio::cancellation_type::none;
    }

    void notify() { timer_.cancel(); }

  private:
    // Never expires: it only ends early, on notify() or cancellation.
    asio::steady_timer timer_;
};

} // namespace velto
