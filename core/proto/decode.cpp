/*
 * Decodes control messages and input events from JSON text in two passes over one flat object.
 * collect() lets nlohmann's event parser drive a Collector, which files each known member into a
 * Slot and checks the elements of "nodes" as they close. build_message() or build_event() then
 * picks the variant by its tag and reads the slots through Members, which records the first
 * failure and hands out defaults afterwards. A built value therefore counts only if no error was
 * recorded, which the two decode functions check last.
 */
#include "proto/decode.h"

#include "common/utf8.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace velto {
namespace {

using Json = nlohmann::json;

// Every member a control message or a bare input event can have, across all variants.
// Values of other members are never stored.
enum class Field : std::uint8_t {
    m,
    t,
    name,
    role,
    fp,
    tag_c,
    tag_s,
    os,
    reason,
    dx,
    dy,
    button,
    s,
    title_substr,
    nodes,
    id,
    action,
    value,
    share,
    tag,
};
// Indexed by Field, so both lists must keep the same order: the position found here selects the
// slot and is compared with enumerators such as Field::nodes. A new member needs an enumerator, a
// name at the same position and a larger array size.
constexpr std::array<std::string_view, 20> field_names = {
    "m",  "t",      "name", "role",         "fp",    "tag_c", "tag_s",  "os",    "reason", "dx",
    "dy", "button", "s",    "title_substr", "nodes", "id",    "action", "value", "share",  "tag"};

enum class NodeField : std::uint8_t { id, role, title, value, rect, enabled };
// Tied to NodeField by position in the same way as field_names is to Field.
constexpr std::array<std::string_view, 6> node_field_names = {"id",    "role", "title",
                                                              "value", "rect", "enabled"};

// The JSON type of a stored member value.
enum class Kind : std::uint8_t { string, number, null, boolean, array, object };

const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::string:
        return "a string";
    case Kind::number:
        return "a number";
    case Kind::null:
        return "null";
    case Kind::boolean:
        return "a boolean";
    case Kind::array:
        return "an array";
    case Kind::object:
        return "an object";
    }
    return "a value";
}

// The first occurrence of a known member.
struct Slot {
    // How often the member appeared, saturating at 2 (a repeat).
    std::uint8_t count = 0;
    // Also set for arrays and objects whose content is skipped, so that a type error can name what
    // was found.
    Kind kind = Kind::null;
    std::string text;
    double number = 0;
    // The boolean value; for "rect", whether it held exactly four signed 32-bit integers.
    bool flag = false;
};

// A scalar as the reader delivered it.
struct Scalar {
    Kind kind = Kind::null;
    // Points at the parser's own string, which store() moves from, so a Scalar must not outlive
    // the event that created it.
    std::string* text = nullptr;
    double number = 0;
    bool flag = false;
    // Set when the value is an integer that fits a signed 32-bit number.
    std::optional<std::int32_t> int32;

    static Scalar of(Kind kind) {
        Scalar s;
        s.kind = kind;
        return s;
    }
    static Scalar truth(bool value) {
        Scalar s = of(Kind::boolean);
        s.flag = value;
        return s;
    }
    static Scalar text_of(std::string& value) {
        Scalar s = of(Kind::string);
        s.text = &value;
        return s;
    }
    // Only integer events can fill int32: 7 does, while 7.0 arrives as a double and 2147483648 is
    // out of range, so neither is accepted in a "rect". The double is kept in every case for
    // members that take plain numbers.
    template <class Number> static Scalar numeric(Number value) {
        Scalar s = of(Kind::number);
        s.number = static_cast<double>(value);
        if constexpr (std::is_integral_v<Number>) {
            if (std::in_range<std::int32_t>(value)) {
                s.int32 = static_cast<std::int32_t>(value);
            }
        }
        return s;
    }
};

// The result serves as a slot index and, cast, as the enumerator; -1 marks a name whose value is
// to be skipped.
template <class Names> int find_name(const Names& names, std::string_view key) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Typed access to the stored members of one object; the first failure is kept in `error`
// and later reads return defaults.
template <class FieldEnum, size_t N> class Members {
  public:
    // Keeps references only, so the slots, the names and the error must outlive this object.
    Members(std::array<Slot, N>& slots,
            const std::array<std::string_view, N>& names,
            std::optional<std::string>& error)
        : slots_(slots), names_(names), error_(error) {}

    std::string text(FieldEnum field) {
        Slot* slot = present(field);
        if (slot == nullptr || !expect(*slot, field, Kind::string, "a string")) {
            return {};
        }
        // Moves the string out of the slot, so a member can be read only once.
        return std::move(slot->text);
    }

    // An absent member and an explicit null both give nullopt without an error. A repeat is an
    // error even if one of the values is null, so the count is tested before the kind.
    std::optional<std::string> optional_text(FieldEnum field) {
        Slot& slot = at(field);
        if (slot.count == 0) {
            return std::nullopt;
        }
        if (slot.count > 1) {
            fail("duplicate field `", field, "`");
            return std::nullopt;
        }
        if (slot.kind == Kind::null || !expect(slot, field, Kind::string, "a string or null")) {
            return std::nullopt;
        }
        return std::move(slot.text);
    }

    double number(FieldEnum field) {
        Slot* slot = present(field);
        if (slot == nullptr || !expect(*slot, field, Kind::number, "a number")) {
            return 0;
        }
        return slot->number;
    }

    bool boolean(FieldEnum field) {
        Slot* slot = present(field);
        if (slot == nullptr || !expect(*slot, field, Kind::boolean, "a boolean")) {
            return false;
        }
        return slot->flag;
    }

    // The index of the variant named by the tag member, or -1 after recording why not.
    template <class VariantNames> int variant(FieldEnum tag, const VariantNames& variants) {
        Slot* slot = present(tag);
        if (slot == nullptr || !expect(*slot, tag, Kind::string, "a variant name")) {
            return -1;
        }
        for (size_t i = 0; i < variants.size(); ++i) {
            if (slot->text == variants[i]) {
                return static_cast<int>(i);
            }
        }
        // The name is the peer's text: quote a bounded piece of it.
        constexpr size_t shown = 64;
        // Assigns error_ without the first-failure test of fail(): a tag is read before the other
        // members of its variant, so nothing has been recorded yet. The cut counts bytes and can
        // fall inside a multi-byte character, so utf8_lossy() has to run on the piece after
        // cutting.
        error_ = "unknown variant `" + utf8_lossy(std::string_view(slot->text).substr(0, shown)) +
                 (slot->text.size() > shown ? "…`" : "`");
        return -1;
    }

    Slot& at(FieldEnum field) { return slots_[static_cast<size_t>(field)]; }

    void fail(const char* before, FieldEnum field, std::string_view after) {
        // Later failures are dropped, so the message names the first bad member in the order the
        // builder reads them, not in the order of the text.
        if (!error_) {
            error_ = before + std::string(names_[static_cast<size_t>(field)]) + std::string(after);
        }
    }

  private:
    // The slot of a required member that appeared exactly once.
    Slot* present(FieldEnum field) {
        Slot& slot = at(field);
        if (slot.count == 0) {
            fail("missing field `", field, "`");
            return nullptr;
        }
        if (slot.count > 1) {
            fail("duplicate field `", field, "`");
            return nullptr;
        }
        return &slot;
    }

    // A string given for "dx" yields "invalid type: a string, expected a number for field `dx`".
    bool expect(const Slot& slot, FieldEnum field, Kind kind, const char* expected) {
        if (slot.kind == kind) {
            return true;
        }
        if (!error_) {
            error_ = std::string("invalid type: ") + kind_name(slot.kind) + ", expected " +
                     expected + " for field `" + std::string(names_[static_cast<size_t>(field)]) +
                     "`";
        }
        return false;
    }

    std::array<Slot, N>& slots_;
    const std::array<std::string_view, N>& names_;
    std::optional<std::string>& error_;
};

using MessageMembers = Members<Field, field_names.size()>;
using NodeMembers = Members<NodeField, node_field_names.size()>;

// Collects the members of one message object from the reader's events. Values of members
// that no variant has, and repeats of known ones, are skipped without being stored; the
// variant's rules are applied once the whole object is read, since the tag may come last.
class Collector {
  public:
    // The public handlers carry the names that sax_parse() calls. Returning true continues the
    // parse; returning false stops it, and collect() then reports failure_, so a handler that
    // stops must set it first.
    bool null() { return scalar(Scalar::of(Kind::null)); }
    bool boolean(bool value) { return scalar(Scalar::truth(value)); }
    bool number_integer(std::int64_t value) { return scalar(Scalar::numeric(value)); }
    bool number_unsigned(std::uint64_t value) { return scalar(Scalar::numeric(value)); }
    bool number_float(double value, const std::string&) { return scalar(Scalar::numeric(value)); }
    bool string(std::string& value) { return scalar(Scalar::text_of(value)); }
    // The parser interface demands this handler, although JSON text has no binary values.
    bool binary(Json::binary_t&) { return refuse("binary values are not JSON text"); }
    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name);
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        failure_ = e.what();
        return false;
    }

    const std::string& failure() const { return failure_; }
    std::array<Slot, field_names.size()>& slots() { return slots_; }
    std::vector<UiNode>& nodes() { return nodes_; }
    const std::optional<std::string>& nodes_error() const { return nodes_error_; }

  private:
    // Where the next event belongs.
    enum class Where : std::uint8_t { before, message, nodes, node, rect, after };

    bool refuse(const char* why) {
        failure_ = why;
        return false;
    }
    bool scalar(const Scalar& value);
    bool open(bool array);
    bool close();
    // Called from open() after depth_ was raised, so it stores the level of the container just
    // opened, which close() compares against.
    void skip() { skip_depth_ = depth_; }
    void finish_node();
    void node_failed(std::string why) {
        if (!nodes_error_) {
            // Elements are appended only while none has failed, so the size is the zero-based
            // index of the first bad one: two good nodes followed by a bad one report "node 2".
            nodes_error_ = "node " + std::to_string(nodes_.size()) + ": " + why;
        }
    }

    // Stays unchanged while a value is skipped, so reading resumes in the same place afterwards.
    Where where_ = Where::before;
    // Arrays and objects open around the next event; the message object is level 1.
    int depth_ = 0;
    // Non-zero while inside a value that is skipped: the depth at which it opened.
    int skip_depth_ = 0;
    std::array<Slot, field_names.size()> slots_;
    // The known member whose value comes next, or -1 for a value to skip.
    int current_ = -1;
    // Members of the node being read; reset for each node.
    std::array<Slot, node_field_names.size()> node_slots_;
    int node_current_ = -1;
    // Not cleared between nodes. Old values cannot pass for new ones, because the slot's flag is
    // set only after four integers have overwritten all four entries.
    std::array<std::int32_t, 4> rect_{};
    // Elements seen in the "rect" being read, and whether all of them were 32-bit integers.
    int rect_length_ = 0;
    bool rect_integers_ = true;
    // The nodes of "nodes", kept only while every element is a valid node: the member is
    // validated even when the variant turns out to be one that skips it, so its failure is
    // held back until the tag is known.
    std::vector<UiNode> nodes_;
    std::optional<std::string> nodes_error_;
    std::string failure_;
};

// Leaves count alone: key() has already raised it by the time the value arrives.
void store(Slot& slot, const Scalar& value) {
    slot.kind = value.kind;
    if (value.text != nullptr) {
        slot.text = std::move(*value.text);
    }
    slot.number = value.number;
    slot.flag = value.flag;
}

bool Collector::scalar(const Scalar& value) {
    if (skip_depth_ != 0) {
        return true;
    }
    switch (where_) {
    case Where::before:
    case Where::after:
        return refuse("expected a JSON object");
    case Where::message:
        // current_ needs no reset after a value, because in an object each value is preceded by a
        // key() call that sets it again.
        if (current_ >= 0) {
            store(slots_[static_cast<size_t>(current_)], value);
        }
        return true;
    case Where::nodes:
        // Records the failure but lets the parse go on, since the tag may still name a variant
        // that has no "nodes".
        node_failed("expected an object");
        return true;
    case Where::node:
        if (node_current_ >= 0) {
            store(node_slots_[static_cast<size_t>(node_current_)], value);
        }
        return true;
    case Where::rect:
        // A fifth integer fails the length test and clears rect_integers_, so [1,2,3,4,5] is
        // rejected just like [1,2,"3",4].
        if (value.int32 && rect_length_ < 4) {
            rect_[static_cast<size_t>(rect_length_)] = *value.int32;
        } else {
            rect_integers_ = false;
        }
        // Stops at 5, which stands for "too many", so a very long array cannot overflow the
        // counter.
        rect_length_ = rect_length_ < 5 ? rect_length_ + 1 : rect_length_;
        return true;
    }
    return true;
}

bool Collector::key(std::string& name) {
    if (skip_depth_ != 0) {
        return true;
    }
    if (where_ == Where::message) {
        current_ = find_name(field_names, name);
        if (current_ >= 0) {
            Slot& slot = slots_[static_cast<size_t>(current_)];
            if (slot.count > 0) {
                // A repeat leaves the first value in place and has its own value skipped. Members
                // reports it only if the chosen variant reads that member; a repeated "dx" in a
                // message that does not use it goes unnoticed.
                slot.count = 2;
                current_ = -1;
            } else {
                slot.count = 1;
            }
        }
    } else if (where_ == Where::node) {
        // Same counting as above, on slots that start afresh for each node. Arrays have no keys
        // and skipped objects have already returned, so no other place needs a branch.
        node_current_ = find_name(node_field_names, name);
        if (node_current_ >= 0) {
            Slot& slot = node_slots_[static_cast<size_t>(node_current_)];
            if (slot.count > 0) {
                slot.count = 2;
                node_current_ = -1;
            } else {
                slot.count = 1;
            }
        }
    }
    return true;
}

bool Collector::open(bool array) {
    // Counted before the skip test, so the limit also holds inside values that are thrown away,
    // and close() can always lower the depth by one.
    if (++depth_ > max_json_depth) {
        return refuse("nesting deeper than 128 levels");
    }
    if (skip_depth_ != 0) {
        return true;
    }
    const Kind kind = array ? Kind::array : Kind::object;
    switch (where_) {
    case Where::before:
        if (array) {
            return refuse("expected a JSON object");
        }
        where_ = Where::message;
        return true;
    case Where::after:
        return refuse("expected a JSON object");
    case Where::message:
        if (current_ < 0) {
            skip();
            return true;
        }
        // Recorded before skipping, so that expect() can later report "an object" or "an array"
        // for a member that should be a scalar.
        slots_[static_cast<size_t>(current_)].kind = kind;
        // Entered whatever the tag is, since it may not have been read yet. An object under
        // "nodes" is skipped, and build_message() rejects it by its kind.
        if (array && current_ == static_cast<int>(Field::nodes)) {
            where_ = Where::nodes;
        } else {
            skip();
        }
        return true;
    case Where::nodes:
        if (array) {
            node_failed("expected an object");
            skip();
            return true;
        }
        // Drops the members of the previous node; otherwise its counts would turn the same names
        // here into duplicates and hide missing ones.
        node_slots_ = {};
        node_current_ = -1;
        where_ = Where::node;
        return true;
    case Where::node:
        if (node_current_ < 0) {
            skip();
            return true;
        }
        node_slots_[static_cast<size_t>(node_current_)].kind = kind;
        if (array && node_current_ == static_cast<int>(NodeField::rect)) {
            rect_length_ = 0;
            rect_integers_ = true;
            where_ = Where::rect;
        } else {
            skip();
        }
        return true;
    case Where::rect:
        // A nested array or object counts as one element and spoils the rectangle; its content is
        // skipped.
        rect_integers_ = false;
        rect_length_ = rect_length_ < 5 ? rect_length_ + 1 : rect_length_;
        skip();
        return true;
    }
    return true;
}

bool Collector::close() {
    if (skip_depth_ != 0) {
        // Compared before depth_ is lowered. For an unknown member holding [[1]], the outer array
        // opens at depth 2 and sets skip_depth_ to 2; the inner one closes at depth 3 and changes
        // nothing, and the outer one closes at 2 and ends the skip.
        if (depth_ == skip_depth_) {
            skip_depth_ = 0;
        }
        --depth_;
        return true;
    }
    --depth_;
    switch (where_) {
    case Where::message:
        where_ = Where::after;
        break;
    case Where::nodes:
        where_ = Where::message;
        break;
    case Where::node:
        finish_node();
        where_ = Where::nodes;
        break;
    case Where::rect:
        // Stored in the slot because rect_length_ and rect_integers_ describe only the array just
        // read, while finish_node() runs after the node's remaining members.
        node_slots_[static_cast<size_t>(NodeField::rect)].flag =
            rect_integers_ && rect_length_ == 4;
        where_ = Where::node;
        break;
    case Where::before:
    case Where::after:
        break;
    }
    return true;
}

// Runs when a node object closes and turns its slots into a UiNode. After a first failure further
// nodes are not built, as the list can no longer be used.
void Collector::finish_node() {
    if (nodes_error_) {
        return;
    }
    std::optional<std::string> error;
    // Uses an error of its own, so that node_failed() can put the node's index in front of the
    // reason.
    NodeMembers m(node_slots_, node_field_names, error);
    UiNode node;
    node.id = m.text(NodeField::id);
    node.role = m.text(NodeField::role);
    node.title = m.text(NodeField::title);
    node.value = m.optional_text(NodeField::value);
    const Slot& rect = m.at(NodeField::rect);
    if (rect.count == 0) {
        m.fail("missing field `", NodeField::rect, "`");
    } else if (rect.count > 1) {
        // The kind has to be tested along with the flag below: "rect": true stores a set flag as
        // well, but with Kind::boolean.
        m.fail("duplicate field `", NodeField::rect, "`");
    } else if (rect.kind != Kind::array || !rect.flag) {
        m.fail("field `", NodeField::rect,
               "` must be an array of exactly four signed 32-bit integers");
    }
    // Copied even after a failure, which does no harm because such a node is dropped before
    // push_back.
    node.rect = rect_;
    node.enabled = m.boolean(NodeField::enabled);
    if (error) {
        node_failed(std::move(*error));
        return;
    }
    nodes_.push_back(std::move(node));
}

// The discriminant of alternative T in a variant, for switching on a decoded tag.
template <class T, class... Ts> constexpr int index_in(const std::variant<Ts...>*) {
    // Compares T with each alternative in order, so index_in<int> for variant<char, int> gives 1.
    // The pointer parameter only lets the compiler deduce Ts and is never dereferenced, which is
    // why the constants below can pass null.
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    for (size_t i = 0; i < sizeof...(Ts); ++i) {
        if (same[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
template <class T> constexpr int event_index = index_in<T>(static_cast<const InputEvent*>(nullptr));
template <class T>
constexpr int message_index = index_in<T>(static_cast<const ControlMsg*>(nullptr));

// Reads the text to its end; on success the collector holds every known member.
Result<void> collect(std::string_view json, Collector& collector) {
    // No JSON text holds a raw NUL, and the parser would take one for the end of its input,
    // accepting whatever follows it.
    if (json.find('\0') != std::string_view::npos) {
        return Error{"JSON text holds a NUL byte"};
    }
    try {
        // Parses the whole range, so anything but whitespace after the object is an error. Syntax
        // errors reach Collector::parse_error(), which keeps the text and returns false instead of
        // throwing.
        if (!Json::sax_parse(json.data(), json.data() + json.size(), &collector)) {
            return Error{collector.failure()};
        }
    } catch (const std::exception& e) {
        // Catches what is thrown while events are handled, such as a failed allocation, and turns
        // it into an ordinary Error.
        return Error{e.what()};
    }
    return {};
}

std::optional<InputEvent> build_event(MessageMembers& m) {
    // variant() returns a position in input_event_names while the labels are positions in
    // InputEvent, so both must list the events in the same order.
    switch (m.variant(Field::t, input_event_names)) {
    case event_index<event::Move>:
        // Braced initialisers are evaluated left to right, so if both members are bad the error
        // names "dx". The event is still returned, with zeros, and the caller must look at the
        // error.
        return event::Move{m.number(Field::dx), m.number(Field::dy)};
    case event_index<event::Click>:
        return event::Click{m.optional_text(Field::button)};
    case event_index<event::Down>:
        return event::Down{m.optional_text(Field::button)};
    case event_index<event::Up>:
        return event::Up{m.optional_text(Field::button)};
    case event_index<event::Scroll>:
        return event::Scroll{m.number(Field::dx), m.number(Field::dy)};
    case event_index<event::Text>:
        return event::Text{m.text(Field::s)};
    case event_index<event::Key>:
        return event::Key{m.text(Field::name)};
    default:
        // Reached for -1, when variant() has already recorded the reason.
        return std::nullopt;
    }
}

// Follows the scheme of build_event(): control_msg_names must match the order of ControlMsg, and a
// message with a bad member comes back filled with defaults while the error is set.
std::optional<ControlMsg> build_message(MessageMembers& m, Collector& collector) {
    switch (m.variant(Field::m, control_msg_names)) {
    case message_index<msg::Hello>:
        return msg::Hello{m.text(Field::name), m.text(Field::role), m.text(Field::fp)};
    case message_index<msg::NeedPairing>:
        return msg::NeedPairing{};
    case message_index<msg::Pair>:
        return msg::Pair{m.text(Field::name), m.text(Field::tag_c)};
    case message_index<msg::PairOk>:
        return msg::PairOk{m.text(Field::fp), m.text(Field::tag_s)};
    case message_index<msg::Ready>:
        return msg::Ready{m.text(Field::name), m.text(Field::os)};
    case message_index<msg::Denied>:
        return msg::Denied{m.text(Field::reason)};
    case message_index<msg::Input>:
        // An input event is not nested: its tag "t" and its members sit in the same object as "m",
        // so the same slots are read again.
        if (auto event = build_event(m)) {
            return msg::Input{std::move(*event)};
        }
        return std::nullopt;
    case message_index<msg::UiQuery>:
        return msg::UiQuery{m.optional_text(Field::role), m.optional_text(Field::title_substr)};
    case message_index<msg::UiTree>: {
        // "nodes" is required and must be an array of valid nodes.
        const Slot& slot = m.at(Field::nodes);
        // The kind means something only when the member appeared once, hence the count in each
        // condition.
        if (slot.count == 1 && slot.kind != Kind::array) {
            m.fail("field `", Field::nodes, "` must be an array of nodes");
        } else if (slot.count == 1 && collector.nodes_error()) {
            // The only place that looks at the held-back node failure, so malformed nodes in a
            // message of another variant do not make it fail.
            m.fail("field `", Field::nodes, "`: " + *collector.nodes_error());
        } else if (slot.count != 1) {
            m.fail(slot.count == 0 ? "missing field `" : "duplicate field `", Field::nodes, "`");
        }
        // Takes the nodes even after a failure; decode_control_msg() then discards the message
        // because of the error.
        return msg::UiTree{std::move(collector.nodes())};
    }
    case message_index<msg::UiAction>:
        return msg::UiAction{m.text(Field::id), m.text(Field::action),
                             m.optional_text(Field::value)};
    case message_index<msg::Ok>:
        return msg::Ok{};
    case message_index<msg::Ping>:
        return msg::Ping{};
    case message_index<msg::Pong>:
        return msg::Pong{};
    case message_index<msg::PairStart>:
        return msg::PairStart{m.text(Field::name), m.text(Field::share)};
    case message_index<msg::PairReply>:
        return msg::PairReply{m.text(Field::share), m.text(Field::tag)};
    case message_index<msg::PairConfirm>:
        return msg::PairConfirm{m.text(Field::tag)};
    default:
        return std::nullopt;
    }
}

} // namespace

// A message that does not decode is the peer breaking the protocol.
Result<ControlMsg> decode_control_msg(std::string_view json) {
    Collector collector;
    if (auto read = collect(json, collector); !read) {
        return with_code(read.error(), ErrorCode::protocol);
    }
    std::optional<std::string> error;
    MessageMembers members(collector.slots(), field_names, error);
    std::optional<ControlMsg> message = build_message(members, collector);
    // Both tests are needed: a bad member sets the error yet leaves a message behind. The fallback
    // text covers a listed name that has no case in the switch, which would end without a message
    // or an error.
    if (error || !message) {
        return Error{error.value_or("invalid message"), ErrorCode::protocol};
    }
    return std::move(*message);
}

Result<InputEvent> decode_input_event(std::string_view json) {
    Collector collector;
    if (auto read = collect(json, collector); !read) {
        // Passes the error on as it is, without the protocol code that decode_control_msg()
        // attaches.
        return read.error();
    }
    std::optional<std::string> error;
    MessageMembers members(collector.slots(), field_names, error);
    std::optional<InputEvent> event = build_event(members);
    if (error || !event) {
        return Error{error.value_or("invalid input event")};
    }
    return std::move(*event);
}

} // namespace velto
