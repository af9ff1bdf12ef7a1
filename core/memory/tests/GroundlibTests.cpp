/*
 * Checks the page, semaphore, timer and thread-local functions of Groundlib against the real
 * operating system. Page tests pass an error state from call to call; once it holds an error,
 * later page calls do nothing, so a test that wants a fresh answer needs a fresh state. Mapping is
 * verified from outside, through msync and the process's address space size. Semaphore tests read
 * the count and waiter fields directly to see what each call left behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "core/memory/Groundlib.h"

namespace
{
const size_t kPageSize = static_cast<size_t>(getpagesize());

// msync fails on a range with unmapped pages, which makes it a probe that never touches the
// memory. The address must be page-aligned, or the call fails for that reason instead.
bool IsMapped(const void* address)
{
    return msync(const_cast<void*>(address), kPageSize, MS_ASYNC) == 0;
}

TEST(GroundlibMemory, PageSizeInfo)
{
    Groundlib_Memory_PageSizeInfo info;
    EXPECT_EQ(Groundlib_Memory_GetPageSizeInfo(&info), kPageSize);
    EXPECT_EQ(info.availablePageSizesCount, 1u);
    EXPECT_EQ(info.availablePageSizes[0], kPageSize);
    // Null is a valid argument and yields 0 instead of a page size.
    EXPECT_EQ(Groundlib_Memory_GetPageSizeInfo(nullptr), 0u);
}

TEST(GroundlibMemory, AllocatePagesRejectsBadArguments)
{
    // An alignment must be a power of two, so 3 and the odd SIZE_MAX / 2 are refused as arguments.
    // SIZE_MAX / 2 pages is a valid count whose size in bytes cannot be represented, which is
    // reported as out of memory.
    const struct
    {
        size_t pageSize;
        size_t pageCount;
        size_t alignment;
        uint32_t state;
        uint32_t error;
    } cases[] = {
        {kPageSize, 0, 1, Groundlib_Memory_PageState_ReadWrite, Groundlib_ErrorCode_InvalidPageCount},
        {kPageSize, 1, 3, Groundlib_Memory_PageState_ReadWrite, Groundlib_ErrorCode_InvalidArgument},
        {kPageSize / 2, 1, 1, Groundlib_Memory_PageState_ReadWrite, Groundlib_ErrorCode_InvalidPageSize},
        {kPageSize, SIZE_MAX / 2, 1, Groundlib_Memory_PageState_ReadWrite, Groundlib_ErrorCode_OutOfMemory},
        {kPageSize, 2, SIZE_MAX / 2, Groundlib_Memory_PageState_ReadWrite, Groundlib_ErrorCode_InvalidArgument},
        {kPageSize, 1, 1, 3, Groundlib_ErrorCode_UnsupportedPageState},
    };
    for (const auto& entry : cases)
    {
        // Made anew for each case, because a state that already holds an error would keep the
        // first code.
        Groundlib_ErrorState error;
        const Groundlib_Memory_PageAllocation pages = Groundlib_Memory_AllocatePages(
            entry.pageSize, entry.pageCount, entry.alignment, static_cast<Groundlib_Memory_PageState>(entry.state), &error);
        EXPECT_EQ(pages.address, nullptr);
        EXPECT_EQ(pages.pageCount, 0u);
        EXPECT_EQ(error.code, entry.error) << entry.pageSize << " " << entry.pageCount << " " << entry.alignment;
    }
}

TEST(GroundlibMemory, FirstRecordedErrorIsKept)
{
    Groundlib_ErrorState error;
    // The zero page count is recorded first; the wrong page size in the next call must not replace
    // it.
    Groundlib_Memory_AllocatePages(kPageSize, 0, 1, Groundlib_Memory_PageState_ReadWrite, &error);
    Groundlib_Memory_AllocatePages(kPageSize / 2, 1, 1, Groundlib_Memory_PageState_ReadWrite, &error);
    EXPECT_EQ(error.code, Groundlib_ErrorCode_InvalidPageCount);
    // A state that holds an error makes the page functions do nothing.
    const Groundlib_Memory_PageAllocation pages = Groundlib_Memory_AllocatePages(kPageSize, 1, 1, Groundlib_Memory_PageState_ReadWrite, &error);
    EXPECT_EQ(pages.address, nullptr);
}

// The size of the process's address space in bytes, read without allocating.
size_t AddressSpaceBytes()
{
    // One byte more than is read, so the text stays terminated. It lies on the stack because a
    // heap buffer could itself change the size being measured.
    char text[64] = {};
    const int file = open("/proc/self/statm", O_RDONLY);
    const ssize_t length = file >= 0 ? read(file, text, sizeof(text) - 1) : -1;
    if (file >= 0)
        close(file);
    // The first field of statm is the total size in pages, and strtoull stops at the space after
    // it. A field of 2500 with 4096-byte pages gives 10240000 bytes. Failure gives 0, which the
    // caller checks for.
    return length > 0 ? std::strtoull(text, nullptr, 10) * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Returns the number of the first failed check, 0 when all hold. The trimmed
// slack is checked by the size of the address space: the page after the kept
// one may belong to a neighbouring mapping when the kept page ends the
// reservation.
int CheckAlignedReservationKeepsOnlyItsPages()
{
    Groundlib_ErrorState error;
    const size_t before = AddressSpaceBytes();
    // The alignment counts pages, not bytes: 16 means a multiple of 65536 bytes when pages are
    // 4096 bytes. The size is read directly before and after, so that nothing else is mapped in
    // between.
    const Groundlib_Memory_PageAllocation pages = Groundlib_Memory_AllocatePages(kPageSize, 1, 16, Groundlib_Memory_PageState_ReadWrite, &error);
    const size_t after = AddressSpaceBytes();
    auto* bytes = static_cast<uint8_t*>(pages.address);
    const bool checks[] = {
        bytes != nullptr,
        error.code == Groundlib_ErrorCode_None,
        reinterpret_cast<uintptr_t>(bytes) % (16 * kPageSize) == 0,
        pages.pageSize == kPageSize,
        pages.pageCount == 1,
        bytes != nullptr && IsMapped(bytes),
        before != 0 && after == before + kPageSize,
    };
    // The position of the failed check becomes the exit code of the child process: 3 means a
    // misaligned address, 7 means that slack around the page stayed mapped.
    for (int i = 0; i < static_cast<int>(std::size(checks)); ++i)
        if (!checks[i])
            return i + 1;
    // The first check has ruled out null by now. The write shows that the page is usable and not
    // merely reserved.
    bytes[0] = 1;
    Groundlib_Memory_ReleasePages(pages, &error);
    if (error.code != Groundlib_ErrorCode_None)
        return 100;
    // The page must be gone and the address space back at its starting size, so a leftover piece
    // of the reservation shows up as well.
    return IsMapped(bytes) || AddressSpaceBytes() != before ? 101 : 0;
}

TEST(GroundlibMemory, AlignedReservationKeepsOnlyItsPages)
{
    // Other threads of the test process may map pages into the holes that the
    // trimmed reservation leaves; a forked child has no other threads.
    EXPECT_EXIT(_exit(CheckAlignedReservationKeepsOnlyItsPages()), ::testing::ExitedWithCode(0), "");
}

TEST(GroundlibMemory, PageStatesChangeAccess)
{
    Groundlib_ErrorState error;
    const Groundlib_Memory_PageAllocation pages = Groundlib_Memory_AllocatePages(kPageSize, 2, 1, Groundlib_Memory_PageState_Reserved, &error);
    ASSERT_NE(pages.address, nullptr);
    // Reserved pages become writable here, and the memset covers both of them to show that the
    // change reached the whole range.
    Groundlib_Memory_SetPageState(pages.address, kPageSize, 2, Groundlib_Memory_PageState_ReadWrite, &error);
    EXPECT_EQ(error.code, Groundlib_ErrorCode_None);
    memset(pages.address, 7, 2 * kPageSize);
    Groundlib_Memory_SetPageState(pages.address, kPageSize, 2, Groundlib_Memory_PageState_Reserved, &error);
    EXPECT_EQ(error.code, Groundlib_ErrorCode_None);
    Groundlib_Memory_SetPageState(pages.address, kPageSize, 2, static_cast<Groundlib_Memory_PageState>(3), &error);
    EXPECT_EQ(error.code, Groundlib_ErrorCode_UnsupportedPageState);
    // The earlier state now holds the unsupported-state error, and with it the release would do
    // nothing.
    Groundlib_ErrorState releaseError;
    Groundlib_Memory_ReleasePages(pages, &releaseError);
    EXPECT_EQ(releaseError.code, Groundlib_ErrorCode_None);
}

TEST(GroundlibMemory, ReleaseChecksPageSize)
{
    Groundlib_ErrorState error;
    int local = 0;
    // The address is that of a local variable, so the page size has to be refused before anything
    // is unmapped.
    Groundlib_Memory_ReleasePages({&local, kPageSize / 2, 1}, &error);
    EXPECT_EQ(error.code, Groundlib_ErrorCode_InvalidPageSize);
}

TEST(GroundlibSemaphore, ReleaseSaturatesThePendingCount)
{
    Groundlib_SystemSemaphore storage;
    Groundlib_SystemSemaphore_Handle semaphore = Groundlib_SystemSemaphore_Create(&storage);
    // 2147483640 plus 100 would pass the largest int, 2147483647, so the count stops there. The
    // later release of 0xFFFFFFFF must not act as -1 and lower it.
    Groundlib_SystemSemaphore_Release(semaphore, 2147483640);
    Groundlib_SystemSemaphore_Release(semaphore, 100);
    EXPECT_EQ(semaphore->count.load(), 2147483647);
    Groundlib_SystemSemaphore_Release(semaphore, 0xFFFFFFFFu);
    EXPECT_EQ(semaphore->count.load(), 2147483647);
    EXPECT_TRUE(Groundlib_SystemSemaphore_TryAcquire(semaphore));
    EXPECT_EQ(semaphore->count.load(), 2147483646);
    Groundlib_SystemSemaphore_Free(semaphore);
}

TEST(GroundlibSemaphore, OneReleaseWakesAsManyWaitersAsItSignals)
{
    Groundlib_SystemSemaphore storage;
    Groundlib_SystemSemaphore_Handle semaphore = Groundlib_SystemSemaphore_Create(&storage);
    constexpr int kWaiters = 6;
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            Groundlib_SystemSemaphore_Acquire(semaphore);
            woken.fetch_add(1);
        });
    // Waits until all six threads are registered as waiters, so that the release meets blocked
    // threads and not ones still starting.
    while (semaphore->waiters.load() < kWaiters)
        std::this_thread::yield();
    Groundlib_SystemSemaphore_Release(semaphore, kWaiters - 1);
    // A timed waiter takes no signal that belongs to the others and gives up.
    while (woken.load() < kWaiters - 1)
        std::this_thread::yield();
    // Five signals have gone to five threads and the sixth still waits, so the count is empty and
    // the timed attempt must fail.
    EXPECT_FALSE(Groundlib_SystemSemaphore_TryTimedAcquire(semaphore, 20));
    EXPECT_EQ(woken.load(), kWaiters - 1);
    // Frees the last waiter; without this signal the joins below would never return.
    Groundlib_SystemSemaphore_Release(semaphore, 1);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(woken.load(), kWaiters);
    EXPECT_EQ(semaphore->count.load(), 0);
    // Zero also shows that the timed attempt took itself off the waiter count when it gave up.
    EXPECT_EQ(semaphore->waiters.load(), 0);
    Groundlib_SystemSemaphore_Free(semaphore);
}

TEST(GroundlibSemaphore, AcquireConsumesSignals)
{
    Groundlib_SystemSemaphore storage;
    Groundlib_SystemSemaphore_Handle semaphore = Groundlib_SystemSemaphore_Create(&storage);
    EXPECT_FALSE(Groundlib_SystemSemaphore_TryAcquire(semaphore));
    EXPECT_FALSE(Groundlib_SystemSemaphore_TryTimedAcquire(semaphore, 1));
    Groundlib_SystemSemaphore_Release(semaphore, 2);
    EXPECT_EQ(semaphore->count.load(), 2);
    Groundlib_SystemSemaphore_Acquire(semaphore);
    // Returns at once because one of the two signals is still pending; the timeout matters only if
    // that signal was lost.
    EXPECT_TRUE(Groundlib_SystemSemaphore_TryTimedAcquire(semaphore, 1000));
    EXPECT_EQ(semaphore->count.load(), 0);
    Groundlib_SystemSemaphore_Free(semaphore);
}

TEST(GroundlibSystem, TimerAndThreadLocalKeys)
{
    const uint64_t before = Groundlib_Timer_NowNanoseconds();
    // Equal readings are allowed, as two calls may fall within one tick of the clock.
    EXPECT_GE(Groundlib_Timer_NowNanoseconds(), before);
    const Groundlib_Timer_Ratio ratio = Groundlib_Timer_TicksToNanosecondsRatio();
    // Ticks are nanoseconds already, which is why the ratio is 1 to 1 and the tick period below is
    // 1e-9.
    EXPECT_EQ(ratio.numerator, 1u);
    EXPECT_EQ(ratio.denominator, 1u);
    const Groundlib_Timer_SecondsAndPeriod sinceStart = Groundlib_Timer_SecondsSinceStart();
    EXPECT_GE(sinceStart.seconds, 0.0);
    EXPECT_EQ(sinceStart.tickPeriod, 1e-9);

    const Groundlib_TLS_Key key = Groundlib_TLS_Alloc();
    Groundlib_TLS_Free(key);
    // Cached: a second question within the interval gives the same answer.
    EXPECT_EQ(Groundlib_Debug_IsDebuggerAttached(), Groundlib_Debug_IsDebuggerAttached());
}
}
