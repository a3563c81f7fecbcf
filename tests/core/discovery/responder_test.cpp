/*
 * Runs the responder in network namespaces and checks what it sends, what it logs and how it ends.
 * Most tests start an agent, wait until it listens, exchange datagrams with it from a socket in a
 * namespace and then read its captured log. Log lines are written on the agent's side, so a test
 * waits for the expected number of lines before it looks at them. The remaining tests cover the
 * source address filter, the timing of announcements, the stop flag and a port that is already
 * taken.
 */
#include "discovery/responder.h"
#include "support/discovery_agents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velto::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

struct SourceCase {
    const char* label;
    Ipv4 address;
    std::uint16_t port;
    bool expected;
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.label;
}

class AnswerableSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(AnswerableSourceTest, OnlyUnicastHostsWithAPortGetAnswers) {
    const std::vector<Iface> ifaces = {
        {"eth0", ipv4(192, 168, 1, 20), ipv4(192, 168, 1, 255), false}};
    EXPECT_EQ(is_answerable_source(GetParam().address, GetParam().port, ifaces),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    AnswerableSourceTest,
    ::testing::Values(SourceCase{"lan_host", ipv4(192, 168, 1, 7), 50000, true},
                      SourceCase{"loopback", ipv4(127, 0, 0, 1), 40000, true},
                      SourceCase{"port_zero", ipv4(192, 168, 1, 7), 0, false},
                      SourceCase{"subnet_broadcast", ipv4(192, 168, 1, 255), 45300, false},
                      SourceCase{"limited_broadcast", ipv4(255, 255, 255, 255), 45300, false},
                      SourceCase{"loopback_broadcast", ipv4(127, 255, 255, 255), 45300, false},
                      SourceCase{"multicast", ipv4(224, 0, 0, 251), 5353, false},
                      SourceCase{"this_network", ipv4(0, 0, 0, 0), 45300, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(NamespaceTest, StartupLinesDescribeTheAgentAndEveryInterface) {
    link_left("eth7");
    link_second(*left_, "tun7");
    RunningAgent agent(*left_, test_agent("studio"));
    ASSERT_TRUE(agent.listening());
    // Three lines are expected, one for the agent and one for each of the two interfaces. Waiting
    // for them also makes the iterator range below valid.
    ASSERT_TRUE(agent.log().wait_for(3, 2s));

    const std::vector<std::string> lines = agent.log().lines();
    EXPECT_EQ(lines[0],
              "[agent] studio (linux, " + agent.info().id + ") слушает :47300 — caps=[\"input\"]");
    // The order of the two interface lines is left open. Only the tunnel name gets the vpn-like
    // mark.
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.begin() + 3),
                UnorderedElementsAre("[agent] интерфейс eth7 ip=10.213.7.2 bc=10.213.7.255",
                                     "[agent] интерфейс tun7 ip=10.213.8.2 bc=10.213.8.255 "
                                     "(vpn-like)"));
}

// Sends one datagram to the responder from a socket of its own; returns what came back within
// `wait`, if anything.
std::optional<std::string>
exchange(UdpSocket& socket, const std::string& datagram, std::chrono::milliseconds wait) {
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_TRUE(socket.set_read_timeout(wait));
    EXPECT_TRUE(socket.send_to(datagram, ipv4_loopback, test_port));
    std::vector<char> buffer(max_datagram_size);
    Result<std::optional<Datagram>> got = socket.receive(buffer);
    // An error and a timeout both count as no answer.
    if (!got || !got.value()) {
        return std::nullopt;
    }
    // The buffer is not null-terminated, so the length has to come from the datagram.
    return std::string(buffer.data(), got.value()->size);
}

struct IgnoredCase {
    const char* label;
    std::string datagram;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) {
    *os << c.label;
}

class ResponderIgnores : public NamespaceTest, public ::testing::WithParamInterface<IgnoredCase> {};

// Sends the bad datagram first and a good probe second, and uses the answer to the good one as
// proof that the bad one has been dealt with. This avoids a long wait for something that should
// not happen.
TEST_P(ResponderIgnores, DatagramGetsNoAnswerAndNoLogLineWhileProbesStillWork) {
    RunningAgent agent(*home_, test_agent("studio"));
    ASSERT_TRUE(agent.listening());

    home_
        ->spawn([&] {
            // Two sockets keep the answers apart: a reply to the bad datagram would arrive here
            // and could not pass for the reply to the good probe. Port 0 lets the kernel pick a
            // free port for each.
            Result<UdpSocket> ignored = bcast_socket(ipv4_loopback, 0);
            Result<UdpSocket> prober = bcast_socket(ipv4_loopback, 0);
            ASSERT_TRUE(ignored && prober);
            // Loopback delivers in order, so once the good probe is answered the ignored
            // datagram has been handled too.
            (void)exchange(ignored.value(), GetParam().datagram, 1ms);
            const std::optional<std::string> answer =
                exchange(prober.value(), encode_msg(msg::Probe{.from = test_controller()}), 2s);
            ASSERT_TRUE(answer);
            EXPECT_EQ(decode_msg(*answer), Msg{msg::Response{.device = agent.info()}});
            std::vector<char> buffer(max_datagram_size);
            // A wrong answer would have been sent before the good one, so a short wait is enough
            // to find it.
            ASSERT_TRUE(ignored.value().set_read_timeout(100ms));
            Result<std::optional<Datagram>> late = ignored.value().receive(buffer);
            // The receive has to succeed with nothing in it, which means a timeout; an error would
            // prove nothing.
            EXPECT_TRUE(late && !late.value()) << "the ignored datagram was answered";
            ASSERT_TRUE(agent.log().wait_for(2, 1s));
            EXPECT_THAT(agent.log().lines().back(),
                        MatchesRegex("\\[agent\\] probe от pad "
                                     "\\(127\\.0\\.0\\.1:[0-9]+\\) → ответил"));
        })
        .get();
    // This namespace has no link, so start-up writes no interface lines and the total is exactly
    // two.
    EXPECT_EQ(agent.log().lines().size(), 2u) << "only the start-up line and one probe line";
}

const DeviceInfo pad = test_controller();

// The rows fail at different stages: some are not a valid message at all, one has a foreign magic,
// and the response and the announcement are valid but are not probes.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ResponderIgnores,
    ::testing::Values(IgnoredCase{"wrong_magic", encode_msg(msg::Probe{"VELTO2", 1, pad})},
                      IgnoredCase{"response", encode_msg(msg::Response{.device = pad})},
                      IgnoredCase{"announce", encode_msg(msg::Announce{.device = pad})},
                      IgnoredCase{"trailing_byte", encode_msg(msg::Probe{.from = pad}) + ";"},
                      IgnoredCase{"not_json", "VELTO1 probe"},
                      IgnoredCase{"empty", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(NamespaceTest, ProberNameIsLoggedOnOneLineWhateverItContains) {
    RunningAgent agent(*home_, test_agent("studio"));
    ASSERT_TRUE(agent.listening());
    DeviceInfo forger = test_controller();
    // Written as it is, the newline would start a second line that looks like one of the agent's
    // own.
    forger.name = "pad\n[agent] forged";

    home_
        ->spawn([&] {
            Result<UdpSocket> prober = bcast_socket(ipv4_loopback, 0);
            ASSERT_TRUE(prober);
            ASSERT_TRUE(exchange(prober.value(), encode_msg(msg::Probe{.from = forger}), 2s));
        })
        .get();
    ASSERT_TRUE(agent.log().wait_for(2, 1s));
    EXPECT_THAT(agent.log().lines().back(), HasSubstr("probe от pad\\u{a}[agent] forged ("));
}

// Records when the first datagram of each round arrives and checks the gap between two rounds, so
// it runs for a little more than five seconds.
TEST_F(NamespaceTest, AnnouncementsGoOutAtOnceThenFiveSecondsApart) {
    link_left();
    // Listens where announcements arrive, on the far side of the agent's link.
    std::promise<void> bound;
    std::future<void> ready = bound.get_future();
    auto arrivals = home_->spawn([&bound] {
        std::vector<std::chrono::steady_clock::time_point> times;
        Result<UdpSocket> socket = bcast_socket(ipv4_any, test_port);
        if (!socket || !socket.value().set_read_timeout(100ms)) {
            // The promise is fulfilled on failure too, since the test would otherwise wait on it
            // forever. The empty result then fails the check on the number of rounds.
            bound.set_value();
            return times;
        }
        bound.set_value();
        std::vector<char> buffer(max_datagram_size);
        // Leaves room for the start of the agent and one full interval, and ends the loop if no
        // announcements come.
        const auto give_up = std::chrono::steady_clock::now() + 8s;
        // Two rounds (first datagram of each) are enough.
        while (std::chrono::steady_clock::now() < give_up) {
            Result<std::optional<Datagram>> got = socket.value().receive(buffer);
            if (!got || !got.value()) {
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            const std::optional<Msg> message =
                decode_msg(std::string_view(buffer.data(), got.value()->size));
            if (!message || !std::holds_alternative<msg::Announce>(*message)) {
                continue;
            }
            // One round may put several datagrams on the link. Those within a second of the last
            // recorded arrival belong to the same round and are not recorded.
            if (times.empty() || now - times.back() > 1s) {
                times.push_back(now);
            }
            if (times.size() == 2) {
                break;
            }
        }
        return times;
    });
    // The listener must be bound before the agent starts, or the announcement sent at once would
    // be lost and the first gap could not be measured.
    ready.wait();
    const auto started = std::chrono::steady_clock::now();
    RunningAgent agent(*left_, test_agent("studio"));
    ASSERT_TRUE(agent.listening());

    const std::vector<std::chrono::steady_clock::time_point> rounds = arrivals.get();

    ASSERT_EQ(rounds.size(), 2u);
    EXPECT_LT(rounds[0] - started, 1s) << "the first announcement goes out at once";
    const auto gap = rounds[1] - rounds[0];
    // Arrivals are measured, not departures, so a slightly late first datagram can make the gap a
    // little shorter than five seconds.
    EXPECT_GE(gap, 5s - 20ms);
    // Five seconds plus at most one receive timeout, with room for a loaded machine.
    EXPECT_LE(gap, 6500ms);
}

TEST_F(NamespaceTest, SettingTheStopFlagEndsTheResponderWithinHalfASecondOrSo) {
    RunningAgent agent(*home_, test_agent("studio"));
    ASSERT_TRUE(agent.listening());
    // Gives the responder time to get past its start-up, so the flag has to end a running loop.
    std::this_thread::sleep_for(100ms);

    std::future<Result<void>>& result = agent.stop();

    // Waiting with a limit before calling get() turns a responder that ignores the flag into a
    // failed check at this point.
    ASSERT_EQ(result.wait_for(1500ms), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

// Occupies the port first and then runs the responder in the same namespace. The stop flag is
// false and nobody sets it, so the call can come back only because the responder gives up by
// itself.
TEST_F(NamespaceTest, PortHeldWithoutReuseMakesTheResponderReturnTheBindError) {
    const Result<void> result =
        home_
            ->spawn([] {
                // A plain socket that does not allow sharing its port.
                const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                // Value initialization leaves the address at zero, which is INADDR_ANY, so the
                // port is held on every local address.
                sockaddr_in local{};
                local.sin_family = AF_INET;
                local.sin_port = htons(test_port);
                // If this bind failed, the responder could get the port and would run on without
                // end.
                EXPECT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
                LogLines log;
                Result<void> outcome = run_agent_stoppable(
                    test_agent("studio"), std::make_shared<std::atomic<bool>>(false),
                    ResponderOptions{test_port, log.sink()});
                ::close(holder);
                return outcome;
            })
            .get();

    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message, HasSubstr("os error"));
}

// The number a "[agent] probe: ещё N ..." line reports, else 0.
std::uint64_t held_back_in(const std::string& line) {
    const std::string prefix = "[agent] probe: ещё ";
    // std::stoull stops at the first character that is not a digit, so the words after the number
    // do no harm. The prefix contains Cyrillic letters, and size() counts their bytes, which is
    // what substr needs.
    return line.starts_with(prefix) ? std::stoull(line.substr(prefix.size())) : 0;
}

TEST_F(NamespaceTest, FloodOfProbesIsAnsweredInFullButLoggedInAFewLinesThatCountTheRest) {
    RunningAgent agent(*home_, test_agent("studio"));
    ASSERT_TRUE(agent.listening());
    constexpr std::uint64_t flood = 300;

    home_
        ->spawn([&] {
            Result<UdpSocket> prober = bcast_socket(ipv4_loopback, 0);
            ASSERT_TRUE(prober);
            const std::string probe = encode_msg(msg::Probe{.from = test_controller()});
            for (std::uint64_t i = 0; i < flood; ++i) {
                // Each probe waits for its answer before the next is sent, so the flood cannot
                // overflow a socket buffer, and a single unanswered probe ends the test with its
                // number.
                ASSERT_TRUE(exchange(prober.value(), probe, 2s)) << "probe " << i;
            }
        })
        .get();

    // Every probe is either logged or counted in a later line, which follows within about a
    // second and a half of the flood's end.
    std::uint64_t logged = 0;
    std::uint64_t held_back = 0;
    std::vector<std::string> lines;
    // Polls for up to four seconds and stops as soon as the whole flood is accounted for.
    for (int i = 0; i < 40 && logged + held_back < flood; ++i) {
        std::this_thread::sleep_for(100ms);
        lines = agent.log().lines();
        // The complete log is read again in each round, so the sums start from zero or earlier
        // lines would be counted twice.
        logged = 0;
        held_back = 0;
        for (const std::string& line : lines) {
            logged += line.starts_with("[agent] probe от ") ? 1 : 0;
            held_back += held_back_in(line);
        }
    }
    // If 2 probes were logged, for example, the other lines must report 298 in total. A larger sum
    // would mean that a probe was both logged and counted.
    EXPECT_EQ(logged + held_back, flood);
    // The total includes the start-up line, so even fewer than eleven lines are about probes.
    EXPECT_LT(lines.size(), 12u);
}

} // namespace
} // namespace velto::testing
