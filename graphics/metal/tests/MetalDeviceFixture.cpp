#include "graphics/metal/tests/MetalDeviceFixture.h"

#include <cstring>

#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/MetalCaps.h"
#include "graphics/metal/MetalFrameCounters.h"
#include "graphics/metal/MetalScratchBufferArea.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLPipeline.h"
#include "sdk/apple/metal/MTLRenderPass.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
constexpr GraphicsFormat kRGBA8UNorm = 8;
constexpr GraphicsFormat kDepth32 = 93;
}  // namespace

// Advances the counter until it is strictly greater than the last completed frame. With frame 5
// and last completed 7, it stops at 8; if the counter is already ahead, nothing changes.
void LeaveNoFrameCompletedAhead()
{
    while (GetMetalFrameNumber() <= GetMetalLastCompletedFrame())
        AdvanceMetalFrameNumber();
}

// The cast is unchecked, so the buffer must really be a BufferMetal. The reference points into the
// version that is current at the time of the call, so fetch it again after updating the buffer.
const MetalScratchBufferArea& StorageOf(GfxBuffer* buffer)
{
    return static_cast<BufferMetal*>(buffer)->GetCurrentVersion()->storage;
}

void MetalDeviceTest::SetUp()
{
    metal = MTLCopySystemDefaultDevice();
    ASSERT_NE(metal, nullptr);
    // The caps are global state, so they must be copied before the next call overwrites them.
    m_SavedCaps = GetGraphicsCaps();
    InitializeMetalCaps(GetGraphicsCaps(), *metal, GetMetalCapsInputs());
    device = std::make_unique<GfxDeviceMetal>(MemLabelId::GfxDevice, metal->newCommandQueue());
}

void MetalDeviceTest::TearDown()
{
    for (GfxBuffer* buffer : m_Buffers)
        device->ReleaseBuffer(buffer);
    // Pending commands are finished before the surfaces go, and both lists are emptied through the
    // device while it still exists.
    device->FinishCommands();
    for (RenderSurfaceBase* surface : m_Surfaces)
        device->DestroyRenderSurface(surface);
    device.reset();
    SetGfxDevice(nullptr);
    GetGraphicsCaps() = m_SavedCaps;
    LeaveNoFrameCompletedAhead();
}

GfxBuffer* MetalDeviceTest::ZeroedBuffer(uint32_t target, uint32_t stride, uint64_t size)
{
    GfxBufferDesc desc;
    desc.size = size;
    desc.stride = stride;
    desc.target = target;
    desc.bufferID = AllocateGfxBufferID();
    GfxBuffer* buffer = device->CreateBuffer(desc);
    std::vector<uint8_t> zeros(size, 0);
    device->UpdateBuffer(buffer, zeros.data(), kGfxBufferUpdateImmutable);
    // Recorded for TearDown to release, so a test must not release the buffer itself.
    m_Buffers.push_back(buffer);
    return buffer;
}

RenderSurfaceBase* MetalDeviceTest::Color(int32_t width, int32_t height, int32_t samples, TextureID id)
{
    m_Surfaces.push_back(device->CreateRenderColorSurface(id, width, height, samples, 1, -1, kTexDim2D, kRGBA8UNorm, 0));
    return m_Surfaces.back();
}

RenderSurfaceBase* MetalDeviceTest::Depth(int32_t width, int32_t height, int32_t samples)
{
    m_Surfaces.push_back(device->CreateRenderDepthSurface(0, width, height, samples, 1, kTexDim2D, kDepth32, 0));
    return m_Surfaces.back();
}

const std::shared_ptr<MTLTexture>& MetalDeviceTest::TextureOf(RenderSurfaceBase* surface)
{
    return AsMetalSurface(surface)->main.texture;
}

std::vector<uint8_t> MetalDeviceTest::ReadBytes(const std::shared_ptr<MTLTexture>& texture, uint32_t level, uint32_t slice, uint32_t pixelBytes)
{
    // The copy below runs on a different queue, and Metal does not order work between queues by
    // itself. Rendering must therefore be finished first, or the copy could read old contents.
    device->FinishCommands();
    // Each mip level halves the size, with a floor of one texel: a width of 5 gives 2 at level 1,
    // and at level 3 the shift gives 0, which becomes 1.
    const NSUInteger width = std::max<NSUInteger>(1, texture->width() >> level);
    const NSUInteger height = std::max<NSUInteger>(1, texture->height() >> level);
    const NSUInteger bytes = width * height * pixelBytes;
    // Shared storage lets the CPU read the result through contents(), which is valid only after
    // the wait below.
    std::shared_ptr<MTLBuffer> buffer = metal->newBufferWithLength(bytes, MTLResourceStorageModeShared);
    std::shared_ptr<MTLCommandQueue> queue = metal->newCommandQueue();
    std::shared_ptr<MTLCommandBuffer> commandBuffer = queue->commandBuffer();
    std::shared_ptr<MTLBlitCommandEncoder> blit = commandBuffer->blitCommandEncoder();
    blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
        texture.get(), slice, level, {0, 0, 0}, {width, height, 1}, buffer.get(), 0, width * pixelBytes, bytes);
    blit->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    std::vector<uint8_t> out(bytes);
    std::memcpy(out.data(), buffer->contents(), bytes);
    return out;
}

std::vector<uint32_t> MetalDeviceTest::Read(const std::shared_ptr<MTLTexture>& texture, uint32_t level, uint32_t slice)
{
    const std::vector<uint8_t> bytes = ReadBytes(texture, level, slice);
    std::vector<uint32_t> pixels(bytes.size() / 4);
    // Bytes are reinterpreted, not converted. On a little-endian CPU red lands in the lowest byte,
    // so opaque red in an RGBA8 texture reads as 0xFF0000FF.
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    return pixels;
}

std::vector<float> MetalDeviceTest::ReadDepth(const std::shared_ptr<MTLTexture>& texture)
{
    // The texture must hold 32-bit float depth, since the raw bits are taken as floats.
    const std::vector<uint8_t> bytes = ReadBytes(texture, 0, 0);
    std::vector<float> depths(bytes.size() / 4);
    std::memcpy(depths.data(), bytes.data(), bytes.size());
    return depths;
}

std::shared_ptr<MTLTexture> MetalDeviceTest::SharedTexture(int32_t width, int32_t height, const std::vector<uint32_t>& pixels)
{
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, width, height, false);
    descriptor.usage = MTLTextureUsageShaderRead;
    std::shared_ptr<MTLTexture> texture = metal->newTextureWithDescriptor(descriptor);
    // Rows are tightly packed, so pixels must hold at least width * height entries; no size check
    // is made here.
    texture->replaceRegion(MTLRegionMake2D(0, 0, width, height), 0, 0, pixels.data(), NSUInteger(width) * 4, 0);
    return texture;
}

void MetalDeviceTest::DrawOnStandIn(RenderSurfaceBase* target, const StandInDraw& draw)
{
    NSErrorPtr error;
    auto library = metal->newLibraryWithSource(draw.shaders, MTLCompileOptions(), &error);
    // Success is judged by the library, not by the error, because Metal may also report warnings
    // there. A failed assertion only returns from this function, so the caller carries on.
    ASSERT_TRUE(library) << (error ? error->localizedDescription() : "");
    MTLRenderPipelineDescriptor pd;
    pd.vertexFunction = library->newFunctionWithName(draw.vertexEntry);
    pd.fragmentFunction = library->newFunctionWithName(draw.fragmentEntry);
    pd.vertexDescriptor = draw.layout;
    // Must match the target's pixel format. The sample count stays at its default of one, so the
    // target should be single-sampled.
    pd.colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
    auto pipeline = metal->newRenderPipelineStateWithDescriptor(pd, &error);
    ASSERT_TRUE(pipeline) << (error ? error->localizedDescription() : "");

    const MetalScratchBufferArea& vertices = StorageOf(draw.vertices);
    const MetalScratchBufferArea& indices = StorageOf(draw.indices);
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = TextureOf(target);
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    pass.colorAttachments[0].clearColor = MTLClearColorMake(0.1, 0.1, 0.1, 1);
    auto queue = metal->newCommandQueue();
    auto commands = queue->commandBuffer();
    auto encoder = commands->renderCommandEncoderWithDescriptor(pass);
    encoder->setRenderPipelineState(pipeline);
    // The storage may start partway into its MTLBuffer, so its offset has to be passed along.
    encoder->setVertexBuffer(vertices.buffer, vertices.offset, 0);
    // count is in indices while firstByte is in bytes: with 16-bit indices, a run starting at
    // index 6 has firstByte 12.
    for (const StandInDraw::IndexRun& run : draw.runs)
        encoder->drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffset(MTLPrimitiveTypeTriangle, run.count, MTLIndexTypeUInt16,
                                                                                      indices.buffer, indices.offset + run.firstByte);
    encoder->endEncoding();
    commands->commit();
    commands->waitUntilCompleted();
}
