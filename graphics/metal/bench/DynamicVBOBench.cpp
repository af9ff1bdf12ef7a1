// Writing 1 MiB of immediate vertices through a dynamic VBO chunk (take the
// chunk, write, release) against copying the same bytes into one mapped
// buffer (the ratio is memcpy time / chunk time).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalCaps.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
// Times two ways of getting the destination for one memcpy, from a source vector filled before the
// timed loop. The device side relies on global state: the caps are set before the device is built,
// and the frame counters move before each chunk is taken. The reference side needs no graphics
// device, only one shared buffer kept for the whole run.
constexpr uint32_t kVertexStride = 32;
constexpr uint64_t kChunkBytes = 1024 * 1024;
// 1048576 / 32 = 32768 with no remainder, so the vertices requested span exactly the bytes memcpy
// writes.
constexpr uint32_t kVertexCount = kChunkBytes / kVertexStride;

void ImmediateVerticesThroughDynamicVBO(benchmark::State& state)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    InitializeMetalCaps(GetGraphicsCaps(), *metal, GetMetalCapsInputs());
    auto device = std::make_unique<GfxDeviceMetal>(MemLabelId::GfxDevice, metal->newCommandQueue());
    DynamicVBO& vbo = device->GetDynamicVBO();
    std::vector<uint8_t> source(kChunkBytes, 1);
    for (auto _ : state)
    {
        // One chunk per frame, and every frame already completed by the GPU.
        AdvanceMetalFrameNumber();
        // The loop submits no GPU work, so the completed frame is set by hand to the one just
        // begun.
        SetMetalLastCompletedFrame(GetMetalFrameNumber());
        DynamicVBOPointers pointers;
        GetDynamicVBOChunk(vbo, kVertexStride, kVertexCount, 0, kPrimitiveTriangles, pointers);
        std::memcpy(pointers.vertices, source.data(), kChunkBytes);
        vbo.ReleaseChunk(kVertexCount, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunkBytes));
    // Destroys the device before the global pointer is cleared; left to scope exit, it would go
    // afterwards.
    device.reset();
    SetGfxDevice(nullptr);
}
BENCHMARK(ImmediateVerticesThroughDynamicVBO);

void ImmediateVerticesIntoOneMappedBuffer(benchmark::State& state)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    std::shared_ptr<MTLBuffer> mapped = metal->newBufferWithLength(kChunkBytes, MTLResourceStorageModeShared);
    uint8_t* contents = static_cast<uint8_t*>(mapped->contents());
    std::vector<uint8_t> source(kChunkBytes, 1);
    for (auto _ : state)
    {
        // Makes the pointer escape, so that with ClobberMemory the compiler must keep every copy.
        benchmark::DoNotOptimize(contents);
        std::memcpy(contents, source.data(), kChunkBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunkBytes));
}
BENCHMARK(ImmediateVerticesIntoOneMappedBuffer);
}  // namespace

BENCHMARK_MAIN();
