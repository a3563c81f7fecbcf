#pragma once

#include "runtime/runtime.h"
#include "secure/agent_server.h"
#include "secure/connected_peers.h"
#include "secure/session.h"
#include "support/block_on.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

#include <asio/ip/udp.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velto::testing {

// The events one agent's sinks applied, across all sessions, in the order applied.
class EventLog {
  public:
    void add(const InputEvent& event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        changed_.notify_all();
    }
    std::vector<InputEvent> snapshot() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events once at least `count` have arrived, or what there is after 10 s.
    std::vector<InputEvent> wait_for(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<InputEvent> events_;
};

class RecordingSink final : public InputSink {
  public:
    explicit RecordingSink(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
    void apply(const InputEvent& event) override { log_->add(event); }

  private:
    std::shared_ptr<EventLog> log_;
};

// One agent server on 127.0.0.1 with its own identity, data directory and recording sink,
// and what a controller needs to reach it.
class AgentHarness {
  public:
    static constexpr const char* pin = "493817";

    explicit AgentHarness(std::chrono::milliseconds lockout = std::chrono::seconds(30),
                          std::uint16_t port = 0,
                          std::chrono::milliseconds idle_timeout = std::chrono::seconds(5))
        : lockout_(lockout), idle_timeout_(idle_timeout) {
        start(port);
    }
    // With the server's options changed by `adjust` after the harness filled them in.
    explicit AgentHarness(std::function<void(AgentOptions&)> adjust)
        : lockout_(std::chrono::seconds(30)), idle_timeout_(std::chrono::seconds(5)),
          adjust_(std::move(adjust)) {
        start(0);
    }
    ~AgentHarness() { stop(); }

    void start(std::uint16_t port) {
        std::promise<std::uint16_t> listening;
        auto bound = listening.get_future();
        AgentOptions options;
        options.data_dir = agent_dir.path();
        options.idle_timeout = idle_timeout_;
        options.make_sink = [log = events](double) {
            return std::make_unique<RecordingSink>(log);
        };
        options.pairing_lockout = lockout_;
        options.log = log.logger();
        options.peers = peers;
        options.on_listening = [&listening](std::uint16_t p) {
            listening.set_value(p);
        };
        if (adjust_) {
            adjust_(options);
        }
        AgentConfig config{"agent-pc", "linux", pin, 1.8, port};
        auto server = [](Identity id, AgentConfig cfg, AgentOptions opts,
                         std::promise<std::uint16_t>* failed) -> asio::awaitable<void> {
            auto ended = co_await run_agent(std::move(id), std::move(cfg), std::move(opts));
            if (!ended) {
                failed->set_exception(
                    std::make_exception_ptr(std::runtime_error(ended.error().message)));
            }
        };
        task_ = runtime.spawn(server(identity, config, std::move(options), &listening));
        port_ = bound.get();
    }

    void stop() {
        if (task_) {
            task_->abort();
            task_->join();
            task_.reset();
        }
    }

    // The name of the controller the agent lists as connected (the newest still open).
    std::optional<std::string> peer() const {
        const auto latest = peers->latest();
        return latest ? std::optional(latest->name) : std::nullopt;
    }
    // The agent lists its controller just after sending `Ready`, so a controller whose connect
    // has returned may look a moment early: the listed peer once it equals `expected`, or as
    // it is after 5 s.
    std::optional<std::string> peer_once(const std::optional<std::string>& expected) const {
        for (int i = 0; i < 250 && peer() != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return peer();
    }

    asio::ip::udp::endpoint address() const {
        return {asio::ip::make_address_v4("127.0.0.1"), port_};
    }
    std::uint16_t port() const { return port_; }

    // A controller with its own identity and data directory.
    struct Controller {
        Identity identity = fresh_identity("controller");
        TempDir dir;
    };

    // `adjust` changes the controller's options after the harness filled them in.
    Result<Session> connect(const Controller& controller,
                            std::optional<std::string> with_pin,
                            const std::string& name = "ctl",
                            const std::function<void(ConnectOptions&)>& adjust = {}) {
        ConnectOptions options{controller.dir.path(), std::chrono::seconds(5)};
        if (adjust) {
            adjust(options);
        }
        return block(runtime, velto::connect(address(), controller.identity, name,
                                             std::move(with_pin), std::move(options)));
    }

    // Declared before the runtime: connection tasks log until the runtime is gone.
    CapturedLog log;
    Runtime runtime{2};
    Identity identity = fresh_identity("agent");
    TempDir agent_dir;
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    std::shared_ptr<ConnectedPeers> peers = std::make_shared<ConnectedPeers>();

  private:
    std::chrono::milliseconds lockout_;
    std::chrono::milliseconds idle_timeout_;
    std::function<void(AgentOptions&)> adjust_;
    std::optional<TaskHandle> task_;
    std::uint16_t port_ = 0;
};

} // namespace velto::testing
