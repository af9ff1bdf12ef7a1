/*
 * Checks the pixel buffer functions from creation through locking to the last release, using the
 * IOSurface behind each buffer as a second witness. The tests share no state: each makes the
 * buffers it needs and releases them itself. Where a test needs the surface, it borrows the
 * pointer from the buffer, then reads its seed, looks it up by ID, locks it directly or plays the
 * part of a GPU writing to it.
 */
#include "sdk/apple/corevideo/CVPixelBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

TEST(CVPixelBuffer, CreatesTheOfferedFormats)
{
    for (OSType format : {kCVPixelFormatType_32BGRA, kCVPixelFormatType_32ARGB, kCVPixelFormatType_30RGB}) {
        NSMutableDictionary attributes = PlistValue::dictionary();
        attributes.setObject(static_cast<long long>(format), kCVPixelBufferPixelFormatTypeKey);
        attributes.setObject(true, kCVPixelBufferMetalCompatibilityKey);
        attributes.setObject(PlistValue::dictionary(), kCVPixelBufferIOSurfacePropertiesKey);
        CVPixelBufferRef buffer = nullptr;
        // Asserted rather than expected, since the getters below need a real buffer. The odd 33 by
        // 7 size shows that the reported dimensions are not rounded up along with the row.
        ASSERT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 33, 7, format, &attributes, &buffer), kCVReturnSuccess);
        EXPECT_EQ(CVPixelBufferGetWidth(buffer), 33u);
        EXPECT_EQ(CVPixelBufferGetHeight(buffer), 7u);
        // Four bytes a pixel make 33 * 4 = 132 bytes the least a row can hold; padding may make it
        // longer, so this is a lower bound.
        EXPECT_GE(CVPixelBufferGetBytesPerRow(buffer), 33u * 4);
        EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer), format);
        EXPECT_EQ(CFGetTypeID(buffer), CVPixelBufferGetTypeID());
        CVPixelBufferRelease(buffer);
    }
    // Pins the numbers themselves: the loop compares a constant only with itself and would pass
    // whatever its value.
    EXPECT_EQ(kCVPixelFormatType_32BGRA, 1111970369u);
    EXPECT_EQ(kCVPixelFormatType_30RGB, 1378955371u);
}

TEST(CVPixelBuffer, RefusesBadRequests)
{
    struct Case {
        std::size_t width, height;
        OSType format;
        CVReturn expected;
    };
    // A width of 2^40 makes rows of 2^42 bytes, which 64-bit arithmetic still holds, so a check
    // for overflow alone would let it through. The last case has a good size, leaving the format
    // as the only reason to refuse.
    const Case cases[] = {
        {0, 10, kCVPixelFormatType_32BGRA, kCVReturnInvalidSize},
        {10, 0, kCVPixelFormatType_32BGRA, kCVReturnInvalidSize},
        {std::size_t(1) << 40, 10, kCVPixelFormatType_32BGRA, kCVReturnInvalidSize},
        {10, 10, 0x34323076 /* '420v' */, kCVReturnInvalidPixelFormat},
    };
    for (const Case& c : cases) {
        // Starts as a non-null dummy, so the null check below proves that a failed create clears
        // the output rather than leaving it untouched.
        CVPixelBufferRef buffer = reinterpret_cast<CVPixelBufferRef>(1);
        EXPECT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, c.width, c.height, c.format, nullptr, &buffer), c.expected);
        EXPECT_EQ(buffer, nullptr);
    }
    // Size and format are valid here, so the missing output pointer alone causes the refusal.
    EXPECT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 1, 1, kCVPixelFormatType_32BGRA, nullptr, nullptr),
              kCVReturnInvalidArgument);
    EXPECT_EQ(CVPixelBufferLockBaseAddress(nullptr, 0), kCVReturnInvalidArgument);
}

TEST(CVPixelBuffer, LastReleaseFreesTheSurface)
{
    CVPixelBufferRef buffer = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 4, 4, kCVPixelFormatType_32BGRA, nullptr, &buffer), 0);
    // The ID outlives the surface, so the lookups below can ask whether it still exists without
    // touching a pointer that may dangle.
    const IOSurfaceID id = CVPixelBufferGetIOSurface(buffer)->getID();
    EXPECT_EQ(CVPixelBufferRetain(buffer), buffer);
    // Creation holds one reference and the retain adds the second, so the first release below must
    // keep the surface and the next must free it.
    EXPECT_EQ(CFGetRetainCount(buffer), 2);
    CVPixelBufferRelease(buffer);
    EXPECT_NE(IOSurface::lookup(id), nullptr);
    CVPixelBufferRelease(buffer);
    EXPECT_EQ(IOSurface::lookup(id), nullptr);
    CVPixelBufferRelease(nullptr);
}

TEST(CVPixelBuffer, MemoryIsReachableOnlyWhileLocked)
{
    CVPixelBufferRef buffer = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 8, 8, kCVPixelFormatType_32BGRA, nullptr, &buffer), 0);
    EXPECT_EQ(CVPixelBufferGetBaseAddress(buffer), nullptr);
    EXPECT_NE(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnSuccess);

    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, 0), kCVReturnSuccess);
    // Locks nest: a read lock is taken inside the write lock, and the memory must stay reachable
    // until both are undone.
    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    void* base = CVPixelBufferGetBaseAddress(buffer);
    ASSERT_NE(base, nullptr);
    // Writing the full data size also shows that the whole reported range is mapped.
    std::memset(base, 0xAB, CVPixelBufferGetDataSize(buffer));
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    EXPECT_NE(CVPixelBufferGetBaseAddress(buffer), nullptr);
    // Sampled after the read unlock and before the write unlock, so the change seen below can come
    // only from the latter.
    const std::uint32_t seed = CVPixelBufferGetIOSurface(buffer)->getSeed();
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnSuccess);
    EXPECT_EQ(CVPixelBufferGetBaseAddress(buffer), nullptr);
    // A write lock's unlock counts as a change of the picture.
    EXPECT_NE(CVPixelBufferGetIOSurface(buffer)->getSeed(), seed);
    CVPixelBufferRelease(buffer);
}

// A lock taken on the surface itself is not the buffer's: unlocking the buffer
// must neither release it nor make the memory reachable.
TEST(CVPixelBuffer, UnlockNeedsTheBuffersOwnLock)
{
    CVPixelBufferRef buffer = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 8, 8, kCVPixelFormatType_32BGRA, nullptr, &buffer), 0);
    const IOSurfaceRef surface = CVPixelBufferGetIOSurface(buffer);
    ASSERT_EQ(surface->lock(kIOSurfaceLockReadOnly, nullptr), kIOReturnSuccess);
    // The surface does hold a matching read lock, so an unlock that asked only the surface would
    // wrongly succeed.
    EXPECT_NE(CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    EXPECT_EQ(CVPixelBufferGetBaseAddress(buffer), nullptr);

    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, 0), kCVReturnSuccess);
    EXPECT_NE(CVPixelBufferGetBaseAddress(buffer), nullptr);
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnSuccess);
    EXPECT_EQ(CVPixelBufferGetBaseAddress(buffer), nullptr);
    // The surface's own lock is still held.
    EXPECT_EQ(surface->unlock(kIOSurfaceLockReadOnly, nullptr), kIOReturnSuccess);
    CVPixelBufferRelease(buffer);
}

// Unlocking with the other kind's flags is refused and leaves the lock held, so
// a write is never left out of the surface's change count nor a read put in it.
TEST(CVPixelBuffer, UnlockMustNameTheKindOfTheLock)
{
    const struct {
        CVPixelBufferLockFlags lock, unlock;
    } cases[] = {{kCVPixelBufferLock_ReadOnly, 0}, {0, kCVPixelBufferLock_ReadOnly}};
    for (const auto& c : cases) {
        CVPixelBufferRef buffer = nullptr;
        ASSERT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 8, 8, kCVPixelFormatType_32BGRA, nullptr, &buffer), 0);
        const IOSurfaceRef surface = CVPixelBufferGetIOSurface(buffer);
        ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, c.lock), kCVReturnSuccess);
        EXPECT_NE(CVPixelBufferUnlockBaseAddress(buffer, c.unlock), kCVReturnSuccess) << c.lock;
        EXPECT_NE(CVPixelBufferGetBaseAddress(buffer), nullptr) << c.lock;
        // A new surface's seed is 0, and the refused unlock must not move it.
        EXPECT_EQ(surface->getSeed(), 0u) << c.lock;
        EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, c.lock), kCVReturnSuccess) << c.lock;
        EXPECT_EQ(CVPixelBufferGetBaseAddress(buffer), nullptr) << c.lock;
        // Only the write lock, whose flags are 0, counts: its seed goes from 0 to 1, while the
        // read-only case stays at 0.
        EXPECT_EQ(surface->getSeed(), c.lock == 0 ? 1u : 0u) << c.lock;
        CVPixelBufferRelease(buffer);
    }
}

// A reader locking while a committed GPU write is still running sees the whole
// new frame, never part of it.
TEST(CVPixelBuffer, LockWaitsForCommittedGPUWrites)
{
    CVPixelBufferRef buffer = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 64, 64, kCVPixelFormatType_32BGRA, nullptr, &buffer), 0);
    const IOSurfaceRef surface = CVPixelBufferGetIOSurface(buffer);
    // Taken from the surface without a lock, because the thread below stands in for the GPU, whose
    // writes do not go through the buffer's CPU lock.
    auto* pixels = static_cast<std::uint8_t*>(surface->getBaseAddress());
    const std::size_t size = CVPixelBufferGetDataSize(buffer);

    for (std::uint8_t frame = 1; frame <= 20; ++frame) {
        // Begun on this thread before the writer starts; if the writer called it, the lock below
        // could get in first and read the previous frame.
        surface->beginGPUWrite();
        std::thread gpu([&, frame] {
            for (std::size_t row = 0; row < 64; ++row) {
                // Fills whole rows, padding included, because the reader compares every byte of
                // the data size with the frame number.
                std::memset(pixels + row * surface->getBytesPerRow(), frame, surface->getBytesPerRow());
                // Yields after rows 0, 16, 32 and 48, giving a reader that failed to wait a chance
                // to see a half-written frame.
                if (row % 16 == 0)
                    std::this_thread::yield();
            }
            surface->endGPUWrite();
        });
        ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
        const auto* read = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
        std::size_t torn = 0;
        for (std::size_t i = 0; i < size; ++i)
            torn += read[i] != frame;
        CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
        gpu.join();
        // Checked only after the join: a failed ASSERT returns at once, and destroying a thread
        // still joinable would end the process.
        ASSERT_EQ(torn, 0u) << "frame " << int(frame);
    }
    CVPixelBufferRelease(buffer);
}

} // namespace
