// The device client's render surfaces: its stand-ins for them, the commands
// that create, change and destroy the real surfaces behind them, resolves and
// grabs, and the questions about the bound targets, which the client answers
// from what it bound. Calls still run on the real device under thread
// ownership hand it the real surfaces.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

#include "core/memory/MemoryManager.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxClientRenderSurface.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/ScalableBufferManager.h"

static_assert(sizeof(GfxClientRenderSurface) == 72, "the stand-in is the surface description and one more word");

// The object is built by placement new in labelled, aligned memory, so it must end in
// ReleaseClientRenderSurface, which runs the destructor by hand and frees under the same label. A
// plain delete would not match.
GfxClientRenderSurface* NewClientRenderSurface(bool color)
{
    void* memory = VISTREL_MALLOC_ALIGNED(MemLabelId::GfxThread, sizeof(GfxClientRenderSurface), 16);
    std::memset(memory, 0, sizeof(GfxClientRenderSurface));
    auto* surface = new (memory) GfxClientRenderSurface();
    surface->colorSurface = color ? 1 : 0;
    surface->redirect = 1;
    return surface;
}

// Relaxed is enough: the caller already holds a reference, so the surface cannot go away during
// the call and no other memory depends on this step.
void RetainClientRenderSurface(GfxClientRenderSurface* surface) { surface->references.fetch_add(1, std::memory_order_relaxed); }

void ReleaseClientRenderSurface(GfxClientRenderSurface* surface)
{
    // fetch_sub returns the count from before the call. With two references the first release sees
    // 2 and leaves, the second sees 1 and frees. Acquire-release makes what the other holder wrote
    // before its release visible to the thread that destroys the surface.
    if (surface->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    surface->~GfxClientRenderSurface();
    VISTREL_FREE(MemLabelId::GfxThread, surface);
}

void CopyClientSurfaceDescription(RenderSurfaceBase& destination, const RenderSurfaceBase& source)
{
    // The flag lies inside the range copied below, so it is saved and put back. The copy stops at
    // linkedSurface, which keeps the destination tied to its own real surface.
    const uint8_t redirect = destination.redirect;
    std::memcpy(static_cast<void*>(&destination), static_cast<const void*>(&source), offsetof(RenderSurfaceBase, linkedSurface));
    destination.redirect = redirect;
}


GfxCmdSurfaceRef GfxDeviceClient::RecordedSurface(RenderSurfaceBase* surface)
{
    GfxClientRenderSurface* client = IsRealBackBuffer(surface) ? nullptr : AsClientSurface(surface);
    if (client == nullptr)
        return {nullptr, surface};
    RetainClientRenderSurface(client);
    return {client, nullptr};
}

void GfxDeviceClient::BeginSurfaceCommand(GfxCommandId id)
{
    // Each recorded reference is given back once: a list holding one replays once.
    if (IsRecordingDisplayList())
        MarkSingleUse();
    BeginCommand(id);
}

void GfxDeviceClient::RecordSurfaces(GfxCommandId id, RenderSurfaceBase* first, RenderSurfaceBase* second, bool commit)
{
    BeginSurfaceCommand(id);
    WriteGfxRecord(*m_Stream, GfxCmdSurfacePair{RecordedSurface(first), RecordedSurface(second)});
    if (commit)
        Commit();
}

void GfxDeviceClient::RecordSurfaceValues(GfxCommandId id, RenderSurfaceBase* surface, uint32_t first, uint32_t second, bool commit)
{
    BeginSurfaceCommand(id);
    // The two words mean whatever the command makes of them: flags, a texture id, a 0 or 1, or,
    // for a resize, the bits of two floats. Writer and reader must agree for each command id.
    WriteGfxRecord(*m_Stream, GfxCmdSurfaceValues{RecordedSurface(surface), first, second});
    if (commit)
        Commit();
}

size_t GfxDeviceClient::GetRenderSurfaceSize(bool color)
{
    (void)color;
    // The client's own size, the same for colour and depth, whatever the real device uses for its
    // surfaces.
    return sizeof(GfxClientRenderSurface);
}

RenderSurfaceBase* GfxDeviceClient::AllocRenderSurface(bool color)
{
    GfxClientRenderSurface* surface = NewClientRenderSurface(color);
    if (!m_Recording)
    {
        surface->linkedSurface = m_RealDevice->AllocRenderSurface(color);
        return surface;
    }
    RecordSurfaceValues(kGfxCmd_AllocRenderSurface, surface, color ? 1u : 0u, 0, true);
    return surface;
}

void GfxDeviceClient::DeallocRenderSurface(RenderSurfaceBase* surface)
{
    ForgetLearntSize(surface);
    // Destroyed while bound or inside a pass (whose targets the engine did not unbind): no longer answered as bound.
    RenderSurfaceBase* const none = nullptr;
    // `none` is a typed pointer because std::replace deduces one type from both the old and the
    // new value; a bare nullptr would not compile.
    std::replace(std::begin(m_PassColors), std::end(m_PassColors), surface, none);
    std::replace(std::begin(m_BoundTargets.color), std::end(m_BoundTargets.color), surface, none);
    if (m_PassDepth == surface)
        m_PassDepth = nullptr;
    if (m_BoundTargets.depth == surface)
        m_BoundTargets.depth = nullptr;
    // The real device's own surfaces that resolved into it resolve into nothing now.
    for (KeptResolve& kept : m_KeptResolves)
        if (kept.target == surface)
            kept.target = nullptr;
    if (!m_Recording)
    {
        // These lists hold real surfaces, so the real one is looked up here, while the link still
        // stands; further down it is cleared. It is skipped while recording, when the link belongs
        // to the render thread.
        ForgetReplacedResolvesInto(m_DirectPassResolves, RealRenderSurface(surface));
        // A pass the render thread opened before this thread took the device.
        if (m_Threaded && !IsJobClient())
            ForgetReplacedResolvesInto(m_Worker->PassResolves(), RealRenderSurface(surface));
    }
    GfxClientRenderSurface* client = AsClientSurface(surface);
    if (client == nullptr)
    {
        // A surface the real device handed out directly.
        if (!m_Recording)
            return m_RealDevice->DeallocRenderSurface(surface);
        return RecordSurfaces(kGfxCmd_DeallocRenderSurface, surface, nullptr, true);
    }
    if (!m_Recording)
    {
        if (client->linkedSurface != nullptr)
            m_RealDevice->DeallocRenderSurface(client->linkedSurface);
        client->linkedSurface = nullptr;
        ReleaseClientRenderSurface(client);
        return;
    }
    RecordSurfaces(kGfxCmd_DeallocRenderSurface, surface, nullptr, true);
    // The render thread drops the client's own reference with the real surface.
}

bool GfxDeviceClient::CreateSurfaceResources(GfxCommandId id, RenderSurfaceBase* surface, void* native, uint32_t flags)
{
    ForgetLearntSize(surface);
    if (!m_Recording)
    {
        // Only read here: while recording, the render thread links the stand-in to its real surface.
        RenderSurfaceBase* real = RealRenderSurface(surface);
        if (real != surface)
        {
            CopyClientSurfaceDescription(*real, *surface);
            real->redirect = 0;
        }
        switch (id)
        {
        case kGfxCmd_CreateColorRenderSurface: return m_RealDevice->CreateColorSurfaceResources(real, flags);
        case kGfxCmd_CreateDepthRenderSurface: return m_RealDevice->CreateDepthSurfaceResources(real, flags);
        case kGfxCmd_CreateColorRenderSurfaceFromNative: return m_RealDevice->CreateColorSurfaceResourcesFromNative(real, native);
        // The remaining id, depth from native, lands here, and so would an id added later without
        // its own case. The two native forms ignore `flags`, the two others ignore `native`.
        default: return m_RealDevice->CreateDepthSurfaceResourcesFromNative(real, native);
        }
    }
    BeginSurfaceCommand(id);
    GfxCmdCreateSurfaceResources record{RecordedSurface(surface), native, {}, flags, 0};
    CopyClientSurfaceDescription(record.description, *surface);
    WriteGfxRecord(*m_Stream, record);
    Commit();
    // What the real device makes of it is reported on the render thread.
    return true;
}

bool GfxDeviceClient::CreateColorSurfaceResources(RenderSurfaceBase* surface, uint32_t flags)
{
    return CreateSurfaceResources(kGfxCmd_CreateColorRenderSurface, surface, nullptr, flags);
}

bool GfxDeviceClient::CreateDepthSurfaceResources(RenderSurfaceBase* surface, uint32_t flags)
{
    return CreateSurfaceResources(kGfxCmd_CreateDepthRenderSurface, surface, nullptr, flags);
}

bool GfxDeviceClient::CreateColorSurfaceResourcesFromNative(RenderSurfaceBase* surface, void* native)
{
    return CreateSurfaceResources(kGfxCmd_CreateColorRenderSurfaceFromNative, surface, native, 0);
}

bool GfxDeviceClient::CreateDepthSurfaceResourcesFromNative(RenderSurfaceBase* surface, void* native)
{
    return CreateSurfaceResources(kGfxCmd_CreateDepthRenderSurfaceFromNative, surface, native, 0);
}

void GfxDeviceClient::ReleaseTempColorSurface(RenderSurfaceBase* surface, uint32_t flags)
{
    if (!m_Recording)
        return m_RealDevice->ReleaseTempColorSurface(RealRenderSurface(surface), flags);
    RecordSurfaceValues(kGfxCmd_ReleaseTempColorSurface, surface, flags, 0, false);
}

void GfxDeviceClient::ReleaseTempDepthSurface(RenderSurfaceBase* surface, uint32_t flags)
{
    if (!m_Recording)
        return m_RealDevice->ReleaseTempDepthSurface(RealRenderSurface(surface), flags);
    RecordSurfaceValues(kGfxCmd_ReleaseTempDepthSurface, surface, flags, 0, false);
}

void GfxDeviceClient::AcquireTempColorSurface(RenderSurfaceBase* surface, uint32_t flags)
{
    if (!m_Recording)
        return m_RealDevice->AcquireTempColorSurface(RealRenderSurface(surface), flags);
    RecordSurfaceValues(kGfxCmd_AcquireTempColorSurface, surface, flags, 0, false);
}

void GfxDeviceClient::AcquireTempDepthSurface(RenderSurfaceBase* surface, bool depthOrStencil, uint32_t flags)
{
    if (!m_Recording)
        return m_RealDevice->AcquireTempDepthSurface(RealRenderSurface(surface), depthOrStencil, flags);
    // The words are not in the order of the parameters: flags come first and depthOrStencil
    // second, as 1 or 0.
    RecordSurfaceValues(kGfxCmd_AcquireTempDepthSurface, surface, flags, depthOrStencil ? 1u : 0u, false);
}

void GfxDeviceClient::ResizeRenderSurface(RenderSurfaceBase* surface, float widthScale, float heightScale)
{
    ForgetLearntSize(surface);
    GfxClientRenderSurface* client = IsRealBackBuffer(surface) ? nullptr : AsClientSurface(surface);
    if (!m_Recording)
    {
        RenderSurfaceBase* real = RealRenderSurface(surface);
        m_RealDevice->ResizeRenderSurface(real, widthScale, heightScale);
        // A bind sizes the viewport from the stand-in's scaled size, as the device does from its own.
        if (client != nullptr && real != nullptr)
        {
            client->scaledWidth = real->scaledWidth;
            client->scaledHeight = real->scaledHeight;
        }
        return;
    }
    // The render thread scales the real surface so, by the rule a device with dynamic resolution follows.
    if (client != nullptr && GetGraphicsCaps().hasDynamicResolution)
    {
        // Scaled from the full width, not from the last scaled one, so repeated calls do not add
        // up: 1000 at 0.5 gives 500 each time. Rounding is upward: 1001 at 0.75 is 750.75 and
        // becomes 751. The result must fit in 16 bits.
        client->scaledWidth = static_cast<uint16_t>(static_cast<int32_t>(std::ceil(client->width * widthScale)));
        client->scaledHeight = static_cast<uint16_t>(static_cast<int32_t>(std::ceil(client->height * heightScale)));
    }
    uint32_t scales[2];
    // The floats travel as bits in the integer words. A conversion by value would cut 0.75 to 0,
    // while its bits come back as exactly 0.75.
    std::memcpy(&scales[0], &widthScale, sizeof(float));
    std::memcpy(&scales[1], &heightScale, sizeof(float));
    RecordSurfaceValues(kGfxCmd_ResizeRenderSurface, surface, scales[0], scales[1], false);
}

void GfxDeviceClient::DestroyRenderSurfaceResources(RenderSurfaceBase* surface)
{
    ForgetLearntSize(surface);
    if (!m_Recording)
        return m_RealDevice->DestroyRenderSurfaceResources(RealRenderSurface(surface));
    RecordSurfaces(kGfxCmd_DestroyRenderSurfaceResources, surface, nullptr, true);
}

bool GfxDeviceClient::BindDepthSurfaceTextureResources(TextureID texture, RenderSurfaceBase* surface, uint32_t flags)
{
    if (!m_Recording)
        return m_RealDevice->BindDepthSurfaceTextureResources(texture, RealRenderSurface(surface), flags);
    RecordSurfaceValues(kGfxCmd_BindDepthSurfaceTexture, surface, static_cast<uint32_t>(texture), flags, true);
    // Answered before the render thread has run the command, so true means recorded here. On the
    // direct path the result is the real device's own.
    return true;
}

void GfxDeviceClient::UnbindDepthSurfaceTexture(TextureID texture, RenderSurfaceBase* surface)
{
    if (!m_Recording)
        return m_RealDevice->UnbindDepthSurfaceTexture(texture, RealRenderSurface(surface));
    RecordSurfaceValues(kGfxCmd_UnbindDepthSurfaceTexture, surface, static_cast<uint32_t>(texture), 0, true);
}

void GfxDeviceClient::CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source)
{
    // The engine reads the description at once; the real surfaces follow in order.
    // The back buffer's records, which the render thread rewrites, are read as last kept.
    ForgetLearntSize(destination);
    GfxClientRenderSurface* client = IsRealBackBuffer(destination) ? nullptr : AsClientSurface(destination);
    RenderSurfaceBase* sourceSurface = const_cast<RenderSurfaceBase*>(source);
    if (client != nullptr)
    {
        // Scratch space for TargetDescription, which may return a pointer to it, so it has to live
        // until the copy below is done.
        RenderSurfaceBase copy;
        CopyClientSurfaceDescription(*client, *TargetDescription(source, copy));
        if (const GfxClientRenderSurface* from = IsRealBackBuffer(source) ? nullptr : AsClientSurface(sourceSurface))
            client->extraWord = from->extraWord;
    }
    if (!m_Recording)
        return m_RealDevice->CopyRenderSurfaceDesc(RealRenderSurface(destination), RealRenderSurface(sourceSurface));
    RecordSurfaces(kGfxCmd_CopyRenderSurfaceDesc, destination, sourceSurface, true);
}

void GfxDeviceClient::RegisterRenderSurfaceTexture(RenderSurfaceBase* surface, TextureID texture)
{
    if (!m_Recording)
        return m_RealDevice->RegisterRenderSurfaceTexture(RealRenderSurface(surface), texture);
    RecordSurfaceValues(kGfxCmd_RegisterRenderSurfaceTexture, surface, static_cast<uint32_t>(texture), 0, true);
}

void GfxDeviceClient::DiscardRenderSurfaceContents(RenderSurfaceBase* surface, uint32_t flags)
{
    if (!m_Recording)
        return m_RealDevice->DiscardRenderSurfaceContents(RealRenderSurface(surface), flags);
    RecordSurfaceValues(kGfxCmd_DiscardRenderSurfaceContents, surface, flags, 0, false);
}

RenderSurfaceBase* GfxDeviceClient::WrapRealSurface(RenderSurfaceBase* real)
{
    if (real == nullptr)
        return nullptr;
    GfxClientRenderSurface* surface = NewClientRenderSurface(real->colorSurface != 0);
    CopyClientSurfaceDescription(*surface, *real);
    surface->linkedSurface = real;
    return surface;
}

// Resolves, discards, grabs and blits.

void GfxDeviceClient::ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination)
{
    if (!m_Recording)
        return m_RealDevice->ResolveColorSurface(RealRenderSurface(source), RealRenderSurface(destination));
    // Source and destination each hold a reference until the replay, so either may be deallocated
    // by the client right after this call.
    RecordSurfaces(kGfxCmd_ResolveColorSurface, source, destination, true);
}

void GfxDeviceClient::ResolveDepthSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination)
{
    if (!m_Recording)
        return m_RealDevice->ResolveDepthSurface(RealRenderSurface(source), RealRenderSurface(destination));
    RecordSurfaces(kGfxCmd_ResolveDepthSurface, source, destination, true);
}

void GfxDeviceClient::DiscardContents(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    // Written on the caller's surface at once and on both paths, so the client sees the discard
    // before the render thread has carried it out. GrabIntoRenderTexture sets the field to 0.
    surface->status = 2;
    if (!m_Recording)
        return m_RealDevice->DiscardContents(RealRenderSurface(surface));
    RecordSurfaces(kGfxCmd_DiscardContents, surface, nullptr, true);
}

void GfxDeviceClient::GrabIntoRenderTexture(RenderSurfaceBase* surface, RenderSurfaceBase* resolveSurface, int32_t x, int32_t y, int32_t width,
                                            int32_t height)
{
    // No return here, unlike in the neighbouring methods, because the status below has to be
    // updated on both paths.
    if (!m_Recording)
        m_RealDevice->GrabIntoRenderTexture(RealRenderSurface(surface), RealRenderSurface(resolveSurface), x, y, width, height);
    else
    {
        BeginSurfaceCommand(kGfxCmd_GrabIntoRenderTexture);
        WriteGfxRecord(*m_Stream, GfxCmdGrabIntoRenderTexture{RecordedSurface(surface), RecordedSurface(resolveSurface), {x, y, width, height}});
        Commit();
    }
    // Only the grabbed-into surface is marked; the status of resolveSurface is left as it was.
    if (surface != nullptr)
        surface->status = 0;
}

void GfxDeviceClient::BlitToBackBuffer(RenderSurfaceBase* surface)
{
    if (!m_Recording)
        return m_RealDevice->BlitToBackBuffer(RealRenderSurface(surface));
    RecordSurfaces(kGfxCmd_BlitToBackBuffer, surface, nullptr, true);
}
