// A controller that vanishes without a word: the agent's session ends by the idle timeout.
#include "agent_harness.h"
#include "support/udp_relay.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using testing::AgentHarness;
using testing::UdpRelay;

TEST(IdleTimeoutTest, VanishedControllerSessionEndsAndClearsThePeer) {
    AgentHarness agent(std::chrono::seconds(30), 0, std::chrono::milliseconds(800));
    AgentHarness::Controller controller;
    UdpRelay relay(agent.runtime.context(), agent.address());
    auto session = testing::block(
        agent.runtime,
        connect(relay.address(), controller.identity, "исчезающий", std::string(AgentHarness::pin),
                ConnectOptions{controller.dir.path(), std::chrono::seconds(30)}));
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(agent.peer_once("исчезающий"), "исчезающий");

    relay.cut();
    EXPECT_EQ(agent.peer_once(std::nullopt), std::nullopt);
}

} // namespace
} // namespace velto
