// Small buffer updates, each frame's first write renaming the buffer, against
// copying the same bytes into one mapped buffer: one write call pair per
// update, and the frame's updates handed over as one list of ranges. Each
// benchmark runs both sides, so their ratio does not follow the machine's
// state from one run to the next.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/device/FrameStats.h"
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
// Frames each side runs in turn: long enough that each keeps its memory as
// warm as it would alone, short enough that both see the same machine.
constexpr int32_t kFramesPerTurn = 32;

void MemcpyFrame(uint8_t* contents, const uint8_t* source)
{
    for (int32_t i = 0; i < kUpdatesPerFrame; ++i)
    {
        benchmark::DoNotOptimize(contents);
        std::memcpy(contents + size_t(i) * kUpdateSize, source + size_t(i) * kUpdateSize, kUpdateSize);
    }
    benchmark::ClobberMemory();
}

// A device and a buffer already written once; each of our frames' updates go
// through `updateFrame`, then the frame ends. The reference copies the same
// source into a buffer of the same device with the storage the buffer's
// versions get. The sides take turns, the first side alternating.
template <typename UpdateFrame>
void RunPairedWithMemcpy(benchmark::State& state, UpdateFrame updateFrame)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    InitializeMetalCaps(GetGraphicsCaps(), *metal, GetMetalCapsInputs());
    GetGraphicsCaps().isAppleGPU = true;
    // Graphics start-up makes the statistics record the updates count in.
    CreateFrameStats();
    auto device = std::make_unique<GfxDeviceMetal>(MemLabelId::GfxDevice, metal->newCommandQueue());
    GfxBufferDesc desc;
    desc.size = kBufferSize;
    desc.target = kGfxBufferTargetVertex;
    desc.bufferID = AllocateGfxBufferID();
    GfxBuffer* buffer = device->CreateBuffer(desc);
    std::vector<uint8_t> source(kBufferSize, 1);
    device->UpdateBuffer(buffer, source.data(), kGfxBufferUpdateImmutable);
    std::shared_ptr<MTLBuffer> mapped = metal->newBufferWithLength(kBufferSize, MTLResourceStorageModeShared);
    uint8_t* contents = static_cast<uint8_t*>(mapped->contents());
    // Callers hold the device through its interface.
    GfxDevice& gfx = *device;
    using Clock = std::chrono::steady_clock;
    double ours = 0.0, reference = 0.0;
    bool oursFirst = true;
    for (auto _ : state)
    {
        for (int32_t side = 0; side < 2; ++side)
        {
            const Clock::time_point start = Clock::now();
            if ((side == 0) == oursFirst)
            {
                for (int32_t frame = 0; frame < kFramesPerTurn; ++frame)
                {
                    updateFrame(gfx, buffer, source.data());
                    benchmark::ClobberMemory();
                    // The frame ends; nothing is in flight, so its old version retires at once.
                    device->SubmitCommands();
                    GfxVersionListRetireQueue::Process(~uint64_t(0));
                }
                ours += std::chrono::duration<double>(Clock::now() - start).count();
            }
            else
            {
                for (int32_t frame = 0; frame < kFramesPerTurn; ++frame)
                    MemcpyFrame(contents, source.data());
                reference += std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        oursFirst = !oursFirst;
    }
    // Per frame of each side.
    state.counters["ours_ns"] = benchmark::Counter(ours * 1e9 / kFramesPerTurn, benchmark::Counter::kAvgIterations);
    state.counters["reference_ns"] = benchmark::Counter(reference * 1e9 / kFramesPerTurn, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * kFramesPerTurn * kUpdatesPerFrame);
    device->ReleaseBuffer(buffer);
    ReleaseGfxBufferID(desc.bufferID);
    device.reset();
    SetGfxDevice(nullptr);
    DestroyFrameStats();
}

void BufferUpdatesWithRenaming(benchmark::State& state)
{
    RunPairedWithMemcpy(state, [](GfxDevice& device, GfxBuffer* buffer, const uint8_t* source) {
        for (int32_t i = 0; i < kUpdatesPerFrame; ++i)
        {
            void* bytes = device.BeginBufferWriteRange(buffer, size_t(i) * kUpdateSize, kUpdateSize);
            std::memcpy(bytes, source + size_t(i) * kUpdateSize, kUpdateSize);
            device.EndBufferWrite(buffer, kUpdateSize);
        }
    });
}
BENCHMARK(BufferUpdatesWithRenaming)->UseRealTime();

// The caller lists the frame's ranges and hands them over in one call.
void BufferRangeListWithRenaming(benchmark::State& state)
{
    std::vector<BufferRange> ranges(kUpdatesPerFrame);
    RunPairedWithMemcpy(state, [&ranges](GfxDevice& device, GfxBuffer* buffer, const uint8_t* source) {
        for (int32_t i = 0; i < kUpdatesPerFrame; ++i)
            ranges[size_t(i)] = {size_t(i) * kUpdateSize, kUpdateSize, source + size_t(i) * kUpdateSize};
        device.UpdateBufferRanges(buffer, ranges.data(), kUpdatesPerFrame, 0, kBufferSize);
    });
}
BENCHMARK(BufferRangeListWithRenaming)->UseRealTime();
}  // namespace

// scripts/bench.sh prints the ratios against their references.
BENCHMARK_MAIN();
