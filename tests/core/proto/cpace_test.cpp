// The exchange against the CFRG draft's published ristretto255/SHA-512 vectors, and the
// confirmation built on it.
#include "proto/cpace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::cpace {
namespace {

// Takes two digits at a time, so "0a41" gives the bytes 0x0a and 0x41. A last digit without a
// partner is dropped silently. A pair that does not start with a number makes std::stoi throw.
std::vector<std::uint8_t> hex(std::string_view digits) {
    std::vector<std::uint8_t> out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// A literal of the wrong length is reported by the expectation, but the function still returns.
// The copy is bounded by the shorter of the two sizes and the rest of the array stays zero, so
// nothing is read or written past an end.
template <size_t N> std::array<std::uint8_t, N> fixed(std::string_view digits) {
    const auto bytes = hex(digits);
    std::array<std::uint8_t, N> out{};
    EXPECT_EQ(bytes.size(), N);
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

// Copies the span into a vector that owns its bytes, because std::span has no operator== for
// EXPECT_EQ to use. The copy also outlives a temporary passed as the argument.
std::vector<std::uint8_t> bytes(Bytes span) {
    return {span.begin(), span.end()};
}
std::vector<std::uint8_t> bytes(std::string_view text) {
    return bytes(bytes_of(text));
}

// Inputs and outputs of the draft's test vector for CPace with ristretto255 and SHA-512.
const std::string prs = "Password";
const std::vector<std::uint8_t> ci = hex("0a41696e69746961746f720a42726573706f6e646572");
const std::vector<std::uint8_t> sid = hex("7e4b4791d6a8ef019b936c79fb7f2c57");
const std::string ad_a = "ADa";
const std::string ad_b = "ADb";
const Scalar ya = fixed<32>("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08");
const Scalar yb = fixed<32>("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d");
const Point g = fixed<32>("5e25411ca1ad7c9debfd0b33ad987a95cefef2d3f15dcc8bd26415a5dfe2e15a");
const Point big_ya = fixed<32>("383a85dd236978f17f8c8545b50dabc52a39fcdab2cf8bc531ce040ff77ca82d");
const Point big_yb = fixed<32>("a6206309c0e8e5f579295e35997ac4300ab3fecec3c17f7b604f3e698fa1383c");
const Point k = fixed<32>("fa1d0318864e2cacb26875f1b791c9ae83204fe8359addb53e95a2e98893853f");

// Each item is preceded by its length, and an empty item still adds a 00 byte. From 128 on the
// length needs two bytes: the low seven bits are 0 and carry the continuation bit, giving 0x80,
// then 0x01 follows. That makes 2 + 128 = 130 bytes.
TEST(CpaceVectors, LengthValueEncoding) {
    EXPECT_EQ(bytes(lv_cat({bytes_of("1234"), bytes_of("5"), bytes_of(""), bytes_of("6789")})),
              hex("04313233340135000436373839"));
    const std::string long_item(128, 'x');
    const auto encoded = bytes(lv_cat({bytes_of(long_item)}));
    ASSERT_EQ(encoded.size(), 130u);
    EXPECT_EQ(encoded[0], 0x80);
    EXPECT_EQ(encoded[1], 0x01);
}

TEST(CpaceVectors, GeneratorStringAndGenerator) {
    // These are 200 hex digits, hence 100 zero bytes, announced by the 64 (hex for 100) that ends
    // the literal before them. With the 28 bytes in front they fill 128 bytes, one SHA-512 block,
    // before ci and sid follow.
    const std::string zeros(200, '0');
    const auto expected =
        hex("11435061636552697374726574746f3235350850617373776f726464" + zeros +
            "160a41696e69746961746f720a42726573706f6e646572107e4b4791d6a8ef019b936c79fb7f2c57");
    EXPECT_EQ(bytes(generator_string(bytes_of(prs), ci, sid)), expected);
    EXPECT_EQ(generator(bytes_of(prs), ci, sid), g);
}

// Each side multiplies the other's share by its own scalar, and both products have to be the same
// point k. The key call takes the initiator's share and data before the responder's. start_with
// accepts a given scalar, which makes the shares repeatable and comparable with the constants.
TEST(CpaceVectors, SharesSecretPointAndIntermediateKey) {
    EXPECT_EQ(scalar_mult_vfy(ya, g).value(), big_ya);
    EXPECT_EQ(scalar_mult_vfy(yb, g).value(), big_yb);
    EXPECT_EQ(scalar_mult_vfy(ya, big_yb).value(), k);
    EXPECT_EQ(scalar_mult_vfy(yb, big_ya).value(), k);
    const auto isk = intermediate_key(sid, k, big_ya, bytes_of(ad_a), big_yb, bytes_of(ad_b));
    EXPECT_EQ(bytes(isk), hex("e91ccb2c0f5e0d0993a33956e3be59754f3f2b07db57631f5394452ea2e7b435"
                              "4674eb1f5686c078462bf83bec72e8743df440108e638f3526d9b90e85be096f"));
    auto a = Exchange::start_with(Role::initiator, ya, bytes_of(prs), ci, sid, bytes_of(ad_a));
    auto b = Exchange::start_with(Role::responder, yb, bytes_of(prs), ci, sid, bytes_of(ad_b));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a.value().share(), big_ya);
    EXPECT_EQ(b.value().share(), big_yb);
}

TEST(CpaceVectors, ScalarMultiplicationOfAValidPoint) {
    const auto s = fixed<32>("7cd0e075fa7955ba52c02759a6c90dbbfc10e6d40aea8d283e407d88cf538a05");
    const auto x = hex("2c3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c");
    EXPECT_EQ(scalar_mult_vfy(s, x).value(),
              (fixed<32>("7c13645fe790a468f62c39beb7388e541d8405d1ade69d1778c5fe3e7f6b600e")));
}

// The first point differs from the valid one in the test above by its first byte, 2b in place of
// 2c, and that is enough to be refused.
TEST(CpaceVectors, InvalidPointAndIdentityAbort) {
    const auto s = fixed<32>("7cd0e075fa7955ba52c02759a6c90dbbfc10e6d40aea8d283e407d88cf538a05");
    EXPECT_FALSE(scalar_mult_vfy(s, hex("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d6"
                                        "54b4a51c")));
    EXPECT_FALSE(scalar_mult_vfy(s, std::vector<std::uint8_t>(32, 0)));
}

// Two parties with fresh scalars; the initiator has the vector's CI and sid and PIN 123456.
struct Pair {
    Exchange a;
    Exchange b;
};
// The initiator's inputs are fixed and the arguments change the responder alone. Both exchanges
// must exist before the shares cross. Both receive calls are expected to succeed even with a
// different PIN, CI or sid, so a mismatch shows up later, when the tags are compared.
Pair run(std::string_view prs_b, Bytes ci_b, Bytes sid_b) {
    auto a = Exchange::start(Role::initiator, bytes_of("123456"), ci, sid);
    auto b = Exchange::start(Role::responder, bytes_of(prs_b), ci_b, sid_b);
    EXPECT_TRUE(a && b);
    EXPECT_TRUE(b.value().receive(a.value().share()));
    EXPECT_TRUE(a.value().receive(b.value().share()));
    return {std::move(a.value()), std::move(b.value())};
}

TEST(CpaceConfirmation, SameInputsConfirmBothWaysWithTagsThatDiffer) {
    Pair r = run("123456", ci, sid);
    EXPECT_TRUE(r.a.peer_tag_matches(r.b.own_tag()));
    EXPECT_TRUE(r.b.peer_tag_matches(r.a.own_tag()));
    EXPECT_NE(r.a.own_tag(), r.b.own_tag());
    // A tag sent back to its sender proves nothing.
    EXPECT_FALSE(r.a.peer_tag_matches(r.a.own_tag()));
}

// Each run alters a single input: the last digit of the PIN, the last byte of ci (72 to 73) or the
// last byte of sid (57 to 58). Any one of them has to break the confirmation in both directions.
TEST(CpaceConfirmation, AnyDifferentInputFailsBothWays) {
    const auto other_ci = hex("0a41696e69746961746f720a42726573706f6e646573");
    const auto other_sid = hex("7e4b4791d6a8ef019b936c79fb7f2c58");
    std::vector<Pair> runs;
    runs.push_back(run("123457", ci, sid));
    runs.push_back(run("123456", other_ci, sid));
    runs.push_back(run("123456", ci, other_sid));
    for (Pair& r : runs) {
        EXPECT_FALSE(r.a.peer_tag_matches(r.b.own_tag()));
        EXPECT_FALSE(r.b.peer_tag_matches(r.a.own_tag()));
    }
}

// The tag is the genuine one from the peer, so the two length cases fail by length alone: one byte
// cut off, then one zero byte added. The fresh exchange has received no share and has to refuse
// even a tag of the right length.
TEST(CpaceConfirmation, TagsOfTheWrongLengthOrBeforeTheShareAreRefused) {
    Pair r = run("123456", ci, sid);
    const Tag& tag = r.b.own_tag();
    EXPECT_FALSE(r.a.peer_tag_matches(Bytes(tag.data(), tag.size() - 1)));
    std::vector<std::uint8_t> longer(tag.begin(), tag.end());
    longer.push_back(0);
    EXPECT_FALSE(r.a.peer_tag_matches(longer));
    auto fresh = Exchange::start(Role::initiator, bytes_of("123456"), ci, sid);
    EXPECT_FALSE(fresh.value().peer_tag_matches(tag));
}

TEST(CpaceConfirmation, BadSharesAbortAndSpendTheExchange) {
    // Builds a new exchange for each bad share, since one refused share already spends the
    // exchange and would hide the result of the next.
    auto make = [] {
        return Exchange::start(Role::responder, bytes_of("123456"), ci, sid).value();
    };
    auto good = Exchange::start(Role::initiator, bytes_of("123456"), ci, sid).value();
    const Point& share = good.share();
    const std::vector<std::vector<std::uint8_t>> refused = {
        {},
        std::vector<std::uint8_t>(share.begin(), share.end() - 1),
        std::vector<std::uint8_t>(32, 0),
        hex("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c"),
    };
    for (const auto& bad : refused) {
        Exchange b = make();
        EXPECT_FALSE(b.receive(bad));
        // No second chance with a good share after a bad one.
        EXPECT_FALSE(b.receive(share));
    }
    // An exchange also refuses its own share sent back to it. The share is copied first, so the
    // argument does not refer into the object that receives it.
    Exchange reflected = make();
    const Point own = reflected.share();
    EXPECT_FALSE(reflected.receive(own));
}

} // namespace
} // namespace velto::cpace
