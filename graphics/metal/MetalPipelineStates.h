#pragma once
// Render pipeline states: the fixed-size key a draw builds from its state, and
// the creation of a pipeline from it. Each vertex program owns one
// MetalPipelineCache; lookups are lock-free, creation runs under its mutex.

#include <cstdint>
#include <memory>
#include <string>

#include "graphics/device/GfxDoubleCache.h"
#include "graphics/device/GpuProgram.h"

class MTLDevice;
class MTLFunction;
class MTLRenderPipelineState;
struct DeviceBlendState;
struct MTLRenderPipelineDescriptor;
struct VertexChannelsInfo;

namespace metal
{
// Compared and hashed as raw bytes: the draw path zeroes a key before filling it.
// Programs and vertex layouts are named by never-reused serial numbers, so a
// program made where a destroyed one lived cannot match its stale keys.
struct PipeKey
{
    uint64_t vertexProgram;
    uint64_t fragmentProgram;
    // 0 for draws without a vertex input layout.
    uint64_t vertexLayout;
    const DeviceBlendState* blendState;
    uint64_t remapWord;
    uint16_t formatSetId;
    // Buffer slot of vertex stream 0 (the vertex program's own buffers come first).
    uint16_t firstVertexBuffer;
    // Bit 0: tessellated; bits 1-2: input primitive topology class.
    uint8_t flags;
    // Per stream: the stride, 0 for stride 0, 255 for no buffer bound.
    uint8_t strides[8];
    uint8_t padding[3];
};
static_assert(sizeof(PipeKey) == 56, "pipeline keys are hashed as 56 bytes");

constexpr uint8_t kPipeKeyTessellated = 1;
constexpr uint8_t kNoStreamBound = 255;
}  // namespace metal

// What creating a pipeline reads of one GPU program.
struct MetalPipelineProgram
{
    // The function for the key's remap word (the no-remap word for vertex programs).
    std::shared_ptr<MTLFunction> function;
    std::string label;
    // Four write-mask bits per colour target, x to w from bit 4i.
    uint32_t outputMask = ~0u;
    // Vertex programs: the engine channels read, and each one's attribute index (255 = unused).
    uint32_t inputChannelMask = 0;
    uint8_t attributeIndex[kVertexChannelCount] = {};
    // The program names its input primitive topology.
    bool declaresTopology = false;
};

// Everything a key's pipeline is built from.
struct MetalPipelineInputs
{
    const MetalPipelineProgram* vertex = nullptr;
    const MetalPipelineProgram* fragment = nullptr;
    const VertexChannelsInfo* layout = nullptr;
};

// Fills the descriptor for the key; false without both programs.
bool BuildPipelineDescriptor(const metal::PipeKey& key, const MetalPipelineInputs& inputs, MTLRenderPipelineDescriptor& descriptor);
// Builds and creates the pipeline; prints "Metal: Error creating pipeline
// state ..." and answers null when the device refuses it.
std::shared_ptr<MTLRenderPipelineState> CreatePipelineState(MTLDevice& device, const metal::PipeKey& key, const MetalPipelineInputs& inputs);

using MetalPipelineCache = GfxDoubleCache<metal::PipeKey, std::shared_ptr<MTLRenderPipelineState>>;
// The cached pipeline of the key, created from `inputs` on a miss (null when creation failed).
const std::shared_ptr<MTLRenderPipelineState>& GetPipelineState(MetalPipelineCache& cache, MTLDevice& device, const metal::PipeKey& key,
                                         const MetalPipelineInputs& inputs);
