#include "commands.h"
#include "common/idle_timeout.h"
#include "common/terminal_text.h"
#include "input_shorthands.h"
#include "line_reader.h"
#include "stop_signals.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace velto::cli {
namespace {

// The core's code when the agent wants a PIN and none was given.
constexpr std::string_view pin_needed = "pin_required";
constexpr const char* older_pairing_hint =
    "velto-cli: to pair with it anyway, run again with --legacy-pairing\n";

// Longest line of standard input taken as an event; longer ones are skipped.
constexpr std::size_t longest_line = 64 * 1024;

// The exit status after a stop signal, as shells report a process that the signal ended.
int stopped_status(int signal) {
    return 128 + signal;
}

// Leaves at once, for a stop signal while the core is still busy on another thread: running
// the process's exit handlers under that thread is not safe, and there is nothing to close.
[[noreturn]] void leave_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// The core's answer to velto_connect, or the stop signal that came first. The call runs on a
// thread of its own because it blocks for as long as the agent takes to answer.
std::variant<std::string, int> connect_until_stopped(const CoreLibrary& core,
                                                     const StopSignals& signals,
                                                     const std::string& address,
                                                     const std::string& name,
                                                     const std::string& pin,
                                                     bool legacy_pairing) {
    struct Call {
        // The pipe only wakes the poll; the mutex is what orders the answer's write before its
        // read.
        std::mutex mutex;
        std::string answer;
        // Written once the answer is in.
        std::array<int, 2> done{-1, -1};
        ~Call() {
            ::close(done[0]);
            ::close(done[1]);
        }
    };
    auto call = std::make_shared<Call>();
    if (::pipe2(call->done.data(), O_CLOEXEC) != 0) {
        return core.connect(address, name, pin, legacy_pairing);
    }
    std::thread([call, &core, address, name, pin, legacy_pairing] {
        std::string answer = core.connect(address, name, pin, legacy_pairing);
        {
            std::lock_guard lock(call->mutex);
            call->answer = std::move(answer);
        }
        const char byte = 1;
        (void)!::write(call->done[1], &byte, 1);
    }).detach();

    std::array<pollfd, 2> watched{{{signals.fd(), POLLIN, 0}, {call->done[0], POLLIN, 0}}};
    // Ends when the answer is in or a stop signal came.
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
            leave_now(exit_failed);
        }
        if (watched[1].revents != 0) {
            std::lock_guard lock(call->mutex);
            return call->answer;
        }
        if (watched[0].revents != 0) {
            if (const auto signal = signals.take()) {
                return *signal;
            }
        }
    }
}

// What the person should know before typing the PIN, from the core's answer that asked for
// it: the short fingerprint to compare with the one the computer shows under its PIN, a key
// that changed, and the older pairing.
std::string before_pin(const nlohmann::json& answer) {
    std::string lines;
    const std::string fingerprint = answer.value("server_fp", "");
    if (!fingerprint.empty()) {
        lines += "computer's key: " + short_fingerprint(fingerprint) +
                 " (the computer shows the same under its PIN)\n";
    }
    if (const std::string known = answer.value("known_fp", ""); !known.empty()) {
        lines += "warning: this device trusts \"" + terminal_safe(answer.value("known_name", "")) +
                 "\" at this address with the key " + short_fingerprint(known) +
                 ": the key has changed, or another computer answers in its place\n";
    }
    if (answer.value("legacy", false)) {
        lines += "note: this computer knows only the older, weaker pairing\n";
    }
    return lines;
}

// Asks for the PIN on the terminal, after `preamble`. Nothing when there is no terminal or no
// PIN was typed; a stop signal ends the process.
std::optional<std::string> ask_pin(const StopSignals& signals, const std::string& preamble) {
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    const bool own_fd = fd >= 0;
    if (!own_fd && ::isatty(STDIN_FILENO) == 1) {
        fd = STDIN_FILENO;
    }
    if (fd < 0) {
        return std::nullopt;
    }
    std::cerr << preamble << "PIN: " << std::flush;
    LineReader reader(fd, 256);
    const auto answer = reader.next(signals, std::chrono::milliseconds(-1));
    if (own_fd) {
        ::close(fd);
    }
    if (answer.kind == LineOutcome::stopped) {
        std::cerr << '\n';
        leave_now(stopped_status(answer.signal));
    }
    std::string pin = answer.kind == LineOutcome::line ? answer.text : "";
    while (!pin.empty() && (pin.back() == '\r' || pin.back() == ' ')) {
        pin.pop_back();
    }
    return pin.empty() ? std::nullopt : std::optional(pin);
}

// The session's end after the agent stopped answering.
int lost(const CoreLibrary& core) {
    core.disconnect();
    return operation_failed("the agent does not answer any more");
}

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Sends each line of standard input until it ends (0), a stop signal comes (128 + signal) or
// the agent is lost (1). A quiet spell longer than a third of the idle timeout is filled with
// a ping, which keeps the session open and notices an agent that has vanished.
int send_lines(const CoreLibrary& core, const StopSignals& signals) {
    const auto keepalive = configured_idle_timeout() / 3;
    LineReader reader(STDIN_FILENO, longest_line);
    std::size_t number = 0;
    // Ends with the input, a stop signal or a failure.
    for (;;) {
        auto got = reader.next(signals, keepalive);
        switch (got.kind) {
        case LineOutcome::line:
            ++number;
            if (blank(got.text)) {
                break;
            }
            if (const int code = core.input(got.text); code == -1) {
                std::cerr << "velto-cli: line " << number << ": not an input event\n";
            } else if (code != 0) {
                return lost(core);
            }
            break;
        case LineOutcome::too_long:
            ++number;
            std::cerr << "velto-cli: line " << number << ": longer than " << longest_line
                      << " bytes, skipped\n";
            break;
        case LineOutcome::quiet:
            if (core.ping() != 0) {
                return lost(core);
            }
            break;
        case LineOutcome::stopped:
            core.disconnect();
            return stopped_status(got.signal);
        case LineOutcome::ended:
            core.disconnect();
            return exit_ok;
        case LineOutcome::failed:
            core.disconnect();
            return operation_failed("cannot read standard input: " + got.text);
        }
    }
}

int send_events(const CoreLibrary& core,
                const StopSignals& signals,
                const std::vector<std::string>& events) {
    for (const auto& event : events) {
        if (const auto signal = signals.take()) {
            core.disconnect();
            return stopped_status(*signal);
        }
        if (core.input(event) != 0) {
            return lost(core);
        }
    }
    core.disconnect();
    return exit_ok;
}

} // namespace

int run_connect(const CoreLibrary& core, std::span<const std::string> args) {
    std::optional<std::string> address;
    NameAndPin given;
    bool legacy_pairing = false;
    std::vector<std::string> events;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--legacy-pairing") {
            legacy_pairing = true;
            continue;
        }
        const auto shorthand = take_shorthand(args, i, events);
        if (shorthand.problem) {
            return usage_error("connect: " + *shorthand.problem);
        }
        if (shorthand.matched) {
            continue;
        }
        const auto value = take_name_or_pin(args, i, given);
        if (value.missing) {
            return usage_error("connect: " + args[i] + " needs a value");
        }
        if (value.matched) {
            continue;
        }
        if (!address && !args[i].starts_with("-")) {
            address = args[i];
        } else {
            return usage_error("connect: unexpected argument '" + args[i] + "'");
        }
    }
    if (!address) {
        return usage_error("connect needs the agent's address, such as 192.168.1.20:45400");
    }

    const StopSignals signals;
    auto answer =
        connect_until_stopped(core, signals, *address, given.name, given.pin, legacy_pairing);
    auto result = nlohmann::json::object();
    // At most two rounds: without a PIN, then with the one typed when the agent asks for it.
    for (int round = 0; round < 2; ++round) {
        if (const int* signal = std::get_if<int>(&answer)) {
            leave_now(stopped_status(*signal));
        }
        const std::string& text = std::get<std::string>(answer);
        result = nlohmann::json::parse(text, nullptr, false);
        if (!result.is_object()) {
            return operation_failed("unreadable answer from the core: " + text);
        }
        const auto error = result.find("error");
        if (error == result.end()) {
            break;
        }
        const std::string message = error->is_string() ? error->get<std::string>() : error->dump();
        // Without consent the core refuses to send the older proof: say how to give it.
        const bool older = result.value("legacy", false) && !legacy_pairing;
        if (round > 0 || !given.pin.empty() || result.value("code", "") != pin_needed) {
            operation_failed(message);
            if (older) {
                std::cerr << older_pairing_hint;
            }
            return exit_failed;
        }
        if (older) {
            operation_failed("this computer knows only the older, weaker pairing, whose PIN "
                             "proof whoever answers in its name can turn into the PIN");
            std::cerr << older_pairing_hint;
            return exit_failed;
        }
        const auto typed = ask_pin(signals, before_pin(result));
        if (!typed) {
            return operation_failed(message);
        }
        given.pin = *typed;
        answer =
            connect_until_stopped(core, signals, *address, given.name, given.pin, legacy_pairing);
    }
    std::cout << "connected to " << terminal_safe(result.value("server_name", "")) << " ("
              << result.value("server_fp", "") << ")" << std::endl;

    return events.empty() ? send_lines(core, signals) : send_events(core, signals, events);
}

} // namespace velto::cli
