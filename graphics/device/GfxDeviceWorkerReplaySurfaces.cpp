// The worker's side of the client's render-surface, target and pass commands:
// it calls the real device with the real surfaces and gives back the
// reference each recorded stand-in held.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxClientRenderSurface.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxDeviceWorkerReplay.h"

namespace
{
using Stream = ThreadedStreamBuffer;
using Worker = GfxDeviceWorker;

// Replays the life of render surfaces, target binding and render passes on the real device.
// Commands name a surface by a reference that may hold a client surface, whose linkedSurface
// points to the real one; allocation sets that link and deallocation clears it. A handler resolves
// its references during replay, makes the device call, and only then gives back what the command
// held. Begin and end of a pass share the worker's pass resolves, and deallocation also removes
// entries from them.
GfxDevice& Device(Worker& worker) { return *worker.GetRealDevice(); }

// Gives back the reference a command held on a client surface. A reference with no client surface
// holds nothing, so optional surfaces can be passed here without a test.
void Done(const GfxCmdSurfaceRef& ref)
{
    if (ref.client != nullptr)
        ReleaseClientRenderSurface(ref.client);
}

// Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0, where a cast
// would give 1065353216.0. Copying the bytes avoids the undefined behaviour of reading through a
// pointer of another type.
float AsFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

int AllocRenderSurface(Worker& worker, Stream& stream)
{
    const GfxCmdSurfaceValues record = ReadGfxRecord<GfxCmdSurfaceValues>(stream);
    // Sets the link that later commands resolve, so it must run before them. The client pointer is
    // used without a test: this command needs a client surface.
    record.surface.client->linkedSurface = Device(worker).AllocRenderSurface(record.first != 0);
    Done(record.surface);
    return 0;
}

int DeallocRenderSurface(Worker& worker, Stream& stream)
{
    const GfxCmdSurfacePair record = ReadGfxRecord<GfxCmdSurfacePair>(stream);
    // The real surface may be missing, for instance if none was ever linked; the client side is
    // still cleaned up below.
    if (RenderSurfaceBase* real = RealRenderSurface(record.first))
    {
        // Runs before the surface is freed, so that the resolves kept for the pass no longer refer
        // to it.
        ForgetReplacedResolvesInto(worker.PassResolves(), real);
        Device(worker).DeallocRenderSurface(real);
    }
    if (GfxClientRenderSurface* client = record.first.client)
    {
        // Cleared while both references are still held, so that anyone else holding the client
        // surface does not find the freed real one.
        client->linkedSurface = nullptr;
        // The client's own reference, then the command's.
        ReleaseClientRenderSurface(client);
    }
    // The second release for this surface. The client pointer is still usable here because the
    // command's reference has kept it alive until now.
    Done(record.first);
    return 0;
}

int CreateSurfaceResources(Worker& worker, Stream& stream, GfxCommandId id)
{
    const GfxCmdCreateSurfaceResources& record = ReadGfxRecord<GfxCmdCreateSurfaceResources>(stream);
    RenderSurfaceBase* real = RealRenderSurface(record.surface);
    // The description is copied only when a client surface stands in for the real one. Without
    // one, the real surface keeps its own fields.
    if (real != nullptr && record.surface.client != nullptr)
    {
        CopyClientSurfaceDescription(*real, record.description);
        real->redirect = 0;
        // The copied description names its resolve surface by reference, so the real counterpart
        // is looked up and stored here.
        real->resolveSurface = RealRenderSurface(record.description.resolveSurface);
    }
    GfxDevice& device = Device(worker);
    // The first two cases create resources from flags, the others wrap a native object. Any id not
    // listed falls to the depth-from-native call, so a new create command needs its own case.
    switch (id)
    {
    case kGfxCmd_CreateColorRenderSurface: device.CreateColorSurfaceResources(real, record.flags); break;
    case kGfxCmd_CreateDepthRenderSurface: device.CreateDepthSurfaceResources(real, record.flags); break;
    case kGfxCmd_CreateColorRenderSurfaceFromNative: device.CreateColorSurfaceResourcesFromNative(real, record.native); break;
    default: device.CreateDepthSurfaceResourcesFromNative(real, record.native); break;
    }
    Done(record.surface);
    return 0;
}
// Handlers receive no command id, so it is fixed at compile time and each of the four create
// commands gets its own function.
template<GfxCommandId Id>
int CreateSurface(Worker& worker, Stream& stream)
{
    return CreateSurfaceResources(worker, stream, Id);
}

// Commands that carry one surface and two values.
template<void (*Call)(GfxDevice&, RenderSurfaceBase*, uint32_t, uint32_t)>
int SurfaceValues(Worker& worker, Stream& stream)
{
    // Copied out of the stream, so the surface reference is still at hand for the release after
    // the call.
    const GfxCmdSurfaceValues record = ReadGfxRecord<GfxCmdSurfaceValues>(stream);
    Call(Device(worker), RealRenderSurface(record.surface), record.first, record.second);
    Done(record.surface);
    return 0;
}
void ReleaseTempColor(GfxDevice& d, RenderSurfaceBase* s, uint32_t flags, uint32_t) { d.ReleaseTempColorSurface(s, flags); }
void ReleaseTempDepth(GfxDevice& d, RenderSurfaceBase* s, uint32_t flags, uint32_t) { d.ReleaseTempDepthSurface(s, flags); }
void AcquireTempColor(GfxDevice& d, RenderSurfaceBase* s, uint32_t flags, uint32_t) { d.AcquireTempColorSurface(s, flags); }
// The second word is a yes-or-no value here, and it goes before the flags in the device call.
void AcquireTempDepth(GfxDevice& d, RenderSurfaceBase* s, uint32_t flags, uint32_t plane) { d.AcquireTempDepthSurface(s, plane != 0, flags); }
// Width and height were recorded as the bits of floats, not as whole numbers.
void Resize(GfxDevice& d, RenderSurfaceBase* s, uint32_t width, uint32_t height) { d.ResizeRenderSurface(s, AsFloat(width), AsFloat(height)); }
void BindDepthTexture(GfxDevice& d, RenderSurfaceBase* s, uint32_t texture, uint32_t flags)
{
    d.BindDepthSurfaceTextureResources(static_cast<TextureID>(texture), s, flags);
}
// The texture comes before the surface in this call but after it in RegisterTexture, although both
// are recorded the same way.
void UnbindDepthTexture(GfxDevice& d, RenderSurfaceBase* s, uint32_t texture, uint32_t) { d.UnbindDepthSurfaceTexture(static_cast<TextureID>(texture), s); }
void RegisterTexture(GfxDevice& d, RenderSurfaceBase* s, uint32_t texture, uint32_t) { d.RegisterRenderSurfaceTexture(s, static_cast<TextureID>(texture)); }
void DiscardSurfaceContents(GfxDevice& d, RenderSurfaceBase* s, uint32_t flags, uint32_t) { d.DiscardRenderSurfaceContents(s, flags); }

// Commands that carry one or two surfaces.
template<void (*Call)(GfxDevice&, RenderSurfaceBase*, RenderSurfaceBase*)>
int SurfacePair(Worker& worker, Stream& stream)
{
    const GfxCmdSurfacePair record = ReadGfxRecord<GfxCmdSurfacePair>(stream);
    Call(Device(worker), RealRenderSurface(record.first), RealRenderSurface(record.second));
    Done(record.first);
    // Commands with one surface use this path too; their adapters ignore the second surface, and
    // any reference it holds is still given back.
    Done(record.second);
    return 0;
}
void DestroyResources(GfxDevice& d, RenderSurfaceBase* s, RenderSurfaceBase*) { d.DestroyRenderSurfaceResources(s); }
void CopyDesc(GfxDevice& d, RenderSurfaceBase* destination, RenderSurfaceBase* source) { d.CopyRenderSurfaceDesc(destination, source); }
void ResolveColor(GfxDevice& d, RenderSurfaceBase* source, RenderSurfaceBase* destination) { d.ResolveColorSurface(source, destination); }
void ResolveDepth(GfxDevice& d, RenderSurfaceBase* source, RenderSurfaceBase* destination) { d.ResolveDepthSurface(source, destination); }
void Discard(GfxDevice& d, RenderSurfaceBase* s, RenderSurfaceBase*) { d.DiscardContents(s); }
void Blit(GfxDevice& d, RenderSurfaceBase* s, RenderSurfaceBase*) { d.BlitToBackBuffer(s); }

int GrabIntoRenderTexture(Worker& worker, Stream& stream)
{
    // Carries two references, the surface and its resolve surface, and both are given back after
    // the grab.
    const GfxCmdGrabIntoRenderTexture record = ReadGfxRecord<GfxCmdGrabIntoRenderTexture>(stream);
    Device(worker).GrabIntoRenderTexture(RealRenderSurface(record.surface), RealRenderSurface(record.resolveSurface), record.rect[0],
                                         record.rect[1], record.rect[2], record.rect[3]);
    Done(record.surface);
    Done(record.resolveSurface);
    return 0;
}

// Each link holds up to two references, a surface and its resolve surface, and both have to be
// given back.
void Done(const GfxCmdLinkedSurface* links, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        Done(links[i].surface);
        Done(links[i].resolve);
    }
}

int SetRenderTargets(Worker& worker, Stream& stream)
{
    const GfxCmdSetRenderTargets record = ReadGfxRecord<GfxCmdSetRenderTargets>(stream);
    // The array has one entry per colour target and one more. A colorCount of 3 gives 4 links, and
    // 0 gives 1. The clamp keeps the number between 1 and kMaxColorRenderTargets + 1, and the
    // client must have written exactly that many.
    const int32_t links = std::clamp(record.setup.colorCount, 0, kMaxColorRenderTargets) + 1;
    const GfxCmdLinkedSurface* surfaces = ReadGfxArray<GfxCmdLinkedSurface>(stream, links);
    BindRealRenderTargets(Device(worker), record.setup, surfaces, record.takeMemorylessRequests);
    // The links are still read in place from the stream, so this uses the same array and count as
    // the binding above.
    Done(surfaces, links);
    return 0;
}

int BeginRenderPass(Worker& worker, Stream& stream)
{
    const GfxCmdBeginRenderPass header = ReadGfxRecord<GfxCmdBeginRenderPass>(stream);
    // Sized once before the loop, so the pointer taken from it later stays valid until the pass
    // has started.
    std::vector<RenderSubPass> subPasses(header.subPassCount);
    for (RenderSubPass& subPass : subPasses)
    {
        const GfxCmdSubPass record = ReadGfxRecord<GfxCmdSubPass>(stream);
        // Inputs and colours are each preceded by nothing but their count in the sub-pass record,
        // so inputs must be taken before colours. Both lists are copied into the sub-pass.
        const int32_t* inputs = ReadGfxArray<int32_t>(stream, static_cast<int32_t>(record.inputCount));
        subPass.inputs.assign(inputs, inputs + record.inputCount);
        const int32_t* colors = ReadGfxArray<int32_t>(stream, static_cast<int32_t>(record.colorCount));
        subPass.colors.assign(colors, colors + record.colorCount);
        subPass.readOnlyDepth = record.readOnlyDepth != 0;
        subPass.readOnlyStencil = record.readOnlyStencil != 0;
    }
    const int32_t count = static_cast<int32_t>(header.attachmentCount);
    RenderPassSetup pass;
    pass.subPasses = subPasses.data();
    pass.subPassCount = static_cast<int32_t>(header.subPassCount);
    // The attachments follow after all sub-passes and stay in the stream, without a copy.
    pass.attachments = ReadGfxArray<RenderPassAttachment>(stream, count);
    pass.attachmentCount = count;
    pass.depthAttachment = header.depthAttachment;
    pass.readOnlyDepthTexture = header.readOnlyDepthTexture;
    // One link per attachment plus a last one. With 2 attachments there are 3 links, and
    // surfaces[2] is passed on separately.
    const GfxCmdLinkedSurface* surfaces = ReadGfxArray<GfxCmdLinkedSurface>(stream, count + 1);
    // Passes in the worker's resolves, which EndRenderPass hands to the finishing call, so the two
    // commands must come as a pair.
    StartRealRenderPass(Device(worker), pass, surfaces, surfaces[count], worker.PassResolves());
    Done(surfaces, count + 1);
    return 0;
}

int NextSubPass(Worker& worker, Stream&)
{
    Device(worker).StartNextSubPass();
    return 0;
}

int EndRenderPass(Worker& worker, Stream&)
{
    // Uses the same resolves that BeginRenderPass passed in. Surfaces deallocated in between have
    // been taken out of them.
    FinishRealRenderPass(Device(worker), worker.PassResolves());
    return 0;
}

// SurfaceValues and SurfacePair rows choose the record layout by template and the device call by
// adapter, so a new command of either shape needs only an adapter and a row.
constexpr GfxReplayEntry kSurfaceEntries[] = {
    {kGfxCmd_AllocRenderSurface, AllocRenderSurface},
    {kGfxCmd_DeallocRenderSurface, DeallocRenderSurface},
    {kGfxCmd_CreateColorRenderSurface, CreateSurface<kGfxCmd_CreateColorRenderSurface>},
    {kGfxCmd_CreateDepthRenderSurface, CreateSurface<kGfxCmd_CreateDepthRenderSurface>},
    {kGfxCmd_CreateColorRenderSurfaceFromNative, CreateSurface<kGfxCmd_CreateColorRenderSurfaceFromNative>},
    {kGfxCmd_CreateDepthRenderSurfaceFromNative, CreateSurface<kGfxCmd_CreateDepthRenderSurfaceFromNative>},
    {kGfxCmd_ReleaseTempColorSurface, SurfaceValues<ReleaseTempColor>},
    {kGfxCmd_ReleaseTempDepthSurface, SurfaceValues<ReleaseTempDepth>},
    {kGfxCmd_AcquireTempColorSurface, SurfaceValues<AcquireTempColor>},
    {kGfxCmd_AcquireTempDepthSurface, SurfaceValues<AcquireTempDepth>},
    {kGfxCmd_ResizeRenderSurface, SurfaceValues<Resize>},
    {kGfxCmd_BindDepthSurfaceTexture, SurfaceValues<BindDepthTexture>},
    {kGfxCmd_UnbindDepthSurfaceTexture, SurfaceValues<UnbindDepthTexture>},
    {kGfxCmd_RegisterRenderSurfaceTexture, SurfaceValues<RegisterTexture>},
    {kGfxCmd_DiscardRenderSurfaceContents, SurfaceValues<DiscardSurfaceContents>},
    {kGfxCmd_DestroyRenderSurfaceResources, SurfacePair<DestroyResources>},
    {kGfxCmd_CopyRenderSurfaceDesc, SurfacePair<CopyDesc>},
    {kGfxCmd_ResolveColorSurface, SurfacePair<ResolveColor>},
    {kGfxCmd_ResolveDepthSurface, SurfacePair<ResolveDepth>},
    {kGfxCmd_DiscardContents, SurfacePair<Discard>},
    {kGfxCmd_BlitToBackBuffer, SurfacePair<Blit>},
    {kGfxCmd_GrabIntoRenderTexture, GrabIntoRenderTexture},
    {kGfxCmd_SetRenderTargets, SetRenderTargets},
    {kGfxCmd_BeginRenderPass, BeginRenderPass},
    {kGfxCmd_NextSubPass, NextSubPass},
    {kGfxCmd_EndRenderPass, EndRenderPass},
};
}  // namespace

// Derives the row count from the table itself, so the two cannot drift apart.
GfxReplayEntries GetGfxSurfaceReplayEntries() { return {kSurfaceEntries, sizeof(kSurfaceEntries) / sizeof(kSurfaceEntries[0])}; }
