/*
 * Clears attachments of a running render pass by drawing two triangles over the whole target.
 * GfxDeviceMetalBase::ClearWithShader finds the encoder and pass, sets viewport and scissor, and
 * hands over to MetalClearShader::Clear. Clear needs the two compiled functions first, then a
 * pipeline matching the pass's formats, then a depth-stencil state for the planes to write;
 * pipelines and states are cached in the MetalClearShader. If the functions or the pipeline cannot
 * be had, nothing is drawn. The draw changes encoder state behind the device's back, so
 * ClearWithShader marks that state dirty afterwards.
 */
#include "graphics/metal/MetalClearShader.h"

#include <array>

#include "core/log/Console.h"
#include "core/math/ColorRGBA.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLPipeline.h"
#include "sdk/apple/metal/MTLRenderPass.h"

namespace
{
// Position at attribute 0, colour at attribute 3, as the immediate-mode quad feeds them.
const char kClearShader[] = R"(#version 450
#pragma stage(vertex) clear_vprog
layout(location = 0) in vec4 position;
layout(location = 3) in vec4 color;
layout(location = 0) out vec4 vColor;
void main() { gl_Position = position; vColor = color; }
#pragma stage(fragment) clear_fshader
layout(location = 0) in vec4 vColor;
layout(location = 0) out vec4 out0;
layout(location = 1) out vec4 out1;
layout(location = 2) out vec4 out2;
layout(location = 3) out vec4 out3;
layout(location = 4) out vec4 out4;
layout(location = 5) out vec4 out5;
layout(location = 6) out vec4 out6;
layout(location = 7) out vec4 out7;
// Every target gets the colour; the pipeline's write masks pick the one cleared.
void main() { out0 = out1 = out2 = out3 = out4 = out5 = out6 = out7 = vColor; }
)";

// Must match the vertex descriptor in GetPipeline: position at byte 0, colour at byte 16, 32 bytes
// per vertex. Changing a member means changing the offsets there as well.
struct ClearVertex
{
    float position[4];
    float color[4];
};

// What a clear pipeline depends on: the pass's formats and the colour target written (-1 none).
struct PipelineKey
{
    // Attachments without a texture keep the zero format, which is MTLPixelFormatInvalid, so
    // unused slots compare equal.
    std::array<MTLPixelFormat, kMTLMaxColorAttachments> colors{};
    MTLPixelFormat depth = MTLPixelFormatInvalid;
    MTLPixelFormat stencil = MTLPixelFormatInvalid;
    NSUInteger samples = 1;
    // Part of the key because the write masks are baked into a pipeline: clearing target 0 and
    // clearing target 1 of the same pass need two pipelines.
    int32_t colorTarget = -1;
    bool operator==(const PipelineKey&) const = default;
};

// Reads formats from the attached textures. Metal wants one sample count across a pass, so it does
// not matter which colour or depth texture supplies it.
PipelineKey KeyOf(const MTLRenderPassDescriptor& pass, int32_t colorTarget)
{
    PipelineKey key;
    for (NSUInteger i = 0; i < kMTLMaxColorAttachments; ++i)
    {
        if (const std::shared_ptr<MTLTexture>& texture = pass.colorAttachments[i].texture)
        {
            key.colors[i] = texture->pixelFormat();
            key.samples = texture->sampleCount();
        }
    }
    if (const std::shared_ptr<MTLTexture>& texture = pass.depthAttachment.texture)
    {
        key.depth = texture->pixelFormat();
        key.samples = texture->sampleCount();
    }
    if (pass.stencilAttachment.texture != nullptr)
        key.stencil = pass.stencilAttachment.texture->pixelFormat();
    key.colorTarget = colorTarget;
    return key;
}
}  // namespace

// One cache entry. A null state records a creation that failed for this key.
struct MetalClearShader::Pipeline
{
    PipelineKey key;
    std::shared_ptr<MTLRenderPipelineState> state;
};

// Defined here and not in the header because the vector of Pipeline needs the complete type, which
// exists only in this file.
MetalClearShader::MetalClearShader() = default;
MetalClearShader::~MetalClearShader() = default;

// Compiles kClearShader on first use; a set m_Vertex marks that as done. Clear calls this before
// GetPipeline, which uses both functions unchecked.
bool MetalClearShader::EnsureFunctions(MTLDevice& device)
{
    if (m_Vertex != nullptr)
        return m_Fragment != nullptr;
    NSErrorPtr error;
    std::shared_ptr<MTLLibrary> library = device.newLibraryWithSource(kClearShader, MTLCompileOptions{}, &error);
    if (library == nullptr)
    {
        ConsolePrintf(0, "Metal: Error compiling Hidden/InternalClearMetal: %s\n", error ? error->localizedDescription().c_str() : "");
        return false;
    }
    // These names must stay the same as the stage names in kClearShader.
    m_Vertex = library->newFunctionWithName("clear_vprog");
    m_Fragment = library->newFunctionWithName("clear_fshader");
    return m_Vertex != nullptr && m_Fragment != nullptr;
}

// Looks through the cached pipelines one by one and builds a new one only for an unseen key. May
// return null, also from the cache, and the caller has to test for it.
std::shared_ptr<MTLRenderPipelineState> MetalClearShader::GetPipeline(MTLDevice& device, const MTLRenderPassDescriptor& pass, int32_t colorTarget)
{
    const PipelineKey key = KeyOf(pass, colorTarget);
    for (const Pipeline& pipeline : m_Pipelines)
        if (pipeline.key == key)
            return pipeline.state;
    auto vertexDescriptor = std::make_shared<MTLVertexDescriptor>();
    // Attribute indices follow the shader's locations 0 and 3; both read buffer 0, where Clear
    // puts its vertices.
    vertexDescriptor->attributes[0] = {MTLVertexFormatFloat4, 0, 0};
    vertexDescriptor->attributes[3] = {MTLVertexFormatFloat4, 16, 0};
    vertexDescriptor->layouts[0].stride = sizeof(ClearVertex);
    MTLRenderPipelineDescriptor descriptor;
    descriptor.vertexFunction = m_Vertex;
    descriptor.fragmentFunction = m_Fragment;
    descriptor.vertexDescriptor = vertexDescriptor;
    for (NSUInteger i = 0; i < kMTLMaxColorAttachments; ++i)
    {
        descriptor.colorAttachments[i].pixelFormat = key.colors[i];
        // With colorTarget 2 only attachment 2 is writable and the rest keep their contents. With
        // -1 no index matches, so a depth or stencil clear leaves all colours alone.
        descriptor.colorAttachments[i].writeMask = NSInteger(i) == key.colorTarget ? MTLColorWriteMaskAll : MTLColorWriteMaskNone;
    }
    // Formats and sample count have to agree with the pass, even for attachments that are not
    // written, or Metal rejects the pipeline at draw time.
    descriptor.depthAttachmentPixelFormat = key.depth;
    descriptor.stencilAttachmentPixelFormat = key.stencil;
    descriptor.rasterSampleCount = key.samples;
    descriptor.label = "Hidden/InternalClearMetal";
    NSErrorPtr error;
    std::shared_ptr<MTLRenderPipelineState> state = device.newRenderPipelineStateWithDescriptor(descriptor, &error);
    if (state == nullptr)
        ConsolePrintf(0, "Metal: Error creating pipeline state: %s\n%s\n", error ? error->localizedDescription().c_str() : "",
                      error ? error->localizedFailureReason().c_str() : "");
    // A failed creation is remembered too, so that it is reported once.
    m_Pipelines.push_back({key, state});
    return state;
}

// The two flags form the cache index: depth adds 1 and stencil adds 2, so clearing both uses entry
// 3.
std::shared_ptr<MTLDepthStencilState> MetalClearShader::GetDepthStencilState(MTLDevice& device, bool writeDepth, bool writeStencil)
{
    // A reference, so that the assignment below fills the cache entry itself.
    std::shared_ptr<MTLDepthStencilState>& state = m_DepthStencilStates[(writeDepth ? 1 : 0) | (writeStencil ? 2 : 0)];
    if (state != nullptr)
        return state;
    MTLDepthStencilDescriptor descriptor;
    // Passes whatever depth is stored, so every covered pixel is replaced.
    descriptor.depthCompareFunction = MTLCompareFunctionAlways;
    descriptor.depthWriteEnabled = writeDepth;
    auto stencil = std::make_shared<MTLStencilDescriptor>();
    stencil->readMask = stencil->writeMask = 0xFF;
    // Replace writes the reference value that Clear sets on the encoder; Keep leaves the stored
    // stencil as it was.
    stencil->depthStencilPassOperation = writeStencil ? MTLStencilOperationReplace : MTLStencilOperationKeep;
    descriptor.frontFaceStencil = descriptor.backFaceStencil = stencil;
    state = device.newDepthStencilStateWithDescriptor(descriptor);
    return state;
}

// Both cached objects are fetched by the flags, so one draw can clear colour, depth and stencil
// together. A depth of 1 reaches the target as 0, and a depth of 0 as 1.
void MetalClearShader::Clear(MTLDevice& device, MTLRenderCommandEncoder& encoder, const MTLRenderPassDescriptor& pass, uint32_t flags,
                             const ColorRGBA& color, int32_t colorTarget, int32_t stencil, float depth)
{
    if (!EnsureFunctions(device))
        return;
    // Without the colour flag the target is replaced by -1, whatever the caller passed, so such
    // clears share one pipeline per set of formats.
    const std::shared_ptr<MTLRenderPipelineState> pipeline = GetPipeline(device, pass, (flags & 1) != 0 ? colorTarget : -1);
    if (pipeline == nullptr)
        return;
    // Depth is stored reversed.
    const float z = 1.0f - depth;
    const float c[4] = {color.r, color.g, color.b, color.a};
    // Two triangles sharing the diagonal from (-1, -1) to (1, 1) cover all of clip space; w is 1,
    // so the division changes nothing.
    const float corners[6][2] = {{-1, -1}, {-1, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}};
    ClearVertex vertices[6];
    for (int i = 0; i < 6; ++i)
        vertices[i] = {{corners[i][0], corners[i][1], z, 1.0f}, {c[0], c[1], c[2], c[3]}};
    encoder.setRenderPipelineState(pipeline);
    encoder.setDepthStencilState(GetDepthStencilState(device, (flags & 2) != 0, (flags & 4) != 0));
    // The write mask is 0xFF, so only the low eight bits arrive: 300 would be stored as 44.
    encoder.setStencilReferenceValue(uint32_t(stencil));
    // Culling and fill mode may be left over from earlier draws; a culled or wireframe quad would
    // clear nothing or just its edges.
    encoder.setCullMode(MTLCullModeNone);
    encoder.setTriangleFillMode(MTLTriangleFillModeFill);
    // Metal copies these 192 bytes into the command stream, so the local array may go out of scope
    // after the call.
    encoder.setVertexBytes(vertices, sizeof(vertices), 0);
    encoder.drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 6, 1);
}

void GfxDeviceMetalBase::ClearWithShader(uint32_t flags, const ColorRGBA& color, int32_t colorTarget, int32_t stencil, float depth)
{
    if (m_MetalDevice == nullptr)
        return;
    // Asked for before the descriptor is read, since opening a pass through BeginRenderEncoder
    // replaces the descriptor the context holds.
    MTLRenderCommandEncoder* encoder = EnsureRenderEncoder();
    // A sub-encoder draws into the parallel pass.
    const MTLRenderPassDescriptor* pass = m_Context.GetPassDescriptor() != nullptr ? m_Context.GetPassDescriptor() : GetParallelRenderPass();
    if (encoder == nullptr || pass == nullptr)
        return;
    if (m_ClearShader == nullptr)
        m_ClearShader = std::make_unique<MetalClearShader>();
    // The full target, whatever viewport the caller set.
    const int32_t width = m_Context.GetRenderTargetWidth(), height = m_Context.GetRenderTargetHeight();
    // The depth range 0 to 1 lets the quad's z through unchanged.
    encoder->setViewport({0.0, 0.0, double(width), double(height), 0.0, 1.0});
    // An enabled scissor limits the clear (a camera clears only its own rectangle).
    if (m_ScissorEnabled)
        SetStereoScissorRect(m_ScissorRect);
    else
        encoder->setScissorRect({0, 0, NSUInteger(width), NSUInteger(height)});
    m_ClearShader->Clear(*m_MetalDevice, *encoder, *pass, flags, color, colorTarget, stencil, depth);
    // The next draw sets its own state again.
    m_PipelineDirty = m_DepthStencilDirty = true;
    ReapplyEncoderState();
}
