/*
 * Checks the exact bytes of the C strings that json_text and cstr hand out. Each table row holds a
 * function that makes one text; the shared test body calls it, compares the result and gives the
 * text back through release_text.
 */
#include "cabi/result_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

struct TextCase {
    const char* label;
    // A plain function pointer, so the lambdas in the table cannot capture. The text is made when
    // the test runs, and the test body owns it.
    char* (*make)();
    std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.label;
}

class ResultTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ResultTextTest, WritesTheExpectedBytes) {
    char* text = GetParam().make();
    // Fatal, because building a std::string from null is undefined.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), GetParam().expected);
    release_text(text);
}

using nlohmann::json;
using nlohmann::ordered_json;

INSTANTIATE_TEST_SUITE_P(
    Table,
    ResultTextTest,
    ::testing::Values(
        TextCase{"free_object_members_in_byte_order",
                 [] {
                     // Byte order puts capitals first: "Z" is 5A and "e" is 65.
                     return json_text(json{{"ok", false}, {"error", "x"}, {"Z", 1}});
                 },
                 R"({"Z":1,"error":"x","ok":false})"},
        TextCase{"fixed_record_keeps_its_order",
                 [] {
                     return json_text(ordered_json{{"name", "a"}, {"fingerprint", "b"}});
                 },
                 R"({"name":"a","fingerprint":"b"})"},
        TextCase{"non_ascii_as_utf8_controls_escaped",
                 [] {
                     return json_text(json{{"s", "при\"\\\n\x01"}});
                 },
                 "{\"s\":\"при\\\"\\\\\\n\\u0001\"}"},
        TextCase{"unserialisable_value_is_null",
                 [] {
                     // A lone FF is not UTF-8. The caller gets the four letters null, not a null
                     // pointer.
                     return json_text(json{{"s", "\xff"}});
                 },
                 "null"},
        TextCase{"text_with_nul_is_empty", [] { return cstr(std::string_view("a\0b", 3)); }, ""},
        TextCase{"plain_text_copied", [] { return cstr("velto"); }, "velto"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ReleaseTextTest, NullIsIgnored) {
    release_text(nullptr);
}

} // namespace
} // namespace velto
