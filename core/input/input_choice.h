#pragma once

#include "common/result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

// Where the agent service sends input: the desktop's RemoteDesktop portal (Wayland), the X
// display through XTest, or nowhere (the events are only written to the log).
enum class InputKind { portal, x11, dry };

// "portal", "x11" or "dry", as the status and the override name them.
std::string_view input_name(InputKind kind);

// What the choice looks at; each probe runs only when the choice needs its answer.
struct InputProbes {
    // The value of an environment variable, nothing when unset.
    std::function<std::optional<std::string>(const char* name)> env;
    // Whether the session bus has a portal that offers RemoteDesktop; the error says why not.
    std::function<Result<void>()> portal;
    // Whether the X display that DISPLAY names can be opened for synthesis.
    std::function<bool()> display;
};

struct InputChoice {
    InputKind kind = InputKind::dry;
    // Why input will not reach the desktop as it should, nothing when it will (as far as the
    // choice can tell: the portal may still refuse).
    std::optional<std::string> problem;
    // X11 only: the display opened when the choice was made.
    bool display_opens = false;
};

// VELTO_INPUT=portal|x11|dry decides when set. Otherwise the portal when the session is
// Wayland (XDG_SESSION_TYPE=wayland or WAYLAND_DISPLAY set) and the portal offers
// RemoteDesktop; else X11 when the display opens; else dry run.
InputChoice choose_input(const InputProbes& probes);

// The probes of this process: its environment, its session bus, its X display.
InputProbes system_input_probes();

} // namespace velto
