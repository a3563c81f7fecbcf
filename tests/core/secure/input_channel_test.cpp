// The queue between a session's connection task and its input thread.
#include "secure/input_channel.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velto {
namespace {

using Push = InputChannel::Push;

struct LimitCase {
    const char* label;
    InputLimits limits;
    std::vector<InputEvent> events;
    std::vector<Push> expected;
};

void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.label;
}

class InputChannelLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(InputChannelLimits, PushesStopAtTheLimits) {
    InputChannel channel(GetParam().limits);
    std::vector<Push> got;
    for (InputEvent event : GetParam().events) {
        got.push_back(channel.try_push(event));
    }
    EXPECT_EQ(got, GetParam().expected);
}

const InputEvent move = event::Move{1, 1};
const InputEvent big_text = event::Text{std::string(4096, 't')};
const InputEvent big_button = event::Click{std::string(4096, 'b')};

INSTANTIATE_TEST_SUITE_P(Rows,
                         InputChannelLimits,
                         ::testing::Values(LimitCase{"events",
                                                     {2, 1 << 20},
                                                     {move, move, move},
                                                     {Push::queued, Push::queued, Push::full}},
                                           LimitCase{"bytes_of_text",
                                                     {100, 6000},
                                                     {big_text, move, big_text},
                                                     {Push::queued, Push::queued, Push::full}},
                                           LimitCase{"bytes_of_a_button",
                                                     {100, 6000},
                                                     {big_button, big_button},
                                                     {Push::queued, Push::full}},
                                           LimitCase{"one_event_above_the_bytes_alone",
                                                     {100, 100},
                                                     {big_text, move},
                                                     {Push::queued, Push::full}}),
                         [](const auto& info) { return std::string(info.param.label); });

// A send started on a full queue, run on `io`; `done` holds its answer once it returned.
void start_send(asio::io_context& io, InputSender& sender, std::optional<bool>& done) {
    auto sending = [](InputSender& to, std::optional<bool>& answer) -> asio::awaitable<void> {
        answer = co_await to.send(event::Move{2, 2});
    };
    asio::co_spawn(io, sending(sender, done), asio::detached);
}

TEST(InputSender, FullQueueMakesTheSenderWaitUntilTheAppliedBatchIsReleased) {
    asio::io_context io;
    auto channel = std::make_shared<InputChannel>(InputLimits{1, 1 << 20});
    InputSender sender(channel);
    InputEvent first = move;
    ASSERT_EQ(sender.try_send(first), Push::queued);
    std::optional<bool> done;
    start_send(io, sender, done);
    io.poll();
    EXPECT_FALSE(done.has_value());
    EXPECT_EQ(channel->take_all().size(), 1u);
    io.poll();
    // Still being applied: the batch keeps its room.
    EXPECT_FALSE(done.has_value());
    channel->close_sending();
    EXPECT_TRUE(channel->take_all().empty());
    io.poll();
    EXPECT_EQ(done, std::optional<bool>(true));
}

TEST(InputSender, StopDropsTheQueueAndReleasesAWaitingSender) {
    asio::io_context io;
    auto channel = std::make_shared<InputChannel>(InputLimits{1, 1 << 20});
    InputSender sender(channel);
    InputEvent first = move;
    ASSERT_EQ(sender.try_send(first), Push::queued);
    std::optional<bool> done;
    start_send(io, sender, done);
    io.poll();
    InputStop stop;
    stop.watch(channel);
    stop.stop();
    io.poll();
    EXPECT_EQ(done, std::optional<bool>(false));
    EXPECT_TRUE(channel->take_all().empty());
}

} // namespace
} // namespace velto
