#pragma once
// A Metal device over the stand-in with the caps it reports, and reading
// textures back once the device's work has finished.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"

class GfxBuffer;
class MTLDevice;
class MTLTexture;
struct MTLVertexDescriptor;
struct MetalScratchBufferArea;

// Tests that mark the running frame completed leave the frame counters where
// no device puts them, and a GPU fence inserted next would wait one frame
// more: the frame number moves past the last completed frame.
void LeaveNoFrameCompletedAhead();

// The buffer's current storage, as the stand-in binds it.
const MetalScratchBufferArea& StorageOf(GfxBuffer* buffer);

// Triangles drawn past the engine's device, straight through the stand-in, from
// a vertex and an index buffer the device made.
struct StandInDraw
{
    // Sources with a vertex and a fragment stage, and their entry names.
    const char* shaders = nullptr;
    const char* vertexEntry = nullptr;
    const char* fragmentEntry = nullptr;
    std::shared_ptr<MTLVertexDescriptor> layout;
    GfxBuffer* vertices = nullptr;
    GfxBuffer* indices = nullptr;
    // Runs of 16-bit indices: how many, from which byte of the index buffer.
    struct IndexRun
    {
        uint32_t count = 0;
        uint64_t firstByte = 0;
    };
    std::vector<IndexRun> runs;
};

class MetalDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // An RGBA8 colour (or D32 depth) surface, released with the fixture.
    RenderSurfaceBase* Color(int32_t width, int32_t height, int32_t samples = 1, TextureID id = 0);
    RenderSurfaceBase* Depth(int32_t width, int32_t height, int32_t samples = 1);
    static const std::shared_ptr<MTLTexture>& TextureOf(RenderSurfaceBase* surface);
    // Finishes the device's work, then reads a level and slice of a 4-byte-per-pixel texture.
    std::vector<uint32_t> Read(const std::shared_ptr<MTLTexture>& texture, uint32_t level = 0, uint32_t slice = 0);
    std::vector<float> ReadDepth(const std::shared_ptr<MTLTexture>& texture);
    // The same for a texture of `pixelBytes` a pixel: its tightly packed bytes.
    std::vector<uint8_t> ReadBytes(const std::shared_ptr<MTLTexture>& texture, uint32_t level, uint32_t slice, uint32_t pixelBytes = 4);
    std::shared_ptr<MTLTexture> SharedTexture(int32_t width, int32_t height, const std::vector<uint32_t>& pixels);
    // A buffer of `size` zero bytes, released with the fixture.
    GfxBuffer* ZeroedBuffer(uint32_t target, uint32_t stride, uint64_t size);
    // Clears the RGBA8 `target` to dark grey, draws, and waits for the GPU. A program
    // or pipeline that does not build fails the test.
    void DrawOnStandIn(RenderSurfaceBase* target, const StandInDraw& draw);

    std::shared_ptr<MTLDevice> metal;
    std::unique_ptr<GfxDeviceMetal> device;

private:
    GraphicsCaps m_SavedCaps;
    std::vector<RenderSurfaceBase*> m_Surfaces;
    std::vector<GfxBuffer*> m_Buffers;
};

constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}
