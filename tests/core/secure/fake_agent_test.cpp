// A fake agent answers in a real agent's place and records everything a controller sends while
// a person pairs with the right PIN. Over "velto/2" nothing in that record confirms any of the
// 10^6 PINs; over "velto/1" the controller's proof gives the PIN away, which is why that
// pairing waits for the person's consent.
#include "proto/framing.h"
#include "proto/pairing.h"
#include "secure/peer_state.h"
#include "proto/pin_exchange.h"
#include "secure/session.h"
#include "support/block_on.h"
#include "support/quic_loopback.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "tlsutil/tls_config.h"

#include <gnutls/crypto.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace velto {
namespace {

using namespace std::chrono_literals;

// The PIN the person reads off the real agent and types.
constexpr const char* real_pin = "493817";
// The PIN the fake agent answers a share with: it has to commit to one.
constexpr const char* fake_guess = "123456";

// What the fake agent saw of one pairing attempt.
struct Record {
    // Every message the controller sent, in order.
    std::vector<ControlMsg> sent;
    // Public to anyone who terminates the TLS connection.
    std::string controller_fp;
    // The exchange the fake agent answered a share with (for `fake_guess`), if any.
    std::optional<PinExchange> answered;
};

std::vector<std::string> texts_of(const ControlMsg& message) {
    return std::visit(
        [](const auto& m) -> std::vector<std::string> {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, msg::Hello>) {
                return {m.name, m.role, m.fp};
            } else if constexpr (std::is_same_v<M, msg::Pair>) {
                return {m.name, m.tag_c};
            } else if constexpr (std::is_same_v<M, msg::PairStart>) {
                return {m.name, m.share};
            } else if constexpr (std::is_same_v<M, msg::PairConfirm>) {
                return {m.tag};
            } else {
                ADD_FAILURE() << "a controller sent " << variant_name(ControlMsg(m));
                return {};
            }
        },
        message);
}

// Plays the agent for one connection: asks for pairing, answers a share as an agent whose PIN
// were `fake_guess` (with the identity in place of its share when `bad_share`), refuses an
// older proof, and records everything until the controller leaves.
asio::awaitable<void> play_agent(QuicServerEndpoint& server,
                                 const Identity& own,
                                 Record& record,
                                 bool bad_share = false) {
    auto accepted = co_await server.accept();
    if (!accepted) {
        co_return;
    }
    if (auto up = co_await accepted.value()->wait_established(); !up) {
        co_return;
    }
    QuicConnection& connection = *accepted.value();
    record.controller_fp = peer_fp(connection).value_or("");
    auto stream = co_await connection.accept_stream();
    if (!stream) {
        co_return;
    }
    for (;;) {
        auto read = co_await read_msg(*stream.value());
        if (!read || !read.value()) {
            co_return;
        }
        record.sent.push_back(*read.value());
        const ControlMsg& message = record.sent.back();
        std::optional<ControlMsg> answer;
        if (std::holds_alternative<msg::Hello>(message)) {
            answer = msg::NeedPairing{};
        } else if (const auto* start = std::get_if<msg::PairStart>(&message)) {
            auto session_id = co_await pin_exchange_session_id(connection);
            auto exchange =
                PinExchange::start(cpace::Role::responder, fake_guess, record.controller_fp,
                                   own.fingerprint, session_id.value())
                    .value();
            if (exchange.receive(start->share)) {
                answer = msg::PairReply{bad_share ? std::string(64, '0') : exchange.share_hex(),
                                        exchange.tag_hex()};
            }
            record.answered.emplace(std::move(exchange));
        } else if (std::holds_alternative<msg::Pair>(message)) {
            answer = msg::Denied{"пейринг не прошёл (PIN/MITM)"};
        }
        if (answer) {
            (void)co_await write_msg(*stream.value(), *answer);
        }
    }
}

// Every PIN from 000000 to 999999 that the record confirms: one whose older proof is a value
// the controller sent; or, for the one PIN the fake agent's answer committed it to, one whose
// exchange confirmation the controller sent. Shares confirm nothing by themselves: each is a
// random multiple of a point derived from the PIN, and any point fits any PIN.
std::vector<std::string> confirmed_pins(const Record& record, const std::string& agent_fp) {
    std::vector<std::string> values;
    for (const ControlMsg& message : record.sent) {
        for (std::string& text : texts_of(message)) {
            values.push_back(std::move(text));
        }
    }
    // The same values as bytes, where they are hex.
    std::vector<std::string> decoded;
    for (const std::string& value : values) {
        if (auto bytes = from_hex(value, value.size() / 2)) {
            decoded.push_back(std::move(*bytes));
        }
    }
    const std::string proof_input =
        std::string(controller_proof_label) + "|" + record.controller_fp + "|" + agent_fp;
    std::mutex found_mutex;
    std::vector<std::string> found;
    auto search = [&](int from, int to) {
        char pin[12];
        unsigned char proof[32];
        for (int n = from; n < to; ++n) {
            std::snprintf(pin, sizeof pin, "%06d", n);
            bool confirmed = false;
            gnutls_hmac_fast(GNUTLS_MAC_SHA256, pin, 6, proof_input.data(), proof_input.size(),
                             proof);
            for (const std::string& bytes : decoded) {
                confirmed |= bytes.size() == sizeof proof &&
                             std::memcmp(bytes.data(), proof, sizeof proof) == 0;
            }
            if (record.answered && std::strcmp(pin, fake_guess) == 0) {
                for (const std::string& value : values) {
                    confirmed |= record.answered->tag_matches(value);
                }
            }
            if (confirmed) {
                std::lock_guard lock(found_mutex);
                found.emplace_back(pin);
            }
        }
    };
    // Two halves side by side keep the million candidates within a couple of seconds.
    std::thread upper(search, 500'000, 1'000'000);
    search(0, 500'000);
    upper.join();
    std::sort(found.begin(), found.end());
    return found;
}

struct FakeAgentCase {
    const char* label;
    const char* protocol;
    // The person agreed to the older pairing.
    bool consent;
    const char* error;
    std::vector<std::string> confirmed;
};

void PrintTo(const FakeAgentCase& c, std::ostream* out) {
    *out << c.label;
}

class FakeAgentTest : public ::testing::TestWithParam<FakeAgentCase> {};

TEST_P(FakeAgentTest, RecordOfAPairingWithTheRightPinConfirmsOnlyWhatItShould) {
    const auto& c = GetParam();
    const Identity fake = testing::fresh_identity("agent");
    testing::QuicLoopback loopback(quic_server_config(fake, {.alpn = {c.protocol}}).value());
    Record record;
    auto agent = loopback.runtime.spawn(play_agent(*loopback.server, fake, record));

    testing::TempDir controller_dir;
    ConnectOptions options;
    options.data_dir = controller_dir.path();
    options.idle_timeout = 5s;
    options.legacy_pairing = c.consent;
    auto attempt = testing::block(loopback.runtime,
                                  connect(loopback.address(), testing::fresh_identity("controller"),
                                          "пульт", std::string(real_pin), options));
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error().message, c.error);
    // The fake agent reads on until the controller, having given up, closes the connection.
    agent.join();

    ASSERT_FALSE(record.sent.empty());
    EXPECT_EQ(confirmed_pins(record, fake.fingerprint), c.confirmed);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    FakeAgentTest,
    ::testing::Values(
        // The controller checks the fake agent's confirmation, finds it wrong and leaves:
        // Hello and its share are all there is.
        FakeAgentCase{"newer_protocol", "velto/2", false, "пейринг не прошёл (PIN/MITM)", {}},
        // Without consent nothing derived from the PIN is sent at all.
        FakeAgentCase{"older_protocol_without_consent",
                      "velto/1",
                      false,
                      "этот компьютер поддерживает только старый, менее надёжный пейринг — "
                      "нужно согласие",
                      {}},
        FakeAgentCase{"older_protocol_with_consent",
                      "velto/1",
                      true,
                      "пейринг не прошёл (PIN/MITM)",
                      {real_pin}}),
    [](const auto& info) { return std::string(info.param.label); });

// The controller aborts on an agent share that is no valid point, before it could test
// anything, and says so with its own code.
TEST(FakeAgentShareTest, ShareThatIsNoPointAbortsThePairing) {
    const Identity fake = testing::fresh_identity("agent");
    testing::QuicLoopback loopback(quic_server_config(fake).value());
    Record record;
    auto agent = loopback.runtime.spawn(play_agent(*loopback.server, fake, record, true));
    testing::TempDir controller_dir;
    auto attempt = testing::block(
        loopback.runtime, connect(loopback.address(), testing::fresh_identity("controller"),
                                  "пульт", std::string(real_pin), {controller_dir.path(), 5s}));
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error().message, "пейринг прерван: неверные данные обмена");
    EXPECT_EQ(attempt.error().code, ErrorCode::pairing_aborted);
    agent.join();
    EXPECT_EQ(record.sent.size(), 2u);
}

} // namespace
} // namespace velto
