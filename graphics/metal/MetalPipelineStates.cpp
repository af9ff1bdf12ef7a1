/*
 * Turns a pipeline key and its program inputs into a Metal render pipeline state. GetPipelineState
 * asks the cache, which calls CreatePipelineState on a miss; that fills a descriptor through
 * BuildPipelineDescriptor and hands it to the device, with one retry for a missing topology. The
 * descriptor combines the render target formats named by the key, the blend state, the shader's
 * output mask and a vertex descriptor made from either the layout or the function's declared
 * inputs.
 */
#include "graphics/metal/MetalPipelineStates.h"

#include <algorithm>
#include <vector>

#include "core/log/Log.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/MetalRenderPass.h"
#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLPipeline.h"

namespace
{
// Indexed by the engine's blend factor number, so the order is part of the contract.
// IsPassThroughBlend relies on 0 being Zero and 1 being One.
constexpr MTLBlendFactor kBlendFactors[] = {
    MTLBlendFactorZero,
    MTLBlendFactorOne,
    MTLBlendFactorDestinationColor,
    MTLBlendFactorSourceColor,
    MTLBlendFactorOneMinusDestinationColor,
    MTLBlendFactorSourceAlpha,
    MTLBlendFactorOneMinusSourceColor,
    MTLBlendFactorDestinationAlpha,
    MTLBlendFactorOneMinusDestinationAlpha,
    MTLBlendFactorSourceAlphaSaturated,
    MTLBlendFactorOneMinusSourceAlpha,
};

MTLBlendFactor MapBlendFactor(uint8_t factor)
{
    return factor < std::size(kBlendFactors) ? kBlendFactors[factor] : MTLBlendFactorOne;
}

// Logical and advanced operations have no Metal form: they add.
MTLBlendOperation MapBlendOperation(uint8_t operation)
{
    // The cast needs the engine's operation numbers to equal Metal's up to MTLBlendOperationMax.
    return operation <= MTLBlendOperationMax ? static_cast<MTLBlendOperation>(operation) : MTLBlendOperationAdd;
}

// Shader output bits x, y, z, w of target i become Metal's red, green, blue, alpha.
MTLColorWriteMask ShaderWriteMask(uint32_t outputMask, int32_t target)
{
    // With outputMask 0x30, target 1 gives 3, so red and green are written. The bits are
    // translated one by one because Metal numbers them the other way round, with alpha lowest.
    // Targets must stay below 8, or the shift would exceed the 32-bit word.
    const uint32_t bits = (outputMask >> (4 * target)) & 0xF;
    uint32_t mask = 0;
    if (bits & 1) mask |= MTLColorWriteMaskRed;
    if (bits & 2) mask |= MTLColorWriteMaskGreen;
    if (bits & 4) mask |= MTLColorWriteMaskBlue;
    if (bits & 8) mask |= MTLColorWriteMaskAlpha;
    return static_cast<MTLColorWriteMask>(mask);
}

bool IsPassThroughBlend(const GfxBlendState& blend)
{
    // Source times one plus destination times zero is the source itself, so blending can stay off.
    return blend.sourceBlend == 1 && blend.sourceBlendAlpha == 1 && blend.destinationBlend == 0 && blend.destinationBlendAlpha == 0 &&
           blend.blendOp == 0 && blend.blendOpAlpha == 0;
}

// The attachment's pixel format and shader write mask must already be set: the first decides
// whether blending is allowed, the second is narrowed here. Factors and operations are the same
// for every target; the write mask alone may vary.
void ApplyBlend(MTLRenderPipelineColorAttachmentDescriptor& attachment, const GfxBlendState& blend, int32_t target)
{
    // Without separate blending per target, entry 0 holds the mask for all of them.
    const uint8_t writeMask = blend.renderTargetWriteMask[blend.separateMRTBlend ? target : 0];
    if (!IsPassThroughBlend(blend))
    {
        // Metal refuses a pipeline that blends into a format without blend support. Such a target
        // is logged and keeps blending off, so the pipeline can still be created.
        if (IsBlendableFormat(attachment.pixelFormat))
        {
            attachment.blendingEnabled = true;
            attachment.sourceRGBBlendFactor = MapBlendFactor(blend.sourceBlend);
            attachment.destinationRGBBlendFactor = MapBlendFactor(blend.destinationBlend);
            attachment.sourceAlphaBlendFactor = MapBlendFactor(blend.sourceBlendAlpha);
            attachment.destinationAlphaBlendFactor = MapBlendFactor(blend.destinationBlendAlpha);
            attachment.rgbBlendOperation = MapBlendOperation(blend.blendOp);
            attachment.alphaBlendOperation = MapBlendOperation(blend.blendOpAlpha);
        }
        else
        {
            LogFormat(kLogError, "Metal: Blending not supported for format %d\n", static_cast<int>(attachment.pixelFormat));
        }
    }
    // A channel is written when both the shader outputs it and the blend state allows it. This
    // also applies when blending is off.
    attachment.writeMask = static_cast<MTLColorWriteMask>(attachment.writeMask & writeMask);
}

// Bytes of one component of an engine vertex format.
uint32_t VertexComponentSize(uint8_t format)
{
    static constexpr uint8_t kSizes[] = {4, 2, 1, 1, 2, 2, 1, 1, 2, 2, 4, 4, 4};
    // An unknown format counts as 0 bytes, so its channel adds just its offset to the computed
    // stride.
    return format < std::size(kSizes) ? kSizes[format] : 0;
}

// Works in two passes: the first places each channel the program reads and notes how far its
// stream's data extends, the second describes the streams using the key's strides or those
// extents.
void BuildLayoutVertexDescriptor(const metal::PipeKey& key, const MetalPipelineProgram& vertex, const VertexChannelsInfo& layout,
                                 MTLVertexDescriptor& descriptor)
{
    uint32_t computedStrides[8] = {};
    for (int32_t channel = 0; channel < kVertexChannelCount; ++channel)
    {
        // The 255 that marks an unused channel also fails this range test.
        if (!(vertex.inputChannelMask & (1u << channel)) || vertex.attributeIndex[channel] >= kMTLMaxVertexAttributes)
            continue;
        const ChannelInfo& source = layout.channels[channel];
        // The low four bits hold the component count; the bits above are ignored here.
        const uint32_t dimension = source.dimension & 0xF;
        MTLVertexAttributeDescriptor& attribute = descriptor.attributes[vertex.attributeIndex[channel]];
        attribute.format = GetMetalVertexFormat(source.format, static_cast<int32_t>(dimension));
        attribute.offset = source.offset;
        attribute.bufferIndex = key.firstVertexBuffer + source.stream;
        // The extent is the furthest end of the channels read. Three 4-byte components at offset 0
        // and two at offset 12 give max(12, 20) = 20. Higher streams have no entry in the array.
        if (source.stream < 8)
            computedStrides[source.stream] =
                std::max(computedStrides[source.stream], source.offset + dimension * VertexComponentSize(source.format));
    }
    for (uint32_t stream = 0; stream < 8; ++stream)
    {
        const uint8_t keyStride = key.strides[stream];
        // A key stride of 0 or kNoStreamBound means there is nothing to step through, so the
        // stream falls back to its computed extent and every vertex reads the same element.
        const bool realStride = keyStride != 0 && keyStride != metal::kNoStreamBound;
        const uint32_t stride = realStride ? keyStride : computedStrides[stream];
        // A stride still 0 here means that no channel read gave the stream an extent, so it needs
        // no layout.
        if (stride == 0 || key.firstVertexBuffer + stream >= kMTLMaxBufferBindings)
            continue;
        MTLVertexBufferLayoutDescriptor& bufferLayout = descriptor.layouts[key.firstVertexBuffer + stream];
        bufferLayout.stride = stride;
        bufferLayout.stepFunction = realStride ? MTLVertexStepFunctionPerVertex : MTLVertexStepFunctionConstant;
        // Metal requires a step rate of 0 with the constant step function.
        bufferLayout.stepRate = realStride ? 1 : 0;
    }
}
// Without a layout each input the function declares reads one value of its
// type from the first stream, where draws bind the zero buffer.
void BuildInputsVertexDescriptor(const metal::PipeKey& key, const MTLFunction& function, MTLRenderPipelineDescriptor& descriptor)
{
    const std::vector<MTLVertexAttribute> inputs = function.vertexAttributes();
    // With no declared inputs the descriptor keeps no vertex descriptor at all.
    if (inputs.empty() || key.firstVertexBuffer >= kMTLMaxBufferBindings)
        return;
    descriptor.vertexDescriptor = std::make_shared<MTLVertexDescriptor>();
    MTLVertexDescriptor& vertexDescriptor = *descriptor.vertexDescriptor;
    for (const MTLVertexAttribute& input : inputs)
    {
        if (input.attributeIndex >= kMTLMaxVertexAttributes)
            continue;
        // The full table: scalars of half, 8- and 16-bit types are inputs too.
        MTLVertexFormat format = MTLVertexFormatInvalid;
        // The call is made for the format it writes through the pointer; the returned size is not
        // used.
        GetMetalDataTypeSize(input.attributeType, &format);
        // Every input sits at offset 0, so they all read the same bytes, and the constant step
        // below repeats them for each vertex.
        vertexDescriptor.attributes[input.attributeIndex] = {format, 0, key.firstVertexBuffer};
    }
    MTLVertexBufferLayoutDescriptor& layout = vertexDescriptor.layouts[key.firstVertexBuffer];
    layout.stride = 16;
    layout.stepFunction = MTLVertexStepFunctionConstant;
    layout.stepRate = 0;
}
}  // namespace

bool BuildPipelineDescriptor(const metal::PipeKey& key, const MetalPipelineInputs& inputs, MTLRenderPipelineDescriptor& descriptor)
{
    // CreatePipelineState dereferences the vertex program after a true result, so this test guards
    // its error paths too.
    if (inputs.vertex == nullptr || inputs.fragment == nullptr)
        return false;
    // Entries 0 to 7 are the colour formats and entry 8 the depth format. Entry 10 packs two
    // counts: 0x0204 means 4 samples and 2 colour targets.
    const RenderTargetFormatKey formats = GetRenderTargetFormatSet(key.formatSetId);
    const MTLPixelFormat depthFormat = static_cast<MTLPixelFormat>(formats[8]);
    const uint32_t sampleCount = formats[10] & 0xFF;
    const int32_t colorCount = std::min<int32_t>(formats[10] >> 8, 8);
    const GfxBlendState* blend = key.blendState != nullptr ? &key.blendState->sourceState : nullptr;

    descriptor.depthAttachmentPixelFormat = depthFormat;
    // Stencil has no format of its own in the key: it shares the depth format when that one
    // carries stencil.
    descriptor.stencilAttachmentPixelFormat = IsStencilMetalFormat(depthFormat) ? depthFormat : MTLPixelFormatInvalid;
    // A stored count of 0 means single-sampled, for which Metal expects 1.
    descriptor.rasterSampleCount = std::max<uint32_t>(sampleCount, 1);
    // Alpha to coverage has an effect only with several samples, so the blend state's wish is
    // dropped below 2.
    descriptor.alphaToCoverageEnabled = sampleCount >= 2 && blend != nullptr && blend->alphaToMask;
    for (int32_t i = 0; i < colorCount; ++i)
    {
        MTLRenderPipelineColorAttachmentDescriptor& attachment = descriptor.colorAttachments[i];
        attachment.pixelFormat = static_cast<MTLPixelFormat>(formats[i]);
        attachment.writeMask = ShaderWriteMask(inputs.fragment->outputMask, i);
        // Without a blend state the shader's mask stands alone. An empty slot is skipped, which
        // also avoids a blend error being logged for it.
        if (attachment.pixelFormat != MTLPixelFormatInvalid && blend != nullptr)
            ApplyBlend(attachment, *blend, i);
    }
    descriptor.vertexFunction = inputs.vertex->function;
    descriptor.fragmentFunction = inputs.fragment->function;
    if (!inputs.fragment->label.empty())
        descriptor.label = inputs.fragment->label;

    // A layout takes precedence over the function's declared inputs. A tessellated pipeline
    // without a layout gets no vertex descriptor.
    if (inputs.layout != nullptr)
    {
        descriptor.vertexDescriptor = std::make_shared<MTLVertexDescriptor>();
        BuildLayoutVertexDescriptor(key, *inputs.vertex, *inputs.layout, *descriptor.vertexDescriptor);
    }
    else if (inputs.vertex->function != nullptr && !(key.flags & metal::kPipeKeyTessellated))
        BuildInputsVertexDescriptor(key, *inputs.vertex->function, descriptor);
    // Flags 5 (binary 101) mean tessellated with topology class (5 >> 1) & 3 = 2. The class is
    // left unspecified when the program does not declare it, and CreatePipelineState may then fill
    // it in.
    descriptor.inputPrimitiveTopology = inputs.vertex->declaresTopology ? static_cast<MTLPrimitiveTopologyClass>((key.flags >> 1) & 3)
                                                                        : MTLPrimitiveTopologyClassUnspecified;
    return true;
}

std::shared_ptr<MTLRenderPipelineState> CreatePipelineState(MTLDevice& device, const metal::PipeKey& key, const MetalPipelineInputs& inputs)
{
    MTLRenderPipelineDescriptor descriptor;
    if (!BuildPipelineDescriptor(key, inputs, descriptor))
        return nullptr;
    NSErrorPtr error;
    std::shared_ptr<MTLRenderPipelineState> state = device.newRenderPipelineStateWithDescriptor(descriptor, &error);
    // Metal may demand a topology the program did not declare. The error text is what tells this
    // case apart, and the class from the key is then tried once. A program that declares it
    // already had that class, so a retry would change nothing.
    if (state == nullptr && error != nullptr && !inputs.vertex->declaresTopology &&
        error->localizedDescription().find("inputPrimitiveTopology") != std::string::npos)
    {
        descriptor.inputPrimitiveTopology = static_cast<MTLPrimitiveTopologyClass>((key.flags >> 1) & 3);
        // Cleared so that the log below reports the second attempt and not the first.
        error.reset();
        state = device.newRenderPipelineStateWithDescriptor(descriptor, &error);
    }
    if (state == nullptr)
        LogFormat(kLogError, "Metal: Error creating pipeline state (%s): %s\n%s", inputs.vertex->label.c_str(),
                  error != nullptr ? error->localizedDescription().c_str() : "", error != nullptr ? error->localizedFailureReason().c_str() : "");
    return state;
}

const std::shared_ptr<MTLRenderPipelineState>& GetPipelineState(MetalPipelineCache& cache, MTLDevice& device, const metal::PipeKey& key,
                                                                const MetalPipelineInputs& inputs)
{
    // A hit ignores `inputs`, so they must describe exactly the programs and layout the key names;
    // otherwise the result would depend on which draw came first.
    return cache.Get(key, [&](const metal::PipeKey& missing) { return CreatePipelineState(device, missing, inputs); });
}
