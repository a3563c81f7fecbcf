// velto_discover through the C header, with a real responder on the product's discovery port
// inside a private network namespace where only loopback exists.
#include "support/discovery_agents.h"
#include "velto_core.h"

#include <gtest/gtest.h>

namespace velto::testing {
namespace {

struct DiscoverCase {
    const char* label;
    std::uint32_t milliseconds;
    // The exact text the call must return, key order included.
    std::string listed;
};

void PrintTo(const DiscoverCase& c, std::ostream* os) {
    *os << c.label;
}

class VeltoDiscoverTest : public ::testing::TestWithParam<DiscoverCase> {};

// The agent runs in both cases, so an empty list for a zero wait comes from the wait and not from
// a missing agent.
TEST_P(VeltoDiscoverTest, ListsTheAgentOnThisHostThroughLoopbackUnlessItWaitsZero) {
    std::string error;
    const auto ns = NetNamespace::create(error);
    if (!ns) {
        GTEST_SKIP() << "network namespaces unavailable (run the tests through "
                        "scripts/sandbox.sh): "
                     << error;
    }
    RunningAgent agent(*ns, test_agent("studio", default_control_port), discovery_port);
    ASSERT_TRUE(agent.listening());

    // The library call has to run inside the namespace too, since outside it the agent's loopback
    // cannot be reached.
    const std::string listed = ns->spawn([milliseconds = GetParam().milliseconds] {
                                     char* text = velto_discover(milliseconds);
                                     // The returned buffer belongs to the caller until velto_free,
                                     // so its text is copied out before it is released.
                                     std::string copy = text;
                                     velto_free(text);
                                     return copy;
                                 }).get();

    EXPECT_EQ(listed, GetParam().listed);
}

// In the expected entry addr is ip and control_port joined, ready to be handed to velto_connect.
INSTANTIATE_TEST_SUITE_P(
    Table,
    VeltoDiscoverTest,
    ::testing::Values(DiscoverCase{"zero_wait_finds_nothing", 0, "[]"},
                      DiscoverCase{"half_a_second_finds_it", 500,
                                   R"([{"name":"studio","os":"linux","ip":"127.0.0.1",)"
                                   R"("control_port":45400,"addr":"127.0.0.1:45400"}])"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto::testing
