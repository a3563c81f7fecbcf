/*
 * Runs two QuicEngine objects against each other in memory, on a clock that moves only when a test
 * moves it. EnginePair flushes one engine, hands each datagram to the other and steps `now`; the
 * server engine is created from the client's first datagram, so the client has to send first.
 * Tests usually call handshake(), then act on streams, closes or timeouts and look at the state of
 * both ends. ImpairedWire uses its own loop in place of exchange() to lose, repeat and reverse
 * datagrams, and a last table checks which error code each close reason gives.
 */
#include "quic/quic_engine.h"
#include "support/test_certs.h"
#include "tlsutil/tls_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace velto {
namespace {

using asio::ip::udp;

// One millisecond in Timestamp units, which are therefore nanoseconds: 500 * ms is 500'000'000.
constexpr Timestamp ms = 1'000'000;

// Two engines joined by an in-memory wire and driven by a fake clock: no sockets, no sleeping.
class EnginePair {
  public:
    // Both sides get the same idle timeout, but keep-alive is set on the client alone.
    explicit EnginePair(std::chrono::milliseconds idle = std::chrono::milliseconds(30'000),
                        std::optional<KeepAlive> client_keep_alive = std::nullopt) {
        auto client_config = quic_client_config(testing::fresh_identity("client"));
        auto server_config = quic_server_config(testing::fresh_identity("server"));
        EXPECT_TRUE(client_config.ok() && server_config.ok());
        client_config.value().transport.idle_timeout = idle;
        client_config.value().transport.keep_alive = client_keep_alive;
        server_config.value().transport.idle_timeout = idle;
        server_config_ = server_config.value();
        // The two keys are filled with different fixed values, so the sides do not share one and
        // runs do not vary.
        server_key_.fill(2);
        ResetKey client_key;
        client_key.fill(1);
        // Each engine gets its own address first and the peer's second; exchange() passes the same
        // two the other way round for the server.
        auto client = QuicEngine::client(client_config.value(), "velto", client_addr_, server_addr_,
                                         client_key, now);
        EXPECT_TRUE(client.ok());
        // The local Result hides the member of the same name, hence `this->`.
        this->client = std::move(client.value());
    }

    // One exchange in each direction; `drop_to_client` loses everything the server sends.
    void exchange(bool drop_to_client = false) {
        // The client goes first, so the server's answer to these datagrams travels in the same
        // round.
        for (auto& datagram : client->flush(now)) {
            ++client_sent;
            const auto bytes = as_bytes(datagram);
            // The first datagram is used twice: server() builds the engine from it, and receive()
            // below then processes it like any later one.
            if (!server) {
                auto created = QuicEngine::server(server_config_, bytes, server_addr_, client_addr_,
                                                  server_key_, now);
                ASSERT_TRUE(created.ok()) << created.error().message;
                server = std::move(created.value());
            }
            server->receive(bytes, now);
        }
        if (server) {
            // The server is flushed even when its datagrams are dropped, so it believes it has
            // sent them, as with a real loss.
            for (auto& datagram : server->flush(now)) {
                if (!drop_to_client) {
                    client->receive(as_bytes(datagram), now);
                }
            }
        }
        // Datagrams arrive at the instant they are sent; a whole round, both directions, costs one
        // millisecond.
        now += ms;
    }

    // Advances the clock to the earliest timeout of either engine and runs it.
    void run_next_timeout() {
        Timestamp next = client->next_timeout();
        if (server) {
            next = std::min(next, server->next_timeout());
        }
        // With no timer set on either side, the clock would have nowhere to go. ASSERT leaves only
        // this function, and the calling test carries on.
        ASSERT_NE(next, no_timeout);
        // A deadline may already lie in the past, and the clock must not run backwards.
        now = std::max(now, next);
        // Both engines are told, although perhaps only one of the deadlines has been reached.
        client->on_timeout(now);
        if (server) {
            server->on_timeout(now);
        }
    }

    void handshake() {
        // The limit of 20 rounds turns a stalled handshake into a failure instead of an endless
        // loop.
        for (int round = 0;
             round < 20 && !(client->established() && server && server->established()); ++round) {
            exchange();
        }
        ASSERT_TRUE(client->established())
            << (client->close_reason() ? client->close_reason()->text() : "");
        ASSERT_TRUE(server->established())
            << (server->close_reason() ? server->close_reason()->text() : "");
    }

    // The span only borrows the bytes, so the datagram has to outlive its use.
    static std::span<const uint8_t> as_bytes(const std::string& datagram) {
        return {reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size()};
    }

    Timestamp now = 1'000 * ms;
    // Datagrams the client has sent through exchange().
    size_t client_sent = 0;
    std::unique_ptr<QuicEngine> client;
    // Null until exchange() has delivered the client's first datagram.
    std::unique_ptr<QuicEngine> server;

  private:
    udp::endpoint client_addr_{asio::ip::make_address_v4("10.0.0.1"), 40000};
    udp::endpoint server_addr_{asio::ip::make_address_v4("10.0.0.2"), 45400};
    QuicServerConfig server_config_;
    ResetKey server_key_;
};

// Takes what has arrived so far, possibly nothing, and does not wait. The stream must exist in
// this engine, because the pointer is used unchecked; callers test for null where the peer's
// stream may not have appeared yet.
std::string read_all(QuicEngine& engine, int64_t stream) {
    std::string out(engine.stream(stream)->available(), '\0');
    engine.read(stream, std::as_writable_bytes(std::span(out)));
    return out;
}

TEST(QuicEngine, HandshakeInMemoryConfirmsBothSidesAndExchangesCertificates) {
    EnginePair pair;
    pair.handshake();
    EXPECT_FALSE(pair.client->peer_certificate().empty());
    EXPECT_FALSE(pair.server->peer_certificate().empty());
    // If one engine reported its own certificate instead of the peer's, the two would be the same.
    EXPECT_NE(pair.client->peer_certificate(), pair.server->peer_certificate());
}

TEST(QuicEngine, LostServerFlightIsRetransmittedAfterTimeout) {
    EnginePair pair;
    // This round creates the server and loses its whole first answer.
    pair.exchange(/*drop_to_client=*/true);
    ASSERT_TRUE(pair.server);
    for (int round = 0; round < 10 && !pair.client->established(); ++round) {
        // The clock has to reach a retransmission timer before the next exchange has anything to
        // repeat.
        pair.run_next_timeout();
        pair.exchange();
    }
    EXPECT_TRUE(pair.client->established());
}

TEST(QuicEngine, StreamCarriesDataAndFinishInBothDirections) {
    EnginePair pair;
    pair.handshake();
    auto stream = pair.client->open_stream();
    ASSERT_TRUE(stream.ok());
    ASSERT_TRUE(pair.client->write(stream.value(), "ping").ok());
    ASSERT_TRUE(pair.client->finish(stream.value()).ok());
    pair.exchange();

    auto incoming = pair.server->take_incoming_stream();
    ASSERT_TRUE(incoming.has_value());
    EXPECT_EQ(read_all(*pair.server, *incoming), "ping");
    EXPECT_TRUE(pair.server->stream(*incoming)->fin_received);

    // The client's finish ended only its own direction, so the server can still answer on the same
    // stream, while the client's later write is refused.
    ASSERT_TRUE(pair.server->write(*incoming, "pong").ok());
    pair.exchange();
    EXPECT_EQ(read_all(*pair.client, stream.value()), "pong");
    EXPECT_FALSE(pair.client->write(stream.value(), "late").ok());
}

TEST(QuicEngine, LargeTransferNeedsReadsToExtendFlowControlCredit) {
    EnginePair pair;
    pair.handshake();
    const int64_t stream = pair.client->open_stream().value();
    const std::string payload(3'000'000, 'x');
    // The whole payload is accepted at once and held by the engine, which sends it over the
    // following rounds as credit allows.
    ASSERT_TRUE(pair.client->write(stream, payload).ok());
    size_t received = 0;
    for (int round = 0; round < 20'000 && received < payload.size(); ++round) {
        pair.exchange();
        if (auto incoming = pair.server->take_incoming_stream()) {
            EXPECT_EQ(*incoming, stream);
        }
        // The server knows the stream only once its first data has arrived. Reading in each round
        // is what frees credit for more.
        if (pair.server->stream(stream) != nullptr) {
            received += read_all(*pair.server, stream).size();
        }
    }
    EXPECT_EQ(received, payload.size());
}

// A deterministic bad wire: every n-th datagram lost or sent twice, each batch reversed.
struct Impairment {
    const char* name;
    // Zero turns an impairment off, here and in the field below.
    int drop_every = 0;
    int duplicate_every = 0;
    bool reverse = false;
};

// The caller keeps `counter` between batches, so the pattern runs on across rounds however small
// each batch is. With drop_every 5, duplicate_every 3 and reverse, a first batch of 1 to 6 comes
// out as 6 6 4 3 3 2 1. Number 15 matches both rules and is dropped, as that is checked first.
std::vector<std::string>
impair(std::vector<std::string> batch, const Impairment& how, int& counter) {
    std::vector<std::string> out;
    for (auto& datagram : batch) {
        ++counter;
        if (how.drop_every != 0 && counter % how.drop_every == 0) {
            continue;
        }
        if (how.duplicate_every != 0 && counter % how.duplicate_every == 0) {
            // The copy has to come before the move below, which empties the datagram.
            out.push_back(datagram);
        }
        out.push_back(std::move(datagram));
    }
    if (how.reverse) {
        std::reverse(out.begin(), out.end());
    }
    return out;
}

// Byte i is (i * 7 + seed) % 251, so seed 1 starts 1, 8, 15. The pattern repeats only every 251
// bytes, so a lost, repeated or misplaced piece shows up unless the shift is a multiple of 251.
std::string patterned(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 251);
    }
    return bytes;
}

class ImpairedWire : public ::testing::TestWithParam<Impairment> {};

TEST_P(ImpairedWire, BothDirectionsDeliverEveryByteOnceAndInOrder) {
    const Impairment& how = GetParam();
    EnginePair pair;
    // The handshake runs over a clean wire; only the transfer below is impaired.
    pair.handshake();
    const int64_t stream = pair.client->open_stream().value();
    const std::string up = patterned(200'000, 1);
    const std::string down = patterned(200'000, 2);
    ASSERT_TRUE(pair.client->write(stream, up).ok());
    ASSERT_TRUE(pair.client->finish(stream).ok());

    std::string received_up, received_down;
    bool answered = false;
    // One counter for each direction, so traffic one way does not shift the pattern of the other.
    int to_server = 0, to_client = 0;
    for (int round = 0;
         round < 20'000 && (received_up.size() < up.size() || received_down.size() < down.size());
         ++round) {
        for (const auto& datagram : impair(pair.client->flush(pair.now), how, to_server)) {
            pair.server->receive(EnginePair::as_bytes(datagram), pair.now);
        }
        for (const auto& datagram : impair(pair.server->flush(pair.now), how, to_client)) {
            pair.client->receive(EnginePair::as_bytes(datagram), pair.now);
        }
        if (auto incoming = pair.server->take_incoming_stream()) {
            ASSERT_EQ(*incoming, stream);
        }
        if (pair.server->stream(stream) != nullptr) {
            received_up += read_all(*pair.server, stream);
            // Answers as soon as the stream appears, without waiting for all of `up`, so both
            // directions carry data at the same time.
            if (!answered) {
                ASSERT_TRUE(pair.server->write(stream, down).ok());
                ASSERT_TRUE(pair.server->finish(stream).ok());
                answered = true;
            }
        }
        // No null check is needed here: the client opened this stream itself before the loop.
        received_down += read_all(*pair.client, stream);
        pair.now += ms;
        // Time moves in steps of one millisecond, and any timer that has come due is run. Without
        // this, a loss with nothing sent after it might never be repaired.
        for (auto* engine : {pair.client.get(), pair.server.get()}) {
            if (engine->next_timeout() <= pair.now) {
                engine->on_timeout(pair.now);
            }
        }
    }
    // Compared inside EXPECT_TRUE so that a failure prints the sizes and not 200'000 bytes of each
    // text.
    EXPECT_TRUE(received_up == up) << how.name << ": " << received_up.size() << " bytes up";
    EXPECT_TRUE(received_down == down) << how.name << ": " << received_down.size() << " down";
    EXPECT_TRUE(pair.server->stream(stream)->fin_received);
    EXPECT_TRUE(pair.client->stream(stream)->fin_received);
    EXPECT_TRUE(pair.client->established());
    EXPECT_TRUE(pair.server->established());
}

INSTANTIATE_TEST_SUITE_P(QuicEngine,
                         ImpairedWire,
                         ::testing::Values(Impairment{"dropped", 4, 0, false},
                                           Impairment{"duplicated", 0, 2, false},
                                           Impairment{"reordered", 0, 0, true},
                                           Impairment{"all three", 5, 3, true}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // gtest allows only letters, digits and underscores in a test name,
                             // so "all three" becomes "all_three".
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST(QuicEngine, ApplicationCloseReachesPeerAndBothSidesEndAfterTheirPeriods) {
    EnginePair pair;
    pair.handshake();
    pair.client->close(7, pair.now);
    EXPECT_EQ(pair.client->state(), QuicEngine::State::closing);
    pair.exchange();
    // The side that closes is closing and the side told of it is draining; each leaves its state
    // by a timer, which the loop below runs.
    ASSERT_EQ(pair.server->state(), QuicEngine::State::draining);
    const auto& reason = pair.server->close_reason();
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->origin, CloseReason::Origin::peer);
    EXPECT_TRUE(reason->application);
    EXPECT_EQ(reason->code, 7u);
    for (int round = 0; round < 10 && (pair.client->state() != QuicEngine::State::closed ||
                                       pair.server->state() != QuicEngine::State::closed);
         ++round) {
        pair.run_next_timeout();
    }
    EXPECT_EQ(pair.client->state(), QuicEngine::State::closed);
    EXPECT_EQ(pair.server->state(), QuicEngine::State::closed);
}

TEST(QuicEngine, ServerLetsThePeerOpenOneBidirectionalStreamOnly) {
    EnginePair pair;
    pair.handshake();
    ASSERT_TRUE(pair.client->open_stream().ok());
    // No datagram passes between the two calls, so the client itself refuses the second stream
    // from the limit it learned in the handshake.
    EXPECT_FALSE(pair.client->open_stream().ok());
}

TEST(QuicEngine, ClosingSideRepeatsItsCloseOnlyAtPowersOfTwoOfPacketsReceived) {
    EnginePair pair;
    pair.handshake();
    pair.client->close(0, pair.now);
    // Takes out the first close packet, so that the loop counts repeats only.
    ASSERT_EQ(pair.client->flush(pair.now).size(), 1u);
    // Not a packet the client can decrypt, yet receiving it still counts towards the repeats.
    const std::string noise(1200, 'x');
    std::vector<int> answered;
    for (int packet = 1; packet <= 20; ++packet) {
        pair.client->receive(EnginePair::as_bytes(noise), pair.now);
        if (!pair.client->flush(pair.now).empty()) {
            answered.push_back(packet);
        }
    }
    // Twenty packets draw five answers, so the replies grow far more slowly than what comes in.
    EXPECT_EQ(answered, (std::vector<int>{1, 2, 4, 8, 16}));
}

TEST(QuicEngine, SilentConnectionEndsAtIdleTimeout) {
    EnginePair pair(std::chrono::milliseconds(500));
    pair.handshake();
    const Timestamp quiet_since = pair.now;
    for (int round = 0; round < 50 && pair.client->state() != QuicEngine::State::closed; ++round) {
        pair.run_next_timeout();
        // Flushed and thrown away, so the server hears nothing and has no reason to answer.
        pair.client->flush(pair.now); // sent into the void
    }
    ASSERT_EQ(pair.client->state(), QuicEngine::State::closed);
    EXPECT_EQ(pair.client->close_reason()->origin, CloseReason::Origin::timeout);
    EXPECT_GE(pair.now - quiet_since, 500 * ms);
}

TEST(QuicEngine, KeepAliveHoldsAQuietConnectionOpenLongPastTheIdleTimeoutWithFewPackets) {
    EnginePair pair(std::chrono::milliseconds(1'500), KeepAlive{});
    pair.handshake();
    const Timestamp quiet_since = pair.now;
    // Subtracted below to leave out the handshake. Ten seconds with a probe every half second make
    // about 20 datagrams, so the limit of 40 leaves room for acknowledgements.
    const size_t sent_before = pair.client_sent;
    while (pair.now - quiet_since < 10'000 * ms && pair.client->established()) {
        pair.run_next_timeout();
        pair.exchange();
    }
    EXPECT_TRUE(pair.client->established());
    EXPECT_TRUE(pair.server->established());
    // About one probe per half second of quiet (and the odd acknowledgement), not a stream.
    EXPECT_LE(pair.client_sent - sent_before, 40u);
}

TEST(QuicEngine, KeepAliveCountsASilentPeerAsLostAfterTheLossTime) {
    // With an idle timeout of 30 seconds, an end after about two can only come from keep-alive.
    EnginePair pair(std::chrono::milliseconds(30'000), KeepAlive{});
    pair.handshake();
    // The last exchange() of the handshake moved the clock on by one millisecond after delivering,
    // so the client last heard the server one step earlier.
    const Timestamp last_heard = pair.now - ms;
    for (int round = 0; round < 200 && pair.client->state() != QuicEngine::State::closed; ++round) {
        pair.run_next_timeout();
        // Only the server's datagrams are lost. The client's still arrive, which is how its close
        // reaches the server.
        pair.exchange(/*drop_to_client=*/true);
    }
    ASSERT_EQ(pair.client->state(), QuicEngine::State::closed);
    const auto& reason = pair.client->close_reason();
    EXPECT_EQ(reason->origin, CloseReason::Origin::timeout);
    EXPECT_EQ(reason->error().code, ErrorCode::timeout);
    EXPECT_GE(pair.now - last_heard, 2'000 * ms);
    // The ten milliseconds of slack allow for the steps that exchange() adds to the clock.
    EXPECT_LE(pair.now - last_heard, 2'010 * ms);
    // The client said goodbye on its way out: the agent need not wait for its idle timeout.
    EXPECT_EQ(pair.server->state(), QuicEngine::State::draining);
}

struct ReasonCase {
    const char* label;
    CloseReason reason;
    ErrorCode code;
};

void PrintTo(const ReasonCase& c, std::ostream* os) {
    *os << c.label;
}

class CloseReasonCodeTest : public ::testing::TestWithParam<ReasonCase> {};

// The kind of failure follows from origin, application flag and code together: code 0 from the
// peer means refused, while a local application close with code 0 means internal.
TEST_P(CloseReasonCodeTest, EachWayAConnectionEndsHasOneKindOfFailure) {
    EXPECT_EQ(GetParam().reason.error().code, GetParam().code);
}

using Origin = CloseReason::Origin;
// QUIC carries a TLS alert as 0x100 plus the alert number, so 0x178 is alert 120 and 0x12a is
// alert 42. Both give the tls code whichever side raised them, just as 0xa gives protocol from
// either side.
INSTANTIATE_TEST_SUITE_P(
    Table,
    CloseReasonCodeTest,
    ::testing::Values(
        ReasonCase{"idle_timeout", {Origin::timeout, false, 0, "silent"}, ErrorCode::timeout},
        ReasonCase{
            "unreachable", {Origin::unreachable, false, 0, "no route"}, ErrorCode::unreachable},
        ReasonCase{"peer_alert", {Origin::peer, false, 0x178, ""}, ErrorCode::tls},
        ReasonCase{"own_alert", {Origin::local, false, 0x12a, "TLS"}, ErrorCode::tls},
        ReasonCase{"peer_application_close", {Origin::peer, true, 0, ""}, ErrorCode::refused},
        ReasonCase{"peer_reset", {Origin::peer, false, 0, ""}, ErrorCode::refused},
        ReasonCase{"peer_protocol_violation", {Origin::peer, false, 0xa, ""}, ErrorCode::protocol},
        ReasonCase{"own_protocol_finding", {Origin::local, false, 0xa, ""}, ErrorCode::protocol},
        ReasonCase{"own_close", {Origin::local, true, 0, "closed"}, ErrorCode::internal}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
