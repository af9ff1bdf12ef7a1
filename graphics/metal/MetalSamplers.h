#pragma once
// Sampler objects, shared by every texture whose sampler key is equal, through
// one process-wide cache (reader/writer locked: job threads look samplers up too).

#include <cstdint>
#include <memory>

class MTLDevice;
class MTLSamplerState;
struct MTLSamplerDescriptor;

// As kept per texture version: filter (0 point, 1 bilinear, 2 trilinear),
// wrap U, V, W (0 repeat, 1 clamp, 2 mirror, 3 mirror once), anisotropy,
// flags (bit 0: the texture has mip maps; it only separates cache entries).
struct MetalSamplerKey
{
    uint8_t filter;
    uint8_t wrapU;
    uint8_t wrapV;
    uint8_t wrapW;
    uint8_t anisotropy;
    uint8_t flags;
    bool operator==(const MetalSamplerKey&) const = default;
};
static_assert(sizeof(MetalSamplerKey) == 6);

MTLSamplerDescriptor BuildSamplerDescriptor(const MetalSamplerKey& key);
// The shared sampler of the key, made on `device` on first use (null when the device refused it).
const std::shared_ptr<MTLSamplerState>& GetSampler(MTLDevice& device, const MetalSamplerKey& key);
// Frees the cache and every sampler (when the Metal device goes away).
void ClearSamplerCache();
