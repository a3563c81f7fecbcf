/*
 * Sends generated control messages and input events through encode() and the matching decoder, and
 * checks that both the value and its text come back the same. A test asks Generator for a variant
 * by index, and message() or event() fills the fields from text(), optional_text(), number() and
 * coordinate(). All draws come from one seeded engine, so adding, removing or reordering a draw
 * changes every value generated after it.
 */
#include "proto/decode.h"
#include "proto/encode.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace velto {
namespace {

// Generates values of every variant with awkward texts and numbers, from a fixed seed so a
// failure reproduces.
class Generator {
  public:
    explicit Generator(unsigned seed) : random_(seed) {}

    std::string text() {
        using namespace std::string_view_literals;
        // The null byte needs the sv suffix: a view made from a plain literal measures it up to
        // the first null and would be empty.
        static const std::string_view pieces[] = {"a",      "Z",    " ",        "\"", "\\",  "/",
                                                  "\n",     "\t",   "\r",       "\b", "\f",  "\x01",
                                                  "\x1f",   "\0"sv, "\x7f",     "é",  "Ж",   "€",
                                                  "\u2028", "😀",    "👍🏽", "{}", "null"};
        std::string out;
        // Counts pieces, not bytes, and 0 is included, so empty texts occur too.
        const int length = pick(0, 12);
        for (int i = 0; i < length; ++i) {
            out.append(pieces[pick(0, std::size(pieces) - 1)]);
        }
        return out;
    }

    // About one draw in three is absent. A present text may itself be empty, so the round trip has
    // to keep absent and empty apart.
    std::optional<std::string> optional_text() {
        if (pick(0, 2) == 0) {
            return std::nullopt;
        }
        return text();
    }

    double number() {
        static const double specials[] = {
            0.0,
            -0.0,
            std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(),
            std::numeric_limits<double>::min(),
            std::numeric_limits<double>::max(),
            -std::numeric_limits<double>::max(),
            1e308,
            9007199254740993.0, // 2^53 + 1, rounded to a double
            18446744073709551616.0,
            1e22,
            0.1,
            1.0 / 3.0,
            -1.5,
            3.0,
        };
        // Random bits would hardly ever produce zero, the limits or whole numbers, so about half
        // of the draws come from the table.
        if (pick(0, 1) == 0) {
            return specials[pick(0, std::size(specials) - 1)];
        }
        // Any finite bit pattern.
        for (;;) {
            // Random bits reach all exponents evenly, unlike a uniform range of values. An
            // exponent of all ones, about one draw in 2048, means infinity or NaN and is drawn
            // again; NaN would also fail the equality check, since it is not equal to itself.
            const double value =
                std::bit_cast<double>(std::uniform_int_distribution<std::uint64_t>()(random_));
            if (std::isfinite(value)) {
                return value;
            }
        }
    }

    // About a quarter of the draws are the two extremes, which exercise the sign and the full
    // 32-bit width.
    std::int32_t coordinate() {
        if (pick(0, 3) == 0) {
            return pick(0, 1) == 0 ? std::numeric_limits<std::int32_t>::min()
                                   : std::numeric_limits<std::int32_t>::max();
        }
        return std::uniform_int_distribution<std::int32_t>()(random_);
    }

    // The tests pass every index below the size of InputEvent. A new alternative needs a case
    // here, because the default would return a Key for it and the new type would go untested
    // without a failure.
    InputEvent event(size_t variant) {
        switch (variant) {
        case 0:
            return event::Move{number(), number()};
        case 1:
            return event::Click{optional_text()};
        case 2:
            return event::Down{optional_text()};
        case 3:
            return event::Up{optional_text()};
        case 4:
            return event::Scroll{number(), number()};
        case 5:
            return event::Text{text()};
        default:
            return event::Key{text()};
        }
    }

    ControlMsg message(size_t variant) {
        switch (variant) {
        case 0:
            // Braced initialisers are evaluated from left to right, so repeated text() calls fill
            // the fields in a fixed order and the seed gives the same message with any compiler.
            return msg::Hello{text(), text(), text()};
        case 1:
            return msg::NeedPairing{};
        case 2:
            return msg::Pair{text(), text()};
        case 3:
            return msg::PairOk{text(), text()};
        case 4:
            return msg::Ready{text(), text()};
        case 5:
            return msg::Denied{text()};
        case 6:
            return msg::Input{event(static_cast<size_t>(pick(0, 6)))};
        case 7:
            return msg::UiQuery{optional_text(), optional_text()};
        case 8: {
            msg::UiTree tree;
            // From 0 to 3 nodes, so that a tree without nodes is covered as well.
            const int count = pick(0, 3);
            for (int i = 0; i < count; ++i) {
                tree.nodes.push_back(
                    UiNode{text(),
                           text(),
                           text(),
                           optional_text(),
                           {coordinate(), coordinate(), coordinate(), coordinate()},
                           pick(0, 1) == 1});
            }
            return tree;
        }
        case 9:
            return msg::UiAction{text(), text(), optional_text()};
        case 10:
            return msg::Ok{};
        case 11:
            return msg::Ping{};
        case 12:
            return msg::Pong{};
        case 13:
            return msg::PairStart{text(), text()};
        case 14:
            return msg::PairReply{text(), text()};
        default:
            return msg::PairConfirm{text()};
        }
    }

  private:
    // Both ends are included, which is why callers pass the size of a table minus one. `high` must
    // fit an int.
    int pick(int low, size_t high) {
        return std::uniform_int_distribution<int>(low, static_cast<int>(high))(random_);
    }

    std::mt19937_64 random_;
};

constexpr int rounds_per_variant = 300;

// Equality alone would let -0.0 pass as 0.0; the second encoding must match byte for byte.
TEST(RoundTrip, GeneratedMessagesOfEveryVariantSurviveEncodeAndDecode) {
    // Made once, outside the loops: a generator made anew for each round would repeat the same
    // values.
    Generator generate(20240611);
    for (size_t variant = 0; variant < std::variant_size_v<ControlMsg>; ++variant) {
        for (int round = 0; round < rounds_per_variant; ++round) {
            const ControlMsg original = generate.message(variant);
            const Result<std::string> json = encode(original);
            ASSERT_TRUE(json.ok()) << json.error().message;
            const Result<ControlMsg> decoded = decode_control_msg(json.value());
            ASSERT_TRUE(decoded.ok()) << decoded.error().message << " in " << json.value();
            ASSERT_EQ(decoded.value(), original) << json.value();
            ASSERT_EQ(encode(decoded.value()).value(), json.value());
        }
    }
}

// Events also have a decoder of their own, so they are tested here without the msg::Input around
// them.
TEST(RoundTrip, GeneratedBareEventsOfEveryVariantSurviveEncodeAndDecode) {
    Generator generate(7);
    for (size_t variant = 0; variant < std::variant_size_v<InputEvent>; ++variant) {
        for (int round = 0; round < rounds_per_variant; ++round) {
            const InputEvent original = generate.event(variant);
            const Result<std::string> json = encode(original);
            ASSERT_TRUE(json.ok()) << json.error().message;
            const Result<InputEvent> decoded = decode_input_event(json.value());
            ASSERT_TRUE(decoded.ok()) << decoded.error().message << " in " << json.value();
            ASSERT_EQ(decoded.value(), original) << json.value();
            ASSERT_EQ(encode(decoded.value()).value(), json.value());
        }
    }
}

} // namespace
} // namespace velto
