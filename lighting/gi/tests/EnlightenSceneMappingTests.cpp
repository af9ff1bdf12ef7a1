// The realtime GI scene mapping: lookups, merging a scene's mapping behind
// another's and cutting a scene's slice out again.
#include <gtest/gtest.h>

#include <vector>

#include "lighting/gi/EnlightenSceneMapping.h"

namespace
{
// Only the first byte varies, so two hashes are equal exactly when their seeds are. Tests that
// compare hashes across scenes need seeds far enough apart for that.
Hash128 HashOf(uint8_t seed)
{
    Hash128 hash;
    hash.bytes[0] = seed;
    return hash;
}

// One scene: `systems` systems each with one renderer (ids from `firstRenderer`),
// each system in its own atlas, and `probeSets` probe sets; hashes from `seed`.
EnlightenSceneMapping SceneMapping(int32_t systems, int32_t probeSets, int32_t firstRenderer, uint8_t seed)
{
    EnlightenSceneMapping mapping;
    for (int32_t i = 0; i < systems; ++i)
    {
        // Renderer, system and atlas i all point at each other, which gives an undamaged scene
        // exactly one valid owner for each entry. Tests rely on this when they work out where an
        // entry must land after a merge or a cut.
        mapping.m_Renderers.push_back({ firstRenderer + i, Vector4f(1, 1, 0, 0), i, HashOf(uint8_t(seed + i)) });
        mapping.m_Systems.push_back({ uint32_t(i), 1, i, 0, 0, HashOf(uint8_t(seed + i)), HashOf(uint8_t(seed + 100 + i)) });
        // The offsets keep the kinds of hash apart: with seed 1, system 0 has input hash 1, atlas
        // hash 51 and radiosity hash 101. A failed comparison then cannot be hidden by a hash of
        // another kind.
        mapping.m_SystemAtlases.push_back({ 64, HashOf(uint8_t(seed + 50 + i)), i });
    }
    for (int32_t i = 0; i < probeSets; ++i)
        mapping.m_Probesets.push_back(HashOf(uint8_t(seed + 200 + i)));
    // The lookup is built from the renderer table, so it follows the last push. No scene range is
    // set here; a test that later removes this scene by its range calls ResetSceneRanges or adds
    // ranges by hand.
    mapping.RebuildRendererLookup();
    return mapping;
}

// Every cross index of the mapping names an entry that exists and agrees.
void ExpectConsistent(const EnlightenSceneMapping& mapping)
{
    for (size_t s = 0; s < mapping.m_Systems.size(); ++s)
    {
        const EnlightenSystemInformation& system = mapping.m_Systems[s];
        // This assertion guards the reads below. A failed ASSERT leaves only this helper, so the
        // calling test goes on after it.
        ASSERT_LE(system.rendererIndex + system.rendererSize, mapping.m_Renderers.size());
        for (uint32_t r = 0; r < system.rendererSize; ++r)
            EXPECT_EQ(mapping.m_Renderers[system.rendererIndex + r].systemId, int32_t(s));
        // A negative index turns into a huge size_t, so the one comparison catches both ends of
        // the table.
        ASSERT_LT(size_t(system.atlasIndex), mapping.m_SystemAtlases.size());
    }
    // Only existence is checked in this direction. Whether the named system points back at the
    // atlas is left to the tests that need it.
    for (const EnlightenSystemAtlasInformation& atlas : mapping.m_SystemAtlases)
        EXPECT_LT(size_t(atlas.firstSystemId), mapping.m_Systems.size());
}

TEST(EnlightenSceneMappingTest, LookupsFindTheFirstEntryAndTreatMissingAsNotFound)
{
    EnlightenSceneMapping mapping = SceneMapping(2, 0, 10, 1);
    // A second entry for renderer 10 that names system 1 instead of 0. It is pushed behind the
    // lookup's back, hence the rebuild on the next line.
    mapping.m_Renderers.push_back({ 10, Vector4f(2, 2, 2, 2), 1, Hash128() });
    mapping.RebuildRendererLookup();

    ASSERT_NE(mapping.FindRendererInformation(10), nullptr);
    EXPECT_EQ(mapping.FindRendererInformation(10)->systemId, 0) << "the first entry of a renderer wins";
    EXPECT_EQ(mapping.FindRendererInformation(99), nullptr);
    // Renderer 11 belongs to system 1, whose input hash is seed 1 + 1 = 2. A renderer without an
    // entry yields a default hash, so callers cannot tell "not found" from a stored default hash.
    EXPECT_TRUE(mapping.GetInputSystemHashForRenderer(11) == HashOf(2));
    EXPECT_TRUE(mapping.GetInputSystemHashForRenderer(99) == Hash128());
    EXPECT_EQ(mapping.GetSystemFirstRenderer(1)->renderer, 11);
    // The two indices just outside a table of two systems, one at each end.
    for (int32_t bad : { -1, 2 })
    {
        EXPECT_EQ(mapping.GetSystemFirstRenderer(bad), nullptr);
        EXPECT_EQ(mapping.GetSystemRendererCount(bad), 0u);
    }
    EXPECT_EQ(mapping.FindSystemIndexByInputHash(HashOf(2)), 1);
    EXPECT_EQ(mapping.FindSystemIndexByInputHash(HashOf(9)), -1);
    // The hash leads to system 1 and its atlasIndex leads on to atlas 1, so the result is a
    // pointer into the mapping's own table. It must not be kept across changes to that table.
    EXPECT_EQ(mapping.FindSystemAtlasByInputHash(HashOf(2)), &mapping.m_SystemAtlases[1]);
    EXPECT_EQ(mapping.GetSystemAtlas(nullptr), nullptr);
    dynamic_array<Hash128> hashes;
    mapping.CollectRadiositySystemHashes(hashes);
    ASSERT_EQ(hashes.size(), 2u);
    // Hashes come out in system order: the second is seed 1 + 100 + 1 = 102.
    EXPECT_TRUE(hashes[1] == HashOf(102));
}

// A system's renderers are read as a run from its first one: a stored run past the
// renderer table must not send a reader past it.
TEST(EnlightenSceneMappingTest, ASystemsRendererRunStaysInsideTheRendererTable)
{
    struct Case
    {
        uint32_t rendererIndex;
        uint32_t rendererSize;
        // The expected count is the smaller of the stored size and the room left behind the first
        // renderer: { 3, 4 } leaves 5 - 3 = 2. The clip has to work on that room and not on the
        // sum, since 4 + 0xFFFFFFFF wraps to 3 in 32 bits and would look as if it fitted.
        uint32_t count;
        // This follows rendererIndex alone. { 2, 0 } still yields a first renderer although its
        // run is empty, so a reader that needs a real member has to ask for the count too.
        bool hasFirst;
    };
    // Five renderers.
    const Case cases[] = {
        { 1, 3, 3, true }, { 0, 5, 5, true }, { 3, 4, 2, true }, { 4, 0xFFFFFFFFu, 1, true },
        { 5, 1, 0, false }, { 0xFFFFFFFFu, 2, 0, false }, { 2, 0, 0, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rendererIndex << " + " << c.rendererSize);
        // Each case starts from a fresh mapping, and only system 0 is changed.
        EnlightenSceneMapping mapping = SceneMapping(5, 0, 10, 1);
        mapping.m_Systems[0].rendererIndex = c.rendererIndex;
        mapping.m_Systems[0].rendererSize = c.rendererSize;
        EXPECT_EQ(mapping.GetSystemRendererCount(0), c.count);
        EXPECT_EQ(mapping.GetSystemFirstRenderer(0) != nullptr, c.hasFirst);
    }
}

TEST(EnlightenSceneMappingTest, TerrainChunkScaleOffsetsWalkTheGridRowByRow)
{
    // A 2x2 terrain whose four chunk systems all list renderer 7 first.
    EnlightenSceneMapping mapping;
    for (int32_t i = 0; i < 4; ++i)
    {
        // System i lists just renderer entry i, and all four entries carry id 7. That is how a
        // grid is tied to its terrain: through the first renderer of its first system.
        mapping.m_Renderers.push_back({ 7, Vector4f(), i, Hash128() });
        mapping.m_Systems.push_back({ uint32_t(i), 1, 0, 0, 0, HashOf(uint8_t(20 + i)), Hash128() });
    }
    mapping.m_SystemAtlases.push_back({ 64, Hash128(), 0 });
    mapping.m_TerrainChunks.push_back({ 0, 2, 2 });
    mapping.RebuildRendererLookup();

    Vector4f st;
    // Hash 23 is system 3, so chunk 3 - 0 = 3 of a grid two wide: column 3 % 2 = 1, row 3 / 2 = 1.
    // Each chunk covers half of either axis, which gives offset (0.5, 0.5). Hash 22 is chunk 2,
    // column 0 and row 1.
    ASSERT_TRUE(mapping.GetTerrainChunkScaleOffset(7, HashOf(23), st));
    EXPECT_EQ(st, Vector4f(0.5f, 0.5f, 0.5f, 0.5f));
    ASSERT_TRUE(mapping.GetTerrainChunkScaleOffset(7, HashOf(22), st));
    EXPECT_EQ(st, Vector4f(0.5f, 0.5f, 0.0f, 0.5f));
    // The hash is in the grid but the renderer is not its own, so both have to match.
    EXPECT_FALSE(mapping.GetTerrainChunkScaleOffset(8, HashOf(22), st));
    int32_t first = -1, nx = 0, ny = 0;
    // The grid sizes are optional outputs: a null pointer skips that one.
    EXPECT_TRUE(mapping.FindTerrainChunksByRenderer(7, first, &nx, nullptr));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(nx, 2);
    EXPECT_TRUE(mapping.FindTerrainChunksByInputHash(HashOf(20), nx, ny));

    // A grid running past the systems stops the search, even where a later grid would match.
    mapping.m_TerrainChunks.insert(mapping.m_TerrainChunks.begin(), { 2, 3, 1 });
    // The new first grid needs systems 2 to 4 while only 0 to 3 exist. Hash 21 is system 1, which
    // the old grid behind it still covers, so a search that went on would have returned true.
    EXPECT_FALSE(mapping.GetTerrainChunkScaleOffset(7, HashOf(21), st));
}

TEST(EnlightenSceneMappingTest, TerrainChunkLookupTakesTheFirstGridWhoseRunHoldsTheHash)
{
    // Six systems, renderer 7 first in systems 0 to 3, renderer 8 in 4 and 5; hashes
    // 30 + i, except that systems 2 and 5 repeat the hash of system 1.
    EnlightenSceneMapping mapping;
    for (int32_t i = 0; i < 6; ++i)
    {
        mapping.m_Renderers.push_back({ i < 4 ? 7 : 8, Vector4f(), i, Hash128() });
        // The hashes by system are 30, 31, 31, 33, 34, 31. The repeats force the lookup to search
        // inside a grid's own run: a search over the whole table would answer system 1 for hash 31
        // whichever grid is asked.
        const uint8_t seed = uint8_t(i == 2 || i == 5 ? 31 : 30 + i);
        mapping.m_Systems.push_back({ uint32_t(i), 1, 0, 0, 0, HashOf(seed), Hash128() });
    }
    mapping.RebuildRendererLookup();

    struct Case
    {
        const char* what;
        // The order matters, as the grids are tried from the front and the first match wins.
        std::vector<EnlightenTerrainChunksInformation> grids;
        int32_t renderer;
        uint8_t hash;
        bool found;
        // Compared only for cases that expect a match; the others leave it at its default.
        Vector4f scaleOffset;
    };
    // Each offset comes from system minus first system. For { 0, 1, 4 } and hash 33 that is chunk
    // 3 in a single column, so row 3 and offset 3 / 4. For { 2, 9, 9 } it is chunk 3 - 2 = 1, so
    // column 1 of nine. The grid { 0, -2, -2 } has a product of +4, so skipping it takes a test of
    // the single sizes and not of their product.
    const Case cases[] = {
        { "second chunk of a row", { { 0, 2, 2 } }, 7, 31, true, Vector4f(0.5f, 0.5f, 0.5f, 0.0f) },
        { "a repeated hash names its first chunk", { { 1, 1, 3 } }, 7, 31, true, Vector4f(1.0f, 1.0f / 3.0f, 0.0f, 0.0f) },
        { "the run starts behind the first system with the hash", { { 2, 2, 1 } }, 7, 31, true, Vector4f(0.5f, 1.0f, 0.0f, 0.0f) },
        { "a grid without the hash gives way to a later one", { { 1, 1, 2 }, { 0, 1, 4 } }, 7, 33, true,
          Vector4f(1.0f, 0.25f, 0.0f, 0.75f) },
        { "grids of another renderer are passed over", { { 4, 2, 1 }, { 1, 3, 1 } }, 7, 31, true, Vector4f(1.0f / 3.0f, 1.0f, 0.0f, 0.0f) },
        { "a hash behind the run is not in the grid", { { 0, 2, 1 } }, 7, 33, false, Vector4f() },
        { "a run past the systems without the hash ends the search", { { 3, 4, 1 }, { 0, 4, 1 } }, 7, 30, false, Vector4f() },
        { "a run past the systems still finds a hash before their end", { { 2, 9, 9 } }, 7, 33, true,
          Vector4f(1.0f / 9.0f, 1.0f / 9.0f, 1.0f / 9.0f, 0.0f) },
        { "empty and rowless grids are skipped", { { 0, 0, 4 }, { 0, 4, 0 }, { 0, -2, -2 }, { 0, 4, 1 } }, 7, 33, true,
          Vector4f(0.25f, 1.0f, 0.75f, 0.0f) },
        { "a grid whose first system is past the table names no renderer", { { 6, 1, 1 }, { -1, 1, 1 } }, 7, 30, false, Vector4f() },
    };
    for (const Case& c : cases)
    {
        // Only the grids are exchanged. The systems, the renderers and the lookup built above
        // serve all cases unchanged.
        mapping.m_TerrainChunks.assign(c.grids.begin(), c.grids.end());
        // No expected value is negative, so an output left unwritten after a reported match shows
        // up below.
        Vector4f st(-1, -1, -1, -1);
        const bool found = mapping.GetTerrainChunkScaleOffset(c.renderer, HashOf(c.hash), st);
        EXPECT_EQ(found, c.found) << c.what;
        if (found && c.found)
        {
            EXPECT_EQ(st, c.scaleOffset) << c.what;
        }
    }
}

TEST(EnlightenSceneMappingTest, ARendererWithItsOwnUVRectangleRescalesItsSystemScaleOffset)
{
    EnlightenRendererInformation information;
    information.dynamicLightmapSTInSystem = Vector4f(0.5f, 0.25f, 0.1f, 0.2f);
    // Without a rectangle the stored value comes back as it is.
    EXPECT_EQ(GetDynamicLightmapScaleOffset(nullptr, information), information.dynamicLightmapSTInSystem);
    const RealtimeLightmapUVRectangle rectangle{ Vector2f(0.5f, 0.5f), Vector2f(0.25f, 0.5f) };
    // The stored scales 0.5 and 0.25 divided by 0.5 give 1.0 and 0.5, and both offsets drop by
    // 0.25, to about -0.15 and -0.05. The factors are powers of two, so exact comparison of the
    // floats holds.
    EXPECT_EQ(GetDynamicLightmapScaleOffset(&rectangle, information), Vector4f(1.0f, 0.5f, 0.1f - 0.5f * 0.5f, 0.2f - 1.0f * 0.25f));
}

TEST(EnlightenSceneMappingTest, MergingAppendsWithRebasedIndicesAndRemovalShiftsWhatFollows)
{
    EnlightenSceneMapping merged = SceneMapping(2, 1, 100, 1);
    // The first scene is not merged in, so its range has to be set explicitly before others are
    // appended. Without it the scene could not be found for removal.
    merged.ResetSceneRanges(1);
    merged.MergeFrom(2, SceneMapping(3, 0, 200, 30));
    merged.MergeFrom(3, SceneMapping(1, 2, 300, 60));
    ExpectConsistent(merged);
    ASSERT_EQ(merged.m_SceneRanges.size(), 3u);
    // Scene 1 holds systems 0 and 1, so scene 2 takes 2 to 4 and scene 3 takes 5.
    EXPECT_EQ(merged.m_SceneRanges[1].first, 2);
    EXPECT_EQ(merged.m_SceneRanges[1].count, 3);
    EXPECT_EQ(merged.m_SceneRanges[1].secondCount, 0) << "systems without probe sets";
    // The second pair of a range counts probe sets: scene 1 has one and scene 2 none, so those of
    // scene 3 start at 1.
    EXPECT_EQ(merged.m_SceneRanges[2].secondFirst, 1);
    // Scene 3 stored index 0 in all three tables; five entries lie ahead in each, so each
    // reference has become 5.
    EXPECT_EQ(merged.FindRendererInformation(300)->systemId, 5);
    EXPECT_EQ(merged.m_Systems[5].atlasIndex, 5);
    EXPECT_EQ(merged.m_SystemAtlases[5].firstSystemId, 5);
    // FindSceneRange turns a scene id into a position in m_SceneRanges, which is what RemoveScene
    // takes. Passing the id itself would cut another scene.
    EXPECT_EQ(merged.FindSceneRange(3), 2);
    EXPECT_EQ(merged.FindSceneRange(9), -1);

    // Scene 2 sat in atlases 2..4: atlases from 5 move down by 3.
    const LightmapIndexShift shift = merged.RemoveScene(merged.FindSceneRange(2));
    // The returned value packs both numbers: add the delta to lightmap indices from the threshold
    // up and leave lower ones alone.
    EXPECT_EQ(LightmapIndexShiftDelta(shift), -3);
    EXPECT_EQ(LightmapIndexShiftThreshold(shift), 5u);
    ExpectConsistent(merged);
    EXPECT_EQ(merged.m_Probesets.size(), 3u) << "a range without probe sets erases none";
    EXPECT_EQ(merged.FindRendererInformation(200), nullptr);
    // System 5 has moved down by the three systems cut out.
    EXPECT_EQ(merged.FindRendererInformation(300)->systemId, 2);
    // Scene 3's range is now at position 1 and starts at 5 - 3 = 2. Its probe sets still start at
    // 1, because scene 2 had none to take away.
    EXPECT_EQ(merged.m_SceneRanges[1].first, 2);
    EXPECT_EQ(merged.m_SceneRanges[1].secondFirst, 1);

    // The last range shifts nobody although its atlases go.
    EXPECT_EQ(merged.RemoveScene(merged.FindSceneRange(3)), kNoLightmapIndexShift);
    // What is left is scene 1 alone, with two atlases and one probe set.
    EXPECT_EQ(merged.m_SystemAtlases.size(), 2u);
    EXPECT_EQ(merged.m_Probesets.size(), 1u);
    ExpectConsistent(merged);
}

TEST(EnlightenSceneMappingTest, RemovalErasesTheTerrainGridsOfTheSceneAndShiftsLaterOnes)
{
    EnlightenSceneMapping merged = SceneMapping(1, 0, 100, 1);
    merged.m_TerrainChunks.push_back({ 0, 1, 1 });
    merged.ResetSceneRanges(1);
    EnlightenSceneMapping second = SceneMapping(2, 0, 200, 30);
    // This grid sits on the second system of its scene, so merging must add the one system ahead
    // of it to a nonzero index: 1 + 1 = 2. The third scene's grid becomes 0 + 3 = 3.
    second.m_TerrainChunks.push_back({ 1, 1, 1 });
    merged.MergeFrom(2, second);
    EnlightenSceneMapping third = SceneMapping(1, 0, 300, 60);
    third.m_TerrainChunks.push_back({ 0, 1, 1 });
    merged.MergeFrom(3, third);
    ASSERT_EQ(merged.m_TerrainChunks.size(), 3u);
    EXPECT_EQ(merged.m_TerrainChunks[1].firstSystemId, 2);
    EXPECT_EQ(merged.m_TerrainChunks[2].firstSystemId, 3);

    // The cut takes systems 1 and 2 and with them the grid on system 2. The grid on system 3 comes
    // down to 3 - 2 = 1.
    merged.RemoveScene(merged.FindSceneRange(2));
    ASSERT_EQ(merged.m_TerrainChunks.size(), 2u);
    EXPECT_EQ(merged.m_TerrainChunks[0].firstSystemId, 0);
    EXPECT_EQ(merged.m_TerrainChunks[1].firstSystemId, 1);
}

// Stored grids in any order and number: those on the cut systems go, the others
// keep their order, and those behind the cut move down with their systems.
TEST(EnlightenSceneMappingTest, RemovalKeepsTheOrderOfTheGridsItLeaves)
{
    EnlightenSceneMapping mapping = SceneMapping(6, 0, 100, 1);
    // Ranges are written by hand as scene id, first system and count, then first probe set and
    // count. The six systems are split into three scenes of two.
    mapping.m_SceneRanges.push_back({ 1, 0, 2, 0, 0 });
    mapping.m_SceneRanges.push_back({ 2, 2, 2, 0, 0 });
    mapping.m_SceneRanges.push_back({ 3, 4, 2, 0, 0 });
    for (int32_t first : { 4, 2, 0, 3, 2, -7, 5, 3, 1, 90 })
        mapping.m_TerrainChunks.push_back({ first, 1, 1 });
    mapping.RemoveScene(1);
    std::vector<int32_t> left;
    for (const EnlightenTerrainChunksInformation& grid : mapping.m_TerrainChunks)
        left.push_back(grid.firstSystemId);
    // Scene 2 holds systems 2 and 3, so the four grids on those go. The ones behind the cut lose
    // 2: 4 becomes 2, 5 becomes 3, and 90 becomes 88 although it names no system. The lower ones,
    // -7 included, keep their value.
    EXPECT_EQ(left, (std::vector<int32_t>{ 2, 0, -7, 3, 1, 88 }));
}

TEST(EnlightenSceneMappingTest, RangesOfStoredDataPastTheTablesAreClipped)
{
    EnlightenSceneMapping mapping = SceneMapping(2, 1, 100, 1);
    // Fifty systems from index 1 can only mean system 1, and nine probe sets from 0 only the one
    // that exists. Erasing by the stored counts would run past both tables.
    mapping.m_SceneRanges.push_back({ 1, 1, 50, 0, 9 });
    mapping.m_SceneRanges.push_back({ 2, 0, 0, 0, 0 });
    mapping.RemoveScene(0);
    EXPECT_EQ(mapping.m_Systems.size(), 1u);
    EXPECT_TRUE(mapping.m_Probesets.empty());
    ExpectConsistent(mapping);
    // One range is left, so position 7 names none. The call then changes nothing it could report
    // and returns the no-shift value.
    EXPECT_EQ(mapping.RemoveScene(7), kNoLightmapIndexShift);
}

// Stored references at the ends of the int range are moved by merging and
// removal without overflowing (the sanitizers stop on that) and stay unusable.
TEST(EnlightenSceneMappingTest, StoredReferencesAtTheEndsOfTheRangeMoveWithoutOverflow)
{
    // The minimum is spelled as a difference because 0x80000000 is an unsigned literal and not a
    // negative int.
    constexpr int32_t kMax = 0x7FFFFFFF, kMin = -0x7FFFFFFF - 1;
    for (int32_t stored : { kMax, kMin })
    {
        SCOPED_TRACE(stored);
        EnlightenSceneMapping loaded = SceneMapping(1, 0, 200, 9);
        // All the signed references of the scene get the same extreme. Merging behind two systems
        // would add 2 to the maximum, and cutting those two later would take 2 from the minimum,
        // so each value strains one of the steps.
        loaded.m_Renderers[0].systemId = stored;
        loaded.m_Systems[0].atlasIndex = stored;
        loaded.m_SystemAtlases[0].firstSystemId = stored;
        loaded.m_TerrainChunks.push_back({ stored, 1, 1 });
        loaded.ResetSceneRanges(2);
        EnlightenSceneMapping merged = SceneMapping(2, 0, 100, 1);
        merged.ResetSceneRanges(1);
        merged.MergeFrom(2, loaded);
        EXPECT_EQ(merged.GetSystemAtlas(&merged.m_Systems[2]), nullptr);
        // Position 0 is scene 1, so the damaged scene is the one that moves down and its system
        // becomes entry 0.
        merged.RemoveScene(0);
        EXPECT_EQ(merged.m_Systems.size(), 1u);
        EXPECT_EQ(merged.GetSystemAtlas(&merged.m_Systems[0]), nullptr);
        // The renderer's reference is used as stored, without a check first: the accessor has to
        // turn an index outside the table into null.
        EXPECT_EQ(merged.GetSystemFirstRenderer(merged.m_Renderers[0].systemId), nullptr);
    }
}
}

// A removed scene whose stored atlas index names no atlas (negative or past the
// table) takes no atlas of another scene with it, before or after its own.
TEST(EnlightenSceneMappingTest, RemovalOfASceneWithAtlasIndicesOutsideTheTableKeepsOtherScenesAtlases)
{
    for (int32_t stored : { -1, -5, 40 })
    {
        SCOPED_TRACE(stored);
        EnlightenSceneMapping merged = SceneMapping(2, 0, 100, 1);
        merged.ResetSceneRanges(1);
        merged.MergeFrom(2, SceneMapping(2, 0, 200, 30));
        merged.MergeFrom(3, SceneMapping(1, 0, 300, 60));
        ASSERT_EQ(merged.m_SystemAtlases.size(), 5u);
        // The damage is done after merging, straight in the merged table, so RemoveScene meets the
        // bad indices itself. Scene 2 owns systems 2 and 3 and atlases 2 and 3.
        merged.m_Systems[2].atlasIndex = stored;
        merged.m_Systems[3].atlasIndex = stored;

        const LightmapIndexShift shift = merged.RemoveScene(merged.FindSceneRange(2));
        EXPECT_EQ(LightmapIndexShiftDelta(shift), 0) << "no atlas of the scene was erased, so none moves";
        // No system names the scene's two atlases any more, so they stay behind and the table
        // keeps all five.
        ASSERT_EQ(merged.m_SystemAtlases.size(), 5u);
        for (int32_t i : { 0, 1 })
            EXPECT_TRUE(merged.GetSystemAtlas(&merged.m_Systems[i])->atlasHash == HashOf(uint8_t(51 + i)));
        // Scene 3's system has moved from 4 to 2 while its atlas stayed at 4, so its atlasIndex
        // must not have been shifted. The hash is 60 + 50 = 110.
        EXPECT_TRUE(merged.GetSystemAtlas(&merged.m_Systems[2])->atlasHash == HashOf(110));
    }
}

namespace
{
// A loaded scene's stored reference that names nothing in its own tables (negative,
// or past them) must name nothing once merged behind another scene either: neither
// the other scene's entries while both are loaded, nor take them out when it unloads.
TEST(EnlightenSceneMappingTest, StoredReferencesOutsideTheirOwnSceneNameNoOtherScenesEntries)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, since no callback captures anything.
        void (*damage)(EnlightenSceneMapping&);
    };
    // The loaded scene has one entry in each table, so 0 is its only valid index. Two entries lie
    // ahead once it is merged, so a plain addition would make -1 name entry 1 of scene 1 and 1
    // name entry 3 of scene 3. 0xFFFFFFFF + 2 wraps to 1 in the same way, and a run of 3 from
    // entry 2 would reach renderer 300.
    const Case cases[] = {
        { "a renderer's system before the table", [](EnlightenSceneMapping& m) { m.m_Renderers[0].systemId = -1; } },
        { "a renderer's system past the table", [](EnlightenSceneMapping& m) { m.m_Renderers[0].systemId = 1; } },
        { "a system's first renderer before the table", [](EnlightenSceneMapping& m) { m.m_Systems[0].rendererIndex = 0xFFFFFFFFu; } },
        { "a system's first renderer past the table", [](EnlightenSceneMapping& m) { m.m_Systems[0].rendererIndex = 1; } },
        { "a system's renderer run past the table", [](EnlightenSceneMapping& m) { m.m_Systems[0].rendererSize = 3; } },
        { "a system's atlas before the table", [](EnlightenSceneMapping& m) { m.m_Systems[0].atlasIndex = -1; } },
        { "a system's atlas past the table", [](EnlightenSceneMapping& m) { m.m_Systems[0].atlasIndex = 1; } },
        { "an atlas's first system before the table", [](EnlightenSceneMapping& m) { m.m_SystemAtlases[0].firstSystemId = -2; } },
        { "an atlas's first system past the table", [](EnlightenSceneMapping& m) { m.m_SystemAtlases[0].firstSystemId = 1; } },
        { "a terrain grid's first system before the table", [](EnlightenSceneMapping& m) { m.m_TerrainChunks[0].firstSystemId = -1; } },
        { "a terrain grid's first system past the table", [](EnlightenSceneMapping& m) { m.m_TerrainChunks[0].firstSystemId = 1; } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Scene 1: renderers 100 and 101, systems, atlases and a grid 0 and 1. Scene 2
        // (renderer 200) merges behind it, scene 3 (renderer 300) behind that.
        EnlightenSceneMapping merged = SceneMapping(2, 0, 100, 1);
        merged.m_TerrainChunks.push_back({ 0, 1, 1 });
        merged.m_TerrainChunks.push_back({ 1, 1, 1 });
        merged.ResetSceneRanges(1);
        EnlightenSceneMapping loaded = SceneMapping(1, 0, 200, 30);
        loaded.m_TerrainChunks.push_back({ 0, 1, 1 });
        c.damage(loaded);
        loaded.ResetSceneRanges(2);
        merged.MergeFrom(2, loaded);
        merged.MergeFrom(3, SceneMapping(1, 0, 300, 60));

        const EnlightenRendererInformation* first = merged.GetSystemFirstRenderer(2);
        // Null is accepted as well, because the test fixes only what a bad reference must not name
        // and leaves open how it is marked.
        EXPECT_TRUE(first == nullptr || first->renderer == 200) << "scene 2's system names its own renderer or none";
        EXPECT_LE(merged.GetSystemRendererCount(2), 1u);
        const EnlightenSystemAtlasInformation* atlas = merged.GetSystemAtlas(&merged.m_Systems[2]);
        EXPECT_TRUE(atlas == nullptr || atlas == &merged.m_SystemAtlases[2]);
        const Hash128 inputHash = merged.GetInputSystemHashForRenderer(200);
        EXPECT_TRUE(inputHash == Hash128() || inputHash == HashOf(30));
        const int32_t atlasFirst = merged.m_SystemAtlases[2].firstSystemId;
        // Three outcomes are fine: negative, its own system 2, or at least the table's size, here
        // 4. That leaves 0, 1 and 3 as failures, the systems of the other scenes.
        EXPECT_TRUE(atlasFirst < 0 || atlasFirst == 2 || atlasFirst >= int32_t(merged.m_Systems.size())) << atlasFirst;
        int32_t gridsOnOtherScenes = 0;
        // Each comparison adds 0 or 1. Scene 2's own grid may sit on system 2 or name nothing, and
        // neither counts.
        for (const EnlightenTerrainChunksInformation& grid : merged.m_TerrainChunks)
            gridsOnOtherScenes += grid.firstSystemId == 0 || grid.firstSystemId == 1 || grid.firstSystemId == 3;
        EXPECT_EQ(gridsOnOtherScenes, 2) << "scene 1's own two grids";
        int32_t found = -1;
        EXPECT_FALSE(merged.FindTerrainChunksByRenderer(300, found, nullptr, nullptr)) << "scene 3 has no grid";

        merged.RemoveScene(merged.FindSceneRange(2));
        // Renderers and atlases are checked with a lower bound, as entries that no system of the
        // cut scene names may remain. Systems are counted exactly: 4 - 1 = 3.
        ASSERT_GE(merged.m_Renderers.size(), 3u);
        EXPECT_EQ(merged.m_Renderers[0].renderer, 100);
        EXPECT_EQ(merged.m_Renderers[1].renderer, 101);
        ASSERT_EQ(merged.m_Systems.size(), 3u);
        ASSERT_GE(merged.m_SystemAtlases.size(), 2u);
        for (int32_t s = 0; s < 2; ++s)
        {
            ASSERT_NE(merged.GetSystemFirstRenderer(s), nullptr);
            EXPECT_EQ(merged.GetSystemFirstRenderer(s)->renderer, 100 + s);
            EXPECT_TRUE(merged.GetInputSystemHashForRenderer(100 + s) == HashOf(uint8_t(1 + s)));
            EXPECT_EQ(merged.GetSystemAtlas(&merged.m_Systems[size_t(s)]), &merged.m_SystemAtlases[size_t(s)]);
        }
        int32_t gridSystem = -1;
        // Scene 1's second grid starts at system 1 and lies ahead of the cut, so neither its index
        // nor its renderer may have changed.
        EXPECT_TRUE(merged.FindTerrainChunksByRenderer(101, gridSystem, nullptr, nullptr));
        EXPECT_EQ(gridSystem, 1);
    }
}
} // namespace

namespace
{
// A scene whose stored systems name none of its renderers, or only some, is cut out
// between two others: the scene behind it keeps renderers that name their own
// systems, and the cut scene's renderers left behind name none.
TEST(EnlightenSceneMappingTest, CuttingASceneWhoseSystemsMissTheirRenderersKeepsTheSceneBehindIt)
{
    struct Case
    {
        const char* name;
        void (*damage)(EnlightenSceneMapping&);
    };
    // The loaded scene becomes systems 2 and 3. With the run of one or both of them missing, the
    // number of renderers to cut cannot be read off the runs alone.
    const Case cases[] = {
        { "the first system's renderer before the table", [](EnlightenSceneMapping& m) { m.m_Systems[0].rendererIndex = 0xFFFFFFFFu; } },
        { "the first system's renderer past the table", [](EnlightenSceneMapping& m) { m.m_Systems[0].rendererIndex = 7; } },
        { "every system's renderer outside the table",
          [](EnlightenSceneMapping& m) { m.m_Systems[0].rendererIndex = m.m_Systems[1].rendererIndex = 0xFFFFFFFFu; } },
        { "a system without renderers", [](EnlightenSceneMapping& m) { m.m_Systems[0].rendererSize = 0; } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EnlightenSceneMapping merged = SceneMapping(2, 0, 100, 1);
        merged.ResetSceneRanges(1);
        EnlightenSceneMapping loaded = SceneMapping(2, 0, 200, 30);
        c.damage(loaded);
        loaded.ResetSceneRanges(2);
        merged.MergeFrom(2, loaded);
        merged.MergeFrom(3, SceneMapping(1, 0, 300, 60));

        merged.RemoveScene(merged.FindSceneRange(2));
        ASSERT_EQ(merged.m_Systems.size(), 3u);
        for (int32_t s = 0; s < 2; ++s)
            EXPECT_TRUE(merged.GetInputSystemHashForRenderer(100 + s) == HashOf(uint8_t(1 + s)));
        EXPECT_TRUE(merged.GetInputSystemHashForRenderer(300) == HashOf(60)) << "scene 3's renderer names its system";
        // However many renderers the cut took out, the first renderer of scene 3's system must
        // have been moved by that same number. Otherwise its run would start at someone else's
        // entry or past the table.
        ASSERT_NE(merged.GetSystemFirstRenderer(2), nullptr);
        EXPECT_EQ(merged.GetSystemFirstRenderer(2)->renderer, 300);
        // Renderer 200 named system 2 before the cut, and that index now belongs to scene 3. An
        // entry left with its old number would hand out scene 3's hash.
        for (int32_t gone : { 200, 201 })
            EXPECT_TRUE(merged.GetInputSystemHashForRenderer(gone) == Hash128()) << "renderer " << gone << " names no system";
    }
}
} // namespace

namespace
{
// The scene loaded on its own keeps its mapping as stored; a reference of it past
// its own tables must not come to name the entries of a scene merged behind it,
// nor take them with it when it unloads.
TEST(EnlightenSceneMappingTest, TheFirstScenesStoredReferencesPastItsTablesNameNothingOfTheSceneBehind)
{
    struct Case
    {
        const char* name;
        void (*damage)(EnlightenSceneMapping&);
    };
    // Scene 1 has two entries in each table, so index 2 is the first one past its end and also the
    // place where scene 2's first entry lands. The run case gets there from entry 1 with a size of
    // 2.
    const Case cases[] = {
        { "a renderer's system", [](EnlightenSceneMapping& m) { m.m_Renderers[1].systemId = 2; } },
        { "a system's first renderer", [](EnlightenSceneMapping& m) { m.m_Systems[1].rendererIndex = 2; } },
        { "a system's renderer run", [](EnlightenSceneMapping& m) { m.m_Systems[1].rendererSize = 2; } },
        { "a system's atlas", [](EnlightenSceneMapping& m) { m.m_Systems[1].atlasIndex = 2; } },
        { "an atlas's first system", [](EnlightenSceneMapping& m) { m.m_SystemAtlases[1].firstSystemId = 2; } },
        { "a terrain grid's first system", [](EnlightenSceneMapping& m) { m.m_TerrainChunks.push_back({ 2, 1, 1 }); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Scene 1 (renderers 100 and 101) loaded alone, scene 2 (renderer 200) merged behind it.
        EnlightenSceneMapping merged = SceneMapping(2, 0, 100, 1);
        // The damage is in place before the range is set and the next scene merged, as it would be
        // for stored data loaded alone.
        c.damage(merged);
        merged.ResetSceneRanges(1);
        merged.MergeFrom(2, SceneMapping(1, 0, 200, 30));

        for (int32_t s = 0; s < 2; ++s)
        {
            const EnlightenRendererInformation* first = merged.GetSystemFirstRenderer(s);
            EXPECT_TRUE(first == nullptr || first->renderer == 100 + s) << "system " << s;
            // One renderer per system was stored, so a count of 2 would mean the run had grown
            // into scene 2's renderer.
            EXPECT_LE(merged.GetSystemRendererCount(s), 1u) << "system " << s;
            const Hash128 inputHash = merged.GetInputSystemHashForRenderer(100 + s);
            EXPECT_TRUE(inputHash == Hash128() || inputHash == HashOf(uint8_t(1 + s))) << "renderer " << 100 + s;
            const EnlightenSystemAtlasInformation* atlas = merged.GetSystemAtlas(&merged.m_Systems[size_t(s)]);
            EXPECT_TRUE(atlas == nullptr || atlas == &merged.m_SystemAtlases[size_t(s)]) << "system " << s;
            EXPECT_NE(merged.m_SystemAtlases[size_t(s)].firstSystemId, 2) << "atlas " << s;
        }
        int32_t found = -1;
        EXPECT_FALSE(merged.FindTerrainChunksByRenderer(200, found, nullptr, nullptr)) << "scene 2 has no grid";

        // With scene 1 gone, scene 2 moves to the front: its system, renderer and atlas are looked
        // up from index 0.
        merged.RemoveScene(merged.FindSceneRange(1));
        EXPECT_EQ(merged.m_Systems.size(), 1u);
        const EnlightenRendererInformation* first = merged.GetSystemFirstRenderer(0);
        EXPECT_TRUE(first != nullptr && first->renderer == 200) << "scene 2's system keeps its renderer";
        EXPECT_TRUE(merged.GetInputSystemHashForRenderer(200) == HashOf(30));
        // The size check above does not stop the test, so an empty table has to be caught here
        // before the index.
        const EnlightenSystemAtlasInformation* atlas = merged.m_Systems.empty() ? nullptr : merged.GetSystemAtlas(&merged.m_Systems[0]);
        EXPECT_TRUE(atlas != nullptr && atlas->atlasHash == HashOf(80)) << "scene 2's system keeps its atlas";
        EXPECT_FALSE(merged.FindTerrainChunksByRenderer(200, found, nullptr, nullptr)) << "scene 2 still has no grid";
    }
}
} // namespace

namespace
{
// A scene whose stored systems' runs miss some of its renderers is unloaded and
// loaded again: its renderers are the same ones, and must read as on the first load
// rather than as what the cut left of them.
TEST(EnlightenSceneMappingTest, ASceneLoadedAgainAfterItsCutReadsItsRenderersAsBefore)
{
    struct Case
    {
        const char* name;
        void (*damage)(EnlightenSceneMapping&);
    };
    const Case cases[] = {
        { "the first system's renderer past the table", [](EnlightenSceneMapping& m) { m.m_Systems[0].rendererIndex = 7; } },
        { "the first system's renderer before the table", [](EnlightenSceneMapping& m) { m.m_Systems[0].rendererIndex = 0xFFFFFFFFu; } },
        { "a system without renderers", [](EnlightenSceneMapping& m) { m.m_Systems[0].rendererSize = 0; } },
        { "every system's renderer outside the table",
          [](EnlightenSceneMapping& m) { m.m_Systems[0].rendererIndex = m.m_Systems[1].rendererIndex = 0xFFFFFFFFu; } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EnlightenSceneMapping loaded = SceneMapping(2, 0, 200, 30);
        c.damage(loaded);
        loaded.ResetSceneRanges(2);
        EnlightenSceneMapping merged = SceneMapping(2, 0, 100, 1);
        merged.ResetSceneRanges(1);
        merged.MergeFrom(2, loaded);
        // The reading after the first load is the yardstick, not a fixed hash: the claim is only
        // that later loads read the same, whatever the damaged references yield.
        const Hash128 firstLoad[2] = { merged.GetInputSystemHashForRenderer(200), merged.GetInputSystemHashForRenderer(201) };

        // A renderer left behind by a cut would stand ahead of the freshly merged entry and win
        // the lookup, since the first entry of an id counts. Several rounds also show leftovers
        // piling up.
        for (int cycle = 0; cycle < 3; ++cycle)
        {
            merged.RemoveScene(merged.FindSceneRange(2));
            merged.MergeFrom(2, loaded);
        }
        // Two of scene 1 and two of scene 2, the same as after the first merge.
        EXPECT_EQ(merged.m_Renderers.size(), 4u) << "the cuts leave none of the scene's renderers behind";
        for (int32_t r = 0; r < 2; ++r)
            EXPECT_TRUE(merged.GetInputSystemHashForRenderer(200 + r) == firstLoad[r]) << "renderer " << 200 + r;
        for (int32_t s = 0; s < 2; ++s)
            EXPECT_TRUE(merged.GetInputSystemHashForRenderer(100 + s) == HashOf(uint8_t(1 + s)));
    }
}
} // namespace

namespace
{
// A scene whose stored systems miss some of its atlases is cut out between others:
// every atlas left must name its own system or none, never a system of another
// scene that moved down onto the place its first system had.
TEST(EnlightenSceneMappingTest, CuttingASceneWhoseSystemsMissTheirAtlasesLeavesNoAtlasNamingAnotherScenesSystem)
{
    struct Case
    {
        const char* name;
        void (*damage)(EnlightenSceneMapping&);
    };
    // In the second and third case both systems share one atlas, so the other still belongs to the
    // scene but is reached by no system. A cut that goes only by the systems' atlas indices would
    // miss it.
    const Case cases[] = {
        { "every system's atlas outside the table", [](EnlightenSceneMapping& m) { m.m_Systems[0].atlasIndex = m.m_Systems[1].atlasIndex = -1; } },
        { "the first atlas named by no system", [](EnlightenSceneMapping& m) { m.m_Systems[0].atlasIndex = 1; } },
        { "the last atlas named by no system", [](EnlightenSceneMapping& m) { m.m_Systems[1].atlasIndex = 0; } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EnlightenSceneMapping merged = SceneMapping(2, 0, 100, 1);
        merged.ResetSceneRanges(1);
        EnlightenSceneMapping loaded = SceneMapping(2, 0, 200, 30);
        c.damage(loaded);
        merged.MergeFrom(2, loaded);
        merged.MergeFrom(3, SceneMapping(1, 0, 300, 60));
        // Two scenes follow the cut one, so a wrong shift shows in more than the entry right
        // behind it.
        merged.MergeFrom(4, SceneMapping(2, 0, 400, 90));

        merged.RemoveScene(merged.FindSceneRange(2));
        // Seven systems less the two of scene 2: scene 3's system is now 2, and those of scene 4
        // are 3 and 4.
        ASSERT_EQ(merged.m_Systems.size(), 5u);
        for (size_t s = 0; s < merged.m_Systems.size(); ++s)
        {
            const EnlightenSystemAtlasInformation* atlas = merged.GetSystemAtlas(&merged.m_Systems[s]);
            ASSERT_NE(atlas, nullptr) << "system " << s;
            // The remaining scenes are undamaged and have one atlas per system, so each atlas must
            // name its system by the shifted index.
            EXPECT_EQ(atlas->firstSystemId, int32_t(s)) << "the atlas of system " << s;
        }
        for (size_t a = 0; a < merged.m_SystemAtlases.size(); ++a)
        {
            const int32_t first = merged.m_SystemAtlases[a].firstSystemId;
            // Atlases of scene 2 may remain, provided they name nothing. One still holding first
            // system 2 would now point at scene 3's system, which moved there from 4 and names a
            // different atlas. The sign is tested first because the cast would hide it.
            if (first >= 0 && size_t(first) < merged.m_Systems.size())
            {
                EXPECT_EQ(merged.m_Systems[size_t(first)].atlasIndex, int32_t(a)) << "atlas " << a << " names system " << first;
            }
        }
    }
}
} // namespace
