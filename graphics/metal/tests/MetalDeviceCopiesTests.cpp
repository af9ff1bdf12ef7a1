#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/utilities/tests/LogCapture.h"
#include "core/utilities/tests/RestoreOnExit.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/metal/MetalTextureCopy.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/metal/tests/GoldenImage.h"

namespace
{
constexpr GraphicsFormat kRGBA8UNorm = 8;

std::filesystem::path Golden(const char* name) { return goldenBeside(__FILE__, name); }

TEST(MetalTextureCopyRules, MethodFollowsTheFormats)
{
    struct Case
    {
        MTLPixelFormat source, destination;
        bool plainCopy;
        int32_t method;
    };
    const Case cases[] = {
        {MTLPixelFormatRGBA8Unorm, MTLPixelFormatRGBA8Unorm, false, kTextureCopyBlit},
        {MTLPixelFormatBGRA8Unorm, MTLPixelFormatRGBA8Unorm, false, kTextureCopyDraw},
        {MTLPixelFormatBGRA8Unorm, MTLPixelFormatRGBA8Unorm, true, kTextureCopyBlit},
        {MTLPixelFormatRGBA8Unorm, MTLPixelFormatRGBA8Uint, false, kTextureCopyThroughBuffer},
        {MTLPixelFormatRGBA8Unorm, MTLPixelFormatRGBA16Uint, true, kTextureCopyThroughBuffer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseTextureCopyMethod(c.source, c.destination, c.plainCopy), c.method)
            << c.source << " -> " << c.destination << (c.plainCopy ? " plain" : "");
    // Levels 3 to 5 of a 4-level source: only level 3 exists.
    EXPECT_EQ(ClampCopyMipCount(3, 3, 4, 3, 6), 1);
    EXPECT_EQ(ClampCopyMipCount(3, 0, 4, 2, 4), 2);
    EXPECT_EQ(ClampCopyMipCount(2, 5, 4, 0, 4), 0);
}

class MetalDeviceCopiesTest : public MetalDeviceTest
{
protected:
    void TearDown() override
    {
        ClearMetalTextureTable();
        MetalDeviceTest::TearDown();
    }
    std::shared_ptr<MTLTexture> Texture(MTLPixelFormat format, NSUInteger side, NSUInteger mips, MTLTextureUsage usage = MTLTextureUsageShaderRead)
    {
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, side, side, mips > 1);
        descriptor.mipmapLevelCount = mips;
        descriptor.usage = usage;
        descriptor.setStorageMode(MTLStorageModeShared);
        return metal->newTextureWithDescriptor(descriptor);
    }
    static void Fill(MTLTexture& texture, NSUInteger level, uint32_t value)
    {
        const NSUInteger side = std::max<NSUInteger>(texture.width() >> level, 1);
        const std::vector<uint32_t> pixels(side * side, value);
        texture.replaceRegion(MTLRegionMake2D(0, 0, side, side), level, 0, pixels.data(), side * 4, 0);
    }
    TextureID Register(std::shared_ptr<MTLTexture> texture)
    {
        const TextureID id = device->CreateTextureID();
        RegisterTextureObject(id, std::move(texture), device->GetVersionCounter());
        return id;
    }
    static std::vector<uint32_t> Pattern(int32_t side)
    {
        std::vector<uint32_t> pixels(size_t(side * side));
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x)
                pixels[size_t(y * side + x)] = rgba(uint8_t(x * 30), uint8_t(y * 30), uint8_t((x ^ y) * 20), 255);
        return pixels;
    }
    // A 4x4 BGRA target of four samples, without the view usage, every sample red.
    std::shared_ptr<MTLTexture> NewMultisampledSourceClearedToRed()
    {
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBGRA8Unorm, 4, 4, false);
        descriptor.textureType = MTLTextureType2DMultisample;
        descriptor.sampleCount = 4;
        descriptor.usage = MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
        descriptor.setStorageMode(MTLStorageModePrivate);
        std::shared_ptr<MTLTexture> source = metal->newTextureWithDescriptor(descriptor);
        if (source == nullptr)
            return nullptr;
        MTLRenderPassDescriptor clear;
        clear.colorAttachments[0].texture = source;
        clear.colorAttachments[0].loadAction = MTLLoadActionClear;
        clear.colorAttachments[0].clearColor = MTLClearColorMake(1, 0, 0, 1);
        if (device->GetContext().BeginRenderEncoder(clear) == nullptr)
        {
            ADD_FAILURE() << "no render encoder to clear the source";
            return nullptr;
        }
        device->GetContext().EndEncoders(kMetalEncoderAll);
        return source;
    }
    // The samples as a single-sampled RGBA texture, read back once resolved.
    std::vector<uint32_t> ReadResolved(const std::shared_ptr<MTLTexture>& samples)
    {
        const std::shared_ptr<MTLTexture> resolved = Texture(MTLPixelFormatRGBA8Unorm, 4, 1, MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead));
        MTLRenderPassDescriptor resolve;
        resolve.colorAttachments[0].texture = samples;
        resolve.colorAttachments[0].loadAction = MTLLoadActionLoad;
        resolve.colorAttachments[0].storeAction = MTLStoreActionMultisampleResolve;
        resolve.colorAttachments[0].resolveTexture = resolved;
        if (device->GetContext().BeginRenderEncoder(resolve) == nullptr)
        {
            ADD_FAILURE() << "no render encoder to resolve the samples";
            return {};
        }
        device->GetContext().EndEncoders(kMetalEncoderAll);
        device->FinishCommands();
        return Read(resolved);
    }
};

// Same formats blit: the destination keeps its texture object, no view is made.
TEST_F(MetalDeviceCopiesTest, SameFormatRegionCopiesBlitIntoTheDestination)
{
    std::shared_ptr<MTLTexture> source = SharedTexture(8, 8, Pattern(8));
    std::shared_ptr<MTLTexture> destination = Texture(MTLPixelFormatRGBA8Unorm, 8, 1);
    Fill(*destination, 0, rgba(0, 0, 0, 255));
    const TextureID sourceId = Register(source);
    const TextureID destinationId = Register(destination);
    device->CopyTextureRegion(sourceId, 0, 0, 2, 1, 4, 3, destinationId, 0, 0, 3, 4);
    EXPECT_EQ(GetTextureVersion(destinationId, ~uint64_t(0))->texture, destination);
    expectGolden(Read(destination), Golden("copy_region_8x8.rgba"));
}

// A render target's id names the texture its surface draws into: a copy in
// another format, which a view of a texture without the view usage cannot
// take, must leave the id on that texture, or what is drawn into the target
// afterwards never shows where the id is sampled.
TEST_F(MetalDeviceCopiesTest, ARegionCopyInAnotherFormatKeepsARenderTargetsTexture)
{
    const TextureID id = device->CreateTextureID();
    RenderSurfaceMetal& target = *AsMetalSurface(Color(4, 4, 1, id));
    const std::shared_ptr<MTLTexture> drawnInto = target.main.texture;
    ASSERT_NE(drawnInto, nullptr);
    ASSERT_EQ(drawnInto->usage() & MTLTextureUsagePixelFormatView, 0u);
    const std::shared_ptr<MTLTexture> source = Texture(MTLPixelFormatBGRA8Unorm, 4, 1);
    const std::vector<uint32_t> pattern = Pattern(4);
    source->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, pattern.data(), 16, 0);
    device->CopyTextureRegion(Register(source), 0, 0, 0, 0, 4, 4, id, 0, 0, 0, 0);
    EXPECT_EQ(GetTextureVersion(id, ~uint64_t(0))->texture, drawnInto);
    EXPECT_EQ(target.main.texture, drawnInto);
    EXPECT_EQ(Read(drawnInto), pattern) << "the texels as they are, in the target's format";
}

// Multisampled targets hold their samples in textures no buffer copy takes: a
// copy in another format between two of them keeps every sample.
TEST_F(MetalDeviceCopiesTest, ARegionCopyInAnotherFormatBetweenMultisampledTargetsKeepsTheSamples)
{
    const TextureID id = device->CreateTextureID();
    const std::shared_ptr<MTLTexture> drawnInto = TextureOf(Color(4, 4, 4, id));
    ASSERT_NE(drawnInto, nullptr);
    ASSERT_EQ(drawnInto->sampleCount(), 4u);
    const std::shared_ptr<MTLTexture> source = NewMultisampledSourceClearedToRed();
    ASSERT_NE(source, nullptr);

    device->CopyTextureRegion(Register(source), 0, 0, 0, 0, 4, 4, id, 0, 0, 0, 0);

    EXPECT_EQ(ReadResolved(GetTextureVersion(id, ~uint64_t(0))->texture), std::vector<uint32_t>(16, rgba(0, 0, 255, 255)))
        << "the source's bytes, blue and red swapped";
}

// The id of a multisampled target names the samples its surface draws into:
// a copy in another format must land there, not in a copy parted from it.
TEST_F(MetalDeviceCopiesTest, ACopyInAnotherFormatKeepsAMultisampledTargetsTexture)
{
    const TextureID id = device->CreateTextureID();
    RenderSurfaceMetal& target = *AsMetalSurface(Color(4, 4, 4, id));
    const std::shared_ptr<MTLTexture> drawnInto = target.main.texture;
    ASSERT_NE(drawnInto, nullptr);
    ASSERT_EQ(drawnInto->sampleCount(), 4u);
    ASSERT_EQ(drawnInto->usage() & MTLTextureUsagePixelFormatView, 0u);
    const std::shared_ptr<MTLTexture> source = NewMultisampledSourceClearedToRed();
    ASSERT_NE(source, nullptr);

    device->CopyTextureRegion(Register(source), 0, 0, 0, 0, 4, 4, id, 0, 0, 0, 0);

    EXPECT_EQ(GetTextureVersion(id, ~uint64_t(0))->texture, drawnInto) << "the id parted from the surface's samples";
    EXPECT_EQ(target.main.texture, drawnInto);
    // What the surface draws on top of, resolved: the copied samples.
    EXPECT_EQ(ReadResolved(drawnInto), std::vector<uint32_t>(16, rgba(0, 0, 255, 255))) << "the surface's samples hold the copy";
}

// A multisampled target resolves into a texture of one sample beside its
// samples; copies out of it read that texture, and a copy of a texture of one
// sample into it must land there too, for no copy takes texels between
// textures of other sample counts.
TEST_F(MetalDeviceCopiesTest, ASingleSampledCopyIntoAMultisampledTargetIsWhatCopiesOutOfItRead)
{
    for (MTLPixelFormat sourceFormat : {MTLPixelFormatRGBA8Unorm, MTLPixelFormatRGBA8Uint})
    {
        SCOPED_TRACE(sourceFormat == MTLPixelFormatRGBA8Unorm ? "same format" : "another format");
        const TextureID id = device->CreateTextureID();
        RenderSurfaceMetal& target = *AsMetalSurface(Color(4, 4, 4, id));
        ASSERT_NE(target.main.resolveTexture, nullptr);
        const std::shared_ptr<MTLTexture> samples = target.main.texture;
        const std::shared_ptr<MTLTexture> source = Texture(sourceFormat, 4, 1);
        const std::vector<uint32_t> pattern = Pattern(4);
        source->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, pattern.data(), 16, 0);

        device->CopyTextureRegion(Register(source), 0, 0, 0, 0, 4, 4, id, 0, 0, 0, 0);
        const std::shared_ptr<MTLTexture> readBack = Texture(MTLPixelFormatRGBA8Unorm, 4, 1);
        Fill(*readBack, 0, 0);
        device->CopyTextureRegion(id, 0, 0, 0, 0, 4, 4, Register(readBack), 0, 0, 0, 0);
        device->FinishCommands();

        EXPECT_EQ(Read(readBack), pattern);
        EXPECT_EQ(GetTextureVersion(id, ~uint64_t(0))->texture, samples) << "the id parted from the surface's samples";
    }
}

// A source without the view usage is read through a copy that has it; made
// from a heap, that copy must go back to it, or the heap keeps it for good.
TEST_F(MetalDeviceCopiesTest, TheCopyOfAHeapSourceGoesBackToTheHeap)
{
    static std::shared_ptr<MTLHeap> heap;
    static std::vector<MTLTexture*> made, givenBack;
    const RestoreOnExit restoreHooks(g_MetalTextureHeapHooks);
    g_MetalTextureHeapHooks.createTexture = [](const MTLTextureDescriptor& descriptor, bool) {
        std::shared_ptr<MTLTexture> texture = heap->newTextureWithDescriptor(descriptor);
        made.push_back(texture.get());
        return texture;
    };
    g_MetalTextureHeapHooks.releaseTexture = [](MTLTexture& texture) { givenBack.push_back(&texture); };
    struct Case
    {
        const char* name;
        MTLPixelFormat destinationFormat;
        NSUInteger samples;
    };
    const Case cases[] = {
        {"into a multisampled target", MTLPixelFormatRGBA8Unorm, 4},
        {"through a buffer", MTLPixelFormatRGBA8Uint, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        made.clear();
        givenBack.clear();
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBGRA8Unorm, 4, 4, false);
        descriptor.textureType = c.samples > 1 ? MTLTextureType2DMultisample : MTLTextureType2D;
        descriptor.sampleCount = c.samples;
        descriptor.usage = MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
        descriptor.setStorageMode(MTLStorageModePrivate);
        MTLHeapDescriptor heapDescriptor;
        heapDescriptor.size = 4 * metal->heapTextureSizeAndAlignWithDescriptor(descriptor).size;
        heap = metal->newHeapWithDescriptor(heapDescriptor);
        ASSERT_NE(heap, nullptr);
        const std::shared_ptr<MTLTexture> source = heap->newTextureWithDescriptor(descriptor);
        ASSERT_NE(source, nullptr);
        descriptor.pixelFormat = c.destinationFormat;
        descriptor.usage = MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
        const TextureID destination = Register(metal->newTextureWithDescriptor(descriptor));

        device->CopyTextureRegion(Register(source), 0, 0, 0, 0, 4, 4, destination, 0, 0, 0, 0);
        device->FinishCommands();

        ASSERT_EQ(made.size(), 1u) << "one copy of the source";
        EXPECT_EQ(givenBack, made);
    }
    heap.reset();
}

// Formats that differ copy through a view of the destination: every level of
// the destination is there to copy into, not only as many as the source has.
TEST_F(MetalDeviceCopiesTest, RegionCopiesIntoAViewReachEveryDestinationLevel)
{
    const uint32_t texel = 0xFF0080FFu;
    std::shared_ptr<MTLTexture> source = Texture(MTLPixelFormatBGRA8Unorm, 1, 1);
    source->replaceRegion(MTLRegionMake2D(0, 0, 1, 1), 0, 0, &texel, 4, 0);
    const TextureID sourceId = Register(source);
    for (int32_t level : {0, 2, 3})
    {
        std::shared_ptr<MTLTexture> destination = Texture(MTLPixelFormatRGBA8Unorm, 8, 4, MTLTextureUsage(MTLTextureUsageShaderRead | MTLTextureUsagePixelFormatView));
        Fill(*destination, NSUInteger(level), 0);
        device->CopyTextureRegion(sourceId, 0, 0, 0, 0, 1, 1, Register(destination), 0, level, 0, 0);
        EXPECT_EQ(Read(destination, uint32_t(level))[0], texel) << "level " << level;
    }
}

// Levels 3 to 5 of a 4-level source into levels 5 to 7 of a 7-level
// destination: only level 3 exists on both sides, whichever way it is copied.
TEST_F(MetalDeviceCopiesTest, OnlyLevelsBothTexturesHaveAreCopied)
{
    for (MTLPixelFormat destinationFormat : {MTLPixelFormatRGBA8Unorm, MTLPixelFormatRGBA8Uint})
    {
        std::shared_ptr<MTLTexture> source = Texture(MTLPixelFormatRGBA8Unorm, 16, 4);
        std::shared_ptr<MTLTexture> destination = Texture(destinationFormat, 64, 7);
        for (NSUInteger level = 0; level < 4; ++level)
            Fill(*source, level, rgba(uint8_t(level), 50, 0, 255));
        for (NSUInteger level = 0; level < 7; ++level)
            Fill(*destination, level, rgba(0, 0, 99, 255));
        TextureCopyDescriptor descriptor = MakeTextureCopyDescriptor(source, destination, 0, true);
        SCOPED_TRACE(descriptor.method == kTextureCopyBlit ? "blit" : "through a buffer");
        TextureCopyRegion region;
        region.sourceMip = 3;
        region.destinationMip = 5;
        region.sliceCount = 1;
        region.mipCount = 3;
        region.width = 2;
        region.height = 2;
        std::shared_ptr<MTLCommandBuffer> commands = metal->newCommandQueue()->commandBuffer();
        std::shared_ptr<MTLBlitCommandEncoder> encoder = commands->blitCommandEncoder();
        EXPECT_TRUE(EncodeTextureCopy(*metal, *encoder, descriptor, region));
        encoder->endEncoding();
        commands->commit();
        commands->waitUntilCompleted();
        EXPECT_EQ(Read(destination, 5), std::vector<uint32_t>(4, rgba(3, 50, 0, 255)));
        EXPECT_EQ(Read(destination, 6), std::vector<uint32_t>(1, rgba(0, 0, 99, 255)));
    }
}

TEST_F(MetalDeviceCopiesTest, IncompatibleFormatsCopyThroughABufferOfEqualPixelSize)
{
    const TextureID source = Register(SharedTexture(4, 4, Pattern(4)));
    const TextureID destination = Register(Texture(MTLPixelFormatRGBA8Uint, 4, 1));
    device->CopyTexture(source, destination);
    // The destination lacked the render-target usage: the id now names its replacement.
    const std::shared_ptr<MTLTexture> copied = GetTextureVersion(destination, ~uint64_t(0))->texture;
    EXPECT_NE(copied->usage() & MTLTextureUsageRenderTarget, 0u);
    EXPECT_EQ(Read(copied), Pattern(4));

    LogCapture log;
    device->CopyTexture(source, Register(Texture(MTLPixelFormatRGBA16Uint, 4, 1)));
    EXPECT_TRUE(log.Contains("Data size for textures with incompatible pixel formats should match"));
}

// Every packed 16-bit format is two bytes a texel, as R16 is: none of them
// is refused a copy into R16 for pixels of another size.
TEST_F(MetalDeviceCopiesTest, PackedSixteenBitFormatsCopyIntoOtherTwoByteFormats)
{
    const std::vector<uint16_t> texels(16, 0x7BDE);
    for (MTLPixelFormat packed : {MTLPixelFormatB5G6R5Unorm, MTLPixelFormatA1BGR5Unorm, MTLPixelFormatBGR5A1Unorm})
    {
        SCOPED_TRACE(::testing::Message() << "pixel format " << packed);
        std::shared_ptr<MTLTexture> source = Texture(packed, 4, 1);
        ASSERT_NE(source, nullptr);
        source->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, texels.data(), 8, 32);
        std::shared_ptr<MTLTexture> target = Texture(MTLPixelFormatR16Unorm, 4, 1);
        const std::vector<uint16_t> zeros(16, 0);
        target->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, zeros.data(), 8, 32);
        const TextureID destination = Register(target);
        LogCapture log;
        device->CopyTexture(Register(source), destination);
        EXPECT_FALSE(log.Contains("Data size for textures with incompatible pixel formats should match"));
        const std::vector<uint8_t> bytes = ReadBytes(GetTextureVersion(destination, ~uint64_t(0))->texture, 0, 0, 2);
        EXPECT_NE(bytes, std::vector<uint8_t>(32, 0)) << "nothing was copied";
    }
}

// A depth and stencil texel lies in two planes, which go into and out of a
// buffer apart, each in bytes of its own: one copy of 8 bytes a texel takes
// neither, so such a copy is refused and the other texture keeps its texels.
TEST_F(MetalDeviceCopiesTest, DepthAndStencilTexturesDoNotCopyThroughABuffer)
{
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatDepth32Float_Stencil8, 4, 4, false);
    descriptor.usage = MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
    descriptor.setStorageMode(MTLStorageModePrivate);
    const std::shared_ptr<MTLTexture> depthStencil = metal->newTextureWithDescriptor(descriptor);
    ASSERT_NE(depthStencil, nullptr);
    const std::shared_ptr<MTLTexture> color = Texture(MTLPixelFormatRG32Float, 4, 1, MTLTextureUsage(MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget));
    const std::vector<uint32_t> untouched(32, 0x3F800000u);
    color->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, untouched.data(), 32, 0);

    LogCapture log;
    device->CopyNativeTexture(depthStencil.get(), color.get());
    device->FinishCommands();
    std::vector<uint32_t> texels(32, 0);
    color->getBytes(texels.data(), 32, MTLRegionMake2D(0, 0, 4, 4), 0);
    EXPECT_EQ(texels, untouched);
    EXPECT_TRUE(log.Contains("depth and stencil")) << "refused without a word";

    LogCapture intoDepth;
    device->CopyNativeTexture(color.get(), depthStencil.get());
    EXPECT_TRUE(intoDepth.Contains("depth and stencil")) << "into the depth and stencil texture";
}

// Through the buffer every level gets rows of its own size: halving the top
// level's pitch goes wrong once a side is odd (6, 3, then 1 texel).
TEST_F(MetalDeviceCopiesTest, LevelsOfOddSidesCopyThroughTheBuffer)
{
    std::shared_ptr<MTLTexture> source = Texture(MTLPixelFormatRGBA8Unorm, 6, 3);
    std::shared_ptr<MTLTexture> destination = Texture(MTLPixelFormatRGBA8Uint, 6, 3, MTLTextureUsage(MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget));
    for (NSUInteger level = 0; level < 3; ++level)
    {
        Fill(*source, level, rgba(uint8_t(level + 1), 40, 0, 255));
        Fill(*destination, level, 0);
    }
    device->CopyTexture(Register(source), Register(destination));
    for (uint32_t level = 0; level < 3; ++level)
    {
        const size_t side = std::max<size_t>(6u >> level, 1);
        EXPECT_EQ(Read(destination, level), std::vector<uint32_t>(side * side, rgba(uint8_t(level + 1), 40, 0, 255))) << "level " << level;
    }
}

// A multisampled target's id names its resolve texture beside the samples; a
// version made for it in a later frame (a sampler change, a write of its
// contents) must keep it, or copies read the unresolved samples.
TEST_F(MetalDeviceCopiesTest, LaterVersionsOfAMultisampledTargetCopyItsResolvedPixels)
{
    for (TextureVersionMode mode : {kTextureVersionChangeSampler, kTextureVersionWriteContents})
    {
        SCOPED_TRACE(mode == kTextureVersionChangeSampler ? "sampler change" : "contents write");
        const TextureID id = device->CreateTextureID();
        RenderSurfaceMetal& target = *AsMetalSurface(Color(4, 4, 4, id));
        ASSERT_NE(target.main.resolveTexture, nullptr);
        const std::shared_ptr<MTLTexture> resolved = SharedTexture(4, 4, Pattern(4));
        MTLBlitCommandEncoder* blit = device->GetContext().GetBlitEncoder();
        ASSERT_NE(blit, nullptr);
        blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
            resolved.get(), 0, 0, MTLOriginMake(0, 0, 0), MTLSizeMake(4, 4, 1), target.main.resolveTexture.get(), 0, 0, MTLOriginMake(0, 0, 0));
        device->FinishCommands();
        TextureMetal* version = GetOrCreateTextureVersion(id, mode, device->GetVersionCounter());
        ASSERT_NE(version, nullptr);
        ASSERT_NE(version, GetTextureVersion(id, 0)) << "the frame moved on: a new version";

        const std::shared_ptr<MTLTexture> destination = Texture(MTLPixelFormatRGBA8Unorm, 4, 1);
        Fill(*destination, 0, 0);
        device->CopyTexture(id, Register(destination));
        EXPECT_EQ(Read(destination), Pattern(4));
    }
}

// A volume goes through the buffer whole: every depth plane arrives.
TEST_F(MetalDeviceCopiesTest, VolumesCopyThroughABufferWithAllTheirPlanes)
{
    const auto volume = [&](MTLPixelFormat format) {
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, 2, 2, false);
        descriptor.textureType = MTLTextureType3D;
        descriptor.depth = 4;
        descriptor.usage = MTLTextureUsageShaderRead;
        descriptor.setStorageMode(MTLStorageModeShared);
        return metal->newTextureWithDescriptor(descriptor);
    };
    std::shared_ptr<MTLTexture> source = volume(MTLPixelFormatRGBA8Unorm);
    for (NSUInteger z = 0; z < 4; ++z)
    {
        const std::vector<uint32_t> plane(4, rgba(uint8_t(10 * z + 1), 2, 3, 4));
        source->replaceRegion(MTLRegionMake3D(0, 0, z, 2, 2, 1), 0, 0, plane.data(), 8, 16);
    }
    const TextureID destination = Register(volume(MTLPixelFormatRGBA8Uint));
    device->CopyTexture(Register(source), destination);
    device->FinishCommands();
    const std::shared_ptr<MTLTexture> copied = GetTextureVersion(destination, ~uint64_t(0))->texture;
    for (NSUInteger z = 0; z < 4; ++z)
    {
        std::vector<uint32_t> plane(4, 0);
        copied->getBytes(plane.data(), 8, MTLRegionMake3D(0, 0, z, 2, 2, 1), 0);
        EXPECT_EQ(plane, std::vector<uint32_t>(4, rgba(uint8_t(10 * z + 1), 2, 3, 4))) << "plane " << z;
    }
}

// One level of a volume is as deep as that level, not as the top one.
TEST_F(MetalDeviceCopiesTest, ElementCopiesOfAVolumeLevelTakeThatLevelsDepth)
{
    const auto volume = [&]() {
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, true);
        descriptor.textureType = MTLTextureType3D;
        descriptor.depth = 4;
        descriptor.mipmapLevelCount = 3;
        descriptor.usage = MTLTextureUsageShaderRead;
        descriptor.setStorageMode(MTLStorageModeShared);
        return metal->newTextureWithDescriptor(descriptor);
    };
    std::shared_ptr<MTLTexture> source = volume(), destination = volume();
    for (NSUInteger level = 0; level < 3; ++level)
    {
        const NSUInteger side = 4 >> level;
        const std::vector<uint32_t> filled(side * side * side, rgba(uint8_t(level + 1), 9, 9, 9)), empty(side * side * side, 0);
        source->replaceRegion(MTLRegionMake3D(0, 0, 0, side, side, side), level, 0, filled.data(), side * 4, side * side * 4);
        destination->replaceRegion(MTLRegionMake3D(0, 0, 0, side, side, side), level, 0, empty.data(), side * 4, side * side * 4);
    }
    const TextureID destinationId = Register(destination);
    const TextureID sourceId = Register(source);
    for (int32_t level : {0, 1, 2})
    {
        device->CopyTextureElement(sourceId, 0, level, destinationId, 0, level);
        device->FinishCommands();
        const NSUInteger side = NSUInteger(4 >> level);
        std::vector<uint32_t> copied(side * side, 0);
        destination->getBytes(copied.data(), side * 4, MTLRegionMake3D(0, 0, side - 1, side, side, 1), NSUInteger(level));
        EXPECT_EQ(copied, std::vector<uint32_t>(side * side, rgba(uint8_t(level + 1), 9, 9, 9))) << "level " << level;
    }
}

// A level outside either texture is a caller's mistake: nothing is copied,
// whatever the level's sign or size, and the destination keeps its texels.
TEST_F(MetalDeviceCopiesTest, ElementCopiesOfLevelsNoTextureHasCopyNothing)
{
    struct Case
    {
        int32_t sourceMip, destinationMip;
    };
    const Case cases[] = {{-1, 0}, {0, -1}, {3, 0}, {0, 3}, {32, 0}, {0, 32}, {40, 40}, {INT32_MIN, 0}, {INT32_MAX, 0}};
    std::shared_ptr<MTLTexture> source = SharedTexture(8, 8, Pattern(8));
    std::shared_ptr<MTLTexture> destination = Texture(MTLPixelFormatRGBA8Unorm, 8, 1);
    const TextureID sourceId = Register(source);
    const TextureID destinationId = Register(destination);
    for (const Case& c : cases)
    {
        Fill(*destination, 0, rgba(0, 0, 0, 255));
        LogCapture log;
        device->CopyTextureElement(sourceId, 0, c.sourceMip, destinationId, 0, c.destinationMip);
        device->FinishCommands();
        EXPECT_TRUE(log.Contains("names a level the textures do not have")) << "levels " << c.sourceMip << " -> " << c.destinationMip;
        EXPECT_EQ(Read(destination), std::vector<uint32_t>(64, rgba(0, 0, 0, 255))) << "levels " << c.sourceMip << " -> " << c.destinationMip;
    }
}

// So is an element either texture lacks, in the same format or through a
// buffer, which would otherwise write its stale bytes into the destination.
TEST_F(MetalDeviceCopiesTest, ElementCopiesOfSlicesNoTextureHasCopyNothing)
{
    struct Case
    {
        int32_t sourceElement, destinationElement;
    };
    const Case cases[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {INT32_MAX, INT32_MAX}};
    const TextureID source = Register(SharedTexture(8, 8, Pattern(8)));
    for (MTLPixelFormat format : {MTLPixelFormatRGBA8Unorm, MTLPixelFormatRGBA8Uint})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "format " << format << ", elements " << c.sourceElement << " -> " << c.destinationElement);
            std::shared_ptr<MTLTexture> destination = Texture(format, 8, 1);
            Fill(*destination, 0, rgba(7, 7, 7, 7));
            const TextureID id = Register(destination);
            LogCapture log;
            device->CopyTextureElement(source, c.sourceElement, 0, id, c.destinationElement, 0);
            EXPECT_EQ(Read(GetTextureVersion(id, ~uint64_t(0))->texture), std::vector<uint32_t>(64, rgba(7, 7, 7, 7)));
            EXPECT_TRUE(log.Contains("names a slice the textures do not have"));
        }
}

// A rectangle that does not lie inside the source level, or does not fit the
// destination's, is refused: copied through a buffer, the part read from the
// source was left out while the whole rectangle was written, stale bytes and all.
TEST_F(MetalDeviceCopiesTest, RegionCopiesReachingOutsideEitherTextureCopyNothing)
{
    struct Case
    {
        int32_t sourceSlice, x, y, width, height, destinationSlice, destinationX, destinationY;
        bool copied;
    };
    const Case cases[] = {
        {0, 4, 4, 4, 4, 0, 4, 4, true},   {0, 6, 6, 4, 4, 0, 0, 0, false}, {0, -2, 0, 4, 4, 0, 0, 0, false},
        {0, 0, 0, 4, 4, 0, 6, 0, false},  {0, 0, 0, 4, 4, 0, 0, -1, false}, {0, 0, 0, 0, 4, 0, 0, 0, false},
        {0, 0, 0, 4, -4, 0, 0, 0, false}, {1, 0, 0, 4, 4, 0, 0, 0, false},  {0, 0, 0, 4, 4, -1, 0, 0, false},
        {0, 0, 0, INT32_MAX, 4, 0, 0, 0, false},
    };
    const TextureID source = Register(SharedTexture(8, 8, Pattern(8)));
    for (MTLPixelFormat format : {MTLPixelFormatRGBA8Unorm, MTLPixelFormatRGBA8Uint})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "format " << format << ", " << c.width << "x" << c.height << " at (" << c.x << ", " << c.y
                                            << ") of slice " << c.sourceSlice << " to (" << c.destinationX << ", " << c.destinationY
                                            << ") of slice " << c.destinationSlice);
            std::shared_ptr<MTLTexture> destination = Texture(format, 8, 1);
            Fill(*destination, 0, rgba(7, 7, 7, 7));
            const TextureID id = Register(destination);
            LogCapture log;
            device->CopyTextureRegion(source, c.sourceSlice, 0, c.x, c.y, c.width, c.height, id, c.destinationSlice, 0, c.destinationX,
                                      c.destinationY);
            std::vector<uint32_t> expected(64, rgba(7, 7, 7, 7));
            if (c.copied)
                for (int32_t y = 0; y < c.height; ++y)
                    for (int32_t x = 0; x < c.width; ++x)
                        expected[size_t((c.destinationY + y) * 8 + c.destinationX + x)] = Pattern(8)[size_t((c.y + y) * 8 + c.x + x)];
            EXPECT_EQ(Read(GetTextureVersion(id, ~uint64_t(0))->texture), expected);
            EXPECT_EQ(log.Contains("lies outside"), !c.copied);
        }
}

// A volume has one slice: a region copy's element names its depth plane,
// the one the texture's own copy passes, into or out of a flat texture.
TEST_F(MetalDeviceCopiesTest, RegionCopiesOfAVolumeTakeTheElementAsItsDepthPlane)
{
    const auto volume = [&](MTLPixelFormat format) {
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, 4, 4, false);
        descriptor.textureType = MTLTextureType3D;
        descriptor.depth = 4;
        descriptor.usage = MTLTextureUsageShaderRead;
        descriptor.setStorageMode(MTLStorageModeShared);
        return metal->newTextureWithDescriptor(descriptor);
    };
    const auto plane = [](NSUInteger z) { return std::vector<uint32_t>(16, rgba(uint8_t(10 * z + 1), 2, 3, 4)); };
    const auto readPlane = [](MTLTexture& texture, NSUInteger z) {
        std::vector<uint32_t> texels(16, 0);
        texture.getBytes(texels.data(), 16, MTLRegionMake3D(0, 0, z, 4, 4, 1), 0);
        return texels;
    };
    struct Case
    {
        int32_t element;
        bool copied;
    };
    const Case cases[] = {{0, true}, {1, true}, {3, true}, {4, false}, {-1, false}};
    for (MTLPixelFormat format : {MTLPixelFormatRGBA8Unorm, MTLPixelFormatRGBA8Uint})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "format " << format << ", element " << c.element);
            std::shared_ptr<MTLTexture> source = volume(MTLPixelFormatRGBA8Unorm);
            for (NSUInteger z = 0; z < 4; ++z)
                source->replaceRegion(MTLRegionMake3D(0, 0, z, 4, 4, 1), 0, 0, plane(z).data(), 16, 64);
            std::shared_ptr<MTLTexture> flat = Texture(format, 4, 1);
            Fill(*flat, 0, rgba(7, 7, 7, 7));
            const TextureID flatId = Register(flat);
            device->CopyTextureRegion(Register(source), c.element, 0, 0, 0, 4, 4, flatId, 0, 0, 0, 0);
            device->FinishCommands();
            EXPECT_EQ(Read(GetTextureVersion(flatId, ~uint64_t(0))->texture),
                      c.copied ? plane(NSUInteger(c.element)) : std::vector<uint32_t>(16, rgba(7, 7, 7, 7)));

            std::shared_ptr<MTLTexture> into = volume(format);
            for (NSUInteger z = 0; z < 4; ++z)
                into->replaceRegion(MTLRegionMake3D(0, 0, z, 4, 4, 1), 0, 0, std::vector<uint32_t>(16, 0).data(), 16, 64);
            const TextureID intoId = Register(into);
            device->CopyTextureRegion(Register(SharedTexture(4, 4, plane(9))), 0, 0, 0, 0, 4, 4, intoId, c.element, 0, 0, 0);
            device->FinishCommands();
            const std::shared_ptr<MTLTexture> written = GetTextureVersion(intoId, ~uint64_t(0))->texture;
            for (NSUInteger z = 0; z < 4; ++z)
                EXPECT_EQ(readPlane(*written, z), c.copied && NSUInteger(c.element) == z ? plane(9) : std::vector<uint32_t>(16, 0)) << "plane " << z;
        }
}

// A volume's levels halve its depth too: at level 1 of an 8x8x4 volume the
// planes are 0 and 1, a copy between two volumes moves one of them into the
// other's plane, and a plane past the level's depth changes nothing.
TEST_F(MetalDeviceCopiesTest, RegionCopiesBetweenVolumesTakeEachLevelsOwnPlanes)
{
    const auto volume = [&]() {
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 8, 8, true);
        descriptor.textureType = MTLTextureType3D;
        descriptor.depth = 4;
        descriptor.usage = MTLTextureUsageShaderRead;
        descriptor.setStorageMode(MTLStorageModeShared);
        std::shared_ptr<MTLTexture> texture = metal->newTextureWithDescriptor(descriptor);
        for (NSUInteger z = 0; z < 2; ++z)
            texture->replaceRegion(MTLRegionMake3D(0, 0, z, 4, 4, 1), 1, 0, std::vector<uint32_t>(16, rgba(uint8_t(10 * z + 1), 2, 3, 4)).data(), 16,
                                   64);
        return texture;
    };
    const auto readPlane = [](MTLTexture& texture, NSUInteger z) {
        std::vector<uint32_t> texels(16, 0);
        texture.getBytes(texels.data(), 16, MTLRegionMake3D(0, 0, z, 4, 4, 1), 1);
        return texels;
    };
    struct Case
    {
        int32_t from, into;
        bool copied;
    };
    const Case cases[] = {{0, 1, true}, {1, 0, true}, {1, 1, true}, {2, 0, false}, {0, 2, false}, {3, 3, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "plane " << c.from << " into plane " << c.into);
        std::shared_ptr<MTLTexture> source = volume();
        source->replaceRegion(MTLRegionMake3D(0, 0, 1, 4, 4, 1), 1, 0, std::vector<uint32_t>(16, rgba(99, 2, 3, 4)).data(), 16, 64);
        const std::vector<uint32_t> sourcePlane = readPlane(*source, NSUInteger(std::min(c.from, 1)));
        const TextureID intoId = Register(volume());
        const std::vector<uint32_t> before[] = {readPlane(*GetTextureVersion(intoId, ~uint64_t(0))->texture, 0),
                                                readPlane(*GetTextureVersion(intoId, ~uint64_t(0))->texture, 1)};
        const TextureID sourceId = Register(source);
        LogCapture log;
        device->CopyTextureRegion(sourceId, c.from, 1, 0, 0, 4, 4, intoId, c.into, 1, 0, 0);
        device->FinishCommands();
        // The device itself refuses a plane past the level: Metal faults such a copy.
        EXPECT_EQ(log.Contains("lies outside the textures"), !c.copied);
        const std::shared_ptr<MTLTexture> written = GetTextureVersion(intoId, ~uint64_t(0))->texture;
        for (NSUInteger z = 0; z < 2; ++z)
            EXPECT_EQ(readPlane(*written, z), c.copied && NSUInteger(c.into) == z ? sourcePlane : before[z]) << "plane " << z;
    }
}

// A BGRA source into an RGBA destination is drawn, swapping the channels right.
TEST_F(MetalDeviceCopiesTest, ConvertibleFormatsAreCopiedByDrawing)
{
    std::vector<uint32_t> bgra(16, 0xFF0080FFu);  // B 255, G 128, R 0
    std::shared_ptr<MTLTexture> source = Texture(MTLPixelFormatBGRA8Unorm, 4, 1);
    source->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, bgra.data(), 16, 0);
    RenderSurfaceBase* target = Color(4, 4);
    device->CopyNativeTexture(source.get(), TextureOf(target).get());
    EXPECT_EQ(Read(TextureOf(target)), std::vector<uint32_t>(16, rgba(0, 128, 255, 255)));
}

TEST_F(MetalDeviceCopiesTest, GeneratedMipsMatchGolden)
{
    const TextureID id = device->CreateTextureID();
    std::vector<uint32_t> data = Pattern(8);
    data.resize(data.size() + 16 + 4 + 1, 0);
    device->UploadTexture2D(id, kTexDim2D, data.data(), data.size() * 4, 8, 8, kRGBA8UNorm, 4, 0);
    device->GenerateMips(id);
    const std::shared_ptr<MTLTexture> texture = GetTextureVersion(id, ~uint64_t(0))->texture;
    std::vector<uint32_t> levels = Read(texture, 1);
    for (uint32_t level = 2; level < 4; ++level)
    {
        const std::vector<uint32_t> more = Read(texture, level);
        levels.insert(levels.end(), more.begin(), more.end());
    }
    expectGolden(levels, Golden("generated_mips_4x4_2x2_1x1.rgba"));
}

// No sampler filters integer texels: Metal makes no mipmaps of them, and a
// request for them leaves the levels as they were uploaded.
TEST_F(MetalDeviceCopiesTest, IntegerTexturesGetNoGeneratedMips)
{
    constexpr GraphicsFormat kRGBA8UInt = 16;
    const TextureID id = device->CreateTextureID();
    std::vector<uint32_t> data(16 + 4 + 1, rgba(9, 9, 9, 9));
    std::fill(data.begin() + 16, data.end(), rgba(1, 2, 3, 4));
    device->UploadTexture2D(id, kTexDim2D, data.data(), data.size() * 4, 4, 4, kRGBA8UInt, 3, 0);
    const TextureMetal* record = GetTextureVersion(id, ~uint64_t(0));
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->texture->mipmapLevelCount(), 3u);
    device->GenerateMips(id);
    EXPECT_EQ(device->GetContext().GetOpenBlitEncoder(), nullptr) << "no mipmaps encoded";
    EXPECT_EQ(Read(record->texture, 1), std::vector<uint32_t>(4, rgba(1, 2, 3, 4)));
}

TEST_F(MetalDeviceCopiesTest, MultisampledSurfacesResolveIntoOtherSurfacesButNotIntoThemselves)
{
    RenderSurfaceBase* multisampled = Color(8, 8, 4);
    RenderSurfaceBase* single = Color(8, 8);
    SetRenderTargetsSimple(*device, 1, &multisampled, nullptr, 0, -1, 0, 0);
    device->Clear(kGfxClearColor, ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);
    SetRenderTargetsSimple(*device, 1, &single, nullptr, 0, -1, 0, 0);
    device->ResolveColorSurface(multisampled, single);
    EXPECT_EQ(Read(TextureOf(single)), std::vector<uint32_t>(64, rgba(0, 255, 0, 255)));

    // A destination whose texture is the source's own resolve texture needs no copy.
    RenderSurfaceMetal& source = *AsMetalSurface(multisampled);
    ASSERT_NE(source.main.resolveTexture, nullptr);
    device->FinishCommands();
    RenderSurfaceMetal own = *AsMetalSurface(single);
    own.main.texture = source.main.resolveTexture;
    device->ResolveColorSurface(multisampled, &own);
    EXPECT_EQ(device->GetContext().GetOpenBlitEncoder(), nullptr);
}

// A resolve copies texels one for one: into a multisampled surface, or one of
// another texel size, Metal has no such copy, and the resolve is refused.
TEST_F(MetalDeviceCopiesTest, ResolvesIntoSurfacesOfOtherSamplesOrTexelSizesAreRefused)
{
    constexpr GraphicsFormat kRGBA32SFloat = 52;
    const struct
    {
        const char* name;
        int32_t samples;
        GraphicsFormat format;
    } cases[] = {{"a multisampled destination", 4, kRGBA8UNorm}, {"a destination of 16-byte texels", 1, kRGBA32SFloat}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderSurfaceBase* multisampled = Color(8, 8, 4);
        RenderSurfaceBase* destination = device->CreateRenderColorSurface(0, 8, 8, c.samples, 1, 1, kTexDim2D, c.format, 0);
        ASSERT_NE(TextureOf(destination), nullptr);
        SetRenderTargetsSimple(*device, 1, &multisampled, nullptr, 0, -1, 0, 0);
        device->Clear(kGfxClearColor, ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);
        LogCapture log;
        testing::internal::CaptureStderr();
        device->ResolveColorSurface(multisampled, destination);
        device->FinishCommands();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("texture copy"), std::string::npos) << errors;
        EXPECT_TRUE(log.Contains("resolve")) << "refused without a word";
        device->DestroyRenderSurface(destination);
    }
}

// The bound depth is resolved as it is stored: a multisampled one without a
// single-sample texture, or one of another texel size, has no copy into the
// destination, and the resolve is refused.
TEST_F(MetalDeviceCopiesTest, DepthResolvesOfOtherSamplesOrTexelSizesAreRefused)
{
    constexpr GraphicsFormat kDepth16 = 90, kDepth32 = 93;
    const struct
    {
        const char* name;
        int32_t samples;
        GraphicsFormat destination;
    } cases[] = {{"a multisampled depth", 4, kDepth32}, {"into a depth of 2-byte texels", 1, kDepth16}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderSurfaceBase* color = Color(8, 8, c.samples);
        RenderSurfaceBase* depth = Depth(8, 8, c.samples);
        RenderSurfaceBase* destination = device->CreateRenderDepthSurface(0, 8, 8, 1, 1, kTexDim2D, c.destination, 0);
        ASSERT_NE(TextureOf(destination), nullptr);
        SetRenderTargetsSimple(*device, 1, &color, depth, 0, -1, 0, 0);
        device->Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 1), 0.25f, 0);
        ASSERT_NE(device->EnsureRenderEncoder(), nullptr);
        LogCapture log;
        testing::internal::CaptureStderr();
        device->ResolveDepthSurface(depth, destination);
        device->FinishCommands();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("texture copy"), std::string::npos) << errors;
        EXPECT_TRUE(log.Contains("resolve")) << "refused without a word";
        SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
        device->DestroyRenderSurface(destination);
    }
}

// A resolve into a smaller surface takes the corner that fits, as a copy
// does: the source's size alone would overrun the destination's texture.
TEST_F(MetalDeviceCopiesTest, ResolvesIntoSmallerSurfacesTakeWhatFits)
{
    {
        SCOPED_TRACE("colour");
        RenderSurfaceBase* multisampled = Color(8, 8, 4);
        RenderSurfaceBase* small = Color(4, 4);
        SetRenderTargetsSimple(*device, 1, &multisampled, nullptr, 0, -1, 0, 0);
        device->Clear(kGfxClearColor, ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);
        SetRenderTargetsSimple(*device, 1, &small, nullptr, 0, -1, 0, 0);
        device->ResolveColorSurface(multisampled, small);
        device->FinishCommands();
        EXPECT_EQ(Read(TextureOf(small)), std::vector<uint32_t>(16, rgba(0, 255, 0, 255)));
    }
    {
        SCOPED_TRACE("depth");
        RenderSurfaceBase* color = Color(8, 8);
        RenderSurfaceBase* depth = Depth(8, 8);
        RenderSurfaceBase* small = Depth(4, 4);
        SetRenderTargetsSimple(*device, 1, &color, depth, 0, -1, 0, 0);
        device->Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 1), 0.25f, 0);
        ASSERT_NE(device->EnsureRenderEncoder(), nullptr);
        device->ResolveDepthSurface(depth, small);
        device->FinishCommands();
        EXPECT_EQ(ReadDepth(TextureOf(small)), std::vector<float>(16, 0.75f)) << "depth is stored reversed";
    }
}

// A pass resolves a target with a resolve surface straight into that
// surface's texture: resolving then hands over that texture, which holds the
// result, not the target's own resolve texture, which the pass never wrote.
TEST_F(MetalDeviceCopiesTest, TargetsWithAResolveSurfaceHandOverWhatThePassResolved)
{
    RenderSurfaceBase* multisampled = Color(8, 8, 4);
    RenderSurfaceBase* resolved = Color(8, 8, 1, device->CreateTextureID());
    multisampled->resolveSurface = resolved;
    SetRenderTargetsSimple(*device, 1, &multisampled, nullptr, 0, -1, 0, 0);
    device->GetContext().GetPassState().targets.colorStoreAction[0] = kRenderStoreResolve;
    device->Clear(kGfxClearColor, ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);
    ASSERT_NE(device->EnsureRenderEncoder(), nullptr);
    device->ResolveColorSurface(multisampled, resolved);
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    EXPECT_EQ(Read(TextureOf(resolved)), std::vector<uint32_t>(64, rgba(0, 255, 0, 255)));
    EXPECT_EQ(GetTextureVersion(resolved->textureID, ~uint64_t(0))->texture, TextureOf(resolved));
    multisampled->resolveSurface = nullptr;
}

// Whole-buffer copies on the GPU: a smaller destination takes what fits, ids
// without a buffer change nothing.
TEST_F(MetalDeviceCopiesTest, BufferCopiesTakeWhatFitsAndSkipUnknownIds)
{
    std::vector<GfxBuffer*> buffers;
    auto make = [&](const std::vector<uint8_t>& bytes) {
        GfxBufferDesc desc;
        desc.size = bytes.size();
        desc.target = kGfxBufferTargetVertex;
        desc.bufferID = AllocateGfxBufferID();
        buffers.push_back(device->CreateBuffer(desc));
        device->UpdateBuffer(buffers.back(), bytes.data(), kGfxBufferUpdateImmutable);
        return buffers.back()->GetBufferID();
    };
    auto read = [&](GfxBufferID id, size_t size) {
        std::vector<uint8_t> out(size, 0xEE);
        device->GetBufferDataById(id, out.data(), size, 0);
        return out;
    };
    std::vector<uint8_t> ramp(64);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<uint8_t>(i + 1);
    const GfxBufferID source = make(ramp);
    const GfxBufferID same = make(std::vector<uint8_t>(64, 0));
    const GfxBufferID small = make(std::vector<uint8_t>(16, 0));
    const GfxBufferID unknown = AllocateGfxBufferID();

    device->CopyBuffer(source, same);
    device->CopyBuffer(source, small);
    device->CopyBuffer(unknown, same);
    device->CopyBuffer(source, unknown);
    EXPECT_EQ(read(same, 64), ramp);
    EXPECT_EQ(read(small, 16), std::vector<uint8_t>(ramp.begin(), ramp.begin() + 16));
    for (GfxBuffer* buffer : buffers)
        device->ReleaseBuffer(buffer);
}

// Whole copies between textures of other sizes take the part both hold:
// the source's corner into a smaller destination, the whole source into the
// corner of a larger one.
TEST_F(MetalDeviceCopiesTest, WholeCopiesBetweenTexturesOfOtherSizesTakeTheCommonCorner)
{
    const struct
    {
        const char* name;
        int32_t sourceSide, destinationSide;
        bool element;
    } cases[] = {
        {"into a smaller texture", 8, 4, false},
        {"into a larger texture", 4, 8, false},
        {"element into a smaller texture", 8, 4, true},
        {"element into a larger texture", 4, 8, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> pattern = Pattern(c.sourceSide);
        std::shared_ptr<MTLTexture> destination = Texture(MTLPixelFormatRGBA8Unorm, NSUInteger(c.destinationSide), 1);
        Fill(*destination, 0, rgba(0, 0, 0, 255));
        const TextureID sourceId = Register(SharedTexture(c.sourceSide, c.sourceSide, pattern));
        const TextureID destinationId = Register(destination);
        if (c.element)
            device->CopyTextureElement(sourceId, 0, 0, destinationId, 0, 0);
        else
            device->CopyTexture(sourceId, destinationId);
        std::vector<uint32_t> expected(size_t(c.destinationSide * c.destinationSide), rgba(0, 0, 0, 255));
        const int32_t common = std::min(c.sourceSide, c.destinationSide);
        for (int32_t y = 0; y < common; ++y)
            for (int32_t x = 0; x < common; ++x)
                expected[size_t(y * c.destinationSide + x)] = pattern[size_t(y * c.sourceSide + x)];
        EXPECT_EQ(Read(destination), expected);
    }
}

// A transfer onto the id it comes from moves nothing: the id keeps its texture.
TEST_F(MetalDeviceCopiesTest, ATransferOntoItsOwnIdKeepsTheTexture)
{
    std::shared_ptr<MTLTexture> texture = Texture(MTLPixelFormatRGBA8Unorm, 4, 1);
    const TextureID id = Register(texture);
    device->TransferTextureResource(id, id);
    device->FinishCommands();
    EXPECT_EQ(device->GetNativeTexturePointer(id), texture.get());
    EXPECT_NE(device->CreateTextureID(), id) << "the id stays taken";
}
}  // namespace
