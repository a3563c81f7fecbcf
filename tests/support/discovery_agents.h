#pragma once

#include "discovery/responder.h"
#include "discovery/udp_socket.h"
#include "support/net_namespace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velto::testing {

// Not the product's port, to show that nothing depends on the default.
inline constexpr std::uint16_t test_port = 47300;

inline DeviceInfo test_agent(const std::string& name, std::uint16_t control_port = 45400) {
    return DeviceInfo::create("agent", name, control_port, {"input"});
}

inline DeviceInfo test_controller() {
    return DeviceInfo::create("controller", "pad", 0, {});
}

// Collects the responder's log lines; tests wait for the lines they expect.
class LogLines {
  public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
            }
            changed_.notify_all();
        };
    }
    // True once at least `count` lines were written, false after `timeout` otherwise.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// A responder running inside a namespace until stopped or destroyed; the constructor returns
// once it listens (its first log line is written after the bind).
class RunningAgent {
  public:
    RunningAgent(NetNamespace& ns, DeviceInfo info, std::uint16_t port = test_port)
        : info_(std::move(info)) {
        result_ = ns.spawn([this, port] {
            return run_agent_stoppable(info_, stop_, ResponderOptions{port, log_.sink()});
        });
        listening_ = log_.wait_for(1, std::chrono::seconds(5));
    }
    ~RunningAgent() { stop(); }

    bool listening() const { return listening_; }
    const DeviceInfo& info() const { return info_; }
    LogLines& log() { return log_; }

    // Sets the stop flag; the result is then ready within about half a second.
    std::future<Result<void>>& stop() {
        stop_->store(true);
        return result_;
    }

  private:
    DeviceInfo info_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    LogLines log_;
    bool listening_ = false;
    std::future<Result<void>> result_;
};

// Three empty namespaces per test (only loopback up): `home` where the prober or the test's
// own sockets live, `left` and `right` for agents. Skips when namespaces cannot be made.
class NamespaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        for (auto* ns : {&home_, &left_, &right_}) {
            *ns = NetNamespace::create(error);
            if (!*ns) {
                GTEST_SKIP() << "network namespaces unavailable (run the tests through "
                                "scripts/sandbox.sh): "
                             << error;
            }
        }
    }

    // home 10.213.7.1/24 <-> left 10.213.7.2/24 on link `left_link`.
    void link_left(const std::string& left_link = "eth7") {
        ASSERT_TRUE(
            link_namespaces(*home_, "h7", "10.213.7.1/24", *left_, left_link, "10.213.7.2/24"));
    }
    // home 10.213.8.1/24 <-> `peer` 10.213.8.2/24 on link `peer_link`.
    void link_second(NetNamespace& peer, const std::string& peer_link = "eth8") {
        ASSERT_TRUE(
            link_namespaces(*home_, "h8", "10.213.8.1/24", peer, peer_link, "10.213.8.2/24"));
    }

    std::unique_ptr<NetNamespace> home_;
    std::unique_ptr<NetNamespace> left_;
    std::unique_ptr<NetNamespace> right_;
};

} // namespace velto::testing
