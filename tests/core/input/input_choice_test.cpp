#include "input/input_choice.h"

#include <gtest/gtest.h>

#include <map>

namespace velto {
namespace {

struct ChoiceCase {
    const char* label;
    std::map<std::string, std::string> env;
    bool portal;
    bool display;
    InputKind expected;
    // Whether a problem is reported with the choice.
    bool problem;
    // Whether the choice had to ask the session bus.
    bool portal_probed;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.label;
}

class InputChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(InputChoiceTest, PicksTheInputFromSessionTypeDisplayPortalAndOverride) {
    const ChoiceCase& c = GetParam();
    bool portal_probed = false;
    const InputProbes probes{
        .env = [&](const char* name) -> std::optional<std::string> {
            const auto found = c.env.find(name);
            return found == c.env.end() ? std::nullopt : std::optional(found->second);
        },
        .portal = [&]() -> Result<void> {
            portal_probed = true;
            return c.portal ? Result<void>{} : Result<void>(Error{"нет портала RemoteDesktop"});
        },
        .display = [&] { return c.display; },
    };
    const InputChoice choice = choose_input(probes);
    EXPECT_EQ(choice.kind, c.expected);
    EXPECT_EQ(choice.problem.has_value(), c.problem) << choice.problem.value_or("");
    EXPECT_EQ(portal_probed, c.portal_probed);
}

const std::map<std::string, std::string> wayland{{"XDG_SESSION_TYPE", "wayland"}};
const std::map<std::string, std::string> wayland_display{{"WAYLAND_DISPLAY", "wayland-0"}};
const std::map<std::string, std::string> x11_session{{"XDG_SESSION_TYPE", "x11"}};

INSTANTIATE_TEST_SUITE_P(
    Table,
    InputChoiceTest,
    ::testing::Values(
        ChoiceCase{"wayland_with_portal", wayland, true, true, InputKind::portal, false, true},
        ChoiceCase{"wayland_display_with_portal", wayland_display, true, false, InputKind::portal,
                   false, true},
        // wlroots desktops: no RemoteDesktop portal, XWayland windows only.
        ChoiceCase{"wayland_without_portal_xwayland", wayland, false, true, InputKind::x11, true,
                   true},
        ChoiceCase{"wayland_without_portal_or_display", wayland, false, false, InputKind::dry, true,
                   true},
        ChoiceCase{"x11_session_ignores_portal", x11_session, true, true, InputKind::x11, false,
                   false},
        ChoiceCase{"no_session_type_display", {}, true, true, InputKind::x11, false, false},
        ChoiceCase{"nothing_at_all", {}, false, false, InputKind::dry, true, false},
        ChoiceCase{"empty_wayland_display_is_not_wayland",
                   {{"WAYLAND_DISPLAY", ""}},
                   true,
                   true,
                   InputKind::x11,
                   false,
                   false},
        ChoiceCase{"override_portal_on_x11",
                   {{"VELTO_INPUT", "portal"}},
                   false,
                   true,
                   InputKind::portal,
                   false,
                   false},
        ChoiceCase{"override_x11_on_wayland",
                   {{"VELTO_INPUT", "x11"}, {"XDG_SESSION_TYPE", "wayland"}},
                   true,
                   true,
                   InputKind::x11,
                   false,
                   false},
        ChoiceCase{"override_x11_without_display",
                   {{"VELTO_INPUT", "x11"}},
                   true,
                   false,
                   InputKind::x11,
                   true,
                   false},
        ChoiceCase{"override_dry",
                   {{"VELTO_INPUT", "dry"}, {"XDG_SESSION_TYPE", "wayland"}},
                   true,
                   true,
                   InputKind::dry,
                   true,
                   false},
        ChoiceCase{"unknown_override_is_automatic",
                   {{"VELTO_INPUT", "uinput"}, {"XDG_SESSION_TYPE", "wayland"}},
                   true,
                   true,
                   InputKind::portal,
                   false,
                   true}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
