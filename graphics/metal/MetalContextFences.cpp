// The tessellation fence: hull kernels on the compute encoder run before the
// render encoder's vertex stage reads what they wrote.

#include <string>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/metal/MetalFrameCounters.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLSync.h"

namespace
{
// Moves the current fence to the previous place and makes a new current one;
// nil, and the pair unchanged, without GPU fences in the caps.
MTLFence* NewTessellationFence(MTLDevice* device, MetalFencePair& pair)
{
    if (!GetGraphicsCaps().hasGPUFences || device == nullptr)
        return nullptr;
    pair.previous = std::move(pair.current);
    pair.current = device->newFence();
    return pair.current.get();
}
}  // namespace

void MetalContext::OrderTessellationWork(MTLComputeCommandEncoder& compute)
{
    if (m_FencesActive)
        return;
    if (m_TessellationFences.previous != nullptr)
    {
        compute.waitForFence(m_TessellationFences.previous.get());
        m_TessellationFences.previous.reset();
    }
    if (m_TessellationFences.current != nullptr || m_Device == nullptr)
        return;
    MTLFence* fence = NewTessellationFence(m_Device->GetMetalDeviceObject(), m_TessellationFences);
    if (fence == nullptr)
        return;
    fence->setLabel("[" + std::to_string(GetMetalFrameNumber()) + "]TessFence");
    if (m_RenderEncoder != nullptr)
        m_RenderEncoder->waitForFence(fence, MTLRenderStageVertex);
}

void MetalContext::SignalTessellationFence(MTLCommandEncoder& encoder, bool render)
{
    if (m_FencesActive || m_TessellationFences.current == nullptr)
        return;
    if (render)
        static_cast<MTLRenderCommandEncoder&>(encoder).updateFence(m_TessellationFences.current.get(), MTLRenderStageVertex);
    else
        static_cast<MTLComputeCommandEncoder&>(encoder).updateFence(m_TessellationFences.current.get());
    m_TessellationFences.previous = std::move(m_TessellationFences.current);
}
