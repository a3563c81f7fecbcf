// Cancelling a task while its operation runs on another strand, where it keeps re-arming its
// waits: the cancellation must reach the operation there and end the task, every time.
#include "quic/strand_wait.h"
#include "runtime/runtime.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace velto {
namespace {

using namespace std::chrono_literals;

// Sleeps on `wakeup` over and over until its own wait is cancelled.
asio::awaitable<void> keep_waiting(std::shared_ptr<Wakeup> wakeup) {
    for (;;) {
        const bool woken = co_await wakeup->wait();
        if (!woken) {
            co_return;
        }
    }
}

asio::awaitable<void> wait_on(QuicStrand strand, std::shared_ptr<Wakeup> wakeup) {
    co_await on_strand(strand, keep_waiting(std::move(wakeup)));
}

TEST(OnStrand, AbortEndsTheTaskWhileTheStrandKeepsWakingTheOperation) {
    Runtime runtime(2);
    constexpr int rounds = 300;
    for (int round = 0; round < rounds; ++round) {
        auto strand = make_quic_strand(runtime.context());
        auto wakeup = std::make_shared<Wakeup>(strand);
        std::atomic<bool> stop_waking = false;
        std::thread waker([&] {
            while (!stop_waking) {
                asio::post(strand, [wakeup] { wakeup->notify(); });
                std::this_thread::yield();
            }
        });
        auto task = runtime.spawn(wait_on(strand, wakeup));
        std::this_thread::sleep_for(std::chrono::microseconds(200 + round % 7 * 50));
        task.abort();
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (!task.finished() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
        }
        const bool ended = task.finished();
        stop_waking = true;
        waker.join();
        ASSERT_TRUE(ended) << "task still running after abort, round " << round;
    }
}

} // namespace
} // namespace velto
