/*
 * Checks the lazily sorted set, the key vector that stays sorted, and the key made from two
 * integers. The set tests add records out of order and then look at size, order and hash, since a
 * lookup is what sorts and drops duplicates. Expected hashes are computed here by chaining
 * SpookyHash128 over keys listed in sorted order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/utilities/SpookyHash.h"
#include "lighting/gi/SortedGuidCollections.h"

namespace
{
// A record keyed by its third and fourth words, as the probe sets are.
struct ProbeSetRecord
{
    // The payload comes first, so the key is not at the start of the record and has to be read
    // through KeyOfProbeSet.
    uint64_t payload[2];
    uint64_t guid[2];
};
GIKey KeyOfProbeSet(const ProbeSetRecord& record) { return GIKey{ record.guid[0], record.guid[1] }; }
using ProbeSetSet = LazySortedSet<ProbeSetRecord, &KeyOfProbeSet>;

ProbeSetRecord Record(uint64_t first, uint64_t second, uint64_t payload = 0) { return ProbeSetRecord{ { payload, 0 }, { first, second } }; }

Hash128 SpookyOfKeys(const std::vector<GIKey>& keys)
{
    // Each call takes the running hash as its seed and overwrites it, so the order of the keys
    // matters; an empty list leaves the default Hash128.
    Hash128 hash;
    for (const GIKey& key : keys)
    {
        const uint64_t bytes[2] = { key.first, key.second };
        SpookyHash128(bytes, sizeof(bytes), hash.u64[0], hash.u64[1]);
    }
    return hash;
}

TEST(LazySortedSet, LookupsSortByBothWordsAndCollapseEqualKeys)
{
    ProbeSetSet set;
    set.Add(Record(2, 0));
    set.Add(Record(1, 9));
    set.Add(Record(1, 3, 7));
    set.Add(Record(1, 3, 8));
    EXPECT_EQ(set.size(), 4u) << "appends never sort";

    // Find triggers the sort: the two records with key {1, 3} become one and the size falls from 4
    // to 3. Which payload survives is not checked.
    ProbeSetRecord* found = set.Find(GIKey{ 1, 3 });
    ASSERT_NE(found, set.end());
    EXPECT_EQ(set.size(), 3u);
    std::vector<GIKey> order;
    for (const ProbeSetRecord& record : set)
        order.push_back(KeyOfProbeSet(record));
    EXPECT_EQ(order, (std::vector<GIKey>{ { 1, 3 }, { 1, 9 }, { 2, 0 } }));
    // One missing key falls between two stored ones and the other lies past the last; both must
    // give end().
    EXPECT_EQ(set.Find(GIKey{ 1, 4 }), set.end());
    EXPECT_EQ(set.Find(GIKey{ 3, 0 }), set.end());
}

TEST(LazySortedSet, KeyHashChainsSpookyOverSortedKeysAndFollowsChanges)
{
    ProbeSetSet empty;
    EXPECT_EQ(empty.KeyHash(), Hash128()) << "an empty set hashes to (0, 0)";

    ProbeSetSet one;
    one.Add(Record(5, 6));
    EXPECT_EQ(one.KeyHash(), SpookyOfKeys({ { 5, 6 } }));

    ProbeSetSet forward, backward;
    // Neither insertion order is the sorted one, because the last record has the smallest key.
    const ProbeSetRecord records[] = { Record(1, 2), Record(3, 4), Record(0, 9) };
    forward.Assign(records, 3);
    for (int i = 2; i >= 0; --i)
        backward.Add(records[i]);
    EXPECT_EQ(forward.KeyHash(), backward.KeyHash());
    EXPECT_EQ(forward.KeyHash(), SpookyOfKeys({ { 0, 9 }, { 1, 2 }, { 3, 4 } }));

    // Hashing before the removal matters: it gives the set a computed hash that Remove must then
    // invalidate.
    const Hash128 before = forward.KeyHash();
    EXPECT_TRUE(forward.Remove(GIKey{ 1, 2 }));
    EXPECT_FALSE(forward.Remove(GIKey{ 1, 2 }));
    EXPECT_EQ(forward.size(), 2u);
    EXPECT_NE(forward.KeyHash(), before) << "a removal marks the hash stale";
    EXPECT_EQ(forward.KeyHash(), SpookyOfKeys({ { 0, 9 }, { 3, 4 } }));
}

TEST(SortedGuidVector, StaysInOrderAndHoldsEachKeyOnce)
{
    SortedGuidVector queue;
    EXPECT_TRUE(queue.InsertIfAbsent(GIKey{ 2, 1 }));
    EXPECT_TRUE(queue.InsertIfAbsent(GIKey{ 1, 7 }));
    EXPECT_TRUE(queue.InsertIfAbsent(GIKey{ 2, 0 }));
    EXPECT_FALSE(queue.InsertIfAbsent(GIKey{ 1, 7 }));
    ASSERT_EQ(queue.size(), 3u);
    // {2, 0} went in after {2, 1} but comes before it, as the second word breaks the tie.
    EXPECT_EQ(queue[0], (GIKey{ 1, 7 }));
    EXPECT_EQ(queue[1], (GIKey{ 2, 0 }));
    EXPECT_EQ(queue[2], (GIKey{ 2, 1 }));

    EXPECT_TRUE(queue.EraseKey(GIKey{ 2, 0 }));
    EXPECT_FALSE(queue.EraseKey(GIKey{ 2, 0 }));
    EXPECT_FALSE(queue.EraseKey(GIKey{ 9, 9 }));
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[1], (GIKey{ 2, 1 }));
}

TEST(GIKeys, IntPairKeysHashTheFirstValueThenTheSecond)
{
    // Both seeds start at 0, and the second call continues from the first one's result, four bytes
    // at a time.
    uint64_t first = 0, second = 0;
    const int32_t a = 3, b = -1;
    SpookyHash128(&a, 4, first, second);
    SpookyHash128(&b, 4, first, second);
    EXPECT_EQ(MakeIntPairKey(3, -1), (GIKey{ first, second }));
    EXPECT_NE(MakeIntPairKey(3, -1), MakeIntPairKey(-1, 3));
}
}
