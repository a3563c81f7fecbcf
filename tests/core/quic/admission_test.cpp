// Who gets one of the places for connections not yet authorised: keys and addresses in
// memory, no sockets.
#include "quic/admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto {
namespace {

using Action = Admission::Decision::Action;

asio::ip::address at(const std::string& text) {
    return asio::ip::make_address(text);
}

// Distinct keys standing for connections.
class Keys {
  public:
    Admission::Key next() { return &slots_.at(used_++); }
    Admission::Key operator[](std::size_t i) const { return &slots_.at(i); }

  private:
    std::vector<char> slots_ = std::vector<char>(256);
    std::size_t used_ = 0;
};

// Admits whatever `decide` lets in; returns what it decided.
Admission::Decision arrive(Admission& admission, Keys& keys, const std::string& from, bool proven) {
    const auto decision = admission.decide(at(from), proven);
    if (decision.action == Action::admit) {
        if (decision.displaced != nullptr) {
            admission.remove(decision.displaced);
        }
        admission.add(keys.next(), at(from), proven);
    }
    return decision;
}

// Spoofed senders fill the places that need no proof, real ones that proved their address
// fill the rest: a newcomer that proves its address still gets in, in the oldest one's place.
TEST(AdmissionTest, ManySendersFillingEveryPlaceCannotShutOutAProvenNewcomer) {
    Admission admission({.total = 64, .per_address = 8});
    Keys keys;
    for (int sender = 2; sender < 6; ++sender) {
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(arrive(admission, keys, "127.0.0." + std::to_string(sender), false).action,
                      Action::admit);
        }
    }
    // Half are taken: everyone has to prove the address from now on.
    EXPECT_EQ(arrive(admission, keys, "127.0.0.9", false).action, Action::retry);
    for (int sender = 10; sender < 14; ++sender) {
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(arrive(admission, keys, "127.0.0." + std::to_string(sender), true).action,
                      Action::admit);
        }
    }
    ASSERT_EQ(admission.size(), 64u);

    EXPECT_EQ(arrive(admission, keys, "127.0.0.1", false).action, Action::retry);
    const auto newcomer = arrive(admission, keys, "127.0.0.1", true);
    EXPECT_EQ(newcomer.action, Action::admit);
    EXPECT_EQ(newcomer.displaced, keys[0]);
    EXPECT_EQ(admission.size(), 64u);
    // The next one displaces the next oldest; a sender at its cap displaces nobody.
    EXPECT_EQ(arrive(admission, keys, "127.0.0.20", true).displaced, keys[1]);
    EXPECT_EQ(arrive(admission, keys, "127.0.0.10", true).action, Action::ignore);
}

struct SenderCase {
    const char* label;
    const char* first;
    const char* other;
    // Whether the two addresses count as one sender.
    bool same;
};

void PrintTo(const SenderCase& c, std::ostream* out) {
    *out << c.label;
}

class AdmissionSenderTest : public ::testing::TestWithParam<SenderCase> {};

TEST_P(AdmissionSenderTest, TheLimitPerSenderCountsAddressesThatBelongTogether) {
    const auto& c = GetParam();
    Admission admission({.total = 64, .per_address = 2});
    Keys keys;
    ASSERT_EQ(arrive(admission, keys, c.first, false).action, Action::admit);
    ASSERT_EQ(arrive(admission, keys, c.first, false).action, Action::admit);
    EXPECT_EQ(arrive(admission, keys, c.other, false).action,
              c.same ? Action::retry : Action::admit);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    AdmissionSenderTest,
    ::testing::Values(
        SenderCase{"ipv4_address", "192.168.1.20", "192.168.1.21", false},
        SenderCase{"ipv6_same_64", "2001:db8:1:2::1", "2001:db8:1:2:ffff:1:2:3", true},
        SenderCase{"ipv6_other_64", "2001:db8:1:2::1", "2001:db8:1:3::1", false},
        SenderCase{"ipv4_mapped_is_ipv4", "192.168.1.20", "::ffff:192.168.1.20", true},
        SenderCase{"ipv4_is_not_an_ipv6_prefix", "192.168.1.20", "c0a8:114::1", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(AdmissionTest, AnAuthorisedOrEndedConnectionFreesItsPlace) {
    Admission admission({.total = 4, .per_address = 8});
    Keys keys;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(arrive(admission, keys, "10.0.0.1", true).action, Action::admit);
    }
    admission.remove(keys[2]);
    admission.remove(keys[2]);
    const auto next = arrive(admission, keys, "10.0.0.2", true);
    EXPECT_EQ(next.action, Action::admit);
    EXPECT_EQ(next.displaced, nullptr);
}

} // namespace
} // namespace velto
