/*
 * Drives a LightProbeStore through adds, removes, clears and refreshes, then reads back its
 * combined arrays, entries, active probe count and requests for new cells. Contents mostly come
 * from MakeSimplex: the seed decides which content it is, so equal seeds with equal data count as
 * the same one, and the base sets coefficient 0 of probe i to base + i. Contents merge in the
 * order of their adds, so the first usually holds combined probes 0 to 3 and the second 4 to 7.
 * Tests that loop over cases make a local store per case, and the last one goes through the global
 * store.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/scripting/ScriptingManagerState.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/TextureModuleStartup.h"
#include "lighting/gi/LightmapSceneHooks.h"
#include "lighting/probes/LightProbeStore.h"
#include "lighting/probes/LightProbes.h"
#include "lighting/probes/tests/LightProbeTestData.h"
#include "scripting/classes/CoreScriptingClasses.h"

namespace
{
// At namespace scope so that the lambda in SetUp can count without a capture. It outlives each
// test, which is why SetUp sets it back to 0.
int gRetetrahedralizations = 0;

// Owns the probe objects of a test. TearDown runs after the test body but before the members are
// destroyed, so local stores are gone by then while `store` still exists when the objects in
// `made` are destroyed.
class LightProbeStoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        gRetetrahedralizations = 0;
        store.needsRetetrahedralization = [] { ++gRetetrahedralizations; };
    }
    void TearDown() override
    {
        for (LightProbes* probes : made)
            Object::DestroyAndUnregister(probes);
    }

    // The returned object lives until TearDown, so a test may go on editing it. Edits reach a
    // store only through a later add, because the store merges what the object holds at that
    // moment.
    LightProbes& Make(const LightProbeData& data, uint8_t setSeed, float coefficientBase = 0.0f)
    {
        LightProbes& probes = LightProbeTestData::NewLightProbes();
        LightProbeTestData::Fill(probes, data, setSeed, coefficientBase);
        made.push_back(&probes);
        return probes;
    }
    LightProbes& MakeSimplex(uint8_t setSeed, float coefficientBase = 0.0f)
    {
        return Make(LightProbeTestData::MakeSimplex(), setSeed, coefficientBase);
    }
    // Asks the store each time instead of keeping a reference: an add replaces the block when a
    // reader still holds the old one.
    const LightProbeSharedData& Shared() const { return *store.GetSharedData(); }
    // Takes an index into the combined arrays. With distinct bases the value tells whose probe
    // lies there: 102 is probe 2 of a content made with base 100.
    float FirstCoefficient(size_t probe) const { return Shared().coefficients[probe].sh[0]; }

    LightProbeStore store;
    std::vector<LightProbes*> made;
};

// The first content's cells stay valid because its probes start at 0 in the combined arrays. Those
// of the second would name probes 0 to 3 while its own lie at 4 to 7, so they are left out and the
// store asks for new cells.
TEST_F(LightProbeStoreTest, CombinesContentsAndCopiesOnlyTheFirstTetrahedralization)
{
    LightProbes& first = MakeSimplex(1, 0.0f);
    LightProbes& second = MakeSimplex(2, 100.0f);
    // Both simplexes have the same positions. Moving one by 10 keeps their probes from lying on
    // top of each other.
    for (Vector3f& p : second.GetData().m_Positions)
        p += Vector3f(10, 0, 0);
    store.AddLightProbes(&first);
    EXPECT_EQ(gRetetrahedralizations, 0) << "one content alone never asks";
    store.AddLightProbes(&second);
    EXPECT_EQ(gRetetrahedralizations, 1);

    ASSERT_EQ(Shared().data.m_Positions.size(), 8u);
    ASSERT_EQ(Shared().coefficients.size(), 8u);
    EXPECT_EQ(Shared().occlusion.size(), 8u);
    EXPECT_EQ(FirstCoefficient(4), 100.0f);
    // The stored offset 0 is raised by the 4 probes merged before it.
    EXPECT_EQ(Shared().data.m_ProbeSets[1].m_Offset, 4) << "probe sets move with their probes";
    EXPECT_EQ(Shared().data.m_Tetrahedralization.m_Tetrahedra.size(), 5u) << "only the first content's cells";
    EXPECT_EQ(store.GetActiveProbeCount(), 8);
    ASSERT_EQ(store.GetEntries().size(), 2u);
    EXPECT_EQ(store.GetEntries()[1].positionOffset, 4u);

    store.Clear();
    EXPECT_EQ(Shared().data.m_Positions.size(), 0u);
    EXPECT_EQ(Shared().data.m_Tetrahedralization.m_Tetrahedra.size(), 0u);
    EXPECT_EQ(store.GetActiveProbeCount(), 0);
    // After the clear the second content is the first one merged, so this time its cells are taken
    // and its probes start at 0.
    store.AddLightProbes(&second);
    EXPECT_EQ(Shared().data.m_Tetrahedralization.m_Tetrahedra.size(), 5u) << "the first content after a clear";
    EXPECT_EQ(FirstCoefficient(0), 100.0f);
}

// Probe sets come from stored data: an offset far out of range moves with its
// probes by wrapping (and stays out of range) instead of overflowing.
TEST_F(LightProbeStoreTest, StoredProbeSetOffsetsMoveWithoutOverflowing)
{
    store.AddLightProbes(&MakeSimplex(1));
    LightProbes& second = MakeSimplex(2);
    ProbeSetIndex far = second.GetData().m_ProbeSets[0];
    // Gives the copied set a hash of its own, so that it is not a repeat of the set it was copied
    // from.
    far.m_Hash.bytes[1] = 1;
    far.m_Offset = std::numeric_limits<int32_t>::max();
    second.GetData().m_ProbeSets.push_back(far);
    store.AddLightProbes(&second);

    ASSERT_EQ(Shared().data.m_ProbeSets.size(), 3u);
    EXPECT_EQ(Shared().data.m_ProbeSets[1].m_Offset, 4);
    // 2147483647 + 4 wraps to -2147483645, which is the minimum plus 3. It is negative, so it
    // still cannot be mistaken for a valid offset.
    EXPECT_EQ(Shared().data.m_ProbeSets[2].m_Offset, std::numeric_limits<int32_t>::min() + 3);
}

// Two objects with the same content share one entry. The second add copies its coefficients over
// the entry's range, so probe 3 reads 50 + 3, and as no probe was added no new cells are asked
// for.
TEST_F(LightProbeStoreTest, SameContentMergesOnceAndItsLastCoefficientsWin)
{
    LightProbes& a = MakeSimplex(1, 0.0f);
    LightProbes& b = MakeSimplex(1, 50.0f);
    store.AddLightProbes(&a);
    store.AddLightProbes(&b);
    EXPECT_EQ(Shared().coefficients.size(), 4u);
    EXPECT_EQ(FirstCoefficient(3), 53.0f);
    EXPECT_EQ(gRetetrahedralizations, 0);
}

// A remove lowers the entry's count but leaves its probes where they are. The next add therefore
// finds its range again, merges nothing and asks for no new cells.
TEST_F(LightProbeStoreTest, AddRemoveAddRevivesTheContent)
{
    LightProbes& kept = MakeSimplex(1);
    LightProbes& toggled = MakeSimplex(2);
    store.AddLightProbes(&kept);
    store.AddLightProbes(&toggled);
    // Adding the second content already asked once, so the count restarts here to show the remove
    // alone.
    gRetetrahedralizations = 0;
    store.RemoveLightProbes(&toggled);
    EXPECT_EQ(gRetetrahedralizations, 1) << "a count reaching zero asks";
    EXPECT_EQ(store.GetActiveProbeCount(), 4);
    EXPECT_EQ(Shared().data.m_Positions.size(), 8u) << "removed probes stay until a clear";
    store.AddLightProbes(&toggled);
    EXPECT_EQ(store.GetActiveProbeCount(), 8);
    EXPECT_EQ(Shared().data.m_Positions.size(), 8u);
    EXPECT_EQ(gRetetrahedralizations, 1);

    store.RemoveLightProbes(nullptr);
    store.AddLightProbes(nullptr);
    store.RemoveLightProbes(&MakeSimplex(9));
    EXPECT_EQ(store.GetActiveProbeCount(), 8) << "null and unknown contents change nothing";
}

// The count of an entry must stop at 0. If the extra remove took it to -1, the next add would only
// bring it back to 0 and a loaded content would stay inactive.
TEST_F(LightProbeStoreTest, RemovingMoreOftenThanAddedMergesTheContentOnce)
{
    LightProbes& probes = MakeSimplex(1, 0.0f);
    LightProbes& same = MakeSimplex(1, 50.0f);
    store.AddLightProbes(&probes);
    store.RemoveLightProbes(&probes);
    gRetetrahedralizations = 0;
    store.RemoveLightProbes(&probes);
    EXPECT_EQ(gRetetrahedralizations, 0) << "a content not held is not removed again";
    EXPECT_EQ(store.GetActiveProbeCount(), 0);

    store.AddLightProbes(&probes);
    store.AddLightProbes(&same);
    EXPECT_EQ(store.GetEntries().size(), 1u);
    EXPECT_EQ(Shared().data.m_Positions.size(), 4u);
    EXPECT_EQ(store.GetActiveProbeCount(), 4);
    EXPECT_EQ(FirstCoefficient(3), 53.0f) << "the second add refreshed the one entry";

    // Both adds are held: it takes two removes to let the content go.
    store.RemoveLightProbes(&probes);
    EXPECT_EQ(store.GetActiveProbeCount(), 4);
    // This releases the count that `same` added: the store finds an entry by content, not by the
    // object passed in.
    store.RemoveLightProbes(&probes);
    EXPECT_EQ(store.GetActiveProbeCount(), 0);
}

TEST_F(LightProbeStoreTest, AContentWithoutProbeSetsIsRecordedButNotMerged)
{
    LightProbes& empty = LightProbeTestData::NewLightProbes();
    made.push_back(&empty);
    // It has a probe but no probe set, so it is the missing set that keeps it from being merged.
    empty.GetData().m_Positions.push_back(Vector3f(1, 2, 3));
    store.AddLightProbes(&empty);
    EXPECT_EQ(store.GetEntries().size(), 1u);
    EXPECT_EQ(Shared().data.m_Positions.size(), 0u);
    // Second by order of adding but first to be merged, and the choice of cells must follow the
    // merge order.
    LightProbes& other = MakeSimplex(3, 7.0f);
    store.AddLightProbes(&other);
    EXPECT_EQ(gRetetrahedralizations, 0) << "the empty content is not recorded as an object";
    // Its probes start at 0 in the combined arrays, so its cells are the combined ones:
    // without them its probes would light nothing.
    EXPECT_EQ(store.GetEntries()[1].positionOffset, 0u);
    EXPECT_EQ(Shared().data.m_Tetrahedralization.m_Tetrahedra.size(), 5u) << "the first content merged";
    EXPECT_EQ(Shared().data.m_Tetrahedralization.m_HullRays.size(), 4u);

    // Its refresh must not write over the range the next content merged into.
    SphericalHarmonicsL2 overwrite{};
    overwrite.sh[0] = -1.0f;
    // Nothing was merged before the empty content either, so position 0 belongs to the other one.
    // A refresh that trusted the length of this array would replace its 7 with -1.
    empty.SetBakedCoefficients(&overwrite, 1);
    store.AddLightProbes(&empty);
    EXPECT_EQ(FirstCoefficient(0), 7.0f);
}

// The render loops use no probes at all while the active count is 0.
TEST_F(LightProbeStoreTest, RemovingAContentWithoutProbeSetsLeavesTheActiveCount)
{
    LightProbes& merged = MakeSimplex(1);
    store.AddLightProbes(&merged);
    LightProbes& unmerged = LightProbeTestData::NewLightProbes();
    made.push_back(&unmerged);
    // As many probes as the merged content has: if the remove subtracted them, the active count
    // would fall from 4 to 0 although the merged content is still loaded.
    for (int i = 0; i < 4; ++i)
        unmerged.GetData().m_Positions.push_back(Vector3f(float(i), 5, 5));
    store.AddLightProbes(&unmerged);
    ASSERT_EQ(Shared().data.m_Positions.size(), 4u);
    EXPECT_EQ(store.GetActiveProbeCount(), 4);

    store.RemoveLightProbes(&unmerged);
    EXPECT_EQ(store.GetActiveProbeCount(), 4) << "its probes were never in the combined arrays";
    store.RemoveLightProbes(&merged);
    EXPECT_EQ(store.GetActiveProbeCount(), 0);
}

// The copy of a refresh is bounded by the probe count of the entry, not by the length of the
// arrays that come in.
TEST_F(LightProbeStoreTest, RefreshStaysInsideTheEntrysRange)
{
    LightProbes& first = MakeSimplex(1, 0.0f);
    LightProbes& second = MakeSimplex(2, 20.0f);
    store.AddLightProbes(&first);
    store.AddLightProbes(&second);
    // Same content as `first` (hash covers probe count and sets), longer coefficient arrays.
    LightProbes& longer = MakeSimplex(1, 90.0f);
    dynamic_array<SphericalHarmonicsL2> coefficients(8, MemLabelId::DynamicArray);
    for (size_t i = 0; i < 8; ++i)
        coefficients[i].sh[0] = 90.0f + float(i);
    // Eight values for an entry of four probes: 90 to 93 belong to it, while 94 to 97 would land
    // on combined probes 4 to 7, which are the second content's.
    longer.SetBakedCoefficients(coefficients.data(), coefficients.size());
    longer.GetBakedLightOcclusion().resize(8);
    // Record 4 lies just past the entry's range and would show up as the first occlusion record of
    // the second content.
    longer.GetBakedLightOcclusion()[4].m_Occlusion[0] = 0.25f;
    store.AddLightProbes(&longer);
    EXPECT_EQ(FirstCoefficient(3), 93.0f);
    EXPECT_EQ(FirstCoefficient(4), 20.0f) << "the second content keeps its coefficients";
    EXPECT_EQ(Shared().occlusion[4].m_Occlusion[0], 1.0f);
    EXPECT_EQ(Shared().coefficients.size(), 8u);

    // Combined data without occlusion records: the copy stops at that array's end.
    LightProbeStore bare;
    LightProbes& noOcclusion = MakeSimplex(5);
    noOcclusion.GetBakedLightOcclusion().clear();
    bare.AddLightProbes(&noOcclusion);
    // This object has occlusion records, but the combined array is empty. The refresh must neither
    // write past its end nor make it grow.
    bare.AddLightProbes(&MakeSimplex(5));
    EXPECT_EQ(bare.GetSharedData()->occlusion.size(), 0u);
}

// Occlusion is read by probe index, like the coefficients: a content stored
// without occlusion records must not lend its probes the next content's records.
TEST_F(LightProbeStoreTest, OcclusionStaysWithItsProbesAfterAContentWithoutIt)
{
    LightProbes& bare = MakeSimplex(1);
    bare.GetBakedLightOcclusion().clear();
    LightProbes& occluded = MakeSimplex(2);
    occluded.GetBakedLightOcclusion()[0].m_ProbeOcclusionLightIndex[0] = 3;
    occluded.GetBakedLightOcclusion()[0].m_Occlusion[0] = 0.25f;
    store.AddLightProbes(&bare);
    store.AddLightProbes(&occluded);

    // The bare content gets four filler records with light index -1 and occlusion 1, which push
    // the second content's records to 4 to 7, in line with its probes.
    ASSERT_EQ(Shared().occlusion.size(), 8u);
    for (size_t probe = 0; probe < 4; ++probe)
    {
        EXPECT_EQ(Shared().occlusion[probe].m_ProbeOcclusionLightIndex[0], -1) << "probe " << probe << " of the bare content";
        EXPECT_EQ(Shared().occlusion[probe].m_Occlusion[0], 1.0f) << "probe " << probe << " of the bare content";
    }
    EXPECT_EQ(Shared().occlusion[4].m_ProbeOcclusionLightIndex[0], 3);
    EXPECT_EQ(Shared().occlusion[4].m_Occlusion[0], 0.25f);

    // Adding the content again refreshes its own records.
    LightProbes& again = MakeSimplex(2);
    // Record 1 of the content at offset 4 is combined record 5. Combined record 1 belongs to the
    // bare content and must keep its filler value.
    again.GetBakedLightOcclusion()[1].m_Occlusion[0] = 0.5f;
    store.AddLightProbes(&again);
    EXPECT_EQ(Shared().occlusion[5].m_Occlusion[0], 0.5f);
    EXPECT_EQ(Shared().occlusion[1].m_Occlusion[0], 1.0f);
}

// Readers take records by combined probe index: a content with more or fewer
// records than probes keeps its own and must not shift those of the next content.
TEST_F(LightProbeStoreTest, EveryContentMergesOneRecordPerProbe)
{
    struct Case
    {
        size_t coefficients, occlusion;
    };
    // Short arrays are filled up to the four probes and long ones are cut. With { 3, 4 } the
    // coefficients read 10, 11, 12, 0 and the next content starts at 4 with 100. With { 4, 2 } the
    // occlusion reads 0.5, 0.5, 1, 1.
    for (const Case c : { Case{ 3, 4 }, Case{ 8, 4 }, Case{ 4, 2 }, Case{ 4, 6 }, Case{ 0, 0 } })
    {
        SCOPED_TRACE(testing::Message() << c.coefficients << " coefficient and " << c.occlusion << " occlusion records");
        LightProbeStore local;
        // Merging a second content makes the store ask for new cells. With a null callback the
        // request goes nowhere, and the case needs no handler.
        local.needsRetetrahedralization = nullptr;
        LightProbes& uneven = MakeSimplex(1);
        dynamic_array<SphericalHarmonicsL2> coefficients(c.coefficients, MemLabelId::DynamicArray);
        for (size_t i = 0; i < c.coefficients; ++i)
            coefficients[i].sh[0] = 10.0f + float(i);
        uneven.SetBakedCoefficients(coefficients.data(), coefficients.size());
        uneven.GetBakedLightOcclusion().resize(c.occlusion);
        for (size_t i = 0; i < c.occlusion; ++i)
            uneven.GetBakedLightOcclusion()[i].m_Occlusion[0] = 0.5f;
        LightProbes& next = MakeSimplex(2, 100.0f);
        for (Vector3f& p : next.GetData().m_Positions)
            p += Vector3f(10, 0, 0);
        next.GetBakedLightOcclusion()[1].m_Occlusion[0] = 0.25f;
        local.AddLightProbes(&uneven);
        local.AddLightProbes(&next);

        // This reference is read again after another add. That works because nobody else holds the
        // block, so the store changes it in place.
        const LightProbeSharedData& shared = *local.GetSharedData();
        ASSERT_EQ(shared.data.m_Positions.size(), 8u);
        // The loop below stops at the array's end so that a shifted array reports which probes are
        // wrong before the exact size check ends the test. This assertion makes sure it compares
        // at least one.
        ASSERT_GE(shared.coefficients.size(), 5u);
        for (size_t i = 0; i < 4 && 4 + i < shared.coefficients.size(); ++i)
            EXPECT_EQ(shared.coefficients[4 + i].sh[0], 100.0f + float(i)) << "probe " << i << " of the next content";
        ASSERT_EQ(shared.coefficients.size(), 8u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(shared.coefficients[i].sh[0], i < c.coefficients ? 10.0f + float(i) : 0.0f) << "probe " << i;
        ASSERT_EQ(shared.occlusion.size(), 8u);
        EXPECT_EQ(shared.occlusion[5].m_Occlusion[0], 0.25f) << "probe 1 of the next content";
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(shared.occlusion[i].m_Occlusion[0], i < c.occlusion ? 0.5f : 1.0f) << "probe " << i;

        // Adding the content again refreshes its own range only.
        local.AddLightProbes(&uneven);
        // In the case with 8 coefficients, a refresh that copied them all would put 14 here.
        EXPECT_EQ(shared.coefficients[4].sh[0], 100.0f);
        EXPECT_EQ(local.GetActiveProbeCount(), 8);
    }
}

// Each content's map of sets without cells joins the combined one sorted by key:
// a key merged before keeps its entry, and of a content's repeated keys the first.
TEST_F(LightProbeStoreTest, NonTetrahedralizedSetsMergeSortedWithTheFirstEntryOfAKey)
{
    // Makes hashes that differ in their first word only, so they sort by k and the expected lists
    // can be read as plain numbers.
    const auto key = [](uint64_t k) {
        Hash128 hash;
        hash.u64[0] = k;
        return hash;
    };
    struct Case
    {
        const char* name;
        std::vector<std::pair<uint64_t, int32_t>> first, second, combined;
    };
    // In "keys merged before" the second content's 4 and 3 lose to the entries 40 and 30 already
    // there and only 8 joins. In the next case 70 comes before 71 in the stored order and is kept.
    // The values are merged as they are: 50 stays 50 even though the second content's probes start
    // at 4.
    const std::vector<Case> cases = {
        { "interleaved", { { 2, 20 }, { 6, 60 } }, { { 5, 50 }, { 1, 10 }, { 9, 90 } }, { { 1, 10 }, { 2, 20 }, { 5, 50 }, { 6, 60 }, { 9, 90 } } },
        { "keys merged before", { { 3, 30 }, { 4, 40 } }, { { 4, 41 }, { 3, 31 }, { 8, 80 } }, { { 3, 30 }, { 4, 40 }, { 8, 80 } } },
        { "a content's repeated keys", { { 7, 70 }, { 2, 20 }, { 7, 71 } }, { { 5, 50 }, { 5, 51 } }, { { 2, 20 }, { 5, 50 }, { 7, 70 } } },
        { "second without any", { { 1, 10 } }, {}, { { 1, 10 } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LightProbeStore local;
        local.needsRetetrahedralization = nullptr;
        LightProbes& first = MakeSimplex(1);
        for (const auto& [k, v] : c.first)
            first.GetData().m_NonTetrahedralizedProbeSetIndexMap.push_back({ key(k), v });
        LightProbes& second = MakeSimplex(2);
        for (Vector3f& p : second.GetData().m_Positions)
            p += Vector3f(10, 0, 0);
        for (const auto& [k, v] : c.second)
            second.GetData().m_NonTetrahedralizedProbeSetIndexMap.push_back({ key(k), v });
        local.AddLightProbes(&first);
        local.AddLightProbes(&second);
        std::vector<std::pair<uint64_t, int32_t>> combined;
        for (const ProbeSetIndexMapEntry& entry : local.GetSharedData()->data.m_NonTetrahedralizedProbeSetIndexMap)
            combined.push_back({ entry.first.u64[0], entry.second });
        EXPECT_EQ(combined, c.combined);
        ASSERT_EQ(local.GetEntries().size(), 2u);
        // The entry remembers each set its content listed, including those that lost to an earlier
        // key: 3 in the second case, where only one joined the combined map.
        EXPECT_EQ(local.GetEntries()[1].nonTetrahedralizedSets.size(), c.second.size());
    }
}

// A clear drops every content, so the combined map of sets without cells starts
// over too: left, it grew with every scene ever loaded and its entries outranked
// those of the contents merged after the clear.
TEST_F(LightProbeStoreTest, AClearDropsTheCombinedSetsWithoutCells)
{
    const auto key = [](uint64_t k) {
        Hash128 hash;
        hash.u64[0] = k;
        return hash;
    };
    // Looks the block up on each call, so the same lambda serves before and after the clear.
    const auto combined = [&] {
        std::vector<std::pair<uint64_t, int32_t>> out;
        for (const ProbeSetIndexMapEntry& entry : Shared().data.m_NonTetrahedralizedProbeSetIndexMap)
            out.push_back({ entry.first.u64[0], entry.second });
        return out;
    };
    LightProbes& before = MakeSimplex(1);
    before.GetData().m_NonTetrahedralizedProbeSetIndexMap.push_back({ key(3), 30 });
    before.GetData().m_NonTetrahedralizedProbeSetIndexMap.push_back({ key(4), 40 });
    store.AddLightProbes(&before);
    ASSERT_EQ(combined().size(), 2u);

    store.Clear();
    EXPECT_TRUE(combined().empty());
    LightProbes& after = MakeSimplex(2);
    after.GetData().m_NonTetrahedralizedProbeSetIndexMap.push_back({ key(4), 41 });
    store.SetLightProbes(&after);
    // Key 4 was 40 before the clear. Since the entry merged first wins, a leftover would have kept
    // 40 here instead of 41.
    EXPECT_EQ(combined(), (std::vector<std::pair<uint64_t, int32_t>>{ { 4, 41 } }));
}

// Covers copy on write: the store changes its block in place while it holds the only reference,
// and moves to a copy when a reader holds one too.
TEST_F(LightProbeStoreTest, ReadersKeepTheBlockTheyHold)
{
    LightProbes& first = MakeSimplex(1, 0.0f);
    store.AddLightProbes(&first);
    LightProbeSharedData* held = store.AcquireSharedData();
    // One reference is the store's and one is the reader's.
    EXPECT_EQ(held->refCount.load(), 2);
    store.AddLightProbes(&MakeSimplex(2, 10.0f));
    EXPECT_NE(store.GetSharedData(), held);
    EXPECT_EQ(held->data.m_Positions.size(), 4u) << "the reader's frame keeps its data";
    // When the store moved to its copy it gave up its reference to the old block, so the reader
    // now holds the last one and must release it.
    EXPECT_EQ(held->refCount.load(), 1);
    EXPECT_EQ(store.GetSharedData()->refCount.load(), 1);
    EXPECT_EQ(store.GetSharedData()->data.m_Positions.size(), 8u);
    held->Release();

    LightProbeSharedData* before = store.GetSharedData();
    store.Clear();
    EXPECT_EQ(store.GetSharedData(), before) << "a block nobody else holds changes in place";
}

// The distance must be below 0.05 to warn: 0.0499 does, while exactly 0.05 does not.
TEST_F(LightProbeStoreTest, WarnsOfProbesCloserThanTheThreshold)
{
    struct Case
    {
        float offset;
        bool warns;
    };
    for (const Case c : { Case{ 0.0499f, true }, Case{ 0.05f, false }, Case{ 1.0f, false } })
    {
        SCOPED_TRACE(c.offset);
        LightProbeStore local;
        local.needsRetetrahedralization = nullptr;
        local.AddLightProbes(&MakeSimplex(1));
        LightProbes& near = MakeSimplex(2);
        // Moves the whole content away first, so that only the probe placed below can come near a
        // merged one, the probe at (2, 0, 0).
        for (Vector3f& p : near.GetData().m_Positions)
            p += Vector3f(0, 0, 10);
        near.GetData().m_Positions[2] = Vector3f(2, c.offset, 0);
        LogCapture log;
        local.AddLightProbes(&near);
        // The warning prints four decimals and to_string gives six, so "0.049900" is cut to its
        // first six characters, "0.0499".
        EXPECT_EQ(log.Contains("Two Light Probes near (2.0000, " + std::to_string(c.offset).substr(0, 6) + ", 0.0000) are too close together"),
                  c.warns);
        EXPECT_EQ(log.entries().size(), c.warns ? 1u : 0u);
    }
}

// The warning names, for the first merged probe with an added one that close,
// the first such added probe, wherever the probes lie.
TEST_F(LightProbeStoreTest, WarnsOfTheFirstCloseProbePair)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        Vector3f merged3;
        std::vector<Vector3f> added;
        const char* named; // null: no warning
    };
    // In the first case the probe named is neither the nearest nor the first added. (0, 2.01, 0)
    // is added first, but the merged probe beside it comes after the one at (2, 0, 0), and for
    // that one 2.02 is added before 2.01. In the second case the pair is about 0.033 apart with y
    // and z on either side of 0. Comparisons with NaN are false, so the last case finds no pair.
    const std::vector<Case> cases = {
        { "first merged probe, then first added one", Vector3f(0, 0, 2),
          { Vector3f(0, 2.01f, 0), Vector3f(2.02f, 0, 0), Vector3f(2.01f, 0, 0), Vector3f(9, 9, 9) }, "(2.0200, 0.0000, 0.0000)" },
        { "across cell edges", Vector3f(0, 0, 2),
          { Vector3f(9, 9, 9), Vector3f(2.03f, -0.01f, -0.01f), Vector3f(8, 9, 9), Vector3f(7, 9, 9) }, "(2.0300, -0.0100, -0.0100)" },
        { "same far position", Vector3f(1e30f, 1e30f, 1e30f),
          { Vector3f(9, 9, 9), Vector3f(8, 9, 9), Vector3f(7, 9, 9), Vector3f(1e30f, 1e30f, 1e30f) },
          "(1000000015047466219876688855040.0000, 1000000015047466219876688855040.0000, 1000000015047466219876688855040.0000)" },
        { "positions that are not numbers", Vector3f(nan, 0, 0),
          { Vector3f(9, 9, 9), Vector3f(nan, 0, 0), Vector3f(7, 9, 9), Vector3f(0, nan, 2) }, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LightProbeStore local;
        local.needsRetetrahedralization = nullptr;
        LightProbes& first = MakeSimplex(1);
        first.GetData().m_Positions[3] = c.merged3;
        local.AddLightProbes(&first);
        LightProbes& second = MakeSimplex(2);
        for (size_t i = 0; i < c.added.size(); ++i)
            second.GetData().m_Positions[i] = c.added[i];
        // Opened after the first add, so only messages of the second are counted.
        LogCapture log;
        local.AddLightProbes(&second);
        // One warning per add is enough, even in the first case where three added probes are close
        // to merged ones.
        EXPECT_EQ(log.entries().size(), c.named != nullptr ? 1u : 0u);
        if (c.named != nullptr)
        {
            EXPECT_TRUE(log.Contains(std::string("Two Light Probes near ") + c.named + " are too close together"));
        }
    }
}

TEST_F(LightProbeStoreTest, ScriptCoefficientsGoAsFarAsTheProbes)
{
    struct Case
    {
        size_t count;
        float expectedLast;
        bool warns;
    };
    // The store starts with coefficients 0, 1, 2, 3; the script sets 1, 2, 3, ...
    for (const Case c : { Case{ 6, 4.0f, true }, Case{ 2, 3.0f, true }, Case{ 4, 4.0f, false } })
    {
        SCOPED_TRACE(c.count);
        LightProbeStore local;
        local.AddLightProbes(&MakeSimplex(1, 0.0f));
        dynamic_array<SphericalHarmonicsL2> values(c.count, MemLabelId::DynamicArray);
        for (size_t i = 0; i < c.count; ++i)
            values[i].sh[0] = float(i + 1);
        LogCapture log;
        local.SetBakedCoefficients(values.data(), values.size());
        const dynamic_array<SphericalHarmonicsL2>& combined = local.GetSharedData()->coefficients;
        ASSERT_EQ(combined.size(), 4u);
        EXPECT_EQ(combined[0].sh[0], 1.0f);
        // Six values are cut to four, so the last is 4. Two values replace only probes 0 and 1,
        // and probe 3 keeps the 3 it was merged with. Four values fit and give 4 without a
        // warning.
        EXPECT_EQ(combined[3].sh[0], c.expectedLast);
        EXPECT_EQ(log.Contains("Trying to set " + std::to_string(c.count) + " coefficients, but number of probes is 4."), c.warns);
    }
}

// Values that are no number, or so large that the shader constants made from them
// overflow, would be blended into every renderer near the probe and handed to the
// shader: whichever way they come in, a record holding one is dropped.
TEST_F(LightProbeStoreTest, RecordsThatAreNoNumberNeverReachTheCombinedData)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The three ways in: the first add of a content, a second add that overwrites its range, and
    // coefficients set on the store directly.
    enum class Way
    {
        Merge,
        Refresh,
        Script
    };
    struct Case
    {
        const char* what;
        Way way;
        float coefficient;
        float occlusion;
        // Green's z^2 term is tripled in the shader constants.
        int slot = 13;
    };
    // The huge values are finite, so a test for NaN and infinity alone would let them through.
    // 2e38 tripled exceeds the float maximum of about 3.4e38. -1e35 would survive tripling and is
    // dropped all the same, so the accepted range ends well below the float limit.
    const Case cases[] = {
        { "merged, NaN", Way::Merge, nan, nan },
        { "merged, infinite", Way::Merge, -inf, inf },
        { "refreshed by a second add", Way::Refresh, nan, -inf },
        { "set by a script", Way::Script, inf, 0.5f },
        { "merged, huge", Way::Merge, 2e38f, 0.5f, 15 },
        { "set by a script, huge and negative", Way::Script, -1e35f, 0.5f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LightProbeStore local;
        LightProbes& probes = MakeSimplex(1, 10.0f);
        // A copy, so that the object stays undamaged until the chosen way hands the values in.
        dynamic_array<SphericalHarmonicsL2> values(probes.GetBakedCoefficients());
        values[2].sh[c.slot] = c.coefficient;
        if (c.way == Way::Refresh)
            local.AddLightProbes(&probes);
        // Must come after the add above, which has to merge undamaged records for the refresh to
        // overwrite, and before the adds below, which carry this value in.
        probes.GetBakedLightOcclusion()[2].m_Occlusion[1] = c.occlusion;
        if (c.way == Way::Script)
        {
            // The coefficients merged here are still good, so what the store drops can only come
            // from the call that follows.
            local.AddLightProbes(&probes);
            local.SetBakedCoefficients(values.data(), values.size());
        }
        else
        {
            probes.SetBakedCoefficients(values.data(), values.size());
            local.AddLightProbes(&probes);
        }
        const LightProbeSharedData& shared = *local.GetSharedData();
        ASSERT_EQ(shared.coefficients.size(), 4u);
        ASSERT_EQ(shared.occlusion.size(), 4u);
        for (size_t probe = 0; probe < 4; ++probe)
        {
            for (float v : shared.coefficients[probe].sh)
            {
                EXPECT_TRUE(std::isfinite(v)) << "probe " << probe;
            }
            Vector4f constants[SphericalHarmonicsL2::kShaderVectorCount];
            SphericalHarmonicsL2::GetShaderConstants(shared.coefficients[probe], constants);
            for (const Vector4f& constant : constants)
            {
                // One check covers all four components: an infinity or NaN in one of them leaves
                // the sum non-finite, and infinities of opposite sign add up to NaN.
                EXPECT_TRUE(std::isfinite(constant.x + constant.y + constant.z + constant.w)) << "probe " << probe;
            }
            for (float v : shared.occlusion[probe].m_Occlusion)
            {
                EXPECT_TRUE(std::isfinite(v)) << "probe " << probe;
            }
        }
        // Only one slot was damaged, yet coefficient 0 of the same probe falls from 12 to 0.
        EXPECT_EQ(shared.coefficients[2].sh[0], 0.0f) << "the damaged record is dropped whole";
        EXPECT_EQ(shared.coefficients[3].sh[0], 13.0f) << "the others are kept";
        // Coefficients and occlusion are judged separately: a probe that loses its coefficients
        // keeps an occlusion record whose values are good.
        if (std::isfinite(c.occlusion))
        {
            EXPECT_EQ(shared.occlusion[2].m_Occlusion[1], c.occlusion);
        }
        else
        {
            // A dropped occlusion record turns into the filler for probes without one: no light,
            // occlusion 1.
            EXPECT_EQ(shared.occlusion[2].m_Occlusion[1], 1.0f);
            EXPECT_EQ(shared.occlusion[2].m_ProbeOcclusionLightIndex[0], -1);
        }
    }
}

// Readers add up a probe's slots per mask channel and blend the probes: stored
// occlusion so large that those sums overflow would reach the shader as infinite.
TEST_F(LightProbeStoreTest, OcclusionTooLargeToBlendNeverReachesTheCombinedData)
{
    const struct
    {
        const char* what;
        float occlusion;
        bool refreshed;
        bool kept;
    } cases[] = {
        { "merged, a fraction", 0.25f, false, true },
        { "merged, huge", 3e38f, false, false },
        { "merged, huge and negative", -3e38f, false, false },
        { "refreshed by a second add, huge", 2e38f, true, false },
    };
    // A value can be finite and still be too large: two slots of 2e38 on one channel add up to
    // 4e38, above the float maximum of about 3.4e38.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LightProbeStore local;
        LightProbes& probes = MakeSimplex(1, 10.0f);
        if (c.refreshed)
            local.AddLightProbes(&probes);
        // Filled in after the optional first add, so in the refreshed case the undamaged record is
        // merged first and the second add brings the large one.
        LightProbeOcclusion& stored = probes.GetBakedLightOcclusion()[2];
        // Puts each slot on channel 0, the worst case for the sum, and numbers the lights by slot
        // so that a kept record can be told from the filler by its index.
        for (int slot = 0; slot < LightProbeOcclusion::kSlotCount; ++slot)
        {
            stored.m_ProbeOcclusionLightIndex[slot] = slot;
            stored.m_Occlusion[slot] = c.occlusion;
            stored.m_OcclusionMaskChannel[slot] = 0;
        }
        local.AddLightProbes(&probes);
        const LightProbeSharedData& shared = *local.GetSharedData();
        ASSERT_EQ(shared.occlusion.size(), 4u);
        const LightProbeOcclusion& combined = shared.occlusion[2];
        float channelSum = 0.0f;
        for (float v : combined.m_Occlusion)
            channelSum += v;
        EXPECT_TRUE(std::isfinite(channelSum));
        EXPECT_EQ(combined.m_Occlusion[3], c.kept ? c.occlusion : 1.0f);
        EXPECT_EQ(combined.m_ProbeOcclusionLightIndex[3], c.kept ? 3 : -1) << "a damaged record is dropped whole";
        // Only the occlusion record is replaced. The coefficients of probe 2 still read 10 + 2.
        EXPECT_EQ(shared.coefficients[2].sh[0], 12.0f) << "the probe keeps its light";
    }
}

// The store keeps the address of the caller's array, not a copy, and accepts it only when it has
// one record per combined probe. Otherwise a reader indexing by probe could run past its end.
TEST_F(LightProbeStoreTest, RealtimeCoefficientsMustMatchTheProbeCount)
{
    dynamic_array<SphericalHarmonicsL2> four(4, MemLabelId::DynamicArray), three(3, MemLabelId::DynamicArray);
    store.SetRealtimeCoefficients(&four);
    EXPECT_EQ(store.GetRealtimeCoefficients(), nullptr) << "no probes yet";
    store.AddLightProbes(&MakeSimplex(1));
    store.SetRealtimeCoefficients(&three);
    EXPECT_EQ(store.GetRealtimeCoefficients(), nullptr);
    store.SetRealtimeCoefficients(&four);
    EXPECT_EQ(store.GetRealtimeCoefficients(), &four);
    // The owner detaches before it frees the array: readers must not keep reaching it.
    store.SetRealtimeCoefficients(nullptr);
    EXPECT_EQ(store.GetRealtimeCoefficients(), nullptr) << "a detach while probes are loaded";
    store.SetRealtimeCoefficients(&four);
    // With no probes left the attached array no longer matches, so a clear detaches it as well.
    store.Clear();
    EXPECT_EQ(store.GetRealtimeCoefficients(), nullptr);
}

// Before the scripting manager starts, or after it shut down, no assemblies are
// open and there is no managed handler to tell: a change must not build the
// class table from nothing, which reports every class it cannot find.
TEST_F(LightProbeStoreTest, ChangesWhileNoAssembliesAreOpenCallNoManagedCode)
{
    ASSERT_FALSE(IsScriptingManagerActive());
    // As after the manager's clean-up: the table is gone.
    FreeCoreScriptingClasses();
    // Unlike most local stores here, this one keeps the callback it was built with, as that is the
    // path under test.
    LightProbeStore local;
    LightProbes& first = MakeSimplex(1);
    LightProbes& second = MakeSimplex(2);
    for (Vector3f& p : second.GetData().m_Positions)
        p += Vector3f(10, 0, 0);
    LogCapture log;
    local.AddLightProbes(&first);
    // This add and the remove after it both ask for new cells, so the callback is reached twice.
    local.AddLightProbes(&second);
    local.RemoveLightProbes(&second);
    EXPECT_EQ(local.GetActiveProbeCount(), 4);
    // The streamed message is evaluated only when the check fails, and then there is a first entry
    // to read.
    EXPECT_TRUE(log.entries().empty()) << log.entries().front().message;
}

TEST_F(LightProbeStoreTest, SceneLoadingReachesTheGlobalStoreThroughItsSlots)
{
    ASSERT_NE(GetLightProbeStartupHooks().initialize, nullptr);
    ASSERT_NE(GetLightmapSceneHooks().addLightProbes, nullptr);
    // The global store may already exist. The test creates it only if it is missing and later
    // cleans up only what it created.
    const bool hadStore = GetLightProbeStore() != nullptr;
    if (!hadStore)
        GetLightProbeStartupHooks().initialize();
    LightProbeStore& global = *GetLightProbeStore();
    global.needsRetetrahedralization = nullptr;
    LightProbes& probes = MakeSimplex(4);
    // Starts from an empty store, because contents left in it would be counted in the active
    // probes below.
    GetLightmapSceneHooks().clearLightProbes();
    GetLightmapSceneHooks().addLightProbes(probes);
    EXPECT_EQ(global.GetActiveProbeCount(), 4);
    GetLightmapSceneHooks().removeLightProbes(probes);
    EXPECT_EQ(global.GetActiveProbeCount(), 0);
    // The remove only took the count to 0. The clear also drops the entry and its probes before
    // TearDown destroys the object they came from.
    GetLightmapSceneHooks().clearLightProbes();
    if (!hadStore)
    {
        GetLightProbeStartupHooks().cleanup();
        EXPECT_EQ(GetLightProbeStore(), nullptr);
    }
}
} // namespace
