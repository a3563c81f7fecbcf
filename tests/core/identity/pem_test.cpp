#include "identity/pem.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velto {
namespace {

const std::string begin = "-----BEGIN CERTIFICATE-----";
const std::string end = "-----END CERTIFICATE-----";

struct PemCase {
    const char* label;
    std::string text;
    std::optional<std::string> expected;
};

void PrintTo(const PemCase& c, std::ostream* os) {
    *os << c.label;
}

class PemToDerTest : public ::testing::TestWithParam<PemCase> {};

TEST_P(PemToDerTest, DecodesTheFirstBlockOrGivesNothing) {
    EXPECT_EQ(pem_to_der(GetParam().text, "CERTIFICATE"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    PemToDerTest,
    ::testing::Values(
        PemCase{"plain", begin + "\nAQID\n" + end + "\n", "\x01\x02\x03"},
        PemCase{"text_around_markers", "Subject: x\n" + begin + "\nAQID\n" + end + "\ntrailer",
                "\x01\x02\x03"},
        PemCase{"crlf_lines", begin + "\r\nAQ\r\nID\r\n" + end + "\r\n", "\x01\x02\x03"},
        PemCase{"one_line_body", begin + "AQIDBA==" + end, "\x01\x02\x03\x04"},
        PemCase{"unicode_white_space",
                begin +
                    "\xC2\xA0"
                    "AQ\xE3\x80\x80ID\t\v\f" +
                    end,
                "\x01\x02\x03"},
        PemCase{"padding_split_by_space", begin + "\nAQ= =\n" + end, "\x01"},
        PemCase{"first_of_two_blocks", begin + "AQ==" + end + begin + "Ag==" + end, "\x01"},
        PemCase{"leftover_bits_dropped", begin + "AQJ" + end, "\x01\x02"},
        PemCase{"lone_character_is_all_leftover_bits", begin + "A" + end, ""},
        PemCase{"empty_body", begin + end, ""},
        PemCase{"white_space_only_body", begin + "\n \n" + end, ""},
        PemCase{"end_before_begin", end + "\n" + begin + "\nAQID\n", std::nullopt},
        PemCase{"end_searched_from_start_of_text", end + begin + "AQID" + end, std::nullopt},
        PemCase{"no_end", begin + "\nAQID\n", std::nullopt},
        PemCase{"no_begin", "AQID\n" + end, std::nullopt},
        PemCase{"other_label", "-----BEGIN PRIVATE KEY-----AQID-----END PRIVATE KEY-----",
                std::nullopt},
        PemCase{"equals_in_middle", begin + "AQ==AQID" + end, std::nullopt},
        PemCase{"character_outside_alphabet", begin + "AQ*D" + end, std::nullopt},
        PemCase{"url_safe_alphabet_refused", begin + "-_==" + end, std::nullopt},
        PemCase{"non_space_non_ascii_character",
                begin +
                    "AQ\xD0\x96"
                    "D" +
                    end,
                std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DerToPemTest, WritesBase64InLinesOf64EachEndingWithLineFeed) {
    EXPECT_EQ(der_to_pem("\x01\x02\x03\x04", "X"),
              "-----BEGIN X-----\nAQIDBA==\n-----END X-----\n");
    EXPECT_EQ(der_to_pem("", "X"), "-----BEGIN X-----\n-----END X-----\n");
    // 48 bytes fill exactly one line of 64 characters; one more byte starts a second line.
    const std::string full_line(48, '\xff');
    EXPECT_EQ(der_to_pem(full_line, "X"),
              "-----BEGIN X-----\n" + std::string(64, '/') + "\n-----END X-----\n");
    EXPECT_EQ(der_to_pem(full_line + '\xff', "X"),
              "-----BEGIN X-----\n" + std::string(64, '/') + "\n/w==\n-----END X-----\n");
}

TEST(DerToPemTest, EveryLengthDecodesBackToTheSameBytes) {
    std::string bytes;
    for (int length = 0; length <= 200; ++length) {
        EXPECT_EQ(pem_to_der(der_to_pem(bytes, "PRIVATE KEY"), "PRIVATE KEY"), bytes)
            << "length " << length;
        bytes.push_back(static_cast<char>(length * 37 + 11));
    }
}

} // namespace
} // namespace velto
