// Answers the frame's device and the job contexts give alike.

#include "graphics/metal/GfxDeviceMetalBase.h"

bool GfxDeviceMetalBase::HasCPUFencePassed(GfxCpuFence fence)
{
    // Compared by signed 32-bit difference, so the counter may wrap.
    return int32_t(uint32_t(fence) - uint32_t(GetLastCompletedCPUFence())) < 1;
}

int32_t GfxDeviceMetalBase::GetCurrentTargetWidth() const
{
    const RenderTargetSetup& targets = m_Context.GetPassState().targets;
    return targets.colorCount > 0 && targets.color[0] != nullptr ? targets.color[0]->width : 0;
}

int32_t GfxDeviceMetalBase::GetCurrentTargetHeight() const
{
    const RenderTargetSetup& targets = m_Context.GetPassState().targets;
    return targets.colorCount > 0 && targets.color[0] != nullptr ? targets.color[0]->height : 0;
}

bool GfxDeviceMetalBase::IsCurrentTargetBackBuffer()
{
    const RenderSurfaceBase* color = GetActiveRenderColorSurface(0);
    return color != nullptr && color->backBuffer != 0;
}
