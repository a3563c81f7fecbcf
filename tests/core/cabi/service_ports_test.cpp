// The agent service through the C header while another socket holds one of its two ports.
// Without its discovery port the service runs unannounced; without its control port it does
// not start at all and says why. Runs in the sandbox's private network namespace, where only
// loopback exists.
#include "discovery/interfaces.h"
#include "support/temp_dir.h"
#include "velto_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace velto {
namespace {

nlohmann::json take(char* text) {
    auto parsed = nlohmann::json::parse(text);
    velto_free(text);
    return parsed;
}

// A plain UDP socket on 0.0.0.0 that does not allow sharing its port.
class HeldPort {
  public:
    explicit HeldPort(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            throw std::runtime_error("cannot hold UDP port " + std::to_string(port));
        }
    }
    ~HeldPort() { ::close(fd_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

  private:
    int fd_;
};

struct HeldCase {
    const char* label;
    std::uint16_t held;
    // The start's error code; empty when the service starts.
    std::string start_code;
    // What velto_discover lists within half a second.
    std::string listed;
    // Whether the agent server says it listens (and so a controller can pair).
    bool serves;
    // Whether the responder says it listens.
    bool responds;
};

void PrintTo(const HeldCase& c, std::ostream* os) {
    *os << c.label;
}

class ServicePortsTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(ServicePortsTest, TakenPortLeavesOutItsPartOrFailsTheStart) {
    if (!ipv4_interfaces().empty()) {
        GTEST_SKIP() << "the agent service announces on every interface; run the tests "
                        "through scripts/sandbox.sh";
    }
    const auto& c = GetParam();
    HeldPort held(c.held);
    testing::TempDir agent_dir;
    testing::TempDir controller_dir;
    velto_set_data_dir(agent_dir.path().c_str());

    ::testing::internal::CaptureStdout();
    const auto started = take(velto_serve_start("агент", "314159"));
    velto_set_data_dir(controller_dir.path().c_str());
    const auto connected =
        c.serves ? take(velto_connect("127.0.0.1:45400", "пульт", "314159")) : nlohmann::json();
    // The responder starts on a thread of its own and a probe goes out once per call, so a
    // probe sent before it listens goes unanswered: ask again, a bounded number of times.
    std::string listed = "[]";
    for (int attempt = 0; attempt < 3 && listed == "[]"; ++attempt) {
        char* text = velto_discover(500);
        listed = text;
        velto_free(text);
    }
    const auto status = take(velto_serve_status());
    if (c.serves) {
        velto_disconnect();
    }
    const bool starts = c.start_code.empty();
    EXPECT_EQ(velto_serve_stop(), starts ? 0 : -2);
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(started["ok"], starts) << started.dump();
    EXPECT_EQ(started.value("code", ""), c.start_code);
    if (!starts) {
        // Every address, IPv6 with IPv4 where the system has IPv6.
        EXPECT_THAT(started.value("error", ""),
                    ::testing::MatchesRegex(
                        "cannot bind UDP (0\\.0\\.0\\.0|\\[::\\]):45400: Address already in use"));
    }
    EXPECT_EQ(status["running"], starts);
    EXPECT_EQ(listed, c.listed);
    if (c.serves) {
        EXPECT_EQ(connected["ok"], true) << connected.dump();
    }
    EXPECT_EQ(out.find("[agent] защищённый канал :45400") != std::string::npos, c.serves) << out;
    EXPECT_EQ(out.find("слушает :45300") != std::string::npos, c.responds) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    ServicePortsTest,
    ::testing::Values(HeldCase{"discovery_port_taken", 45300, "", "[]", true, false},
                      HeldCase{"control_port_taken", 45400, "bind", "[]", false, false}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
