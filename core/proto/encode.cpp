/*
 * Turns control messages and input events into compact JSON by visiting the variant and letting
 * the matching write_members overload drive one Writer over the caller's string. The public
 * functions open the object, write the tag and close it; the overloads in between add names and
 * values in wire order. The Writer's comma flag links these calls, so a value must follow each
 * name and brackets must be paired. A text that is not valid UTF-8 does not stop the writing: it
 * sets a flag that result() turns into an error at the end.
 */
#include "proto/encode.h"

#include "common/utf8.h"
#include "proto/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace velto {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";
// Length of the longest member name ("title_substr").
constexpr size_t longest_name = 12;

// Writes JSON values and members in order; remembers whether every text was valid UTF-8.
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // Starts a member; its value follows.
    // Member names are the protocol's own short ASCII words, given as literals.
    template <size_t N> void name(const char (&key)[N]) {
        // The four extra places in piece hold the comma, two quotes and the colon, so a 12-letter
        // name fills it exactly. N counts the literal's terminating null, hence N - 1; a longer
        // name does not compile until longest_name is raised.
        static_assert(N - 1 <= longest_name);
        // One append per name: `,"key":` assembled on the stack.
        char piece[longest_name + 4];
        size_t length = 0;
        if (!first_) {
            piece[length++] = ',';
        }
        piece[length++] = '"';
        std::memcpy(piece + length, key, N - 1);
        length += N - 1;
        piece[length++] = '"';
        piece[length++] = ':';
        out_.append(piece, length);
        // The value written next must not be preceded by a comma.
        first_ = true;
    }

    void string(std::string_view value);
    void optional_string(const std::optional<std::string>& value) {
        if (value) {
            string(*value);
        } else {
            scalar("null");
        }
    }
    void number(double value) {
        separate();
        // JSON has no spelling for NaN or infinity, and append_shortest_number leaves them to its
        // caller.
        if (std::isfinite(value)) {
            append_shortest_number(out_, value);
        } else {
            out_.append("null");
        }
    }
    void integer(std::int32_t value) {
        // Room for the longest value, -2147483648 with its 11 characters, so to_chars cannot run
        // out of space.
        char digits[12];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        scalar(std::string_view(digits, static_cast<size_t>(end - digits)));
    }
    void boolean(bool value) { scalar(value ? "true" : "false"); }

    template <size_t N> void text(const char (&key)[N], std::string_view value) {
        name(key);
        string(value);
    }
    template <size_t N>
    void optional_text(const char (&key)[N], const std::optional<std::string>& value) {
        name(key);
        optional_string(value);
    }
    template <size_t N> void number(const char (&key)[N], double value) {
        name(key);
        number(value);
    }

    Result<void> result() const {
        if (!valid_utf8_) {
            return Error{"cannot encode a text that is not valid UTF-8"};
        }
        return {};
    }

  private:
    // Runs before a value or an opening bracket; name() places its own comma. In an array of 1 and
    // 2 the flag is true after the bracket, so 1 goes out bare and clears it, and 2 then gets the
    // comma: [1,2.
    void separate() {
        if (!first_) {
            out_.push_back(',');
        }
        first_ = false;
    }
    void open(char bracket) {
        separate();
        out_.push_back(bracket);
        first_ = true;
    }
    // The closed object or array is itself a finished item of its parent, so the flag is cleared
    // even if it was empty, and the next sibling gets a comma.
    void close(char bracket) {
        out_.push_back(bracket);
        first_ = false;
    }
    void scalar(std::string_view text) {
        separate();
        out_.append(text);
    }

    std::string& out_;
    // True right after an opening bracket or a member name: no comma before the next item.
    bool first_ = true;
    // Cleared by the first text that is not valid UTF-8.
    bool valid_utf8_ = true;
};

// Copies stretches of plain bytes in one append, broken where a byte needs escaping. For a, line
// feed, b the loop stops at index 1, appends "a", moves run_start to 2 and writes the two
// characters \n; the append after the loop adds "b".
void Writer::string(std::string_view value) {
    separate();
    out_.push_back('"');
    bool ascii = true;
    size_t run_start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // Bytes of multi-byte characters are copied unescaped; they only make the UTF-8 check at
        // the end necessary, which pure ASCII texts skip.
        if (c >= 0x80) {
            ascii = false;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out_.append(value.substr(run_start, i - run_start));
        run_start = i + 1;
        switch (c) {
        case '"':
            out_.append("\\\"");
            break;
        case '\\':
            out_.append("\\\\");
            break;
        case '\b':
            out_.append("\\b");
            break;
        case '\f':
            out_.append("\\f");
            break;
        case '\n':
            out_.append("\\n");
            break;
        case '\r':
            out_.append("\\r");
            break;
        case '\t':
            out_.append("\\t");
            break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF]};
            out_.append(escaped, sizeof escaped);
        }
        }
    }
    out_.append(value.substr(run_start));
    out_.push_back('"');
    if (!ascii && !is_valid_utf8(value)) {
        valid_utf8_ = false;
    }
}

// The event's members after its tag, in declaration order.
void write_members(Writer& w, const event::Move& e) {
    w.number("dx", e.dx);
    w.number("dy", e.dy);
}
void write_members(Writer& w, const event::Scroll& e) {
    w.number("dx", e.dx);
    w.number("dy", e.dy);
}
void write_members(Writer& w, const event::Click& e) {
    w.optional_text("button", e.button);
}
void write_members(Writer& w, const event::Down& e) {
    w.optional_text("button", e.button);
}
void write_members(Writer& w, const event::Up& e) {
    w.optional_text("button", e.button);
}
void write_members(Writer& w, const event::Text& e) {
    w.text("s", e.s);
}
void write_members(Writer& w, const event::Key& e) {
    w.text("name", e.name);
}

// Opens no object of its own: for msg::Input the tag "t" and the event's members land beside "m"
// in the message object, as in {"m":...,"t":"Key","name":"a"}.
void write_event(Writer& w, const InputEvent& event) {
    w.text("t", variant_name(event));
    std::visit([&w](const auto& e) { write_members(w, e); }, event);
}

void write_node(Writer& w, const UiNode& node) {
    w.begin_object();
    w.text("id", node.id);
    w.text("role", node.role);
    w.text("title", node.title);
    w.optional_text("value", node.value);
    w.name("rect");
    w.begin_array();
    for (const std::int32_t coordinate : node.rect) {
        w.integer(coordinate);
    }
    w.end_array();
    w.name("enabled");
    w.boolean(node.enabled);
    w.end_object();
}

void write_members(Writer& w, const msg::Hello& m) {
    w.text("name", m.name);
    w.text("role", m.role);
    w.text("fp", m.fp);
}
void write_members(Writer& w, const msg::Pair& m) {
    w.text("name", m.name);
    w.text("tag_c", m.tag_c);
}
void write_members(Writer& w, const msg::PairOk& m) {
    w.text("fp", m.fp);
    w.text("tag_s", m.tag_s);
}
void write_members(Writer& w, const msg::Ready& m) {
    w.text("name", m.name);
    w.text("os", m.os);
}
void write_members(Writer& w, const msg::Denied& m) {
    w.text("reason", m.reason);
}
void write_members(Writer& w, const msg::Input& m) {
    write_event(w, m.event);
}
void write_members(Writer& w, const msg::UiQuery& m) {
    w.optional_text("role", m.role);
    w.optional_text("title_substr", m.title_substr);
}
void write_members(Writer& w, const msg::UiTree& m) {
    w.name("nodes");
    w.begin_array();
    for (const UiNode& node : m.nodes) {
        write_node(w, node);
    }
    w.end_array();
}
void write_members(Writer& w, const msg::UiAction& m) {
    w.text("id", m.id);
    w.text("action", m.action);
    w.optional_text("value", m.value);
}
void write_members(Writer& w, const msg::PairStart& m) {
    w.text("name", m.name);
    w.text("share", m.share);
}
void write_members(Writer& w, const msg::PairReply& m) {
    w.text("share", m.share);
    w.text("tag", m.tag);
}
void write_members(Writer& w, const msg::PairConfirm& m) {
    w.text("tag", m.tag);
}
// These messages consist of the tag alone. The empty overloads are still needed, because
// std::visit must compile the call for each alternative.
void write_members(Writer&, const msg::NeedPairing&) {}
void write_members(Writer&, const msg::Ok&) {}
void write_members(Writer&, const msg::Ping&) {}
void write_members(Writer&, const msg::Pong&) {}

} // namespace

// Adds to whatever out already holds, which lets encode_frame put its header bytes in front of the
// JSON.
Result<void> append_encoded(std::string& out, const ControlMsg& message) {
    Writer w(out);
    w.begin_object();
    w.text("m", variant_name(message));
    std::visit([&w](const auto& m) { write_members(w, m); }, message);
    w.end_object();
    return w.result();
}

Result<void> append_encoded(std::string& out, const InputEvent& event) {
    Writer w(out);
    w.begin_object();
    w.text("t", variant_name(event));
    std::visit([&w](const auto& e) { write_members(w, e); }, event);
    w.end_object();
    return w.result();
}

Result<std::string> encode(const ControlMsg& message) {
    std::string out;
    // The string is local, so a failed encoding is dropped with it and the caller gets just the
    // error.
    if (auto encoded = append_encoded(out, message); !encoded) {
        return encoded.error();
    }
    return out;
}

Result<std::string> encode(const InputEvent& event) {
    std::string out;
    if (auto encoded = append_encoded(out, event); !encoded) {
        return encoded.error();
    }
    return out;
}

} // namespace velto
