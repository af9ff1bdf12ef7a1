#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/memory/PageOperationsLock.h"

namespace
{
// Two readers hold the lock when a writer comes; the first leaves, then the
// last one out lets the writer in through the semaphore. The writer must come
// after the first reader's read too, not only the last one's (seen under TSan).
// The readers hand nothing to each other: only the lock orders them.
TEST(PageOperationsLock, AWriterLetInByTheLastReaderComesAfterEveryEarlierReader)
{
    PageOperationsLock lock;
    int32_t guarded = 0;
    int32_t firstRead = -1;
    std::atomic<int32_t> holding{0};
    auto reader = [&](int32_t leaveAfterMs, int32_t* read) {
        lock.ReadLock();
        holding.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(leaveAfterMs));
        if (read != nullptr)
            *read = guarded;
        lock.ReadUnlock();
    };
    std::thread first(reader, 100, &firstRead);
    std::thread last(reader, 300, nullptr);
    while (holding.load() != 2)
        std::this_thread::yield();
    std::thread writer([&] {
        lock.WriteLock();
        guarded = 1;
        lock.WriteUnlock();
    });
    first.join();
    last.join();
    writer.join();
    EXPECT_EQ(firstRead, 0);
    EXPECT_EQ(guarded, 1);
}

// Mixed readers and writers: writers exclude everyone, readers see whole writes.
TEST(PageOperationsLock, WritersExcludeReadersAndEachOther)
{
    PageOperationsLock lock;
    int64_t first = 0;
    int64_t second = 0;
    std::atomic<int32_t> torn{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 8; ++t)
    {
        threads.emplace_back([&, t] {
            for (int32_t i = 0; i < 2000; ++i)
            {
                if ((i + t) % 4 == 0)
                {
                    lock.WriteLock();
                    ++first;
                    ++second;
                    lock.WriteUnlock();
                }
                else
                {
                    lock.ReadLock();
                    if (first != second)
                        torn.fetch_add(1);
                    lock.ReadUnlock();
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(first, 8 * 500);
    EXPECT_EQ(second, 8 * 500);
}
} // namespace
