#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace velto::testing {

// Runs the coroutine on the context until it and everything else queued there is done, and
// returns its result (or rethrows what escaped it).
template <class T> T run_coroutine(asio::io_context& io, asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    // Results need not be default-constructible, so the value is stored from inside.
    auto store = [&result](asio::awaitable<T> inner) -> asio::awaitable<void> {
        result.emplace(co_await std::move(inner));
    };
    asio::co_spawn(io, store(std::move(task)), [&failure](std::exception_ptr e) { failure = e; });
    io.restart();
    io.run();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!result) {
        throw std::logic_error("coroutine did not finish");
    }
    return std::move(*result);
}

} // namespace velto::testing
