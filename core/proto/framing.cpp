#include "proto/framing.h"

#include "proto/decode.h"
#include "proto/encode.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>

namespace velto {
namespace {

constexpr size_t header_size = 4;
// The body is read in pieces of at most this size and the buffer grows only as bytes
// arrive, so a header announcing 16 MiB costs nothing until the peer really sends them.
constexpr size_t read_chunk = 64 * 1024;
// Room for a typical input message and its header without reallocating.
constexpr size_t initial_capacity = 128;

} // namespace

Result<std::string> encode_frame(const ControlMsg& message) {
    std::string frame;
    frame.reserve(initial_capacity);
    frame.append(header_size, '\0');
    if (auto encoded = append_encoded(frame, message); !encoded) {
        return encoded.error();
    }
    const size_t body = frame.size() - header_size;
    if (body > std::numeric_limits<std::uint32_t>::max()) {
        return Error{"message too big for a frame"};
    }
    for (size_t i = 0; i < header_size; ++i) {
        frame[i] = static_cast<char>((body >> (8 * (header_size - 1 - i))) & 0xFF);
    }
    return frame;
}

asio::awaitable<Result<void>> write_msg(ByteSink& sink, const ControlMsg& message) {
    auto frame = encode_frame(message);
    if (!frame) {
        co_return frame.error();
    }
    // Header and body in one write: the same bytes on the wire, one call into the stream.
    co_return co_await sink.write_all(frame.value());
}

asio::awaitable<Result<std::optional<ControlMsg>>> read_msg(ByteSource& source,
                                                            std::uint32_t max_body) {
    std::array<std::byte, header_size> header{};
    const ReadOutcome head = co_await source.read_exact(header);
    if (head.filled < header_size) {
        co_return std::optional<ControlMsg>();
    }
    std::uint32_t length = 0;
    for (const std::byte b : header) {
        length = (length << 8) | std::to_integer<std::uint32_t>(b);
    }
    if (length > max_body) {
        co_return Error{"frame too big", ErrorCode::protocol};
    }

    std::string body;
    while (body.size() < length) {
        const size_t start = body.size();
        const size_t wanted = std::min<size_t>(read_chunk, length - start);
        body.resize(start + wanted);
        const ReadOutcome part = co_await source.read_exact(
            std::span(reinterpret_cast<std::byte*>(body.data() + start), wanted));
        if (part.filled < wanted) {
            co_return part.error.value_or(Error{"stream finished early", ErrorCode::protocol});
        }
    }

    Result<ControlMsg> message = decode_control_msg(body);
    if (!message) {
        co_return message.error();
    }
    co_return std::optional<ControlMsg>(std::move(message).value());
}

} // namespace velto
