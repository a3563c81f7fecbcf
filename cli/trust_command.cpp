/*
 * Lists, renames and removes trusted devices through the core. run_trust looks its first argument
 * up in a table and passes the rest to the function found there, whose result is the exit status.
 * Listing turns the core's JSON into a table, while the two changes only translate the core's
 * return code.
 */
#include "commands.h"
#include "table_output.h"

#include <ctime>
#include <iostream>

namespace velto::cli {
namespace {

// "2026-12-16 09:30:00 UTC" for seconds since the Unix epoch.
std::string utc_time(std::uint64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32];
    // A time whose year cannot be represented, or a text that does not fit the buffer, falls back
    // to the bare number of seconds.
    if (::gmtime_r(&time, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
        return std::to_string(seconds);
    }
    return text;
}

int list(const CoreLibrary& core, std::span<const std::string> args) {
    bool as_json = false;
    for (const auto& arg : args) {
        if (arg == "--json") {
            as_json = true;
        } else {
            return usage_error("trust list: unexpected argument '" + arg + "'");
        }
    }
    const std::string text = core.trust_list();
    // A trust file that cannot be read comes back as {"error": ...} instead of the list.
    if (const auto answer = nlohmann::json::parse(text, nullptr, false);
        answer.is_object() && answer.contains("error") && answer["error"].is_string()) {
        return operation_failed(answer["error"].get<std::string>());
    }
    const auto peers = core_list(text);
    if (!peers) {
        // core_list has already printed the reason.
        return exit_failed;
    }
    if (as_json) {
        // Passes on the core's own text unchanged, so an empty list stays a JSON array here
        // instead of becoming a sentence.
        std::cout << text << '\n';
    } else if (peers->empty()) {
        std::cout << "no trusted devices\n";
    } else {
        std::vector<std::vector<std::string>> rows;
        for (const auto& peer : *peers) {
            // Absent members get defaults; a missing "added_at" shows as 1970-01-01 00:00:00 UTC.
            // The name goes last, where print_columns does not pad.
            rows.push_back({peer.value("fingerprint", ""), peer.value("role", ""),
                            utc_time(peer.value("added_at", std::uint64_t{0})),
                            peer.value("name", "")});
        }
        print_columns(rows);
    }
    return exit_ok;
}

// Maps the core's code to an exit status: 0 is success, and any other value prints the message and
// fails.
int saved_or_failed(int code) {
    return code == 0 ? exit_ok : operation_failed("could not save the trust file");
}

int rename(const CoreLibrary& core, std::span<const std::string> args) {
    if (args.size() != 2) {
        return usage_error("trust rename takes a fingerprint and a new name");
    }
    return saved_or_failed(core.trust_rename(args[0], args[1]));
}

int remove(const CoreLibrary& core, std::span<const std::string> args) {
    if (args.size() != 1) {
        return usage_error("trust remove takes one fingerprint");
    }
    return saved_or_failed(core.trust_remove(args[0]));
}

struct Subcommand {
    std::string_view name;
    int (*run)(const CoreLibrary& core, std::span<const std::string> args);
};

constexpr Subcommand subcommands[] = {{"list", list}, {"rename", rename}, {"remove", remove}};

} // namespace

int run_trust(const CoreLibrary& core, std::span<const std::string> args) {
    if (args.empty()) {
        return usage_error("trust needs list, rename or remove");
    }
    for (const auto& subcommand : subcommands) {
        if (subcommand.name == args.front()) {
            // Drops the subcommand's own name, so "rename FP NAME" arrives as two arguments, the
            // number rename checks for.
            return subcommand.run(core, args.subspan(1));
        }
    }
    return usage_error("trust: unknown subcommand '" + args.front() + "'");
}

} // namespace velto::cli
