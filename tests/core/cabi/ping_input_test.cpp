// velto_input while velto_ping waits for a Pong that is slow to come: the input must not wait
// behind the ping.
#include "core/secure/agent_harness.h"
#include "velto_core.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

namespace velto {
namespace {

using namespace std::chrono_literals;
using testing::AgentHarness;

// Holds the agent's input thread in apply() until opened.
class Gate {
  public:
    void pass() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

class GatedSink final : public InputSink {
  public:
    explicit GatedSink(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    void apply(const InputEvent&) override { gate_->pass(); }

  private:
    std::shared_ptr<Gate> gate_;
};

constexpr const char* move_event = R"({"t":"Move","dx":1,"dy":0})";

TEST(PingAndInputTest, InputGoesOutWhilePingWaitsForItsPong) {
    auto gate = std::make_shared<Gate>();
    // A held sink and a queue of one event: the agent soon stops reading, so the Pong waits.
    AgentHarness agent([gate](AgentOptions& options) {
        options.make_sink = [gate](double) {
            return std::make_unique<GatedSink>(gate);
        };
        options.input_limits = {1, 1 << 20};
    });
    testing::TempDir controller_dir;
    velto_set_data_dir(controller_dir.path().c_str());
    const std::string address = "127.0.0.1:" + std::to_string(agent.port());
    char* connected = velto_connect(address.c_str(), "пульт", AgentHarness::pin);
    ASSERT_EQ(nlohmann::json::parse(connected)["ok"], true) << connected;
    velto_free(connected);

    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(velto_input(move_event), 0);
    }
    auto ping = std::async(std::launch::async, [] { return velto_ping(); });
    ASSERT_EQ(ping.wait_for(300ms), std::future_status::timeout) << "the Pong came at once";

    auto input = std::async(std::launch::async, [] { return velto_input(move_event); });
    EXPECT_EQ(input.wait_for(2s), std::future_status::ready) << "input waited behind the ping";

    gate->open();
    EXPECT_EQ(ping.get(), 0);
    EXPECT_EQ(input.get(), 0);
    EXPECT_EQ(velto_disconnect(), 0);
}

} // namespace
} // namespace velto
