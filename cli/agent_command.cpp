#include "commands.h"
#include "common/terminal_text.h"
#include "stop_signals.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace velto::cli {
namespace {

// How often the connected controller is looked up, as the desktop program's agent card does.
constexpr std::chrono::milliseconds status_interval{2'000};

// The core falls back to printing events when input cannot reach this computer; a user who
// expected control should know before pairing.
std::string input_notice(const nlohmann::json& result) {
    const std::string input = result.value("input", "");
    const std::string why = result.value("input_error", "");
    if (input == "dry" || (input == "portal" && !why.empty())) {
        return "velto-cli: no input to this computer (" + terminal_safe(why) +
               "): controllers can pair and connect, but their input is only printed here, not "
               "applied to this computer\n";
    }
    if (!why.empty()) {
        return "velto-cli: input limited: " + terminal_safe(why) + "\n";
    }
    return {};
}

// "input: portal", with why it does not reach the desktop when it does not.
std::string input_line(const nlohmann::json& result) {
    const std::string why = result.value("input_error", "");
    return "input: " + result.value("input", "?") + (why.empty() ? "" : " (" + why + ")");
}

// Where the command's own lines go. With --json they keep standard output to themselves: the
// core's diagnostic lines ("[agent] …", "[dry] …") are sent to standard error instead.
class AgentOutput {
  public:
    explicit AgentOutput(bool as_json) : as_json_(as_json) {
        if (as_json_) {
            std::fflush(stdout);
            fd_ = ::dup(STDOUT_FILENO);
            if (fd_ >= 0) {
                ::dup2(STDERR_FILENO, STDOUT_FILENO);
            }
        }
    }
    ~AgentOutput() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    AgentOutput(const AgentOutput&) = delete;
    AgentOutput& operator=(const AgentOutput&) = delete;

    bool as_json() const { return as_json_; }

    void line(std::string text) const {
        text.push_back('\n');
        if (fd_ < 0) {
            // One write per line, as the core writes its own, so lines never mix.
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
            return;
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
            if (written <= 0) {
                return;
            }
            done += static_cast<std::size_t>(written);
        }
    }

  private:
    bool as_json_;
    // The original standard output while --json is on, else -1.
    int fd_ = -1;
};

void announce_peer(const AgentOutput& out, const nlohmann::json& peer) {
    if (out.as_json()) {
        out.line(nlohmann::json{{"peer", peer}}.dump(-1, ' ', false,
                                                     nlohmann::json::error_handler_t::replace));
    } else {
        out.line("controller: " +
                 (peer.is_string() ? terminal_safe(peer.get<std::string>()) : "none"));
    }
}

void announce_input(const AgentOutput& out, const nlohmann::json& status) {
    if (out.as_json()) {
        nlohmann::json changed{{"input", status.value("input", nlohmann::json())}};
        if (status.contains("input_error")) {
            changed["input_error"] = status["input_error"];
        }
        out.line(changed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
        out.line(terminal_safe(input_line(status)));
    }
}

// A PIN the service drew anew, after a pairing or a lockout.
void announce_pin(const AgentOutput& out, const nlohmann::json& status) {
    const nlohmann::json pin = status.value("pin", nlohmann::json());
    const nlohmann::json why = status.value("pin_changed", nlohmann::json());
    if (out.as_json()) {
        out.line(nlohmann::json{{"pin", pin}, {"pin_changed", why}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace));
        return;
    }
    const std::string reason = why == "lockout" ? "after too many wrong PINs" : "after a pairing";
    out.line("pin:         " + (pin.is_string() ? pin.get<std::string>() : "?") + " (new " +
             reason + ")");
}

} // namespace

int run_agent(const CoreLibrary& core, std::span<const std::string> args) {
    bool as_json = false;
    NameAndPin given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            as_json = true;
            continue;
        }
        const auto value = take_name_or_pin(args, i, given);
        if (!value.matched) {
            return usage_error("agent: unexpected argument '" + args[i] + "'");
        }
        if (value.missing) {
            return usage_error("agent: " + args[i] + " needs a value");
        }
    }

    const StopSignals signals;
    const AgentOutput out(as_json);
    const std::string started = core.serve_start(given.name, given.pin);
    const auto result = nlohmann::json::parse(started, nullptr, false);
    if (!result.is_object()) {
        return operation_failed("unreadable answer from the core: " + started);
    }
    if (const auto error = result.find("error"); error != result.end()) {
        return operation_failed(error->is_string() ? error->get<std::string>() : error->dump());
    }
    std::cerr << input_notice(result);
    if (as_json) {
        out.line(started);
    } else {
        // One write, so that the core's lines from other threads cannot split the block.
        const std::string fingerprint = result.value("fingerprint", "");
        out.line("name:        " + terminal_safe(result.value("name", "")) +
                 "\nfingerprint: " + fingerprint + "\npin:         " + result.value("pin", "") +
                 "\nkey:         " + short_fingerprint(fingerprint) +
                 " (controllers show the same before the PIN)\n" +
                 terminal_safe(input_line(result)));
    }

    // Runs until a stop signal; each quiet interval ends with one status look-up.
    nlohmann::json peer;
    nlohmann::json input_error = result.value("input_error", nlohmann::json());
    std::uint64_t pin_changes = 0;
    while (!signals.wait(status_interval)) {
        auto status = nlohmann::json::parse(core.serve_status(), nullptr, false);
        if (!status.is_object()) {
            status = nlohmann::json::object();
        }
        const nlohmann::json now = status.value("peer", nlohmann::json());
        if (now != peer) {
            peer = now;
            announce_peer(out, peer);
        }
        if (const auto changes = status.value("pin_changes", std::uint64_t{0});
            changes > pin_changes) {
            pin_changes = changes;
            announce_pin(out, status);
        }
        // The desktop may revoke the portal's consent while the agent runs.
        const nlohmann::json why = status.value("input_error", nlohmann::json());
        if (status.contains("input") && why != input_error) {
            input_error = why;
            announce_input(out, status);
        }
    }
    core.serve_stop();
    return exit_ok;
}

} // namespace velto::cli
