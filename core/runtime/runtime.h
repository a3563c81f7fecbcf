#pragma once

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velto {

// A handle to a task started with Runtime::spawn. Dropping the handle leaves the task running;
// abort() cancels it: the operation it is waiting for completes with operation_aborted, and
// the task ends. Copies refer to the same task.
class TaskHandle {
  public:
    // Asks the task to stop. Safe from any thread, any number of times, also after it ended.
    void abort() const;
    // True once the task has returned (normally, by failure or by cancellation).
    bool finished() const;
    // Blocks the calling thread until the task has ended. Never call it on a runtime thread.
    void join() const;

  private:
    friend class Runtime;
    struct State {
        // Every step of the task and every cancellation request run here, one at a time, so
        // the signal is never emitted while the task is installing a handler on its slot.
        asio::strand<asio::io_context::executor_type> strand;
        asio::cancellation_signal signal;
        std::mutex mutex;
        std::condition_variable ended_cv;
        bool ended = false;
    };
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// A multi-threaded asynchronous runtime: one io_context run by worker threads, with a blocking
// entry for threads outside it and cancellable tasks inside it.
class Runtime {
  public:
    // Starts `threads` workers (at least one; the default is one per hardware thread).
    explicit Runtime(unsigned threads = std::thread::hardware_concurrency());
    // Stops the io_context, joins the workers and runs the handlers already queued; tasks still
    // waiting are destroyed unfinished.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return context_; }

    // Runs one operation to completion on the runtime and returns its value. Blocks the
    // calling thread, which must not be one of the runtime's workers. Operations report
    // failures as values; an exception escaping one is a programming error and is rethrown.
    template <class T> T block_on(asio::awaitable<T> operation) {
        std::promise<T> promise;
        auto result = promise.get_future();
        asio::co_spawn(asio::make_strand(context_), std::move(operation),
                       [&promise](std::exception_ptr failure, auto... value) {
                           if (failure) {
                               promise.set_exception(failure);
                           } else {
                               promise.set_value(std::move(value)...);
                           }
                       });
        return result.get();
    }

    // Starts a task on its own strand and returns at once.
    TaskHandle spawn(asio::awaitable<void> task);

  private:
    asio::io_context context_;
    // Keeps the workers running while no operation is pending.
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

} // namespace velto
