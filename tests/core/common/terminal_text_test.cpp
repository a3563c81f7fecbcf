#include "common/terminal_text.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

struct MaskCase {
    const char* label;
    std::string input;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.label;
}

class TerminalSafeTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(TerminalSafeTest, WritesWhatATerminalWouldObeyAsEscapes) {
    EXPECT_EQ(terminal_safe(GetParam().input), GetParam().expected);
}

// C2 80 and C2 9F are the ends of the escaped C1 range, while C2 A0, one past it, stays. The NUL
// row passes a length of 6 because a plain literal would end at the NUL. Literals are split where
// a hex escape would otherwise swallow the digits after it.
INSTANTIATE_TEST_SUITE_P(
    Table,
    TerminalSafeTest,
    ::testing::Values(
        MaskCase{"russian_unchanged", "Планшет \"Оли\" — №1", "Планшет \"Оли\" — №1"},
        MaskCase{"emoji_and_nbsp_unchanged", "pad\xC2\xA0\xF0\x9F\x98\x80",
                 "pad\xC2\xA0\xF0\x9F\x98\x80"},
        MaskCase{"escape_sequence", "\x1b[2Jhi", "\\u{1b}[2Jhi"},
        MaskCase{"forged_line", "x\r\n[agent] fake", "x\\u{d}\\u{a}[agent] fake"},
        MaskCase{"nul_tab_and_del", std::string("a\0b\tc\x7f", 6), "a\\u{0}b\\u{9}c\\u{7f}"},
        MaskCase{"c1_csi_as_code_point",
                 "a\xC2\x9B"
                 "31mb",
                 "a\\u{9b}31mb"},
        MaskCase{"c1_range_ends", "\xC2\x80\xC2\x9F\xC2\xA0", "\\u{80}\\u{9f}\xC2\xA0"},
        MaskCase{"c1_as_raw_byte",
                 "a\x9b"
                 "31m",
                 "a\xEF\xBF\xBD"
                 "31m"},
        MaskCase{"truncated_sequence", "ok\xD0", "ok\xEF\xBF\xBD"},
        MaskCase{"bidi_override", "abc\xE2\x80\xAEgpj.exe", "abc\\u{202e}gpj.exe"},
        MaskCase{"bidi_embedding_start",
                 "\xE2\x80\xAA"
                 "x",
                 "\\u{202a}x"},
        MaskCase{"bidi_isolates", "\xE2\x81\xA6x\xE2\x81\xA9", "\\u{2066}x\\u{2069}"},
        MaskCase{"bidi_marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u{200e}\\u{200f}\\u{61c}"},
        MaskCase{"neighbours_kept", "\xE2\x80\xB0\xE2\x80\xAF\xE2\x81\xAA",
                 "\xE2\x80\xB0\xE2\x80\xAF\xE2\x81\xAA"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
