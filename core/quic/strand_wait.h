#pragma once

#include "quic/strand_gate.h"

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace velto {

// Every connection of one endpoint, and the endpoint's socket, live on this strand. Its
// handlers hold the strand's gate while they run (StrandGate).
using QuicStrand = asio::strand<GatedExecutor<asio::io_context::executor_type>>;

inline QuicStrand make_quic_strand(asio::io_context& context) {
    return QuicStrand(GatedExecutor<asio::io_context::executor_type>(
        context.get_executor(), std::make_shared<StrandGate>()));
}

// Carries the calling coroutine's cancellation over to `strand` for as long as it lives.
// Asio would otherwise emit it straight into the operation on whatever thread cancels, racing
// with the operation's own waits as they install and remove their handlers on the strand.
class StrandCancellation {
  public:
    StrandCancellation(asio::cancellation_slot caller, const QuicStrand& strand)
        : caller_(caller), signal_(std::make_shared<asio::cancellation_signal>()) {
        if (caller_.is_connected()) {
            caller_.assign([strand, signal = signal_](asio::cancellation_type type) {
                asio::dispatch(strand, [signal, type] { signal->emit(type); });
            });
        }
    }
    ~StrandCancellation() {
        if (caller_.is_connected()) {
            caller_.clear();
        }
    }
    StrandCancellation(const StrandCancellation&) = delete;
    StrandCancellation& operator=(const StrandCancellation&) = delete;

    // Where the operation on the strand listens.
    asio::cancellation_slot slot() const { return signal_->slot(); }

  private:
    asio::cancellation_slot caller_;
    // Shared with relays still queued on the strand when the operation has already ended.
    std::shared_ptr<asio::cancellation_signal> signal_;
};

// True when the calling coroutine's own executor is `strand`, so every step of it runs there.
// (running_in_this_thread() is not enough: a handler of another strand may be running inline
// inside one of this strand's.)
inline asio::awaitable<bool> runs_on(const QuicStrand& strand) {
    const auto executor = co_await asio::this_coro::executor;
    const auto* own = executor.template target<QuicStrand>();
    co_return own != nullptr&&* own == strand;
}

// Runs `operation` on `strand` and hands its result back to the calling coroutine. Cancelling
// the caller cancels the operation's current wait. A caller already on the strand runs it
// directly, without the two hand-offs.
template <class T> asio::awaitable<T> on_strand(QuicStrand strand, asio::awaitable<T> operation) {
    if (co_await runs_on(strand)) {
        co_return co_await std::move(operation);
    }
    // co_spawn needs a default-constructible result; Result<T> is not one.
    auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
        co_return co_await std::move(inner);
    };
    asio::cancellation_state caller = co_await asio::this_coro::cancellation_state;
    StrandCancellation cancellation(caller.slot(), strand);
    auto result = co_await asio::co_spawn(
        strand, wrapped(std::move(operation)),
        asio::bind_cancellation_slot(cancellation.slot(), asio::use_awaitable));
    co_return std::move(*result);
}

inline asio::awaitable<void> on_strand(QuicStrand strand, asio::awaitable<void> operation) {
    if (co_await runs_on(strand)) {
        co_await std::move(operation);
        co_return;
    }
    asio::cancellation_state caller = co_await asio::this_coro::cancellation_state;
    StrandCancellation cancellation(caller.slot(), strand);
    co_await asio::co_spawn(strand, std::move(operation),
                            asio::bind_cancellation_slot(cancellation.slot(), asio::use_awaitable));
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
