// Arbitrary bytes as a whole stream of frames that then ends cleanly: reading frame after
// frame always stops at no message or an error, never crashes, hangs or throws.
#include "proto/framing.h"
#include "support/memory_pipe.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <cstdint>
#include <string_view>

namespace {

asio::awaitable<void> read_all(velto::ByteSource& source) {
    for (;;) {
        const auto frame = co_await velto::read_msg(source);
        if (!frame || !frame.value()) {
            co_return;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    asio::io_context io;
    velto::testing::MemoryPipe pipe(io.get_executor());
    (void)pipe.push(std::string_view(reinterpret_cast<const char*>(data), size));
    pipe.finish();
    asio::co_spawn(io, read_all(pipe), asio::detached);
    io.run();
    return 0;
}
