/*
 * Runs real client and server endpoints over UDP on the loopback interface, with real time and
 * real threads. QuicLoopback holds the runtime and the server, and connect() returns both ends of
 * a new connection. Most tests spawn one side as a task, block the test thread on a coroutine for
 * the other, and join the task before reading what it wrote. Data usually travels as frames with a
 * four-byte length, made by frame(), read by read_frame() and sent back by echo().
 */
#include "support/block_on.h"
#include "support/quic_loopback.h"
#include "support/test_certs.h"
#include "tlsutil/tls_config.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

namespace velto {
namespace {

using namespace std::chrono_literals;
using testing::QuicLoopback;

// Each call makes a fresh identity, so two configurations do not share a certificate.
QuicServerConfig server_config(std::chrono::milliseconds idle = 30'000ms) {
    auto config = quic_server_config(testing::fresh_identity("server"));
    config.value().transport.idle_timeout = idle;
    return config.value();
}

QuicClientConfig client_config(std::chrono::milliseconds idle = 30'000ms) {
    auto config = quic_client_config(testing::fresh_identity("client"));
    config.value().transport.idle_timeout = idle;
    return config.value();
}

// The length goes first, most significant byte first: 1'500 is 0x5dc and becomes 00 00 05 dc. Each
// cast keeps the low eight bits of the shifted value.
std::string frame(const std::string& payload) {
    const uint32_t size = static_cast<uint32_t>(payload.size());
    std::string framed{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                       static_cast<char>(size >> 8), static_cast<char>(size)};
    return framed + payload;
}

// Reads one length-prefixed frame; nullopt at a clean end of stream.
asio::awaitable<std::optional<std::string>> read_frame(QuicStream& stream) {
    std::array<std::byte, 4> header;
    auto got = co_await stream.read_exact(header);
    // Less than a full header also covers a read error and an end inside the header; the caller
    // sees nullopt for all of them.
    if (got.filled < header.size()) {
        co_return std::nullopt;
    }
    const uint32_t size = (std::to_integer<uint32_t>(header[0]) << 24) |
                          (std::to_integer<uint32_t>(header[1]) << 16) |
                          (std::to_integer<uint32_t>(header[2]) << 8) |
                          std::to_integer<uint32_t>(header[3]);
    // A length of 0 reads into an empty buffer and returns an empty string, which is a frame and
    // differs from the nullopt that means no frame.
    std::string payload(size, '\0');
    got = co_await stream.read_exact(std::as_writable_bytes(std::span(payload)));
    if (got.filled < size) {
        co_return std::nullopt;
    }
    co_return payload;
}

// Echoes frames until the client finishes, then finishes too. Reports how it ended.
asio::awaitable<void> echo(std::shared_ptr<QuicConnection> connection, std::string& ended) {
    // The connection is held by value and lives at least as long as this coroutine, while `ended`
    // is a reference and must outlive the task.
    auto stream = co_await connection->accept_stream();
    if (!stream) {
        ended = stream.error().message;
        co_return;
    }
    // An empty frame does not end the loop, because the condition tests whether there is a payload
    // and not what it holds.
    while (auto payload = co_await read_frame(*stream.value())) {
        co_await stream.value()->write_all(frame(*payload));
    }
    ended = "clean end";
    co_await stream.value()->finish();
}

TEST(QuicLoopback, StreamEchoesFramesAndFinishIsSeenAsCleanEnd) {
    QuicLoopback loopback(server_config());
    auto pair = loopback.connect(client_config());
    ASSERT_TRUE(pair.client.connection) << pair.client.error;
    ASSERT_TRUE(pair.server.connection) << pair.server.error;
    std::string server_ended;
    auto server_task = loopback.runtime.spawn(echo(pair.server.connection, server_ended));

    // From a frame that is only a header, through one too large for a single 1500-byte packet, to
    // one that needs thousands of them.
    const std::vector<std::string> payloads = {
        "", "x", std::string(40, 'a'), std::string(1'500, 'b'), std::string(3'000'000, 'c')};
    // The coroutine reaches its captures through the lambda object, so the lambda is a named
    // variable that lives until block_on() has returned.
    auto client = [&]() -> asio::awaitable<std::string> {
        auto stream = co_await pair.client.connection->open_stream();
        if (!stream) {
            co_return stream.error().message;
        }
        for (const auto& payload : payloads) {
            if (auto sent = co_await stream.value()->write_all(frame(payload)); !sent) {
                co_return sent.error().message;
            }
            auto echoed = co_await read_frame(*stream.value());
            if (!echoed || *echoed != payload) {
                co_return "echo differs for " + std::to_string(payload.size()) + " bytes";
            }
        }
        // The client has to finish first: echo() finishes its side only after seeing this end, and
        // the read below waits for that.
        co_await stream.value()->finish();
        std::array<std::byte, 1> rest;
        auto end = co_await stream.value()->read_exact(rest);
        // No bytes and no error is the peer's finish; a connection that broke off would set the
        // error.
        co_return end.filled == 0 && !end.error ? "ok" : "no clean end";
    };
    EXPECT_EQ(loopback.runtime.block_on(client()), "ok");
    // Joined before the check, because the task writes server_ended.
    server_task.join();
    EXPECT_EQ(server_ended, "clean end");
}

// A thread outside the runtime sends its bytes itself while the connection is idle and
// queues them for the strand while it is busy; either way they arrive whole and in order.
TEST(QuicLoopback, WritesQueuedFromOtherThreadsArriveWholeAndInEachThreadsOrder) {
    QuicLoopback loopback(server_config());
    auto pair = loopback.connect(client_config());
    ASSERT_TRUE(pair.client.connection) << pair.client.error;
    ASSERT_TRUE(pair.server.connection) << pair.server.error;
    constexpr int per_thread = 500;
    // Each character names one writer thread and is the first byte of its payloads.
    const std::string names = "ab";
    std::vector<std::string> received;
    auto collect = [&]() -> asio::awaitable<bool> {
        auto stream = co_await pair.server.connection->accept_stream();
        if (!stream) {
            co_return false;
        }
        // Stops by count, at 1'000 frames for two writers, since the client does not finish the
        // stream.
        while (received.size() < names.size() * per_thread) {
            auto payload = co_await read_frame(*stream.value());
            if (!payload) {
                co_return false;
            }
            received.push_back(*payload);
        }
        co_return true;
    };
    // Stays empty unless the task stores a result, so the check below tells "never got there" from
    // "failed".
    std::optional<bool> collected;
    auto collect_within = [&]() -> asio::awaitable<void> {
        collected = co_await testing::within(QuicLoopback::limit, collect());
    };
    auto server_task = loopback.runtime.spawn(collect_within());
    // ASSERT contains a plain return and cannot be used in a coroutine, so an error becomes
    // nullptr and is checked outside.
    auto open = [&]() -> asio::awaitable<std::unique_ptr<QuicStream>> {
        auto stream = co_await pair.client.connection->open_stream();
        co_return stream ? std::move(stream.value()) : nullptr;
    };
    auto stream = loopback.runtime.block_on(open());
    ASSERT_TRUE(stream);
    std::vector<std::thread> writers;
    // Both writers may add to it at the same time, hence the atomic.
    std::atomic<int> refused = 0;
    for (const char name : names) {
        // `name` is captured by value because the loop variable is gone while the thread still
        // runs. The rest is captured by reference and outlives the joins below.
        writers.emplace_back([&, name] {
            for (int i = 0; i < per_thread; ++i) {
                if (!stream->queue_write(frame(name + std::to_string(i)))) {
                    ++refused;
                }
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // After this the task no longer touches `received` and `collected`, so the test thread can
    // read them without a lock.
    server_task.join();
    EXPECT_EQ(refused, 0);
    ASSERT_EQ(collected, std::optional<bool>(true));
    std::map<char, int> next;
    for (const auto& payload : received) {
        ASSERT_FALSE(payload.empty());
        // Holds the next number expected from each writer, starting at 0. The order a0 b0 a1
        // passes because writers may interleave; a1 before a0 fails, as "1" meets an expected "0".
        EXPECT_EQ(payload.substr(1), std::to_string(next[payload[0]]++)) << payload;
    }
    EXPECT_EQ(next['a'], per_thread);
    EXPECT_EQ(next['b'], per_thread);
}

// The pairing's session identifier rests on this: one connection, one secret both ends share.
TEST(QuicLoopback, ExporterGivesBothEndsTheSameBytesAndEveryConnectionOthers) {
    QuicLoopback loopback(server_config());
    const std::string label = "EXPORTER-velto-test";
    auto exported = [&](QuicConnection& connection, const std::string& with_label) {
        auto bytes =
            testing::block(loopback.runtime, connection.export_keying_material(with_label, 32));
        EXPECT_TRUE(bytes) << bytes.error().message;
        return bytes ? bytes.value() : std::string();
    };
    std::vector<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        auto pair = loopback.connect(client_config());
        ASSERT_TRUE(pair.client.connection && pair.server.connection);
        const std::string client_side = exported(*pair.client.connection, label);
        // A failed export yields an empty string on either side, and two of those would match
        // below, so the size is checked first.
        EXPECT_EQ(client_side.size(), 32u);
        EXPECT_EQ(client_side, exported(*pair.server.connection, label));
        EXPECT_NE(client_side, exported(*pair.client.connection, label + "-other"));
        seen.push_back(client_side);
    }
    // Same label and length on two connections, so only the connection itself can make the
    // difference.
    EXPECT_NE(seen[0], seen[1]);
}

TEST(QuicLoopback, SilentConnectionEndsAtTheIdleTimeoutOnBothSides) {
    QuicLoopback loopback(server_config(300ms));
    auto pair = loopback.connect(client_config(300ms));
    ASSERT_TRUE(pair.client.connection && pair.server.connection);
    // The limit keeps a timer that never fires from hanging the test.
    auto client_end = loopback.runtime.block_on(
        testing::within(QuicLoopback::limit, pair.client.connection->wait_closed()));
    // The server may have ended while the client was being awaited, so wait_closed() must also
    // report an end that is already past.
    auto server_end = loopback.runtime.block_on(
        testing::within(QuicLoopback::limit, pair.server.connection->wait_closed()));
    EXPECT_EQ(client_end.origin, CloseReason::Origin::timeout) << client_end.text();
    EXPECT_EQ(server_end.origin, CloseReason::Origin::timeout) << server_end.text();
}

// The server's connection is moved into echo(), not copied: a pointer left in `pair` would keep it
// alive after echo() returns, and the close this test waits for would not come from there.
TEST(QuicLoopback, WaitIdleReturnsOnceThePeerClosedAfterOurFinish) {
    QuicLoopback loopback(server_config());
    auto pair = loopback.connect(client_config());
    ASSERT_TRUE(pair.client.connection && pair.server.connection);
    std::string server_ended;
    // The server echoes until the finish, then drops its connection, which closes it.
    auto server_task =
        loopback.runtime.spawn(echo(std::move(pair.server.connection), server_ended));
    auto client = [&]() -> asio::awaitable<bool> {
        auto stream = co_await pair.client.connection->open_stream();
        co_await stream.value()->write_all(frame("bye"));
        // Waiting for the echo shows that the server has accepted the stream before the client
        // finishes it.
        co_await read_frame(*stream.value());
        co_await stream.value()->finish();
        co_await testing::within(QuicLoopback::limit, [&]() -> asio::awaitable<bool> {
            co_await pair.endpoint->wait_idle();
            co_return true;
        }());
        co_return true;
    };
    loopback.runtime.block_on(client());
    server_task.join();
    const auto reason = loopback.runtime.block_on(pair.client.connection->wait_closed());
    // Dropping the connection reaches the client as an ordinary application close with code 0, not
    // as a timeout or a transport error.
    EXPECT_EQ(reason.origin, CloseReason::Origin::peer) << reason.text();
    EXPECT_TRUE(reason.application);
    EXPECT_EQ(reason.code, 0u);
}

TEST(QuicLoopback, ClosingTheServerFailsPendingReadsOnBothSidesAndFreesThePort) {
    QuicLoopback loopback(server_config());
    // Noted before the close, to open the same port again at the end.
    const uint16_t port = loopback.server->port();
    auto pair = loopback.connect(client_config());
    ASSERT_TRUE(pair.client.connection && pair.server.connection);

    auto client_stream =
        loopback.runtime.block_on([&]() -> asio::awaitable<std::unique_ptr<QuicStream>> {
            auto stream = co_await pair.client.connection->open_stream();
            // Opening a stream sends nothing in QUIC; the server learns of it from the first data.
            co_await stream.value()->write_all("x");
            co_return std::move(stream.value());
        }());
    ReadOutcome server_read;
    ReadOutcome client_read;
    // Takes its inputs as parameters, which are kept in the coroutine's own frame, so it does not
    // depend on captures.
    auto pending_read = [](std::shared_ptr<QuicConnection> connection,
                           ReadOutcome& out) -> asio::awaitable<void> {
        // Whichever is pending when the server closes, accepting or reading, must fail.
        auto stream = co_await connection->accept_stream();
        if (!stream) {
            out.error = stream.error();
            co_return;
        }
        // Eight bytes are asked for and only one was sent, so this read stays pending until the
        // close.
        std::array<std::byte, 8> buffer;
        out = co_await stream.value()->read_exact(buffer);
    };
    // The server never writes, so this read is pending from the start.
    auto read_on = [](QuicStream& stream, ReadOutcome& out) -> asio::awaitable<void> {
        std::array<std::byte, 8> buffer;
        out = co_await stream.read_exact(buffer);
    };
    auto server_task = loopback.runtime.spawn(pending_read(pair.server.connection, server_read));
    auto client_task = loopback.runtime.spawn(read_on(*client_stream, client_read));

    loopback.runtime.block_on(loopback.server->close());
    server_task.join();
    client_task.join();
    EXPECT_TRUE(server_read.error.has_value());
    EXPECT_TRUE(client_read.error.has_value());

    // Opens the port that the closed endpoint used, which works only if close() released the
    // socket, for the old endpoint object still exists.
    auto again = QuicServerEndpoint::open(loopback.runtime.context(), server_config(),
                                          {asio::ip::make_address_v4("127.0.0.1"), port});
    EXPECT_TRUE(again.ok()) << again.error().message;
}

TEST(QuicLoopback, AbortingATaskWaitingToAcceptEndsIt) {
    QuicLoopback loopback(server_config());
    std::string outcome = "still waiting";
    auto wait_accept = [](QuicServerEndpoint& server, std::string& out) -> asio::awaitable<void> {
        auto accepted = co_await server.accept();
        out = accepted ? "accepted" : accepted.error().message;
    };
    auto task = loopback.runtime.spawn(wait_accept(*loopback.server, outcome));
    // No client ever connects, so only this abort can end the wait. It may come before the
    // coroutine starts or while it waits, so the outcome may be the initial text or an error, and
    // the check excludes only "accepted".
    task.abort();
    task.join();
    EXPECT_TRUE(task.finished());
    EXPECT_NE(outcome, "accepted");
}

// A client that waits only for its own side of the handshake may send at once; a certificate
// the server refuses still reaches it, through wait_established().
TEST(QuicLoopback, ClientSendingBeforeConfirmationStillLearnsItsCertificateWasRefused) {
    QuicLoopback loopback(server_config());
    TlsOptions unchecked;
    // Lets an identity whose key does not belong to its certificate through the local check, so
    // that the server is the one to refuse it.
    unchecked.check_key_matches = false;
    auto config = quic_client_config(testing::mismatched_key_identity(), unchecked);
    ASSERT_TRUE(config.ok()) << config.error().message;
    auto endpoint = QuicClientEndpoint::open(loopback.runtime.context(), config.value());
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().message;

    auto attempt = [&]() -> asio::awaitable<std::string> {
        // In TLS 1.3 the client completes its side before the server has checked the client's
        // certificate, so connect() can succeed here and the refusal arrives later.
        auto connection = co_await endpoint.value()->connect(loopback.address(), "velto",
                                                             QuicClientEndpoint::Wait::completed);
        if (!connection) {
            // The prefix names the stage that failed; the last check relies on it to prove that
            // connect() itself succeeded.
            co_return "connect: " + connection.error().message;
        }
        auto stream = co_await connection.value()->open_stream();
        if (!stream) {
            co_return "stream: " + stream.error().message;
        }
        co_await stream.value()->write_all(frame("hello"));
        auto confirmed = co_await connection.value()->wait_established();
        co_return confirmed ? std::string("confirmed") : confirmed.error().message;
    };
    const std::string outcome =
        loopback.runtime.block_on(testing::within(QuicLoopback::limit, attempt()));
    // The server cannot verify a signature made with the wrong key, which TLS reports as alert 51,
    // decrypt_error.
    EXPECT_NE(outcome.find("TLS alert 51 "), std::string::npos) << outcome;
    EXPECT_EQ(outcome.find("connect: "), std::string::npos) << outcome;
}

TEST(QuicLoopback, UnsupportedVersionIsAnsweredWithVersionNegotiation) {
    QuicLoopback loopback(server_config());
    asio::io_context context;
    asio::ip::udp::socket socket(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
    // QUIC clients pad their first datagram to at least 1200 bytes, and a server may ignore a
    // smaller one.
    std::string packet(1200, '\0');
    // Sets the two top bits: the long header form, which carries a version, and the fixed bit.
    packet[0] = static_cast<char>(0xc0);
    // Versions of the form 0x?a?a?a?a are reserved to provoke version negotiation, so no server
    // supports this one.
    const char version[] = {0x1a, 0x2a, 0x3a, 0x4a};
    std::memcpy(&packet[1], version, 4);
    // Byte 0 holds the flags and 1 to 4 the version. The destination ID then fills 6 to 13, left
    // at zero, and the source ID fills 15 to 22.
    packet[5] = 8;  // destination CID length, then 8 bytes
    packet[14] = 8; // source CID length, then 8 bytes
    std::memset(&packet[15], 0x55, 8);
    socket.send_to(asio::buffer(packet), loopback.address());

    std::array<uint8_t, 1500> reply;
    asio::ip::udp::endpoint from;
    socket.non_blocking(false);
    ::timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    asio::error_code error;
    const size_t size = socket.receive_from(asio::buffer(reply), from, 0, error);
    ASSERT_FALSE(error) << error.message();
    // The least a reply can hold up to its version list: one byte of flags, four of version and
    // two ID lengths.
    ASSERT_GE(size, 7u);
    EXPECT_EQ(reply[1] | reply[2] | reply[3] | reply[4], 0) << "version field must be zero";
    const std::string body(reinterpret_cast<const char*>(reply.data()), size);
    // Looks for version 1 in the list of supported versions. The search starts at 5, behind the
    // zero version field, and the length 4 is given because the literal begins with null bytes.
    EXPECT_NE(body.find(std::string("\x00\x00\x00\x01", 4), 5), std::string::npos);
}

} // namespace
} // namespace velto
