#pragma once

#include "common/result.h"
#include "proto/byte_stream.h"
#include "proto/control_msg.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velto {

// The largest frame body a reader accepts (16 MiB, itself included).
inline constexpr std::uint32_t max_frame_body = 1u << 24;

// One frame as bytes: the body's length as 4 big-endian bytes, then the message's compact
// JSON. Fails when the message cannot be encoded.
Result<std::string> encode_frame(const ControlMsg& message);

// Writes one frame: the body's length as 4 big-endian bytes, then the message's compact
// JSON. Fails when the message cannot be encoded or the stream refuses the bytes.
asio::awaitable<Result<void>> write_msg(ByteSink& sink, const ControlMsg& message);

// Reads one frame. No message (an empty optional) when the stream ended or failed before the
// 4 header bytes were complete; "frame too big" for a body above `max_body`, with nothing
// further read; the transport's error, or "stream finished early", when the body is cut
// short; the decoder's error for a body that is not a valid message. After any error the
// stream's position is undefined.
asio::awaitable<Result<std::optional<ControlMsg>>>
read_msg(ByteSource& source, std::uint32_t max_body = max_frame_body);

} // namespace velto
