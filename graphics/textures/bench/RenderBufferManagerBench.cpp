/*
 * Compares the cost of borrowing and returning a temporary render texture with that of hashing and
 * looking up its descriptor. A stub device and hand-set capabilities stand in for real graphics,
 * and must be in place before the pool is asked for a texture. One untimed round trip fills the
 * pool first, so the timed pairs measure reuse rather than creation.
 */
#include <benchmark/benchmark.h>

#include <unordered_map>

#include <xxhash.h>

#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTexture.h"

// A GetTemporary/ReleaseTemporary pair from a warm pool (items = pairs).
// "ours_ns" is the pair, "reference_ns" one XXH32 of the 52-byte descriptor plus
// one hash-map lookup, both measured in the same run (target: ratio <= 3).

namespace
{
// Hashes the raw bytes, so descriptors that compare equal must also match byte for byte, padding
// included.
struct DescriptorHash
{
    size_t operator()(const RenderTextureDescriptor& key) const { return XXH32(&key, sizeof(key), 0x8F37154B); }
};

void TemporaryPair(benchmark::State& state)
{
    StubGfxDevice device;
    CurrentGfxDeviceScope current(device);
    GraphicsCaps& caps = GetGraphicsCaps();
    // Adds sampling and rendering support for the two formats while keeping usage bits already
    // set.
    for (GraphicsFormat format : {GraphicsFormat(8), GraphicsFormat(92)})
        caps.formatUsage[format] |= kUsageMaskSample | kUsageMaskRender;
    caps.defaultFormats[kDefaultFormatDepth] = 92;
    caps.maxRenderTextureSize = 4096;

    RenderBufferManager::Create();
    RenderBufferManager& pool = *GetRenderBufferManager();
    RenderTextureDescriptor request;
    InitRenderTextureDesc(request);
    pool.ReleaseTempBuffer(pool.GetTempBuffer(request));
    const auto pair = [&] {
        RenderTexture* texture = pool.GetTempBuffer(request);
        pool.ReleaseTempBuffer(texture);
        benchmark::DoNotOptimize(texture);
    };

    std::unordered_map<RenderTextureDescriptor, int, DescriptorHash> map;
    // Sixteen keys differ only in width; the first, with i = 0, equals the request, so the
    // reference lookup finds an entry.
    for (int i = 0; i < 16; ++i)
    {
        RenderTextureDescriptor key = request;
        key.width += i;
        map.emplace(key, i);
    }
    const auto reference = [&] {
        benchmark::DoNotOptimize(XXH32(&request, sizeof(request), 0x8F37154B));
        benchmark::DoNotOptimize(map.find(request));
    };

    for (auto _ : state)
        pair();
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["ours_ns"] = MedianNanoseconds(pair, 20000);
    state.counters["reference_ns"] = MedianNanoseconds(reference, 20000);
    // The pool goes while the stub device is still current, since the scope and the device end
    // only when the function returns.
    RenderBufferManager::Destroy();
}
BENCHMARK(TemporaryPair);
} // namespace
