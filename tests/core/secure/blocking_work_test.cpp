#include "secure/blocking_work.h"

#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace velto {
namespace {

// The work waits for a step that only the network thread can take; had it run there, it would
// give up after the bound and report so.
TEST(OffNetworkTest, NetworkThreadRunsOnWhileTheWorkBlocksAndTheCallerResumesThere) {
    asio::io_context network;
    asio::thread_pool files(1);
    std::promise<void> released;
    std::future<void> release = released.get_future();
    std::optional<bool> released_in_time;
    std::thread::id resumed_on;

    asio::co_spawn(
        network,
        [&]() -> asio::awaitable<void> {
            released_in_time = co_await off_network(files, [&release] {
                return release.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            });
            resumed_on = std::this_thread::get_id();
        },
        asio::detached);
    asio::post(network, [&released] { released.set_value(); });
    network.run();

    EXPECT_EQ(released_in_time, true);
    EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

} // namespace
} // namespace velto
