// The queue between a session's connection task and its input thread.
#include "secure/input_channel.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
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

// Moves as an input thread's sink applies them: the tag (dx) and the thread that applied it.
struct AppliedMoves {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<double, std::thread::id>> moves;
    // Set while a move is being applied, and whether the sink was released meanwhile.
    bool applying = false;
    bool released = false;
    bool released_while_applying = false;
    // Moves applied away from the input thread wait until this is set; one is waiting.
    bool let_go = true;
    bool held_elsewhere = false;

    std::size_t count() {
        std::lock_guard lock(mutex);
        return moves.size();
    }
    // Until `n` moves were applied, at most 10 s.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return moves.size() >= n; });
    }
};

// A sink that may or may not let moves be applied anywhere; it records each one and, away
// from the thread that made it, holds the move until `let_go`.
class RecordingSink final : public InputSink {
  public:
    RecordingSink(std::shared_ptr<AppliedMoves> applied, bool anywhere)
        : applied_(std::move(applied)), anywhere_(anywhere), owner_(std::this_thread::get_id()) {}
    ~RecordingSink() override {
        std::lock_guard lock(applied_->mutex);
        applied_->released = true;
        applied_->released_while_applying = applied_->applying;
        applied_->changed.notify_all();
    }
    void apply(const InputEvent& event) override {
        std::unique_lock lock(applied_->mutex);
        applied_->applying = true;
        applied_->changed.notify_all();
        if (std::this_thread::get_id() != owner_ && !applied_->let_go) {
            applied_->held_elsewhere = true;
            applied_->changed.notify_all();
            applied_->changed.wait(lock, [&] { return applied_->let_go; });
        }
        applied_->moves.emplace_back(std::get<event::Move>(event).dx, std::this_thread::get_id());
        applied_->applying = false;
        applied_->changed.notify_all();
    }
    bool applies_anywhere(const InputEvent&) const override { return anywhere_; }

  private:
    std::shared_ptr<AppliedMoves> applied_;
    bool anywhere_;
    std::thread::id owner_;
};

std::unique_ptr<InputSender>
start_recording(InputStop& stop, const std::shared_ptr<AppliedMoves>& applied, bool anywhere) {
    return start_input_thread(
        [applied, anywhere](double) { return std::make_unique<RecordingSink>(applied, anywhere); },
        1.0, stop);
}

// Pushes moves tagged 1, 2, ... one at a time, each once the one before was applied, until a
// push is applied on this thread or `limit` were pushed; returns the pushes' answers.
std::vector<Push> push_one_at_a_time(InputSender& sender, AppliedMoves& applied, int limit) {
    std::vector<Push> answers;
    for (int tag = 1; tag <= limit; ++tag) {
        InputEvent move = event::Move{double(tag), 0};
        answers.push_back(sender.try_send(move));
        if (answers.back() == Push::applied || !applied.wait_for(std::size_t(tag))) {
            break;
        }
    }
    return answers;
}

TEST(InputThread, IdleThreadLetsTheReceivingThreadApplyOnlyWhatTheSinkAllows) {
    for (const bool anywhere : {true, false}) {
        SCOPED_TRACE(anywhere ? "sink applies anywhere" : "sink keeps its thread");
        InputStop stop;
        auto applied = std::make_shared<AppliedMoves>();
        auto sender = start_recording(stop, applied, anywhere);
        const auto answers = push_one_at_a_time(*sender, *applied, anywhere ? 1000 : 50);
        ASSERT_TRUE(applied->wait_for(answers.size()));
        sender.reset();
        ASSERT_TRUE(wait_input_threads_ended(std::chrono::seconds(10)));
        // Every move once, in order; those answered `applied` were applied on this thread.
        ASSERT_EQ(applied->moves.size(), answers.size());
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(applied->moves[i].first, double(i + 1));
            EXPECT_EQ(applied->moves[i].second == std::this_thread::get_id(),
                      answers[i] == Push::applied);
        }
        EXPECT_EQ(answers.back() == Push::applied, anywhere);
    }
}

TEST(InputThread, StopWhileAnEventIsAppliedElsewhereReleasesTheSinkOnlyAfterIt) {
    InputStop stop;
    auto applied = std::make_shared<AppliedMoves>();
    applied->let_go = false;
    auto sender = start_recording(stop, applied, true);
    // Applied elsewhere, the move waits for let_go inside the sink.
    std::vector<Push> answers;
    std::thread receiving([&] { answers = push_one_at_a_time(*sender, *applied, 1000); });
    bool held = false;
    {
        std::unique_lock lock(applied->mutex);
        held = applied->changed.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return applied->held_elsewhere; });
    }
    // The input thread is told to stop while the move is still being applied elsewhere.
    stop.stop();
    {
        std::lock_guard lock(applied->mutex);
        applied->let_go = true;
        applied->changed.notify_all();
    }
    receiving.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(answers.back(), Push::applied);
    sender.reset();
    ASSERT_TRUE(wait_input_threads_ended(std::chrono::seconds(10)));
    EXPECT_TRUE(applied->released);
    EXPECT_FALSE(applied->released_while_applying);
}

} // namespace
} // namespace velto
