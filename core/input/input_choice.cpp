/*
 * Decides where input goes by asking probes in order and stopping at the first that settles it. An
 * override is looked at first, then the portal in a Wayland session, then the X display; dry run
 * remains when none fits. A portal failure is kept as text and travels with whatever is chosen
 * instead.
 */
#include "input/input_choice.h"

#include "common/terminal_text.h"
#include "input/synthesizer.h"

#include <cstdlib>
#include <systemd/sd-bus.h>

namespace velto {
namespace {

constexpr auto override_variable = "VELTO_INPUT";
constexpr const char* no_display = "нет дисплея X11 (DISPLAY)";

bool nonempty(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// The portal frontend is started on demand by the bus, so a broken one costs at most this.
constexpr std::uint64_t portal_probe_timeout_us = 5'000'000;

// Uses a bus connection of its own for one property read. The version itself is not used; that it
// could be read shows the interface is there.
Result<void> probe_portal() {
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_user(&bus); r < 0) {
        return Error{"нет сеансовой шины D-Bus"};
    }
    sd_bus_set_method_call_timeout(bus, portal_probe_timeout_us);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::uint32_t version = 0;
    const int r = sd_bus_get_property_trivial(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.RemoteDesktop", "version", &error, 'u', &version);
    // Copied before the error is freed, since the name belongs to it.
    std::string why = sd_bus_error_is_set(&error) ? terminal_safe(error.name) : "";
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    if (r < 0) {
        return Error{"нет портала RemoteDesktop" + (why.empty() ? "" : " (" + why + ")")};
    }
    return Result<void>{};
}

} // namespace

std::string_view input_name(InputKind kind) {
    switch (kind) {
    case InputKind::portal:
        return "portal";
    case InputKind::x11:
        return "x11";
    case InputKind::dry:
        break;
    }
    return "dry";
}

InputChoice choose_input(const InputProbes& probes) {
    const auto forced = probes.env(override_variable);
    // An unset variable equals none of the three names, and neither does a value such as "X11";
    // both go on to the automatic choice.
    if (forced == "portal") {
        // The portal is not probed here, so a missing one shows up only when the session is
        // opened.
        return {InputKind::portal, std::nullopt};
    }
    if (forced == "x11") {
        if (probes.display()) {
            return {InputKind::x11, std::nullopt, true};
        }
        // The kind stays x11 although the display did not open; display_opens carries that to
        // AgentInput::live().
        return {InputKind::x11, std::string(no_display), false};
    }
    if (forced == "dry") {
        return {InputKind::dry, std::string("ввод выключен (VELTO_INPUT=dry)")};
    }

    std::optional<std::string> problem;
    if (probes.env("XDG_SESSION_TYPE") == "wayland" || nonempty(probes.env("WAYLAND_DISPLAY"))) {
        const auto portal = probes.portal();
        if (portal) {
            return {InputKind::portal, std::nullopt};
        }
        // Through XWayland at best: native windows see nothing.
        problem = "сеанс Wayland: " + portal.error().message;
    }
    if (probes.display()) {
        if (problem) {
            *problem += " — ввод доходит только до окон XWayland";
        }
        // A problem and an open display can occur together: input works, but not for native
        // Wayland windows.
        return {InputKind::x11, problem, true};
    }
    // The Wayland reason, when there is one, takes precedence over the missing display.
    return {InputKind::dry, problem ? problem : std::string(no_display)};
}

InputProbes system_input_probes() {
    // The display probe opens a synthesizer and drops it at once; best_sink() opens its own later.
    return {
        .env = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        },
        .portal = probe_portal,
        .display = [] { return open_synthesizer().ok(); },
    };
}

} // namespace velto
