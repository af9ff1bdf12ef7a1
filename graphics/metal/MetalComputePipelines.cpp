/*
 * Builds Metal compute pipeline states and caches them by key. Get looks the key up under the
 * mutex and, on a miss, has BuildComputePipelineDescriptor describe the kernel, with
 * FillStageInput adding vertex attributes and stream layouts for kernels that read vertices. The
 * result is stored even when it is null. Entries stay until RemoveFunction drops those of a
 * function that is going away.
 */
#include "graphics/metal/MetalComputePipelines.h"

#include <cstring>
#include <mutex>

#include "core/log/Console.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/metal/MetalFormats.h"
#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLPipeline.h"

namespace
{
// The index buffer sits directly below the first stream, the same arrangement the other kernels
// have with firstStreamBuffer and the slot before it.
constexpr NSUInteger kTessellationStreamBase = 26;
constexpr NSUInteger kTessellationIndexBuffer = 25;

// Needs a non-null input.program, which BuildComputePipelineDescriptor checks. Attributes come
// first, because they decide which streams need a layout.
void FillStageInput(const MetalComputePipelineKey& key, const MetalComputeVertexInput& input, MTLStageInputOutputDescriptor& stage)
{
    const MetalPipelineProgram& program = *input.program;
    const NSUInteger base = input.tessellationCompute ? kTessellationStreamBase : key.firstStreamBuffer;
    bool streamUsed[8] = {};
    for (int32_t channel = 0; channel < kVertexChannelCount; ++channel)
    {
        // Skips channels the program does not read and those whose attribute index is out of
        // range; without a layout no attribute is filled.
        if (!(program.inputChannelMask & (1u << channel)) || input.layout == nullptr ||
            program.attributeIndex[channel] >= kMTLMaxVertexAttributes)
            continue;
        const ChannelInfo& source = input.layout->channels[channel];
        MTLAttributeDescriptor& attribute = stage.attributes[program.attributeIndex[channel]];
        attribute.format = GetMetalVertexFormat(source.format, source.dimension & 0xF);
        attribute.offset = source.offset;
        // Stream 2 of a tessellation kernel lands in buffer 26 + 2 = 28.
        attribute.bufferIndex = base + source.stream;
        if (source.stream < 8)
            streamUsed[source.stream] = true;
    }
    for (uint32_t stream = 0; stream < 8; ++stream)
    {
        const uint8_t stride = key.strides[stream];
        // A layout is written only for a stream some attribute reads, that has a buffer bound and
        // whose slot exists.
        if (!streamUsed[stream] || stride == metal::kNoStreamBound || base + stream >= kMTLMaxBufferBindings)
            continue;
        MTLBufferLayoutDescriptor& layout = stage.layouts[base + stream];
        // Stride 0 means one value for all vertices: the step is constant with rate 0, and 16
        // stands in as the layout's stride. A stride of 24 gives 24, rate 1, stepping by grid x,
        // or by the index found at x when the draw is indexed.
        layout.stride = stride != 0 ? stride : 16;
        layout.stepFunction = stride == 0 ? MTLStepFunctionConstant
                              : key.indexType != 0 ? MTLStepFunctionThreadPositionInGridXIndexed
                                                   : MTLStepFunctionThreadPositionInGridX;
        layout.stepRate = stride != 0 ? 1 : 0;
    }
    if (key.indexType != 0)
    {
        stage.indexType = key.indexType == 4 ? MTLIndexTypeUInt32 : MTLIndexTypeUInt16;
        // For an indexed, non-tessellation key firstStreamBuffer must be at least 1, or the
        // subtraction wraps around.
        stage.indexBufferIndex = input.tessellationCompute ? kTessellationIndexBuffer : NSUInteger(key.firstStreamBuffer) - 1;
    }
}
}  // namespace

MTLComputePipelineDescriptor BuildComputePipelineDescriptor(const MetalComputePipelineKey& key, const std::shared_ptr<MTLFunction>& function,
                                                            const MetalComputeVertexInput& input, const MetalComputePipelineOptions* options)
{
    MTLComputePipelineDescriptor descriptor;
    descriptor.computeFunction = function;
    if (function != nullptr && !function->label().empty())
        descriptor.label = function->label();
    // Plain compute shaders leave programSerial at 0 and so get no stage input.
    if (key.programSerial != 0 && input.program != nullptr)
    {
        descriptor.stageInputDescriptor = std::make_shared<MTLStageInputOutputDescriptor>();
        FillStageInput(key, input, *descriptor.stageInputDescriptor);
    }
    // A group of 8 x 8 x 1 gives 64. The cast makes the product NSUInteger, wider than the 16-bit
    // sizes.
    if (options != nullptr)
        descriptor.maxTotalThreadsPerThreadgroup = NSUInteger(options->width) * options->height * options->depth;
    return descriptor;
}

MetalComputePipelineCache::MetalComputePipelineCache() = default;
MetalComputePipelineCache::~MetalComputePipelineCache() = default;

// Gives a consistent order, not a meaningful one. Every byte counts, the padding included, so two
// keys differing only there would be separate entries.
bool MetalComputePipelineCache::KeyLess::operator()(const MetalComputePipelineKey& a, const MetalComputePipelineKey& b) const
{
    return std::memcmp(&a, &b, sizeof(a)) < 0;
}

// Input and options are read on a miss only and are not part of the key, so callers must pass the
// same ones for the same key. The lock is held while building, which keeps two threads from
// building one state twice.
std::shared_ptr<MTLComputePipelineState> MetalComputePipelineCache::Get(MTLDevice& device, const MetalComputePipelineKey& key,
                                                                        const std::shared_ptr<MTLFunction>& function,
                                                                        const MetalComputeVertexInput& input,
                                                                        const MetalComputePipelineOptions* options)
{
    std::lock_guard<Mutex> lock(m_Mutex);
    if (auto found = m_Pipelines.find(key); found != m_Pipelines.end())
        return found->second.state;
    NSErrorPtr error;
    std::shared_ptr<MTLComputePipelineState> state =
        device.newComputePipelineStateWithDescriptor(BuildComputePipelineDescriptor(key, function, input, options), 0, nullptr, &error);
    // The platform's errors here carry no separate failure reason: that line stays empty.
    if (state == nullptr)
        PrintToConsole("Metal: Error creating compute pipeline state: %s\n%s\n", error != nullptr ? error->localizedDescription().c_str() : "",
                       error != nullptr ? error->localizedFailureReason().c_str() : "");
    m_Pipelines.emplace(key, Entry{function, state});
    return state;
}

// Walks the whole map, since a function can appear under several keys with different layouts or
// strides. States still held elsewhere live on through their shared pointers.
void MetalComputePipelineCache::RemoveFunction(const MTLFunction* function)
{
    std::lock_guard<Mutex> lock(m_Mutex);
    std::erase_if(m_Pipelines, [function](const auto& entry) { return entry.first.function == function; });
}
