/*
 * Checks three UTF-8 functions on the same kinds of input: utf8_lossy repairs text, is_valid_utf8
 * only judges it, and utf8_code_points decodes it to UTF-32. The repairing and decoding functions
 * must agree that a broken sequence turns into U+FFFD and that decoding resumes at the next byte
 * that can start a character.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

struct Utf8Case {
    const char* label;
    std::string input;
    std::string expected;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.label;
}

// U+FFFD encoded in UTF-8.
const std::string fffd = "\xEF\xBF\xBD";

// Invalid sequences are replaced by their maximal subpart: one U+FFFD for the longest prefix
// that could still have started a valid sequence, one for every other invalid byte.
class Utf8LossyTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8LossyTest, ReplacesEachMaximalSubpartWithOneReplacementCharacter) {
    EXPECT_EQ(utf8_lossy(GetParam().input), GetParam().expected);
}

// Whether bytes share one replacement depends on the second byte being allowed after the lead. E2
// 82 is a good start, so the pair gives one mark; E0 needs A0 to BF next, so E0 80 AF gives three,
// and ED A0 80 and F4 90 80 80 likewise give one for each byte.
INSTANTIATE_TEST_SUITE_P(
    Table,
    Utf8LossyTest,
    ::testing::Values(Utf8Case{"ascii", "velto", "velto"},
                      Utf8Case{"cyrillic_kept", "\xD0\x9F\xD0\x9A", "\xD0\x9F\xD0\x9A"},
                      Utf8Case{"emoji_kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      Utf8Case{"lone_continuation", "a\x80z", "a" + fffd + "z"},
                      Utf8Case{"two_continuations", "\x80\xBF", fffd + fffd},
                      Utf8Case{"truncated_three_byte",
                               "\xE2\x82"
                               "A",
                               fffd + "A"},
                      Utf8Case{"truncated_four_byte_at_end", "\xF0\x9F\x98", fffd},
                      Utf8Case{"overlong_two_byte", "\xC0\xAF", fffd + fffd},
                      Utf8Case{"overlong_three_byte", "\xE0\x80\xAF", fffd + fffd + fffd},
                      Utf8Case{"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
                      Utf8Case{"above_u10ffff", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
                      Utf8Case{"invalid_lead_f5",
                               "\xF5"
                               "a",
                               fffd + "a"},
                      Utf8Case{"ff_byte", "\xFF", fffd},
                      // The Unicode standard's own example (table 3-8): 8 replacement characters.
                      Utf8Case{"unicode_table_3_8",
                               "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                               "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
                      Utf8Case{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Utf8ValidityTest, AcceptsWellFormedAndRejectsEachInvalidForm) {
    // One character each of two, three and four bytes.
    EXPECT_TRUE(is_valid_utf8("\xD0\x9F\xE6\x97\xA5\xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
    // A sequence that is right so far but ends too early is invalid too.
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
}

TEST(Utf8CodePointsTest, DecodesEveryLengthAndReplacesInvalidSequences) {
    EXPECT_EQ(utf8_code_points("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
              (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}));
    // The literal is split because "A" is a hex digit and would be read as part of \x82. E2 82
    // gives one U+FFFD, and C0, which can never start a character, gives another.
    EXPECT_EQ(utf8_code_points("\xE2\x82" "A\xC0"), (std::u32string{0xFFFD, U'A', 0xFFFD}));
    EXPECT_EQ(utf8_code_points(""), std::u32string());
}

} // namespace
} // namespace velto
