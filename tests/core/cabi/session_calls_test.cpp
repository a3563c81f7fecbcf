// The agent service and controller session calls through the shared library, against each
// other on loopback. Each test runs in its own process, so the library's slots start empty.
#include "runtime/runtime.h"
#include "secure/agent_server.h"
#include "secure/session.h"
#include "support/block_on.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "velto_core.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace velto {
namespace {

constexpr const char* agent_address = "127.0.0.1:45400";
constexpr const char* agent_pin = "271828";

// Takes a result text and returns it parsed.
nlohmann::json take(char* text) {
    auto parsed = nlohmann::json::parse(text);
    velto_free(text);
    return parsed;
}

// An agent service started in one data directory, and a controller in another.
class SessionCallsTest : public ::testing::Test {
  protected:
    // The data directory is one setting for the whole process, so it is switched between the two
    // roles: the service starts with the agent's, and later connects use the controller's. A
    // failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        velto_set_data_dir(agent_dir.path().c_str());
        started = take(velto_serve_start("агент", agent_pin));
        ASSERT_EQ(started["ok"], true) << started.dump();
        velto_set_data_dir(controller_dir.path().c_str());
    }
    // The result is ignored because a test may have stopped the service itself, and a second stop
    // only returns -2.
    void TearDown() override { velto_serve_stop(); }

    nlohmann::json connect(const char* pin) {
        return take(velto_connect(agent_address, "пульт", pin));
    }
    nlohmann::json status() { return take(velto_serve_status()); }
    // The agent names its controller just after sending `Ready`, so a status read as soon as
    // a connect returns may be a moment early: the peer once it equals `expected`, or after 5 s.
    nlohmann::json peer_once(const nlohmann::json& expected) {
        auto peer = status()["peer"];
        // 250 rounds of 20 ms make the 5 s. `expected` may also be null, to wait for a controller
        // to leave. On a timeout the last peer seen is returned, so the caller's EXPECT shows what
        // was there instead.
        for (int i = 0; i < 250 && peer != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            peer = status()["peer"];
        }
        return peer;
    }

    testing::TempDir agent_dir;
    testing::TempDir controller_dir;
    // The reply to the start; its fingerprint is what later connects must report as server_fp.
    nlohmann::json started;
};

TEST_F(SessionCallsTest, PairingThenSessionCallsThenDisconnect) {
    // Before the PIN is typed the dialog learns whom it pairs with.
    char* asked = velto_connect(agent_address, "пульт", "");
    // An empty PIN with a computer not yet paired is a question, not an attempt: the reply carries
    // the agent's fingerprint for the dialog to show. The raw comparison also pins the member
    // order.
    EXPECT_EQ(std::string(asked), R"({"code":"pin_required","error":"требуется PIN для пейринга",)"
                                  R"("legacy":false,"ok":false,"server_fp":")" +
                                      started["fingerprint"].get<std::string>() + R"("})");
    velto_free(asked);
    // The wrong PIN must not use up the pairing: the right one is accepted straight after it.
    EXPECT_EQ(connect("000000"), (nlohmann::json{{"code", "pin_wrong"},
                                                 {"error", "пейринг не прошёл (PIN/MITM)"},
                                                 {"legacy", false},
                                                 {"ok", false},
                                                 {"server_fp", started["fingerprint"]}}));

    char* text = velto_connect(agent_address, "пульт", agent_pin);
    EXPECT_EQ(std::string(text), R"({"ok":true,"server_fp":")" +
                                     started["fingerprint"].get<std::string>() +
                                     R"(","server_name":"агент"})");
    velto_free(text);
    EXPECT_EQ(peer_once("пульт"), "пульт");
    EXPECT_EQ(velto_ping(), 0);
    // A real event for the agent, but one that moves the pointer by nothing.
    EXPECT_EQ(velto_input(R"({"t":"Move","dx":0,"dy":0})"), 0);
    // -1 means the event itself was refused. The session survives it, as the disconnect below
    // still returns 0.
    EXPECT_EQ(velto_input(R"({"t":"Jump"})"), -1);

    EXPECT_EQ(velto_disconnect(), 0);
    // Read once, without peer_once: the peer must be gone from the status when the disconnect has
    // returned.
    EXPECT_EQ(status()["peer"], nullptr);
    EXPECT_EQ(velto_disconnect(), -2);
    EXPECT_EQ(velto_ping(), -2);
    // The event is well formed, so -2 can only stand for the missing session; a malformed one
    // would give -1.
    EXPECT_EQ(velto_input(R"({"t":"Key","name":"enter"})"), -2);

    // No PIN is needed now, because the pairing above was remembered after its session ended.
    EXPECT_EQ(connect(""),
              (nlohmann::json{
                  {"ok", true}, {"server_fp", started["fingerprint"]}, {"server_name", "агент"}}));
    EXPECT_EQ(velto_disconnect(), 0);
}

TEST_F(SessionCallsTest, FailedSecondConnectLeavesTheFirstSessionUsable) {
    ASSERT_EQ(connect(agent_pin)["ok"], true);
    testing::TempDir stranger_dir;
    // A new directory means a new identity that the agent has never paired with, so the connect
    // without a PIN must fail.
    velto_set_data_dir(stranger_dir.path().c_str());
    EXPECT_EQ(connect("")["error"], "требуется PIN для пейринга");
    // The failed connect must not have touched the session already held: both calls still reach
    // the agent.
    EXPECT_EQ(velto_ping(), 0);
    EXPECT_EQ(velto_input(R"({"t":"Click","button":null})"), 0);

    // A successful connect replaces the session; the old one is dropped without the close.
    velto_set_data_dir(controller_dir.path().c_str());
    // Back in the paired directory an empty PIN is enough. One disconnect then ends everything and
    // the next gives -2, which shows that the new session took the place of the old one and was
    // not added beside it.
    EXPECT_EQ(connect("")["ok"], true);
    EXPECT_EQ(velto_ping(), 0);
    EXPECT_EQ(velto_disconnect(), 0);
    EXPECT_EQ(velto_disconnect(), -2);
}

TEST_F(SessionCallsTest, StatusNamesTheNewestControllerStillConnected) {
    ASSERT_EQ(connect(agent_pin)["ok"], true);
    // Read while the controller's directory is set, so this is the identity the agent sees for the
    // first session.
    const auto own = take(velto_identity(nullptr));
    Runtime runtime{1};
    testing::TempDir other_dir;
    const Identity other_identity = testing::fresh_identity("other");
    // The library holds one controller session at a time, so the second controller connects
    // through the C++ client with its own identity and directory. The same PIN still works because
    // the caller chose it.
    auto other =
        testing::block(runtime, velto::connect({asio::ip::make_address_v4("127.0.0.1"), 45400},
                                               other_identity, "планшет", std::string(agent_pin),
                                               ConnectOptions{other_dir.path()}));
    // Fatal, since the value is moved out of the result further down.
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_EQ(peer_once("планшет"), "планшет");
    // Name and fingerprint must change together, so each step checks both.
    EXPECT_EQ(status()["peer_fp"], other_identity.fingerprint);

    // The newer one leaves: the one still connected is named again.
    runtime.block_on(Session::close(std::move(other.value())));
    EXPECT_EQ(peer_once("пульт"), "пульт");
    EXPECT_EQ(status()["peer_fp"], own["fingerprint"]);
    // The other controller's arrival and departure must leave the library's own session working.
    EXPECT_EQ(velto_ping(), 0);
    EXPECT_EQ(velto_disconnect(), 0);
    EXPECT_EQ(peer_once(nullptr), nullptr);
    EXPECT_EQ(status()["peer_fp"], nullptr);
}

TEST_F(SessionCallsTest, ServiceCallsReportAndStopOnce) {
    EXPECT_EQ(started["pin"], agent_pin);
    EXPECT_EQ(started["name"], "агент");
    EXPECT_EQ(started["os"], "linux");
    const auto fingerprint = started["fingerprint"];
    // The whole object is compared, so a member added to the status or dropped from it fails here.
    // The peer and PIN change members are present as null even when there is nothing to report.
    EXPECT_EQ(status(), (nlohmann::json{{"fingerprint", fingerprint},
                                        {"input", "x11"},
                                        {"name", "агент"},
                                        {"peer", nullptr},
                                        {"peer_fp", nullptr},
                                        {"pin", agent_pin},
                                        {"pin_changed", nullptr},
                                        {"pin_changes", 0},
                                        {"running", true}}));
    // A second start changes nothing: its name and PIN are ignored, and the reply describes the
    // running service, with "already" to tell it from a fresh start.
    EXPECT_EQ(take(velto_serve_start("другое", "1")), (nlohmann::json{{"already", true},
                                                                      {"fingerprint", fingerprint},
                                                                      {"name", "агент"},
                                                                      {"ok", true},
                                                                      {"pin", agent_pin}}));
    // A PIN the caller chose stays after a pairing.
    ASSERT_EQ(connect(agent_pin)["ok"], true);
    EXPECT_EQ(velto_disconnect(), 0);
    EXPECT_EQ(status()["pin"], agent_pin);
    EXPECT_EQ(status()["pin_changes"], 0);

    EXPECT_EQ(velto_serve_stop(), 0);
    EXPECT_EQ(velto_serve_stop(), -2);
    char* stopped = velto_serve_status();
    // A stopped service reports this one member, without the old name, PIN or fingerprint.
    EXPECT_STREQ(stopped, R"({"running":false})");
    velto_free(stopped);

    // Restarting binds the same port again and keeps the identity; the PIN is drawn afresh.
    velto_set_data_dir(agent_dir.path().c_str());
    const auto restarted = take(velto_serve_start(nullptr, nullptr));
    EXPECT_EQ(restarted["fingerprint"], started["fingerprint"]);
    const std::string pin = restarted["pin"];
    EXPECT_EQ(pin.size(), 6u);
    // No character outside the digits is found. An empty PIN would pass this too, so the length is
    // checked as well.
    EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos);
    // The first controller is already paired and would get in without using the PIN. A fresh
    // directory forces a real pairing, which is what causes the PIN to be replaced.
    testing::TempDir second_controller_dir;
    velto_set_data_dir(second_controller_dir.path().c_str());
    EXPECT_EQ(connect(pin.c_str())["ok"], true);
    EXPECT_EQ(velto_disconnect(), 0);
    // A drawn PIN is replaced once it has paired someone.
    const auto after = status();
    EXPECT_NE(after["pin"], pin);
    // Counts the replacement after this pairing. With the PIN chosen by the caller the count
    // stayed at 0 after the same steps.
    EXPECT_EQ(after["pin_changes"], 1);
    EXPECT_EQ(after["pin_changed"], "pairing");
}

// Another computer answers at the address of one this device trusts: the PIN dialog can say
// that the key changed.
TEST_F(SessionCallsTest, PinRequestNamesTheTrustedComputerWhoseKeyChanged) {
    // This pairing makes the controller remember the agent's fingerprint and name for the address,
    // which the last check expects back.
    ASSERT_EQ(connect(agent_pin)["ok"], true);
    EXPECT_EQ(velto_disconnect(), 0);
    // The first service has to stop before the second can start: while one is running, a start
    // only reports it with "already".
    EXPECT_EQ(velto_serve_stop(), 0);
    testing::TempDir impostor_dir;
    velto_set_data_dir(impostor_dir.path().c_str());
    // Same address, name and PIN as before; the new directory gives it another key, so the
    // fingerprint is the only difference.
    const auto impostor = take(velto_serve_start("агент", agent_pin));
    ASSERT_EQ(impostor["ok"], true);
    velto_set_data_dir(controller_dir.path().c_str());
    // known_fp is the remembered key and server_fp the one that answered. In the other tests a PIN
    // request to a computer never paired with has no known_ members.
    EXPECT_EQ(connect(""), (nlohmann::json{{"code", "pin_required"},
                                           {"error", "требуется PIN для пейринга"},
                                           {"known_fp", started["fingerprint"]},
                                           {"known_name", "агент"},
                                           {"legacy", false},
                                           {"ok", false},
                                           {"server_fp", impostor["fingerprint"]}}));
}

// An agent that speaks only the older pairing, on a port of its own in this process: the
// plain connect never sends it a PIN proof; the legacy call, made with the person's consent,
// pairs; once paired, the plain connect is enough.
TEST(LegacyAgentTest, OlderPairingTakesTheLegacyCall) {
    testing::TempDir agent_dir;
    testing::TempDir controller_dir;
    Runtime runtime{1};
    // Carries the port from the agent's task to this thread. Waiting on its future below also
    // makes sure the agent listens before the first connect.
    std::promise<std::uint16_t> listening;
    AgentOptions options;
    options.data_dir = agent_dir.path();
    // The one protocol version offered, which is what makes this agent an old one to the
    // controller.
    options.tls.alpn = {"velto/1"};
    options.on_listening = [&listening](std::uint16_t port) {
        listening.set_value(port);
    };
    const Identity agent_identity = testing::fresh_identity("agent");
    // The lambda captures nothing and takes its arguments by value, so they live in the
    // coroutine's own frame. Captures would live in the lambda object, which the coroutine does
    // not keep alive.
    auto serve = [](Identity identity, AgentOptions opts) -> asio::awaitable<void> {
        // Named, not braced in the call: GCC 12 destroys such a temporary twice.
        AgentConfig config{"старый", "linux", "424242", 1.8, 0};
        (void)co_await run_agent(std::move(identity), std::move(config), std::move(opts));
    };
    // The identity is copied here, not moved, because its fingerprint is compared below.
    auto task = runtime.spawn(serve(agent_identity, std::move(options)));
    const std::string address = "127.0.0.1:" + std::to_string(listening.get_future().get());
    velto_set_data_dir(controller_dir.path().c_str());
    // Both connect calls have the same signature, so the call is a parameter and the checks below
    // differ only in which one they use.
    auto connect = [&](decltype(&velto_connect) call, const char* pin) {
        return take(call(address.c_str(), "пульт", pin));
    };

    // "legacy" is already true before any PIN is given, so a dialog can ask for consent together
    // with the PIN.
    EXPECT_EQ(connect(velto_connect, ""),
              (nlohmann::json{{"code", "pin_required"},
                              {"error", "требуется PIN для пейринга"},
                              {"legacy", true},
                              {"ok", false},
                              {"server_fp", agent_identity.fingerprint}}));
    // The PIN is the right one, so the refusal comes from the kind of pairing alone.
    auto refused = connect(velto_connect, "424242");
    EXPECT_EQ(refused["code"], "legacy_pairing");
    EXPECT_EQ(refused["error"],
              "этот компьютер поддерживает только старый, менее надёжный пейринг — нужно согласие");
    EXPECT_EQ(refused["legacy"], true);

    EXPECT_EQ(connect(velto_connect_legacy, "424242")["ok"], true);
    EXPECT_EQ(velto_disconnect(), 0);
    // The stored pairing is used now, so neither a PIN nor the legacy call is needed.
    EXPECT_EQ(connect(velto_connect, "")["ok"], true);
    EXPECT_EQ(velto_disconnect(), 0);
    // Nothing else here ends the agent's task. The join waits until it has finished, so it no
    // longer runs when the promise its callback refers to is destroyed.
    task.abort();
    task.join();
}

// Shared by the address and input tables below. The text is a raw pointer so that null can be a
// row.
struct RefusedArgument {
    const char* label;
    const char* text;
};

void PrintTo(const RefusedArgument& c, std::ostream* out) {
    *out << c.label;
}

class BadAddressTest : public ::testing::TestWithParam<RefusedArgument> {};

// No service runs and no data directory is set: the address is refused on its form alone. The
// reply has no "legacy" or server_fp, since no computer was asked.
TEST_P(BadAddressTest, ConnectSaysBadAddr) {
    EXPECT_EQ(take(velto_connect(GetParam().text, "", "")),
              (nlohmann::json{{"code", "bad_address"}, {"error", "bad addr"}, {"ok", false}}));
}

// 65536 is one above the largest port, and 0 is in range as a number but cannot be connected to.
// Host names are not looked up, so even localhost is refused. An IPv6 address without brackets
// does not show where the port begins.
INSTANTIATE_TEST_SUITE_P(Rows,
                         BadAddressTest,
                         ::testing::Values(RefusedArgument{"null", nullptr},
                                           RefusedArgument{"empty", ""},
                                           RefusedArgument{"host_name", "localhost:45400"},
                                           RefusedArgument{"no_port", "127.0.0.1"},
                                           RefusedArgument{"empty_port", "127.0.0.1:"},
                                           RefusedArgument{"port_too_big", "127.0.0.1:65536"},
                                           RefusedArgument{"port_zero", "127.0.0.1:0"},
                                           RefusedArgument{"bare_ipv6", "::1:45400"}),
                         [](const auto& info) { return std::string(info.param.label); });

class BadInputTest : public ::testing::TestWithParam<RefusedArgument> {};

// There is no session in this process, so a valid event would give -2. Getting -1 shows that the
// text is checked first.
TEST_P(BadInputTest, InputIsRefusedBeforeTheSessionIsLookedAt) {
    EXPECT_EQ(velto_input(GetParam().text), -1);
}

// The last row is a known kind with valid JSON but no "dy": a missing member is refused, not read
// as 0.
INSTANTIATE_TEST_SUITE_P(Rows,
                         BadInputTest,
                         ::testing::Values(RefusedArgument{"null", nullptr},
                                           RefusedArgument{"empty", ""},
                                           RefusedArgument{"not_json", "move"},
                                           RefusedArgument{"unknown_kind", R"({"t":"Fly"})"},
                                           RefusedArgument{"missing_member",
                                                           R"({"t":"Move","dx":1})"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(NoSessionTest, SessionCallsSayThereIsNothingToActOn) {
    EXPECT_EQ(velto_input(R"({"t":"Move","dx":1,"dy":2})"), -2);
    EXPECT_EQ(velto_ping(), -2);
    EXPECT_EQ(velto_disconnect(), -2);
    EXPECT_EQ(velto_session_state(), -2);
    EXPECT_EQ(velto_serve_stop(), -2);
    // 64 characters is the length of a real fingerprint, so the argument has a plausible size and
    // -2 reports that no service is running.
    EXPECT_EQ(velto_serve_disconnect(std::string(64, 'a').c_str()), -2);
    EXPECT_EQ(take(velto_serve_status()), (nlohmann::json{{"running", false}}));
}

} // namespace
} // namespace velto
