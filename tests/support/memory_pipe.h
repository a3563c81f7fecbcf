#pragma once

#include "common/result.h"
#include "proto/byte_stream.h"

#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace velto::testing {

// An in-memory byte stream: what is written to its sink half can be read from its source
// half, in order. A reader waits until enough bytes arrive or the stream is finished or
// failed. Single-threaded: use it from one io_context thread.
class MemoryPipe final : public ByteSource, public ByteSink {
  public:
    explicit MemoryPipe(const asio::any_io_executor& executor)
        : wake_(executor, asio::steady_timer::time_point::max()) {}

    asio::awaitable<ReadOutcome> read_exact(std::span<std::byte> buffer) override {
        largest_read_ = std::max(largest_read_, buffer.size());
        size_t filled = 0;
        for (;;) {
            const size_t take = std::min(buffer.size() - filled, data_.size() - offset_);
            std::memcpy(buffer.data() + filled, data_.data() + offset_, take);
            offset_ += take;
            filled += take;
            if (offset_ == data_.size()) {
                data_.clear();
                offset_ = 0;
            }
            if (filled == buffer.size() || finished_) {
                co_return ReadOutcome{filled, std::nullopt};
            }
            if (failure_) {
                co_return ReadOutcome{filled, failure_};
            }
            asio::error_code ignored;
            co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
    }

    asio::awaitable<Result<void>> write_all(std::string_view bytes) override {
        co_return push(bytes);
    }

    // Appends bytes for the reader, as a peer's write would.
    Result<void> push(std::string_view bytes) {
        if (failure_) {
            return *failure_;
        }
        if (finished_) {
            return Error{"stream already finished"};
        }
        data_.append(bytes);
        wake_.cancel();
        return {};
    }
    // Ends the stream cleanly: the reader gets what is buffered, then the end.
    void finish() {
        finished_ = true;
        wake_.cancel();
    }
    // Fails the stream as a reset would: reads and writes report the error.
    void fail(Error error) {
        failure_ = std::move(error);
        wake_.cancel();
    }

    // The largest span a single read asked for.
    size_t largest_read() const { return largest_read_; }

  private:
    // Cancelled to wake a reader waiting for bytes; never expires on its own.
    asio::steady_timer wake_;
    std::string data_;
    // Bytes of data_ already read.
    size_t offset_ = 0;
    bool finished_ = false;
    std::optional<Error> failure_;
    size_t largest_read_ = 0;
};

} // namespace velto::testing
