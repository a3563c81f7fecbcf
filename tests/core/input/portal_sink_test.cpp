// The portal sink through Debian's real portal frontend, in front of a stand-in backend, on a
// private session bus; and the persistent session against a stand-in version 2 frontend.
#include "input/agent_input.h"
#include "input/dry_run.h"
#include "support/captured_log.h"
#include "support/portal/portal_bus.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velto {
namespace {

using namespace std::chrono_literals;
using testing::CapturedLog;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::PortalBus;
using testing::ScopedSessionBus;

const InputChoice portal_choice{InputKind::portal, std::nullopt};

// The backend's lines for setting up a session, as the real frontend forwards them.
const std::vector<std::string> setup_calls = {"CreateSession ''", "SelectDevices {types=3}",
                                              "Start ''"};

std::vector<std::string> after_setup(std::vector<std::string> lines) {
    lines.erase(lines.begin(), lines.begin() + std::min(lines.size(), setup_calls.size()));
    return lines;
}

// Motions queued behind a call in flight are merged: adjacent motion lines are added up here,
// so what is compared is the order around the clicks and the totals between them.
std::vector<std::string> merge_motions(const std::vector<std::string>& lines) {
    std::vector<std::string> merged;
    double dx = 0;
    double dy = 0;
    bool moving = false;
    const auto flush = [&] {
        if (moving) {
            merged.push_back("motion " + std::to_string(int(dx)) + " " + std::to_string(int(dy)));
        }
        dx = dy = 0;
        moving = false;
    };
    for (const std::string& line : lines) {
        double x = 0;
        double y = 0;
        if (std::sscanf(line.c_str(), "NotifyPointerMotion %lf %lf", &x, &y) == 2) {
            dx += x;
            dy += y;
            moving = true;
        } else {
            flush();
            merged.push_back(line);
        }
    }
    flush();
    return merged;
}

class PortalSinkTest : public ::testing::Test {
  protected:
    explicit PortalSinkTest(PortalBus::Options options = {})
        : bus_(options), scoped_(bus_.address()) {}

    std::shared_ptr<AgentInput> open_input() {
        return AgentInput::open(portal_choice,
                                {.restore_token_file = dir_ / "token", .log = log_.logger()});
    }

    PortalBus bus_;
    ScopedSessionBus scoped_;
    testing::TempDir dir_;
    CapturedLog log_;
};

TEST_F(PortalSinkTest, EveryEventKindArrivesWithExactArgumentsInOrder) {
    auto input = open_input();
    ASSERT_TRUE(input->live()) << log_.text();
    EXPECT_EQ(input->problem(), std::nullopt);
    EXPECT_EQ(input->portal_version(), 1u);
    EXPECT_EQ(bus_.calls(), setup_calls);
    {
        auto sink = input->make_sink(1.8);
        sink->apply(event::Move{0.5, -1}); // 0.9 / -1.8: (0, -1), rests 0.9 / -0.8
        sink->apply(event::Move{0.5, 0});  // 1.8 / -0.8: (1, 0)
        sink->apply(event::Down{});
        sink->apply(event::Move{-2, 3}); // -2.8 / 4.6 with the rests: (-2, 4)
        sink->apply(event::Up{});
        sink->apply(event::Click{"right"});
        sink->apply(event::Click{"middle"});
        sink->apply(event::Scroll{-1, 1});    // vertical first: 2 down, then 2 left
        sink->apply(event::Scroll{0, -0.25}); // rounds to 0 lines: nothing
        sink->apply(event::Key{"ENTER"});
        sink->apply(event::Key{"f5"}); // not a known key: nothing
        sink->apply(event::Text{"aЖé€\n"});
    }
    input->close();
    const std::vector<std::string> expected = {
        "motion 1 -1",
        "NotifyPointerButton 272 1",
        "motion -2 4",
        "NotifyPointerButton 272 0",
        "NotifyPointerButton 273 1",
        "NotifyPointerButton 273 0",
        "NotifyPointerButton 274 1",
        "NotifyPointerButton 274 0",
        "NotifyPointerAxisDiscrete 0 2",
        "NotifyPointerAxisDiscrete 1 -2",
        "NotifyKeyboardKeysym 65293 1",
        "NotifyKeyboardKeysym 65293 0",
        "NotifyKeyboardKeysym 97 1",
        "NotifyKeyboardKeysym 97 0",
        "NotifyKeyboardKeysym 16778262 1", // Ж: 0x01000416
        "NotifyKeyboardKeysym 16778262 0",
        "NotifyKeyboardKeysym 233 1", // é
        "NotifyKeyboardKeysym 233 0",
        "NotifyKeyboardKeysym 16785580 1", // €: 0x010020ac
        "NotifyKeyboardKeysym 16785580 0",
        "NotifyKeyboardKeysym 65293 1", // the newline: Return
        "NotifyKeyboardKeysym 65293 0",
    };
    EXPECT_EQ(merge_motions(after_setup(bus_.calls())), expected);
}

TEST_F(PortalSinkTest, ABurstOfAThousandMovesArrivesInOrderWithItsTotals) {
    auto input = open_input();
    ASSERT_TRUE(input->live()) << log_.text();
    std::vector<std::string> expected;
    {
        auto sink = input->make_sink(1.0);
        for (int click = 0; click < 10; ++click) {
            for (int i = 1; i <= 100; ++i) {
                sink->apply(event::Move{double(i), -1});
            }
            sink->apply(event::Click{});
            expected.insert(expected.end(), {"motion 5050 -100", "NotifyPointerButton 272 1",
                                             "NotifyPointerButton 272 0"});
        }
    }
    input->close();
    EXPECT_EQ(merge_motions(after_setup(bus_.calls())), expected);
}

TEST_F(PortalSinkTest, HeldButtonsAreReleasedWhenTheSessionEnds) {
    auto input = open_input();
    ASSERT_TRUE(input->live()) << log_.text();
    {
        auto sink = input->make_sink(1.8);
        sink->apply(event::Down{"right"});
        sink->apply(event::Down{});
        sink->apply(event::Down{"middle"});
        sink->apply(event::Up{"middle"});
    }
    EXPECT_THAT(after_setup(bus_.wait_calls(setup_calls.size() + 6)),
                ElementsAre("NotifyPointerButton 273 1", "NotifyPointerButton 272 1",
                            "NotifyPointerButton 274 1", "NotifyPointerButton 274 0",
                            "NotifyPointerButton 272 0", "NotifyPointerButton 273 0"));
}

TEST_F(PortalSinkTest, ClosedByTheDesktopLeavesTheInputUnavailableAndSaysSo) {
    auto input = open_input();
    ASSERT_TRUE(input->live()) << log_.text();
    auto sink = input->make_sink(1.0);
    sink->apply(event::Move{1, 1});
    bus_.wait_calls(setup_calls.size() + 1);

    bus_.close_sessions();
    EXPECT_TRUE(log_.wait_for([](const std::string& line) {
        return line == "[input] портал: управление отозвано на рабочем столе — ввод недоступен";
    })) << log_.text();
    EXPECT_FALSE(input->live());
    EXPECT_EQ(input->problem(), "управление отозвано на рабочем столе");
    // Later events go nowhere and block nothing; the next session gets a dry run.
    sink->apply(event::Move{2, 2});
    sink->apply(event::Text{"x"});
    EXPECT_NE(dynamic_cast<DryRun*>(input->make_sink(1.0).get()), nullptr);
    sink.reset();
    input->close();
    EXPECT_EQ(bus_.calls().size(), setup_calls.size() + 1);
}

// Refused and cancelled dialogs: the input stays unavailable, with the reason.
struct RefusalCase {
    const char* label;
    int response;
    const char* problem;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class PortalRefusalTest : public PortalSinkTest, public ::testing::WithParamInterface<RefusalCase> {
  protected:
    PortalRefusalTest() : PortalSinkTest({.start_response = GetParam().response}) {}
};

TEST_P(PortalRefusalTest, LeavesInputUnavailableWithTheReason) {
    auto input = open_input();
    EXPECT_FALSE(input->live());
    EXPECT_EQ(input->problem(), GetParam().problem);
    EXPECT_TRUE(log_.wait_for([](const std::string& line) {
        return line.starts_with("[input] портал: ") && line.ends_with(" — ввод недоступен");
    })) << log_.text();
    EXPECT_NE(dynamic_cast<DryRun*>(input->make_sink(1.8).get()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    PortalRefusalTest,
    ::testing::Values(
        RefusalCase{"cancelled", 1, "управление не разрешено на рабочем столе (запрос отклонён)"},
        RefusalCase{"other", 2, "рабочий стол прервал запрос на управление (ответ 2)"}),
    [](const auto& info) { return std::string(info.param.label); });

// The desktop grants the pointer only: every keysym is refused by the frontend.
class PortalPointerOnlyTest : public PortalSinkTest {
  protected:
    PortalPointerOnlyTest() : PortalSinkTest({.devices = 2}) {}
};

TEST_F(PortalPointerOnlyTest, RefusedCallsAreLoggedAndTheEventsAfterThemStillArrive) {
    auto input = open_input();
    ASSERT_TRUE(input->live()) << log_.text();
    {
        auto sink = input->make_sink(1.0);
        sink->apply(event::Text{"ab"});
        sink->apply(event::Move{3, 4});
    }
    EXPECT_THAT(after_setup(bus_.wait_calls(setup_calls.size() + 1)),
                ElementsAre("NotifyPointerMotion 3.0 4.0"));
    input->close();
    EXPECT_TRUE(log_.wait_for([](const std::string& line) {
        return line.starts_with("[input] портал: ошибка NotifyKeyboardKeysym 0x61 1: "
                                "org.freedesktop.DBus.Error.Failed:");
    })) << log_.text();
    // The three further refusals in a row: counted on one line.
    EXPECT_TRUE(log_.wait_for([](const std::string& line) {
        return line.starts_with("[input] портал: та же ошибка ещё 3 раз");
    })) << log_.text();
}

TEST(PortalMissingTest, NoPortalOnTheBusLeavesInputUnavailable) {
    PortalBus bus({.portal = PortalBus::Portal::none});
    ScopedSessionBus scoped(bus.address());
    CapturedLog log;
    auto input = AgentInput::open(portal_choice, {.restore_token_file = {}, .log = log.logger()});
    EXPECT_FALSE(input->live());
    EXPECT_THAT(input->problem().value_or(""),
                HasSubstr("нет портала RemoteDesktop (org.freedesktop.DBus.Error.ServiceUnknown"));
    // And so the automatic choice on Wayland does not pick it.
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    const InputChoice choice = choose_input(system_input_probes());
    ::unsetenv("XDG_SESSION_TYPE");
    EXPECT_NE(choice.kind, InputKind::portal);
    EXPECT_THAT(choice.problem.value_or(""), HasSubstr("нет портала RemoteDesktop"));
}

TEST(PortalRestoreTest, VersionTwoKeepsTheConsentSoTheNextSwitchOnAsksNothing) {
    PortalBus bus({.portal = PortalBus::Portal::standin_v2});
    ScopedSessionBus scoped(bus.address());
    testing::TempDir dir;
    CapturedLog log;
    const auto token_file = dir / "data" / "portal-restore-token";
    const AgentInputOptions options{.restore_token_file = token_file, .log = log.logger()};

    auto first = AgentInput::open(portal_choice, options);
    ASSERT_TRUE(first->live()) << log.text();
    EXPECT_EQ(first->portal_version(), 2u);
    first->make_sink(1.0)->apply(event::Move{1, 2});
    first->close();
    const auto once = bus.wait_calls(4);
    ASSERT_EQ(once.size(), 4u);
    EXPECT_EQ(once[1], "SelectDevices types=3 persist_mode=2 restore_token=-");
    EXPECT_EQ(once[2], "Start dialog");
    EXPECT_EQ(once[3], "NotifyPointerMotion 1.0 2.0");
    struct stat info {};
    ASSERT_EQ(::stat(token_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto second = AgentInput::open(portal_choice, options);
    ASSERT_TRUE(second->live()) << log.text();
    second->close();
    const auto twice = bus.wait_calls(7);
    ASSERT_EQ(twice.size(), 7u);
    EXPECT_THAT(twice[5], HasSubstr("persist_mode=2 restore_token="));
    EXPECT_THAT(twice[5], ::testing::Not(HasSubstr("restore_token=-")));
    EXPECT_EQ(twice[6], "Start restored");
}

} // namespace
} // namespace velto
