#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>

namespace velto {

// Runs `work` (file access, anything that may block) on `pool` and resumes the caller on its
// own executor with the result, so a slow disk or a stalled pipe holds a pool thread, never a
// network thread.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> off_network(asio::thread_pool& pool, Work work) {
    // Carried out of band: the pool's task completes with no value, so the result type needs
    // no default constructor.
    std::optional<std::invoke_result_t<Work&>> result;
    co_await asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
            result.emplace(work());
            co_return;
        },
        asio::use_awaitable);
    co_return std::move(*result);
}

} // namespace velto
