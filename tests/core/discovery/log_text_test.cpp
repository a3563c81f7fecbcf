#include "discovery/log_text.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

struct PrintableCase {
    const char* label;
    std::string text;
    std::string expected;
};

void PrintTo(const PrintableCase& c, std::ostream* os) {
    *os << c.label;
}

class PrintableTest : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTest, ControlCharactersAreEscapedEverythingElseKept) {
    EXPECT_EQ(printable(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    PrintableTest,
    ::testing::Values(PrintableCase{"plain", "Ноутбук \"Лены\"", "Ноутбук \"Лены\""},
                      PrintableCase{"forged_line", "x\n[agent] fake", "x\\u{a}[agent] fake"},
                      PrintableCase{"terminal_escape", "\x1b[2Jhi\x7f", "\\u{1b}[2Jhi\\u{7f}"},
                      PrintableCase{"c1_control",
                                    "a\xc2\x9b"
                                    "b\xc2\xa0",
                                    "a\\u{9b}b\xc2\xa0"},
                      PrintableCase{"nul", std::string("a\0b", 3), "a\\u{0}b"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DebugList, BracketedQuotedCommaSeparated) {
    EXPECT_EQ(debug_list({"input"}), "[\"input\"]");
    EXPECT_EQ(debug_list({"a", "b\"\\"}), "[\"a\", \"b\\\"\\\\\"]");
    EXPECT_EQ(debug_list({}), "[]");
}

} // namespace
} // namespace velto
