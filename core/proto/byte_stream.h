#pragma once

#include "common/result.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace velto {

// What an exact read achieved: `filled` bytes of the requested span were written. Fewer
// than requested means the stream ended first: cleanly when `error` is empty, otherwise
// because the stream was reset or the connection failed (`error` says how).
struct ReadOutcome {
    size_t filled = 0;
    std::optional<Error> error;
};

// The receiving half of an ordered byte stream (a QUIC stream half, or an in-memory pipe in
// tests). One reader at a time.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Completes when the span is full or the stream can give no more.
    virtual asio::awaitable<ReadOutcome> read_exact(std::span<std::byte> buffer) = 0;
};

// The sending half of an ordered byte stream. One writer at a time.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Completes when every byte has been accepted by the stream (not when acknowledged).
    virtual asio::awaitable<Result<void>> write_all(std::string_view bytes) = 0;
};

} // namespace velto
