/*
 * Pins the behaviour of the open-addressing hash table through its map and set forms: hash values,
 * lookup, insertion, erasure, clearing, iteration and bucket counts. Many checks read
 * bucket_count() and budget(), because the budget, the inserts left before a rehash, is what
 * drives resizing. The fixed cases cover one rule at a time, a long random run then compares the
 * table with std::unordered_map, and the last test calls the growth rule directly with sizes too
 * large to allocate.
 */
#include "core/utilities/OpenHashTable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
    constexpr MemLabelId kLabel = MemLabelIdentifier::HashMap;

    // Turns a number into a pointer that serves only as a comparable value; the tests never
    // dereference it. Value(0) stands for null, which the random test relies on.
    void* Value(intptr_t v) { return reinterpret_cast<void*>(v); }
}

TEST(OpenHashTable, HashFunctionsMatchTheirPublishedValues)
{
    EXPECT_EQ(HashInteger32(0), 0x6B4ED927u);
    EXPECT_EQ(HashInteger32(123456), 0xEDBE1DEAu);
    EXPECT_EQ(openhash::HashCString(""), 0x811C9DC5u);
    EXPECT_EQ(openhash::HashCString("a"), 0xE40C292Cu);
    EXPECT_EQ(openhash::HashCString("foobar"), 0xBF9CF968u);
    // Only the low 32 bits of the key, here 3, appear in the expected product; the high half
    // 0x12345678 adds nothing.
    EXPECT_EQ(openhash::HashPointerBits(0x1234567800000003ull), 3u * 0x5497FDB5u);
}

TEST(OpenHashTable, NeverUsedTableFindsNothingAndOwnsNoStorage)
{
    Int32PointerHashMap table(kLabel);
    EXPECT_TRUE(table.find(7) == table.end());
    EXPECT_FALSE(table.erase(7));
    EXPECT_TRUE(table.begin() == table.end());
    EXPECT_EQ(table.bucket_count(), 0u);
    // A zero budget leaves no room for an insert until storage has been allocated.
    EXPECT_EQ(table.budget(), 0u);

    // Another empty table shares the same read-only slot and sees it unchanged.
    CStringPointerHashMap strings(kLabel);
    EXPECT_TRUE(strings.find("x") == strings.end());
}

TEST(OpenHashTable, FirstInsertAllocatesSixtyFourBucketsWithBudgetFortyOne)
{
    Int32PointerHashMap table(kLabel);
    auto [it, inserted] = table.insert_unique(5, Value(50));
    EXPECT_TRUE(inserted);
    EXPECT_EQ(it->key, 5);
    EXPECT_EQ(table.bucket_count(), 64u);
    // The budget is two thirds of the buckets, rounded down, less the entries added: 64 * 2 / 3
    // gives 42, and this insert used one.
    EXPECT_EQ(table.budget(), 41u);
    EXPECT_EQ(table.size(), 1u);
}

TEST(OpenHashTable, InsertUniqueKeepsTheExistingValue)
{
    Int32PointerHashMap table(kLabel);
    table.insert_unique(1, Value(10));
    auto [it, inserted] = table.insert_unique(1, Value(20));
    EXPECT_FALSE(inserted);
    EXPECT_EQ(it->value, Value(10));
    EXPECT_EQ(table.size(), 1u);
}

TEST(OpenHashTable, FindOrAddStartsNullAndReturnsTheSameSlotLater)
{
    UInt64PointerHashMap table(kLabel);
    // The key needs more than 32 bits, so a table that cut it short would see 0. The reference is
    // written at once, before another insert could move the slots.
    void*& slot = table.find_or_add(1ull << 40);
    EXPECT_EQ(slot, nullptr);
    slot = Value(3);
    EXPECT_EQ(table.find_or_add(1ull << 40), Value(3));
    EXPECT_EQ(table.size(), 1u);
}

TEST(OpenHashTable, KeysWhoseHashUsesTheReservedLowBitsAreStoredClearedAndFound)
{
    // HashInteger32(0) ends in binary 11 and HashInteger32(1) in 10.
    Int32PointerHashMap table(kLabel);
    table.insert_unique(0, Value(1));
    table.insert_unique(1, Value(2));
    for (int32_t key : {0, 1})
    {
        auto it = table.find(key);
        ASSERT_TRUE(it != table.end());
        // The two low bits of a stored hash are reserved, so a lookup has to clear them in its own
        // hash before comparing. For key 0, 0x6B4ED927 is stored as 0x6B4ED924.
        EXPECT_EQ(it->hash, HashInteger32(static_cast<uint32_t>(key)) & ~3u);
    }
}

TEST(OpenHashTable, StringKeysCompareByContent)
{
    CStringPointerHashMap table(kLabel);
    const std::string stored = "Transform";
    table.insert_unique(stored.c_str(), Value(1));
    // A second string with its own buffer, so the pointers differ and only a comparison of the
    // characters can find the entry.
    const std::string other = "Transform";
    auto it = table.find(other.c_str());
    ASSERT_TRUE(it != table.end());
    EXPECT_EQ(it->value, Value(1));
    EXPECT_TRUE(table.find("Transforms") == table.end());
}

TEST(OpenHashTable, ErasingShrinksToThreeTimesTheCountButNeverBelowSixtyFour)
{
    PointerHashSet table(kLabel);
    // Sized once and never resized, so the element addresses used as keys stay distinct and valid.
    std::vector<int> objects(1000);
    for (int& object : objects)
        table.insert_unique(&object);
    // 1024 buckets allow 682 entries, too few for 1000, so the table has doubled once more.
    EXPECT_EQ(table.bucket_count(), 2048u);

    for (size_t i = 0; i < 900; ++i)
        ASSERT_TRUE(table.erase(&objects[i]));
    // 100 left: the smallest power of two of at least 300 is 512.
    EXPECT_EQ(table.bucket_count(), 512u);
    for (size_t i = 900; i < 1000; ++i)
        EXPECT_TRUE(table.find(&objects[i]) != table.end());

    for (size_t i = 900; i < 1000; ++i)
        table.erase(&objects[i]);
    // Three times zero is zero, so the floor of 64 decides the size.
    EXPECT_EQ(table.bucket_count(), 64u);
    EXPECT_TRUE(table.empty());
}

TEST(OpenHashTable, ErasingTheOnlyEntryKeepsSixtyFourBuckets)
{
    Int32PointerHashMap table(kLabel);
    // The value is null on purpose: erase() must report that the key was there, not whether its
    // value was set.
    table.insert_unique(3, nullptr);
    EXPECT_TRUE(table.erase(3));
    EXPECT_EQ(table.bucket_count(), 64u);
    EXPECT_TRUE(table.find(3) == table.end());
}

TEST(OpenHashTable, ChurnAtConstantSizeRehashesInPlaceAndMissesTerminate)
{
    // Twenty resident keys stay just below the 21 at which the growth cases further down expect 64
    // buckets to become 128, so the table has to reclaim tombstones at its present size.
    Int32PointerHashMap table(kLabel);
    for (int32_t i = 0; i < 20; ++i)
        table.insert_unique(i, Value(i + 1));
    // Each cycle buries one bucket under a tombstone until the budget runs out.
    for (int32_t i = 20; i < 5000; ++i)
    {
        table.insert_unique(i, Value(i + 1));
        ASSERT_TRUE(table.erase(i - 20));
        ASSERT_EQ(table.bucket_count(), 64u);
    }
    EXPECT_EQ(table.size(), 20u);
    // A probe for an absent key stops at an empty bucket. If tombstones were allowed to fill all
    // of those, these lookups would never return.
    for (int32_t missing = -100; missing < 0; ++missing)
        EXPECT_TRUE(table.find(missing) == table.end());
    for (int32_t i = 4980; i < 5000; ++i)
        EXPECT_EQ(table.find(i)->value, Value(i + 1));
}

TEST(OpenHashTable, ExplicitInitialSizeIsAllocatedAtOnce)
{
    Int32PointerHashMap table(kLabel, 1024);
    EXPECT_EQ(table.bucket_count(), 1024u);
    // 1024 * 2 / 3 rounded down, with nothing inserted yet.
    EXPECT_EQ(table.budget(), 682u);
}

TEST(OpenHashTable, ClearEmptiesTheTableAndKeepsItsBuckets)
{
    NamePointerHashMap table(kLabel, 128);
    const std::vector<std::string> names = { "SPOT", "POINT", "A_NAME_LONGER_THAN_SIXTEEN_BYTES" };
    for (size_t i = 0; i < names.size(); ++i)
        table.insert_unique(names[i].c_str(), Value(static_cast<intptr_t>(i + 1)));

    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.bucket_count(), 128u);
    // The full budget for 128 buckets is back: the three cleared entries no longer count against
    // it.
    EXPECT_EQ(table.budget(), 85u);
    EXPECT_TRUE(table.begin() == table.end());
    for (const std::string& name : names)
        EXPECT_TRUE(table.find(name.c_str()) == table.end()) << name;

    table.insert_unique("POINT", Value(9));
    EXPECT_EQ(table.find("POINT")->value, Value(9));

    // A never-used table stays without storage.
    NamePointerHashMap unused(kLabel);
    unused.clear();
    EXPECT_EQ(unused.bucket_count(), 0u);
}

TEST(OpenHashTable, IterationVisitsEveryLiveEntryOnce)
{
    Int32PointerHashMap table(kLabel);
    for (int32_t i = 0; i < 100; ++i)
        table.insert_unique(i, Value(i));
    for (int32_t i = 0; i < 100; i += 2)
        table.erase(i);
    std::vector<int32_t> seen;
    for (auto& slot : table)
        seen.push_back(slot.key);
    // Iteration follows bucket order, not key order, so the keys are sorted before being compared
    // with 1, 3, up to 99.
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 50u);
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], static_cast<int32_t>(2 * i + 1));
}

TEST(OpenHashTable, RandomOperationsAgreeWithStdUnorderedMap)
{
    // The fixed seed replays the same operations on each run, so a failure can be reproduced.
    std::mt19937 random(1234);
    Int32PointerHashMap table(kLabel);
    std::unordered_map<int32_t, intptr_t> model;
    for (int step = 0; step < 100000; ++step)
    {
        // Keys run from -1500 to 1499. With 100000 steps over 3000 keys, duplicates, repeated
        // erases and reinsertions come up often.
        const int32_t key = static_cast<int32_t>(random() % 3000) - 1500;
        switch (random() % 4)
        {
            case 0:
            {
                const bool inserted = table.insert_unique(key, Value(step)).second;
                // Both containers keep the old value on a duplicate key, so the model stays in
                // step without a special case.
                ASSERT_EQ(inserted, model.emplace(key, step).second);
                break;
            }
            case 1:
            {
                void*& value = table.find_or_add(key);
                // When the key is new, the table adds null and the model adds 0, which Value()
                // turns into null; otherwise both yield the value already stored.
                auto [it, added] = model.emplace(key, 0);
                ASSERT_EQ(value, Value(it->second));
                (void)added;
                break;
            }
            case 2:
                ASSERT_EQ(table.erase(key), model.erase(key) == 1);
                break;
            default:
            {
                auto found = table.find(key);
                auto expected = model.find(key);
                ASSERT_EQ(found != table.end(), expected != model.end());
                if (expected != model.end())
                {
                    ASSERT_EQ(found->value, Value(expected->second));
                }
            }
        }
        ASSERT_EQ(table.size(), model.size());
    }
}

// Sizes of gigabytes are checked through the growth rule alone: doubling past
// what the stride can address would wrap the mask and probe only half the buckets.
TEST(OpenHashTable, GrowthNeverGoesPastTheBucketsTheMaskCanAddress)
{
    struct Case
    {
        uint32_t buckets;
        uint32_t count;
        uint32_t stride;
        uint32_t expected;
    };
    // Rows give the present buckets, live entries, stride and expected buckets. With 100 entries,
    // 1024 shrinks to 512, which still holds 300; with 300 entries, 900 needs 1024. The limits
    // 2^29 at stride 8 and 2^28 at stride 16 both multiply to 2^32, and a table already at its
    // limit keeps its size.
    const Case cases[] = {
        { 0, 0, 8, 64 },
        { 64, 21, 8, 128 },
        { 64, 0, 8, 64 },
        { 1024, 100, 8, 512 },
        { 1024, 300, 8, 1024 },
        { 1u << 28, 1u << 27, 8, 1u << 29 },
        { 1u << 29, 1u << 28, 8, 1u << 29 },
        { 1u << 27, 1u << 26, 16, 1u << 28 },
        { 1u << 28, 1u << 27, 16, 1u << 28 },
    };
    EXPECT_EQ(openhash::MaxBuckets(openhash::Int32Keys::kStride), 1u << 29);
    EXPECT_EQ(openhash::MaxBuckets(openhash::PointerKeys::kStride), 1u << 28);
    for (const Case& c : cases)
        EXPECT_EQ(openhash::GrowthTarget(c.buckets, c.count, c.stride), c.expected)
            << c.buckets << " buckets, " << c.count << " entries, stride " << c.stride;
}
