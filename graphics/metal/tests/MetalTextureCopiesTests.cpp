/*
 * Checks how Metal textures are remade, copied and viewed, against real textures from the
 * fixture's device. Filled paints every slice and level in a colour of its own, so a texel read
 * back tells which subresource it came from. The tests pass such a source through NewTextureLike,
 * CopyAllTextureSubresources or GetMipView and compare shape, storage, owner or colour. The heap
 * hooks and the texture table are global state shared by the tests, so TearDown resets both before
 * the fixture's own teardown.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalTextures.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
class MetalTextureCopiesTest : public MetalDeviceTest
{
protected:
    void TearDown() override
    {
        // The hooks go first: a test that stops at a failed ASSERT can leave heap textures
        // registered, and clearing the table would then hand them to that test's releaseTexture.
        g_MetalTextureHeapHooks = MetalTextureHeapHooks{};
        ClearMetalTextureTable();
        MetalDeviceTest::TearDown();
    }

    // An RGBA8 texture whose every slice and level holds its own colour.
    std::shared_ptr<MTLTexture> Filled(MTLTextureType type, NSUInteger size, NSUInteger arrayLength, NSUInteger mips)
    {
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, size, size, mips > 1);
        descriptor.textureType = type;
        descriptor.arrayLength = arrayLength;
        descriptor.mipmapLevelCount = mips;
        descriptor.usage = MTLTextureUsageShaderRead;
        std::shared_ptr<MTLTexture> texture = metal->newTextureWithDescriptor(descriptor);
        // The slice count includes cube faces, so a cube array of length 2 is filled as 12 slices,
        // not 2.
        for (uint32_t slice = 0; slice < GetTextureSliceCount(*texture); ++slice)
            for (uint32_t mip = 0; mip < mips; ++mip)
            {
                // Without the clamp to 1, a level past the 1x1 one would get a side of 0, as 4 >>
                // 3 does.
                const NSUInteger side = std::max<NSUInteger>(size >> mip, 1);
                const std::vector<uint32_t> pixels(side * side, ColorOf(slice, mip));
                texture->replaceRegion(MTLRegionMake2D(0, 0, side, side), mip, slice, pixels.data(), side * 4, 0);
            }
        return texture;
    }
    // Red carries the slice and green the level: slice 1, level 2 gives (11, 102, 7, 255). Both
    // must stay small enough not to wrap in a byte, or two subresources could share a colour.
    static uint32_t ColorOf(uint32_t slice, uint32_t mip) { return rgba(uint8_t(10 + slice), uint8_t(100 + mip), 7, 255); }
};

TEST_F(MetalTextureCopiesTest, TexturesMadeLikeAnotherKeepItsShapeAndStorage)
{
    std::shared_ptr<MTLTexture> source = Filled(MTLTextureTypeCubeArray, 8, 2, 3);
    // The usage passed here is added to the source's own, and -1 as the storage argument keeps the
    // source's storage mode.
    std::shared_ptr<MTLTexture> like = NewTextureLike(*metal, *source, MTLTextureUsagePixelFormatView, -1);
    ASSERT_NE(like, nullptr);
    EXPECT_EQ(like->textureType(), MTLTextureTypeCubeArray);
    EXPECT_EQ(like->width(), 8u);
    EXPECT_EQ(like->arrayLength(), 2u);
    EXPECT_EQ(like->mipmapLevelCount(), 3u);
    EXPECT_EQ(like->pixelFormat(), MTLPixelFormatRGBA8Unorm);
    EXPECT_EQ(like->usage(), MTLTextureUsageShaderRead | MTLTextureUsagePixelFormatView);
    EXPECT_EQ(like->storageMode(), source->storageMode());
    EXPECT_EQ(like->heap(), nullptr);

    // Resource options hold the storage mode in shifted bits, so the bare enum value has to be
    // moved there before it is passed on.
    const MTLResourceOptions privateStorage = MTLResourceOptions(MTLStorageModePrivate) << MTLResourceStorageModeShift;
    EXPECT_EQ(NewTextureLike(*metal, *source, MTLTextureUsageRenderTarget, int64_t(privateStorage))->storageMode(), MTLStorageModePrivate);
}

// The heap code is asked for a copy exactly when the original came from a heap.
TEST_F(MetalTextureCopiesTest, HeapTexturesAreRemadeInTheHeapAndGivenBack)
{
    // The hook lambdas capture nothing and can reach these only because they are static. Statics
    // outlive a run, hence the resets below.
    static std::shared_ptr<MTLHeap> heap;
    static std::vector<MTLTexture*> givenBack;
    static int heapCreations;
    heapCreations = 0;
    givenBack.clear();
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, false);
    descriptor.setStorageMode(MTLStorageModePrivate);
    MTLHeapDescriptor heapDescriptor;
    heapDescriptor.size = 4 * metal->heapTextureSizeAndAlignWithDescriptor(descriptor).size;
    heap = metal->newHeapWithDescriptor(heapDescriptor);
    g_MetalTextureHeapHooks.createTexture = [](const MTLTextureDescriptor& d, bool) {
        ++heapCreations;
        return heap->newTextureWithDescriptor(d);
    };
    g_MetalTextureHeapHooks.releaseTexture = [](MTLTexture& texture) { givenBack.push_back(&texture); };

    std::shared_ptr<MTLTexture> plain = metal->newTextureWithDescriptor(descriptor);
    std::shared_ptr<MTLTexture> inHeap = heap->newTextureWithDescriptor(descriptor);
    // The plain texture must not reach the createTexture hook; the count of 1 checked after the
    // second call covers both calls.
    EXPECT_EQ(NewTextureLike(*metal, *plain, MTLTextureUsageRenderTarget, -1)->heap(), nullptr);
    std::shared_ptr<MTLTexture> remade = NewTextureLike(*metal, *inHeap, MTLTextureUsageRenderTarget, -1);
    EXPECT_EQ(heapCreations, 1);
    EXPECT_EQ(remade->heap(), heap.get());

    // Replacing gives the old heap texture back; freeing the id gives back the new one.
    RegisterTextureObject(5, inHeap, 1);
    // The version belongs to the same frame, 1, and no older version shares its texture, so the
    // old one is given back at once.
    ReplaceTextureObject(5, inHeap.get(), remade, 1);
    ASSERT_EQ(givenBack.size(), 1u);
    EXPECT_EQ(givenBack[0], inHeap.get());
    DeleteTextureVersions(5, 1);
    ASSERT_EQ(givenBack.size(), 2u);
    EXPECT_EQ(givenBack[1], remade.get());

    RegisterTextureObject(6, plain, 1);
    DeleteTextureVersions(6, 1);
    EXPECT_EQ(givenBack.size(), 2u) << "textures outside heaps are simply dropped";
    // The static would otherwise keep the heap alive after the test ends.
    heap.reset();
}

TEST_F(MetalTextureCopiesTest, CopyingAllSubresourcesReachesEverySliceAndLevel)
{
    struct Case
    {
        MTLTextureType type;
        NSUInteger arrayLength;
        uint32_t slices;
    } cases[] = {
        {MTLTextureType2D, 1, 1},
        {MTLTextureType2DArray, 3, 3},
        {MTLTextureTypeCube, 1, 6},
        {MTLTextureTypeCubeArray, 2, 12},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.type));
        // Side 8 with 4 levels is the full chain 8, 4, 2, 1, so the smallest level is copied too.
        std::shared_ptr<MTLTexture> source = Filled(c.type, 8, c.arrayLength, 4);
        ASSERT_EQ(GetTextureSliceCount(*source), c.slices);
        std::shared_ptr<MTLTexture> destination = NewTextureLike(*metal, *source, MTLTextureUsageRenderTarget, -1);
        CopyAllTextureSubresources(*device->GetContext().GetBlitEncoder(), *source, *destination);
        device->GetContext().EndBlitEncoder();
        // The last texel of each level is compared, which a copy stopping short of the level's
        // full size would miss.
        for (uint32_t slice = 0; slice < c.slices; ++slice)
            for (uint32_t mip = 0; mip < 4; ++mip)
                EXPECT_EQ(Read(destination, mip, slice).back(), ColorOf(slice, mip)) << "slice " << slice << " mip " << mip;
    }
}

TEST_F(MetalTextureCopiesTest, MipViewsShowOneLevelAndAreMadeOnce)
{
    // This makes a record that holds no texture yet.
    TextureMetal* record = GetOrCreateTextureVersion(9, kTextureVersionReplaceObject, 1);
    EXPECT_EQ(GetMipView(*record, 1), nullptr) << "no texture, no view";
    SetTextureObject(*record, Filled(MTLTextureType2DArray, 8, 2, 3));

    MTLTexture* view = GetMipView(*record, 2);
    ASSERT_NE(view, nullptr);
    // Level 2 of a side of 8 is 8 >> 2 = 2.
    EXPECT_EQ(view->width(), 2u);
    EXPECT_EQ(view->mipmapLevelCount(), 1u);
    EXPECT_EQ(view->arrayLength(), 2u);
    EXPECT_EQ(view->textureType(), MTLTextureType2DArray);
    EXPECT_EQ(GetMipView(*record, 2), view);
    EXPECT_NE(GetMipView(*record, 0), view);
    // Levels 2 and 0 give one entry each; the repeated request and the one made before there was a
    // texture add none.
    EXPECT_EQ(record->mipViews.size(), 2u);
    // Entries are kept in the order they were made, so index 0 is the view of level 2, whose own
    // level 0 shows the source's level 2.
    EXPECT_EQ(Read(record->mipViews[0].view, 0, 1).front(), ColorOf(1, 2));
}
}  // namespace
