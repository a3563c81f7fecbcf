/*
 * Runs one scan through the core and prints the agents found, as columns or as the core's own
 * JSON. Arguments are read in full before the scan starts, so a usage error costs no waiting time.
 * The answer goes through core_list in both output modes, and without a list nothing is printed
 * here and the status is exit_failed.
 */
#include "commands.h"
#include "table_output.h"

#include <charconv>
#include <iostream>
#include <optional>

namespace velto::cli {
namespace {

// How long the desktop program listens per scan.
constexpr std::uint32_t default_milliseconds = 1000;

// Accepts digits only, up to 4294967295. Comparing end with the end of the text rejects a partly
// read value: "12x" parses as 12 but stops at the x.
std::optional<std::uint32_t> milliseconds_in(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

int run_discover(const CoreLibrary& core, std::span<const std::string> args) {
    bool as_json = false;
    std::uint32_t milliseconds = default_milliseconds;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json") {
            as_json = true;
            continue;
        }
        // A view into args, which outlives the loop. An empty value, as from "--ms=", is rejected
        // by milliseconds_in, and when --ms is repeated the last one counts.
        std::string_view value;
        if (arg == "--ms") {
            if (i + 1 == args.size()) {
                return usage_error("discover: --ms needs a number of milliseconds");
            }
            value = args[++i];
        } else if (arg.starts_with("--ms=")) {
            value = std::string_view(arg).substr(std::string_view("--ms=").size());
        } else {
            return usage_error("discover: unexpected argument '" + arg + "'");
        }
        const auto parsed = milliseconds_in(value);
        if (!parsed) {
            return usage_error("discover: --ms takes a whole number of milliseconds, not '" +
                               std::string(value) + "'");
        }
        milliseconds = *parsed;
    }

    const std::string text = core.discover(milliseconds);
    const auto agents = core_list(text);
    if (!agents) {
        return exit_failed;
    }
    if (as_json) {
        std::cout << text << '\n';
    } else if (agents->empty()) {
        std::cout << "nothing found\n";
    } else {
        std::vector<std::vector<std::string>> rows;
        for (const auto& agent : *agents) {
            rows.push_back(
                {agent.value("name", ""), agent.value("os", ""), agent.value("addr", "")});
        }
        print_columns(rows);
    }
    return exit_ok;
}

} // namespace velto::cli
