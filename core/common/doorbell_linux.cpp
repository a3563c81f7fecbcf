#include "common/doorbell.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velto {
namespace {

void futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG,
              value, nullptr, nullptr, 0);
}

} // namespace

void Doorbell::ring() {
    if (rung_.exchange(1, std::memory_order_release) == 0) {
        futex(rung_, FUTEX_WAKE, 1);
    }
}

void Doorbell::wait() {
    // FUTEX_WAIT returns at once when the word is no longer 0, and may wake spuriously.
    while (rung_.exchange(0, std::memory_order_acquire) == 0) {
        futex(rung_, FUTEX_WAIT, 0);
    }
}

} // namespace velto
