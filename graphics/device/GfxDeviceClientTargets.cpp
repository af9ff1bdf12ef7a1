// What the device client knows of the bound render targets: it answers the
// engine's questions about them with its own surfaces, and binds the real
// surfaces behind them on the real device, at once or on the render thread.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxClientRenderSurface.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/ScalableBufferManager.h"

namespace
{
// A surface as the direct path hands it over: nothing to keep alive.
GfxCmdSurfaceRef UnheldSurface(RenderSurfaceBase* surface)
{
    GfxClientRenderSurface* client = AsClientSurface(surface);
    return {client, client != nullptr ? nullptr : surface};
}
// On this path the engine's thread holds the real device, so one of the
// device's own surfaces (the back buffer) that the engine gave a stand-in to
// resolve into is handed over resolving into the stand-in's real surface.
GfxCmdLinkedSurface DirectLink(RenderSurfaceBase* surface)
{
    if (surface != nullptr && AsClientSurface(surface) == nullptr)
        surface->resolveSurface = RealRenderSurface(surface->resolveSurface);
    return {UnheldSurface(surface), UnheldSurface(surface != nullptr ? surface->resolveSurface : nullptr)};
}

void CheckColorMatchesDepth(const RenderSurfaceBase* color, const RenderSurfaceBase* depth)
{
    if (color == nullptr || depth == nullptr || color->backBuffer != 0 || depth->backBuffer != 0)
        return;
    if (color->width != depth->width || color->height != depth->height)
        LogFormat(kLogError, "Dimensions of color surface does not match dimensions of depth surface");
}

bool HasNativeRenderPasses() { return GetGraphicsCaps().hasNativeRenderPass; }

// One encoder binds at most eight colours: the device emulates a pass of more,
// binding each subpass's own colours, and the client follows it.
bool EmulatedOnNativeDevice(const RenderPassSetup& pass)
{
    const bool hasDepth = pass.depthAttachment >= 0 && pass.depthAttachment < pass.attachmentCount;
    return pass.attachmentCount - (hasDepth ? 1 : 0) > kMaxColorRenderTargets;
}

// The surface's size, else its real surface's; scaled when it follows the dynamic resolution.
int32_t TargetSize(const RenderSurfaceBase* surface, bool width)
{
    if (surface == nullptr)
        return 0;
    int32_t size = width ? surface->width : surface->height;
    // Only then is the link read: the render thread may be writing it.
    if (size == 0)
    {
        if (const RenderSurfaceBase* real = RealRenderSurface(const_cast<RenderSurfaceBase*>(surface)))
            size = width ? real->width : real->height;
    }
    if (!FollowsDynamicScale(*surface))
        return size;
    const ScalableBufferManager& scaler = GetScalableBufferManager();
    return static_cast<int32_t>(std::ceil(static_cast<float>(size) * (width ? scaler.GetWidthScaleFactor() : scaler.GetHeightScaleFactor())));
}

// Binds that change nothing keep the device's viewport and scissor.
bool SameBoundTargets(const RenderTargetSetup& a, const RenderTargetSetup& b)
{
    constexpr uint32_t kCompared = kRenderTargetFlagReadOnlyDepth | kRenderTargetFlagReadOnlyStencil;
    const int32_t count = std::clamp(a.colorCount, 0, kMaxColorRenderTargets);
    if (count != std::clamp(b.colorCount, 0, kMaxColorRenderTargets) || a.depth != b.depth || a.mipLevel != b.mipLevel || a.cubeFace != b.cubeFace ||
        a.depthSlice != b.depthSlice || (a.flags & kCompared) != (b.flags & kCompared) || a.depthLoadAction != b.depthLoadAction ||
        a.depthStoreAction != b.depthStoreAction)
        return false;
    // A null colour binds the back buffer only outside an emulated pass.
    const bool passDiffers = ((a.flags ^ b.flags) & kRenderTargetFlagEmulatedPass) != 0;
    for (int32_t i = 0; i < count; ++i)
        if (a.color[i] != b.color[i] || (passDiffers && a.color[i] == nullptr) || a.colorLoadAction[i] != b.colorLoadAction[i] ||
            a.colorStoreAction[i] != b.colorStoreAction[i])
            return false;
    return true;
}

// The device binds a pass's first colour attachment, else its depth, at the first attachment's level.
const RenderSurfaceBase* PassSizeSource(RenderSurfaceBase* const* colors, int32_t colorCount, const RenderSurfaceBase* depth)
{
    return colorCount > 0 && colors[0] != nullptr ? colors[0] : depth;
}

// The whole of the bound level, as the device sets viewport and scissor to on a bind.
RectInt BoundLevelRect(const RenderSurfaceBase* surface, int32_t mipLevel)
{
    if (surface == nullptr)
        return {0, 0, 0, 0};
    const RenderSurfaceBase* sized = surface;
    if (surface->width == 0 || surface->height == 0)
        if (const RenderSurfaceBase* real = RealRenderSurface(const_cast<RenderSurfaceBase*>(surface)))
            sized = real;
    const bool scaled = sized->scaledWidth != 0 && sized->scaledHeight != 0;
    const int32_t width = scaled ? sized->scaledWidth : sized->width;
    const int32_t height = scaled ? sized->scaledHeight : sized->height;
    const int32_t mip = std::clamp(mipLevel, 0, std::max<int32_t>(sized->mipCount, 1) - 1);
    const auto levelSide = [mip](int32_t side) { return side > 0 ? std::max(side >> mip, 1) : 0; };
    return {0, 0, levelSide(width), levelSide(height)};
}
}  // namespace

RenderSurfaceBase* LinkedRealSurface(const GfxCmdLinkedSurface& link)
{
    RenderSurfaceBase* real = RealRenderSurface(link.surface);
    if (link.surface.client != nullptr && real != nullptr)
        real->resolveSurface = RealRenderSurface(link.resolve);
    return real;
}

void BindRealRenderTargets(GfxDevice& device, RenderTargetSetup setup, const GfxCmdLinkedSurface* links, bool memorylessToo)
{
    const int32_t count = std::clamp(setup.colorCount, 0, kMaxColorRenderTargets);
    // In an emulated pass a missing colour is an attachment gone or a depth-only
    // subpass: standing the back buffer in would draw and clear the host's picture.
    const bool backBufferForNull = !(setup.flags & kRenderTargetFlagEmulatedPass);
    for (int32_t i = 0; i < count; ++i)
    {
        setup.color[i] = LinkedRealSurface(links[i]);
        if (setup.color[i] == nullptr && backBufferForNull)
            setup.color[i] = device.GetBackBufferColorSurface();
    }
    // A missing depth stays missing: the back buffer's may not match the colour's size.
    setup.depth = LinkedRealSurface(links[count]);
    TakeSurfaceRequestsAtBind(setup, memorylessToo);
    device.ValidateRenderTargets(setup);
}

void StartRealRenderPass(GfxDevice& device, const RenderPassSetup& pass, const GfxCmdLinkedSurface* links,
                         const GfxCmdLinkedSurface& substituteColor, std::vector<ReplacedPassResolve>& replaced)
{
    std::vector<RenderPassAttachment> attachments(pass.attachments, pass.attachments + pass.attachmentCount);
    for (size_t i = 0; i < attachments.size(); ++i)
    {
        RenderSurfaceBase* real = LinkedRealSurface(links[i]);
        attachments[i].surface = real;
        // Only the thread holding the device writes the device's own records.
        RenderSurfaceBase* resolve = RealRenderSurface(links[i].resolve);
        if (links[i].surface.client == nullptr && real != nullptr && real->resolveSurface != resolve)
        {
            replaced.push_back(ReplacedPassResolve{real, real->resolveSurface});
            real->resolveSurface = resolve;
        }
    }
    RenderPassSetup real = pass;
    real.attachments = attachments.data();
    real.substituteColor = LinkedRealSurface(substituteColor);
    // The device keeps its own copy of the pass.
    device.StartRenderPass(real);
}

void FinishRealRenderPass(GfxDevice& device, std::vector<ReplacedPassResolve>& replaced)
{
    device.FinishRenderPass();
    // Backwards, so that a surface named twice gets back the target it had first.
    for (size_t i = replaced.size(); i-- > 0;)
        replaced[i].surface->resolveSurface = replaced[i].previous;
    replaced.clear();
}

void ForgetReplacedResolvesInto(std::vector<ReplacedPassResolve>& replaced, const RenderSurfaceBase* freed)
{
    for (ReplacedPassResolve& entry : replaced)
    {
        if (entry.surface->resolveSurface == freed)
            entry.surface->resolveSurface = nullptr;
        if (entry.previous == freed)
            entry.previous = nullptr;
    }
}

GfxCmdLinkedSurface GfxDeviceClient::RecordedLink(RenderSurfaceBase* surface)
{
    return {RecordedSurface(surface), RecordedSurface(ResolveTargetOf(surface))};
}

RenderSurfaceBase* GfxDeviceClient::ResolveTargetOf(RenderSurfaceBase* surface) const
{
    if (surface == nullptr)
        return nullptr;
    if (!IsRealBackBuffer(surface) && AsClientSurface(surface) != nullptr)
        return surface->resolveSurface;
    // The render thread writes the real device's own records: their targets are kept here.
    for (const KeptResolve& kept : m_KeptResolves)
        if (kept.surface == surface)
            return kept.target;
    return m_Recording ? nullptr : surface->resolveSurface;
}

bool GfxDeviceClient::IsRealBackBuffer(const RenderSurfaceBase* surface) const
{
    return m_Worker != nullptr && m_Worker->IsBackBufferRecord(surface);
}

bool GfxDeviceClient::IsRealDeviceSurface(const RenderSurfaceBase& surface) const
{
    // The back buffer's records first: their redirect flag is rewritten with them.
    return IsRealBackBuffer(&surface) || surface.redirect == 0;
}

RenderSurfaceBase* GfxDeviceClient::ReplaceResolveTarget(RenderSurfaceBase& surface, RenderSurfaceBase* resolve)
{
    RenderSurfaceBase* previous = ResolveTargetOf(&surface);
    m_KeptResolves.erase(std::remove_if(m_KeptResolves.begin(), m_KeptResolves.end(),
                                        [&surface](const KeptResolve& kept) { return kept.surface == &surface; }),
                         m_KeptResolves.end());
    if (resolve != nullptr)
        m_KeptResolves.push_back(KeptResolve{&surface, resolve});
    return previous;
}

bool GfxDeviceClient::KeepsResolveTargetOf(const RenderSurfaceBase& surface) const
{
    // Without native passes, where the engine's thread holds the device, the
    // target stays on the record, which the device's binds of it read.
    return (HasNativeRenderPasses() || m_Recording) && IsRealDeviceSurface(surface);
}

RenderSurfaceBase* ReplacePassResolveTarget(RenderSurfaceBase& surface, RenderSurfaceBase* resolve)
{
    GfxDeviceClient* client = dynamic_cast<GfxDeviceClient*>(GetGfxDevice());
    if (client != nullptr && client->KeepsResolveTargetOf(surface))
        return client->ReplaceResolveTarget(surface, resolve);
    RenderSurfaceBase* previous = surface.resolveSurface;
    if (previous != resolve)
        surface.resolveSurface = resolve;
    return previous;
}

void GfxDeviceClient::SetRenderTargets(const RenderTargetSetup& setup)
{
    // As the device does: code that saves and restores them must not put back the old target's.
    if (m_PassBoundTargets || !SameBoundTargets(setup, m_BoundTargets))
    {
        // A null colour binds the back buffer's. Asking for it waits for the render
        // thread only until a record is kept (at most once a frame while the device
        // has none); a display list cannot wait, and sizes from the record, if any.
        const RenderSurfaceBase* sizeSource = setup.depth;
        if (setup.colorCount > 0 && setup.color[0] != nullptr)
            sizeSource = setup.color[0];
        else if (setup.colorCount > 0 && !(setup.flags & kRenderTargetFlagEmulatedPass))
            if (const RenderSurfaceBase* back = IsRecordingDisplayList() ? m_BackBufferColor : GetBackBufferColorSurface())
                sizeSource = back;
        ResetViewportToTarget(sizeSource, setup.mipLevel);
    }
    m_PassBoundTargets = false;
    const int32_t count = std::clamp(setup.colorCount, 0, kMaxColorRenderTargets);
    m_BoundTargets = setup;
    m_BoundTargets.colorCount = count;
    for (int32_t i = count; i < kMaxColorRenderTargets; ++i)
        m_BoundTargets.color[i] = nullptr;
    RenderSurfaceBase colorCopy;
    RenderSurfaceBase depthCopy;
    CheckColorMatchesDepth(TargetDescription(setup.colorCount > 0 ? setup.color[0] : nullptr, colorCopy), TargetDescription(setup.depth, depthCopy));
    if (!m_Recording)
    {
        GfxCmdLinkedSurface links[kMaxColorRenderTargets + 1];
        for (int32_t i = 0; i < count; ++i)
            links[i] = DirectLink(setup.color[i]);
        links[count] = DirectLink(setup.depth);
        return BindRealRenderTargets(*m_RealDevice, setup, links, false);
    }
    BeginSurfaceCommand(kGfxCmd_SetRenderTargets);
    WriteGfxRecord(*m_Stream, GfxCmdSetRenderTargets{setup, m_TakeMemorylessRequests});
    for (int32_t i = 0; i <= count; ++i)
    {
        RenderSurfaceBase* surface = i < count ? setup.color[i] : setup.depth;
        WriteGfxRecord(*m_Stream, RecordedLink(surface));
    }
    Commit();
}

void GfxDeviceClient::ResetViewportToTarget(const RenderSurfaceBase* surface, int32_t mipLevel)
{
    RenderSurfaceBase copy;
    m_Viewport = m_ScissorRect = BoundLevelRect(SurfaceForSize(surface, copy), mipLevel);
    m_ScissorEnabled = false;
}

void GfxDeviceClient::SetRenderTargetsTakingRequests(RenderTargetSetup& setup, bool memorylessToo)
{
    if (!m_Recording)
        return GfxDevice::SetRenderTargetsTakingRequests(setup, memorylessToo);
    // The real device's own surfaces give theirs up when the bind replays.
    TakeSurfaceRequests(setup, this, memorylessToo);
    m_TakeMemorylessRequests = memorylessToo;
    ValidateRenderTargets(setup);
    m_TakeMemorylessRequests = false;
}

void GfxDeviceClient::GetPendingSurfaceRequests(const RenderSurfaceBase& surface, uint8_t& load, uint8_t& store)
{
    // Only the main client outside a display list waits for the render thread
    // here: a job's wait would hold its job until the splice, a display list cannot finish.
    if (TakesSurfaceRequestsAtBind(surface) && !IsJobClient() && !IsRecordingDisplayList())
        FinishCommands();
    GfxDevice::GetPendingSurfaceRequests(surface, load, store);
}

bool GfxDeviceClient::TakesSurfaceRequestsAtBind(const RenderSurfaceBase& surface) { return m_Recording && IsRealDeviceSurface(surface); }

void GfxDeviceClient::BindRenderPass(const RenderPassSetup& pass)
{
    m_InRenderPass = true;
    m_PassColorCount = 0;
    m_PassDepth = nullptr;
    m_PassMipLevel = pass.attachmentCount > 0 ? RenderPassTarget::Mip(pass.attachments[0].target) : 0;
    m_PassSubPasses = pass.subPasses;
    m_PassSubPassCount = pass.subPassCount;
    for (int32_t i = 0; i < pass.attachmentCount; ++i)
    {
        if (i == pass.depthAttachment)
            m_PassDepth = pass.attachments[i].surface;
        else if (m_PassColorCount < kMaxColorRenderTargets)
            m_PassColors[m_PassColorCount++] = pass.attachments[i].surface;
    }
}

void GfxDeviceClient::BeginRenderPass(const RenderPassSetup& pass)
{
    // Without native passes the emulation binds and clears through this client.
    m_PassEmulated = !HasNativeRenderPasses() || EmulatedOnNativeDevice(pass);
    if (m_PassEmulated)
        return GfxDevice::BeginRenderPass(pass);
    BindRenderPass(pass);
    ResetViewportToTarget(PassSizeSource(m_PassColors, m_PassColorCount, m_PassDepth), m_PassMipLevel);
    m_PassBoundTargets = true;
    m_PassReadOnlyDepth = m_PassReadOnlyStencil = false;
    FollowSubPassRebind();
    if (!m_Recording)
    {
        std::vector<GfxCmdLinkedSurface> links(static_cast<size_t>(std::max(pass.attachmentCount, 0)));
        for (size_t i = 0; i < links.size(); ++i)
        {
            links[i] = DirectLink(pass.attachments[i].surface);
            links[i].resolve = UnheldSurface(ResolveTargetOf(pass.attachments[i].surface));
        }
        return StartRealRenderPass(*m_RealDevice, pass, links.data(), DirectLink(pass.substituteColor), m_DirectPassResolves);
    }
    BeginSurfaceCommand(kGfxCmd_BeginRenderPass);
    WriteGfxRecord(*m_Stream, GfxCmdBeginRenderPass{static_cast<uint64_t>(pass.subPassCount), static_cast<uint64_t>(pass.attachmentCount),
                                                    pass.depthAttachment, pass.readOnlyDepthTexture});
    for (int32_t i = 0; i < pass.subPassCount; ++i)
    {
        const RenderSubPass& subPass = pass.subPasses[i];
        WriteGfxRecord(*m_Stream, GfxCmdSubPass{subPass.inputs.size(), subPass.colors.size(), subPass.readOnlyDepth ? 1u : 0u,
                                                subPass.readOnlyStencil ? 1u : 0u});
        WriteGfxArray(*m_Stream, subPass.inputs.data(), static_cast<int32_t>(subPass.inputs.size()));
        WriteGfxArray(*m_Stream, subPass.colors.data(), static_cast<int32_t>(subPass.colors.size()));
    }
    WriteGfxArray(*m_Stream, pass.attachments, pass.attachmentCount);
    for (int32_t i = 0; i <= pass.attachmentCount; ++i)
    {
        RenderSurfaceBase* surface = i < pass.attachmentCount ? pass.attachments[i].surface : pass.substituteColor;
        WriteGfxRecord(*m_Stream, RecordedLink(surface));
    }
    Commit();
}

void GfxDeviceClient::FollowSubPassRebind()
{
    const int32_t index = GetCurrentSubPass();
    if (m_PassSubPasses == nullptr || index < 0 || index >= m_PassSubPassCount)
        return;
    const RenderSubPass* subPass = &m_PassSubPasses[index];
    const bool newReadOnlyDepth = subPass->readOnlyDepth && !m_PassReadOnlyDepth;
    const bool newReadOnlyStencil = subPass->readOnlyStencil && !m_PassReadOnlyStencil;
    if (!newReadOnlyDepth && !newReadOnlyStencil)
        return;
    // The device does not end the encoder over memoryless contents, nor binds again.
    RenderSurfaceBase copy;
    for (int32_t i = 0; i <= m_PassColorCount; ++i)
    {
        const RenderSurfaceBase* surface = TargetDescription(i < m_PassColorCount ? m_PassColors[i] : m_PassDepth, copy);
        if (surface != nullptr && (surface->flags & kSurfaceCreateMemoryless) != 0)
            return;
    }
    m_PassReadOnlyDepth |= newReadOnlyDepth;
    m_PassReadOnlyStencil |= newReadOnlyStencil;
    ResetViewportToTarget(PassSizeSource(m_PassColors, m_PassColorCount, m_PassDepth), m_PassMipLevel);
}

void GfxDeviceClient::NextSubPass()
{
    if (m_PassEmulated || !HasNativeRenderPasses())
        return GfxDevice::NextSubPass();
    FollowSubPassRebind();
    if (!m_Recording)
        return static_cast<void>(m_RealDevice->StartNextSubPass());
    BeginCommand(kGfxCmd_NextSubPass);
    Commit();
}

void GfxDeviceClient::EndRenderPass()
{
    m_InRenderPass = false;
    m_PassSubPasses = nullptr;
    m_PassSubPassCount = 0;
    if (std::exchange(m_PassEmulated, false) || !HasNativeRenderPasses())
        return GfxDevice::EndRenderPass();
    if (!m_Recording)
        return FinishRealRenderPass(*m_RealDevice, m_DirectPassResolves);
    BeginCommand(kGfxCmd_EndRenderPass);
    Commit();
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

const RenderSurfaceBase* GfxDeviceClient::TargetDescription(const RenderSurfaceBase* surface, RenderSurfaceBase& copy) const
{
    return m_Recording && m_Worker->DescribeBackBuffer(surface, copy) ? &copy : surface;
}

// A stand-in without a size of its own answers its real surface's, which the
// render thread links and describes. The main client waits for it once and
// keeps the description until the engine changes the surface (a bind each frame
// must not wait each time); a display list waits through the render thread's
// stream and keeps nothing, as what it records has not run. A job cannot wait:
// it answers what its owner learnt, else the stand-in's own description.
const RenderSurfaceBase* GfxDeviceClient::SurfaceForSize(const RenderSurfaceBase* surface, RenderSurfaceBase& copy) const
{
    const RenderSurfaceBase* described = TargetDescription(surface, copy);
    const bool readsRealSurface = described != nullptr && described->redirect != 0 && (described->width == 0 || described->height == 0);
    if (!readsRealSurface || !m_Recording)
        return described;
    auto* self = const_cast<GfxDeviceClient*>(this);
    if (described != surface)
    {
        // The back buffer's records as last kept.
        if (!IsJobClient() && !IsRecordingDisplayList())
            self->FinishCommands();
        return described;
    }
    for (const LearntSize& learnt : m_LearntSizes)
        if (learnt.surface == surface)
            return &learnt.description;
    if (IsJobClient())
    {
        // The size and format only: the render thread may be linking the
        // stand-in, and other jobs marking its contents (status).
        copy = RenderSurfaceBase{};
        std::memcpy(static_cast<void*>(&copy), static_cast<const void*>(surface), offsetof(RenderSurfaceBase, status));
        copy.redirect = 0;
        return &copy;
    }
    if (IsRecordingDisplayList())
    {
        // Without a render thread nothing is still making the real surface.
        if (m_Threaded)
            self->SendToWorkerAndWait(kGfxCmd_FinishCommands);
        return surface;
    }
    self->FinishCommands();
    const RenderSurfaceBase* real = RealRenderSurface(const_cast<RenderSurfaceBase*>(surface));
    if (real == nullptr)
        return surface;
    LearntSize learnt{surface, *real};
    learnt.description.redirect = 0;
    learnt.description.linkedSurface = nullptr;
    m_LearntSizes.push_back(learnt);
    return &m_LearntSizes.back().description;
}

void GfxDeviceClient::ForgetLearntSize(const RenderSurfaceBase* surface)
{
    m_LearntSizes.erase(std::remove_if(m_LearntSizes.begin(), m_LearntSizes.end(), [surface](const LearntSize& learnt) { return learnt.surface == surface; }),
                        m_LearntSizes.end());
}

const RenderSurfaceBase* GfxDeviceClient::CurrentTargetForSize(RenderSurfaceBase& copy) const
{
    return SurfaceForSize(m_BoundTargets.colorCount > 0 ? m_BoundTargets.color[0] : nullptr, copy);
}

int32_t GfxDeviceClient::GetCurrentTargetWidth() const
{
    RenderSurfaceBase copy;
    return TargetSize(CurrentTargetForSize(copy), true);
}

int32_t GfxDeviceClient::GetCurrentTargetHeight() const
{
    RenderSurfaceBase copy;
    return TargetSize(CurrentTargetForSize(copy), false);
}

bool GfxDeviceClient::IsCurrentTargetBackBuffer()
{
    RenderSurfaceBase copy;
    const RenderSurfaceBase* surface = TargetDescription(m_BoundTargets.colorCount > 0 ? m_BoundTargets.color[0] : nullptr, copy);
    return surface != nullptr && surface->backBuffer != 0;
}
