/*
 * Runs small coroutines on a Runtime and checks how their results and endings reach the caller.
 * The helpers suspend on a steady_timer, so a test sees a real suspension: one resumes after a
 * millisecond with a value, the other is resumed early by an abort.
 */
#include "runtime/runtime.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace velto {
namespace {

using namespace std::chrono_literals;

asio::awaitable<std::string> greet(std::string name) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
    co_await timer.async_wait(asio::use_awaitable);
    co_return "hello " + name;
}

// Waits an hour unless cancelled; records how the wait ended.
asio::awaitable<void> sleep_long(asio::error_code& ended) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
    // redirect_error stores the cancellation in `ended` instead of throwing, so the coroutine
    // finishes normally and the test can read the code.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ended));
}

TEST(Runtime, BlockOnRunsTheOperationToCompletionAndReturnsItsValue) {
    Runtime runtime(2);
    EXPECT_EQ(runtime.block_on(greet("velto")), "hello velto");
}

TEST(Runtime, AbortCancelsThePendingOperationAndEndsTheTask) {
    Runtime runtime(2);
    asio::error_code ended;
    auto task = runtime.spawn(sleep_long(ended));
    EXPECT_FALSE(task.finished());
    task.abort();
    // `ended` is written from the runtime's threads, so it is read only after the join.
    task.join();
    EXPECT_TRUE(task.finished());
    EXPECT_EQ(ended, asio::error::operation_aborted);
}

TEST(Runtime, DroppedHandleLeavesTheTaskRunningToItsEnd) {
    Runtime runtime(1);
    std::string result;
    auto keep = [](std::string& out) -> asio::awaitable<void> {
        out = co_await greet("task");
    };
    TaskHandle task = runtime.spawn(keep(result));
    { TaskHandle dropped = task; }
    task.join();
    EXPECT_EQ(result, "hello task");
}

} // namespace
} // namespace velto
