/*
 * Names input events and renders them as one-line diagnostic text. debug_text writes the variant's
 * name and braces, and std::visit picks the append_members overload that fills in the fields, with
 * shared helpers for numbers, quoted texts and optional buttons. The name lookup also supplies the
 * "t" tag of the JSON encoder, so it affects the wire as well as the logs.
 */
#include "proto/input_event.h"

#include "common/terminal_text.h"
#include "proto/number_text.h"

#include <cmath>

namespace velto {
namespace {

// Non-finite values are caught first because append_shortest_number would treat their text as a
// bare integer and add ".0", giving "inf.0".
void append_number(std::string& out, double value) {
    if (std::isnan(value)) {
        out.append("NaN");
    } else if (std::isinf(value)) {
        out.append(value < 0 ? "-inf" : "inf");
    } else {
        append_shortest_number(out, value);
    }
}

// Quoted, with backslash escapes for the quote, the backslash and the usual control
// characters; whatever else a terminal would obey is masked as in every log line.
void append_quoted(std::string& out, const std::string& text) {
    // Escaping comes before terminal_safe so that a line feed shows as \n instead of reaching the
    // masking step raw. Doubling the backslash keeps a typed \n distinct from a real line feed.
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '"':
            escaped.append("\\\"");
            break;
        case '\\':
            escaped.append("\\\\");
            break;
        case '\n':
            escaped.append("\\n");
            break;
        case '\r':
            escaped.append("\\r");
            break;
        case '\t':
            escaped.append("\\t");
            break;
        case '\0':
            escaped.append("\\0");
            break;
        default:
            escaped.push_back(c);
        }
    }
    out.push_back('"');
    out.append(terminal_safe(escaped));
    out.push_back('"');
}

void append_button(std::string& out, const std::optional<std::string>& button) {
    out.append("button: ");
    // An absent button prints None, while a present but empty one prints Some("").
    if (button) {
        out.append("Some(");
        append_quoted(out, *button);
        out.push_back(')');
    } else {
        out.append("None");
    }
}

void append_members(std::string& out, const event::Move& e) {
    out.append("dx: ");
    append_number(out, e.dx);
    out.append(", dy: ");
    append_number(out, e.dy);
}
void append_members(std::string& out, const event::Scroll& e) {
    out.append("dx: ");
    append_number(out, e.dx);
    out.append(", dy: ");
    append_number(out, e.dy);
}
void append_members(std::string& out, const event::Click& e) {
    append_button(out, e.button);
}
void append_members(std::string& out, const event::Down& e) {
    append_button(out, e.button);
}
void append_members(std::string& out, const event::Up& e) {
    append_button(out, e.button);
}
void append_members(std::string& out, const event::Text& e) {
    out.append("s: ");
    append_quoted(out, e.s);
}
void append_members(std::string& out, const event::Key& e) {
    out.append("name: ");
    append_quoted(out, e.name);
}

} // namespace

const char* variant_name(const InputEvent& event) {
    // The names must stay in the order of the variant's alternatives. The array's size follows the
    // variant, but a forgotten name would still compile and leave a null pointer in the last
    // place.
    return input_event_names[event.index()];
}

std::string debug_text(const InputEvent& event) {
    std::string out = variant_name(event);
    out.append(" { ");
    std::visit([&out](const auto& e) { append_members(out, e); }, event);
    out.append(" }");
    return out;
}

} // namespace velto
