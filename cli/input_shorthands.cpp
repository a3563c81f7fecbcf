/*
 * Turns command-line shorthands into the JSON event texts that the core's input call takes.
 * take_shorthand looks at one position, collects the values the option needs and appends one event
 * only after they have passed their checks. It moves the caller's index onto the last argument
 * used, so the caller's own loop increment lands on the next unread one.
 */
#include "input_shorthands.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <string_view>

namespace velto::cli {
namespace {

// A finite decimal number written out in full, or nothing.
std::optional<double> number_in(std::string_view text) {
    // from_chars also reads "inf" and "nan" as valid doubles, hence the isfinite test. The end
    // comparison rejects trailing characters, as in "3px".
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string event_text(const nlohmann::json& event) {
    // Invalid UTF-8 typed on a command line becomes U+FFFD instead of failing the dump.
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The `count` values after args[i], which must all be present.
std::optional<std::vector<std::string>>
values_after(std::span<const std::string> args, std::size_t& i, std::size_t count) {
    // Needs i to be a valid index, or the unsigned subtraction would wrap. With four arguments, i
    // at 1 and count 2, 4 - 1 - 1 = 2 values remain, which is enough, and i ends at 3. On failure
    // i stays put.
    if (args.size() - i - 1 < count) {
        return std::nullopt;
    }
    std::vector<std::string> values(args.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                    args.begin() + static_cast<std::ptrdiff_t>(i + 1 + count));
    i += count;
    return values;
}

} // namespace

ShorthandOutcome take_shorthand(std::span<const std::string> args,
                                std::size_t& i,
                                std::vector<std::string>& events) {
    // Bound to the element, not the index, so it still names the option after i has moved.
    const std::string& option = args[i];
    ShorthandOutcome outcome{true, std::nullopt};
    if (option == "--click") {
        std::string button = "left";
        // The button is optional: any other following word is left for the caller to read as its
        // own argument.
        if (i + 1 < args.size() &&
            (args[i + 1] == "left" || args[i + 1] == "right" || args[i + 1] == "middle")) {
            button = args[++i];
        }
        events.push_back(event_text({{"t", "Click"}, {"button", button}}));
    } else if (option == "--move" || option == "--scroll") {
        const std::size_t count = option == "--move" ? 2 : 1;
        const auto values = values_after(args, i, count);
        if (!values) {
            outcome.problem = option + (count == 2 ? " needs DX and DY" : " needs DY");
            return outcome;
        }
        std::vector<double> numbers;
        for (const auto& value : *values) {
            const auto number = number_in(value);
            if (!number) {
                outcome.problem = option + " takes numbers, not '" + value + "'";
                return outcome;
            }
            numbers.push_back(*number);
        }
        events.push_back(count == 2
                             ? event_text({{"t", "Move"}, {"dx", numbers[0]}, {"dy", numbers[1]}})
                             : event_text({{"t", "Scroll"}, {"dx", 0.0}, {"dy", numbers[0]}}));
    } else if (option == "--text" || option == "--key") {
        // The value is taken by position whatever it looks like, so "--text --key" sends the text
        // "--key".
        const auto values = values_after(args, i, 1);
        if (!values) {
            outcome.problem = option + (option == "--text" ? " needs a text" : " needs a key name");
            return outcome;
        }
        events.push_back(option == "--text"
                             ? event_text({{"t", "Text"}, {"s", values->front()}})
                             : event_text({{"t", "Key"}, {"name", values->front()}}));
    } else {
        // Here i and events are untouched, so the caller can try the argument as something else.
        outcome.matched = false;
    }
    return outcome;
}

} // namespace velto::cli
