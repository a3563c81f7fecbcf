#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velto::cli {

// What take_shorthand made of one position of the command line.
struct ShorthandOutcome {
    // The argument is one of the shorthands.
    bool matched = false;
    // When matched but its values are missing or wrong: what to tell the user.
    std::optional<std::string> problem;
};

// Reads one input shorthand at args[i] — `--move DX DY`, `--click [left|right|middle]`,
// `--scroll DY`, `--text TEXT`, `--key NAME` — and appends its input event, as the JSON text
// velto_input takes, to `events`. When it matches, i is left on the last argument it used.
ShorthandOutcome
take_shorthand(std::span<const std::string> args, std::size_t& i, std::vector<std::string>& events);

} // namespace velto::cli
