#pragma once
// Compute programs: a blob of shader source with its thread-group size, built
// into a compute pipeline state once, at creation.

#include <cstddef>
#include <cstdint>
#include <memory>

class MetalComputePipelineCache;
class MTLComputePipelineState;
class MTLDevice;
class MTLFunction;

constexpr uint32_t kComputeBlobMagic = 0xDEADCAFE;
// How an older blob (the size in its last 12 bytes) is described.
constexpr uint32_t kLegacyComputeBlobMagic = 0xF00DCAFE;

enum ComputeBlobFlags : uint16_t
{
    kComputeBlobNoCounterUpgrade = 0x1,
    kComputeBlobUsesSamplePosition = 0x2,
};

// The header of a blob and where its source is.
struct MetalComputeBlob
{
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t headerSize = 0;
    uint16_t threadGroupSize[3] = {};
    uint16_t flags = 0;
    const char* source = nullptr;
    size_t sourceLength = 0;
};

// False for a blob too short for its header.
bool ParseComputeBlob(const void* data, size_t size, MetalComputeBlob& out);

struct ComputeProgramMetal
{
    std::shared_ptr<MTLComputePipelineState> pipeline;
    std::shared_ptr<MTLFunction> function;
    uint64_t threadGroupSize[3] = {};
    // Entry i: the buffer slot of the counter of buffer slot i (1 + slot; 0 none).
    uint8_t counterSlots[32] = {};
};

// Null when the blob cannot be built (the reason is printed). `name` may be null.
ComputeProgramMetal* CreateComputeProgramMetal(MTLDevice& device, MetalComputePipelineCache& cache, const void* blob, size_t size,
                                               const char* name);
void DestroyComputeProgramMetal(MetalComputePipelineCache& cache, ComputeProgramMetal* program);
