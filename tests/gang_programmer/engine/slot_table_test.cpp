/*
 * Checks the starting state of the slot table and the lock that guards it. One thread may take the
 * lock repeatedly, which CopyIndicator relies on when its caller already holds it, while other
 * threads are kept out. The lock can also record its longest hold and where that was; measuring is
 * switched on before locking and read after the last unlock.
 */
#include "gang_programmer/engine/slot_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace gang;

TEST(SlotTable, StartsIdleUnboundAndWhite) {
    SlotTable t;
    for (int i = 0; i < kSlotCount; ++i) {
        EXPECT_EQ(t.slotRunState[i], SlotIdle);
        EXPECT_EQ(t.slotBound[i], 0);
        EXPECT_TRUE(t.slotDataPath[i].empty());
        EXPECT_EQ(t.timesLeftValid[i], 0);
        const auto ind = t.CopyIndicator(i);
        EXPECT_EQ(ind.state, IndicatorNoDevice);
        EXPECT_TRUE(ind.topText.empty());
        EXPECT_TRUE(ind.bottomText.empty());
    }
}

TEST(SlotTable, LockIsReentrantAndExcludesOtherThreads) {
    SlotTable t;
    std::lock_guard<SlotLock> outer(t.slotLock);
    {
        std::lock_guard<SlotLock> inner(t.slotLock);  // the double-click scan starting a slot
        t.slotIndicators[3] = {IndicatorPassed, "Successful", "SN:a3H"};
        const auto copy = t.CopyIndicator(3);  // takes it a third time
        EXPECT_EQ(copy.bottomText, "SN:a3H");
    }
    bool other = true;
    // Needs a second thread, since the owner's own try_lock would succeed; join makes the result
    // safe to read.
    std::thread([&] { other = t.slotLock.try_lock(); }).join();
    EXPECT_FALSE(other);
}

TEST(SlotTable, LockMeasuresTheOutermostHold) {
    SlotLock lock;
    lock.SetMeasuring(true);
    lock.lock();
    lock.lock();
    lock.unlock();
    EXPECT_EQ(lock.LongestHold().count(), 0) << "still held";
    lock.unlock();
    EXPECT_GT(lock.LongestHold().count(), 0);
}

// Held here, for the test below to find by name.
[[gnu::noinline]] void HoldTheSlotLockAWhile(SlotLock& lock) {
    std::lock_guard<SlotLock> guard(lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(SlotTable, LockNamesWhereItsLongestHoldWas) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the stack is not walked on this platform";
#endif
    SlotLock lock;
    EXPECT_EQ(lock.LongestHoldSite(), "");
    lock.SetMeasuring(true);
    HoldTheSlotLockAWhile(lock);
    const std::string site = lock.LongestHoldSite();
    // Searching backwards from position 0 matches only at the start, so text after the function's
    // name is allowed.
    EXPECT_EQ(site.rfind("HoldTheSlotLockAWhile(gang::SlotLock&)", 0), 0u) << site;
    lock.ResetLongestHold();
    EXPECT_EQ(lock.LongestHold().count(), 0);
    EXPECT_EQ(lock.LongestHoldSite(), "");
}
