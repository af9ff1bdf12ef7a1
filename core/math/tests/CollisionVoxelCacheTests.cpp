/*
 * Checks a cache that stores two vectors and two integers per voxel and main direction of
 * movement. The first two tests cover the key, which is made of the voxel cell and a code for the
 * movement axis; the last one stores and looks up entries through it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/math/CollisionVoxelCache.h"

namespace
{
uint64_t Key(Vector3f position, Vector3f movement = Vector3f(1, 0, 0), float voxelSize = 1.0f)
{
    return CollisionVoxelCache::ComputeKey(position, movement, voxelSize);
}
} // namespace

TEST(CollisionVoxelCache, KeysShareVoxelsFourTimesTaller)
{
    EXPECT_EQ(Key(Vector3f(0.1f, 0, 0)), Key(Vector3f(0.9f, 0, 0)));
    // With voxel size 1 a cell is 4 high: 0.1 and 3.9 share one, and 4.1 is in the next.
    EXPECT_EQ(Key(Vector3f(0.5f, 0.1f, 0.5f)), Key(Vector3f(0.5f, 3.9f, 0.5f)));
    EXPECT_NE(Key(Vector3f(0.5f, 3.9f, 0.5f)), Key(Vector3f(0.5f, 4.1f, 0.5f)));
    EXPECT_NE(Key(Vector3f(0.9f, 0, 0)), Key(Vector3f(1.1f, 0, 0)));
    // Negative coordinates fall to the lower cell.
    EXPECT_EQ(Key(Vector3f(-0.5f, 0, 0)), Key(Vector3f(-0.9f, 0, 0)));
    // Rounding towards zero would put -0.5 and 0.5 in the same cell.
    EXPECT_NE(Key(Vector3f(-0.5f, 0, 0)), Key(Vector3f(0.5f, 0, 0)));
    // The voxel size scales the cells.
    EXPECT_EQ(Key(Vector3f(1.5f, 0, 0), Vector3f(1, 0, 0), 2.0f), Key(Vector3f(0.1f, 0, 0), Vector3f(1, 0, 0), 2.0f));
    // Huge and NaN positions are keyed without undefined conversions.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN gets the same key as a hugely negative position.
    EXPECT_EQ(Key(Vector3f(nan, 0, 0)), Key(Vector3f(-1e30f, 0, 0)));
}

TEST(CollisionVoxelCache, MovementAxisCodes)
{
    // The largest component by size chooses the axis and its sign the direction, from 0 for +x to
    // 5 for -z. On a tie x goes before y and y before z; no movement gives 1.
    struct Case { Vector3f movement; int code; };
    const Case cases[] = {
        { Vector3f(1, 1, 0), 0 }, { Vector3f(0, 0, 0), 1 }, { Vector3f(-2, 1, 1), 1 }, { Vector3f(0.5f, 2, 2), 2 },
        { Vector3f(0, -3, 1), 3 }, { Vector3f(0, 1, 3), 4 }, { Vector3f(1, 1, -3), 5 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, CollisionVoxelCache::MovementAxisCode(c.movement)) << c.movement.x << " " << c.movement.y << " " << c.movement.z;
    // The code is folded into the key.
    EXPECT_EQ(Key(Vector3f(), Vector3f(1, 0, 0)) ^ 5u, Key(Vector3f(), Vector3f(0, 0, -1)));
}

TEST(CollisionVoxelCache, StoreOverwritesAndLookupLeavesOutputsOnMiss)
{
    CollisionVoxelCache cache;
    EXPECT_TRUE(cache.Store(Vector3f(0.1f, 0.2f, 0.3f), Vector3f(0, 1, 0), Vector3f(1, 2, 3), Vector3f(4, 5, 6), 7, 8, 1.0f));
    // Same voxel and axis as the first entry, so it is replaced and the count stays 1.
    EXPECT_TRUE(cache.Store(Vector3f(0.6f, 0.7f, 0.8f), Vector3f(0, 1, 0), Vector3f(9, 9, 9), Vector3f(8, 8, 8), 1, 2, 1.0f));
    EXPECT_EQ(1u, cache.GetEntryCount());

    Vector3f a, b;
    int32_t ia = 0, ib = 0;
    // The length of the movement does not matter, only its axis and sign.
    ASSERT_TRUE(cache.Lookup(Vector3f(0.5f, 0.5f, 0.5f), Vector3f(0, 2, 0), a, b, ia, ib, 1.0f));
    EXPECT_EQ(Vector3f(9, 9, 9), a);
    EXPECT_EQ(Vector3f(8, 8, 8), b);
    EXPECT_EQ(1, ia);
    EXPECT_EQ(2, ib);

    // Marker values that show whether a miss writes to the outputs.
    a = b = Vector3f(-1, -1, -1);
    ia = ib = -1;
    EXPECT_FALSE(cache.Lookup(Vector3f(0.5f, 0.5f, 0.5f), Vector3f(0, -2, 0), a, b, ia, ib, 1.0f)); // other direction
    EXPECT_FALSE(cache.Lookup(Vector3f(5, 0.5f, 0.5f), Vector3f(0, 2, 0), a, b, ia, ib, 1.0f));     // other voxel
    EXPECT_EQ(Vector3f(-1, -1, -1), a);
    EXPECT_EQ(-1, ib);

    for (int i = 0; i < 1000; ++i)
        cache.Store(Vector3f(static_cast<float>(i), 0, 0), Vector3f(1, 0, 0), Vector3f(), Vector3f(), i, 0, 1.0f);
    // The store at i = 0 shares the first entry's voxel but not its axis, so all 1,000 are new.
    EXPECT_EQ(1001u, cache.GetEntryCount());
    ASSERT_TRUE(cache.Lookup(Vector3f(640.5f, 0, 0), Vector3f(1, 0, 0), a, b, ia, ib, 1.0f));
    EXPECT_EQ(640, ia);
}
