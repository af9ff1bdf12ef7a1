#pragma once
// The device client's stand-in for a render surface. The engine holds it like
// any surface; it redirects to the real device's surface, which the render
// thread makes when it replays the allocation. Each recorded pointer to it
// holds a reference that the render thread gives back once it used it, so a
// surface deallocated right after a command outlives the command's replay.

#include <atomic>
#include <cstdint>
#include <vector>

#include "graphics/device/RenderSurface.h"

struct GfxClientRenderSurface : RenderSurfaceBase
{
    // Copied with the description by aliasing.
    uint32_t extraWord = 0;
    std::atomic<int32_t> references{1};
};

// A surface as a command carries it: the client's stand-in (referenced), or a
// surface of the real device handed out as it is.
struct GfxCmdSurfaceRef
{
    GfxClientRenderSurface* client;
    RenderSurfaceBase* plain;
};

// A bound surface with the resolve target the engine set on it.
struct GfxCmdLinkedSurface
{
    GfxCmdSurfaceRef surface;
    GfxCmdSurfaceRef resolve;
};

// Stand-ins are the only surfaces that redirect.
inline GfxClientRenderSurface* AsClientSurface(RenderSurfaceBase* surface)
{
    return surface != nullptr && surface->redirect ? static_cast<GfxClientRenderSurface*>(surface) : nullptr;
}

GfxClientRenderSurface* NewClientRenderSurface(bool color);
void RetainClientRenderSurface(GfxClientRenderSurface* surface);
void ReleaseClientRenderSurface(GfxClientRenderSurface* surface);
// The real surface a stand-in redirects to; any other surface is itself.
inline RenderSurfaceBase* RealRenderSurface(RenderSurfaceBase* surface) { return GetResolvedRenderSurface(surface); }
inline RenderSurfaceBase* RealRenderSurface(const GfxCmdSurfaceRef& ref) { return ref.client != nullptr ? ref.client->linkedSurface : ref.plain; }
// The real surface of a bound one; a stand-in's learns the resolve target set on the stand-in.
RenderSurfaceBase* LinkedRealSurface(const GfxCmdLinkedSurface& link);
// Binds the real surfaces of `setup` (links: its colour entries, then depth) on
// `device`; a colour entry without a real surface is the device's back buffer.
void BindRealRenderTargets(class GfxDevice& device, RenderTargetSetup setup, const GfxCmdLinkedSurface* links, bool memorylessToo);
// A surface of the real device as it resolved before a pass gave it the engine's resolve target.
struct ReplacedPassResolve
{
    RenderSurfaceBase* surface;
    RenderSurfaceBase* previous;
};
// Starts `pass` on `device` with the real surfaces of its attachments (links) and substitute colour;
// the real device's own surfaces resolve into their links' targets until FinishRealRenderPass.
void StartRealRenderPass(class GfxDevice& device, const RenderPassSetup& pass, const GfxCmdLinkedSurface* links,
                         const GfxCmdLinkedSurface& substituteColor, std::vector<ReplacedPassResolve>& replaced);
void FinishRealRenderPass(class GfxDevice& device, std::vector<ReplacedPassResolve>& replaced);
// A real surface about to be freed inside the pass: the surfaces resolving into it, or to be given it back, get none.
void ForgetReplacedResolvesInto(std::vector<ReplacedPassResolve>& replaced, const RenderSurfaceBase* freed);
// Gives `surface` the target its passes resolve into, returning the one it had. A
// client keeps the target of one of the real device's own surfaces and carries it
// with the passes it records instead of writing the device's record.
RenderSurfaceBase* ReplacePassResolveTarget(RenderSurfaceBase& surface, RenderSurfaceBase* resolve);
// The description without the redirect, which stays the stand-in's own.
void CopyClientSurfaceDescription(RenderSurfaceBase& destination, const RenderSurfaceBase& source);
