// How a controller's session lives and ends, through the C header: it survives rests longer
// than the idle timeout, shows a silent loss within seconds, closes in bounded time, can be
// ended from the agent's side, works over IPv6, and leaves no button held on the agent. The
// agent is this process's own service on the sandbox's loopback; a relay between the two can
// drop everything, as a network that went away does. Each test runs in its own process.
#include "core/input/x11_observer.h"
#include "runtime/runtime.h"
#include "support/temp_dir.h"
#include "support/udp_relay.h"
#include "velto_core.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace velto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t control_port = 45400;
constexpr const char* agent_pin = "161803";
constexpr const char* press_left = R"({"t":"Down","button":"left"})";

nlohmann::json take(char* text) {
    auto parsed = nlohmann::json::parse(text);
    velto_free(text);
    return parsed;
}

// Polls `condition` until it holds or `limit` has passed; returns how long that took, or
// nothing when it never held.
std::optional<Clock::duration> time_until(Clock::duration limit,
                                          const std::function<bool()>& condition) {
    const auto start = Clock::now();
    while (!condition()) {
        if (Clock::now() - start > limit) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(10ms);
    }
    return Clock::now() - start;
}

// The agent service of this process, and a controller in another data directory reaching it
// straight or through a relay.
class SessionLifeTest : public ::testing::Test {
  protected:
    // `idle_timeout_ms`: the idle timeout both sides take from the environment, or none.
    void start_agent(const char* idle_timeout_ms = nullptr) {
        if (idle_timeout_ms != nullptr) {
            setenv("VELTO_IDLE_TIMEOUT_MS", idle_timeout_ms, 1);
        }
        velto_set_data_dir(agent_dir.path().c_str());
        const auto started = take(velto_serve_start("агент", agent_pin));
        ASSERT_EQ(started["ok"], true) << started.dump();
        velto_set_data_dir(controller_dir.path().c_str());
    }
    void TearDown() override {
        velto_disconnect();
        velto_serve_stop();
        unsetenv("VELTO_IDLE_TIMEOUT_MS");
    }

    nlohmann::json connect(const std::string& address) {
        return take(velto_connect(address.c_str(), "пульт", agent_pin));
    }
    // Connects through a fresh relay to the agent.
    void connect_through_relay() {
        relay.emplace(runtime.context(), asio::ip::udp::endpoint{
                                             asio::ip::make_address_v4("127.0.0.1"), control_port});
        const auto address = "127.0.0.1:" + std::to_string(relay->address().port());
        const auto connected = connect(address);
        ASSERT_EQ(connected["ok"], true) << connected.dump();
    }
    nlohmann::json status() { return take(velto_serve_status()); }
    std::string own_fingerprint() { return take(velto_identity(nullptr))["fingerprint"]; }

    testing::TempDir agent_dir;
    testing::TempDir controller_dir;
    Runtime runtime{1};
    std::optional<testing::UdpRelay> relay;
};

TEST_F(SessionLifeTest, SessionLeftAloneLongerThanTheIdleTimeoutStillCarriesInput) {
    start_agent("1500");
    ASSERT_EQ(connect("127.0.0.1:45400")["ok"], true);
    // The rest itself is what is tested: twice the idle timeout without a single event.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(velto_session_state(), 0);
    EXPECT_EQ(velto_input(R"({"t":"Move","dx":0,"dy":0})"), 0);
    // The answer comes after the event on the same stream: the agent took both.
    EXPECT_EQ(velto_ping(), 0);
    EXPECT_EQ(status()["peer"], "пульт");
}

TEST_F(SessionLifeTest, SilentNetworkLossShowsAsEndedWithinThreeSeconds) {
    start_agent();
    connect_through_relay();
    EXPECT_EQ(velto_session_state(), 0);

    relay->cut();
    const auto noticed = time_until(10s, [] { return velto_session_state() == -3; });
    ASSERT_TRUE(noticed) << "the loss never showed";
    EXPECT_LE(*noticed, 3s);
    EXPECT_EQ(velto_input(R"({"t":"Click"})"), -3);
    // Ended sessions stay in the slot until they are disconnected.
    EXPECT_EQ(velto_session_state(), -3);
    EXPECT_EQ(velto_disconnect(), 0);
    EXPECT_EQ(velto_session_state(), -2);
}

TEST_F(SessionLifeTest, DisconnectFromAnAgentThatVanishedReturnsWithinASecondAndAHalf) {
    start_agent();
    connect_through_relay();
    relay->cut();
    const auto start = Clock::now();
    EXPECT_EQ(velto_disconnect(), 0);
    EXPECT_LE(Clock::now() - start, 1500ms);
}

TEST_F(SessionLifeTest, AgentSideDisconnectEndsTheSessionForGoodAndUnlistsIt) {
    start_agent();
    ASSERT_EQ(connect("127.0.0.1:45400")["ok"], true);
    const std::string fingerprint = own_fingerprint();
    ASSERT_TRUE(time_until(5s, [&] { return status()["peer_fp"] == fingerprint; }));

    EXPECT_EQ(velto_serve_disconnect(fingerprint.c_str()), 0);
    // Unlisted before the call returns, not once the network has caught up.
    EXPECT_EQ(status()["peer"], nullptr);
    EXPECT_TRUE(time_until(5s, [] { return velto_session_state() == -4; }))
        << "state " << velto_session_state();
    EXPECT_EQ(velto_serve_disconnect(fingerprint.c_str()), -2);
    EXPECT_EQ(velto_serve_disconnect(nullptr), -2);

    // Still trusted: a new session needs no PIN.
    EXPECT_EQ(take(velto_connect("127.0.0.1:45400", "пульт", nullptr))["ok"], true);
    EXPECT_EQ(velto_session_state(), 0);
}

TEST_F(SessionLifeTest, Ipv6AddressPairsAndCarriesInput) {
    start_agent();
    const auto connected = connect("[::1]:45400");
    ASSERT_EQ(connected["ok"], true) << connected.dump();
    EXPECT_EQ(velto_input(R"({"t":"Move","dx":0,"dy":0})"), 0);
    EXPECT_EQ(velto_ping(), 0);
    EXPECT_TRUE(time_until(5s, [&] { return status()["peer"] == "пульт"; }));
    EXPECT_EQ(velto_disconnect(), 0);
    // IPv4 reaches the same dual-stack service.
    EXPECT_EQ(take(velto_connect("127.0.0.1:45400", "пульт", nullptr))["ok"], true);
}

TEST_F(SessionLifeTest, ControllerThatVanishesMidDragLeavesNoButtonHeld) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display: run the tests through scripts/sandbox.sh";
    }
    X11Observer observer;
    // The agent learns of the vanished controller by its idle timeout.
    start_agent("1000");
    connect_through_relay();
    ASSERT_EQ(velto_input(press_left), 0);
    ASSERT_TRUE(time_until(5s, [&] { return (observer.pointer().held & 1) != 0; }))
        << "the button never went down";

    relay->cut();
    EXPECT_TRUE(time_until(10s, [&] { return observer.pointer().held == 0; }))
        << "still held: " << observer.pointer().held;
}

} // namespace
} // namespace velto
