#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/utilities/tests/LogCapture.h"
#include "core/utilities/tests/RestoreOnExit.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalTextureUploads.h"
#include "graphics/metal/MetalTextures.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/metal/tests/ShapeOnlyTexture.h"
#include "graphics/metal/tests/StubMetalDevice.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/image/ImageDecompression.h"
#include "graphics/textures/image/ImageReference.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/metal/vulkan/Context.h"
#include "sdk/apple/metal/vulkan/Device.h"
#include "sdk/apple/quartzcore/CAMetalLayer.h"

namespace
{
constexpr GraphicsFormat kRGBA8UNorm = 8;
constexpr GraphicsFormat kPVRTC2BppRGB = 111;
constexpr GraphicsFormat kPVRTC4BppRGBA = 117;
constexpr GraphicsFormat kASTC4x4UNorm = 130;
constexpr GraphicsFormat kASTC5x5UNorm = 132;
constexpr int32_t kOS12 = 120000;
constexpr int32_t kOS13 = 130000;

TEST(MetalTextureUploadRules, LevelsBelowTheFormatsMinimumAreNotCreated)
{
    struct Case
    {
        GraphicsFormat format;
        int32_t dimension, width, height, depth, requested;
        int32_t minimum, created;
    };
    const Case cases[] = {
        {kRGBA8UNorm, kTexDim2D, 256, 256, 1, 9, 1, 9},
        {kRGBA8UNorm, kTexDim2D, 256, 64, 1, 20, 1, 9},
        {kRGBA8UNorm, kTexDim3D, 4, 4, 16, 9, 1, 5},
        {kASTC4x4UNorm, kTexDim2D, 256, 256, 1, 9, 4, 7},
        {kASTC4x4UNorm, kTexDim2D, 256, 256, 1, 2, 4, 1},
        {kASTC5x5UNorm, kTexDim2D, 100, 100, 1, 7, 5, 5},
        {kPVRTC4BppRGBA, kTexDim2D, 64, 64, 1, 7, 8, 4},
        {kPVRTC4BppRGBA, kTexDimCube, 64, 64, 1, 7, 16, 3},
        {kPVRTC2BppRGB, kTexDim2D, 64, 64, 1, 7, 16, 3},
        {kPVRTC2BppRGB, kTexDimCube, 64, 64, 1, 7, 16, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " dimension " << c.dimension << " " << c.width << "x" << c.height);
        EXPECT_EQ(GetUploadMinimumSize(c.format, c.dimension), c.minimum);
        EXPECT_EQ(GetUploadMipCount(c.width, c.height, c.depth, c.requested, c.format, c.dimension), c.created);
    }
}

TEST(MetalTextureUploadRules, OnlyOldAppleGPUsDecode3DASTC)
{
    struct Case
    {
        int32_t dimension;
        GraphicsFormat format;
        MetalUploadTarget target;
        bool decode;
    };
    const Case cases[] = {
        {kTexDim3D, kASTC4x4UNorm, {true, 4, 120000}, true},   {kTexDim3D, kASTC4x4UNorm, {true, 1, kOS13}, true},
        {kTexDim3D, kASTC4x4UNorm, {true, 2, kOS13}, false},   {kTexDim3D, kASTC4x4UNorm, {false, 0, kOS12}, false},
        {kTexDim2D, kASTC4x4UNorm, {true, 4, kOS12}, false},   {kTexDim3D, kRGBA8UNorm, {true, 4, kOS12}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShouldDecompress3D(c.dimension, c.format, c.target), c.decode)
            << "dimension " << c.dimension << " format " << c.format << " family " << c.target.gpuFamily << " os " << c.target.osVersion;
}

TEST(MetalTextureUploadRules, RowsAreWholeBlocks)
{
    EXPECT_EQ(GetUploadRowBytes(5, kRGBA8UNorm), 20u);
    EXPECT_EQ(GetUploadImageBytes(5, 3, kRGBA8UNorm), 60u);
    EXPECT_EQ(GetUploadRowBytes(5, kASTC4x4UNorm), 32u);
    EXPECT_EQ(GetUploadImageBytes(5, 5, kASTC4x4UNorm), 64u);
}

// A staged region's rows are found where the caller wrote them: compressed
// data in rows of blocks, any other (YUV2 too, though its table entry names 2x2
// blocks) a row a pixel row and its own bytes a pixel.
TEST(MetalTextureUploadRules, StagedRegionsAreFoundWhereTheirRowsWereWritten)
{
    constexpr GraphicsFormat kYUV2 = 141;
    struct Case
    {
        const char* what;
        GraphicsFormat format;
        uint32_t rowPitch;
        uint64_t staged;
        int32_t x, y, width, height;
        bool found;
        uint64_t offset;
    };
    const Case cases[] = {
        {"RGBA8 inside", kRGBA8UNorm, 16, 64, 1, 2, 2, 1, true, 36},
        {"RGBA8 past the row", kRGBA8UNorm, 16, 64, 3, 0, 2, 1, false, 0},
        {"RGBA8 past the rows", kRGBA8UNorm, 16, 64, 0, 3, 4, 2, false, 0},
        {"ASTC blocks inside", kASTC4x4UNorm, 32, 64, 4, 4, 4, 4, true, 48},
        {"ASTC blocks past the rows", kASTC4x4UNorm, 32, 64, 0, 4, 8, 8, false, 0},
        {"YUV2 inside", kYUV2, 8, 32, 2, 1, 2, 2, true, 12},
        {"YUV2 past the row", kYUV2, 8, 32, 2, 0, 4, 1, false, 0},
        {"YUV2 past the rows", kYUV2, 8, 32, 0, 3, 4, 2, false, 0},
        {"negative source", kRGBA8UNorm, 16, 64, -1, 0, 1, 1, false, 0},
    };
    for (const Case& c : cases)
    {
        uint64_t offset = 0;
        EXPECT_EQ(LocateStagedRegion(c.format, c.rowPitch, c.staged, c.x, c.y, c.width, c.height, offset), c.found) << c.what;
        if (c.found)
        {
            EXPECT_EQ(offset, c.offset) << c.what;
        }
    }
}

// A device whose commits are only counted.
class CommitCountingDevice : public GfxDeviceMetalBase
{
public:
    CommitCountingDevice() : GfxDeviceMetalBase(MemLabelId::GfxDevice) {}
    void CommitCommandBuffer(const std::shared_ptr<MTLCommandBuffer>& commandBuffer, MetalCommitWaitMode waitMode) override
    {
        (void)waitMode;
        ++commits;
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
    }
    int32_t commits = 0;
};

TEST(MetalTextureUploadRules, TheFiftiethOptimiseCommandCommitsTheUploads)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    ASSERT_NE(metal, nullptr);
    CommitCountingDevice device;
    device.GetContext().SetDisplayQueue(metal->newCommandQueue());
    std::shared_ptr<MTLTexture> texture =
        metal->newTextureWithDescriptor(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, false));
    for (int32_t i = 0; i < 49; ++i)
        OptimizeTextureForGPUAccess(device.GetContext(), *texture, {true, 4, kOS12});
    EXPECT_EQ(device.commits, 0);
    OptimizeTextureForGPUAccess(device.GetContext(), *texture, {true, 4, kOS12});
    EXPECT_EQ(device.commits, 1);
    // Before OS 12 nothing is encoded.
    OptimizeTextureForGPUAccess(device.GetContext(), *texture, {true, 4, 110000});
    EXPECT_EQ(device.GetContext().GetUploadEncoder() != nullptr, true);
    device.GetContext().Shutdown();
}

class MetalTextureUploadTest : public MetalDeviceTest
{
protected:
    void TearDown() override
    {
        ClearMetalTextureTable();
        MetalDeviceTest::TearDown();
    }
    static std::shared_ptr<MTLTexture> TextureOfId(TextureID id)
    {
        const TextureMetal* record = GetTextureVersion(id, ~uint64_t(0));
        return record != nullptr ? record->texture : nullptr;
    }
    // Levels largest first, each filled with its own colour.
    static std::vector<uint32_t> MipChain(int32_t side, int32_t levels)
    {
        std::vector<uint32_t> data;
        for (int32_t level = 0; level < levels; ++level)
        {
            const int32_t s = std::max(side >> level, 1);
            data.insert(data.end(), size_t(s * s), rgba(uint8_t(10 * level), 200, uint8_t(level), 255));
        }
        return data;
    }
};

TEST_F(MetalTextureUploadTest, EveryLevelAndFaceArrives)
{
    const TextureID id = device->CreateTextureID();
    const std::vector<uint32_t> chain = MipChain(8, 4);
    device->UploadTexture2D(id, kTexDim2D, chain.data(), chain.size() * 4, 8, 8, kRGBA8UNorm, 4, 0);
    std::shared_ptr<MTLTexture> texture = TextureOfId(id);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->mipmapLevelCount(), 4u);
    for (uint32_t level = 0; level < 4; ++level)
    {
        const size_t side = size_t(8) >> level;
        EXPECT_EQ(Read(texture, level), std::vector<uint32_t>(side * side, rgba(uint8_t(10 * level), 200, uint8_t(level), 255))) << "level " << level;
    }

    // Cube faces follow each other one face apart, through either upload that makes a cube.
    std::vector<uint32_t> faces;
    for (uint8_t face = 0; face < 6; ++face)
        faces.insert(faces.end(), 4, rgba(face, 0, 0, 255));
    using Upload = void (*)(GfxDeviceMetal&, TextureID, const std::vector<uint32_t>&);
    const struct
    {
        const char* name;
        Upload upload;
    } cubes[] = {
        {"cube upload", [](GfxDeviceMetal& d, TextureID id, const std::vector<uint32_t>& f) { d.UploadTextureCube(id, f.data(), f.size() * 4, 2, kRGBA8UNorm, 1, 0); }},
        {"2D upload of a cube",
         [](GfxDeviceMetal& d, TextureID id, const std::vector<uint32_t>& f) { d.UploadTexture2D(id, kTexDimCube, f.data(), f.size() * 4, 2, 2, kRGBA8UNorm, 1, 0); }},
    };
    for (const auto& c : cubes)
    {
        const TextureID cube = device->CreateTextureID();
        c.upload(*device, cube, faces);
        ASSERT_NE(TextureOfId(cube), nullptr) << c.name;
        for (uint32_t face = 0; face < 6; ++face)
            EXPECT_EQ(Read(TextureOfId(cube), 0, face), std::vector<uint32_t>(4, rgba(uint8_t(face), 0, 0, 255))) << c.name << ", face " << face;
    }
}

// Data shorter than the levels it claims: what it holds arrives, nothing past it is read.
TEST_F(MetalTextureUploadTest, UploadsStopWhereTheirDataEnds)
{
    using Upload = void (*)(GfxDeviceMetal&, TextureID, const void*, size_t);
    struct Case
    {
        const char* name;
        Upload upload;
        size_t bytes;
        bool secondLevelArrives;
    } cases[] = {
        {"2D with two of four levels",
         [](GfxDeviceMetal& d, TextureID id, const void* data, size_t size) { d.UploadTexture2D(id, kTexDim2D, data, size, 8, 8, kRGBA8UNorm, 4, 0); },
         (64 + 16) * 4, true},
        {"3D with one of two layers",
         [](GfxDeviceMetal& d, TextureID id, const void* data, size_t size) { d.UploadTexture3D(id, data, size, 8, 8, 2, kRGBA8UNorm, 1, 0); },
         64 * 4, false},
        {"cube through the 2D upload whose faces hold one of two levels",
         [](GfxDeviceMetal& d, TextureID id, const void* data, size_t size) { d.UploadTexture2D(id, kTexDimCube, data, size, 8, 8, kRGBA8UNorm, 2, 0); },
         6 * 64 * 4, false},
        {"2D array whose slices hold one of two levels",
         [](GfxDeviceMetal& d, TextureID id, const void* data, size_t size) { d.UploadTexture2DArray(id, data, size, 8, 8, 2, kRGBA8UNorm, 2, 0); },
         2 * 64 * 4, false},
    };
    for (const Case& c : cases)
    {
        std::vector<uint32_t> data = MipChain(8, 4);
        data.resize(c.bytes / 4, rgba(7, 7, 7, 255));
        const TextureID id = device->CreateTextureID();
        LogCapture log;
        c.upload(*device, id, data.data(), c.bytes);
        EXPECT_TRUE(log.Contains("the rest is not copied")) << c.name;
        std::shared_ptr<MTLTexture> texture = TextureOfId(id);
        ASSERT_NE(texture, nullptr) << c.name;
        EXPECT_EQ(Read(texture, 0)[0], data[0]) << c.name;
        if (c.secondLevelArrives)
        {
            EXPECT_EQ(Read(texture, 1)[0], data[64]) << c.name;
        }
    }
}

// Data that holds not even the first image would copy nothing into a texture
// made at the full size it claims: the id keeps the texture it had, and a
// few bytes cannot make the device set aside a texture's worth of memory.
TEST_F(MetalTextureUploadTest, DataShorterThanTheFirstImageKeepsTheIdsTexture)
{
    using Upload = void (*)(GfxDeviceMetal&, TextureID, const void*, size_t);
    const struct
    {
        const char* name;
        Upload upload;
    } cases[] = {
        {"2D", [](GfxDeviceMetal& d, TextureID id, const void* p, size_t n) { d.UploadTexture2D(id, kTexDim2D, p, n, 64, 64, kRGBA8UNorm, 1, 0); }},
        {"3D", [](GfxDeviceMetal& d, TextureID id, const void* p, size_t n) { d.UploadTexture3D(id, p, n, 64, 64, 4, kRGBA8UNorm, 1, 0); }},
        {"cube", [](GfxDeviceMetal& d, TextureID id, const void* p, size_t n) { d.UploadTextureCube(id, p, n, 64, kRGBA8UNorm, 1, 0); }},
        {"2D array", [](GfxDeviceMetal& d, TextureID id, const void* p, size_t n) { d.UploadTexture2DArray(id, p, n, 64, 64, 2, kRGBA8UNorm, 1, 0); }},
        {"asynchronous",
         [](GfxDeviceMetal& d, TextureID id, const void* p, size_t n) {
             TextureUploadJob* job = d.UploadTexture(id, kTexDim2D, p, n, 64, 64, kRGBA8UNorm, 1, 0);
             void* jobData = nullptr;
             if (d.PrepareTextureUpload(*job, &jobData))
                 d.ExecuteTextureUpload(*job, jobData);
             d.ReleaseTextureUploadData(jobData);
             d.FinishTextureUpload(job);
         }},
    };
    const uint32_t grey = rgba(90, 90, 90, 255);
    // One row of the 64x64 first image, and a 64x64 image less one byte.
    const std::vector<uint32_t> bytes(64 * 64, rgba(1, 2, 3, 255));
    for (const size_t size : {size_t(64 * 4), size_t(64 * 64 * 4 - 1)})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << ", " << size << " bytes");
            const TextureID id = device->CreateTextureID();
            device->UploadTexture2D(id, kTexDim2D, std::vector<uint32_t>(16, grey).data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
            const std::shared_ptr<MTLTexture> kept = TextureOfId(id);
            ASSERT_NE(kept, nullptr);
            LogCapture log;
            c.upload(*device, id, bytes.data(), size);
            EXPECT_EQ(TextureOfId(id), kept);
            EXPECT_TRUE(log.Contains("not even its first image"));
            device->DeleteTexture(id);
        }
}

TEST_F(MetalTextureUploadTest, EachUploadMakesANewTextureAndEmptySizesNone)
{
    const TextureID id = device->CreateTextureID();
    const std::vector<uint32_t> pixels(16, rgba(9, 9, 9, 9));
    device->UploadTexture2D(id, kTexDim2D, pixels.data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
    const std::shared_ptr<MTLTexture> first = TextureOfId(id);
    device->UploadTexture2D(id, kTexDim2D, pixels.data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
    EXPECT_NE(TextureOfId(id), first);
    const std::shared_ptr<MTLTexture> second = TextureOfId(id);
    device->UploadTexture2D(id, kTexDim2D, pixels.data(), 64, 0, 4, kRGBA8UNorm, 1, 0);
    EXPECT_EQ(TextureOfId(id), second);
}

// A host that renders without a display surface never attaches a back buffer;
// its frames must still let go of the textures that re-uploads replaced.
TEST_F(MetalTextureUploadTest, FramesWithoutADisplayReleaseReplacedTextures)
{
    struct Case
    {
        const char* frameEnd;
        void (*end)(GfxDeviceMetal&);
    };
    const Case cases[] = {
        {"waits for its work", [](GfxDeviceMetal& d) { d.FinishCommands(); }},
        {"submits without waiting", [](GfxDeviceMetal& d) { d.SubmitCommands(); }},
        {"only presents", [](GfxDeviceMetal&) {}},
    };
    const std::vector<uint32_t> pixels(16, rgba(1, 2, 3, 4));
    for (const Case& c : cases)
    {
        const TextureID id = device->CreateTextureID();
        std::vector<std::weak_ptr<MTLTexture>> uploaded;
        for (int frame = 0; frame < 8; ++frame)
        {
            device->BeginFrame();
            device->UploadTexture2D(id, kTexDim2D, pixels.data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
            uploaded.push_back(TextureOfId(id));
            device->EndFrame();
            device->PresentFrame();
            c.end(*device);
        }
        // Once the GPU is done, the next frame keeps only the newest texture.
        device->FinishCommands();
        device->BeginFrame();
        device->EndFrame();
        device->PresentFrame();
        for (size_t i = 0; i + 1 < uploaded.size(); ++i)
            EXPECT_TRUE(uploaded[i].expired()) << c.frameEnd << ": upload " << i;
        EXPECT_EQ(uploaded.back().lock(), TextureOfId(id)) << c.frameEnd;
        device->DeleteTexture(id);
    }
}

TEST_F(MetalTextureUploadTest, EmptyTexturesOnlyForIdsWithoutDataOrTexture)
{
    const std::vector<uint32_t> pixels(16, rgba(9, 9, 9, 9));
    const TextureID withData = device->CreateTextureID();
    device->UploadTexture2D(withData, kTexDim2D, pixels.data(), 64, 4, 4, kRGBA8UNorm, 1, kUploadCreateEmptyWithoutData);
    EXPECT_EQ(TextureOfId(withData), nullptr);

    const TextureID empty = device->CreateTextureID();
    device->UploadTexture2D(empty, kTexDim2D, nullptr, 0, 4, 4, kRGBA8UNorm, 1, kUploadCreateEmptyWithoutData);
    const std::shared_ptr<MTLTexture> created = TextureOfId(empty);
    ASSERT_NE(created, nullptr);
    device->UploadTexture2D(empty, kTexDim2D, nullptr, 0, 4, 4, kRGBA8UNorm, 1, kUploadCreateEmptyWithoutData);
    EXPECT_EQ(TextureOfId(empty), created);

    // Without the flag and without data, nothing is registered.
    const TextureID none = device->CreateTextureID();
    device->UploadTexture2D(none, kTexDim2D, nullptr, 0, 4, 4, kRGBA8UNorm, 1, 0);
    EXPECT_EQ(TextureOfId(none), nullptr);
}

// A sampler change for an id that holds no texture (none made yet, or one being
// deleted) must leave no empty record behind: with one, the id would look as if
// it had a texture to the asynchronous creation and to an upload that makes an
// empty texture, and a delete waiting for earlier frames would be called off.
TEST_F(MetalTextureUploadTest, SamplerChangesOnIdsWithoutATextureLeaveNoRecord)
{
    const std::vector<uint32_t> pixels(16, rgba(9, 9, 9, 9));
    const TextureID fresh = device->CreateTextureID();
    device->SetTextureParams(fresh, GfxSamplerParams{});
    EXPECT_EQ(GetTextureVersion(fresh, ~uint64_t(0)), nullptr) << "an id without a texture";
    uint8_t outFlags[3] = {9, 9, 9};
    ASSERT_TRUE(device->CreateTexture2D(fresh, kTexDim2D, 4, 4, kRGBA8UNorm, 1, 0, outFlags));
    EXPECT_EQ(outFlags[0], 0) << "the asynchronous creation sees no texture";
    device->UploadTexture2D(fresh, kTexDim2D, nullptr, 0, 4, 4, kRGBA8UNorm, 1, kUploadCreateEmptyWithoutData);
    EXPECT_NE(TextureOfId(fresh), nullptr) << "the empty texture is made";

    // Deleted after a frame used it, the id waits for that frame to complete.
    const TextureID deleted = device->CreateTextureID();
    device->UploadTexture2D(deleted, kTexDim2D, pixels.data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
    const std::weak_ptr<MTLTexture> texture = TextureOfId(deleted);
    device->BeginFrame();
    device->EndFrame();
    device->PresentFrame();
    device->DeleteTexture(deleted);
    ASSERT_TRUE(IsTextureDeletePending(deleted));
    device->SetTextureParams(deleted, GfxSamplerParams{});
    EXPECT_TRUE(IsTextureDeletePending(deleted)) << "the delete goes on";
    for (int frame = 0; frame < 4; ++frame)
    {
        device->FinishCommands();
        device->BeginFrame();
        device->EndFrame();
        device->PresentFrame();
    }
    EXPECT_EQ(GetTextureVersion(deleted, ~uint64_t(0)), nullptr) << "nothing is left for the deleted id";
    EXPECT_TRUE(texture.expired());
    device->DeleteTexture(fresh);
}

// lavapipe samples no ASTC, so the data is decoded on the CPU first.
TEST_F(MetalTextureUploadTest, UnsupportedCompressedFormatsAreDecoded)
{
    // A void-extent block: the whole 4x4 block is one colour (RGBA 16-bit).
    const uint8_t block[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF};
    const TextureID id = device->CreateTextureID();
    testing::internal::CaptureStdout();
    device->UploadTexture2D(id, kTexDim2D, block, sizeof(block), 4, 4, kASTC4x4UNorm, 1, 0);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("WARNING: RGBA Compressed ASTC4X4 UNorm format is not supported, decompressing texture"), std::string::npos) << console;
    std::shared_ptr<MTLTexture> texture = TextureOfId(id);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->pixelFormat(), MTLPixelFormatRGBA8Unorm);
    EXPECT_EQ(Read(texture), std::vector<uint32_t>(16, rgba(255, 128, 0, 255)));
}

// ETC and EAC data the device cannot sample is decoded into a format that keeps
// what the source is: sRGB sources stay sRGB (the decoder writes the same bytes
// as for their linear twins, so the sampler must do the sRGB decode), and EAC
// keeps its one or two channels.
TEST_F(MetalTextureUploadTest, DecodedETCKeepsItsColourSpaceAndChannels)
{
    const std::vector<uint8_t> colour = {0x81, 0x43, 0x25, 0x1C, 0x12, 0x00, 0x10, 0x01};
    const std::vector<uint8_t> value = {0x80, 0x5A, 0x24, 0x92, 0x49, 0x24, 0x92, 0x49};
    std::vector<uint8_t> twoBlocks = value;
    twoBlocks.insert(twoBlocks.end(), colour.begin(), colour.end());
    struct Case
    {
        GraphicsFormat format;
        const std::vector<uint8_t>& block;
        MTLPixelFormat made;
        GraphicsFormat decoded;
        size_t pixelBytes;
    };
    const Case cases[] = {
        {119, colour, MTLPixelFormatRGBA8Unorm_sRGB, 8, 4},
        {121, colour, MTLPixelFormatRGBA8Unorm_sRGB, 8, 4},
        {123, twoBlocks, MTLPixelFormatRGBA8Unorm_sRGB, 8, 4},
        {120, colour, MTLPixelFormatRGBA8Unorm, 8, 4},
        {125, value, MTLPixelFormatR8Unorm, 5, 1},
        {127, twoBlocks, MTLPixelFormatRG8Unorm, 6, 2},
    };
    for (const Case& c : cases)
    {
        const TextureID id = device->CreateTextureID();
        testing::internal::CaptureStdout();
        device->UploadTexture2D(id, kTexDim2D, c.block.data(), c.block.size(), 4, 4, c.format, 1, 0);
        testing::internal::GetCapturedStdout();
        const std::shared_ptr<MTLTexture> texture = TextureOfId(id);
        ASSERT_NE(texture, nullptr) << "format " << c.format;
        EXPECT_EQ(texture->pixelFormat(), c.made) << "format " << c.format;
        std::vector<uint8_t> expected(16 * c.pixelBytes);
        ASSERT_TRUE(DecompressCompressedImage(GetGraphicsFormatLinearFormat(c.format), c.decoded, 4, 4, c.block.data(), c.block.size(), 4, 4,
                                              expected.data()));
        EXPECT_EQ(ReadBytes(texture, 0, 0, uint32_t(c.pixelBytes)), expected) << "format " << c.format;
        device->DeleteTexture(id);
    }
}

// Compressed data for a texture made in a format its decoder does not write: the
// scratch piece is sized for the texture's pixels, so decoding would run past it
// (EAC R writes four bytes a pixel) or leave it unwritten (ETC into R8), and what
// the blit took from it would reach the texture.
TEST_F(MetalTextureUploadTest, CompressedUpdatesOfTexturesNoDecoderWritesAreRefused)
{
    constexpr GraphicsFormat kR8UNorm = 5, kRG8UNorm = 6, kETC2RGB = 120, kEACR = 125, kEACRG = 127;
    const std::vector<uint8_t> colour = {0x81, 0x43, 0x25, 0x1C, 0x12, 0x00, 0x10, 0x01};
    const std::vector<uint8_t> value = {0x80, 0x5A, 0x24, 0x92, 0x49, 0x24, 0x92, 0x49};
    std::vector<uint8_t> twoValues = value;
    twoValues.insert(twoValues.end(), value.begin(), value.end());
    struct Case
    {
        GraphicsFormat texture;
        MTLPixelFormat made;
        uint32_t pixelBytes;
        GraphicsFormat data;
        const std::vector<uint8_t>& block;
    } const cases[] = {
        {kRG8UNorm, MTLPixelFormatRG8Unorm, 2, kEACR, value},
        {kR8UNorm, MTLPixelFormatR8Unorm, 1, kETC2RGB, colour},
        {kR8UNorm, MTLPixelFormatR8Unorm, 1, kEACRG, twoValues},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "data " << c.data << " for texture " << c.texture);
        const std::vector<uint8_t> pixels(16 * c.pixelBytes, 0x33);
        const TextureID id = device->CreateTextureID();
        device->UploadTexture2D(id, kTexDim2D, pixels.data(), pixels.size(), 4, 4, c.texture, 1, 0);
        const std::shared_ptr<MTLTexture> texture = TextureOfId(id);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(texture->pixelFormat(), c.made);
        LogCapture log;
        device->UploadTextureSubData2DFromBuffer(id, c.block.data(), c.block.size(), 0, 0, 0, 4, 4, c.data);
        EXPECT_EQ(log.Count("cannot be converted"), 1);
        EXPECT_EQ(ReadBytes(texture, 0, 0, c.pixelBytes), pixels);
        device->DeleteTexture(id);
    }
}

// The engine stores a PVRTC level of less than two blocks a side as two blocks a
// side (32 bytes at 4 bits); decoding each level from its own bytes keeps the small
// levels of a chain the device cannot sample.
TEST_F(MetalTextureUploadTest, DecodedPVRTCLevelsReadTheirOwnBytes)
{
    constexpr size_t kLevelBytes = 32;
    std::vector<uint8_t> chain(4 * kLevelBytes);
    for (size_t i = 0; i < chain.size(); ++i)
        chain[i] = uint8_t((i / kLevelBytes + 1) * 0x35 ^ i * 7);
    const TextureID id = device->CreateTextureID();
    testing::internal::CaptureStdout();
    device->UploadTexture2D(id, kTexDim2D, chain.data(), chain.size(), 8, 8, kPVRTC4BppRGBA, 4, 0);
    testing::internal::GetCapturedStdout();
    std::shared_ptr<MTLTexture> texture = TextureOfId(id);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->mipmapLevelCount(), 4u);
    for (int32_t level = 0; level < 4; ++level)
    {
        const int32_t side = 8 >> level;
        std::vector<uint32_t> expected(size_t(side * side));
        ASSERT_TRUE(DecompressCompressedImage(kPVRTC4BppRGBA, kRGBA8UNorm, side, side, chain.data() + size_t(level) * kLevelBytes, kLevelBytes,
                                              side, side, expected.data()));
        EXPECT_EQ(Read(texture, uint32_t(level)), expected) << "level " << level;
    }
}

TEST_F(MetalTextureUploadTest, SubRectanglesGoThroughTheFramesBlitEncoder)
{
    const TextureID id = device->CreateTextureID();
    device->UploadTexture2D(id, kTexDim2D, std::vector<uint32_t>(16, rgba(0, 0, 0, 255)).data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
    const std::vector<uint32_t> patch(4, rgba(255, 255, 255, 255));
    device->UploadTextureSubData2DFromBuffer(id, patch.data(), 16, 0, 1, 2, 2, 2, kRGBA8UNorm);
    EXPECT_NE(device->GetContext().GetOpenBlitEncoder(), nullptr);
    const std::vector<uint32_t> pixels = Read(TextureOfId(id));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(pixels[size_t(y * 4 + x)], (x >= 1 && x < 3 && y >= 2) ? patch[0] : rgba(0, 0, 0, 255)) << x << "," << y;
}

// The rectangle's rows are packed: bytes past them are not a row pitch.
TEST_F(MetalTextureUploadTest, SubRectanglesReadPackedRowsFromLargerData)
{
    const TextureID id = device->CreateTextureID();
    device->UploadTexture2D(id, kTexDim2D, std::vector<uint32_t>(16, rgba(0, 0, 0, 255)).data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
    // Three packed rows of three pixels, then six more pixels of the caller's buffer.
    std::vector<uint32_t> data(15, rgba(1, 2, 3, 4));
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            data[size_t(y * 3 + x)] = rgba(uint8_t(10 + x), uint8_t(20 + y), 0, 255);
    device->UploadTextureSubData2DFromBuffer(id, data.data(), data.size() * 4, 0, 1, 0, 3, 3, kRGBA8UNorm);
    const std::vector<uint32_t> pixels = Read(TextureOfId(id));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
        {
            const uint32_t expected = x >= 1 && y < 3 ? rgba(uint8_t(10 + x - 1), uint8_t(20 + y), 0, 255) : rgba(0, 0, 0, 255);
            EXPECT_EQ(pixels[size_t(y * 4 + x)], expected) << x << "," << y;
        }
}

// A camera image pads each row (row bytes above width x 4) and its buffer may end
// right after the last row's pixels. Its texture shows the pixels, not the padding,
// whether the image creates the texture or replaces its level, on the device itself,
// through a client forwarding to it and through a client's render thread.
TEST_F(MetalTextureUploadTest, DirectImagesWithPaddedRowsArriveUnskewed)
{
    struct Case
    {
        int32_t width, height, pitch; // pitch in pixels
        bool update;
    } cases[] = {
        {3, 2, 4, false}, {3, 2, 4, true}, {5, 3, 8, false}, {5, 3, 8, true}, {1, 4, 3, false}, {1, 4, 3, true}, {4, 2, 4, false}, {4, 2, 4, true},
    };
    for (int32_t mode : {0, 1, 2})
    {
        // The textures reach the client. The Metal device is registered as the real one
        // only while the client lives: an ending client destroys a registered real device.
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, mode);
        CurrentGfxDeviceScope current(*device);
        SetGfxDevice(&DeviceForMode(*device, client));
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << c.width << "x" << c.height << " rows of " << c.pitch
                                            << (c.update ? ", update" : ", first upload"));
            auto* texture = static_cast<Texture2D*>(
                Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
            ASSERT_TRUE(texture->InitTexture(c.width, c.height, 4, kTextureCreateNoStore, 1, 1, nullptr, 2));
            std::vector<uint32_t> image(size_t(c.pitch * (c.height - 1) + c.width), rgba(1, 2, 3, 4)), expected;
            for (int32_t y = 0; y < c.height; ++y)
                for (int32_t x = 0; x < c.width; ++x)
                {
                    image[size_t(y * c.pitch + x)] = rgba(uint8_t(10 + x), uint8_t(20 + y), 0, 255);
                    expected.push_back(image[size_t(y * c.pitch + x)]);
                }
            std::vector<uint32_t> black(size_t(c.width * c.height), rgba(0, 0, 0, 255));
            if (c.update)
            {
                EXPECT_TRUE(texture->UploadImageDirect(ImageReference(kRGBA8UNorm, c.width, c.height, c.width * 4, black.data()), 0));
            }
            EXPECT_TRUE(texture->UploadImageDirect(ImageReference(kRGBA8UNorm, c.width, c.height, c.pitch * 4, image.data()), 0));
            if (client)
            {
                client->FinishCommands();
            }
            EXPECT_EQ(Read(TextureOfId(texture->GetTextureID())), expected);
            Object::DestroyAndUnregister(texture);
        }
        if (client)
        {
            client->FinishCommands();
        }
    }
}

// Metal has no RGB8 (nor, off Apple GPUs, 16-bit colour) textures: such data makes
// an RGBA8 texture, and rectangles updating it are converted as the creation was.
TEST_F(MetalTextureUploadTest, SubRectanglesOfSubstitutedFormatsAreConverted)
{
    constexpr GraphicsFormat kRGB8UNorm = 7, kB5G6R5UNorm = 69;
    struct Case
    {
        GraphicsFormat format;
        int32_t x, y, width, height;
    } const cases[] = {
        {kRGB8UNorm, 0, 0, 4, 2}, {kRGB8UNorm, 1, 0, 3, 2}, {kRGB8UNorm, 2, 1, 1, 1},
        {kB5G6R5UNorm, 0, 0, 4, 2}, {kB5G6R5UNorm, 1, 1, 2, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << "x" << c.height << " at " << c.x << "," << c.y);
        const size_t pixelBytes = GetGraphicsFormatBlockSize(c.format);
        std::vector<uint8_t> image(8 * pixelBytes), blank(8 * pixelBytes, 0), rectangle;
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = uint8_t(0x31 + i * 23);
        for (int32_t y = c.y; y < c.y + c.height; ++y)
            rectangle.insert(rectangle.end(), image.begin() + std::ptrdiff_t((y * 4 + c.x) * pixelBytes),
                             image.begin() + std::ptrdiff_t((y * 4 + c.x + c.width) * pixelBytes));
        const TextureID whole = device->CreateTextureID(), empty = device->CreateTextureID(), updated = device->CreateTextureID();
        device->UploadTexture2D(whole, kTexDim2D, image.data(), image.size(), 4, 2, c.format, 1, 0);
        device->UploadTexture2D(empty, kTexDim2D, blank.data(), blank.size(), 4, 2, c.format, 1, 0);
        device->UploadTexture2D(updated, kTexDim2D, blank.data(), blank.size(), 4, 2, c.format, 1, 0);
        ASSERT_EQ(TextureOfId(updated)->pixelFormat(), MTLPixelFormatRGBA8Unorm);
        device->UploadTextureSubData2DFromBuffer(updated, rectangle.data(), rectangle.size(), 0, c.x, c.y, c.width, c.height, c.format);
        const std::vector<uint32_t> expectedInside = Read(TextureOfId(whole)), expectedOutside = Read(TextureOfId(empty));
        const std::vector<uint32_t> pixels = Read(TextureOfId(updated));
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 4; ++x)
            {
                const bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
                const size_t i = size_t(y * 4 + x);
                EXPECT_EQ(pixels[i], inside ? expectedInside[i] : expectedOutside[i]) << x << "," << y;
            }
    }
}

// The blit would write past the level into memory the texture does not own.
TEST_F(MetalTextureUploadTest, SubRectanglesOutsideTheLevelAreRefused)
{
    const TextureID id = device->CreateTextureID();
    const std::vector<uint32_t> chain = MipChain(4, 2);
    device->UploadTexture2D(id, kTexDim2D, chain.data(), chain.size() * 4, 4, 4, kRGBA8UNorm, 2, 0);
    const std::vector<uint32_t> level0 = Read(TextureOfId(id), 0), level1 = Read(TextureOfId(id), 1);
    struct Case
    {
        int32_t mip, x, y, width, height;
    } cases[] = {
        {0, 3, 0, 2, 1}, {0, 0, 3, 1, 2}, {0, 0, 0, 8, 8}, {0, -1, 0, 2, 2}, {0, 0, -1, 2, 2},
        {1, 1, 0, 2, 1}, {1, 0, 0, 4, 4}, {2, 0, 0, 1, 1}, {-1, 0, 0, 1, 1},
    };
    const std::vector<uint32_t> patch(64, rgba(255, 255, 255, 255));
    for (const Case& c : cases)
    {
        LogCapture log;
        device->UploadTextureSubData2DFromBuffer(id, patch.data(), patch.size() * 4, c.mip, c.x, c.y, c.width, c.height, kRGBA8UNorm);
        EXPECT_TRUE(log.Contains("does not fit mip level")) << "mip " << c.mip << " at " << c.x << "," << c.y << " size " << c.width << "x" << c.height;
    }
    EXPECT_EQ(Read(TextureOfId(id), 0), level0);
    EXPECT_EQ(Read(TextureOfId(id), 1), level1);
}

// YUV2's table entry names 2x2 blocks, but its levels are counted in pixels:
// a rectangle that reaches past an odd-sized level is outside it. The stand-in
// makes no YUV2 texture, so one that only has the shape stands in.
TEST_F(MetalTextureUploadTest, YUV2SubRectanglesOutsideTheLevelAreRefused)
{
    constexpr GraphicsFormat kYUV2 = 141;
    struct Case
    {
        NSUInteger side, mips;
        int32_t mip, x, y, width, height;
    } cases[] = {{6, 2, 1, 2, 2, 2, 2}, {6, 1, 0, 4, 0, 4, 2}, {4, 3, 2, 0, 0, 2, 2}};
    const std::vector<uint8_t> patch(64, 7);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.side << "x" << c.side << " mip " << c.mip << " at " << c.x << "," << c.y << " size " << c.width
                                        << "x" << c.height);
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormat(240), c.side, c.side, c.mips > 1);
        descriptor.mipmapLevelCount = c.mips;
        const TextureID id = device->CreateTextureID();
        RegisterTextureObject(id, std::make_shared<ShapeOnlyTexture>(descriptor, c.mips), device->GetVersionCounter());
        LogCapture log;
        device->UploadTextureSubData2DFromBuffer(id, patch.data(), patch.size(), c.mip, c.x, c.y, c.width, c.height, kYUV2);
        EXPECT_TRUE(log.Contains("does not fit mip level"));
        device->DeleteTexture(id);
    }
}

// A texture decoded from blocks the GPU cannot sample holds pixels: its levels are
// measured in pixels, or a whole block would be written past a small level.
TEST_F(MetalTextureUploadTest, SubRectanglesOfDecodedBlocksFitTheLevelInPixels)
{
    // Void-extent blocks: one colour (RGBA 16-bit) for the whole 4x4 block.
    const uint8_t orange[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF};
    const uint8_t red[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF};
    struct Case
    {
        int32_t width, height;
        bool copied;
    } const cases[] = {{2, 2, true}, {4, 4, false}, {4, 2, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const TextureID id = device->CreateTextureID();
        testing::internal::CaptureStdout();
        device->UploadTexture2D(id, kTexDim2D, orange, sizeof(orange), 2, 2, kASTC4x4UNorm, 1, 0);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(TextureOfId(id), nullptr);
        ASSERT_EQ(TextureOfId(id)->pixelFormat(), MTLPixelFormatRGBA8Unorm);
        LogCapture log;
        device->UploadTextureSubData2DFromBuffer(id, red, sizeof(red), 0, 0, 0, c.width, c.height, kASTC4x4UNorm);
        EXPECT_EQ(log.Contains("does not fit mip level"), !c.copied);
        EXPECT_EQ(Read(TextureOfId(id)), std::vector<uint32_t>(4, c.copied ? rgba(255, 0, 0, 255) : rgba(255, 128, 0, 255)));
        device->DeleteTexture(id);
    }
}

// The copy reads only the bytes the caller says it has.
TEST_F(MetalTextureUploadTest, SubRectanglesLargerThanTheirDataAreRefused)
{
    const TextureID id = device->CreateTextureID();
    const uint32_t black = rgba(0, 0, 0, 255), white = rgba(255, 255, 255, 255);
    device->UploadTexture2D(id, kTexDim2D, std::vector<uint32_t>(16, black).data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
    const std::vector<uint32_t> patch(16, white);
    // YUV2 rows are two bytes a pixel, a row a pixel row: not 2x2 blocks.
    constexpr GraphicsFormat kYUV2 = 141;
    struct Case
    {
        int32_t width, height;
        size_t size;
        bool copied;
        GraphicsFormat format;
    } cases[] = {{2, 2, 16, true, kRGBA8UNorm}, {2, 2, 15, false, kRGBA8UNorm}, {4, 4, 60, false, kRGBA8UNorm},
                 {4, 1, 0, false, kRGBA8UNorm}, {4, 4, 16, false, kYUV2},       {4, 4, 31, false, kYUV2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.format << " from " << c.size << " bytes");
        device->UploadTexture2D(id, kTexDim2D, std::vector<uint32_t>(16, black).data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
        LogCapture log;
        device->UploadTextureSubData2DFromBuffer(id, patch.data(), c.size, 0, 0, 0, c.width, c.height, c.format);
        EXPECT_EQ(log.Contains("was given"), !c.copied);
        EXPECT_EQ(Read(TextureOfId(id))[0], c.copied ? white : black);
    }
}

class MetalReadbackTest : public MetalDeviceTest
{
};

// Metal keeps the top row first; the image gets the bottom row first.
TEST_F(MetalReadbackTest, ReadPixelsFlipsRowsIntoTheImage)
{
    std::vector<uint32_t> pattern(16);
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t x = 0; x < 4; ++x)
            pattern[size_t(row * 4 + x)] = rgba(uint8_t(50 * row), uint8_t(x), 0, 255);
    RenderSurfaceBase* color = Color(4, 4);
    device->CopyNativeTexture(SharedTexture(4, 4, pattern).get(), TextureOf(color).get());
    SetRenderTargetsSimple(*device, 1, &color, nullptr, 0, -1, 0, 0);

    std::vector<uint32_t> out(6 * 6, 0);
    ImageReference image(kRGBA8UNorm, 6, 6, 24, out.data());
    ASSERT_TRUE(device->ReadPixels(image, 1, 0, 3, 4, 2, 1));
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x)
        {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 5;
            EXPECT_EQ(out[size_t(y * 6 + x)], inside ? pattern[size_t((3 - (y - 1)) * 4 + (x - 1))] : 0u) << x << "," << y;
        }

    LogCapture log;
    EXPECT_FALSE(device->ReadPixels(image, 1, 0, 4, 4, 0, 0));
    EXPECT_TRUE(log.Contains("Reading pixels out of bounds of the current active render texture"));
}

// A cube face past the last renders into the last face, and is read back from there.
TEST_F(MetalReadbackTest, ReadPixelsReadsTheCubeFaceThePassRendered)
{
    RenderSurfaceBase* cube = device->CreateRenderColorSurface(0, 4, 4, 1, 1, -1, kTexDimCube, kRGBA8UNorm, 0);
    ASSERT_NE(TextureOf(cube), nullptr);
    struct Case
    {
        int32_t face;
        uint32_t color;
    } cases[] = {{2, rgba(0, 255, 0, 255)}, {5, rgba(0, 0, 255, 255)}, {7, rgba(255, 0, 0, 255)}, {100, rgba(255, 255, 0, 255)}};
    for (const Case& c : cases)
    {
        SetRenderTargetsSimple(*device, 1, &cube, nullptr, 0, c.face, 0, 0);
        const float r = (c.color & 0xFF) / 255.0f, g = ((c.color >> 8) & 0xFF) / 255.0f, b = ((c.color >> 16) & 0xFF) / 255.0f;
        device->Clear(kGfxClearColor, ColorRGBA(r, g, b, 1), 1.0f, 0);
        std::vector<uint32_t> out(16, 0);
        ImageReference image(kRGBA8UNorm, 4, 4, 16, out.data());
        ASSERT_TRUE(device->ReadPixels(image, 0, 0, 4, 4, 0, 0)) << "face " << c.face;
        EXPECT_EQ(out, std::vector<uint32_t>(16, c.color)) << "face " << c.face;
    }
    SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
    device->DestroyRenderSurface(cube);
}

// A pass into a level or an array slice is read back from there, at that
// level's size, not from the top level's corner or the first slice.
TEST_F(MetalReadbackTest, ReadPixelsReadsTheLevelAndSliceThePassRendered)
{
    const struct
    {
        const char* name;
        int32_t dimension, slices, mip, slice;
        uint32_t flags;
    } cases[] = {{"level 1", kTexDim2D, 1, 1, 0, kSurfaceCreateMipmap},
                 {"level 2", kTexDim2D, 1, 2, 0, kSurfaceCreateMipmap},
                 {"array slice 2", kTexDim2DArray, 3, 0, 2, 0},
                 {"level 1 of array slice 1", kTexDim2DArray, 3, 1, 1, kSurfaceCreateMipmap}};
    const uint32_t green = rgba(0, 255, 0, 255), red = rgba(255, 0, 0, 255);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderSurfaceBase* target = device->CreateRenderColorSurface(0, 8, 8, 1, c.slices, -1, c.dimension, kRGBA8UNorm, c.flags);
        ASSERT_NE(TextureOf(target), nullptr);
        for (int32_t slice = 0; slice < c.slices; ++slice)
        {
            SetRenderTargetsSimple(*device, 1, &target, nullptr, 0, -1, slice, 0);
            device->Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
        }
        SetRenderTargetsSimple(*device, 1, &target, nullptr, c.mip, -1, c.slice, 0);
        device->Clear(kGfxClearColor, ColorRGBA(0, 1, 0, 1), 1.0f, 0);
        const int32_t side = 8 >> c.mip;
        std::vector<uint32_t> out(size_t(side * side), 0);
        ImageReference image(kRGBA8UNorm, side, side, side * 4, out.data());
        ASSERT_TRUE(device->ReadPixels(image, 0, 0, side, side, 0, 0));
        EXPECT_EQ(out, std::vector<uint32_t>(out.size(), green)) << (out.empty() || out[0] != red ? "" : "read the top level's or first slice's texels");
        SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
        device->DestroyRenderSurface(target);
    }
}

TEST_F(MetalReadbackTest, ReadbackImageReadsTheBackBufferAsRGBA8)
{
    std::vector<uint32_t> pattern(16);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = rgba(uint8_t(i), 7, 9, 255);
    RenderSurfaceBase* color = Color(4, 4);
    device->CopyNativeTexture(SharedTexture(4, 4, pattern).get(), TextureOf(color).get());
    device->SetBackBufferColorDepthSurface(color, nullptr);
    std::vector<uint32_t> out(4, 0);
    ImageReference image(kRGBA8UNorm, 2, 2, 8, out.data());
    EXPECT_TRUE(device->ReadbackImage(image, 2, 2, 2, 2));
    // Rows 0 and 1 from the top in Metal's orientation, the bottom one first.
    EXPECT_EQ(out, (std::vector<uint32_t>{pattern[6], pattern[7], pattern[2], pattern[3]}));
}

// The copy into the staging texture fails with its command buffer: the read
// reports failure and leaves the caller's pixels, instead of handing on the
// staging texture's unwritten bytes as read.
TEST_F(MetalReadbackTest, ReadsWhoseCopyFailedReportFailure)
{
    const uint32_t drawn = rgba(10, 20, 30, 255), untouched = rgba(9, 9, 9, 9);
    RenderSurfaceBase* color = Color(4, 4);
    device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, drawn)).get(), TextureOf(color).get());
    device->SetBackBufferColorDepthSurface(color, nullptr);
    SetRenderTargetsSimple(*device, 1, &color, nullptr, 0, -1, 0, 0);
    for (const bool readPixels : {false, true})
    {
        SCOPED_TRACE(readPixels ? "ReadPixels" : "ReadbackImage");
        const auto read = [&](std::vector<uint32_t>& out) {
            ImageReference image(kRGBA8UNorm, 4, 4, 16, out.data());
            return readPixels ? device->ReadPixels(image, 0, 0, 4, 4, 0, 0) : device->ReadbackImage(image, 0, 0, 4, 4);
        };
        device->FinishCommands();
        std::vector<uint32_t> out(16, untouched);
        // The command buffer copying the pixels out fails.
        static_cast<mtlvk::Device&>(*metal).context().failNextSubmissions(VK_ERROR_DEVICE_LOST, 1);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(read(out));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("queue submission failed"), std::string::npos);
        EXPECT_EQ(out, std::vector<uint32_t>(16, untouched));
        EXPECT_TRUE(read(out));
        EXPECT_EQ(out, std::vector<uint32_t>(16, drawn));
    }
    SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
    device->SetBackBufferColorDepthSurface(nullptr, nullptr);
}

// Whichever submission of a read fails, the read either reports failure and
// leaves the caller's bytes, or hands over the drawn pixels: never success
// with bytes it did not read.
TEST_F(MetalReadbackTest, ReadsReportEveryFailedStepOfTheirCopy)
{
    const uint32_t drawn = rgba(10, 20, 30, 255), untouched = rgba(9, 9, 9, 9);
    RenderSurfaceBase* color = Color(4, 4);
    device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, drawn)).get(), TextureOf(color).get());
    device->SetBackBufferColorDepthSurface(color, nullptr);
    SetRenderTargetsSimple(*device, 1, &color, nullptr, 0, -1, 0, 0);
    mtlvk::Context& context = static_cast<mtlvk::Device&>(*metal).context();
    for (const bool readPixels : {false, true})
    {
        const auto read = [&](std::vector<uint32_t>& out) {
            ImageReference image(kRGBA8UNorm, 4, 4, 16, out.data());
            return readPixels ? device->ReadPixels(image, 0, 0, 4, 4, 0, 0) : device->ReadbackImage(image, 0, 0, 4, 4);
        };
        int32_t refused = 0;
        for (uint32_t skip = 0; skip < 3; ++skip)
        {
            SCOPED_TRACE(std::string(readPixels ? "ReadPixels" : "ReadbackImage") + ", submission " + std::to_string(skip) + " fails");
            device->FinishCommands();
            std::vector<uint32_t> out(16, untouched);
            context.failNextSubmissions(VK_ERROR_DEVICE_LOST, 1, skip);
            testing::internal::CaptureStderr();
            const bool done = read(out);
            testing::internal::GetCapturedStderr();
            context.failNextSubmissions(VK_SUCCESS, 0);
            EXPECT_EQ(out, std::vector<uint32_t>(16, done ? drawn : untouched));
            refused += done ? 0 : 1;
            std::fill(out.begin(), out.end(), untouched);
            EXPECT_TRUE(read(out));
            EXPECT_EQ(out, std::vector<uint32_t>(16, drawn));
        }
        EXPECT_GT(refused, 0);
    }
    SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
    device->SetBackBufferColorDepthSurface(nullptr, nullptr);
}

std::shared_ptr<MTLTexture> s_PendingDrawable;
std::shared_ptr<MTLTexture> AcquirePendingDrawable(void*) { return s_PendingDrawable; }

// A back buffer whose drawable is still due is read from that drawable, which
// it takes on: not from the texture it held before.
TEST_F(MetalReadbackTest, ReadsOfASurfaceWithADueDrawableReadTheDrawable)
{
    const uint32_t drawn = rgba(40, 80, 120, 255), stale = rgba(1, 2, 3, 4);
    const MetalDisplayHooks saved = GetMetalDisplayHooks();
    GetMetalDisplayHooks().acquireDrawable = AcquirePendingDrawable;
    for (const bool readPixels : {false, true})
    {
        SCOPED_TRACE(readPixels ? "ReadPixels of the active target" : "ReadbackImage of the back buffer");
        RenderSurfaceBase* backBuffer = Color(4, 4);
        device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, stale)).get(), TextureOf(backBuffer).get());
        s_PendingDrawable = SharedTexture(4, 4, std::vector<uint32_t>(16, drawn));
        int record = 0;
        AsMetalSurface(backBuffer)->displaySurface = &record;
        device->SetBackBufferColorDepthSurface(backBuffer, nullptr);
        SetRenderTargetsSimple(*device, 1, &backBuffer, nullptr, 0, -1, 0, 0);

        std::vector<uint32_t> out(4, 0);
        ImageReference image(kRGBA8UNorm, 2, 2, 8, out.data());
        EXPECT_TRUE(readPixels ? device->ReadPixels(image, 0, 0, 2, 2, 0, 0) : device->ReadbackImage(image, 0, 0, 2, 2));
        EXPECT_EQ(out, std::vector<uint32_t>(4, drawn));
        // The device keeps a copy of the back buffer's record: that is the one read.
        RenderSurfaceBase* read = readPixels ? backBuffer : device->GetBackBufferColorSurface();
        EXPECT_EQ(AsMetalSurface(read)->displaySurface, nullptr);
        EXPECT_EQ(TextureOf(read), s_PendingDrawable);

        SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
        device->SetBackBufferColorDepthSurface(nullptr, nullptr);
    }
    GetMetalDisplayHooks() = saved;
    s_PendingDrawable.reset();
}

// A grab takes the drawable still due first: closing the pass with its
// pending clear renders into that drawable, and the grab copies from there.
TEST_F(MetalReadbackTest, GrabsOfATargetWithADueDrawableGrabTheDrawable)
{
    const uint32_t stale = rgba(1, 2, 3, 4);
    const MetalDisplayHooks saved = GetMetalDisplayHooks();
    GetMetalDisplayHooks().acquireDrawable = AcquirePendingDrawable;
    RenderSurfaceBase* target = Color(4, 4);
    device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, stale)).get(), TextureOf(target).get());
    s_PendingDrawable = TextureOf(Color(4, 4));
    int record = 0;
    AsMetalSurface(target)->displaySurface = &record;
    SetRenderTargetsSimple(*device, 1, &target, nullptr, 0, -1, 0, 0);
    device->Clear(kGfxClearColor, ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);

    RenderSurfaceBase* destination = Color(4, 4);
    device->GrabIntoRenderTexture(destination, nullptr, 0, 0, 4, 4);
    EXPECT_EQ(Read(TextureOf(destination)), std::vector<uint32_t>(16, rgba(0, 255, 0, 255)));
    EXPECT_EQ(TextureOf(target), s_PendingDrawable);

    SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
    GetMetalDisplayHooks() = saved;
    s_PendingDrawable.reset();
}

// A rectangle leaving the 4x4 surface, or more pixels than the caller's image
// holds, reads and writes nothing instead of running past either.
TEST_F(MetalReadbackTest, ReadsOutsideTheSurfaceOrTheImageAreRefused)
{
    const uint32_t untouched = rgba(1, 2, 3, 4);
    RenderSurfaceBase* color = Color(4, 4);
    device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, rgba(200, 0, 0, 255))).get(), TextureOf(color).get());
    device->SetBackBufferColorDepthSurface(color, nullptr);
    SetRenderTargetsSimple(*device, 1, &color, nullptr, 0, -1, 0, 0);
    struct Case
    {
        bool backBuffer;
        int32_t x, y, width, height, imageWidth, imageHeight;
        bool read;
    } cases[] = {
        {true, 3, 0, 2, 2, 4, 4, false},
        {true, 0, 3, 2, 2, 4, 4, false},
        {true, -1, 0, 2, 2, 4, 4, false},
        {true, 0, -1, 2, 2, 4, 4, false},
        {true, 2, 0, -1, 2, 4, 4, false},
        // The same bytes in another shape are enough.
        {true, 0, 0, 4, 1, 2, 2, true},
        {true, 0, 0, 4, 4, 2, 2, false},
        {true, 0, 0, 3, 3, 4, 2, false},
        {true, 1, 1, 2, INT32_MAX, 4, 4, false},
        {false, 1, 1, 2, INT32_MAX, 4, 4, false},
        {false, INT32_MAX, 0, 2, 2, 4, 4, false},
        {false, 2, 0, -1, 2, 4, 4, false},
    };
    for (const Case& c : cases)
    {
        std::vector<uint32_t> out(size_t(c.imageWidth * c.imageHeight), untouched);
        ImageReference image(kRGBA8UNorm, c.imageWidth, c.imageHeight, c.imageWidth * 4, out.data());
        LogCapture log;
        const bool read = c.backBuffer ? device->ReadbackImage(image, c.x, c.y, c.width, c.height)
                                       : device->ReadPixels(image, c.x, c.y, c.width, c.height, 0, 0);
        const std::string what = (c.backBuffer ? "back buffer " : "target ") + std::to_string(c.x) + "," + std::to_string(c.y) + " " +
                                 std::to_string(c.width) + "x" + std::to_string(c.height) + " into " + std::to_string(c.imageWidth) + "x" +
                                 std::to_string(c.imageHeight);
        EXPECT_EQ(read, c.read) << what;
        EXPECT_EQ(log.Contains("out of bounds"), !c.read) << what;
        EXPECT_EQ(out[0] != untouched, c.read) << what;
        if (!c.read)
        {
            EXPECT_EQ(out, std::vector<uint32_t>(out.size(), untouched)) << what;
        }
    }
    SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
}

// Grabs read the engine's rectangle (bottom-left origin) into the top-left of the destination.
TEST_F(MetalReadbackTest, SameFormatGrabsBlitTheRectangle)
{
    std::vector<uint32_t> pattern(16);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = rgba(uint8_t(10 * i), 0, 0, 255);
    RenderSurfaceBase* source = Color(4, 4);
    RenderSurfaceBase* destination = Color(4, 4);
    device->CopyNativeTexture(SharedTexture(4, 4, pattern).get(), TextureOf(source).get());
    device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, 0u)).get(), TextureOf(destination).get());
    SetRenderTargetsSimple(*device, 1, &source, nullptr, 0, -1, 0, 0);
    device->GrabIntoRenderTexture(destination, nullptr, 1, 1, 2, 2);
    const std::vector<uint32_t> pixels = Read(TextureOf(destination));
    // Engine rows 1 and 2 from the bottom are Metal rows 2 and 1.
    EXPECT_EQ(pixels[0], pattern[5]);
    EXPECT_EQ(pixels[1], pattern[6]);
    EXPECT_EQ(pixels[4], pattern[9]);
    EXPECT_EQ(pixels[5], pattern[10]);
    EXPECT_EQ(pixels[2], 0u);
    EXPECT_EQ(destination->loadAction, kRenderLoadLoad);
}

// A rectangle reaching past the source (or larger than the destination)
// grabs only the part both have, instead of copying past them.
TEST_F(MetalReadbackTest, GrabsKeepInsideTheSourceAndTheDestination)
{
    std::vector<uint32_t> pattern(16);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = rgba(uint8_t(10 * i + 5), 0, 0, 255);
    struct Case
    {
        int32_t x, y, width, height, destinationSide;
        // What is grabbed, engine rows counted from the bottom.
        int32_t grabbedX, grabbedY, grabbedWidth, grabbedHeight;
    } cases[] = {
        {2, 0, 4, 4, 8, 2, 0, 2, 4}, {0, 0, 8, 8, 8, 0, 0, 4, 4}, {-2, 1, 4, 8, 8, 0, 1, 2, 3},
        {1, 1, 3, 3, 2, 1, 1, 2, 2}, {5, 0, 2, 2, 8, 0, 0, 0, 0},
    };
    RenderSurfaceBase* source = Color(4, 4);
    device->CopyNativeTexture(SharedTexture(4, 4, pattern).get(), TextureOf(source).get());
    for (const Case& c : cases)
    {
        RenderSurfaceBase* destination = Color(c.destinationSide, c.destinationSide);
        const size_t side = size_t(c.destinationSide);
        device->CopyNativeTexture(SharedTexture(c.destinationSide, c.destinationSide, std::vector<uint32_t>(side * side, 0u)).get(),
                                  TextureOf(destination).get());
        SetRenderTargetsSimple(*device, 1, &source, nullptr, 0, -1, 0, 0);
        device->GrabIntoRenderTexture(destination, nullptr, c.x, c.y, c.width, c.height);
        const std::vector<uint32_t> pixels = Read(TextureOf(destination));
        for (int32_t dy = 0; dy < c.destinationSide; ++dy)
            for (int32_t dx = 0; dx < c.destinationSide; ++dx)
            {
                const bool grabbed = dx < c.grabbedWidth && dy < c.grabbedHeight;
                const int32_t sourceRow = 4 - c.grabbedHeight - c.grabbedY + dy;
                const uint32_t expected = grabbed ? pattern[size_t(sourceRow * 4 + c.grabbedX + dx)] : 0u;
                ASSERT_EQ(pixels[size_t(dy) * side + size_t(dx)], expected)
                    << "grab " << c.x << "," << c.y << " " << c.width << "x" << c.height << " at " << dx << "," << dy;
            }
    }
}

// A grab takes the target's top level, whichever route its formats pick: a
// target bound at a lower level gives the same texels to a plain blit and to
// a conversion through the CPU, and a rectangle of the top level's size is
// grabbed, not refused for the bound level's.
TEST_F(MetalReadbackTest, GrabsOfATargetBoundAtALowerLevelTakeTheTopLevelOnEveryRoute)
{
    constexpr GraphicsFormat kBGRA8UNorm = 59;
    const struct
    {
        const char* route;
        GraphicsFormat format;
        int32_t x, y, width, height;
    } cases[] = {
        {"same format", kRGBA8UNorm, 1, 1, 2, 2},
        {"same format, past the bound level", kRGBA8UNorm, 0, 0, 6, 6},
        {"through the CPU", kBGRA8UNorm, 1, 1, 2, 2},
        {"through the CPU, past the bound level", kBGRA8UNorm, 0, 0, 6, 6},
    };
    const uint32_t red = rgba(255, 0, 0, 255);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.route);
        RenderSurfaceBase* source = device->CreateRenderColorSurface(0, 8, 8, 1, 1, -1, kTexDim2D, c.format, kSurfaceCreateMipmap);
        ASSERT_NE(TextureOf(source), nullptr);
        ASSERT_GT(TextureOf(source)->mipmapLevelCount(), 1u);
        RenderSurfaceBase* destination = Color(8, 8);
        device->CopyNativeTexture(SharedTexture(8, 8, std::vector<uint32_t>(64, 0u)).get(), TextureOf(destination).get());
        SetRenderTargetsSimple(*device, 1, &source, nullptr, 0, -1, 0, 0);
        device->Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
        SetRenderTargetsSimple(*device, 1, &source, nullptr, 1, -1, 0, 0);
        device->Clear(kGfxClearColor, ColorRGBA(0, 1, 0, 1), 1.0f, 0);
        LogCapture log;
        device->GrabIntoRenderTexture(destination, nullptr, c.x, c.y, c.width, c.height);
        EXPECT_TRUE(log.entries().empty()) << log.entries().front().message;
        const std::vector<uint32_t> pixels = Read(TextureOf(destination));
        for (int32_t dy = 0; dy < 8; ++dy)
            for (int32_t dx = 0; dx < 8; ++dx)
            {
                const bool grabbed = dx < c.width && dy < c.height;
                ASSERT_EQ(pixels[size_t(dy * 8 + dx)], grabbed ? red : 0u) << "texel " << dx << "," << dy;
            }
        SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
        device->DestroyRenderSurface(source);
    }
}

// A BGRA source into an RGBA destination: the whole target at the origin is
// blit-converted, a smaller rectangle (at the origin too) goes through the
// CPU; both give the source's colours (engine rows count from the bottom,
// Metal's from the top).
TEST_F(MetalReadbackTest, ConvertingGrabsKeepTheColours)
{
    constexpr GraphicsFormat kBGRA8UNorm = 59;
    std::vector<uint32_t> rgbaPattern(16), bgraPattern(16);
    for (size_t i = 0; i < rgbaPattern.size(); ++i)
    {
        rgbaPattern[i] = rgba(uint8_t(10 * i), uint8_t(200 - i), 7, 255);
        bgraPattern[i] = rgba(7, uint8_t(200 - i), uint8_t(10 * i), 255);
    }
    struct Case
    {
        int32_t x, y, width, height;
        std::vector<size_t> sourceTexels;  // per destination texel, row by row from the top
    };
    const Case cases[] = {
        {0, 0, 4, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {1, 1, 2, 2, {5, 6, 9, 10}},
        {0, 0, 2, 2, {8, 9, 12, 13}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "grab at " << c.x << "," << c.y);
        RenderSurfaceBase* source = device->CreateRenderColorSurface(0, 4, 4, 1, 1, -1, kTexDim2D, kBGRA8UNorm, 0);
        RenderSurfaceBase* destination = Color(4, 4);
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBGRA8Unorm, 4, 4, false);
        std::shared_ptr<MTLTexture> bgra = metal->newTextureWithDescriptor(descriptor);
        bgra->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, bgraPattern.data(), 16, 0);
        device->CopyNativeTexture(bgra.get(), TextureOf(source).get());
        device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, 0u)).get(), TextureOf(destination).get());
        SetRenderTargetsSimple(*device, 1, &source, nullptr, 0, -1, 0, 0);
        device->GrabIntoRenderTexture(destination, nullptr, c.x, c.y, c.width, c.height);
        const std::vector<uint32_t> pixels = Read(TextureOf(destination));
        for (size_t i = 0; i < c.sourceTexels.size(); ++i)
        {
            const size_t row = i / size_t(c.width), column = i % size_t(c.width);
            EXPECT_EQ(pixels[row * 4 + column], rgbaPattern[c.sourceTexels[i]]) << "texel " << i;
        }
        device->DestroyRenderSurface(source);
    }
}

// A converted grab of part of the target into a private render texture
// writes the rectangle and keeps every other texel, at the origin too.
TEST_F(MetalReadbackTest, ConvertingGrabsKeepTheRestOfTheDestination)
{
    for (const int32_t origin : {1, 0})
    {
        SCOPED_TRACE(testing::Message() << "grab at " << origin << "," << origin);
        constexpr GraphicsFormat kBGRA8UNorm = 59;
        const uint32_t kept = rgba(1, 2, 3, 4), grabbed = rgba(9, 8, 7, 255);
        RenderSurfaceBase* source = device->CreateRenderColorSurface(0, 4, 4, 1, 1, -1, kTexDim2D, kBGRA8UNorm, 0);
        RenderSurfaceBase* destination = Color(4, 4);
        ASSERT_EQ(TextureOf(destination)->storageMode(), MTLStorageModePrivate);
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBGRA8Unorm, 4, 4, false);
        std::shared_ptr<MTLTexture> bgra = metal->newTextureWithDescriptor(descriptor);
        const std::vector<uint32_t> bgraPixels(16, rgba(7, 8, 9, 255));
        bgra->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, bgraPixels.data(), 16, 0);
        device->CopyNativeTexture(bgra.get(), TextureOf(source).get());
        device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, kept)).get(), TextureOf(destination).get());
        SetRenderTargetsSimple(*device, 1, &source, nullptr, 0, -1, 0, 0);
        device->GrabIntoRenderTexture(destination, nullptr, origin, origin, 2, 2);
        const std::vector<uint32_t> pixels = Read(TextureOf(destination));
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            const bool inside = i % 4 < 2 && i / 4 < 2;
            EXPECT_EQ(pixels[i], inside ? grabbed : kept) << "texel " << i;
        }
        SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
        device->DestroyRenderSurface(source);
    }
}

// The grab swaps a twin into the private destination; the old texture goes
// back to the heap once, and not before the older version that still shares
// it after a sampler change in the same frame is done with it.
TEST_F(MetalReadbackTest, ConvertingGrabsGiveTheOldTextureBackOnceItsLastVersionGoes)
{
    static std::vector<MTLTexture*> givenBack;
    static MetalTextureHeapHooks saved;
    saved = g_MetalTextureHeapHooks;
    const RestoreOnExit restoreHooks(g_MetalTextureHeapHooks);
    g_MetalTextureHeapHooks.releaseTexture = [](MTLTexture& texture)
    {
        givenBack.push_back(&texture);
        if (saved.releaseTexture != nullptr)
            saved.releaseTexture(texture);
    };
    constexpr GraphicsFormat kBGRA8UNorm = 59;
    struct Case
    {
        bool samplerChanged;
        size_t atGrab;
    } cases[] = {{false, 1}, {true, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "sampler changed " << c.samplerChanged);
        givenBack.clear();
        const TextureID id = device->CreateTextureID();
        RenderSurfaceBase* source = device->CreateRenderColorSurface(0, 4, 4, 1, 1, -1, kTexDim2D, kBGRA8UNorm, 0);
        RenderSurfaceBase* destination = device->CreateRenderColorSurface(id, 4, 4, 1, 1, -1, kTexDim2D, kRGBA8UNorm, kSurfaceCreateDynamicScale);
        MTLTexture* const old = TextureOf(destination).get();
        ASSERT_NE(old->heap(), nullptr);
        ASSERT_EQ(old->storageMode(), MTLStorageModePrivate);
        device->BeginFrame();
        device->EndFrame();
        device->PresentFrame();
        device->BeginFrame();
        if (c.samplerChanged)
            device->SetTextureParams(id, GfxSamplerParams{});
        SetRenderTargetsSimple(*device, 1, &source, nullptr, 0, -1, 0, 0);
        device->GrabIntoRenderTexture(destination, nullptr, 0, 0, 2, 2);
        ASSERT_NE(TextureOf(destination).get(), old);
        EXPECT_EQ(size_t(std::count(givenBack.begin(), givenBack.end(), old)), c.atGrab) << "at the grab";
        SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
        device->EndFrame();
        device->PresentFrame();
        for (int frame = 0; frame < 3; ++frame)
        {
            device->FinishCommands();
            device->BeginFrame();
            device->EndFrame();
            device->PresentFrame();
        }
        EXPECT_EQ(std::count(givenBack.begin(), givenBack.end(), old), 1) << "once the older frames completed";
        device->DestroyRenderSurface(destination);
        device->DestroyRenderSurface(source);
    }
}

// A grab into a private texture of another format goes through a shared twin
// that starts as the destination's copy. When that copy fails with its
// command buffer the grab stops: the twin's unwritten texels would replace
// every texel of the destination outside the rectangle.
TEST_F(MetalReadbackTest, ConvertingGrabsWhoseTwinCopyFailedLeaveTheDestination)
{
    constexpr GraphicsFormat kBGRA8UNorm = 59;
    const uint32_t kept = rgba(7, 70, 140, 255);
    RenderSurfaceBase* source = device->CreateRenderColorSurface(0, 4, 4, 1, 1, -1, kTexDim2D, kBGRA8UNorm, 0);
    RenderSurfaceBase* destination = device->CreateRenderColorSurface(0, 4, 4, 1, 1, -1, kTexDim2D, kRGBA8UNorm, kSurfaceCreateDynamicScale);
    ASSERT_EQ(TextureOf(destination)->storageMode(), MTLStorageModePrivate);
    device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, kept)).get(), TextureOf(destination).get());
    SetRenderTargetsSimple(*device, 1, &source, nullptr, 0, -1, 0, 0);
    device->FinishCommands();
    // The read of the source (one copy) and the twin's making pass; the copy
    // into the twin fails.
    static_cast<mtlvk::Device&>(*metal).context().failNextSubmissions(VK_ERROR_DEVICE_LOST, 1, 2);
    testing::internal::CaptureStderr();
    LogCapture log;
    device->GrabIntoRenderTexture(destination, nullptr, 1, 1, 2, 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("queue submission failed"), std::string::npos);
    EXPECT_TRUE(log.Contains("GrabPass failed")) << "the grab was to stop at the twin's copy";
    EXPECT_EQ(Read(TextureOf(destination)), std::vector<uint32_t>(16, kept));
    SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
    device->DestroyRenderSurface(destination);
    device->DestroyRenderSurface(source);
}

// Pixels of a format the CPU images cannot hold are not read back: reading
// answers false, and a grab through the CPU leaves its destination as it was
// instead of filling it with bytes nobody wrote.
TEST_F(MetalReadbackTest, TargetsOfFormatsWithoutImagesAreNotReadBack)
{
    constexpr GraphicsFormat kRGBA8SNorm = 12;
    ASSERT_FALSE(IsImageFormat(kRGBA8SNorm));
    const uint32_t untouched = rgba(1, 2, 3, 4);
    RenderSurfaceBase* source = device->CreateRenderColorSurface(0, 4, 4, 1, 1, -1, kTexDim2D, kRGBA8SNorm, 0);
    ASSERT_NE(TextureOf(source), nullptr);
    RenderSurfaceBase* destination = Color(4, 4);
    device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, untouched)).get(), TextureOf(destination).get());
    SetRenderTargetsSimple(*device, 1, &source, nullptr, 0, -1, 0, 0);

    std::vector<uint32_t> out(16, untouched);
    ImageReference image(kRGBA8UNorm, 4, 4, 16, out.data());
    EXPECT_FALSE(device->ReadPixels(image, 0, 0, 4, 4, 0, 0));
    EXPECT_EQ(out, std::vector<uint32_t>(16, untouched));

    device->GrabIntoRenderTexture(destination, nullptr, 1, 1, 2, 2);
    EXPECT_EQ(Read(TextureOf(destination)), std::vector<uint32_t>(16, untouched));
    SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
    device->DestroyRenderSurface(source);
}

// An image of a format the blitter cannot convert the target's pixels into
// gets nothing: reading answers false, with an error, and leaves the
// caller's bytes as they were, at the origin or at an offset.
TEST_F(MetalReadbackTest, ReadPixelsIntoImagesTheBlitterCannotFillAreRefused)
{
    constexpr GraphicsFormat kRGBA8SNorm = 12, kASTC4x4 = 130, kYUV = 141;
    const uint32_t untouched = rgba(1, 2, 3, 4);
    RenderSurfaceBase* color = Color(4, 4);
    device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, rgba(200, 100, 50, 255))).get(), TextureOf(color).get());
    SetRenderTargetsSimple(*device, 1, &color, nullptr, 0, -1, 0, 0);
    struct Case
    {
        GraphicsFormat format;
        int32_t destinationX, destinationY;
    } cases[] = {{kRGBA8SNorm, 0, 0}, {kRGBA8SNorm, 1, 2}, {kASTC4x4, 0, 0}, {kYUV, 0, 0}, {kYUV, 2, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << int32_t(c.format) << " at " << c.destinationX << "," << c.destinationY);
        std::vector<uint32_t> out(16, untouched);
        ImageReference image(c.format, 4, 4, 16, out.data());
        LogCapture log;
        EXPECT_FALSE(device->ReadPixels(image, 0, 0, 2, 2, c.destinationX, c.destinationY));
        EXPECT_EQ(out, std::vector<uint32_t>(16, untouched));
        EXPECT_TRUE(log.Contains("cannot convert"));
    }
    SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
}

// A surface drawn at half its size has a 2x2 texture under its 4x4: reads
// and grabs take their rows from the texture (bottom row first in the
// engine), and a rectangle past it is refused instead of handing on bytes
// nobody read.
TEST_F(MetalReadbackTest, ScaledTargetsAreReadFromTheirTexture)
{
    const uint32_t untouched = rgba(1, 2, 3, 4);
    // Metal rows from the top: row 0 holds 10 and 11, row 1 holds 12 and 13.
    const std::vector<uint32_t> pattern = {rgba(10, 0, 0, 255), rgba(11, 0, 0, 255), rgba(12, 0, 0, 255), rgba(13, 0, 0, 255)};
    ResetSurfaceResizeScale();
    RenderSurfaceBase* scaled = device->CreateRenderColorSurface(0, 4, 4, 1, 1, -1, kTexDim2D, kRGBA8UNorm, kSurfaceCreateDynamicScale);
    device->ResizeRenderSurface(scaled, 0.5f, 0.5f);
    ASSERT_EQ(TextureOf(scaled)->width(), 2u);
    device->CopyNativeTexture(SharedTexture(2, 2, pattern).get(), TextureOf(scaled).get());
    SetRenderTargetsSimple(*device, 1, &scaled, nullptr, 0, -1, 0, 0);
    struct Case
    {
        int32_t x, y, width, height;
        bool read;
        std::vector<uint32_t> expected;  // the image's rows, bottom first
    } cases[] = {
        {0, 0, 2, 2, true, {pattern[2], pattern[3], pattern[0], pattern[1]}},
        {1, 0, 1, 1, true, {pattern[3]}},
        {0, 1, 1, 1, true, {pattern[0]}},
        {0, 0, 4, 4, false, {}},
        {0, 2, 1, 1, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
        std::vector<uint32_t> out(size_t(c.width * c.height), untouched);
        ImageReference image(kRGBA8UNorm, c.width, c.height, c.width * 4, out.data());
        EXPECT_EQ(device->ReadPixels(image, c.x, c.y, c.width, c.height, 0, 0), c.read);
        EXPECT_EQ(out, c.read ? c.expected : std::vector<uint32_t>(out.size(), untouched));
    }

    // A grab of another format goes through the CPU and reads the same rows.
    constexpr GraphicsFormat kBGRA8UNorm = 59;
    RenderSurfaceBase* destination = device->CreateRenderColorSurface(0, 4, 4, 1, 1, -1, kTexDim2D, kBGRA8UNorm, 0);
    device->GrabIntoRenderTexture(destination, nullptr, 0, 1, 1, 1);
    EXPECT_EQ(Read(TextureOf(destination))[0], rgba(0, 0, 10, 255));

    SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
    device->DestroyRenderSurface(destination);
    device->DestroyRenderSurface(scaled);
    ResetSurfaceResizeScale();
}

// A back buffer that is missing or cannot be read back answers false and
// leaves the caller's image alone: true would hand on an image nobody read into.
TEST_F(MetalReadbackTest, ReadbackImageWithoutAReadableBackBufferAnswersFalse)
{
    constexpr GraphicsFormat kRGBA8SNorm = 12;
    const uint32_t untouched = rgba(1, 2, 3, 4);
    RenderSurfaceBase* unreadable = device->CreateRenderColorSurface(0, 4, 4, 1, 1, -1, kTexDim2D, kRGBA8SNorm, 0);
    ASSERT_NE(TextureOf(unreadable), nullptr);
    struct Case
    {
        const char* what;
        RenderSurfaceBase* backBuffer;
    } cases[] = {
        {"no back buffer", nullptr},
        {"back buffer of a format without images", unreadable},
    };
    for (const Case& c : cases)
    {
        device->SetBackBufferColorDepthSurface(c.backBuffer, nullptr);
        std::vector<uint32_t> out(4, untouched);
        ImageReference image(kRGBA8UNorm, 2, 2, 8, out.data());
        EXPECT_FALSE(device->ReadbackImage(image, 0, 0, 2, 2)) << c.what;
        EXPECT_EQ(out, std::vector<uint32_t>(4, untouched)) << c.what;
    }
    device->SetBackBufferColorDepthSurface(nullptr, nullptr);
    device->DestroyRenderSurface(unreadable);
}

// A multisampled surface left without its resolve texture (as when making it
// failed) holds no one value a texel to copy out: reads answer false with an
// error and leave the caller's bytes, and a grab copies nothing, instead of
// handing on bytes nobody read as success.
TEST_F(MetalReadbackTest, MultisampledSurfacesWithoutAResolveAreNotReadBack)
{
    const uint32_t untouched = rgba(1, 2, 3, 4);
    RenderSurfaceBase* multisampled = Color(4, 4, 4);
    ASSERT_NE(TextureOf(multisampled), nullptr);
    ASSERT_EQ(TextureOf(multisampled)->sampleCount(), 4u);
    AsMetalSurface(multisampled)->main.resolveTexture.reset();
    device->SetBackBufferColorDepthSurface(multisampled, nullptr);
    SetRenderTargetsSimple(*device, 1, &multisampled, nullptr, 0, -1, 0, 0);
    device->Clear(kGfxClearColor, ColorRGBA(1, 1, 1, 1), 1.0f, 0);
    for (const bool readPixels : {false, true})
    {
        SCOPED_TRACE(readPixels ? "ReadPixels" : "ReadbackImage");
        LogCapture log;
        std::vector<uint32_t> out(4, untouched);
        ImageReference image(kRGBA8UNorm, 2, 2, 8, out.data());
        EXPECT_FALSE(readPixels ? device->ReadPixels(image, 0, 0, 2, 2, 0, 0) : device->ReadbackImage(image, 0, 0, 2, 2));
        EXPECT_EQ(out, std::vector<uint32_t>(4, untouched));
        EXPECT_TRUE(log.Contains("multisampled"));
    }
    RenderSurfaceBase* destination = Color(4, 4);
    device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, untouched)).get(), TextureOf(destination).get());
    LogCapture log;
    device->GrabIntoRenderTexture(destination, nullptr, 0, 0, 4, 4);
    EXPECT_EQ(Read(TextureOf(destination)), std::vector<uint32_t>(16, untouched));
    EXPECT_TRUE(log.Contains("multisampled"));
    SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
    device->SetBackBufferColorDepthSurface(nullptr, nullptr);
}

// A layer's write-only drawable as the back buffer and the active target:
// reads and grabs log the write-only error and copy nothing; the drawable of
// a readable layer is read as any surface.
TEST_F(MetalReadbackTest, WriteOnlyDrawablesAreNotReadBack)
{
    const uint32_t drawn = rgba(40, 80, 120, 255), untouched = rgba(1, 2, 3, 4);
    const char* const message = "Metal: Cannot read pixels from write-only backbuffer. Uncheck 'Metal Write-Only Backbuffer' in PlayerSettings.";
    for (const bool writeOnly : {true, false})
    {
        SCOPED_TRACE(writeOnly ? "write-only layer" : "readable layer");
        auto layer = std::make_shared<CAMetalLayer>();
        layer->setDevice(metal.get());
        layer->setPixelFormat(MTLPixelFormatRGBA8Unorm);
        layer->setFramebufferOnly(writeOnly);
        layer->setDrawableSize({4, 4});
        std::shared_ptr<CAMetalDrawable> drawable = layer->nextDrawable();
        ASSERT_NE(drawable, nullptr);
        EXPECT_EQ(drawable->texture()->isFramebufferOnly(), writeOnly);
        device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, drawn)).get(), drawable->texture().get());
        RenderSurfaceBase* backBuffer = Color(4, 4);
        const std::shared_ptr<MTLTexture> own = TextureOf(backBuffer);
        AsMetalSurface(backBuffer)->main.texture = drawable->texture();
        device->SetBackBufferColorDepthSurface(backBuffer, nullptr);
        SetRenderTargetsSimple(*device, 1, &backBuffer, nullptr, 0, -1, 0, 0);
        const uint32_t expected = writeOnly ? untouched : drawn;

        LogCapture log;
        std::vector<uint32_t> out(4, untouched);
        ImageReference image(kRGBA8UNorm, 2, 2, 8, out.data());
        EXPECT_EQ(device->ReadbackImage(image, 0, 0, 2, 2), !writeOnly);
        EXPECT_EQ(out, std::vector<uint32_t>(4, expected));
        std::fill(out.begin(), out.end(), untouched);
        EXPECT_EQ(device->ReadPixels(image, 0, 0, 2, 2, 0, 0), !writeOnly);
        EXPECT_EQ(out, std::vector<uint32_t>(4, expected));
        RenderSurfaceBase* destination = Color(4, 4);
        device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, untouched)).get(), TextureOf(destination).get());
        device->GrabIntoRenderTexture(destination, nullptr, 0, 0, 4, 4);
        EXPECT_EQ(Read(TextureOf(destination)), std::vector<uint32_t>(16, expected));
        EXPECT_EQ(log.Contains(message), writeOnly);

        SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
        device->SetBackBufferColorDepthSurface(nullptr, nullptr);
        AsMetalSurface(backBuffer)->main.texture = own;
    }
}

// The stand-in is no Apple GPU: packed 16-bit data is made into RGBA8 textures,
// and RGB data of any GPU into RGBA; each must arrive with its pixels rather
// than as black.
TEST_F(MetalTextureUploadTest, SubstitutedFormatsArriveWithTheirPixels)
{
    struct Case
    {
        GraphicsFormat format;
        std::vector<uint8_t> pixel;
        MTLPixelFormat made;
        uint32_t expected;
    };
    const Case cases[] = {
        {68, {0x00, 0xF8}, MTLPixelFormatRGBA8Unorm, rgba(255, 0, 0, 255)},
        {70, {0xC1, 0x07}, MTLPixelFormatRGBA8Unorm, rgba(0, 255, 0, 255)},
        {71, {0x00, 0xF8}, MTLPixelFormatRGBA8Unorm, rgba(0, 0, 255, 0)},
        {72, {0x1F, 0x80}, MTLPixelFormatRGBA8Unorm, rgba(0, 0, 255, 255)},
        {15, {200, 0, 9}, MTLPixelFormatRGBA8Uint, rgba(200, 0, 9, 1)},
        {60, {1, 2, 3}, MTLPixelFormatRGBA8Snorm, rgba(3, 2, 1, 0x7F)},
    };
    for (const Case& c : cases)
    {
        const TextureID id = device->CreateTextureID();
        std::vector<uint8_t> data;
        for (int32_t i = 0; i < 16; ++i)
            data.insert(data.end(), c.pixel.begin(), c.pixel.end());
        LogCapture log;
        device->UploadTexture2D(id, kTexDim2D, data.data(), data.size(), 4, 4, c.format, 1, 0);
        const std::shared_ptr<MTLTexture> texture = TextureOfId(id);
        ASSERT_NE(texture, nullptr) << "format " << c.format;
        EXPECT_EQ(texture->pixelFormat(), c.made) << "format " << c.format;
        EXPECT_EQ(Read(texture), std::vector<uint32_t>(16, c.expected)) << "format " << c.format;
        EXPECT_TRUE(log.entries().empty()) << "format " << c.format;
        device->DeleteTexture(id);
    }
}

// RGB10A2 SInt data goes to an RGBA16 SInt texture and no conversion between
// them exists: every path keeps what the id had rather than a texture of zeros.
TEST_F(MetalTextureUploadTest, DataThatCannotBeConvertedIsRefused)
{
    constexpr GraphicsFormat kRGB10A2SInt = 77;
    const std::vector<uint8_t> rgb(4 * 4 * 4, 0x40);
    const uint32_t grey = rgba(90, 90, 90, 255);
    const TextureID id = device->CreateTextureID();
    device->UploadTexture2D(id, kTexDim2D, std::vector<uint32_t>(16, grey).data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
    const std::shared_ptr<MTLTexture> kept = TextureOfId(id);
    ASSERT_NE(kept, nullptr);

    LogCapture log;
    device->UploadTexture2D(id, kTexDim2D, rgb.data(), rgb.size(), 4, 4, kRGB10A2SInt, 1, 0);
    EXPECT_EQ(TextureOfId(id), kept) << "whole upload";
    EXPECT_EQ(log.Count("cannot be converted"), 1) << "whole upload";

    log.Clear();
    device->UploadTextureSubData2DFromBuffer(id, rgb.data(), rgb.size(), 0, 1, 1, 2, 2, kRGB10A2SInt);
    EXPECT_EQ(Read(kept), std::vector<uint32_t>(16, grey)) << "rectangle";
    EXPECT_EQ(log.Count("cannot be converted"), 1) << "rectangle";

    log.Clear();
    const TextureID loaded = device->CreateTextureID();
    TextureUploadJob* job = device->UploadTexture(loaded, kTexDim2D, rgb.data(), rgb.size(), 4, 4, kRGB10A2SInt, 1, 0);
    void* jobData = nullptr;
    ASSERT_TRUE(device->PrepareTextureUpload(*job, &jobData));
    device->ExecuteTextureUpload(*job, jobData);
    device->ReleaseTextureUploadData(jobData);
    device->FinishTextureUpload(job);
    EXPECT_EQ(TextureOfId(loaded), nullptr) << "asynchronous upload";
    EXPECT_EQ(log.Count("cannot be converted"), 1) << "asynchronous upload";
    device->DeleteTexture(id);
}

// A YUV2 texture (two bytes a pixel, each row its own) takes its rows as they
// are; the stand-in has no such format, so a texture that keeps what it is
// given, on caps of a GPU that samples YUV2, shows what Metal would hold.
TEST_F(MetalTextureUploadTest, YUV2ImagesArriveRowByRow)
{
    struct KeptTexture : ShapeOnlyTexture
    {
        using ShapeOnlyTexture::ShapeOnlyTexture;
        std::vector<uint8_t> bytes;
        NSUInteger bytesPerRow = 0;
        void replaceRegion(MTLRegion region, NSUInteger, NSUInteger, const void* data, NSUInteger rowBytes, NSUInteger) override
        {
            bytesPerRow = rowBytes;
            const auto* from = static_cast<const uint8_t*>(data);
            bytes.assign(from, from + rowBytes * region.size.height);
        }
    };
    struct KeepingDevice : StubMetalDevice
    {
        std::shared_ptr<KeptTexture> made;
        std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& d) override
        {
            made = std::make_shared<KeptTexture>(d, d.mipmapLevelCount);
            return made;
        }
    };
    constexpr GraphicsFormat kYUV2 = 141;
    std::vector<uint8_t> image(4 * 4 * 2);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i + 1);
    KeepingDevice metal;
    uint32_t& yuv2Usage = GetGraphicsCaps().formatUsage[kYUV2];
    const uint32_t savedUsage = yuv2Usage;
    yuv2Usage = 0x3;
    TextureUploadJob job;
    job.data = image.data();
    job.dataSize = image.size();
    job.width = job.height = 4;
    job.sourceFormat = kYUV2;
    const bool created = CreateTextureForUpload(metal, job, GetCurrentMetalUploadTarget());
    yuv2Usage = savedUsage;
    ASSERT_TRUE(created);
    ASSERT_NE(metal.made, nullptr);
    ASSERT_TRUE(UploadTextureData(job));
    EXPECT_EQ(metal.made->bytesPerRow, 8u);
    EXPECT_EQ(metal.made->bytes, image);
}

// A re-upload the device refuses (a format it cannot make, data it cannot
// convert) leaves the id the texture it had, as the client counts it.
TEST_F(MetalTextureUploadTest, RefusedReUploadsKeepTheIdsTexture)
{
    constexpr GraphicsFormat kRGB10A2SInt = 77, kYUV2 = 141;
    const uint32_t grey = rgba(90, 90, 90, 255);
    const std::vector<uint8_t> bytes(4 * 4 * 4, 7);
    for (const GraphicsFormat format : {kRGB10A2SInt, kYUV2})
    {
        SCOPED_TRACE(testing::Message() << "format " << format);
        const TextureID id = device->CreateTextureID();
        device->UploadTexture2D(id, kTexDim2D, std::vector<uint32_t>(16, grey).data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
        const std::shared_ptr<MTLTexture> kept = TextureOfId(id);
        ASSERT_NE(kept, nullptr);
        LogCapture log;
        device->UploadTexture2D(id, kTexDim2D, bytes.data(), bytes.size(), 4, 4, format, 1, 0);
        EXPECT_EQ(TextureOfId(id), kept);
        EXPECT_EQ(Read(TextureOfId(id))[0], grey);
        device->DeleteTexture(id);
    }
}

// An asynchronous upload without data takes what the synchronous one takes: an
// empty texture only when asked for one and the id has none, else nothing, and
// never a texture of zeros in place of the id's own.
TEST_F(MetalTextureUploadTest, AsynchronousUploadsWithoutDataMakeWhatTheSynchronousOnesMake)
{
    const struct
    {
        const char* name;
        uint32_t flags;
        bool idHasTexture;
        bool emptyTextureMade;
    } cases[] = {
        {"no data", 0, false, false},
        {"no data for an id with a texture", 0, true, false},
        {"an empty texture asked for", kUploadCreateEmptyWithoutData, false, true},
        {"an empty texture asked for an id with a texture", kUploadCreateEmptyWithoutData, true, false},
    };
    const std::vector<uint32_t> grey(16, rgba(90, 90, 90, 255));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TextureID id = device->CreateTextureID();
        if (c.idHasTexture)
            device->UploadTexture2D(id, kTexDim2D, grey.data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
        const std::shared_ptr<MTLTexture> kept = TextureOfId(id);
        TextureUploadJob* job = device->UploadTexture(id, kTexDim2D, nullptr, 0, 4, 4, kRGBA8UNorm, 1, c.flags);
        void* jobData = nullptr;
        if (device->PrepareTextureUpload(*job, &jobData))
            device->ExecuteTextureUpload(*job, jobData);
        device->ReleaseTextureUploadData(jobData);
        device->FinishTextureUpload(job);
        if (c.emptyTextureMade)
            EXPECT_NE(TextureOfId(id), nullptr);
        else
            EXPECT_EQ(TextureOfId(id), kept);
        device->DeleteTexture(id);
    }
}

// An empty texture asked for with data is a contradiction both paths answer
// alike, by making nothing: the asynchronous one made and filled a texture.
TEST_F(MetalTextureUploadTest, EmptyTexturesAskedForWithDataMakeNothingOnEitherPath)
{
    using Upload = void (*)(GfxDeviceMetal&, TextureID, const std::vector<uint32_t>&);
    const struct
    {
        const char* name;
        Upload upload;
    } paths[] = {
        {"synchronous",
         [](GfxDeviceMetal& d, TextureID id, const std::vector<uint32_t>& p) {
             d.UploadTexture2D(id, kTexDim2D, p.data(), 64, 4, 4, kRGBA8UNorm, 1, kUploadCreateEmptyWithoutData);
         }},
        {"asynchronous",
         [](GfxDeviceMetal& d, TextureID id, const std::vector<uint32_t>& p) {
             TextureUploadJob* job = d.UploadTexture(id, kTexDim2D, p.data(), 64, 4, 4, kRGBA8UNorm, 1, kUploadCreateEmptyWithoutData);
             void* jobData = nullptr;
             if (d.PrepareTextureUpload(*job, &jobData))
                 d.ExecuteTextureUpload(*job, jobData);
             d.ReleaseTextureUploadData(jobData);
             d.FinishTextureUpload(job);
         }},
    };
    const std::vector<uint32_t> grey(16, rgba(90, 90, 90, 255)), white(16, rgba(255, 255, 255, 255));
    for (const auto& path : paths)
        for (const bool idHasTexture : {false, true})
        {
            SCOPED_TRACE(testing::Message() << path.name << (idHasTexture ? ", id with a texture" : ", id without one"));
            const TextureID id = device->CreateTextureID();
            if (idHasTexture)
                device->UploadTexture2D(id, kTexDim2D, grey.data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
            const std::shared_ptr<MTLTexture> kept = TextureOfId(id);
            path.upload(*device, id, white);
            EXPECT_EQ(TextureOfId(id).get(), kept.get());
            if (kept != nullptr)
            {
                EXPECT_EQ(Read(kept)[0], grey[0]);
            }
            device->DeleteTexture(id);
        }
}

// The loading thread makes and fills the texture; it belongs to the id only
// once the device's thread finishes the job.
TEST_F(MetalTextureUploadTest, AsynchronousUploadsRegisterOnlyWhenFinished)
{
    const TextureID id = device->CreateTextureID();
    uint8_t outFlags[3] = {9, 9, 9};
    EXPECT_FALSE(device->CreateTexture2D(id, kTexDim3D, 4, 4, kRGBA8UNorm, 1, 0, outFlags));
    ASSERT_TRUE(device->CreateTexture2D(id, kTexDim2D, 4, 4, kRGBA8UNorm, 1, 0, outFlags));
    EXPECT_EQ(std::vector<uint8_t>(outFlags, outFlags + 3), (std::vector<uint8_t>{0, 1, 1}));

    const std::vector<uint32_t> pixels = MipChain(4, 3);
    TextureUploadJob* job = nullptr;
    TextureUploadJob* empty = nullptr;
    std::thread loader([&] {
        job = device->UploadTexture(id, kTexDim2D, pixels.data(), pixels.size() * 4, 4, 4, kRGBA8UNorm, 3, 0);
        void* jobData = nullptr;
        if (device->PrepareTextureUpload(*job, &jobData))
            device->ExecuteTextureUpload(*job, jobData);
        device->ReleaseTextureUploadData(jobData);
        empty = device->UploadTexture(id, kTexDim2D, pixels.data(), 0, 0, 4, kRGBA8UNorm, 1, 0);
        EXPECT_FALSE(device->PrepareTextureUpload(*empty, &jobData));
        EXPECT_EQ(jobData, nullptr);
    });
    loader.join();
    EXPECT_EQ(TextureOfId(id), nullptr);
    device->FinishTextureUpload(empty);
    EXPECT_EQ(TextureOfId(id), nullptr) << "a job that made nothing registers nothing";
    device->FinishTextureUpload(job);
    const std::shared_ptr<MTLTexture> texture = TextureOfId(id);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(Read(texture, 2), std::vector<uint32_t>(1, pixels.back()));
    EXPECT_TRUE(device->CreateTexture2D(id, kTexDim2D, 4, 4, kRGBA8UNorm, 1, 0, outFlags));
    EXPECT_EQ(outFlags[0], 1);
    device->DeleteTexture(id);
}
}  // namespace

// A staged update: the caller writes the staging buffer it is handed, and
// ending the update copies each region from there into its texture.
TEST_F(MetalTextureUploadTest, StagedUpdatesCopyEachRegionFromTheirStagingBuffer)
{
    const uint32_t black = rgba(0, 0, 0, 255);
    const TextureID first = device->CreateTextureID(), second = device->CreateTextureID();
    device->UploadTexture2D(first, kTexDim2D, std::vector<uint32_t>(16, black).data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
    device->UploadTexture2D(second, kTexDim2D, std::vector<uint32_t>(16, black).data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
    TextureUpdateRegion size;
    size.width = 4;
    size.height = 2;
    const int32_t update = device->UpdateTextureSubData(first, size);
    ASSERT_NE(update, 0);
    const TextureUpdateMapping mapping = device->BeginTextureUpdate(update);
    ASSERT_NE(mapping.data, nullptr);
    ASSERT_EQ(mapping.rowPitch, 16u);
    ASSERT_GE(mapping.slicePitch, 32u);
    const auto staged = [](int32_t x, int32_t y) { return rgba(uint8_t(10 + x), uint8_t(20 + y), 7, 255); };
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x)
            static_cast<uint32_t*>(mapping.data)[y * 4 + x] = staged(x, y);

    // {source x, y, width, height, texture, slice, mip, destination x, y}
    const TextureUpdateRegion regions[] = {
        {1, 0, 2, 2, first, 0, 0, 2, 1, 0},
        {0, 0, 4, 2, 0, 0, 0, 0, 0, 0},
        {3, 1, 1, 1, second, 0, 0, 0, 3, 0},
    };
    device->EndTextureUpdate(update, regions, 3);
    EXPECT_EQ(device->GetContext().GetOpenBlitEncoder(), nullptr) << "ending the update ends the blit encoder";
    const std::vector<uint32_t> a = Read(TextureOfId(first)), b = Read(TextureOfId(second));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
        {
            const bool inFirst = x >= 2 && y >= 1 && y < 3;
            EXPECT_EQ(a[size_t(y * 4 + x)], inFirst ? staged(x - 1, y - 1) : black) << x << "," << y;
            EXPECT_EQ(b[size_t(y * 4 + x)], x == 0 && y == 3 ? staged(3, 1) : black) << x << "," << y;
        }

    device->ForgetTextureUpdate(update);
    EXPECT_EQ(device->BeginTextureUpdate(update).data, nullptr);
    device->EndTextureUpdate(update, regions, 3);
    EXPECT_EQ(Read(TextureOfId(first)), a) << "a forgotten update copies nothing";
}

// A YUV2 texture's staging rows hold two bytes a pixel, a row a pixel row; the
// stand-in makes no YUV2 texture, so one that only has the shape stands in.
TEST_F(MetalTextureUploadTest, StagedUpdatesOfYUV2TexturesStageWholeRows)
{
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormat(240), 4, 4, false);
    ASSERT_EQ(MapMetalToGraphicsFormat(descriptor.pixelFormat), 141u);
    const TextureID id = device->CreateTextureID();
    RegisterTextureObject(id, std::make_shared<ShapeOnlyTexture>(descriptor, 1), device->GetVersionCounter());
    TextureUpdateRegion size;
    size.width = 4;
    size.height = 4;
    const int32_t update = device->UpdateTextureSubData(id, size);
    ASSERT_NE(update, 0);
    const TextureUpdateMapping mapping = device->BeginTextureUpdate(update);
    EXPECT_EQ(mapping.rowPitch, 8u);
    EXPECT_GE(mapping.slicePitch, 32u);
    device->ForgetTextureUpdate(update);
}

// Regions are the caller's: ones that reach past the staged rows or the
// destination level, and calls without regions, copy nothing.
TEST_F(MetalTextureUploadTest, StagedUpdateRegionsOutsideTheirBuffersCopyNothing)
{
    const uint32_t black = rgba(0, 0, 0, 255);
    const TextureID id = device->CreateTextureID();
    device->UploadTexture2D(id, kTexDim2D, std::vector<uint32_t>(16, black).data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
    TextureUpdateRegion size;
    size.width = 2;
    size.height = 2;
    const int32_t update = device->UpdateTextureSubData(id, size);
    ASSERT_NE(update, 0);
    const TextureUpdateMapping mapping = device->BeginTextureUpdate(update);
    ASSERT_NE(mapping.data, nullptr);
    std::fill_n(static_cast<uint32_t*>(mapping.data), mapping.slicePitch / 4, rgba(255, 255, 255, 255));
    struct Case
    {
        const char* name;
        TextureUpdateRegion region;
        int32_t count;
    } cases[] = {
        {"past the staged rows", {0, 1, 2, 2, id, 0, 0, 0, 0, 0}, 1},
        {"past the staged row", {1, 0, 2, 1, id, 0, 0, 0, 0, 0}, 1},
        {"negative source", {-1, 0, 1, 1, id, 0, 0, 0, 0, 0}, 1},
        {"past the level", {0, 0, 2, 2, id, 0, 0, 3, 3, 0}, 1},
        {"missing level", {0, 0, 1, 1, id, 0, 1, 0, 0, 0}, 1},
        {"missing slice", {0, 0, 1, 1, id, 1, 0, 0, 0, 0}, 1},
        {"no regions counted", {0, 0, 2, 2, id, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases)
    {
        device->EndTextureUpdate(update, &c.region, c.count);
        EXPECT_EQ(Read(TextureOfId(id)), std::vector<uint32_t>(16, black)) << c.name;
    }
    device->EndTextureUpdate(update, nullptr, 1);
    device->EndTextureUpdate(0, &cases[0].region, 1);
    EXPECT_EQ(Read(TextureOfId(id)), std::vector<uint32_t>(16, black));
    device->ForgetTextureUpdate(update);
}

// The staged rows hold texels of the texture the update was made for: a
// region naming a texture of other texels would have its rows read at the
// staged pitch, past them for wider texels, or its bytes taken for other
// texels. Such regions copy nothing; one into a texture of the same texels does.
TEST_F(MetalTextureUploadTest, StagedUpdateRegionsIntoTexturesOfOtherTexelsCopyNothing)
{
    constexpr GraphicsFormat kR8UNorm = 5, kRGBA8SRGB = 4;
    struct Case
    {
        GraphicsFormat staged, destination;
        uint32_t pixelBytes;
        bool copied;
    };
    const Case cases[] = {
        {kR8UNorm, kRGBA8UNorm, 4, false},
        {kRGBA8UNorm, kR8UNorm, 1, false},
        {kRGBA8SRGB, kRGBA8UNorm, 4, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "staged in " << c.staged << ", into " << c.destination);
        const auto upload = [&](GraphicsFormat format, uint32_t pixelBytes, uint8_t value) {
            const TextureID id = device->CreateTextureID();
            const std::vector<uint8_t> bytes(16 * pixelBytes, value);
            device->UploadTexture2D(id, kTexDim2D, bytes.data(), bytes.size(), 4, 4, format, 1, 0);
            return id;
        };
        const TextureID staging = upload(c.staged, c.staged == kR8UNorm ? 1 : 4, 3);
        const TextureID destination = upload(c.destination, c.pixelBytes, 7);
        TextureUpdateRegion size;
        size.width = 4;
        size.height = 4;
        const int32_t update = device->UpdateTextureSubData(staging, size);
        ASSERT_NE(update, 0);
        const TextureUpdateMapping mapping = device->BeginTextureUpdate(update);
        ASSERT_NE(mapping.data, nullptr);
        std::memset(mapping.data, 0xAA, mapping.slicePitch);
        const TextureUpdateRegion region = {0, 0, 4, 4, destination, 0, 0, 0, 0, 0};
        LogCapture log;
        device->EndTextureUpdate(update, &region, 1);
        EXPECT_EQ(ReadBytes(TextureOfId(destination), 0, 0, c.pixelBytes), std::vector<uint8_t>(16 * c.pixelBytes, c.copied ? 0xAA : 7));
        EXPECT_EQ(log.Contains("staged texels"), !c.copied);
        device->ForgetTextureUpdate(update);
    }
}

// Updates aimed at an id with no texture (never uploaded, or deleted) copy
// nothing and must leave no record behind: an empty one would refuse the
// id's empty creation and undo a pending delete.
TEST_F(MetalTextureUploadTest, UpdatesOfIdsWithoutATextureLeaveNoRecord)
{
    const std::vector<uint32_t> pixels(16, rgba(5, 6, 7, 255));
    const TextureID staging = device->CreateTextureID();
    device->UploadTexture2D(staging, kTexDim2D, pixels.data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
    TextureUpdateRegion size;
    size.width = 2;
    size.height = 2;
    const int32_t update = device->UpdateTextureSubData(staging, size);
    ASSERT_NE(update, 0);
    using Update = void (*)(GfxDeviceMetal&, TextureID, const std::vector<uint32_t>&, int32_t);
    const struct
    {
        const char* name;
        Update apply;
    } updates[] = {
        {"rectangle upload",
         [](GfxDeviceMetal& d, TextureID id, const std::vector<uint32_t>& p, int32_t) { d.UploadTextureSubData2DFromBuffer(id, p.data(), 16, 0, 0, 0, 2, 2, kRGBA8UNorm); }},
        {"staged update region",
         [](GfxDeviceMetal& d, TextureID id, const std::vector<uint32_t>&, int32_t u) {
             const TextureUpdateRegion region = {0, 0, 2, 2, id, 0, 0, 0, 0, 0};
             d.EndTextureUpdate(u, &region, 1);
         }},
    };
    for (const auto& u : updates)
    {
        SCOPED_TRACE(u.name);
        const TextureID fresh = device->CreateTextureID();
        u.apply(*device, fresh, pixels, update);
        EXPECT_EQ(GetTextureVersion(fresh, ~uint64_t(0)), nullptr);
        device->UploadTexture2D(fresh, kTexDim2D, nullptr, 0, 4, 4, kRGBA8UNorm, 1, kUploadCreateEmptyWithoutData);
        EXPECT_NE(TextureOfId(fresh), nullptr) << "empty creation after the update";

        const TextureID deleted = device->CreateTextureID();
        device->UploadTexture2D(deleted, kTexDim2D, pixels.data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
        device->SubmitCommands();
        device->DeleteTexture(deleted);
        ASSERT_TRUE(IsTextureDeletePending(deleted));
        u.apply(*device, deleted, pixels, update);
        EXPECT_TRUE(IsTextureDeletePending(deleted));
        EXPECT_EQ(device->GetNativeTexturePointer(deleted), nullptr);
        device->DeleteTexture(fresh);
    }
    device->ForgetTextureUpdate(update);
}

// Plug-ins and texture uploads reach the Metal objects behind ids and buffers.
TEST_F(MetalTextureUploadTest, NativePointersAreTheMetalObjects)
{
    const TextureID id = device->CreateTextureID();
    device->UploadTexture2D(id, kTexDim2D, std::vector<uint32_t>(16, 0).data(), 64, 4, 4, kRGBA8UNorm, 1, 0);
    ASSERT_NE(TextureOfId(id), nullptr);
    EXPECT_EQ(device->GetNativeTexturePointer(id), TextureOfId(id).get());
    EXPECT_EQ(device->GetNativeTexturePointer(device->CreateTextureID()), nullptr) << "an id without a texture";
    // Deleted in a later frame, the version stays for the frames in flight, but the id hands out nothing.
    device->SubmitCommands();
    device->DeleteTexture(id);
    ASSERT_TRUE(IsTextureDeletePending(id));
    EXPECT_EQ(device->GetNativeTexturePointer(id), nullptr) << "a deleted id";

    GfxBuffer* buffer = ZeroedBuffer(kGfxBufferTargetVertex, 4, 64);
    ASSERT_NE(static_cast<BufferMetal*>(buffer)->GetMetalBuffer(), nullptr);
    EXPECT_EQ(device->GetNativeBufferPointer(buffer), static_cast<BufferMetal*>(buffer)->GetMetalBuffer());
    EXPECT_EQ(device->GetNativeBufferPointer(nullptr), nullptr);
}

namespace
{
// A client answers a texture from the device's check on the upload's shape, on
// the calling thread: the check must agree with what the upload leaves, both ways.
TEST_F(MetalTextureUploadTest, RefusalCheckAgreesWithTheUpload)
{
    constexpr GraphicsFormat kRGB10A2SInt = 77, kRGB32Float = 51;
    constexpr uint32_t kCreateEmpty = 0x20;
    struct Case
    {
        const char* name;
        int32_t dimension;
        GraphicsFormat format;
        bool hasData;
        size_t size;
        int32_t width, height, depth;
        uint32_t flags;
        bool refused;
    } const cases[] = {
        {"2D", kTexDim2D, kRGBA8UNorm, true, 64, 4, 4, 1, 0, false},
        {"no width", kTexDim2D, kRGBA8UNorm, true, 64, 0, 4, 1, 0, true},
        {"short data", kTexDim2D, kRGBA8UNorm, true, 63, 4, 4, 1, 0, true},
        {"no data", kTexDim2D, kRGBA8UNorm, false, 64, 4, 4, 1, 0, true},
        {"empty on request", kTexDim2D, kRGBA8UNorm, false, 0, 4, 4, 1, kCreateEmpty, false},
        {"array", kTexDim2DArray, kRGBA8UNorm, true, 128, 4, 4, 2, 0, false},
        {"array short slice", kTexDim2DArray, kRGBA8UNorm, true, 120, 4, 4, 2, 0, true},
        {"array not convertible", kTexDim2DArray, kRGB10A2SInt, true, 128, 4, 4, 2, 0, true},
        {"cube", kTexDimCube, kRGBA8UNorm, true, 384, 4, 4, 1, 0, false},
        {"cube without a Metal format", kTexDimCube, kRGB32Float, true, 1152, 4, 4, 1, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const GfxDevice::TextureUploadShape shape{c.dimension, c.format, c.hasData, c.size, c.width, c.height, c.depth, 1, c.flags};
        EXPECT_EQ(device->RefusesTextureUpload(shape), c.refused);
        const std::vector<uint8_t> data(c.size + 1, 7);
        const void* bytes = c.hasData ? data.data() : nullptr;
        const TextureID id = device->CreateTextureID();
        LogCapture log;
        if (c.dimension == kTexDim2DArray)
            device->UploadTexture2DArray(id, bytes, c.size, c.width, c.height, c.depth, c.format, 1, c.flags);
        else if (c.dimension == kTexDimCube)
            device->UploadTextureCube(id, bytes, c.size, c.width, c.format, 1, c.flags);
        else
            device->UploadTexture2D(id, c.dimension, bytes, c.size, c.width, c.height, c.format, 1, c.flags);
        EXPECT_EQ(device->GetNativeTexturePointer(id) == nullptr, c.refused);
        device->DeleteTexture(id);
    }
}

// The client keeps the answer per id: a refused upload after an accepted one
// leaves the earlier texture, which the device still holds, and a deleted id
// starts afresh.
TEST_F(MetalTextureUploadTest, ClientKnowsWhichUploadsLeftNoTexture)
{
    constexpr GraphicsFormat kRGB10A2SInt = 77;
    std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, 2);
    CurrentGfxDeviceScope current(*device);
    const std::vector<uint8_t> data(128, 7);
    const auto upload = [&](TextureID id, GraphicsFormat format) {
        client->UploadTexture2DArray(id, data.data(), data.size(), 4, 4, 2, format, 1, 0);
    };
    LogCapture log;
    const TextureID refusedFirst = device->CreateTextureID(), acceptedFirst = device->CreateTextureID();
    upload(refusedFirst, kRGB10A2SInt);
    upload(acceptedFirst, kRGBA8UNorm);
    upload(acceptedFirst, kRGB10A2SInt);
    EXPECT_TRUE(client->IsTextureUploadRefused(refusedFirst));
    EXPECT_FALSE(client->IsTextureUploadRefused(acceptedFirst));
    client->FinishCommands();
    EXPECT_EQ(device->GetNativeTexturePointer(refusedFirst), nullptr);
    EXPECT_NE(device->GetNativeTexturePointer(acceptedFirst), nullptr);

    client->DeleteTexture(acceptedFirst);
    upload(acceptedFirst, kRGB10A2SInt);
    EXPECT_TRUE(client->IsTextureUploadRefused(acceptedFirst));
    upload(refusedFirst, kRGBA8UNorm);
    EXPECT_FALSE(client->IsTextureUploadRefused(refusedFirst));
    client->DeleteTexture(refusedFirst);
    client->DeleteTexture(acceptedFirst);
    client->FinishCommands();
}
} // namespace
