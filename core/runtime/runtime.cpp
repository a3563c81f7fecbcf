#include "runtime/runtime.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/post.hpp>

#include <algorithm>

namespace velto {

void TaskHandle::abort() const {
    asio::post(state_->strand,
               [state = state_] { state->signal.emit(asio::cancellation_type::all); });
}

bool TaskHandle::finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->ended;
}

void TaskHandle::join() const {
    std::unique_lock lock(state_->mutex);
    state_->ended_cv.wait(lock, [this] { return state_->ended; });
}

// Concurrency hint 1: work a handler makes (a post, a woken waiter, a strand's next handler)
// stays queued on that handler's thread instead of waking another worker for it, so a datagram
// is handled start to finish by the thread that received it. The other workers still take what
// arrives from outside the runtime, and locking stays on.
Runtime::Runtime(unsigned threads) : context_(1), work_(asio::make_work_guard(context_)) {
    const unsigned count = std::max(threads, 1u);
    workers_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        workers_.emplace_back([this] { context_.run(); });
    }
}

Runtime::~Runtime() {
    work_.reset();
    context_.stop();
    for (auto& worker : workers_) {
        worker.join();
    }
    // Runs what was posted last, typically the shutdown of endpoints released just before,
    // so their sockets close and their objects are freed; everything still waiting is
    // destroyed with the io_context.
    context_.restart();
    context_.poll();
}

TaskHandle Runtime::spawn(asio::awaitable<void> task) {
    auto state = std::make_shared<TaskHandle::State>(asio::make_strand(context_));
    // A cancelled task ends by an exception from its next wait; that is its normal end here.
    asio::co_spawn(state->strand, std::move(task),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
                       std::lock_guard lock(state->mutex);
                       state->ended = true;
                       state->ended_cv.notify_all();
                   }));
    return TaskHandle(std::move(state));
}

} // namespace velto
