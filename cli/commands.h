#pragma once

#include "core_library.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto::cli {

// The program's exit status.
enum ExitCode : int {
    exit_ok = 0,
    // The core reported a failure (its text went to standard error).
    exit_failed = 1,
    // The command line made no sense.
    exit_usage = 2,
};

// Prints "velto-cli: <message>" and a pointer to --help on standard error.
int usage_error(std::string_view message);

// Prints "velto-cli: <message>" on standard error and returns exit_failed.
int operation_failed(std::string_view message);

// What option_value found at one position of the command line.
struct OptionValue {
    // The argument is the option asked for.
    bool matched = false;
    // It is, but the command line ends before its value.
    bool missing = false;
    std::string value;
};

// Reads `--option VALUE` or `--option=VALUE` at args[i]; when it matches, i is left on the
// last argument it used.
OptionValue
option_value(std::span<const std::string> args, std::size_t& i, std::string_view option);

// The device name and PIN that `agent` and `connect` both take.
struct NameAndPin {
    std::string name;
    std::string pin;
};

// Reads `--name` or `--pin` at args[i] into `into` (when its value is there); says what it
// found, as option_value does.
OptionValue take_name_or_pin(std::span<const std::string> args, std::size_t& i, NameAndPin& into);

// The short form of a fingerprint that people compare between screens: its first 16 hex
// digits in four groups of four ("a1b2 c3d4 e5f6 0718").
std::string short_fingerprint(std::string_view fingerprint);

// A list the core returned, or nothing (after saying so on standard error) when the text is
// not a JSON array.
std::optional<nlohmann::json> core_list(const std::string& text);

// `identity [--json]`: this device's fingerprint, name and operating system.
int run_identity(const CoreLibrary& core, std::span<const std::string> args);

// `discover [--ms N] [--json]`: the agents that answer within N milliseconds.
int run_discover(const CoreLibrary& core, std::span<const std::string> args);

// `agent [--name NAME] [--pin PIN] [--json]`: switches control of this computer on until
// SIGINT or SIGTERM, printing the PIN and every change of the connected controller.
int run_agent(const CoreLibrary& core, std::span<const std::string> args);

// `connect ADDR [--name NAME] [--pin PIN] [shorthands]`: a session with the agent at ADDR that
// sends the events given as shorthands, else one JSON event per line of standard input.
int run_connect(const CoreLibrary& core, std::span<const std::string> args);

// `trust list [--json] | rename FP NAME | remove FP`: the trusted devices.
int run_trust(const CoreLibrary& core, std::span<const std::string> args);

} // namespace velto::cli
