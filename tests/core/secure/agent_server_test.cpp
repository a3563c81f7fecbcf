// The agent server when its control port is not free.
#include "runtime/runtime.h"
#include "secure/agent_server.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace velto {
namespace {

// A plain UDP socket on 0.0.0.0 and a free port, which does not allow sharing that port.
class HeldPort {
  public:
    HeldPort() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        socklen_t length = sizeof local;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            throw std::runtime_error("cannot hold a UDP port");
        }
        port_ = ntohs(local.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    std::uint16_t port() const { return port_; }

  private:
    int fd_;
    std::uint16_t port_ = 0;
};

TEST(AgentServerTest, ControlPortHeldByAnotherSocketEndsTheServerAtOnceWithTheBindError) {
    HeldPort held;
    testing::TempDir dir;
    Runtime runtime{1};
    std::promise<Error> ended;
    auto outcome = ended.get_future();
    AgentOptions options;
    options.data_dir = dir.path();
    AgentConfig config{"agent-pc", "linux", "493817", 1.8, held.port()};
    auto server = [](Identity id, AgentConfig cfg, AgentOptions opts,
                     std::promise<Error>* ended) -> asio::awaitable<void> {
        auto result = co_await run_agent(std::move(id), std::move(cfg), std::move(opts));
        ended->set_value(result ? Error{"listened and ended"} : result.error());
    };
    const TaskHandle task =
        runtime.spawn(server(testing::fresh_identity("agent"), config, std::move(options), &ended));
    // A server that did listen would wait for controllers: stop it rather than hang.
    if (outcome.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        task.abort();
        task.join();
        FAIL() << "the server listened on a port another socket holds";
    }
    // The server binds every address, IPv6 with IPv4 where the system has IPv6.
    const Error error = outcome.get();
    EXPECT_THAT(error.message,
                ::testing::MatchesRegex("cannot bind UDP (0\\.0\\.0\\.0|\\[::\\]):" +
                                        std::to_string(held.port()) + ": Address already in use"));
    EXPECT_EQ(error.code, ErrorCode::bind);
}

} // namespace
} // namespace velto
