#include "sdk/apple/iosurface/IOSurface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

IOSurfaceProperties bgra(size_t width, size_t height) {
  IOSurfaceProperties p;
  p.width = width;
  p.height = height;
  p.pixelFormat = 0x42475241;  // 'BGRA'
  p.bytesPerElement = 4;
  return p;
}

TEST(IOSurface, LayoutOfOneAndTwoPlanes) {
  IOSurfaceRef s = IOSurface::create(bgra(30, 7));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->getWidth(), 30u);
  EXPECT_EQ(s->getHeight(), 7u);
  EXPECT_EQ(s->getBytesPerRow(), 128u);  // 120 rounded up to the row alignment
  EXPECT_EQ(s->getPlaneCount(), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s->getBaseAddress()) % IOSurface::kBaseAlignment, 0u);
  EXPECT_GE(s->getAllocSize(), 128u * 7);

  IOSurfaceProperties yuv;
  yuv.pixelFormat = 0x34323076;  // '420v'
  yuv.planes = {{64, 32, 1, 0}, {32, 16, 2, 0}};
  IOSurfaceRef v = IOSurface::create(yuv);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->getPlaneCount(), 2u);
  EXPECT_EQ(v->getBytesPerRowOfPlane(1), 64u);
  char* luma = static_cast<char*>(v->getBaseAddressOfPlane(0));
  char* chroma = static_cast<char*>(v->getBaseAddressOfPlane(1));
  EXPECT_GE(chroma - luma, 64 * 32);  // planes do not overlap
  EXPECT_EQ(v->getBaseAddressOfPlane(2), nullptr);
  EXPECT_EQ(v->getWidthOfPlane(2), 0u);
}

// A plane's rounded-up rows, which a GPU image over it may claim, ran into
// the next plane: filling them (as such an image may) overwrote the next plane.
TEST(IOSurface, RoundedUpRowsOfAPlaneStayClearOfTheNextPlane) {
  const std::vector<std::vector<IOSurfacePlaneProperties>> layouts = {
      {{640, 360, 1, 0}, {320, 180, 2, 0}},
      {{1920, 1080, 1, 0}, {960, 540, 2, 0}},
      {{30, 7, 4, 0}, {17, 3, 1, 0}, {5, 270, 2, 0}},
  };
  for (const auto& planes : layouts) {
    IOSurfaceProperties p;
    p.planes = planes;
    IOSurfaceRef s = IOSurface::create(p);
    ASSERT_TRUE(s);
    char* const base = static_cast<char*>(s->getBaseAddress());
    // Last plane first, so that an earlier plane's rows overwrite it if they reach it.
    for (size_t plane = planes.size(); plane-- > 0;) {
      const size_t rows = (planes[plane].height + IOSurface::kRowCountAlignment - 1) /
                          IOSurface::kRowCountAlignment * IOSurface::kRowCountAlignment;
      char* const start = static_cast<char*>(s->getBaseAddressOfPlane(plane));
      ASSERT_LE(start - base + s->getBytesPerRowOfPlane(plane) * rows, s->getAllocSize()) << planes[0].width;
      std::memset(start, static_cast<int>(plane + 1), s->getBytesPerRowOfPlane(plane) * rows);
    }
    for (size_t plane = 0; plane < planes.size(); ++plane) {
      const auto* bytes = static_cast<const unsigned char*>(s->getBaseAddressOfPlane(plane));
      const size_t size = s->getBytesPerRowOfPlane(plane) * s->getHeightOfPlane(plane);
      for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(bytes[i], plane + 1) << planes[0].width << " plane " << plane << " byte " << i;
    }
  }
}

TEST(IOSurface, RejectsInconsistentProperties) {
  IOSurfaceProperties zero = bgra(0, 4);
  IOSurfaceProperties shortRows = bgra(16, 4);
  shortRows.bytesPerRow = 32;
  IOSurfaceProperties huge = bgra(SIZE_MAX / 2, SIZE_MAX / 2);
  // Sizes that fit one by one but wrap once rounded or placed after another plane.
  IOSurfaceProperties roundedRowsWrap;
  roundedRowsWrap.planes = {{1, SIZE_MAX - 3, 1, 1}};
  IOSurfaceProperties secondPlaneWraps;
  secondPlaneWraps.planes = {{64, 64, 1, 0}, {1, SIZE_MAX - 4095, 1, 1}};
  for (const IOSurfaceProperties& p : {zero, shortRows, huge, roundedRowsWrap, secondPlaneWraps})
    EXPECT_FALSE(IOSurface::create(p));
}

TEST(IOSurface, LookupFindsOnlyLiveSurfaces) {
  IOSurfaceRef s = IOSurface::create(bgra(4, 4));
  ASSERT_TRUE(s);
  const IOSurfaceID id = s->getID();
  EXPECT_EQ(IOSurface::lookup(id), s);
  s.reset();
  EXPECT_EQ(IOSurface::lookup(id), nullptr);
}

// Ids wrap after 2^32 surfaces: the next one must name neither a surface still
// alive nor 0, and releasing it must leave the older surface's entry alone.
TEST(IOSurface, IdsThatWrapSkipZeroAndLiveSurfaces) {
  IOSurfaceRef old = IOSurface::create(bgra(4, 4));
  ASSERT_TRUE(old);
  const IOSurfaceID oldID = old->getID();
  struct Case {
    const char* what;
    IOSurfaceID next;
  } cases[] = {{"onto a live surface", oldID}, {"past the last id", UINT32_MAX}, {"onto zero", 0}};
  for (const Case& c : cases) {
    IOSurface::setNextIDForTesting(c.next);
    std::vector<IOSurfaceRef> made;
    for (int i = 0; i < 2; ++i) made.push_back(IOSurface::create(bgra(4, 4)));
    for (const IOSurfaceRef& s : made) {
      ASSERT_TRUE(s) << c.what;
      EXPECT_NE(s->getID(), 0u) << c.what;
      EXPECT_NE(s->getID(), oldID) << c.what;
      EXPECT_EQ(IOSurface::lookup(s->getID()), s) << c.what;
    }
    EXPECT_NE(made[0]->getID(), made[1]->getID()) << c.what;
    made.clear();
    EXPECT_EQ(IOSurface::lookup(oldID), old) << c.what;
  }
  IOSurface::setNextIDForTesting(oldID + 1);
}

TEST(IOSurface, SeedCountsWritesAndUnlockNeedsLock) {
  IOSurfaceRef s = IOSurface::create(bgra(4, 4));
  uint32_t seed = 99;
  EXPECT_EQ(s->unlock(0, nullptr), kIOReturnNotLocked);
  ASSERT_EQ(s->lock(kIOSurfaceLockReadOnly, &seed), kIOReturnSuccess);
  EXPECT_EQ(seed, 0u);
  s->unlock(kIOSurfaceLockReadOnly, &seed);
  EXPECT_EQ(seed, 0u);
  s->lock(0, nullptr);
  s->unlock(0, &seed);
  EXPECT_EQ(seed, 1u);
  s->beginGPUWrite();
  s->endGPUWrite();
  EXPECT_EQ(s->getSeed(), 2u);
}

// An unlock of the other kind than the lock was refused nowhere: a write lock
// released as read-only went uncounted, a read-only one counted as a write.
TEST(IOSurface, UnlockMustNameTheKindOfTheLock) {
  const struct {
    uint32_t lock, unlock;
  } cases[] = {
      {kIOSurfaceLockReadOnly, 0},
      {0, kIOSurfaceLockReadOnly},
      {kIOSurfaceLockAvoidSync, kIOSurfaceLockReadOnly | kIOSurfaceLockAvoidSync},
  };
  for (const auto& c : cases) {
    IOSurfaceRef s = IOSurface::create(bgra(4, 4));
    ASSERT_EQ(s->lock(c.lock, nullptr), kIOReturnSuccess);
    EXPECT_EQ(s->unlock(c.unlock, nullptr), kIOReturnBadArgument) << c.lock << " " << c.unlock;
    EXPECT_EQ(s->getSeed(), 0u) << c.lock << " " << c.unlock;
    // The lock is still held and its own kind releases it.
    EXPECT_EQ(s->unlock(c.lock, nullptr), kIOReturnSuccess) << c.lock << " " << c.unlock;
    EXPECT_EQ(s->getSeed(), c.lock & kIOSurfaceLockReadOnly ? 0u : 1u) << c.lock << " " << c.unlock;
    EXPECT_EQ(s->unlock(c.lock, nullptr), kIOReturnNotLocked) << c.lock << " " << c.unlock;
  }
}

TEST(IOSurface, LockWaitsForCommittedGPUWrites) {
  IOSurfaceRef s = IOSurface::create(bgra(4, 4));
  s->beginGPUWrite();
  s->beginGPUWrite();
  std::atomic<bool> locked{false};
  std::thread reader([&] {
    s->lock(kIOSurfaceLockReadOnly, nullptr);
    locked = true;
  });
  s->endGPUWrite();
  EXPECT_FALSE(locked.load());  // one write still pending
  EXPECT_EQ(s->pendingGPUWrites(), 1u);
  s->endGPUWrite();
  reader.join();
  EXPECT_TRUE(locked.load());
  s->unlock(kIOSurfaceLockReadOnly, nullptr);

  s->beginGPUWrite();
  EXPECT_EQ(s->lock(kIOSurfaceLockAvoidSync, nullptr), kIOReturnSuccess);  // does not wait
  s->unlock(0, nullptr);
  s->endGPUWrite();
}

TEST(IOSurface, UseCount) {
  IOSurfaceRef s = IOSurface::create(bgra(4, 4));
  EXPECT_FALSE(s->isInUse());
  s->incrementUseCount();
  EXPECT_TRUE(s->isInUse());
  s->decrementUseCount();
  s->decrementUseCount();  // never below zero
  EXPECT_FALSE(s->isInUse());
}

}  // namespace
