// Two costs of the device's texture and render-target paths, each against a
// reference in the same run:
//  - looking a texture id up in the versioned texture table, against indexing
//    a plain array of pointers (the ratio is table time / array time);
//  - clear-only 1280x720 frames through the device (back buffer attached,
//    cleared through the pass's load action, presented), against the same
//    stand-in calls made directly (the ratio is direct time / device time).

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalCaps.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLRenderPass.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
constexpr int32_t kTextureCount = 4096;
constexpr int32_t kLookups = 1024;

// Ids spread over the first pages, visited in a fixed random order.
std::vector<TextureID> LookupOrder()
{
    std::mt19937 random(7);
    std::uniform_int_distribution<TextureID> pick(1, kTextureCount);
    std::vector<TextureID> ids(kLookups);
    for (TextureID& id : ids)
        id = pick(random);
    return ids;
}

// Both lookups end with the record's address in a register. DoNotOptimize
// would let the compiler pass the array element's memory instead, so the
// reference would never read the array.
inline void UseLookup(const TextureMetal* record) { asm volatile("" : : "r"(record)); }

void TextureTableLookup(benchmark::State& state)
{
    ClearMetalTextureTable();
    for (TextureID id = 1; id <= kTextureCount; ++id)
        GetOrCreateTextureVersion(id, kTextureVersionReplaceObject, 1);
    const std::vector<TextureID> ids = LookupOrder();
    for (auto _ : state)
        for (TextureID id : ids)
            UseLookup(GetTextureVersion(id, ~0ull));
    state.SetItemsProcessed(state.iterations() * kLookups);
    ClearMetalTextureTable();
}
BENCHMARK(TextureTableLookup);

void PlainArrayLookup(benchmark::State& state)
{
    std::vector<TextureMetal> records(kTextureCount + 1);
    std::vector<TextureMetal*> table(kTextureCount + 1);
    for (int32_t i = 0; i <= kTextureCount; ++i)
        table[i] = &records[i];
    const std::vector<TextureID> ids = LookupOrder();
    for (auto _ : state)
        for (TextureID id : ids)
            UseLookup(table[id]);
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(PlainArrayLookup);

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr GraphicsFormat kRGBA8UNorm = 8;

void DeviceClearFrame(benchmark::State& state)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    if (metal == nullptr)
        return state.SkipWithError("no Metal device");
    InitializeMetalCaps(GetGraphicsCaps(), *metal, GetMetalCapsInputs());
    {
        GfxDeviceMetal device(MemLabelId::GfxDevice, metal->newCommandQueue());
        RenderSurfaceBase* display = device.CreateRenderColorSurface(0, kWidth, kHeight, 1, 1, -1, kTexDim2D, kRGBA8UNorm, 0);
        device.SetDisplaySurfaces(display, nullptr);
        float shade = 0.0f;
        for (auto _ : state)
        {
            device.BeginFrame();
            device.Clear(kGfxClearColor, ColorRGBA(shade, 0.5f, 0.25f, 1.0f), 1.0f, 0);
            device.EndFrame();
            device.PresentFrame();
            shade = shade > 0.9f ? 0.0f : shade + 0.1f;
        }
        device.FinishCommands();
        device.SetDisplaySurfaces(nullptr, nullptr);
        device.DestroyRenderSurface(display);
    }
    SetGfxDevice(nullptr);
}
BENCHMARK(DeviceClearFrame)->UseRealTime();

void DirectClearFrame(benchmark::State& state)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    if (metal == nullptr)
        return state.SkipWithError("no Metal device");
    std::shared_ptr<MTLCommandQueue> queue = metal->newCommandQueue();
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, kWidth, kHeight, false);
    descriptor.usage = MTLTextureUsage(MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
    descriptor.setStorageMode(MTLStorageModePrivate);
    std::shared_ptr<MTLTexture> target = metal->newTextureWithDescriptor(descriptor);
    std::shared_ptr<MTLCommandBuffer> last;
    float shade = 0.0f;
    for (auto _ : state)
    {
        last = queue->commandBufferWithDescriptor(MTLCommandBufferDescriptor{});
        MTLRenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        pass.colorAttachments[0].loadAction = MTLLoadActionClear;
        pass.colorAttachments[0].storeAction = MTLStoreActionStore;
        pass.colorAttachments[0].clearColor = MTLClearColorMake(shade, 0.5, 0.25, 1.0);
        last->renderCommandEncoderWithDescriptor(pass)->endEncoding();
        last->addCompletedHandler([](MTLCommandBuffer*) {});
        last->commit();
        shade = shade > 0.9f ? 0.0f : shade + 0.1f;
    }
    if (last)
        last->waitUntilCompleted();
}
BENCHMARK(DirectClearFrame)->UseRealTime();
}  // namespace

// scripts/bench.sh prints the ratios against their references.
BENCHMARK_MAIN();
