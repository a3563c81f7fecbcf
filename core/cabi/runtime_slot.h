#pragma once

#include "runtime/runtime.h"

#include <optional>
#include <utility>

namespace velto {

// The library's one asynchronous runtime, created by the first call that needs it and kept
// until the process ends.
Runtime& rt();

// Runs the operation on the runtime to completion, the calling thread waiting. Unlike
// Runtime::block_on it also takes results that have no default value (Result<Session>).
template <class T> T run_on_rt(asio::awaitable<T> operation) {
    auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
        co_return co_await std::move(inner);
    };
    return std::move(*rt().block_on(wrapped(std::move(operation))));
}

} // namespace velto
