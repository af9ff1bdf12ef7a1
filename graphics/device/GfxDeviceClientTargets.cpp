// What the device client knows of the bound render targets: it answers the
// engine's questions about them with its own surfaces, and gives the real
// device the real surfaces behind them.
#include <cmath>

#include "graphics/device/GfxClientRenderSurface.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/ScalableBufferManager.h"

namespace
{
// The real surface, which learns the resolve target the engine set on the stand-in.
RenderSurfaceBase* ForwardedSurface(RenderSurfaceBase* surface)
{
    RenderSurfaceBase* real = RealRenderSurface(surface);
    if (real != surface && real != nullptr)
        real->resolveSurface = RealRenderSurface(surface->resolveSurface);
    return real;
}

// Colour surface 0's size, else its real surface's; scaled when it follows the dynamic resolution.
int32_t ActiveTargetSize(const RenderTargetSetup& targets, bool width)
{
    RenderSurfaceBase* surface = targets.colorCount > 0 ? targets.color[0] : nullptr;
    if (surface == nullptr)
        return 0;
    const RenderSurfaceBase* real = RealRenderSurface(surface);
    const uint16_t own = width ? surface->width : surface->height;
    const int32_t size = own != 0 || real == nullptr ? own : (width ? real->width : real->height);
    if (!FollowsDynamicScale(*surface))
        return size;
    const ScalableBufferManager& scaler = GetScalableBufferManager();
    return static_cast<int32_t>(std::ceil(static_cast<float>(size) * (width ? scaler.GetWidthScaleFactor() : scaler.GetHeightScaleFactor())));
}
}  // namespace

RenderTargetSetup GfxDeviceClient::ForwardedTargets(const RenderTargetSetup& setup)
{
    RenderTargetSetup real = setup;
    for (int32_t i = 0; i < setup.colorCount && i < kMaxColorRenderTargets; ++i)
        real.color[i] = ForwardedSurface(setup.color[i]);
    real.depth = ForwardedSurface(setup.depth);
    return real;
}

void GfxDeviceClient::BindRenderPass(const RenderPassSetup& pass)
{
    m_InRenderPass = true;
    m_PassColorCount = 0;
    m_PassDepth = nullptr;
    for (int32_t i = 0; i < pass.attachmentCount; ++i)
    {
        if (i == pass.depthAttachment)
            m_PassDepth = pass.attachments[i].surface;
        else if (m_PassColorCount < kMaxColorRenderTargets)
            m_PassColors[m_PassColorCount++] = pass.attachments[i].surface;
    }
}

RenderPassSetup GfxDeviceClient::ForwardedPass(const RenderPassSetup& pass)
{
    m_ForwardedAttachments.assign(pass.attachments, pass.attachments + pass.attachmentCount);
    for (RenderPassAttachment& attachment : m_ForwardedAttachments)
        attachment.surface = ForwardedSurface(attachment.surface);
    RenderPassSetup real = pass;
    real.attachments = m_ForwardedAttachments.data();
    real.substituteColor = ForwardedSurface(pass.substituteColor);
    return real;
}

RenderSurfaceBase* GfxDeviceClient::GetActiveRenderColorSurface(int32_t index)
{
    if (m_InRenderPass)
        return index >= 0 && index < m_PassColorCount ? m_PassColors[index] : nullptr;
    return index >= 0 && index < m_BoundTargets.colorCount && index < kMaxColorRenderTargets ? m_BoundTargets.color[index] : nullptr;
}

RenderSurfaceBase* GfxDeviceClient::GetActiveRenderDepthSurface() { return m_InRenderPass ? m_PassDepth : m_BoundTargets.depth; }

int32_t GfxDeviceClient::GetActiveRenderTargetCount() { return m_InRenderPass ? m_PassColorCount : m_BoundTargets.colorCount; }

int32_t GfxDeviceClient::GetActiveRenderTargets(RenderSurfaceBase** colors, RenderSurfaceBase** depth)
{
    const int32_t count = GetActiveRenderTargetCount();
    for (int32_t i = 0; colors != nullptr && i < count; ++i)
        colors[i] = GetActiveRenderColorSurface(i);
    if (depth != nullptr)
        *depth = GetActiveRenderDepthSurface();
    return count;
}

int32_t GfxDeviceClient::GetCurrentTargetWidth() const { return ActiveTargetSize(m_BoundTargets, true); }

int32_t GfxDeviceClient::GetCurrentTargetHeight() const { return ActiveTargetSize(m_BoundTargets, false); }

bool GfxDeviceClient::IsCurrentTargetBackBuffer()
{
    const RenderSurfaceBase* surface = m_BoundTargets.colorCount > 0 ? m_BoundTargets.color[0] : nullptr;
    return surface != nullptr && surface->backBuffer != 0;
}
