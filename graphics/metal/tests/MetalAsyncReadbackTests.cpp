#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxAsyncReadback.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLSync.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/metal/vulkan/Context.h"
#include "sdk/apple/metal/vulkan/Device.h"

namespace
{
constexpr GraphicsFormat kRGBA8UNorm = 8;

class MetalAsyncReadbackTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        MetalDeviceTest::SetUp();
        data = device->CreateAsyncReadbackData();
    }
    void TearDown() override
    {
        device->DeleteAsyncReadbackData(data);
        if (m_Buffer != nullptr)
            device->ReleaseBuffer(m_Buffer);
        ClearMetalTextureTable();
        MetalDeviceTest::TearDown();
    }
    void Finish()
    {
        device->UpdateAsyncReadback(data, true);
        EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kDone);
    }
    TextureID RegisterTexture(MTLTextureType type, NSUInteger side, NSUInteger depthOrLength, NSUInteger mips = 1,
                              MTLPixelFormat format = MTLPixelFormatRGBA8Unorm)
    {
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, side, side, false);
        descriptor.textureType = type;
        descriptor.depth = type == MTLTextureType3D ? depthOrLength : 1;
        descriptor.mipmapLevelCount = mips;
        descriptor.setStorageMode(MTLStorageModeShared);
        std::shared_ptr<MTLTexture> texture = metal->newTextureWithDescriptor(descriptor);
        const NSUInteger layers = type == MTLTextureType3D ? depthOrLength : 6;
        for (NSUInteger layer = 0; layer < layers; ++layer)
        {
            const std::vector<uint32_t> pixels(side * side, rgba(uint8_t(layer), 1, 2, 255));
            const bool volume = type == MTLTextureType3D;
            texture->replaceRegion(MTLRegionMake3D(0, 0, volume ? layer : 0, side, side, 1), 0, volume ? 0 : layer, pixels.data(), side * 4,
                                   side * side * 4);
        }
        const TextureID id = device->CreateTextureID();
        RegisterTextureObject(id, texture, device->GetVersionCounter());
        return id;
    }
    struct BufferAndFaceRequests
    {
        GfxAsyncReadbackRequest buffer;
        GfxAsyncReadbackRequest face;
    };
    // A buffer holding the bytes and a 2x2 cube texture, with a request for the whole buffer and one for the first face.
    BufferAndFaceRequests MakeBufferAndFaceRequests(const std::vector<uint8_t>& bytes)
    {
        GfxBufferDesc desc;
        desc.size = bytes.size();
        desc.bufferID = AllocateGfxBufferID();
        m_Buffer = device->CreateBuffer(desc);
        device->UpdateBuffer(m_Buffer, bytes.data(), kGfxBufferUpdateImmutable);
        const TextureID texture = RegisterTexture(MTLTextureTypeCube, 2, 0);
        device->FinishCommands();

        BufferAndFaceRequests requests;
        requests.buffer.id = desc.bufferID;
        requests.buffer.width = int32_t(bytes.size());
        requests.face.id = uint32_t(texture);
        requests.face.format = kRGBA8UNorm;
        requests.face.kind = kAsyncReadbackTexture2D;
        requests.face.width = 2;
        requests.face.height = 2;
        return requests;
    }
    // What the face request leaves in a destination of `size` bytes filled with 0xEE: the face's four pixels, then the rest untouched.
    static std::vector<uint8_t> FaceRequestResult(size_t size)
    {
        const std::vector<uint32_t> facePixels(4, rgba(0, 1, 2, 255));
        std::vector<uint8_t> result(size, 0xEE);
        std::memcpy(result.data(), facePixels.data(), facePixels.size() * 4);
        return result;
    }

    // The device's next command buffer, which the GPU holds until `gate` reaches `value`.
    std::shared_ptr<MTLCommandBuffer> HoldNextCommandBuffer(const std::shared_ptr<MTLSharedEvent>& gate, uint64_t value)
    {
        MetalContext& context = device->GetContext();
        if (MTLCommandBuffer* commandBuffer = context.GetCommandBuffer(true))
            commandBuffer->encodeWaitForEvent(gate, value);
        return context.GetCommandBufferRef();
    }
    // A request that finds no command buffer for its copy.
    void RequestWithNoCommandBuffer(GfxAsyncReadbackData* object, const GfxAsyncReadbackRequest& request)
    {
        static_cast<mtlvk::Device&>(*metal).context().failNextCommandBuffers(1);
        LogCapture log;
        device->RequestAsyncReadback(object, request);
    }

    GfxAsyncReadbackData* data = nullptr;
    GfxBuffer* m_Buffer = nullptr;
};

TEST_F(MetalAsyncReadbackTest, BufferRangesArriveFromTheCurrentVersion)
{
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i);
    GfxBufferDesc desc;
    desc.size = bytes.size();
    desc.bufferID = AllocateGfxBufferID();
    m_Buffer = device->CreateBuffer(desc);
    device->UpdateBuffer(m_Buffer, bytes.data(), kGfxBufferUpdateImmutable);

    std::vector<uint8_t> out(16, 0xEE);
    GfxAsyncReadbackRequest request;
    request.id = desc.bufferID;
    request.destination = out.data();
    request.x = 32;
    request.width = 16;
    device->RequestAsyncReadback(data, request);
    EXPECT_NE(data->status.load(), GfxAsyncReadbackData::kIdle);
    Finish();
    EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 48));
}

// A readback object deleted while its copy is in flight: the completion
// handler must not mark freed memory done.
TEST_F(MetalAsyncReadbackTest, DeletingAPendingReadbackOutlivesItsCompletion)
{
    std::vector<uint8_t> bytes(4096, 7);
    GfxBufferDesc desc;
    desc.size = bytes.size();
    desc.bufferID = AllocateGfxBufferID();
    m_Buffer = device->CreateBuffer(desc);
    device->UpdateBuffer(m_Buffer, bytes.data(), kGfxBufferUpdateImmutable);

    std::vector<uint8_t> out(bytes.size());
    GfxAsyncReadbackRequest request;
    request.id = desc.bufferID;
    request.destination = out.data();
    request.width = int32_t(bytes.size());
    for (int32_t i = 0; i < 8; ++i)
    {
        GfxAsyncReadbackData* pending = device->CreateAsyncReadbackData();
        device->RequestAsyncReadback(pending, request);
        device->DeleteAsyncReadbackData(pending);
    }
    device->FinishCommands();
    EXPECT_EQ(out, bytes);
}

// Metal copies buffers in whole 4-byte units: ranges at odd offsets and
// widths, up to the end of a buffer of odd size, read the units around them
// and hand back exactly the bytes asked for.
TEST_F(MetalAsyncReadbackTest, BufferRangesOfOddBoundsArriveExact)
{
    std::vector<uint8_t> bytes(63);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i + 1);
    GfxBufferDesc desc;
    desc.size = bytes.size();
    desc.bufferID = AllocateGfxBufferID();
    m_Buffer = device->CreateBuffer(desc);
    device->UpdateBuffer(m_Buffer, bytes.data(), kGfxBufferUpdateImmutable);
    const struct
    {
        int32_t x, width;
    } ranges[] = {{1, 2}, {3, 6}, {32, 5}, {58, 5}, {61, 2}, {0, 63}};
    for (const auto& range : ranges)
    {
        SCOPED_TRACE(testing::Message() << "x " << range.x << ", width " << range.width);
        std::vector<uint8_t> out(size_t(range.width), 0xEE);
        GfxAsyncReadbackRequest request;
        request.id = desc.bufferID;
        request.destination = out.data();
        request.x = range.x;
        request.width = range.width;
        testing::internal::CaptureStderr();
        device->RequestAsyncReadback(data, request);
        Finish();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("4-byte units"), std::string::npos) << errors;
        EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin() + range.x, bytes.begin() + range.x + range.width));
    }
}

// Private storage is rounded up to whole 4-byte units, and an upload up to
// the buffer's end fills the padding with whatever its staging held: a range
// reaching past the buffer's own bytes is refused, as any range outside it is.
TEST_F(MetalAsyncReadbackTest, BufferRangesPastTheBuffersBytesAreRefused)
{
    GetGraphicsCaps().isAppleGPU = false;
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    GfxBufferDesc desc;
    desc.size = bytes.size();
    desc.target = 0x10;
    desc.bufferID = AllocateGfxBufferID();
    m_Buffer = device->CreateBuffer(desc);
    device->UpdateBuffer(m_Buffer, bytes.data(), kGfxBufferUpdateImmutable);
    ASSERT_TRUE(static_cast<BufferMetal*>(m_Buffer)->GetCurrentVersion()->storage.IsPrivate());
    device->FinishCommands();
    const struct
    {
        int32_t x, width;
        bool accepted;
    } ranges[] = {{4, 2, true}, {0, 6, true}, {4, 4, false}, {6, 2, false}, {0, 8, false}};
    for (const auto& range : ranges)
    {
        SCOPED_TRACE(testing::Message() << "x " << range.x << ", width " << range.width);
        std::vector<uint8_t> out(size_t(range.width), 0xEE);
        GfxAsyncReadbackRequest request;
        request.id = desc.bufferID;
        request.destination = out.data();
        request.x = range.x;
        request.width = range.width;
        data->status = GfxAsyncReadbackData::kIdle;
        device->RequestAsyncReadback(data, request);
        if (range.accepted)
        {
            Finish();
            EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin() + range.x, bytes.begin() + range.x + range.width));
            continue;
        }
        device->UpdateAsyncReadback(data, true);
        EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kIdle);
        EXPECT_EQ(out, std::vector<uint8_t>(size_t(range.width), 0xEE));
    }
}

// A buffer may be a piece of a larger allocation: the bytes past its last
// whole unit come from the piece's own contents, not from the allocation's start.
TEST_F(MetalAsyncReadbackTest, BufferPiecesGiveTheirOwnLastBytes)
{
    constexpr NSUInteger kLength = 70, kOffset = 64;
    std::shared_ptr<MTLBuffer> whole = metal->newBufferWithLength(kLength, MTLResourceStorageModeShared);
    auto* bytes = static_cast<uint8_t*>(whole->contents());
    for (NSUInteger i = 0; i < kLength; ++i)
        bytes[i] = uint8_t(i + 1);
    GfxBufferDesc desc;
    desc.bufferID = AllocateGfxBufferID();
    m_Buffer = device->CreateBuffer(desc);
    auto* piece = static_cast<BufferMetal*>(m_Buffer);
    MetalScratchBufferArea area;
    SetAreaFromBuffer(area, whole, whole->contents(), kOffset, kLength - kOffset, 0);
    piece->AdoptArea(area);

    std::vector<uint8_t> out(kLength - kOffset, 0xEE);
    GfxAsyncReadbackRequest request;
    request.id = desc.bufferID;
    request.destination = out.data();
    request.width = int32_t(out.size());
    device->RequestAsyncReadback(data, request);
    Finish();
    EXPECT_EQ(out, std::vector<uint8_t>(bytes + kOffset, bytes + kLength));
}

// The copy runs later on the GPU: a write made right after the request goes
// to a new version and does not reach the bytes being read.
TEST_F(MetalAsyncReadbackTest, WritesAfterABufferRequestDoNotReachIt)
{
    const std::vector<uint8_t> before(256, 0x11), after(256, 0x22);
    GfxBufferDesc desc;
    desc.size = before.size();
    desc.bufferID = AllocateGfxBufferID();
    m_Buffer = device->CreateBuffer(desc);
    device->UpdateBuffer(m_Buffer, before.data(), kGfxBufferUpdateImmutable);

    std::vector<uint8_t> out(before.size(), 0xEE);
    GfxAsyncReadbackRequest request;
    request.id = desc.bufferID;
    request.destination = out.data();
    request.width = int32_t(before.size());
    device->RequestAsyncReadback(data, request);
    device->UpdateBufferById(desc.bufferID, after.data(), 0, after.size());
    Finish();
    EXPECT_EQ(out, before);
}

TEST_F(MetalAsyncReadbackTest, SlicesArriveOneAfterTheOther)
{
    struct Case
    {
        const char* name;
        MTLTextureType type;
        int32_t kind;
    };
    const Case cases[] = {{"cube faces 2 and 3", MTLTextureTypeCube, kAsyncReadbackTexture2D + 2},
                          {"volume slices 2 and 3", MTLTextureType3D, kAsyncReadbackTexture3D}};
    for (const Case& c : cases)
    {
        const TextureID id = RegisterTexture(c.type, 4, 5);
        std::vector<uint32_t> out(2 * 2 * 2, 0);
        GfxAsyncReadbackRequest request;
        request.id = uint32_t(id);
        request.destination = out.data();
        request.format = kRGBA8UNorm;
        request.kind = c.kind;
        request.x = 1;
        request.y = 1;
        request.z = 2;
        request.width = 2;
        request.height = 2;
        request.depth = 2;
        device->RequestAsyncReadback(data, request);
        Finish();
        const uint32_t two = rgba(2, 1, 2, 255), three = rgba(3, 1, 2, 255);
        EXPECT_EQ(out, (std::vector<uint32_t>{two, two, two, two, three, three, three, three})) << c.name;
    }
}

// A volume's lower levels hold fewer depth slices than its top level.
TEST_F(MetalAsyncReadbackTest, VolumeDepthRangesKeepInsideTheirLevel)
{
    const TextureID id = RegisterTexture(MTLTextureType3D, 4, 4, 3);
    struct Case
    {
        int32_t mip, z, depth;
        bool accepted;
    };
    const Case cases[] = {{0, 0, 4, true}, {1, 0, 2, true}, {1, 1, 2, false}, {1, 0, 4, false}, {2, 0, 1, true}, {2, 1, 1, false}};
    for (const Case& c : cases)
    {
        std::vector<uint32_t> out(4 * 4 * 4, 0);
        GfxAsyncReadbackRequest request;
        request.id = uint32_t(id);
        request.destination = out.data();
        request.format = kRGBA8UNorm;
        request.kind = kAsyncReadbackTexture3D;
        request.mip = c.mip;
        request.z = c.z;
        request.depth = c.depth;
        request.width = 4 >> c.mip;
        request.height = 4 >> c.mip;
        data->status = GfxAsyncReadbackData::kIdle;
        device->RequestAsyncReadback(data, request);
        device->UpdateAsyncReadback(data, true);
        EXPECT_EQ(data->status.load(), c.accepted ? GfxAsyncReadbackData::kDone : GfxAsyncReadbackData::kIdle)
            << "mip " << c.mip << ", slices " << c.z << " to " << c.z + c.depth - 1;
    }
}

// A multisampled target's samples cannot be copied into a buffer; its
// pixels are in the resolve texture beside them, which the readback reads.
TEST_F(MetalAsyncReadbackTest, MultisampledTargetsArriveFromTheirResolvedPixels)
{
    const TextureID id = device->CreateTextureID();
    RenderSurfaceMetal& target = *AsMetalSurface(Color(2, 2, 4, id));
    ASSERT_NE(target.main.resolveTexture, nullptr);
    const std::vector<uint32_t> pixels = {rgba(1, 2, 3, 255), rgba(4, 5, 6, 255), rgba(7, 8, 9, 255), rgba(10, 11, 12, 255)};
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(target.main.resolveTexture->pixelFormat(), 2, 2, false);
    descriptor.setStorageMode(MTLStorageModeShared);
    const std::shared_ptr<MTLTexture> resolved = metal->newTextureWithDescriptor(descriptor);
    resolved->replaceRegion(MTLRegionMake2D(0, 0, 2, 2), 0, 0, pixels.data(), 8, 0);
    MTLBlitCommandEncoder* blit = device->GetContext().GetBlitEncoder();
    ASSERT_NE(blit, nullptr);
    blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
        resolved.get(), 0, 0, MTLOriginMake(0, 0, 0), MTLSizeMake(2, 2, 1), target.main.resolveTexture.get(), 0, 0, MTLOriginMake(0, 0, 0));
    device->FinishCommands();

    std::vector<uint32_t> out(4, 0);
    GfxAsyncReadbackRequest request;
    request.id = uint32_t(id);
    request.destination = out.data();
    request.format = kRGBA8UNorm;
    request.kind = kAsyncReadbackTexture2D;
    request.width = 2;
    request.height = 2;
    device->RequestAsyncReadback(data, request);
    Finish();
    EXPECT_EQ(out, pixels);
}

// Samples are not texels: a multisampled texture, one the id holds with no
// resolve, has nothing a buffer copy takes, and its readback is rejected
// rather than reported done with the destination unwritten.
TEST_F(MetalAsyncReadbackTest, MultisampledTexturesAreRejected)
{
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, false);
    descriptor.textureType = MTLTextureType2DMultisample;
    descriptor.sampleCount = 4;
    descriptor.usage = MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
    descriptor.setStorageMode(MTLStorageModePrivate);
    std::shared_ptr<MTLTexture> multisampled = metal->newTextureWithDescriptor(descriptor);
    ASSERT_NE(multisampled, nullptr);
    const TextureID id = device->CreateTextureID();
    RegisterTextureObject(id, multisampled, device->GetVersionCounter());
    const uint32_t untouched = rgba(9, 9, 9, 9);
    std::vector<uint32_t> out(16, untouched);
    GfxAsyncReadbackRequest request;
    request.id = uint32_t(id);
    request.destination = out.data();
    request.format = kRGBA8UNorm;
    request.kind = kAsyncReadbackTexture2D;
    request.width = 4;
    request.height = 4;
    data->status = GfxAsyncReadbackData::kDone;
    LogCapture log;
    testing::internal::CaptureStderr();
    device->RequestAsyncReadback(data, request);
    device->UpdateAsyncReadback(data, true);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("samples a texel"), std::string::npos) << errors;
    EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kIdle);
    EXPECT_TRUE(log.Contains("multisampled"));
    EXPECT_EQ(out, std::vector<uint32_t>(16, untouched));
}

// A texture whose pixels the blitter cannot convert into the requested
// format is refused (idle) with an error: done would hand on bytes nobody wrote.
TEST_F(MetalAsyncReadbackTest, ConversionsTheBlitterRefusesAreRejected)
{
    constexpr GraphicsFormat kYUV = 141;
    struct Case
    {
        const char* what;
        MTLPixelFormat textureFormat;
        GraphicsFormat requested;
        bool accepted;
    } cases[] = {
        {"RGBA8 into RGBA8", MTLPixelFormatRGBA8Unorm, kRGBA8UNorm, true},
        {"RGBA8 SNorm into RGBA8", MTLPixelFormatRGBA8Snorm, kRGBA8UNorm, false},
        {"RGBA8 into YUV", MTLPixelFormatRGBA8Unorm, kYUV, false},
    };
    const uint32_t untouched = rgba(9, 9, 9, 9);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const TextureID id = RegisterTexture(MTLTextureTypeCube, 2, 0, 1, c.textureFormat);
        std::vector<uint32_t> out(4, untouched);
        GfxAsyncReadbackRequest request;
        request.id = uint32_t(id);
        request.destination = out.data();
        request.format = c.requested;
        request.kind = kAsyncReadbackTexture2D;
        request.width = 2;
        request.height = 2;
        data->status = GfxAsyncReadbackData::kDone;
        LogCapture log;
        device->RequestAsyncReadback(data, request);
        device->UpdateAsyncReadback(data, true);
        EXPECT_EQ(data->status.load(), c.accepted ? GfxAsyncReadbackData::kDone : GfxAsyncReadbackData::kIdle);
        EXPECT_EQ(log.Contains("cannot convert"), !c.accepted);
        EXPECT_EQ(out[0] != untouched, c.accepted);
    }
}

// A command buffer that fails still runs its completion handlers: the copy
// never ran, so the readback reports failure (idle) and leaves the caller's
// bytes alone instead of handing on unfilled staging memory as done.
TEST_F(MetalAsyncReadbackTest, FailedCommandBuffersReportFailureNotDone)
{
    const std::vector<uint8_t> bytes(64, 0x5A);
    const BufferAndFaceRequests requests = MakeBufferAndFaceRequests(bytes);
    const struct
    {
        const char* what;
        GfxAsyncReadbackRequest request;
        std::vector<uint8_t> expected;
    } cases[] = {{"buffer", requests.buffer, bytes}, {"texture", requests.face, FaceRequestResult(bytes.size())}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out(bytes.size(), 0xEE);
        GfxAsyncReadbackRequest request = c.request;
        request.destination = out.data();
        static_cast<mtlvk::Device&>(*metal).context().failNextSubmissions(VK_ERROR_DEVICE_LOST, 1);
        device->RequestAsyncReadback(data, request);
        device->UpdateAsyncReadback(data, true);
        EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kIdle);
        EXPECT_EQ(out, std::vector<uint8_t>(bytes.size(), 0xEE));
        // The next request runs again.
        device->RequestAsyncReadback(data, request);
        Finish();
        EXPECT_EQ(out, c.expected);
    }
}

// A request whose copy finds no command buffer to go in is never filled: its
// status says failure, not the done an earlier request of the same object
// left, and the caller's bytes stay as they were. The next request runs.
TEST_F(MetalAsyncReadbackTest, RequestsWithNoCommandBufferReportFailureNotDone)
{
    std::vector<uint8_t> bytes(16, 0x5A);
    const BufferAndFaceRequests requests = MakeBufferAndFaceRequests(bytes);
    const struct
    {
        const char* what;
        GfxAsyncReadbackRequest request;
        std::vector<uint8_t> expected;
    } cases[] = {{"buffer", requests.buffer, bytes}, {"texture", requests.face, FaceRequestResult(bytes.size())}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out(bytes.size(), 0xEE);
        GfxAsyncReadbackRequest request = c.request;
        request.destination = out.data();
        device->RequestAsyncReadback(data, request);
        Finish();
        std::fill(out.begin(), out.end(), 0xEE);
        static_cast<mtlvk::Device&>(*metal).context().failNextCommandBuffers(1);
        {
            LogCapture log;
            device->RequestAsyncReadback(data, request);
        }
        device->UpdateAsyncReadback(data, true);
        EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kIdle);
        EXPECT_EQ(out, std::vector<uint8_t>(bytes.size(), 0xEE));
        device->RequestAsyncReadback(data, request);
        Finish();
        EXPECT_EQ(out, c.expected) << "the next request";
    }
}

// An object asked again while its earlier request is in flight shows the
// latest request's outcome: the earlier completion neither marks a failed
// request done nor a pending one done before its own copy landed.
TEST_F(MetalAsyncReadbackTest, EarlierCompletionsLeaveTheLatestRequestsStatus)
{
    const std::vector<uint8_t> bytes(16, 0x5A);
    const BufferAndFaceRequests requests = MakeBufferAndFaceRequests(bytes);
    for (const bool latestFails : {true, false})
    {
        SCOPED_TRACE(latestFails ? "the latest request found no command buffer" : "the latest request is in flight");
        std::vector<uint8_t> earlierOut(bytes.size(), 0xEE), latestOut(bytes.size(), 0xEE);
        GfxAsyncReadbackRequest earlier = requests.buffer;
        earlier.destination = earlierOut.data();
        GfxAsyncReadbackRequest latest = requests.face;
        latest.destination = latestOut.data();
        // The earlier copy runs once the latest request was made.
        const std::shared_ptr<MTLSharedEvent> gate = metal->newSharedEvent();
        const std::shared_ptr<MTLCommandBuffer> earlierWork = HoldNextCommandBuffer(gate, 1);
        device->RequestAsyncReadback(data, earlier);
        std::shared_ptr<MTLCommandBuffer> latestWork;
        std::atomic<int32_t> statusBeforeLatestCompletion{-1};
        if (latestFails)
            RequestWithNoCommandBuffer(data, latest);
        else
        {
            // Runs after the earlier request's completion and before the latest's.
            MetalContext& context = device->GetContext();
            context.GetCommandBuffer(true)->addCompletedHandler([&](MTLCommandBuffer*) { statusBeforeLatestCompletion = data->status.load(); });
            latestWork = context.GetCommandBufferRef();
            device->RequestAsyncReadback(data, latest);
        }
        gate->setSignaledValue(1);
        earlierWork->waitUntilCompleted();
        if (latestWork != nullptr)
            latestWork->waitUntilCompleted();
        EXPECT_EQ(earlierOut, bytes);
        if (latestFails)
        {
            EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kIdle);
            EXPECT_EQ(latestOut, std::vector<uint8_t>(bytes.size(), 0xEE));
        }
        else
        {
            EXPECT_EQ(statusBeforeLatestCompletion.load(), GfxAsyncReadbackData::kPending);
            EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kDone);
            EXPECT_EQ(latestOut, FaceRequestResult(bytes.size()));
        }
    }
}

// The earlier request's completion handler points at the object: deleting
// the object after a failed request waits for it as for a pending one.
TEST_F(MetalAsyncReadbackTest, DeletingAfterAFailedRequestOutlivesAnEarlierCompletion)
{
    const std::vector<uint8_t> bytes(16, 0x5A);
    const BufferAndFaceRequests requests = MakeBufferAndFaceRequests(bytes);
    std::vector<uint8_t> out(bytes.size(), 0xEE);
    GfxAsyncReadbackRequest request = requests.buffer;
    request.destination = out.data();
    const std::shared_ptr<MTLSharedEvent> gate = metal->newSharedEvent();
    GfxAsyncReadbackData* object = device->CreateAsyncReadbackData();
    const std::shared_ptr<MTLCommandBuffer> earlierWork = HoldNextCommandBuffer(gate, 1);
    device->RequestAsyncReadback(object, request);
    RequestWithNoCommandBuffer(object, request);
    // The GPU lets the earlier copy run while the delete is under way.
    std::thread release([&gate] { gate->setSignaledValue(1); });
    device->DeleteAsyncReadbackData(object);
    release.join();
    earlierWork->waitUntilCompleted();
    EXPECT_EQ(out, bytes);
}

// A deleted texture waits for its frames to complete before it goes, but it is
// gone for new work: a readback asked for after the deletion finds nothing to
// read, as for an id that names no texture, and fills nothing.
TEST_F(MetalAsyncReadbackTest, ATextureDeletedBeforeItsRequestIsNotReadBack)
{
    const std::vector<uint8_t> bytes(16, 0x33);
    BufferAndFaceRequests requests = MakeBufferAndFaceRequests(bytes);
    std::vector<uint8_t> out(16, 0xEE);
    requests.face.destination = out.data();
    ASSERT_NE(GetTextureVersion(TextureID(requests.face.id), ~uint64_t(0)), nullptr);
    device->DeleteTexture(TextureID(requests.face.id));
    ASSERT_NE(GetTextureVersion(TextureID(requests.face.id), ~uint64_t(0)), nullptr) << "the deletion waits for the sweep";
    data->status = GfxAsyncReadbackData::kIdle;
    device->RequestAsyncReadback(data, requests.face);
    device->UpdateAsyncReadback(data, true);
    EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kIdle);
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
}

TEST_F(MetalAsyncReadbackTest, RejectedRequestsLeaveOrResetTheStatus)
{
    const TextureID id = RegisterTexture(MTLTextureTypeCube, 4, 0);
    std::vector<uint32_t> out(64);
    GfxAsyncReadbackRequest request;
    request.id = uint32_t(id);
    request.destination = out.data();
    request.format = kRGBA8UNorm;
    request.kind = kAsyncReadbackTexture2D;
    request.width = 4;
    request.height = 4;
    request.z = 5;
    request.depth = 2;  // faces 5 and 6: past the cube
    // Invalid regions and missing resources leave the status as it was.
    data->status = GfxAsyncReadbackData::kDone;
    device->RequestAsyncReadback(data, request);
    EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kDone);
    request.id = 0x7FFF;  // no such texture
    request.depth = 1;
    device->RequestAsyncReadback(data, request);
    EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kDone);
    // Unknown kinds are rejected: idle.
    data->status = GfxAsyncReadbackData::kPending;
    request.kind = 6;
    device->RequestAsyncReadback(data, request);
    EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kIdle);
    // Without waiting, an update returns at once.
    data->status = GfxAsyncReadbackData::kPending;
    device->UpdateAsyncReadback(data, false);
    EXPECT_EQ(data->status.load(), GfxAsyncReadbackData::kPending);
    data->status = GfxAsyncReadbackData::kIdle;
}
}  // namespace

namespace
{
// A buffer the GPU was told to fill in a frame whose command buffer failed
// never got those bytes: a readback of it, later and itself run, reports
// failure rather than the bytes the buffer held before, whether a read
// already found the failure or not, and whether the failure was known when
// the readback was asked for. Work of other buffers failing leaves a copy
// that landed readable.
TEST_F(MetalAsyncReadbackTest, BuffersWhoseGpuWriteFailedReportFailure)
{
    enum Failure { kTheCopy, kTheCopyReadFirst, kTheCopySent, kOtherWork };
    struct Case
    {
        const char* what;
        Failure failure;
        int32_t status;
    } cases[] = {
        {"the copy failed", kTheCopy, GfxAsyncReadbackData::kIdle},
        {"the copy failed, a read found it", kTheCopyReadFirst, GfxAsyncReadbackData::kIdle},
        {"the copy failed, sent but not waited for", kTheCopySent, GfxAsyncReadbackData::kIdle},
        {"other work failed after the copy", kOtherWork, GfxAsyncReadbackData::kDone},
    };
    const std::vector<uint8_t> old(16, 0xAB);
    const std::vector<uint8_t> copied(16, 0x5A);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GfxBuffer* buffers[4] = {};
        for (int32_t i = 0; i < 4; ++i)
        {
            GfxBufferDesc desc;
            desc.size = old.size();
            desc.bufferID = AllocateGfxBufferID();
            buffers[i] = device->CreateBuffer(desc);
            device->UpdateBuffer(buffers[i], i % 2 == 0 ? copied.data() : old.data(), kGfxBufferUpdateImmutable);
        }
        device->FinishCommands();
        device->CopyBuffer(buffers[0]->GetBufferID(), buffers[1]->GetBufferID());
        if (c.failure == kOtherWork)
        {
            device->FinishCommands();
            device->CopyBuffer(buffers[2]->GetBufferID(), buffers[3]->GetBufferID());
        }
        static_cast<mtlvk::Device&>(*metal).context().failNextSubmissions(VK_ERROR_DEVICE_LOST, 1);
        testing::internal::CaptureStderr();
        if (c.failure == kTheCopySent)
            device->SubmitCommands();
        else
            device->FinishCommands();
        std::vector<uint8_t> out(old.size(), 0xEE);
        if (c.failure == kTheCopyReadFirst)
            device->GetBufferDataById(buffers[1]->GetBufferID(), out.data(), out.size(), 0);
        GfxAsyncReadbackRequest request;
        request.id = buffers[1]->GetBufferID();
        request.width = int32_t(old.size());
        request.destination = out.data();
        device->RequestAsyncReadback(data, request);
        device->UpdateAsyncReadback(data, true);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(data->status.load(), c.status);
        EXPECT_EQ(out, c.status == GfxAsyncReadbackData::kDone ? copied : std::vector<uint8_t>(old.size(), 0xEE));
        data->status = GfxAsyncReadbackData::kIdle;
        for (GfxBuffer* buffer : buffers)
        {
            const GfxBufferID id = buffer->GetBufferID();
            device->ReleaseBuffer(buffer);
            ReleaseGfxBufferID(id);
        }
    }
}
}  // namespace
