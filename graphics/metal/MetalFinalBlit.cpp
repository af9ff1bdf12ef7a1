/*
 * Draws one texture into another as a textured quad. BlitTextureId turns a texture id into a Metal
 * texture and hands it to BlitTexture, which has EnsureBlitPipeline prepare the shader objects and
 * a pipeline for the target's format, then records a render pass of its own. The shader functions,
 * quad buffers and sampler are made once and shared by later blits, while the pipeline is replaced
 * when the target's pixel format changes. The pass goes either through the device's context or
 * straight onto a caller's command buffer.
 */
#include "graphics/metal/MetalFinalBlit.h"

#include <cmath>

#include "core/log/Console.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalTextureTable.h"
#include "objects/settings/PlayerSettings.h"
#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLPipeline.h"

namespace
{
// Vertices are {x, y, u, v}; the sampler clamps and filters linearly.
const char kFinalBlitShader[] = R"(#version 450
#pragma stage(vertex) vprog
layout(location = 0) in vec4 vertexData;
layout(location = 0) out vec2 uv;
void main() { gl_Position = vec4(vertexData.xy, 0.0, 1.0); uv = vertexData.zw; }
#pragma stage(fragment) fshader
layout(location = 0) in vec2 uv;
layout(set = 1, binding = 0) uniform texture2D source;
layout(set = 2, binding = 0) uniform sampler linearClamp;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(source, linearClamp), uv); }
)";

// Corners run top left, bottom left, bottom right, top right. v is 0 where y is 1, so the first
// texture row lands at the top of the target. The two triangles 0-1-2 and 2-3-0 share the diagonal
// and cover the whole viewport.
const float kQuadVertices[16] = {-1, 1, 0, 0, -1, -1, 0, 1, 1, -1, 1, 1, 1, 1, 1, 0};
const uint16_t kQuadIndices[6] = {0, 1, 2, 2, 3, 0};

// These are the types from which a single slice can be viewed as the plain 2D texture the shader
// declares.
bool IsBlittableSource(MTLTextureType type)
{
    return type == MTLTextureType2D || type == MTLTextureType2DArray || type == MTLTextureTypeCube || type == MTLTextureTypeCubeArray;
}
}  // namespace

FinalBlitter::FinalBlitter() = default;
FinalBlitter::~FinalBlitter() = default;

bool FinalBlitter::EnsureBlitPipeline(MTLDevice& device, const std::shared_ptr<MTLTexture>& target)
{
    // The vertex function doubles as the mark that set-up was done: it is assigned only once the
    // library compiled, along with the quad, vertex layout and sampler, none of which depends on
    // the target.
    if (m_VertexFunction == nullptr)
    {
        NSErrorPtr error;
        std::shared_ptr<MTLLibrary> library = device.newLibraryWithSource(kFinalBlitShader, MTLCompileOptions{}, &error);
        if (library == nullptr)
        {
            ConsolePrintf(0, "Metal: Error compiling the final blit: %s\n", error ? error->localizedDescription().c_str() : "");
            return false;
        }
        m_VertexFunction = library->newFunctionWithName("vprog");
        m_FragmentFunction = library->newFunctionWithName("fshader");
        m_QuadVertices = device.newBufferWithBytes(kQuadVertices, sizeof(kQuadVertices), MTLResourceStorageModeShared);
        m_QuadIndices = device.newBufferWithBytes(kQuadIndices, sizeof(kQuadIndices), MTLResourceStorageModeShared);
        m_VertexDescriptor = std::make_shared<MTLVertexDescriptor>();
        m_VertexDescriptor->attributes[0] = {MTLVertexFormatFloat4, 0, 0};
        // One vertex is four floats, 16 bytes, read by the shader as a single vec4.
        m_VertexDescriptor->layouts[0].stride = 16;
        MTLSamplerDescriptor sampler;
        sampler.minFilter = sampler.magFilter = MTLSamplerMinMagFilterLinear;
        m_LinearClamp = device.newSamplerStateWithDescriptor(sampler);
    }
    if (m_VertexFunction == nullptr || m_FragmentFunction == nullptr)
        return false;
    // A format whose pipeline failed is not tried again each frame: its error was printed once.
    const uint64_t format = uint64_t(target->pixelFormat());
    // The cache holds one pipeline, keyed by the target's format, so targets that alternate
    // between two formats rebuild it at each change. A remembered failure answers false here until
    // another format comes in.
    if ((m_Pipeline != nullptr || m_PipelineFailed) && m_TargetPixelFormat == format)
        return m_Pipeline != nullptr;
    MTLRenderPipelineDescriptor descriptor;
    descriptor.vertexFunction = m_VertexFunction;
    descriptor.fragmentFunction = m_FragmentFunction;
    descriptor.vertexDescriptor = m_VertexDescriptor;
    descriptor.colorAttachments[0].pixelFormat = target->pixelFormat();
    // Blending keeps the drawable's alpha when the project asks to preserve it.
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    descriptor.colorAttachments[0].blendingEnabled = settings != nullptr && settings->preserveFramebufferAlpha;
    descriptor.label = "Final Blit";
    NSErrorPtr error;
    m_Pipeline = device.newRenderPipelineStateWithDescriptor(descriptor, &error);
    m_TargetPixelFormat = format;
    m_PipelineFailed = m_Pipeline == nullptr;
    if (m_PipelineFailed)
        ConsolePrintf(0, "Metal: Error creating pipeline state: %s\n%s\n", error ? error->localizedDescription().c_str() : "",
                      error ? error->localizedFailureReason().c_str() : "");
    return !m_PipelineFailed;
}

void FinalBlitter::BlitTexture(MTLDevice& metal, GfxDeviceMetalBase* device, MTLCommandBuffer* commandBuffer,
                               const std::shared_ptr<MTLTexture>& source, uint32_t sourceSlice, uint32_t sourceLevel,
                               const std::shared_ptr<MTLTexture>& target, uint32_t targetSlice, uint32_t targetLevel, bool keepAspect)
{
    // The order matters: EnsureBlitPipeline reads the target's pixel format, so the target must be
    // known to exist before it is called.
    if (source == nullptr || target == nullptr || !EnsureBlitPipeline(metal, target))
        return;
    // A 2D source at slice 0 and level 0 is bound directly. Other requests need a 2D view of just
    // the chosen slice and level, because the shader samples a texture2D and has no input to
    // select them.
    std::shared_ptr<MTLTexture> view = source;
    if (sourceSlice != 0 || sourceLevel != 0 || source->textureType() != MTLTextureType2D)
    {
        if (!IsBlittableSource(source->textureType()))
            return;
        view = source->newTextureViewWithPixelFormatTextureTypeLevelsSlices(source->pixelFormat(), MTLTextureType2D, {sourceLevel, 1},
                                                                             {sourceSlice, 1});
        if (view == nullptr)
            return;
    }
    // The returns above come before this, so a refused blit leaves the device's current pass open.
    // From here on that pass is over, and a new encoder can be started on the same command buffer.
    if (device != nullptr)
        device->EndCurrentRenderPass(kMetalCommitNoWait);

    // Size of the target level, not of the whole texture: width 5 at level 3 shifts to 0 and is
    // raised to 1, since a level is at least one texel wide.
    const int32_t targetWidth = std::max(1, int32_t(target->width() >> targetLevel));
    const int32_t targetHeight = std::max(1, int32_t(target->height() >> targetLevel));
    RectInt fit = {0, 0, targetWidth, targetHeight};
    if (keepAspect)
        fit = GetAspectFitRect(int32_t(view->width()), int32_t(view->height()), targetWidth, targetHeight);
    // True when the fitted picture leaves part of the target bare. A 1000x500 fit in a 1000x1000
    // target needs the clear to black for its bars; a full fit overwrites each pixel, so the old
    // contents need not be loaded or cleared.
    const bool needsViewport = fit.width != targetWidth || fit.height != targetHeight;

    MTLRenderPassDescriptor pass;
    MTLRenderPassColorAttachmentDescriptor& attachment = pass.colorAttachments[0];
    // `targetSlice` names a depth plane when the target is a 3D texture and an array slice or cube
    // face otherwise; the pass descriptor has a separate field for each.
    attachment.texture = target;
    attachment.level = targetLevel;
    (target->textureType() == MTLTextureType3D ? attachment.depthPlane : attachment.slice) = targetSlice;
    attachment.loadAction = needsViewport ? MTLLoadActionClear : MTLLoadActionDontCare;
    attachment.clearColor = MTLClearColorMake(0, 0, 0, 1);
    attachment.storeAction = MTLStoreActionStore;

    // Holds the reference to an encoder made from the caller's command buffer until the function
    // ends; one from the device's context is used through a plain pointer. With neither a device
    // nor a command buffer the encoder stays null and nothing is drawn.
    std::shared_ptr<MTLRenderCommandEncoder> ownEncoder;
    MTLRenderCommandEncoder* encoder = nullptr;
    if (device != nullptr)
        encoder = device->GetContext().BeginRenderEncoder(pass);
    else if (commandBuffer != nullptr)
        encoder = (ownEncoder = commandBuffer->renderCommandEncoderWithDescriptor(pass)).get();
    if (encoder == nullptr)
        return;
    // The quad spans the full clip space, so the viewport alone places and scales the picture. A
    // new encoder starts with a viewport over the whole target, which suits the other case.
    if (needsViewport)
        encoder->setViewport({double(fit.x), double(fit.y), double(fit.width), double(fit.height), 0.0, 1.0});
    encoder->setRenderPipelineState(m_Pipeline);
    encoder->setCullMode(MTLCullModeNone);
    encoder->setVertexBuffer(m_QuadVertices, 0, 0);
    encoder->setFragmentTexture(view, 0);
    encoder->setFragmentSamplerState(m_LinearClamp, 0);
    encoder->drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffsetInstanceCount(MTLPrimitiveTypeTriangle, 6, MTLIndexTypeUInt16,
                                                                                               m_QuadIndices, 0, 1);
    // The pass is closed the way it was opened. On a caller's command buffer just the encoder
    // ends, and committing is left to the caller.
    if (device != nullptr)
        device->EndCurrentRenderPass(kMetalCommitNoWait);
    else
        encoder->endEncoding();
}

void FinalBlitter::BlitTextureId(MTLDevice& metal, GfxDeviceMetalBase& device, TextureID texture, const std::shared_ptr<MTLTexture>& target,
                                 bool keepAspect)
{
    // An id without a live record makes the blit a no-op, leaving the target's contents and the
    // device's current pass untouched.
    TextureMetal* record = GetLiveTextureVersion(texture, device.GetVersionCounter());
    if (record == nullptr)
        return;
    const std::shared_ptr<MTLTexture>& source = GetReadableTexture(*record);
    BlitTexture(metal, &device, nullptr, source, 0, 0, target, 0, 0, keepAspect);
}
