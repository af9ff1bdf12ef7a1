#pragma once
// Compute pipeline states, made once per kernel and vertex input set-up and
// kept for the device's life in an ordered map under the device's mutex. A
// kernel that fails to build is cached as null: its error prints once.

#include <cstdint>
#include <map>
#include <memory>

#include "core/threads/Mutex.h"
#include "graphics/metal/MetalPipelineStates.h"

class MTLComputePipelineState;
class MTLDevice;
class MTLFunction;
struct MTLComputePipelineDescriptor;

// Compared as bytes: build it zeroed. Compute shaders fill in the function only.
struct MetalComputePipelineKey
{
    const MTLFunction* function;
    // The program whose vertex inputs the kernel reads (0: none) and its layout.
    uint64_t programSerial;
    uint64_t layoutSerial;
    // 0 none, 2 16-bit, 4 32-bit indices.
    uint32_t indexType;
    uint16_t firstStreamBuffer;
    // 255: stream not used.
    uint8_t strides[8];
    uint8_t padding[2];
};
static_assert(sizeof(MetalComputePipelineKey) == 40);

struct MetalComputePipelineOptions
{
    uint16_t width, height, depth;
};

// What the vertex-reading form of a kernel reads: the program's inputs.
struct MetalComputeVertexInput
{
    const MetalPipelineProgram* program = nullptr;
    const VertexChannelsInfo* layout = nullptr;
    // Programs with the tessellation compute form read streams from slot 26 and indices from 25.
    bool tessellationCompute = false;
};

// Fills the descriptor (stage input included when `input` names a program).
MTLComputePipelineDescriptor BuildComputePipelineDescriptor(const MetalComputePipelineKey& key, const std::shared_ptr<MTLFunction>& function,
                                                            const MetalComputeVertexInput& input, const MetalComputePipelineOptions* options);

class MetalComputePipelineCache
{
public:
    MetalComputePipelineCache();
    ~MetalComputePipelineCache();

    // The state of the key; `function` is the key's function, kept alive by the cache.
    std::shared_ptr<MTLComputePipelineState> Get(MTLDevice& device, const MetalComputePipelineKey& key, const std::shared_ptr<MTLFunction>& function,
                                                 const MetalComputeVertexInput& input, const MetalComputePipelineOptions* options);
    // Forgets every state built from the function (its program is destroyed).
    void RemoveFunction(const MTLFunction* function);

private:
    struct KeyLess
    {
        bool operator()(const MetalComputePipelineKey& a, const MetalComputePipelineKey& b) const;
    };
    struct Entry
    {
        // Held so that no other function is made at the key's address.
        std::shared_ptr<MTLFunction> function;
        std::shared_ptr<MTLComputePipelineState> state;
    };

    Mutex m_Mutex;
    std::map<MetalComputePipelineKey, Entry, KeyLess> m_Pipelines;
};
