/*
 * Checks how render-surface settings become Metal texture descriptors, which textures are then
 * created and registered under an id, and how load and store actions on an attachment are tracked.
 * Most tests share a fixture that fills the graphics caps from the system default device and puts
 * the old caps back afterwards, so a test may overwrite single caps before it calls the code under
 * test. The sample-count test needs no real GPU: it runs on a stub device. Table-driven tests list
 * inputs beside expected results and run each row under a trace message or with its flags in the
 * failure text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/MetalCaps.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalTextures.h"
#include "graphics/metal/tests/StubMetalDevice.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
constexpr GraphicsFormat kRGBA8SRGB = 4;
constexpr GraphicsFormat kRGBA8UNorm = 8;

class MetalTexturesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        metal = MTLCopySystemDefaultDevice();
        ASSERT_NE(metal, nullptr);
        // The copy has to be taken before InitializeMetalCaps writes to the same object, otherwise
        // TearDown would restore the values set here.
        savedCaps = GetGraphicsCaps();
        InitializeMetalCaps(GetGraphicsCaps(), *metal, GetMetalCapsInputs());
    }
    void TearDown() override
    {
        // Tests change caps such as gpuFamily in place, through the reference GetGraphicsCaps
        // returns; without this the changes would carry over into later tests of the same process.
        GetGraphicsCaps() = savedCaps;
        // Drops the records that surface creation registered, such as id 777, so that a lookup in
        // a later test can't find them.
        ClearMetalTextureTable();
    }

    // Describes a surface without creating any texture. Width and height differ (16 by 8), so
    // swapping them would show up in a test. Depth is narrowed to 16 bits and samples to 8, so
    // callers must pass values that fit.
    static RenderSurfaceMetal Surface(int32_t dimension, int32_t samples, int32_t depth = 1, uint32_t flags = 0, bool color = true)
    {
        RenderSurfaceMetal surface;
        surface.colorSurface = color;
        surface.width = surface.scaledWidth = 16;
        surface.height = surface.scaledHeight = 8;
        surface.depth = static_cast<uint16_t>(depth);
        surface.samples = static_cast<uint8_t>(samples);
        surface.dimension = dimension;
        surface.flags = flags;
        return surface;
    }

    std::shared_ptr<MTLDevice> metal;
    GraphicsCaps savedCaps;
};

TEST_F(MetalTexturesTest, DescriptorsFollowDimensionAndSupportedSampleCounts)
{
    // The first three values go in, the rest is expected back; a null message means nothing may be
    // logged. The input depth ends up in one of two places: 4 gives depth 4 for a 3D texture, but
    // arrayLength 4 and depth 1 for a 2D array. Asking for 4 samples on an array or cube gives 1
    // sample and one logged error, while the 2D rows change the count silently.
    struct Case
    {
        int32_t dimension, depth, samples;
        MTLTextureType type;
        NSUInteger depthOut, arrayLength, samplesOut;
        const char* message;
    } cases[] = {
        {kTexDim2D, 1, 8, MTLTextureType2DMultisample, 1, 1, 4, nullptr},
        {kTexDim2D, 1, 3, MTLTextureType2DMultisample, 1, 1, 4, nullptr},
        {kTexDim2D, 1, 2, MTLTextureType2DMultisample, 1, 1, 4, nullptr},  // refused by the GPU
        {kTexDim2D, 1, 0, MTLTextureType2D, 1, 1, 1, nullptr},
        {kTexDim2DArray, 4, 1, MTLTextureType2DArray, 1, 4, 1, nullptr},
        {kTexDim2DArray, 4, 4, MTLTextureType2DArray, 1, 4, 1, "MSAA is not supported for 2DArray textures"},
        {kTexDim3D, 4, 1, MTLTextureType3D, 4, 1, 1, nullptr},
        {kTexDimCube, 1, 4, MTLTextureTypeCube, 1, 1, 1, "MSAA is not supported for CUBE textures"},
        {kTexDimCubeArray, 2, 1, MTLTextureTypeCubeArray, 1, 2, 1, nullptr},
        {9, 1, 1, MTLTextureType2D, 1, 1, 1, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "dimension " << c.dimension << ", " << c.samples << " samples");
        // A new capture for each row, so the count of entries below covers that row alone.
        LogCapture log;
        TextureDescriptorParams params;
        params.dimension = c.dimension;
        params.depthOrSlices = c.depth;
        params.samples = c.samples;
        params.mipCount = 3;
        params.pixelFormat = MTLPixelFormatRGBA8Unorm;
        MTLTextureDescriptor descriptor;
        FillTextureDescriptor(*metal, descriptor, params);
        EXPECT_EQ(descriptor.textureType, c.type);
        EXPECT_EQ(descriptor.depth, c.depthOut);
        EXPECT_EQ(descriptor.arrayLength, c.arrayLength);
        EXPECT_EQ(descriptor.sampleCount, c.samplesOut);
        EXPECT_EQ(descriptor.mipmapLevelCount, 3u);
        if (c.message != nullptr)
        {
            ASSERT_EQ(log.entries().size(), 1u);
            EXPECT_EQ(log.entries()[0].message, c.message);
            // The mode is a set of bits, so only the error bit is tested and others may be set as
            // well.
            EXPECT_EQ(log.entries()[0].mode & kLogError, kLogError);
        }
        else
            EXPECT_TRUE(log.entries().empty());
    }
}

// An unsupported count falls back to 4 samples, but only where 4 works: a GPU
// without 4-sample textures would be handed a descriptor it cannot make.
TEST(MetalSampleCount, FallsBackOnlyToCountsTheDeviceSupports)
{
    // A supported count is kept, as 2 is with {1, 2}. An unsupported one is not rounded to its
    // nearest neighbour: 3 with {1, 2, 4} becomes 4, with {1, 2} it becomes 2, and with {1} alone
    // a request for 4 ends at 1.
    struct Case
    {
        std::set<NSUInteger> supported;
        int32_t requested, expected;
    } cases[] = {
        {{1, 4}, 2, 4},
        {{1, 4}, 8, 4},
        {{1, 2, 4}, 3, 4},
        {{1, 2}, 8, 2},
        {{1, 2}, 3, 2},
        {{1, 2}, 2, 2},
        {{1}, 4, 1},
        {{1}, 2, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.requested << " samples, " << c.supported.size() << " counts supported");
        StubMetalDevice device;
        device.sampleCounts = c.supported;
        EXPECT_EQ(ValidateSampleCount(device, kTexDim2D, c.requested), c.expected);
    }
}

TEST_F(MetalTexturesTest, CubeArraySurfacesCountFacesAndGetCubes)
{
    // A surface's depth counts faces here, so 12 faces / 6 per cube = 2 cubes.
    // FillTextureDescriptor takes cubes directly: its cube-array row above passes 2 and gets 2.
    const RenderSurfaceMetal surface = Surface(kTexDimCubeArray, 1, 12);
    const MTLTextureDescriptor descriptor = SurfaceDescriptor(*metal, surface, MTLPixelFormatRGBA8Unorm, 0, 0);
    EXPECT_EQ(descriptor.arrayLength, 2u);
    EXPECT_EQ(descriptor.width, 16u);
    EXPECT_EQ(descriptor.height, 8u);
}

// Apple GPUs keep single-sample colour in shared memory; the rest is private,
// and resolve targets are never memoryless.
TEST_F(MetalTexturesTest, StorageFollowsTheKindOfSurfaceAndGPU)
{
    // Memoryless storage takes both the surface flag and the cap: the last row sets the flag on a
    // GPU without the cap and gets private storage.
    struct Case
    {
        bool appleGPU;
        bool color;
        int32_t samples;
        uint32_t flags;
        MTLStorageMode storage;
    } cases[] = {
        {true, true, 1, 0, MTLStorageModeShared},
        {true, true, 4, 0, MTLStorageModePrivate},
        {true, false, 1, 0, MTLStorageModePrivate},
        {false, true, 1, 0, MTLStorageModePrivate},
        {true, true, 4, kSurfaceCreateMemoryless, MTLStorageModeMemoryless},
        {false, true, 1, kSurfaceCreateMemoryless, MTLStorageModePrivate},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "apple " << c.appleGPU << ", colour " << c.color << ", " << c.samples << " samples, flags " << c.flags);
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.gpuFamily = c.appleGPU ? 4 : 0;
        caps.hasMemorylessRenderTargets = c.appleGPU;
        const RenderSurfaceMetal surface = Surface(kTexDim2D, c.samples, 1, c.flags, c.color);
        const MTLTextureDescriptor descriptor = SurfaceDescriptor(*metal, surface, MTLPixelFormatRGBA8Unorm, 0, 0);
        EXPECT_EQ(descriptor.storageMode(), c.storage);
        EXPECT_EQ(descriptor.usage, MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
    }
}

TEST_F(MetalTexturesTest, ResolveTexturesAreSingleSamplePrivateAndNamedAfterTheSurface)
{
    // The flag alone would yield private storage, and the test could not show that the resolve
    // texture departs from a memoryless descriptor.
    GetGraphicsCaps().hasMemorylessRenderTargets = true;
    RenderSurfaceMetal surface = Surface(kTexDim2D, 4, 1, kSurfaceCreateMemoryless);
    MTLTextureDescriptor descriptor = SurfaceDescriptor(*metal, surface, MTLPixelFormatRGBA8Unorm, 0, 0);
    ASSERT_EQ(descriptor.storageMode(), MTLStorageModeMemoryless);
    CreateResolveTexture(*metal, surface, descriptor, 1);
    ASSERT_NE(surface.main.resolveTexture, nullptr);
    EXPECT_EQ(surface.main.resolveTexture->storageMode(), MTLStorageModePrivate);
    EXPECT_EQ(surface.main.resolveTexture->sampleCount(), 1u);
    EXPECT_EQ(surface.main.resolveTexture->textureType(), MTLTextureType2D);
    EXPECT_EQ(surface.main.resolveTexture->label(), "") << "without a surface label Metal's own stays";

    // The main texture is created from the same descriptor, now private. Its label is what the
    // second CreateResolveTexture call builds on: "Opaque" becomes "Opaque resolved".
    descriptor.resourceOptions = MTLResourceStorageModePrivate;
    surface.main.texture = metal->newTextureWithDescriptor(descriptor);
    ASSERT_NE(surface.main.texture, nullptr);
    surface.main.texture->setLabel("Opaque");
    CreateResolveTexture(*metal, surface, descriptor, 1);
    EXPECT_EQ(surface.main.resolveTexture->label(), "Opaque resolved");
}

TEST_F(MetalTexturesTest, SRGBFormatsBecomeLinearUnlessKept)
{
    // Each row asks for the sRGB format. The format actually chosen is written back to
    // surface.colorFormat, and the texture's pixel format must agree with it.
    struct Case
    {
        uint32_t flags;
        GraphicsFormat expected;
        MTLPixelFormat pixelFormat;
    } cases[] = {
        {0, kRGBA8UNorm, MTLPixelFormatRGBA8Unorm},
        {kSurfaceCreateSRGB, kRGBA8SRGB, MTLPixelFormatRGBA8Unorm_sRGB},
        // Random-write sRGB surfaces need a later GPU family than this one.
        {kSurfaceCreateSRGB | kSurfaceCreateRandomWrite, kRGBA8UNorm, MTLPixelFormatRGBA8Unorm},
    };
    for (const Case& c : cases)
    {
        RenderSurfaceMetal surface = Surface(kTexDim2D, 1, 1, c.flags);
        CreateColorSurfaceTextures(*metal, surface, kRGBA8SRGB, 0, 0, 1);
        EXPECT_EQ(surface.colorFormat, c.expected) << "flags " << c.flags;
        ASSERT_NE(surface.main.texture, nullptr);
        EXPECT_EQ(surface.main.texture->pixelFormat(), c.pixelFormat) << "flags " << c.flags;
    }
}

TEST_F(MetalTexturesTest, SurfaceTexturesAreRegisteredUnderTheirIdUnlessBackBuffers)
{
    RenderSurfaceMetal surface = Surface(kTexDim2D, 4);
    surface.textureID = 777;
    CreateColorSurfaceTextures(*metal, surface, kRGBA8UNorm, 0, 0, 1);
    TextureMetal* record = GetLiveTextureVersion(777, 1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->texture, surface.main.texture);
    EXPECT_EQ(record->secondaryTexture, surface.main.resolveTexture) << "the resolve target is the id's secondary texture";
    EXPECT_EQ(surface.main.texture->sampleCount(), 4u);

    RenderSurfaceMetal backBuffer = Surface(kTexDim2D, 1);
    backBuffer.textureID = 778;
    // The id is set all the same, so the missing record below comes from this flag. The texture
    // itself is still created.
    backBuffer.backBuffer = 1;
    CreateColorSurfaceTextures(*metal, backBuffer, kRGBA8UNorm, 0, 0, 1);
    EXPECT_NE(backBuffer.main.texture, nullptr);
    EXPECT_EQ(GetLiveTextureVersion(778, 1), nullptr);
}

// A store that only resolves does not keep the multisample contents, so a later load has nothing
// valid to read.
TEST_F(MetalTexturesTest, LoadingAfterAResolveOnlyStoreWarnsEachTime)
{
    MetalAttachmentPart part;
    // One capture spans the whole test, so the counts add up: two loads give 2 entries, and it
    // must still be 2 after the clear and the load that follows it.
    LogCapture log;
    RecordStoreAction(part, MTLStoreActionMultisampleResolve);
    CheckLoadAction(part, MTLLoadActionLoad);
    CheckLoadAction(part, MTLLoadActionLoad);
    EXPECT_EQ(log.entries().size(), 2u);
    ASSERT_FALSE(log.entries().empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the rest of the message is free to change.
    EXPECT_EQ(log.entries()[0].message.rfind("On older GPUs/iOS it was impossible to resolve AA", 0), 0u);
    EXPECT_EQ(log.entries()[0].mode, kLogScriptingWarning | kLogNoStackTrace);
    CheckLoadAction(part, MTLLoadActionClear);
    CheckLoadAction(part, MTLLoadActionLoad);
    EXPECT_EQ(log.entries().size(), 2u) << "another load action resets the state";
    RecordStoreAction(part, MTLStoreActionDontCare);
    EXPECT_EQ(part.contentState, kMetalContentDiscarded);
}
}  // namespace
