/*
 * Checks that debug_list writes bracketed, quoted, comma-separated text and escapes quotes,
 * backslashes and control characters inside it.
 */
#include "discovery/log_text.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(DebugList, BracketedQuotedCommaSeparated) {
    EXPECT_EQ(debug_list({"input"}), "[\"input\"]");
    EXPECT_EQ(debug_list({"a", "b\"\\"}), "[\"a\", \"b\\\"\\\\\"]");
    EXPECT_EQ(debug_list({}), "[]");
    EXPECT_EQ(debug_list({"a\n\x1b"}), "[\"a\\u{a}\\u{1b}\"]");
}

} // namespace
} // namespace velto
