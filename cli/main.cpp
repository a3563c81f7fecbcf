// velto-cli: Velto's core from the command line, through the same C calls the desktop
// program makes.
#include "commands.h"
#include "common/terminal_text.h"
#include "core_library.h"
#include "data_dir.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace velto::cli {
namespace {

// One row of the command table. `run` gets the arguments without the command's name, and what it
// returns becomes the exit status of the process.
struct Command {
    std::string_view name;
    // Arguments and purpose, as --help shows them.
    std::string_view synopsis;
    int (*run)(const CoreLibrary& core, std::span<const std::string> args);
};

// parse looks names up here and print_help prints the rows in this order. Invocation keeps a
// pointer to a row, which stays valid because the table lives as long as the program. print_help
// indents only the first line of a synopsis, so further lines carry their own blanks.
constexpr Command commands[] = {
    {"identity", "identity [--json]       this device's fingerprint, name and operating system",
     run_identity},
    {"discover",
     "discover [--ms N] [--json]\n"
     "                          agents answering within N milliseconds (default 1000)",
     run_discover},
    {"trust",
     "trust list [--json]     the trusted devices\n"
     "  trust rename FP NAME    give the device with fingerprint FP a new name\n"
     "  trust remove FP         stop trusting the device with fingerprint FP",
     run_trust},
    {"agent",
     "agent [--name NAME] [--pin PIN] [--json]\n"
     "                          switch control of this computer on until Ctrl-C or SIGTERM\n"
     "                          (then exit 0): prints the name, fingerprint and PIN (NAME:\n"
     "                          default the host name; PIN: default six random digits, drawn\n"
     "                          anew after each pairing and lockout), then a line whenever\n"
     "                          the connected controller or the PIN changes; --json: one\n"
     "                          JSON document per line, the core's own lines on stderr",
     run_agent},
    {"connect",
     "connect ADDR [--name NAME] [--pin PIN] [--legacy-pairing] [EVENTS]\n"
     "                          connect to the agent at ADDR (such as 192.168.1.20:45400),\n"
     "                          asking for the PIN on the terminal when it wants one (after\n"
     "                          showing the computer's short fingerprint to compare), and\n"
     "                          send one JSON input event per line of standard input, such\n"
     "                          as {\"t\":\"Move\",\"dx\":3,\"dy\":-1.5}; EVENTS instead,\n"
     "                          in this order: --move DX DY, --click [left|right|middle],\n"
     "                          --scroll DY, --text TEXT, --key NAME (any, repeatable);\n"
     "                          Ctrl-C or SIGTERM disconnects and exits 130 or 143;\n"
     "                          --legacy-pairing: pair with a computer that knows only the\n"
     "                          older, weaker pairing (its PIN proof can be turned into the\n"
     "                          PIN by whoever answers in the computer's name)",
     run_connect},
};

void print_help() {
    std::cout << "Usage: velto-cli [--data-dir DIR] COMMAND [ARGS]\n\nCommands:\n";
    for (const auto& command : commands) {
        std::cout << "  " << command.synopsis << '\n';
    }
    std::cout << "\nOptions:\n"
                 "  --data-dir DIR          keep the identity and trust files in DIR (default\n"
                 "                          $VELTO_HOME, else $XDG_DATA_HOME/velto, that is\n"
                 "                          ~/.local/share/velto, which the desktop program uses)\n"
                 "  --help                  show this help\n"
                 "\nExit status: 0 done, 1 the operation failed, 2 bad command line.\n";
}

// What the command line asks for once the options every command shares are taken out.
struct Invocation {
    bool help = false;
    std::optional<std::string> data_dir;
    // Points into `commands`. Stays null when help was asked for or parse failed, so both must be
    // ruled out before it is used.
    const Command* command = nullptr;
    // Everything after the command's name, for the command to read.
    std::vector<std::string> args;
};

// Fills `out`; on a bad command line returns the message to show.
std::optional<std::string> parse(int argc, char** argv, Invocation& out) {
    std::string command_name;
    // The shared options are recognised anywhere, also after the command's name, and are not
    // passed on: "trust list --data-dir /tmp/v" leaves the command "trust", the arguments {"list"}
    // and the directory "/tmp/v".
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--data-dir") {
            // Checked before stepping on: argv[argc] is a null pointer, from which no string may
            // be built.
            if (i + 1 == argc) {
                return "--data-dir needs a directory";
            }
            out.data_dir = argv[++i];
        } else if (arg.starts_with("--data-dir=")) {
            // Drops the 11 characters of the prefix, so "--data-dir=/srv/v" gives "/srv/v".
            out.data_dir = arg.substr(std::string_view("--data-dir=").size());
        } else if (command_name.empty() && !arg.starts_with("-")) {
            // The first word without a leading dash names the command. An unknown option ahead of
            // it goes to `args`, so "--json identity" reaches the command just as "identity
            // --json" does.
            command_name = arg;
        } else {
            out.args.push_back(arg);
        }
    }
    // Decided only after the whole line is read, and ahead of the checks on the command, so help
    // works with a missing or unknown command.
    if (out.help) {
        return std::nullopt;
    }
    if (command_name.empty()) {
        return "no command given";
    }
    for (const auto& command : commands) {
        if (command.name == command_name) {
            out.command = &command;
            return std::nullopt;
        }
    }
    return "unknown command '" + command_name + "'";
}

} // namespace

// Prints to stderr and returns the exit status, so that a caller can end with `return
// usage_error(...)`. Standard output stays free for results.
int usage_error(std::string_view message) {
    std::cerr << "velto-cli: " << message << "\nTry 'velto-cli --help'.\n";
    return exit_usage;
}

int operation_failed(std::string_view message) {
    // Errors can quote what another device sent.
    std::cerr << "velto-cli: " << terminal_safe(message) << '\n';
    return exit_failed;
}

// Reads `option` at args[i], written either as "--name Desk" or as "--name=Desk". In the first
// form `i` is moved onto the value, so the caller's own loop increment then steps past both words.
// Without a match `i` is unchanged and another option can be tried at the same place.
// "--names=Desk" does not match "--name", because the rest, "s=Desk", does not start with '='.
OptionValue
option_value(std::span<const std::string> args, std::size_t& i, std::string_view option) {
    OptionValue found;
    const std::string_view arg = args[i];
    if (arg == option) {
        found.matched = true;
        // True when the option is the last word; `i` then stays where it is and there is no value
        // to read.
        found.missing = i + 1 == args.size();
        if (!found.missing) {
            found.value = args[++i];
        }
    } else if (arg.starts_with(option) && arg.substr(option.size()).starts_with('=')) {
        found.matched = true;
        // Cuts at the '=' right after the option, so "--name=a=b" gives "a=b", and "--pin=" gives
        // an empty value that does not count as missing.
        found.value = arg.substr(option.size() + 1);
    }
    return found;
}

// Tries --name and then --pin at args[i]; the second try sees the same word because a failed match
// leaves `i` alone. `into` changes only when a value was found. The result is returned so that the
// caller can tell an unrelated word from an option lacking its value.
OptionValue take_name_or_pin(std::span<const std::string> args, std::size_t& i, NameAndPin& into) {
    auto value = option_value(args, i, "--name");
    std::string* target = &into.name;
    if (!value.matched) {
        value = option_value(args, i, "--pin");
        target = &into.pin;
    }
    if (value.matched && !value.missing) {
        *target = value.value;
    }
    return value;
}

// The first 16 characters in groups of four: "0123456789abcdef01" becomes "0123 4567 89ab cdef". A
// shorter fingerprint is used whole.
std::string short_fingerprint(std::string_view fingerprint) {
    std::string out;
    for (std::size_t i = 0; i < 16 && i < fingerprint.size(); ++i) {
        if (i > 0 && i % 4 == 0) {
            out.push_back(' ');
        }
        out.push_back(fingerprint[i]);
    }
    return out;
}

// Parses with exceptions off: malformed text yields a discarded value, which is no array, so one
// check covers both bad JSON and JSON of another kind. The message is already printed when nothing
// comes back; the caller only has to return a failure status.
std::optional<nlohmann::json> core_list(const std::string& text) {
    auto list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) {
        operation_failed("unreadable answer from the core: " + text);
        return std::nullopt;
    }
    return list;
}

} // namespace velto::cli

// Settles the data directory before loading the core, and hands it over before the command runs,
// so that the command's first core call already finds the right identity and trust files.
int main(int argc, char** argv) {
    using namespace velto::cli;
    Invocation invocation;
    if (const auto problem = parse(argc, argv, invocation)) {
        return usage_error(*problem);
    }
    if (invocation.help) {
        print_help();
        return exit_ok;
    }
    // Nothing: $VELTO_HOME, which the core reads itself.
    std::optional<std::string> data_dir = invocation.data_dir;
    // Being set is enough, even to an empty value. The copying of an older identity below happens
    // only on this default path, not with --data-dir or VELTO_HOME.
    if (!data_dir && std::getenv("VELTO_HOME") == nullptr) {
        const auto shared = shared_data_dir();
        if (!shared) {
            // Files relative to wherever the command was started would be lost or found by
            // accident.
            return operation_failed(
                "no home directory (HOME is not set): give --data-dir DIR or set VELTO_HOME");
        }
        // One identity per user, the desktop program's; pairings made in the old place are
        // copied over once.
        if (const auto legacy = legacy_data_dir()) {
            if (const auto problem = adopt_legacy_identity(*legacy, *shared)) {
                return operation_failed(*problem);
            }
        }
        data_dir = shared->string();
    }
    std::string error;
    const auto core = CoreLibrary::load(error);
    if (!core) {
        return operation_failed(error);
    }
    // Skipped when VELTO_HOME decides, so the core's own choice is not overridden.
    if (data_dir) {
        core->set_data_dir(*data_dir);
    }
    return invocation.command->run(*core, invocation.args);
}
