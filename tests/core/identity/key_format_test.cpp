#include "identity/key_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velto {
namespace {

struct KeyCase {
    const char* label;
    std::string der;
    // Nothing: "unknown or invalid key format".
    std::optional<KeyFormat> expected;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.label;
}

class ClassifyPrivateKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ClassifyPrivateKeyTest, TellsContainerByVersionAndWhatFollows) {
    const auto result = classify_private_key(GetParam().der);
    if (GetParam().expected) {
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(result.value(), *GetParam().expected);
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "unknown or invalid key format");
    }
}

using std::string_literals::operator""s;

INSTANTIATE_TEST_SUITE_P(
    Table,
    ClassifyPrivateKeyTest,
    ::testing::Values(KeyCase{"pkcs8_version_then_sequence",
                              "\x30\x08\x02\x01\x00\x30\x03\x06\x01\x00"s, KeyFormat::pkcs8},
                      KeyCase{"pkcs8_long_form_length",
                              "\x30\x81\x08\x02\x01\x00\x30\x03\x06\x01\x00"s, KeyFormat::pkcs8},
                      KeyCase{"pkcs1_version_then_integer", "\x30\x06\x02\x01\x00\x02\x01\x05"s,
                              KeyFormat::pkcs1},
                      KeyCase{"pkcs1_version_alone", "\x30\x03\x02\x01\x00"s, KeyFormat::pkcs1},
                      KeyCase{"sec1_version_one", "\x30\x05\x02\x01\x01\x04\x00"s, KeyFormat::sec1},
                      KeyCase{"version_two", "\x30\x03\x02\x01\x02"s, std::nullopt},
                      KeyCase{"not_a_sequence", "\x02\x01\x00"s, std::nullopt},
                      KeyCase{"first_element_not_integer", "\x30\x03\x04\x01\x00"s, std::nullopt},
                      KeyCase{"wide_version_integer", "\x30\x04\x02\x02\x00\x00"s, std::nullopt},
                      KeyCase{"length_past_end", "\x30\x10\x02\x01\x00"s, std::nullopt},
                      KeyCase{"indefinite_length", "\x30\x80\x02\x01\x00\x00\x00"s, std::nullopt},
                      KeyCase{"empty", ""s, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
