#pragma once

#include "runtime/runtime.h"

#include <optional>
#include <utility>

namespace velto::testing {

// Runtime::block_on for results without a default value (Result<Session>, ...).
template <class T> T block(Runtime& runtime, asio::awaitable<T> operation) {
    auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
        co_return co_await std::move(inner);
    };
    return std::move(*runtime.block_on(wrapped(std::move(operation))));
}

} // namespace velto::testing
