// Which input the agent service uses, as its start result, its status and its announcement
// say, with Debian's real portal frontend and the stand-in backend on a private session bus
// for the Wayland cases. Runs in the sandbox's private network namespace with its X display.
#include "discovery/interfaces.h"
#include "support/portal/portal_bus.h"
#include "support/temp_dir.h"
#include "velto_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace velto {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::PortalBus;

nlohmann::json take(char* text) {
    auto parsed = nlohmann::json::parse(text);
    velto_free(text);
    return parsed;
}

// The process's standard output read through a pipe while it lasts: the service's lines come
// from threads of its own (the responder's after the start has returned), so they are waited
// for rather than taken at one moment.
class StdoutPipe {
  public:
    StdoutPipe() {
        std::fflush(stdout);
        if (::pipe(fds_) != 0 || (saved_ = ::dup(STDOUT_FILENO)) < 0 ||
            ::dup2(fds_[1], STDOUT_FILENO) < 0) {
            throw std::runtime_error("cannot redirect standard output");
        }
        ::close(fds_[1]);
        reader_ = std::thread([this] {
            char buffer[4096];
            ssize_t got = 0;
            while ((got = ::read(fds_[0], buffer, sizeof buffer)) > 0) {
                std::lock_guard lock(mutex_);
                text_.append(buffer, static_cast<std::size_t>(got));
                grew_.notify_all();
            }
        });
    }
    ~StdoutPipe() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        reader_.join();
        ::close(fds_[0]);
    }
    StdoutPipe(const StdoutPipe&) = delete;
    StdoutPipe& operator=(const StdoutPipe&) = delete;

    // True once the output holds `wanted`, false after `timeout`.
    bool wait_for(const std::string& wanted, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return grew_.wait_for(lock, timeout,
                              [&] { return text_.find(wanted) != std::string::npos; });
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
    std::mutex mutex_;
    std::condition_variable grew_;
    std::string text_;
    std::thread reader_;
};

// Sets environment variables (an empty value unsets) and restores them when it goes.
class ScopedEnv {
  public:
    explicit ScopedEnv(const std::map<std::string, std::string>& values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            saved_[name] = before ? std::optional<std::string>(before) : std::nullopt;
            if (value.empty()) {
                ::unsetenv(name.c_str());
            } else {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

struct InputCase {
    const char* label;
    PortalBus::Portal portal;
    int start_response;
    std::map<std::string, std::string> env;
    const char* input;
    // Part of "input_error"; empty: the member is absent.
    const char* problem;
    // What the responder says it advertises.
    const char* caps;
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.label;
}

class AgentInputCallsTest : public ::testing::TestWithParam<InputCase> {
  protected:
    void SetUp() override {
        if (!ipv4_interfaces().empty()) {
            GTEST_SKIP() << "run the tests through scripts/sandbox.sh";
        }
        velto_set_data_dir(dir_.path().c_str());
    }
    testing::TempDir dir_;
};

TEST_P(AgentInputCallsTest, StartStatusAndAnnouncementNameTheInput) {
    const InputCase& c = GetParam();
    PortalBus bus({.portal = c.portal, .start_response = c.start_response});
    auto env = c.env;
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    const ScopedEnv scoped(env);

    StdoutPipe out;
    const auto started = take(velto_serve_start("агент", "112358"));
    const auto status = take(velto_serve_status());
    const std::string input_line = std::string("[input] ввод: ") + c.input;
    const std::string responder_line = std::string("слушает :45300 — caps=") + c.caps;
    EXPECT_TRUE(out.wait_for(input_line) && out.wait_for(responder_line)) << out.text();
    EXPECT_EQ(velto_serve_stop(), 0);

    ASSERT_EQ(started["ok"], true) << started.dump();
    for (const auto& result : {started, status}) {
        EXPECT_EQ(result["input"], c.input) << result.dump();
        if (*c.problem == '\0') {
            EXPECT_FALSE(result.contains("input_error")) << result.dump();
        } else {
            EXPECT_THAT(result.value("input_error", ""), HasSubstr(c.problem)) << result.dump();
        }
        EXPECT_EQ(result.contains("portal_version"), c.portal != PortalBus::Portal::none)
            << result.dump();
    }
}

const std::map<std::string, std::string> wayland{{"XDG_SESSION_TYPE", "wayland"}};

INSTANTIATE_TEST_SUITE_P(
    Table,
    AgentInputCallsTest,
    ::testing::Values(InputCase{"wayland_portal_granted", PortalBus::Portal::real_frontend, 0,
                                wayland, "portal", "", R"(["input"])"},
                      InputCase{"wayland_portal_refused", PortalBus::Portal::real_frontend, 1,
                                wayland, "portal", "запрос отклонён", "[]"},
                      InputCase{"wayland_without_portal_uses_xwayland", PortalBus::Portal::none, 0,
                                wayland, "x11", "только до окон XWayland", R"(["input"])"},
                      InputCase{"x11", PortalBus::Portal::none, 0, {}, "x11", "", R"(["input"])"},
                      InputCase{"no_display",
                                PortalBus::Portal::none,
                                0,
                                {{"DISPLAY", ""}},
                                "dry",
                                "нет дисплея X11",
                                "[]"}),
    [](const auto& info) { return std::string(info.param.label); });

// A controller's pad reaches the desktop through the portal; when the desktop revokes the
// consent, the service keeps running and its status says input is unavailable.
TEST(AgentPortalSessionTest, ControllerInputReachesThePortalUntilTheDesktopRevokesIt) {
    if (!ipv4_interfaces().empty()) {
        GTEST_SKIP() << "run the tests through scripts/sandbox.sh";
    }
    PortalBus bus({});
    const ScopedEnv scoped(
        {{"XDG_SESSION_TYPE", "wayland"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    testing::TempDir agent_dir;
    testing::TempDir controller_dir;
    velto_set_data_dir(agent_dir.path().c_str());
    const auto started = take(velto_serve_start("агент", "112358"));
    ASSERT_EQ(started["input"], "portal") << started.dump();
    velto_set_data_dir(controller_dir.path().c_str());
    ASSERT_EQ(take(velto_connect("127.0.0.1:45400", "пульт", "112358"))["ok"], true);

    EXPECT_EQ(velto_input(R"({"t":"Down"})"), 0);
    EXPECT_EQ(velto_input(R"({"t":"Text","s":"é"})"), 0);
    const auto calls = bus.wait_calls(6);
    EXPECT_THAT(std::vector(calls.begin() + 3, calls.end()),
                ::testing::ElementsAre("NotifyPointerButton 272 1", "NotifyKeyboardKeysym 233 1",
                                       "NotifyKeyboardKeysym 233 0"));

    bus.close_sessions();
    nlohmann::json status;
    for (int i = 0; i < 250 && !status.contains("input_error"); ++i) {
        std::this_thread::sleep_for(20ms);
        status = take(velto_serve_status());
    }
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status.value("input_error", ""), "управление отозвано на рабочем столе");
    // The session goes on; its input goes nowhere.
    EXPECT_EQ(velto_input(R"({"t":"Move","dx":1,"dy":1})"), 0);
    EXPECT_EQ(velto_disconnect(), 0);
    EXPECT_EQ(velto_serve_stop(), 0);
    EXPECT_EQ(bus.calls().size(), 6u);
}

} // namespace
} // namespace velto
