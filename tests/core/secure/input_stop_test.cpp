// Input still queued when a session ends normally is applied; when the agent stops it is not.
#include "agent_harness.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using testing::AgentHarness;

// Holds every event in apply() until opened, and tells when its input thread let it go.
class Gate {
  public:
    void entered() {
        std::unique_lock lock(mutex_);
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        ++applied_;
    }
    void gone() {
        std::lock_guard lock(mutex_);
        gone_ = true;
        changed_.notify_all();
    }
    void wait_started() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Events applied once the sink is gone (or as far as it got in 10 s).
    size_t applied_when_gone() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return gone_; });
        return applied_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t started_ = 0;
    size_t applied_ = 0;
    bool open_ = false;
    bool gone_ = false;
};

class GatedSink final : public InputSink {
  public:
    explicit GatedSink(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    ~GatedSink() override { gate_->gone(); }
    void apply(const InputEvent&) override { gate_->entered(); }

  private:
    std::shared_ptr<Gate> gate_;
};

struct EndCase {
    const char* label;
    bool stop_agent;
    size_t applied;
};

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.label;
}

class QueuedInputAtTheEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(QueuedInputAtTheEnd, IsAppliedOnlyWhenTheSessionEndsNormally) {
    constexpr int sent = 20;
    auto gate = std::make_shared<Gate>();
    AgentHarness agent([gate](AgentOptions& options) {
        options.make_sink = [gate](double) {
            return std::make_unique<GatedSink>(gate);
        };
    });
    AgentHarness::Controller controller;
    auto session = agent.connect(controller, AgentHarness::pin);
    ASSERT_TRUE(session) << session.error().message;
    for (int i = 0; i < sent; ++i) {
        ASSERT_TRUE(agent.runtime.block_on(session.value().input(event::Move{double(i), 0})));
    }
    // Answered only after every event before it was queued.
    ASSERT_TRUE(agent.runtime.block_on(session.value().ping()));
    gate->wait_started();
    if (GetParam().stop_agent) {
        agent.stop();
    } else {
        agent.runtime.block_on(Session::close(std::move(session.value())));
    }
    gate->open();
    EXPECT_EQ(gate->applied_when_gone(), GetParam().applied);
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         QueuedInputAtTheEnd,
                         ::testing::Values(EndCase{"session_closed", false, 20},
                                           EndCase{"agent_stopped", true, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
