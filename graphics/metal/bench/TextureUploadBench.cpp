// 64 MiB of RGBA8 pixels (one 4096x4096 texture) uploaded through the
// device's UploadTexture2D, against making a shared texture and filling it
// with the stand-in's replaceRegion directly (the ratio is direct time /
// device time; the device also registers the texture and encodes the
// optimise-for-GPU command).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalCaps.h"
#include "graphics/metal/MetalTextureTable.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
constexpr int32_t kSide = 4096;
constexpr GraphicsFormat kRGBA8UNorm = 8;

const std::vector<uint32_t>& Pixels()
{
    static const std::vector<uint32_t> pixels(size_t(kSide) * kSide, 0xFF336699u);
    return pixels;
}

void DeviceUploadTexture2D(benchmark::State& state)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    if (metal == nullptr)
        return state.SkipWithError("no Metal device");
    InitializeMetalCaps(GetGraphicsCaps(), *metal, GetMetalCapsInputs());
    {
        GfxDeviceMetal device(MemLabelId::GfxDevice, metal->newCommandQueue());
        const TextureID id = device.CreateTextureID();
        for (auto _ : state)
        {
            device.UploadTexture2D(id, kTexDim2D, Pixels().data(), Pixels().size() * 4, kSide, kSide, kRGBA8UNorm, 1, 0);
            // The replaced texture goes at the frame's end, as in a running
            // player: without the sweep every 64 MiB texture would stay alive.
            device.SubmitCommands();
            device.FinishCommands();
            FreeTextureVersions(device.GetLastCompletedVersion());
        }
        device.DeleteTexture(id);
        device.FinishCommands();
    }
    ClearMetalTextureTable();
    SetGfxDevice(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Pixels().size() * 4));
}
BENCHMARK(DeviceUploadTexture2D)->UseRealTime()->Unit(benchmark::kMillisecond);

void DirectReplaceRegion(benchmark::State& state)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    if (metal == nullptr)
        return state.SkipWithError("no Metal device");
    for (auto _ : state)
    {
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, kSide, kSide, false);
        descriptor.setStorageMode(MTLStorageModeShared);
        std::shared_ptr<MTLTexture> texture = metal->newTextureWithDescriptor(descriptor);
        texture->replaceRegion(MTLRegionMake2D(0, 0, kSide, kSide), 0, 0, Pixels().data(), kSide * 4, 0);
        benchmark::DoNotOptimize(texture.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Pixels().size() * 4));
}
BENCHMARK(DirectReplaceRegion)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace

// scripts/bench.sh prints the ratios against their references.
BENCHMARK_MAIN();
