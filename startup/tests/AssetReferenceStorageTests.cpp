/*
 * Checks how the storage counts the asset ids held by AssetReference objects and reports them to a
 * garbage collection. The first two tests build their own storage. The last goes through the
 * shared one, which outlives the test, so its holders have to bring the count of 55 back to zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/utilities/GlobalCallbacks.h"
#include "startup/AssetReferenceStorage.h"
#include "objects/types/GarbageCollector.h"

namespace
{
    class RecordingCollector : public GarbageCollector
    {
    public:
        void MarkReferenced(int32_t instanceID) override { marked.push_back(instanceID); }
        std::vector<int32_t> SortedMarks()
        {
            std::sort(marked.begin(), marked.end());
            return marked;
        }
        std::vector<int32_t> marked;
    };

    // Invokes the root marking callbacks directly with a recording collector, so no collection
    // runs. Marks from other registered callbacks would show up here too.
    std::vector<int32_t> MarkedDuringCollection()
    {
        RecordingCollector collector;
        GetGlobalCallbacks().markGarbageCollectorRoots.Invoke(&collector);
        return collector.SortedMarks();
    }
}

TEST(AssetReferenceStorage, CountsReferencesAndDropsAnIdWithItsLastOne)
{
    AssetReferenceStorage storage(MemLabelId::AssetReference);
    storage.Retain(7);
    storage.Retain(7);
    storage.Retain(-3);
    // Id 0 means no asset and is not counted, which leaves two entries, 7 and -3.
    storage.Retain(0);
    EXPECT_EQ(storage.size(), 2u);
    EXPECT_EQ(storage.GetReferenceCount(7), 2u);
    EXPECT_EQ(storage.GetReferenceCount(0), 0u);

    storage.Release(7);
    EXPECT_EQ(storage.GetReferenceCount(7), 1u);
    storage.Release(7);
    EXPECT_EQ(storage.GetReferenceCount(7), 0u);
    EXPECT_EQ(storage.size(), 1u);
    // Releasing an id that is not held changes nothing; the count does not wrap below zero.
    storage.Release(7);
    storage.Release(99);
    EXPECT_EQ(storage.size(), 1u);
    EXPECT_EQ(storage.GetReferenceCount(-3), 1u);
}

TEST(AssetReferenceStorage, CollectionMarksHeldIdsWhileTheStorageLives)
{
    const std::vector<int32_t> before = MarkedDuringCollection();
    {
        AssetReferenceStorage storage(MemLabelId::AssetReference);
        for (int32_t id = 1; id <= 200; ++id)
            storage.Retain(id);
        for (int32_t id = 2; id <= 200; id += 2)
            storage.Release(id);
        std::vector<int32_t> odd;
        for (int32_t id = 1; id <= 200; id += 2)
            odd.push_back(id);
        EXPECT_EQ(MarkedDuringCollection(), odd);
    }
    // The destroyed storage must no longer answer the callback, which would otherwise reach a dead
    // object.
    EXPECT_EQ(MarkedDuringCollection(), before);
}

TEST(AssetReferenceStorage, HoldersReleaseOnceWhenTheyGo)
{
    AssetReferenceStorage& storage = GetAssetReferenceStorage();
    EXPECT_EQ(TryGetAssetReferenceStorage(), &storage);
    {
        AssetReference first(55);
        AssetReference second(55);
        AssetReference none;
        EXPECT_EQ(storage.GetReferenceCount(55), 2u);
        ReleaseAssetReference(first);
        EXPECT_EQ(first.GetInstanceID(), 0);
        // The first release set the id to 0, so this one leaves the count at 1 for the second
        // holder.
        ReleaseAssetReference(first);
        EXPECT_EQ(storage.GetReferenceCount(55), 1u);
    }
    EXPECT_EQ(storage.GetReferenceCount(55), 0u);
}
