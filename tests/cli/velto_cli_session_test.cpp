// velto-cli as agent and as controller: two real processes speaking QUIC over loopback, each
// test inside a network namespace of its own, so the fixed ports never collide and the
// agent's discovery broadcasts reach nothing beyond it.
#include "support/child_process.h"
#include "support/net_namespace.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace velto {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::NetNamespace;
using ::testing::Not;
using testing::ProcessResult;
using ::testing::StartsWith;
using testing::TempDir;

constexpr const char* agent_address = "127.0.0.1:45400";
constexpr const char* agent_pin = "123456";
// Generous bound for anything expected to happen; a hang fails the test instead of the suite.
constexpr auto in_time = 10s;

// True when nothing in this network namespace holds the UDP port: a plain bind, without any
// reuse option, succeeds.
bool udp_port_free(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// No display, so the agent prints events as "[dry]" lines; a short idle timeout, so a
// vanished peer shows within seconds. LeakSanitizer, in sanitizer builds, skips thread-local
// storage: its scan of the dynamic TLS of a library loaded with dlopen crashes on this glibc
// as soon as the core's threads exist (the leak check itself stays on); and it keeps its
// list of the blocks its own rules let pass off standard error, which the tests compare.
const std::vector<std::string> child_environment = {"DISPLAY=", "VELTO_IDLE_TIMEOUT_MS=1500",
                                                    "LSAN_OPTIONS=use_tls=0:print_suppressions=0"};

class VeltoCliSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ns_ = NetNamespace::create(error);
        if (!ns_) {
            GTEST_SKIP() << "network namespaces unavailable (run the tests through "
                            "scripts/sandbox.sh): "
                         << error;
        }
    }

    // velto-cli inside the namespace, in child_environment.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> args, bool terminal = false) {
        args.insert(args.begin(), VELTO_CLI_PATH);
        return ns_
            ->spawn([args, terminal] {
                return std::make_unique<ChildProcess>(args, child_environment, terminal);
            })
            .get();
    }

    // An agent named "studio" with a fixed PIN, once its server listens (the core says so on
    // standard output, or with --json on standard error) and the command has printed the PIN.
    std::unique_ptr<ChildProcess> start_agent(std::vector<std::string> extra = {}) {
        const bool as_json = std::find(extra.begin(), extra.end(), "--json") != extra.end();
        std::vector<std::string> args = {"agent",  "--data-dir", agent_dir_.path(), "--name",
                                         "studio", "--pin",      agent_pin};
        args.insert(args.end(), extra.begin(), extra.end());
        auto agent = start(args);
        const std::string listening = "[agent] защищённый канал :45400";
        EXPECT_TRUE(as_json ? agent->wait_for_error(listening, in_time)
                            : agent->wait_for_output(listening, in_time))
            << agent->out() << agent->err();
        EXPECT_TRUE(agent->wait_for_output(as_json ? "\"pin\":" : "pin:", in_time))
            << agent->out() << agent->err();
        return agent;
    }

    // The controller "pad" connecting to the agent; `extra` follows the address.
    std::unique_ptr<ChildProcess> start_controller(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {
            "connect", agent_address, "--data-dir", controller_dir_.path(), "--name", "pad"};
        args.insert(args.end(), extra.begin(), extra.end());
        return start(args);
    }

    // Runs velto-cli to its end with `input` on standard input.
    static ProcessResult run(ChildProcess& child, const std::string& input = "") {
        child.write_input(input);
        child.close_input();
        const auto code = child.wait_exit(in_time);
        return {code.value_or(-2), child.out(), child.err()};
    }

    std::unique_ptr<NetNamespace> ns_;
    TempDir agent_dir_;
    TempDir controller_dir_;
};

TEST_F(VeltoCliSessionTest, PairsWithThePinThenReconnectsTrustedAndEventsArriveInOrder) {
    const auto agent = start_agent();
    EXPECT_THAT(agent->out(), MatchesRegex("(.*\n)?name: +studio\n"
                                           "fingerprint: [0-9a-f]{64}\n"
                                           "pin: +123456\n"
                                           "key: +[0-9a-f]{4}( [0-9a-f]{4}){3} .*\n"
                                           "input: dry \\(нет дисплея X11 \\(DISPLAY\\)\\)\n.*"));

    const auto found = run(*start({"discover", "--ms", "500"}));
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_EQ(found.out, "studio  linux  127.0.0.1:45400\n");

    // Pairing; the controller stays connected until the agent's status shows it.
    const auto controller = start_controller({"--pin", agent_pin});
    controller->write_input("{\"t\":\"Move\",\"dx\":3,\"dy\":-1.5}\nnot an event\n\n  \n"
                            "{\"t\":\"Click\"}\n");
    EXPECT_TRUE(agent->wait_for_output("controller: pad\n", in_time)) << agent->out();
    EXPECT_TRUE(agent->wait_for_output("[dry] Click { button: None }\n", in_time)) << agent->out();
    const auto paired = run(*controller);
    EXPECT_EQ(paired.exit_code, 0) << paired.err;
    EXPECT_THAT(paired.out, MatchesRegex("connected to studio \\([0-9a-f]{64}\\)\n"));
    EXPECT_EQ(paired.err, "velto-cli: line 2: not an input event\n");
    EXPECT_TRUE(agent->wait_for_output("controller: none\n", in_time)) << agent->out();
    EXPECT_THAT(agent->out(), HasSubstr("[agent] новый доверенный контроллер: pad ["));
    EXPECT_THAT(agent->out(), HasSubstr("[dry] Move { dx: 3.0, dy: -1.5 }\n[dry] Click"));

    // Trusted now: no PIN, and the shorthands go out in command-line order.
    const std::size_t before = agent->out().size();
    const auto trusted =
        run(*start_controller({"--move", "-4", "2.5", "--click", "right", "--scroll", "-1",
                               "--text", "привет", "--key", "Return", "--click"}));
    EXPECT_EQ(trusted.exit_code, 0) << trusted.err;
    EXPECT_EQ(trusted.err, "");
    const std::string events = "[dry] Move { dx: -4.0, dy: 2.5 }\n"
                               "[dry] Click { button: Some(\"right\") }\n"
                               "[dry] Scroll { dx: 0.0, dy: -1.0 }\n"
                               "[dry] Text { s: \"привет\" }\n"
                               "[dry] Key { name: \"Return\" }\n"
                               "[dry] Click { button: Some(\"left\") }\n";
    EXPECT_TRUE(agent->wait_for_output(events, in_time, before)) << agent->out();
    EXPECT_THAT(agent->out().substr(before), Not(HasSubstr("новый доверенный")));
}

TEST_F(VeltoCliSessionTest, AsksForThePinOnTheTerminalWhenTheAgentWantsOne) {
    const auto agent = start_agent();
    const auto controller = start({"connect", agent_address, "--data-dir", controller_dir_.path(),
                                   "--name", "pad", "--key", "Tab"},
                                  true);
    ASSERT_TRUE(controller->wait_for_error("PIN: ", in_time)) << controller->err();
    ASSERT_TRUE(controller->type(std::string(agent_pin) + "\n"));

    EXPECT_EQ(controller->wait_exit(in_time), 0) << controller->err();
    // The same short key as the agent printed under its PIN, before the PIN is asked for.
    std::smatch key;
    const std::string agent_out = agent->out();
    ASSERT_TRUE(std::regex_search(agent_out, key, std::regex("key: +([0-9a-f ]{19}) ")))
        << agent_out;
    EXPECT_EQ(controller->err(), "computer's key: " + key[1].str() +
                                     " (the computer shows the same under its PIN)\nPIN: ");
    EXPECT_THAT(controller->out(), StartsWith("connected to studio ("));
    EXPECT_TRUE(agent->wait_for_output("[dry] Key { name: \"Tab\" }\n", in_time)) << agent->out();
}

TEST_F(VeltoCliSessionTest, AgentWithADrawnPinShowsTheNextOneAfterAPairing) {
    const auto agent = start({"agent", "--data-dir", agent_dir_.path(), "--name", "studio"});
    ASSERT_TRUE(agent->wait_for_output("key:", in_time)) << agent->out() << agent->err();
    std::smatch drawn;
    std::string out = agent->out();
    ASSERT_TRUE(std::regex_search(out, drawn, std::regex("pin: +([0-9]{6})\n"))) << out;
    const std::string first = drawn[1].str();

    const auto paired = run(*start_controller({"--pin", first, "--key", "Tab"}));
    EXPECT_EQ(paired.exit_code, 0) << paired.err;
    ASSERT_TRUE(agent->wait_for_output(" (new after a pairing)\n", in_time)) << agent->out();
    out = agent->out();
    ASSERT_TRUE(std::regex_search(out, drawn, std::regex("pin: +([0-9]{6}) \\(new after"))) << out;
    EXPECT_NE(drawn[1].str(), first);
    // The first PIN is spent.
    testing::TempDir other_dir;
    const auto again = run(*start({"connect", agent_address, "--data-dir", other_dir.path(),
                                   "--pin", first, "--key", "Tab"}));
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "velto-cli: пейринг не прошёл (PIN/MITM)\n");
}

// The consent to the older pairing changes nothing with an agent that knows the newer one.
TEST_F(VeltoCliSessionTest, LegacyPairingFlagStillPairsTheNewerWayWithOurAgent) {
    const auto agent = start_agent();
    const auto paired =
        run(*start_controller({"--pin", agent_pin, "--legacy-pairing", "--key", "Tab"}));
    EXPECT_EQ(paired.exit_code, 0) << paired.err;
    EXPECT_TRUE(agent->wait_for_output("[dry] Key { name: \"Tab\" }\n", in_time)) << agent->out();
}

struct RefusalCase {
    const char* label;
    bool agent_running;
    std::string address;
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class VeltoCliRefusalTest : public VeltoCliSessionTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(VeltoCliRefusalTest, ConnectExitsWithOneAndTheCoresText) {
    const auto agent = GetParam().agent_running ? start_agent() : nullptr;
    std::vector<std::string> args = {"connect", GetParam().address, "--data-dir",
                                     controller_dir_.path()};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const auto result = run(*start(args), "{\"t\":\"Click\"}\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "velto-cli: " + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    VeltoCliRefusalTest,
    ::testing::Values(
        RefusalCase{"host_name", false, "kitchen:45400", {}, "bad addr"},
        RefusalCase{"port_beyond_range", false, "127.0.0.1:65536", {}, "bad addr"},
        RefusalCase{"nobody_listening",
                    false,
                    agent_address,
                    {},
                    "connection timed out: the peer went silent"},
        // No terminal to ask on: the core's answer is the message.
        RefusalCase{
            "pin_needed_without_terminal", true, agent_address, {}, "требуется PIN для пейринга"},
        RefusalCase{
            "wrong_pin", true, agent_address, {"--pin", "654321"}, "пейринг не прошёл (PIN/MITM)"}),
    [](const auto& info) { return std::string(info.param.label); });

struct StopCase {
    const char* label;
    int signal;
    // What connect exits with after the signal.
    int controller_exit;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.label;
}

class VeltoCliStopTest : public VeltoCliSessionTest,
                         public ::testing::WithParamInterface<StopCase> {};

TEST_P(VeltoCliStopTest, ControllerDisconnectsAndAgentStopsCleanlyFreeingItsPorts) {
    const auto agent = start_agent();
    const auto controller = start_controller({"--pin", agent_pin});
    controller->write_input("{\"t\":\"Key\",\"name\":\"a\"}\n");
    ASSERT_TRUE(agent->wait_for_output("controller: pad\n", in_time)) << agent->out();

    controller->send_signal(GetParam().signal);
    EXPECT_EQ(controller->wait_exit(in_time), GetParam().controller_exit) << controller->err();
    EXPECT_EQ(controller->err(), "");
    EXPECT_TRUE(agent->wait_for_output("controller: none\n", in_time)) << agent->out();

    agent->send_signal(GetParam().signal);
    EXPECT_EQ(agent->wait_exit(in_time), 0) << agent->err();
    // Its only line there: the test gives it no display.
    EXPECT_EQ(agent->err(), "velto-cli: no input to this computer (нет дисплея X11 (DISPLAY)): "
                            "controllers can pair and connect, but their input is only printed "
                            "here, not applied to this computer\n");
    EXPECT_TRUE(ns_->spawn([] { return udp_port_free(45400) && udp_port_free(45300); }).get());
}

INSTANTIATE_TEST_SUITE_P(Table,
                         VeltoCliStopTest,
                         ::testing::Values(StopCase{"sigint", SIGINT, 130},
                                           StopCase{"sigterm", SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(VeltoCliSessionTest, AgentKilledMidStreamEndsConnectWithOneWithinTheIdleTimeout) {
    const auto agent = start_agent();
    const auto controller = start_controller({"--pin", agent_pin});
    controller->write_input("{\"t\":\"Move\",\"dx\":1,\"dy\":1}\n");
    ASSERT_TRUE(agent->wait_for_output("[dry] Move", in_time)) << agent->out();

    agent->send_signal(SIGKILL);
    // Standard input stays open: only the controller's own checks can notice the loss.
    EXPECT_EQ(controller->wait_exit(in_time), 1) << controller->err();
    EXPECT_EQ(controller->err(), "velto-cli: the agent does not answer any more\n");
}

TEST_F(VeltoCliSessionTest, ControllerKilledShowsAsGoneInTheAgentsJsonLines) {
    const auto agent = start_agent({"--json"});
    const auto controller = start_controller({"--pin", agent_pin});
    ASSERT_TRUE(agent->wait_for_output("{\"peer\":\"pad\"}\n", in_time)) << agent->out();

    controller->send_signal(SIGKILL);
    ASSERT_TRUE(agent->wait_for_output("{\"peer\":null}\n", in_time)) << agent->out();
    agent->send_signal(SIGTERM);
    EXPECT_EQ(agent->wait_exit(in_time), 0);

    // Standard output holds the JSON documents alone; the core's lines went to stderr.
    std::vector<std::string> lines;
    std::istringstream out(agent->out());
    for (std::string line; std::getline(out, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 3u) << agent->out();
    const auto started = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(started.at("pin"), agent_pin);
    EXPECT_EQ(started.at("name"), "studio");
    EXPECT_EQ(lines[1], R"({"peer":"pad"})");
    EXPECT_EQ(lines[2], R"({"peer":null})");
    EXPECT_THAT(agent->err(), HasSubstr("[agent] сессия авторизована ["));
}

} // namespace
} // namespace velto
