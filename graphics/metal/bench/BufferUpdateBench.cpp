// Small buffer updates, each frame's first write renaming the buffer, against
// copying the same bytes into one mapped buffer (the ratio is memcpy time /
// device time): one write call pair per update, and the frame's updates
// handed over as one list of ranges.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxVersionList.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalCaps.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
constexpr int32_t kUpdatesPerFrame = 10000;
constexpr uint32_t kUpdateSize = 64;
constexpr uint64_t kBufferSize = uint64_t(kUpdatesPerFrame) * kUpdateSize;

// A device and a buffer already written once; each frame's updates go
// through `updateFrame`, then the frame ends.
template <typename UpdateFrame>
void RunRenamingFrames(benchmark::State& state, UpdateFrame updateFrame)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    InitializeMetalCaps(GetGraphicsCaps(), *metal, GetMetalCapsInputs());
    GetGraphicsCaps().isAppleGPU = true;
    auto device = std::make_unique<GfxDeviceMetal>(MemLabelId::GfxDevice, metal->newCommandQueue());
    GfxBufferDesc desc;
    desc.size = kBufferSize;
    desc.target = kGfxBufferTargetVertex;
    desc.bufferID = AllocateGfxBufferID();
    GfxBuffer* buffer = device->CreateBuffer(desc);
    std::vector<uint8_t> source(kBufferSize, 1);
    device->UpdateBuffer(buffer, source.data(), kGfxBufferUpdateImmutable);
    // Callers hold the device through its interface.
    GfxDevice& gfx = *device;
    for (auto _ : state)
    {
        updateFrame(gfx, buffer, source.data());
        benchmark::ClobberMemory();
        // The frame ends; nothing is in flight, so its old version retires at once.
        device->SubmitCommands();
        GfxVersionListRetireQueue::Process(~uint64_t(0));
    }
    state.SetItemsProcessed(state.iterations() * kUpdatesPerFrame);
    device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(desc.bufferID);
    device.reset();
    SetGfxDevice(nullptr);
}

void BufferUpdatesWithRenaming(benchmark::State& state)
{
    RunRenamingFrames(state, [](GfxDevice& device, GfxBuffer* buffer, const uint8_t* source) {
        for (int32_t i = 0; i < kUpdatesPerFrame; ++i)
        {
            void* bytes = device.BeginBufferWriteRange(buffer, size_t(i) * kUpdateSize, kUpdateSize);
            std::memcpy(bytes, source + size_t(i) * kUpdateSize, kUpdateSize);
            device.EndBufferWrite(buffer, kUpdateSize);
        }
    });
}
BENCHMARK(BufferUpdatesWithRenaming);

// The caller lists the frame's ranges and hands them over in one call.
void BufferRangeListWithRenaming(benchmark::State& state)
{
    std::vector<BufferRange> ranges(kUpdatesPerFrame);
    RunRenamingFrames(state, [&ranges](GfxDevice& device, GfxBuffer* buffer, const uint8_t* source) {
        for (int32_t i = 0; i < kUpdatesPerFrame; ++i)
            ranges[size_t(i)] = {size_t(i) * kUpdateSize, kUpdateSize, source + size_t(i) * kUpdateSize};
        device.UpdateBufferRanges(buffer, ranges.data(), kUpdatesPerFrame, 0, kBufferSize);
    });
}
BENCHMARK(BufferRangeListWithRenaming);

void MemcpyIntoOneMappedBuffer(benchmark::State& state)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    std::shared_ptr<MTLBuffer> mapped = metal->newBufferWithLength(kBufferSize, MTLResourceStorageModeShared);
    uint8_t* contents = static_cast<uint8_t*>(mapped->contents());
    std::vector<uint8_t> source(kBufferSize, 1);
    for (auto _ : state)
    {
        for (int32_t i = 0; i < kUpdatesPerFrame; ++i)
        {
            benchmark::DoNotOptimize(contents);
            std::memcpy(contents + size_t(i) * kUpdateSize, source.data() + size_t(i) * kUpdateSize, kUpdateSize);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kUpdatesPerFrame);
}
BENCHMARK(MemcpyIntoOneMappedBuffer);
}  // namespace

// scripts/bench.sh prints the ratios against their references.
BENCHMARK_MAIN();
