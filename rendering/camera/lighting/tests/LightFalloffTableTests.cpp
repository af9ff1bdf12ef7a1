/*
 * Builds falloff tables for fixed kinds and ranges and checks their samples, their keys and their
 * lifetime. Expected samples come from closed formulas at the first and thirteenth positions, and
 * the linear kind is then walked sample by sample. The keys are rebuilt by hand from the hash
 * function and compared with both the free function and the hash a table reports. Tables are
 * reference counted, so the first two tests hold theirs through a small scope guard, while the
 * last one counts by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/utilities/SpookyHash.h"
#include "rendering/camera/lighting/LightFalloffTable.h"

namespace
{
    struct TableRef
    {
        // Create returns a table with a count of 0, so this Retain makes the guard its owner and
        // the Release in the destructor frees it. A copy of the guard would release the same table
        // twice.
        explicit TableRef(int32_t kind, float range) : table(ZerozaInputLightFalloffTable::Create(MemLabelId::Default, kind, range)) { table->Retain(); }
        ~TableRef() { table->Release(); }
        ZerozaInputLightFalloffTable* table;
    };
}

TEST(LightFalloffTable, EachKindFillsItsThirteenSamples)
{
    // The squares of these are the normalised squared distances of the two samples: 0.681385^2 is
    // 13/28 and 0.0714286^2 is 1/196. With range 2 the inverse-square value at the last one is 1 /
    // (4/196) = 49.
    const float k1 = 0.681385f, k13 = 0.0714286f;
    const struct
    {
        int32_t kind;
        float range;
        float first, last; // floats 1 and 13
        // Legacy kinds report -1 here whatever range they were given; the other kinds report the
        // range passed in, even 0 or an unlisted kind such as 5.
        float storedRange;
    } cases[] = {
        // 1/d^2 times (1 - (d^2/r^2)^2)^2 at d^2 = 13/28 and 1/196.
        { kLightFalloffInverseSquared, 1, 28.0f / 13.0f * std::pow(1 - (13.0f / 28) * (13.0f / 28), 2.0f),
          196.0f * std::pow(1 - 1.0f / (196.0f * 196.0f), 2.0f), 1 },
        { kLightFalloffInverseSquaredNoRangeAttenuation, 2, 1 / (4 * k1 * k1), 1 / (4 * k13 * k13), 2 },
        { kLightFalloffLinear, 13, 1, 13, 13 },
        // 1 / (1 + 25 x) below the fade start.
        { kLightFalloffLegacy, 5, 1 / (1 + 25 * k1 * k1), 1 / (1 + 25 * k13 * k13), -1 },
        { kLightFalloffLegacyAlias, 7, 1 / (1 + 25 * k1 * k1), 1 / (1 + 25 * k13 * k13), -1 },
        { 5, 3, 0, 0, 3 },
        // The squared-distance floor keeps a zero range finite.
        { kLightFalloffInverseSquaredNoRangeAttenuation, 0, 10000, 10000, 0 },
    };
    for (const auto& c : cases)
    {
        TableRef ref(c.kind, c.range);
        const InputLightFalloffTableBlock& block = *ref.table->GetTable();
        // The tolerance is relative, so large values such as 196 get proportionate slack. For kind
        // 5 the expected value is 0, the tolerance is 0 too, and the match must be exact.
        EXPECT_NEAR(block.values[0], c.first, std::abs(c.first) * 1e-4f) << c.kind;
        EXPECT_NEAR(block.values[12], c.last, std::abs(c.last) * 1e-4f) << c.kind;
        // The float after the thirteen samples is 1 whatever the kind, even when the samples
        // themselves are all 0.
        EXPECT_EQ(block.values[13], 1.0f) << c.kind;
        EXPECT_EQ(block.header[0], 0);
        EXPECT_EQ(block.header[1], 0);
        EXPECT_EQ(ref.table->GetRange(), c.storedRange) << c.kind;
        EXPECT_EQ(ref.table->GetKind(), c.kind);
    }
    // With range 13 neighbouring samples lie exactly 1 apart, so sample i must be i + 1. This also
    // covers the samples between the two ends.
    TableRef linear(kLightFalloffLinear, 13);
    for (int32_t i = 0; i < 13; ++i)
        EXPECT_NEAR(linear.table->GetTable()->values[i], float(i + 1), 1e-5f);
}

TEST(LightFalloffTable, KeysHashKindThenRangeAndLegacyKindsIgnoreTheRange)
{
    // The two words are both seed and result, so the second call continues from the hash of the
    // kind. Swapping the calls would give another key.
    uint64_t seeds[2] = { 0, 0 };
    const int32_t kind = kLightFalloffInverseSquared;
    const float range = 4.5f;
    SpookyHash128(&kind, 4, seeds[0], seeds[1]);
    SpookyHash128(&range, 4, seeds[0], seeds[1]);
    const Hash128 key = HashLightFalloffParams(kind, range);
    EXPECT_EQ(key.u64[0], seeds[0]);
    EXPECT_EQ(key.u64[1], seeds[1]);

    EXPECT_FALSE(HashLightFalloffParams(kind, 4.5f) == HashLightFalloffParams(kind, 5.0f));
    EXPECT_FALSE(HashLightFalloffParams(0, 4.5f) == HashLightFalloffParams(1, 4.5f));
    EXPECT_TRUE(HashLightFalloffParams(kLightFalloffLegacy, 1.0f) == HashLightFalloffParams(kLightFalloffLegacy, 9.0f));
    TableRef legacy(kLightFalloffLegacy, 9.0f);
    // The table was made with range 9 and the key with range 2; they agree because the range does
    // not enter a legacy key.
    EXPECT_TRUE(legacy.table->GetHash() == HashLightFalloffParams(kLightFalloffLegacy, 2.0f));
    TableRef plain(kind, range);
    EXPECT_TRUE(plain.table->GetHash() == key);
}

TEST(LightFalloffTable, TheLastReleaseFreesTableAndObject)
{
    // The leak checker sees what a release leaves behind.
    ZerozaInputLightFalloffTable* table = ZerozaInputLightFalloffTable::Create(MemLabelId::Default, kLightFalloffLinear, 2);
    table->Retain();
    table->Retain();
    table->Release();
    // Two retains less one release leave 1, which shows that Create itself adds nothing to the
    // count.
    EXPECT_EQ(table->GetRefCount(), 1u);
    ASSERT_NE(table->GetTable(), nullptr);
    // This takes the count to 0 and frees the table, so the pointer must not be used after it.
    table->Release();
}
