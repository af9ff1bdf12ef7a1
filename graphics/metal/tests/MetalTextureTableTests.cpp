#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/metal/MetalTextureTable.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
class MetalTextureTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearMetalTextureTable();
        metal = MTLCopySystemDefaultDevice();
        ASSERT_NE(metal, nullptr);
    }
    void TearDown() override { ClearMetalTextureTable(); }

    std::shared_ptr<MTLTexture> NewTexture()
    {
        return metal->newTextureWithDescriptor(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, false));
    }

    std::shared_ptr<MTLDevice> metal;
};

constexpr TextureID kId = 4242;

// Textures made in a heap, with the heap's release hook recording each texture
// the table gives back.
class MetalTextureTableHeapTest : public MetalTextureTableTest
{
protected:
    void SetUp() override
    {
        MetalTextureTableTest::SetUp();
        saved = g_MetalTextureHeapHooks;
        g_MetalTextureHeapHooks.releaseTexture = [](MTLTexture& texture) { givenBack.push_back(&texture); };
        descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, false);
        descriptor.setStorageMode(MTLStorageModePrivate);
    }
    void TearDown() override
    {
        g_MetalTextureHeapHooks = saved;
        MetalTextureTableTest::TearDown();
    }

    // Each case takes a fresh heap, so what one case gave back is not counted in the next.
    std::shared_ptr<MTLHeap> NewHeapForFourTextures()
    {
        givenBack.clear();
        MTLHeapDescriptor heapDescriptor;
        heapDescriptor.size = 4 * metal->heapTextureSizeAndAlignWithDescriptor(descriptor).size;
        return metal->newHeapWithDescriptor(heapDescriptor);
    }
    std::vector<std::shared_ptr<MTLTexture>> NewTexturesIn(MTLHeap& heap, size_t count)
    {
        std::vector<std::shared_ptr<MTLTexture>> textures;
        for (size_t i = 0; i < count; ++i)
            textures.push_back(heap.newTextureWithDescriptor(descriptor));
        return textures;
    }
    static long TimesGivenBack(const std::shared_ptr<MTLTexture>& texture)
    {
        return std::count(givenBack.begin(), givenBack.end(), texture.get());
    }

    // A multisampled target drawn in frame 1 whose sampler changes in frame 2:
    // both versions share the samples and the resolve texture.
    static void RegisterMultisampledTargetSharedByTwoFrames(const std::shared_ptr<MTLTexture>& samples,
                                                            const std::shared_ptr<MTLTexture>& resolve)
    {
        RegisterTextureObject(kId, samples, 1);
        SetSecondaryTextureObject(kId, resolve, 1);
        GetOrCreateTextureVersion(kId, kTextureVersionChangeSampler, 2);
    }
    // The sweeps free the older version first, then the deleted id's newest.
    static void SweepFrameTwoThenDeleteAndSweepFrameThree()
    {
        FreeTextureVersions(2);
        DeleteTextureVersions(kId, 3);
        FreeTextureVersions(3);
    }

    static inline std::vector<MTLTexture*> givenBack;
    MTLTextureDescriptor descriptor;

private:
    MetalTextureHeapHooks saved;
};

// Frames complete behind recording (three in flight): a version goes only
// once every frame that could see it has completed.
TEST_F(MetalTextureTableTest, VersionsLiveUntilTheFramesThatSeeThemComplete)
{
    auto a = NewTexture(), b = NewTexture(), c = NewTexture();
    RegisterTextureObject(kId, a, 10);
    RegisterTextureObject(kId, b, 11);
    RegisterTextureObject(kId, c, 13);
    struct Lookup
    {
        uint64_t frame;
        const std::shared_ptr<MTLTexture>* seen;
    } lookups[] = {{9, &a}, {10, &a}, {11, &b}, {12, &b}, {13, &c}, {~0ull, &c}};
    for (const Lookup& lookup : lookups)
        EXPECT_EQ(GetTextureVersion(kId, lookup.frame)->texture, *lookup.seen) << "frame " << lookup.frame;
    EXPECT_TRUE(IsTextureVersioned(kId));

    struct Sweep
    {
        uint64_t completed;
        size_t collected;
        bool stillVersioned;
    } sweeps[] = {{9, 0, true}, {10, 1, true}, {11, 0, true}, {12, 1, false}};
    for (const Sweep& sweep : sweeps)
    {
        std::vector<TextureMetal*> collected;
        SweepTextureVersions(sweep.completed, collected);
        EXPECT_EQ(collected.size(), sweep.collected) << "completed " << sweep.completed;
        EXPECT_EQ(IsTextureVersioned(kId), sweep.stillVersioned) << "completed " << sweep.completed;
        for (TextureMetal* record : collected)
        {
            EXPECT_EQ(record->next, nullptr);
            ReturnTextureMetal(record);
        }
    }
    EXPECT_EQ(GetTextureVersion(kId, 0)->texture, c) << "the newest is all that is left";
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(b.use_count(), 1);
}

TEST_F(MetalTextureTableTest, DeletingWaitsForTheFramesRecordedBeforeIt)
{
    auto texture = NewTexture();
    RegisterTextureObject(kId, texture, 5);
    DeleteTextureVersions(kId, 7);
    EXPECT_EQ(GetLiveTextureVersion(kId, 7), nullptr) << "deleted ids are not found";
    EXPECT_TRUE(IsTextureDeletePending(kId));
    FreeTextureVersions(6);
    EXPECT_NE(GetTextureVersion(kId, 7), nullptr) << "frame 7 drew with it before the delete";
    EXPECT_EQ(texture.use_count(), 2);
    FreeTextureVersions(7);
    EXPECT_EQ(GetTextureVersion(kId, 7), nullptr);
    EXPECT_FALSE(IsTextureDeletePending(kId));
    EXPECT_EQ(texture.use_count(), 1);
}

TEST_F(MetalTextureTableTest, DeletingAVersionOfTheCurrentFrameFreesItAtOnce)
{
    RegisterTextureObject(kId, NewTexture(), 8);
    DeleteTextureVersions(kId, 8);
    EXPECT_EQ(GetTextureVersion(kId, ~0ull), nullptr);
    EXPECT_FALSE(IsTextureDeletePending(kId));
}

TEST_F(MetalTextureTableTest, RecreatingBeforeTheSweepCancelsTheDelete)
{
    RegisterTextureObject(kId, NewTexture(), 3);
    DeleteTextureVersions(kId, 4);
    auto fresh = NewTexture();
    RegisterTextureObject(kId, fresh, 4);
    EXPECT_FALSE(IsTextureDeletePending(kId));
    EXPECT_EQ(GetLiveTextureVersion(kId, 4)->texture, fresh);
    FreeTextureVersions(4);
    EXPECT_FALSE(IsTextureVersioned(kId));
    EXPECT_EQ(GetLiveTextureVersion(kId, 4)->texture, fresh);
}

// A transfer deletes its source after the move took the source's versions:
// nothing is left to defer, and the sweep must not keep the id waiting.
TEST_F(MetalTextureTableTest, DeletingAnIdWithoutVersionsLeavesNothingPending)
{
    auto texture = NewTexture();
    RegisterTextureObject(kId, texture, 5);
    ASSERT_NE(MoveTextureResource(kId + 1, kId, 5, 7), nullptr);
    DeleteTextureVersions(kId, 7);
    DeleteTextureVersions(kId + 2, 7);
    FreeTextureVersions(7);
    EXPECT_FALSE(IsTextureDeletePending(kId));
    EXPECT_FALSE(IsTextureDeletePending(kId + 2));
    EXPECT_EQ(GetLiveTextureVersion(kId + 1, 8)->texture, texture);

    // The freed source id comes back for a new texture, which the sweeps keep.
    auto reused = NewTexture();
    RegisterTextureObject(kId, reused, 9);
    FreeTextureVersions(9);
    FreeTextureVersions(10);
    ASSERT_NE(GetLiveTextureVersion(kId, 10), nullptr);
    EXPECT_EQ(GetLiveTextureVersion(kId, 10)->texture, reused);
}

TEST_F(MetalTextureTableTest, SamplerChangesShareTheTextureAcrossFrames)
{
    auto texture = NewTexture();
    RegisterTextureObject(kId, texture, 1);
    TextureMetal* first = GetOrCreateTextureVersion(kId, kTextureVersionChangeSampler, 1);
    first->samplerKey[0] = 2;
    EXPECT_EQ(GetOrCreateTextureVersion(kId, kTextureVersionChangeSampler, 1), first) << "one version per frame";
    TextureMetal* second = GetOrCreateTextureVersion(kId, kTextureVersionChangeSampler, 2);
    ASSERT_NE(second, first);
    EXPECT_EQ(second->texture, texture);
    EXPECT_EQ(second->samplerKey[0], 2);
    ASSERT_NE(second->sharedCount, nullptr);
    EXPECT_EQ(*second->sharedCount, 2);
    EXPECT_EQ(GetOrCreateTextureVersion(kId, kTextureVersionRead, 3), second) << "reading pushes nothing";

    FreeTextureVersions(2);
    EXPECT_FALSE(IsTextureVersioned(kId));
    EXPECT_EQ(GetTextureVersion(kId, ~0ull)->texture, texture) << "the shared count kept the texture for the newer version";
    EXPECT_EQ(*second->sharedCount, 1);
}

// A version of the current frame that takes a new texture, registered anew or
// swapped in place (readback, copy, sparse grow), drops the one it held: that
// one goes back to the heap at once or, while an older version shares it after
// a sampler change, with the last version holding it. Each goes back once,
// whichever version is freed first.
TEST_F(MetalTextureTableHeapTest, ATextureReplacedInItsFrameGoesBackToTheHeap)
{
    enum Texture { kFirst, kSecond };
    struct Case
    {
        bool inPlace;
        bool samplerChangedFirst;
        // The process clean-up frees the newest version first; the sweeps free the older one first.
        bool cleanUp;
        std::vector<Texture> atChange, atEnd;
    } cases[] = {
        {false, false, false, {kFirst}, {kFirst, kSecond}},
        {false, false, true, {kFirst}, {kFirst, kSecond}},
        {false, true, false, {}, {kFirst, kSecond}},
        {false, true, true, {}, {kSecond, kFirst}},
        {true, false, false, {kFirst}, {kFirst, kSecond}},
        {true, false, true, {kFirst}, {kFirst, kSecond}},
        {true, true, false, {}, {kFirst, kSecond}},
        {true, true, true, {}, {kSecond, kFirst}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "in place " << c.inPlace << ", sampler changed first " << c.samplerChangedFirst << ", clean-up "
                                        << c.cleanUp);
        std::shared_ptr<MTLHeap> heap = NewHeapForFourTextures();
        ASSERT_NE(heap, nullptr);
        const std::vector<std::shared_ptr<MTLTexture>> textures = NewTexturesIn(*heap, 2);
        ASSERT_NE(textures[kFirst]->heap(), nullptr);
        auto named = [&](const std::vector<Texture>& list)
        {
            std::vector<MTLTexture*> out;
            for (Texture texture : list)
                out.push_back(textures[texture].get());
            return out;
        };
        RegisterTextureObject(kId, textures[kFirst], c.samplerChangedFirst ? 1 : 2);
        if (c.samplerChangedFirst)
            GetOrCreateTextureVersion(kId, kTextureVersionChangeSampler, 2);
        if (c.inPlace)
            ReplaceTextureObject(kId, textures[kFirst].get(), textures[kSecond], 2);
        else
            RegisterTextureObject(kId, textures[kSecond], 2);
        ASSERT_EQ(GetLiveTextureVersion(kId, 2)->texture, textures[kSecond]);
        EXPECT_EQ(givenBack, named(c.atChange)) << "as the texture changed";
        if (c.cleanUp)
            ClearMetalTextureTable();
        else
            SweepFrameTwoThenDeleteAndSweepFrameThree();
        EXPECT_EQ(givenBack, named(c.atEnd)) << "once every version went";
    }
}

// A multisampled target's versions share its resolve texture with its samples:
// it goes back to the heap once, when the last version holding it goes, even
// when the newest version swaps the samples or the resolve texture in place.
TEST_F(MetalTextureTableHeapTest, ASharedResolveTextureGoesBackToTheHeapOnce)
{
    enum Texture { kSamples, kResolve, kReplacement };
    enum Swap { kNothing, kSamplesInPlace, kResolveInPlace };
    for (Swap swap : {kNothing, kSamplesInPlace, kResolveInPlace})
    {
        SCOPED_TRACE(swap == kNothing ? "nothing swapped" : swap == kSamplesInPlace ? "samples swapped" : "resolve swapped");
        std::shared_ptr<MTLHeap> heap = NewHeapForFourTextures();
        ASSERT_NE(heap, nullptr);
        const std::vector<std::shared_ptr<MTLTexture>> textures = NewTexturesIn(*heap, 3);
        RegisterMultisampledTargetSharedByTwoFrames(textures[kSamples], textures[kResolve]);
        if (swap != kNothing)
            ReplaceTextureObject(kId, textures[swap == kSamplesInPlace ? kSamples : kResolve].get(), textures[kReplacement], 2);
        EXPECT_TRUE(givenBack.empty()) << "the older version still draws with its textures";
        SweepFrameTwoThenDeleteAndSweepFrameThree();
        for (Texture texture : {kSamples, kResolve, kReplacement})
            EXPECT_EQ(TimesGivenBack(textures[texture]), swap != kNothing || texture != kReplacement ? 1 : 0)
                << "texture " << texture;
    }
}

// The newest version of a multisampled target may be given its textures anew
// while an older one still shares the resolve texture: each texture still goes
// back to the heap once, when the last version holding it goes.
TEST_F(MetalTextureTableHeapTest, AResolveTextureSetAnewOnASharingVersionGoesBackOnce)
{
    enum Texture { kSamples, kResolve, kNewResolve };
    struct Case
    {
        const char* name;
        bool samplesRegisteredAgain;
        bool newResolve;
    };
    const Case cases[] = {
        {"new resolve texture", false, true},
        {"same samples registered again", true, false},
        {"same samples registered again with a new resolve texture", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::shared_ptr<MTLHeap> heap = NewHeapForFourTextures();
        ASSERT_NE(heap, nullptr);
        const std::vector<std::shared_ptr<MTLTexture>> textures = NewTexturesIn(*heap, 3);
        RegisterMultisampledTargetSharedByTwoFrames(textures[kSamples], textures[kResolve]);
        if (c.samplesRegisteredAgain)
            RegisterTextureObject(kId, textures[kSamples], 2);
        if (c.newResolve)
            SetSecondaryTextureObject(kId, textures[kNewResolve], 2);
        SweepFrameTwoThenDeleteAndSweepFrameThree();
        for (Texture texture : {kSamples, kResolve, kNewResolve})
            EXPECT_EQ(TimesGivenBack(textures[texture]), texture != kNewResolve || c.newResolve ? 1 : 0)
                << "texture " << texture;
    }
}

TEST_F(MetalTextureTableTest, MoveHandsTheNewestVersionToTheDestination)
{
    auto texture = NewTexture();
    RegisterTextureObject(kId, texture, 1);
    TextureMetal* moved = MoveTextureResource(kId + 1, kId, 1, 1);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(GetTextureVersion(kId, ~0ull), nullptr);
    EXPECT_EQ(GetTextureVersion(kId + 1, ~0ull)->texture, texture);
    EXPECT_EQ(MoveTextureResource(kId + 1, kId, 1, 1), nullptr) << "nothing left to move";
}

// Frames 10 and 11 were recorded with the older version and are still in flight when the texture moves.
TEST_F(MetalTextureTableTest, MoveKeepsTheSourcesOlderVersionsForTheFramesInFlight)
{
    std::weak_ptr<MTLTexture> older;
    {
        auto a = NewTexture();
        older = a;
        RegisterTextureObject(kId, a, 10);
        RegisterTextureObject(kId, NewTexture(), 12);
    }
    ASSERT_NE(MoveTextureResource(kId + 1, kId, 9, 12), nullptr);
    EXPECT_FALSE(older.expired()) << "dropped while frames 10 and 11 run";
    FreeTextureVersions(10);
    EXPECT_FALSE(older.expired()) << "frame 11 still runs";
    FreeTextureVersions(11);
    EXPECT_TRUE(older.expired());
}

// The destination's versions were recorded into frames 10 to 12, which still run when a texture moves over them.
TEST_F(MetalTextureTableTest, MoveKeepsTheDestinationsVersionsForTheFramesInFlight)
{
    std::weak_ptr<MTLTexture> atTen, atTwelve;
    auto moved = NewTexture();
    {
        auto a = NewTexture(), b = NewTexture();
        atTen = a;
        atTwelve = b;
        RegisterTextureObject(kId + 1, a, 10);
        RegisterTextureObject(kId + 1, b, 12);
    }
    RegisterTextureObject(kId, moved, 5);
    ASSERT_NE(MoveTextureResource(kId + 1, kId, 9, 12), nullptr);
    struct Sweep
    {
        uint64_t completed;
        bool tenAlive, twelveAlive;
    } sweeps[] = {{9, true, true}, {10, true, true}, {11, false, true}, {12, false, false}};
    for (const Sweep& sweep : sweeps)
    {
        FreeTextureVersions(sweep.completed);
        EXPECT_EQ(!atTen.expired(), sweep.tenAlive) << "completed " << sweep.completed;
        EXPECT_EQ(!atTwelve.expired(), sweep.twelveAlive) << "completed " << sweep.completed;
        EXPECT_EQ(GetTextureVersion(kId + 1, sweep.completed + 1)->texture, moved) << "completed " << sweep.completed;
    }
    EXPECT_FALSE(IsTextureVersioned(kId + 1));
    EXPECT_EQ(moved.use_count(), 2) << "the moved texture stays with the destination";
}

// A destination that cannot be stored must not take the texture out of the source.
TEST_F(MetalTextureTableTest, MoveToAnIdThatCannotBeStoredLeavesTheSource)
{
    for (TextureID destination : {TextureID(0), TextureID(1048576)})
    {
        LogCapture log;
        auto texture = NewTexture();
        RegisterTextureObject(kId, texture, 1);
        EXPECT_EQ(MoveTextureResource(destination, kId, 1, 1), nullptr) << "destination " << destination;
        ASSERT_NE(GetLiveTextureVersion(kId, 1), nullptr) << "destination " << destination;
        EXPECT_EQ(GetLiveTextureVersion(kId, 1)->texture, texture) << "destination " << destination;
        DeleteTextureVersions(kId, 1);
        EXPECT_EQ(texture.use_count(), 1) << "destination " << destination;
    }
}

TEST_F(MetalTextureTableTest, TheTwoHundredFiftySixthRecordOpensASecondBlock)
{
    for (TextureID id = 1; id <= 255; ++id)
        GetOrCreateTextureVersion(id, kTextureVersionReplaceObject, 1);
    EXPECT_EQ(GetTextureMetalPoolBlockCount(), 1);
    GetOrCreateTextureVersion(256, kTextureVersionReplaceObject, 1);
    EXPECT_EQ(GetTextureMetalPoolBlockCount(), 2);
    // A freed record is reused before any new block.
    DeleteTextureVersions(3, 1);
    GetOrCreateTextureVersion(1000, kTextureVersionReplaceObject, 1);
    EXPECT_EQ(GetTextureMetalPoolBlockCount(), 2);
}

TEST_F(MetalTextureTableTest, IdsOutOfRangeAreRefusedWithTheRangeMessage)
{
    LogCapture log;
    RegisterTextureObject(1048576, NewTexture(), 1);
    EXPECT_EQ(GetTextureVersion(1048576, 1), nullptr);
    EXPECT_TRUE(log.Contains("Resource ID out of range in SetResource: 1048576 (max is 1048575)"));
    EXPECT_TRUE(log.Contains("Resource ID out of range in GetResource: 1048576 (max is 1048575)"));
}
}  // namespace
