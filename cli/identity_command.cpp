/*
 * Asks the core for this device's identity and prints it as three labelled lines or, with --json,
 * as the core's own text.
 */
#include "commands.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace velto::cli {

int run_identity(const CoreLibrary& core, std::span<const std::string> args) {
    bool as_json = false;
    for (const auto& arg : args) {
        if (arg == "--json") {
            as_json = true;
        } else {
            return usage_error("identity: unexpected argument '" + arg + "'");
        }
    }

    // No name: the core reports the host name.
    const std::string text = core.identity(nullptr);
    // The false argument turns off parse exceptions: malformed text yields a discarded value,
    // which is not an object and so fails the next check.
    const auto result = nlohmann::json::parse(text, nullptr, false);
    if (!result.is_object()) {
        return operation_failed("unreadable answer from the core: " + text);
    }
    // Printed before the error check, so with --json an error object still reaches standard output
    // while the exit status reports the failure.
    if (as_json) {
        std::cout << text << '\n';
    }
    if (const auto error = result.find("error"); error != result.end()) {
        return operation_failed(error->is_string() ? error->get<std::string>() : error->dump());
    }
    if (!as_json) {
        std::cout << "fingerprint: " << result.value("fingerprint", "") << '\n'
                  << "name:        " << result.value("name", "") << '\n'
                  << "os:          " << result.value("os", "") << '\n';
    }
    return exit_ok;
}

} // namespace velto::cli
