// A ring is never lost, whether it comes before the wait or while the owner sleeps.
#include "common/doorbell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velto {
namespace {

TEST(Doorbell, ARingBeforeTheWaitIsKept) {
    Doorbell bell;
    bell.ring();
    bell.ring();
    bell.wait();
    SUCCEED();
}

TEST(Doorbell, EveryHandOffBetweenTwoThreadsGetsThrough) {
    Doorbell to_owner;
    Doorbell to_ringer;
    std::atomic<int> turns = 0;
    constexpr int rounds = 20'000;
    std::thread ringer([&] {
        for (int i = 0; i < rounds; ++i) {
            turns.fetch_add(1);
            to_owner.ring();
            to_ringer.wait();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        to_owner.wait();
        EXPECT_EQ(turns.load(), i + 1);
        to_ringer.ring();
    }
    ringer.join();
}

} // namespace
} // namespace velto
