#include "input/portal_synthesizer.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using Kind = PortalCall::Kind;

// Press and release of each keysym.
std::vector<PortalCall> taps(std::initializer_list<std::int32_t> keysyms) {
    std::vector<PortalCall> calls;
    for (const std::int32_t sym : keysyms) {
        calls.push_back({.kind = Kind::keysym, .code = sym, .value = 1});
        calls.push_back({.kind = Kind::keysym, .code = sym, .value = 0});
    }
    return calls;
}

struct TextCase {
    const char* label;
    const char* text;
    std::vector<PortalCall> calls;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.label;
}

class PortalTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PortalTextTest, EachCharacterIsAPressAndReleaseOfItsKeysym) {
    EXPECT_EQ(portal_calls_for_text(GetParam().text), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    PortalTextTest,
    ::testing::Values(TextCase{"latin", "aZ ~", taps({'a', 'Z', ' ', '~'})},
                      // Latin-1 by code point, everything else as Unicode keysym.
                      TextCase{"latin1_and_unicode", "é€Ж中😀",
                               taps({0xe9, 0x010020ac, 0x01000416, 0x01004e2d, 0x0101f600})},
                      TextCase{"line_breaks_are_return", "a\nb\r\nc\rd",
                               taps({'a', 0xff0d, 'b', 0xff0d, 'c', 0xff0d, 'd'})},
                      TextCase{"tab_and_controls", "\t\x01\x7f", taps({0xff09})},
                      TextCase{"invalid_utf8_types_replacement", "\xC0", taps({0x0100fffd})},
                      TextCase{"empty", "", {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PortalKeyTest, NamedKeysClickTheirXKeysyms) {
    EXPECT_EQ(portal_calls_for_key(NamedKey::enter), taps({0xff0d}));
    EXPECT_EQ(portal_calls_for_key(NamedKey::forward_delete), taps({0xffff}));
    EXPECT_EQ(portal_calls_for_key(NamedKey::backspace), taps({0xff08}));
    EXPECT_EQ(portal_calls_for_key(NamedKey::space), taps({0x20}));
}

} // namespace
} // namespace velto
