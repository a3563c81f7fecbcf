#pragma once

#include <atomic>
#include <cstdint>

namespace velto {

// Wakes one sleeping thread. Unlike a condition variable it takes no lock, so the woken thread
// does not wake anyone in turn when it goes on; a ring that comes before the wait is kept.
class Doorbell {
  public:
    // Any thread.
    void ring();
    // The owning thread: returns at once if rung since the last wait, or sleeps until rung.
    void wait();

  private:
    std::atomic<std::uint32_t> rung_{0};
};

} // namespace velto
