/*
 * Checks the JSON codec for control messages and bare input events, mostly through tables of cases
 * that each feed one parameterised test body. Encoding is compared as exact text and decoding by
 * equality of the resulting value. A refusal has to give a failed result, and for control messages
 * its error text is searched for an expected part as well. The bodies assert the state of a result
 * before they take its value. The last test joins the two directions by passing encoder output to
 * both decoders. A new case is normally just a new row in the fitting table.
 */
#include "proto/decode.h"
#include "proto/encode.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace velto {
namespace {

// NaN is unequal even to itself, so a row expecting a decoded NaN through == could not pass. It
// therefore serves as encoder input, where the outcome is compared as text.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// ---- encoding ------------------------------------------------------------------------------

struct EncodeCase {
    // Ends up as the last part of the test name through the lambda that closes the table.
    // GoogleTest requires such names to be unique within the table and made of ASCII letters,
    // digits and underscores.
    const char* label;
    ControlMsg message;
    // Compared byte for byte, so member order, spacing and number format all count: a dx of 3 has
    // to come out as 3.0.
    std::string json;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the case type. Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.label;
}

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, WritesCompactJsonWithMembersInDeclarationOrder) {
    const Result<std::string> json = encode(GetParam().message);
    // Leaves the test when encoding failed, so value() is not asked of a result that holds an
    // error.
    ASSERT_TRUE(json.ok()) << json.error().message;
    EXPECT_EQ(json.value(), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    EncodeTest,
    ::testing::Values(
        EncodeCase{"ping_has_only_the_tag", msg::Ping{}, R"({"m":"Ping"})"},
        EncodeCase{"click_without_button_writes_null_after_m_and_t", msg::Input{event::Click{}},
                   R"({"m":"Input","t":"Click","button":null})"},
        EncodeCase{"move_whole_number_gets_fraction", msg::Input{event::Move{3, -1.5}},
                   R"({"m":"Input","t":"Move","dx":3.0,"dy":-1.5})"},
        EncodeCase{"move_non_finite_as_null", msg::Input{event::Move{nan, -inf}},
                   R"({"m":"Input","t":"Move","dx":null,"dy":null})"},
        EncodeCase{"scroll_extremes", msg::Input{event::Scroll{-0.0, 1e308}},
                   R"({"m":"Input","t":"Scroll","dx":-0.0,"dy":1e+308})"},
        EncodeCase{"hello_escapes_only_quote_backslash_and_controls",
                   msg::Hello{"a\"b\\c\n\t\b\f\r\x01\x1f\x7f/é😀", "controller", "ab"},
                   "{\"m\":\"Hello\",\"name\":\"a\\\"b\\\\c\\n\\t\\b\\f\\r\\u0001\\u001f\x7f/"
                   "é😀\",\"role\":\"controller\",\"fp\":\"ab\"}"},
        EncodeCase{"ui_query_absent_texts_as_null", msg::UiQuery{},
                   R"({"m":"UiQuery","role":null,"title_substr":null})"},
        EncodeCase{"ui_action_with_value", msg::UiAction{"7", "press", "on"},
                   R"({"m":"UiAction","id":"7","action":"press","value":"on"})"},
        EncodeCase{
            "ui_tree_nodes_in_order",
            msg::UiTree{
                {UiNode{"1", "button", "OK", std::nullopt, {-2147483648, 0, 2147483647, 5}, true},
                 UiNode{"2", "text", "", "v", {1, 2, 3, 4}, false}}},
            R"({"m":"UiTree","nodes":[{"id":"1","role":"button","title":"OK",)"
            R"("value":null,"rect":[-2147483648,0,2147483647,5],"enabled":true},)"
            R"({"id":"2","role":"text","title":"","value":"v","rect":[1,2,3,4],)"
            R"("enabled":false}]})"},
        EncodeCase{"ui_tree_empty", msg::UiTree{}, R"({"m":"UiTree","nodes":[]})"},
        EncodeCase{"pair_start_name_then_share", msg::PairStart{"pc", "ab"},
                   R"({"m":"PairStart","name":"pc","share":"ab"})"},
        EncodeCase{"pair_reply_share_then_tag", msg::PairReply{"ab", "cd"},
                   R"({"m":"PairReply","share":"ab","tag":"cd"})"},
        EncodeCase{"pair_confirm_tag", msg::PairConfirm{"ef"},
                   R"({"m":"PairConfirm","tag":"ef"})"}),
    [](const auto& info) { return std::string(info.param.label); });

// Byte 0xC3 opens a two-byte sequence, but the parenthesis after it is no continuation byte, and
// 0xFF occurs nowhere in UTF-8. Both the message and the bare event overload have to fail here
// instead of substituting a replacement character.
TEST(Encode, TextThatIsNotUtf8IsRefused) {
    EXPECT_FALSE(encode(msg::Denied{"bad \xC3("}).ok());
    EXPECT_FALSE(encode(InputEvent{event::Text{"\xFF"}}).ok());
}

// ---- decoding: accepted ----------------------------------------------------------------------

struct DecodeCase {
    const char* label;
    std::string json;
    ControlMsg expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.label;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Goes from text to a value and compares with ==, so how the input was ordered or spaced does not
// matter, just the variant and the members that came out of it.
TEST_P(DecodeTest, YieldsTheMessage) {
    const Result<ControlMsg> message = decode_control_msg(GetParam().json);
    ASSERT_TRUE(message.ok()) << message.error().message;
    EXPECT_EQ(message.value(), GetParam().expected);
}

// A Ping whose extra member nests `arrays` arrays: 1 + arrays levels in all.
std::string nested_value(int arrays) {
    // For arrays = 2 this gives {"m":"Ping","deep":[[]]}, which is three levels with the outer
    // object. Ping has no member "deep", so the nesting limit is tested on a value that the
    // decoder skips. The count must not be negative, since the cast would make it a huge length.
    return R"({"m":"Ping","deep":)" + std::string(static_cast<size_t>(arrays), '[') +
           std::string(static_cast<size_t>(arrays), ']') + "}";
}

// Members unknown to the chosen variant are skipped whatever they hold, even when repeated: "fp"
// twice is fine under Ok, and malformed "nodes" are fine under Ping. The tag may stand anywhere,
// so the variant can be known after its members. An optional member may be missing or null. In the
// escapes row the raw literal hands the backslashes to the decoder, where the surrogate pair d83d
// de00 combines to U+1F600. With 127 arrays the last row sits exactly on the accepted depth of
// 128.
INSTANTIATE_TEST_SUITE_P(
    Table,
    DecodeTest,
    ::testing::Values(
        DecodeCase{
            "hello_reordered_tag_last_extra_member",
            R"({"fp":"f","extra":[1,{"a":null}],"role":"controller","name":"n","m":"Hello"})",
            msg::Hello{"n", "controller", "f"}},
        DecodeCase{"ping_with_extra_member", R"({"m":"Ping","name":{"x":[true]}})", msg::Ping{}},
        DecodeCase{"pair_reply_reordered_with_extra_member",
                   R"({"tag":"cd","fp":1,"share":"ab","m":"PairReply"})",
                   msg::PairReply{"ab", "cd"}},
        DecodeCase{"ping_ignores_invalid_nodes", R"({"nodes":[1,{"id":2}],"m":"Ping"})",
                   msg::Ping{}},
        DecodeCase{"repeated_unknown_member_skipped", R"({"m":"Pong","x":1,"x":"2"})", msg::Pong{}},
        DecodeCase{"member_of_another_variant_repeated", R"({"m":"Ok","fp":1,"fp":2})", msg::Ok{}},
        DecodeCase{"integer_dx_read_as_number", R"({"m":"Input","t":"Move","dx":5,"dy":-7})",
                   msg::Input{event::Move{5.0, -7.0}}},
        DecodeCase{"surrounding_whitespace", " \t\r\n{\"m\":\"NeedPairing\"} \n",
                   msg::NeedPairing{}},
        DecodeCase{"input_tag_anywhere", R"({"button":"left","t":"Down","m":"Input"})",
                   msg::Input{event::Down{"left"}}},
        DecodeCase{"optional_missing_or_null", R"({"m":"UiQuery","role":null})", msg::UiQuery{}},
        DecodeCase{"escapes_and_unicode", R"({"m":"Denied","reason":"\u0416\"\n\ud83d\ude00"})",
                   msg::Denied{"Ж\"\n😀"}},
        DecodeCase{"ui_tree_node_rules",
                   R"({"m":"UiTree","nodes":[{"enabled":false,"rect":[-2147483648,0,0,)"
                   R"(2147483647],"title":"t","role":"r","id":"i","x":[[]],"x":1}]})",
                   msg::UiTree{{UiNode{
                       "i", "r", "t", std::nullopt, {-2147483648, 0, 0, 2147483647}, false}}}},
        DecodeCase{"nesting_of_128_levels", nested_value(127), msg::Ping{}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- decoding: refused -----------------------------------------------------------------------

struct RefuseCase {
    const char* label;
    std::string json;
    // A part of the error text, when the wording is ours; empty for the JSON reader's own.
    std::string error_part;
};

void PrintTo(const RefuseCase& c, std::ostream* os) {
    *os << c.label;
}

class RefuseTest : public ::testing::TestWithParam<RefuseCase> {};

// An empty error_part is found at position 0 of any string, so for those rows the search passes by
// itself and the check for a non-empty message carries the test.
TEST_P(RefuseTest, FailsWithAnErrorText) {
    const Result<ControlMsg> message = decode_control_msg(GetParam().json);
    ASSERT_FALSE(message.ok());
    EXPECT_FALSE(message.error().message.empty());
    EXPECT_NE(message.error().message.find(GetParam().error_part), std::string::npos)
        << message.error().message;
}

// Most rows change one thing in a message that would otherwise decode. Repeating a known member is
// refused even if both values are equal, unlike the unknown repeats accepted in the table above.
// Numbers are strict by member: dx takes an integer, but rect refuses 1.0 as well as 2147483648,
// one above the signed 32-bit maximum. Null is fine for an optional text but not for dx. With 128
// arrays the depth is 129, one past the limit.
INSTANTIATE_TEST_SUITE_P(
    Table,
    RefuseTest,
    ::testing::Values(
        RefuseCase{"tag_is_case_sensitive", R"({"m":"ping"})", "unknown variant `ping`"},
        RefuseCase{"tag_missing", R"({"name":"x"})", "missing field `m`"},
        RefuseCase{"tag_not_a_string", R"({"m":11})", "field `m`"},
        RefuseCase{"tag_repeated", R"({"m":"Ping","m":"Ping"})", "duplicate field `m`"},
        RefuseCase{"known_member_repeated", R"({"m":"Denied","reason":"a","reason":"a"})",
                   "duplicate field `reason`"},
        RefuseCase{"event_tag_repeated", R"({"m":"Input","t":"Up","t":"Up"})",
                   "duplicate field `t`"},
        RefuseCase{"event_tag_missing", R"({"m":"Input","dx":1,"dy":1})", "missing field `t`"},
        RefuseCase{"required_member_missing", R"({"m":"Hello","name":"n","role":"r"})",
                   "missing field `fp`"},
        RefuseCase{"number_as_string", R"({"m":"Input","t":"Move","dx":"5","dy":0})", "field `dx`"},
        RefuseCase{"number_as_null", R"({"m":"Input","t":"Scroll","dx":null,"dy":0})",
                   "field `dx`"},
        RefuseCase{"text_as_number", R"({"m":"Ready","name":"n","os":1})", "field `os`"},
        RefuseCase{"share_missing", R"({"m":"PairStart","name":"n"})", "missing field `share`"},
        RefuseCase{"tag_as_array", R"({"m":"PairConfirm","tag":[1]})", "field `tag`"},
        RefuseCase{"share_repeated", R"({"m":"PairReply","share":"a","share":"a","tag":"b"})",
                   "duplicate field `share`"},
        RefuseCase{"optional_text_as_bool", R"({"m":"UiQuery","title_substr":false})",
                   "field `title_substr`"},
        RefuseCase{"rect_three_elements",
                   R"({"m":"UiTree","nodes":[{"id":"","role":"","title":"","rect":[1,2,3],)"
                   R"("enabled":true}]})",
                   "rect"},
        RefuseCase{"rect_five_elements",
                   R"({"m":"UiTree","nodes":[{"id":"","role":"","title":"","rect":[1,2,3,4,5],)"
                   R"("enabled":true}]})",
                   "rect"},
        RefuseCase{"rect_beyond_32_bits",
                   R"({"m":"UiTree","nodes":[{"id":"","role":"","title":"",)"
                   R"("rect":[2147483648,0,0,0],"enabled":true}]})",
                   "rect"},
        RefuseCase{"rect_fractional",
                   R"({"m":"UiTree","nodes":[{"id":"","role":"","title":"","rect":[1.0,2,3,4],)"
                   R"("enabled":true}]})",
                   "rect"},
        RefuseCase{"enabled_not_bool",
                   R"({"m":"UiTree","nodes":[{"id":"","role":"","title":"","rect":[1,2,3,4],)"
                   R"("enabled":1}]})",
                   "enabled"},
        RefuseCase{"node_not_object", R"({"m":"UiTree","nodes":[[]]})", "node 0"},
        RefuseCase{"nodes_missing", R"({"m":"UiTree"})", "missing field `nodes`"},
        RefuseCase{"nodes_not_array", R"({"m":"UiTree","nodes":{}})", "nodes"},
        RefuseCase{"non_finite_written_as_null", R"({"m":"Input","t":"Move","dx":null,"dy":1.0})",
                   "field `dx`"},
        RefuseCase{"nesting_of_129_levels", nested_value(128), "nesting"},
        RefuseCase{"trailing_character", "{\"m\":\"Ping\"} x", ""},
        RefuseCase{"two_objects", R"({"m":"Ping"}{"m":"Ping"})", ""},
        RefuseCase{"nul_then_more_text", std::string("{\"m\":\"Ping\"}\0x", 13), "NUL"},
        RefuseCase{"top_level_array", R"(["Ping"])", "object"},
        RefuseCase{"top_level_string", R"("Ping")", "object"},
        RefuseCase{"empty_body", "", ""},
        RefuseCase{"truncated", R"({"m":"Ping")", ""},
        RefuseCase{"invalid_utf8_in_string", "{\"m\":\"Ping\",\"x\":\"\xC3(\"}", ""},
        RefuseCase{"number_overflow", R"({"m":"Input","t":"Move","dx":1e999,"dy":0})", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- bare input events -----------------------------------------------------------------------

struct EventCase {
    const char* label;
    std::string json;
    // Empty when the text must be refused.
    std::optional<InputEvent> expected;
};

void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.label;
}

class EventDecodeTest : public ::testing::TestWithParam<EventCase> {};

// One body serves both outcomes. A refused row returns early because there is no event to compare,
// and the wording of its error is not checked here.
TEST_P(EventDecodeTest, FollowsTheMessageRules) {
    const Result<InputEvent> event = decode_input_event(GetParam().json);
    if (!GetParam().expected) {
        EXPECT_FALSE(event.ok());
        return;
    }
    ASSERT_TRUE(event.ok()) << event.error().message;
    EXPECT_EQ(event.value(), *GetParam().expected);
}

// A bare event is tagged by "t" alone, so "m" counts as an unknown member here and may even be
// repeated. Otherwise the rows mirror the control message rules: 5 is read as 5.0, a null button
// is an absent one, variant names are case-sensitive and a repeated known member is refused.
INSTANTIATE_TEST_SUITE_P(
    Table,
    EventDecodeTest,
    ::testing::Values(
        EventCase{"integer_dx", R"({"t":"Move","dx":5,"dy":0.25})", event::Move{5.0, 0.25}},
        EventCase{"space_and_newline_after", "{\"t\":\"Key\",\"name\":\"enter\"} \n",
                  event::Key{"enter"}},
        EventCase{"other_character_after", "{\"t\":\"Key\",\"name\":\"enter\"} ;", std::nullopt},
        EventCase{"dx_as_string", R"({"t":"Move","dx":"5","dy":0})", std::nullopt},
        EventCase{"dx_as_null", R"({"t":"Move","dx":null,"dy":0})", std::nullopt},
        EventCase{"m_is_an_ordinary_member", R"({"m":"Ping","m":1,"t":"Up","button":null})",
                  event::Up{}},
        EventCase{"tag_missing", R"({"s":"x"})", std::nullopt},
        EventCase{"tag_unknown", R"({"t":"move","dx":1,"dy":1})", std::nullopt},
        EventCase{"text_missing", R"({"t":"Text"})", std::nullopt},
        EventCase{"button_repeated", R"({"t":"Click","button":"left","button":"left"})",
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// Pins a one-way conversion: the encoder succeeds on NaN by writing null, yet a null dx is refused
// on the way back. A move with a non-finite number therefore does not survive a round trip, either
// bare or wrapped in an Input message.
TEST(NonFiniteMove, IsWrittenAsNullAndRefusedByBothDecoders) {
    const InputEvent move = event::Move{nan, 1};
    const Result<std::string> bare = encode(move);
    const Result<std::string> framed = encode(msg::Input{move});
    ASSERT_TRUE(bare.ok() && framed.ok());
    EXPECT_EQ(bare.value(), R"({"t":"Move","dx":null,"dy":1.0})");
    EXPECT_FALSE(decode_input_event(bare.value()).ok());
    EXPECT_FALSE(decode_control_msg(framed.value()).ok());
}

} // namespace
} // namespace velto
