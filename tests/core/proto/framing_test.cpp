/*
 * Tests how control messages are framed on a byte stream: a four-byte big-endian length, then the
 * JSON body. A fixture owns an in-memory pipe and the io_context that drives the reading and
 * writing coroutines. Tests either write messages through it or push hand-made bytes, then end the
 * pipe by finish() or fail() where the ending matters. A read has three outcomes: a message, a
 * successful result without one at the end of the stream, or an error.
 */
#include "proto/framing.h"
#include "support/memory_pipe.h"
#include "support/run_coroutine.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

using testing::MemoryPipe;
using testing::run_coroutine;

// Each cast keeps the lowest eight bits of the shifted value, so 12 gives 00 00 00 0c. The braces
// build the string from four separate chars, which keeps zero bytes that a C string would end at.
std::string header(std::uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
            static_cast<char>(length >> 8), static_cast<char>(length)};
}

std::string frame(const std::string& body) {
    return header(static_cast<std::uint32_t>(body.size())) + body;
}

// GoogleTest builds a new fixture for each test, so bytes left in one pipe cannot reach another
// test.
class Framing : public ::testing::Test {
  protected:
    Result<std::optional<ControlMsg>> read() { return run_coroutine(io_, read_msg(pipe_)); }
    Result<void> write(const ControlMsg& message) {
        return run_coroutine(io_, write_msg(pipe_, message));
    }

    // Has to stay declared before the pipe, which takes its executor on construction and is
    // destroyed first.
    asio::io_context io_;
    MemoryPipe pipe_{io_.get_executor()};
};

TEST_F(Framing, PingFrameIsTwelveAsBigEndianThenTheBody) {
    ASSERT_TRUE(write(msg::Ping{}).ok());
    pipe_.finish();
    // Four header bytes plus the twelve of {"m":"Ping"}. The expected prefix below is given an
    // explicit length of 4 because it begins with zero bytes.
    std::string wire(16, '\0');
    const ReadOutcome got = run_coroutine(
        io_, pipe_.read_exact(std::as_writable_bytes(std::span(wire.data(), wire.size()))));
    EXPECT_EQ(got.filled, 16u);
    EXPECT_EQ(wire, std::string("\0\0\0\x0c", 4) + R"({"m":"Ping"})");
}

TEST_F(Framing, FramesFollowEachOtherAndTheCleanEndIsNoMessage) {
    const std::vector<ControlMsg> sent = {msg::Hello{"Мой ПК", "controller", "ab"},
                                          msg::Input{event::Move{1, -2.5}}, msg::Pong{}};
    for (const ControlMsg& message : sent) {
        ASSERT_TRUE(write(message).ok());
    }
    pipe_.finish();
    for (const ControlMsg& message : sent) {
        const auto got = read();
        ASSERT_TRUE(got.ok()) << got.error().message;
        ASSERT_TRUE(got.value().has_value());
        EXPECT_EQ(*got.value(), message);
    }
    const auto end = read();
    ASSERT_TRUE(end.ok());
    EXPECT_FALSE(end.value().has_value());
}

TEST_F(Framing, ReaderWaitsForBytesThatTrickleIn) {
    const std::string wire = frame(R"({"m":"Ready","name":"n","os":"linux"})");
    // The outer optional tells a read that is still waiting from one that has finished, even if it
    // finished without a message.
    std::optional<Result<std::optional<ControlMsg>>> got;
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { got = co_await read_msg(pipe_); }, asio::detached);
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
            for (const char byte : wire) {
                // Checked before each push, the last one included, so the reader may not report a
                // result until the whole frame is there.
                EXPECT_FALSE(got.has_value());
                pipe_.push(std::string_view(&byte, 1));
                // Gives the reader a turn on the same io_context. Without this step all bytes
                // would be pushed in one go and the read would not be tested against partial
                // input.
                co_await asio::post(io_, asio::use_awaitable);
            }
        },
        asio::detached);
    io_.run();
    ASSERT_TRUE(got.has_value() && got->ok());
    EXPECT_EQ(got->value(), ControlMsg(msg::Ready{"n", "linux"}));
}

TEST_F(Framing, BodyOfExactlyTheLimitIsAcceptedAndReadInBoundedPieces) {
    std::string body = R"({"m":"Ping","pad":"")";
    // The text so far has 20 characters. Filling in limit - 21 letters before the closing quote
    // and adding the brace gives 20 + (limit - 21) + 1, exactly the limit.
    body.insert(body.size() - 1, max_frame_body - body.size() - 1, 'x');
    body.push_back('}');
    ASSERT_EQ(body.size(), max_frame_body);
    ASSERT_TRUE(pipe_.push(frame(body)).ok());
    const auto got = read();
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got.value(), std::optional<ControlMsg>(msg::Ping{}));
    EXPECT_LE(pipe_.largest_read(), 64u * 1024);
}

// The header is consumed and the announced body is left alone, so the next read starts right at
// the Pong frame. A reader that skipped or swallowed a body would lose that message.
TEST_F(Framing, BodyAboveTheLimitIsRefusedWithoutReadingFurther) {
    const std::string after = frame(R"({"m":"Pong"})");
    ASSERT_TRUE(pipe_.push(header(max_frame_body + 1) + after).ok());
    const auto got = read();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "frame too big");
    // The bytes behind the header are still in the stream.
    EXPECT_EQ(read().value(), std::optional<ControlMsg>(msg::Pong{}));
}

TEST_F(Framing, CallersLimitRefusesALargerBodyAndAcceptsOneAtTheLimit) {
    const std::string ping = R"({"m":"Ping"})";
    const auto limit = static_cast<std::uint32_t>(ping.size());
    // The limit is 12 here. The second header announces 13 and no body follows it, so the refusal
    // has to come from the header alone.
    ASSERT_TRUE(pipe_.push(frame(ping) + header(limit + 1)).ok());
    EXPECT_EQ(run_coroutine(io_, read_msg(pipe_, limit)).value(),
              std::optional<ControlMsg>(msg::Ping{}));
    const auto got = run_coroutine(io_, read_msg(pipe_, limit));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "frame too big");
}

TEST_F(Framing, WriteOnAFailedStreamReturnsItsError) {
    pipe_.fail(Error{"stream reset by peer"});
    const Result<void> written = write(msg::Ping{});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, "stream reset by peer");
}

// Had a whole header been written before encoding failed, the read after finish() would report a
// stream that ended early instead of no message.
TEST_F(Framing, UnencodableMessageIsAnErrorAndWritesNothing) {
    EXPECT_FALSE(write(msg::Denied{"\xFF"}).ok());
    pipe_.finish();
    EXPECT_EQ(read().value(), std::nullopt);
}

// A stream's bytes and how it ends, and what one read makes of it.
struct StreamCase {
    const char* label;
    std::string bytes;
    // How the stream ends after the bytes: cleanly when empty, else failed with this text.
    std::string failure;
    // The expected error text; empty when no message (and no error) is expected.
    std::string error;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.label;
}

// Framing already derives from ::testing::Test, so the parameter comes through WithParamInterface.
// TestWithParam would bring in a second Test base.
class CutStream : public Framing, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(CutStream, YieldsNoMessageOrTheExpectedError) {
    ASSERT_TRUE(pipe_.push(GetParam().bytes).ok());
    if (GetParam().failure.empty()) {
        pipe_.finish();
    } else {
        pipe_.fail(Error{GetParam().failure});
    }
    const auto got = read();
    if (GetParam().error.empty()) {
        ASSERT_TRUE(got.ok()) << got.error().message;
        EXPECT_FALSE(got.value().has_value());
    } else {
        ASSERT_FALSE(got.ok());
        EXPECT_NE(got.error().message.find(GetParam().error), std::string::npos)
            << got.error().message;
    }
}

// Where the stream ends decides the outcome. Inside the header even a reset counts as no message,
// while inside the body it is an error, and a failure's own text is passed on. A length of 0 is a
// valid frame whose empty body then fails to parse.
INSTANTIATE_TEST_SUITE_P(
    Table,
    CutStream,
    ::testing::Values(
        StreamCase{"empty_stream", "", "", ""},
        StreamCase{"finished_after_two_header_bytes", std::string(2, '\0'), "", ""},
        StreamCase{"reset_after_three_header_bytes", std::string(3, '\0'), "reset", ""},
        StreamCase{"finished_inside_body", header(12) + R"({"m":")", "", "stream finished early"},
        StreamCase{"reset_inside_body", header(12) + R"({"m":")", "connection lost",
                   "connection lost"},
        StreamCase{"announced_but_never_sent_limit", header(max_frame_body), "",
                   "stream finished early"},
        StreamCase{"largest_header", header(0xFFFFFFFF), "", "frame too big"},
        StreamCase{"empty_body", header(0), "", "parse error"},
        StreamCase{"body_not_a_message", frame(R"({"m":"Hello"})"), "", "missing field"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
