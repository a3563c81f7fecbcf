// The agent server when its control port is not free.
#include "agent_harness.h"

#include <gtest/gtest.h>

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
    // The harness waits until the server listens, or rethrows the error it ended with.
    try {
        testing::AgentHarness agent(std::chrono::seconds(30), held.port());
        FAIL() << "the server listened on a port another socket holds";
    } catch (const std::runtime_error& ended) {
        EXPECT_EQ(std::string(ended.what()),
                  "cannot bind UDP 0.0.0.0:" + std::to_string(held.port()) +
                      ": Address already in use");
    }
}

} // namespace
} // namespace velto
