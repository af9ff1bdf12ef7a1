/*
 * Turns sampler keys into Metal sampler states and shares them across the process. GetSampler
 * looks the key up in the cache and, on a miss, translates it with BuildSamplerDescriptor and asks
 * the device for a state. The cache hangs on one atomic pointer: made lazily, detached and freed
 * by ClearSamplerCache, after which the next lookup starts a new one.
 */
#include "graphics/metal/MetalSamplers.h"

#include <atomic>
#include <cstdio>

#include "graphics/device/GfxStateCache.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
using SamplerCache = GfxStateCache<MetalSamplerKey, std::shared_ptr<MTLSamplerState>>;

// Made on first use by any thread; freed when the Metal device goes away.
std::atomic<SamplerCache*> s_SamplerCache{nullptr};

SamplerCache& GetSamplerCache()
{
    SamplerCache* cache = s_SamplerCache.load(std::memory_order_acquire);
    if (cache != nullptr)
        return *cache;
    SamplerCache* made = VISTREL_NEW(SamplerCache, MemLabelId::GfxDevice)();
    // Two threads can both find no cache. The exchange lets one publish its own; the loser gets
    // the winner's pointer written into `cache`, deletes its copy and uses that one.
    if (s_SamplerCache.compare_exchange_strong(cache, made, std::memory_order_acq_rel))
        return *made;
    VISTREL_DELETE(made, MemLabelId::GfxDevice);
    return *cache;
}

// Mirror once has no form of its own here: it mirrors like mirror.
MTLSamplerAddressMode MapWrap(uint8_t wrap)
{
    switch (wrap)
    {
        case 1: return MTLSamplerAddressModeClampToEdge;
        case 2:
        case 3: return MTLSamplerAddressModeMirrorRepeat;
        default: return MTLSamplerAddressModeRepeat;
    }
}
}  // namespace

MTLSamplerDescriptor BuildSamplerDescriptor(const MetalSamplerKey& key)
{
    MTLSamplerDescriptor descriptor;
    descriptor.minFilter = descriptor.magFilter = key.filter == 0 ? MTLSamplerMinMagFilterNearest : MTLSamplerMinMagFilterLinear;
    // Only filter 2 blends between mip levels; filter 1 pairs linear min and mag with the nearest
    // mip.
    descriptor.mipFilter = key.filter == 2 ? MTLSamplerMipFilterLinear : MTLSamplerMipFilterNearest;
    // Zero keeps the descriptor's default; a request for 32 is capped at 16.
    if (key.anisotropy != 0)
        descriptor.maxAnisotropy = key.anisotropy < 16 ? key.anisotropy : 16;
    descriptor.sAddressMode = MapWrap(key.wrapU);
    descriptor.tAddressMode = MapWrap(key.wrapV);
    descriptor.rAddressMode = MapWrap(key.wrapW);
    char label[64];
    std::snprintf(label, sizeof(label), "Sampler_flt%i_wrap%i%i%i", key.filter, key.wrapU, key.wrapV, key.wrapW);
    descriptor.label = label;
    return descriptor;
}

const std::shared_ptr<MTLSamplerState>& GetSampler(MTLDevice& device, const MetalSamplerKey& key)
{
    return GetSamplerCache().GetOrCreate(key, [&](const MetalSamplerKey& missing) {
        return device.newSamplerStateWithDescriptor(BuildSamplerDescriptor(missing));
    });
}

void ClearSamplerCache()
{
    VISTREL_DELETE(s_SamplerCache.exchange(nullptr, std::memory_order_acq_rel), MemLabelId::GfxDevice);
}
