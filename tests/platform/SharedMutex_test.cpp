// The shared lock: readers together, a writer alone, and a waiting writer
// ahead of readers that come after it.
#include "platform/SharedMutex.h"

#include "support/ThreadTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

TEST(SharedMutex, ReadersShareAndAWriterIsAlone)
{
    zt::SharedMutex lock;
    lock.lock_shared();
    EXPECT_TRUE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock_shared();
    lock.unlock_shared();
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
}

TEST(SharedMutex, AWaitingWriterGoesBeforeNewReaders)
{
    zt::SharedMutex lock;
    lock.lock_shared();  // a reader that stays
    std::atomic<bool> written{false};
    std::thread writer([&] {
        std::unique_lock<zt::SharedMutex> hold(lock);
        written = true;
    });
    // Readers get in until the writer waits; from then on none does. With
    // readers first this never happens and the bound ends the test.
    bool refused = false;
    for (int i = 0; i < 2000000 && !refused; i++) {
        if (lock.try_lock_shared())
            lock.unlock_shared();
        else
            refused = true;
        if (i % 64 == 0)
            std::this_thread::yield();
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(written.load());
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(written.load());
    std::shared_lock<zt::SharedMutex> again(lock);
}

TEST(SharedMutex, CountsStayExactUnderManyThreads)
{
    zt::SharedMutex lock;
    long value = 0;
    std::atomic<int> readersInside{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; i++) {
                if ((i + t) % 4 == 0) {
                    std::unique_lock<zt::SharedMutex> hold(lock);
                    if (readersInside.load() != 0)
                        bad++;
                    value++;
                } else {
                    std::shared_lock<zt::SharedMutex> hold(lock);
                    readersInside++;
                    (void)value;
                    readersInside--;
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ(8L * 5000, value);
}

}  // namespace
