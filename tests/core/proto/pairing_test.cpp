/*
 * Checks the keyed proofs used for pairing and the comparison that accepts or rejects them. The
 * helper proof() unwraps hmac_hex(), whose output is held against fixed hex answers and then
 * against the output for altered or swapped inputs. proofs_equal() is run over a table of received
 * texts, all compared with one expected proof. Both tables are parameterised suites whose labels
 * become test names, so a failure points to its row.
 */
#include "proto/pairing.h"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

// SHA-256 of "controller" and of "agent", standing in for certificate fingerprints.
const std::string controller_fp =
    "c1472135b14c77c8bef98e73f70208325fa0dcf1e6bd668ae9b31a9cea295fe7";
const std::string agent_fp = "d4f0bc5a29de06b510f9aa428f1eedba926012b591fef7a518e776a7c9bd1824";

// On failure the EXPECT records it and an empty string comes back, so value() is not read from a
// failed result and the calling test still runs on.
std::string proof(std::string_view pin,
                  std::string_view label,
                  std::string_view first,
                  std::string_view second) {
    Result<std::string> hex = hmac_hex(pin, label, first, second);
    EXPECT_TRUE(hex.ok());
    return hex.ok() ? hex.value() : std::string();
}

TEST(ProofLabels, AreTheProtocolsTenAndThirteenByteTexts) {
    EXPECT_EQ(controller_proof_label, "velto/pair");
    EXPECT_EQ(agent_proof_label, "velto/pair-ok");
}

// Expected values computed independently (Python's hmac module and openssl dgst -hmac).
struct KnownAnswer {
    const char* label;
    // Owns its text, because the long row builds its pin from a temporary string that a view would
    // outlive.
    std::string pin;
    std::string_view proof_label;
    // The order is part of the input: the controller's rows put controller_fp first, the agent's
    // row puts agent_fp first.
    std::string first;
    std::string second;
    std::string hex;
};

// gtest finds this overload by argument-dependent lookup and prints the label instead of the raw
// bytes of the struct.
void PrintTo(const KnownAnswer& c, std::ostream* os) {
    *os << c.label;
}

class HmacHexTest : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(HmacHexTest, MatchesTheIndependentlyComputedProof) {
    const KnownAnswer& c = GetParam();
    EXPECT_EQ(proof(c.pin, c.proof_label, c.first, c.second), c.hex);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    HmacHexTest,
    ::testing::Values(
        KnownAnswer{"controller_proof", "123456", controller_proof_label, controller_fp, agent_fp,
                    "6a2363bf0fda7c25bbe8ee36d62738716f4681909aef4544656dcdfb0da38c7e"},
        KnownAnswer{"agent_proof", "123456", agent_proof_label, agent_fp, controller_fp,
                    "eb80f38f55b5dbbc52f61533edf50b16327c9ca525f1a1ef950edf93443a2e05"},
        KnownAnswer{"empty_pin", "", controller_proof_label, controller_fp, agent_fp,
                    "abe88c268f0b5963434c0eb4a2fb4a7d0fb43f1d3680e6bd7de88ac495e16931"},
        KnownAnswer{"pin_longer_than_a_block", std::string(100, '7'), controller_proof_label,
                    controller_fp, agent_fp,
                    "ee5ef898b8a324252a8f0efa7d4afba905e09d792bd1dbbc028bf6856de1172b"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(HmacHex, ChangingAnyInputByteOrSwappingChangesTheProof) {
    const std::string base = proof("123456", controller_proof_label, controller_fp, agent_fp);
    std::string other_fp = agent_fp;
    // agent_fp ends in '4', so this changes exactly one character and keeps the length at 64.
    other_fp.back() = '5';
    const std::string variants[] = {
        proof("123457", controller_proof_label, controller_fp, agent_fp),
        proof("123456", agent_proof_label, controller_fp, agent_fp),
        proof("123456", controller_proof_label, agent_fp, controller_fp),
        proof("123456", controller_proof_label, controller_fp, other_fp),
        proof("123456", controller_proof_label, other_fp, agent_fp),
    };
    for (const std::string& variant : variants) {
        EXPECT_NE(variant, base);
        EXPECT_FALSE(proofs_equal(variant, base));
    }
    // Recomputed after all the variants, which shows that a proof depends on its inputs alone and
    // not on earlier calls.
    EXPECT_EQ(proof("123456", controller_proof_label, controller_fp, agent_fp), base);
}

struct CompareCase {
    const char* label;
    std::string received;
    bool equal;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << c.label;
}

class ProofsEqualTest : public ::testing::TestWithParam<CompareCase> {};

const std::string expected_proof =
    "6a2363bf0fda7c25bbe8ee36d62738716f4681909aef4544656dcdfb0da38c7e";

TEST_P(ProofsEqualTest, IsByteExact) {
    EXPECT_EQ(proofs_equal(GetParam().received, expected_proof), GetParam().equal);
}

// The expected proof starts with '6' and ends in 'e', so the '7' and 'f' rows each change one end
// only. The rows of 63 and 65 characters share their whole common prefix with it and differ in
// length alone.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ProofsEqualTest,
    ::testing::Values(
        CompareCase{"identical", expected_proof, true},
        CompareCase{"upper_case_digits",
                    "6A2363BF0FDA7C25BBE8EE36D62738716F4681909AEF4544656DCDFB0DA38C7E", false},
        CompareCase{"first_byte_differs", "7" + expected_proof.substr(1), false},
        CompareCase{"last_byte_differs", expected_proof.substr(0, 63) + "f", false},
        CompareCase{"sixty_three_characters", expected_proof.substr(0, 63), false},
        CompareCase{"sixty_five_characters", expected_proof + "e", false},
        CompareCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.label); });

// Equal means the same bytes, and that holds for no bytes at all.
TEST(ProofsEqual, TwoEmptyTextsAreEqual) {
    EXPECT_TRUE(proofs_equal("", ""));
}

} // namespace
} // namespace velto
