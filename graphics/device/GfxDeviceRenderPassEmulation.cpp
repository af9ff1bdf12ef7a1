// The default render pass of a device without native passes: each subpass
// binds its targets, clears what the pass asks to clear where the attachment
// is first used, and the pass resolves multisampled attachments at its end.

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/ColorRGBA.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceState.h"
#include "graphics/device/RenderSurface.h"

namespace
{
// Not 0x7FFFFFFF: the first-use marker of an attachment no subpass uses.
constexpr int32_t kNeverUsed = 0x7FFFFFF;

// Turns the action asked for the whole pass into the load of one subpass. With a clear and a first
// use in subpass 1, subpass 0 gets load, subpass 1 clear and subpass 2 load, so the clear cannot
// wipe what an earlier subpass drew.
uint8_t DeriveLoad(int32_t action, int32_t subPass, int32_t firstUse)
{
    if (action == kRenderLoadClear)
        return subPass == firstUse ? kRenderLoadClear : kRenderLoadLoad;
    // Contents may be dropped up to and including the first use. After that they hold this pass's
    // own drawing and must be loaded.
    if (action == kRenderLoadDontCare)
        return subPass <= firstUse ? kRenderLoadDontCare : kRenderLoadLoad;
    return kRenderLoadLoad;
}

// Resolves happen when the pass ends, so subpasses store.
uint8_t DeriveStore(int32_t action, int32_t subPass, int32_t firstUse, int32_t lastUse)
{
    if (action != kRenderStoreDontCare)
        return kRenderStoreStore;
    // Even unwanted contents must survive between their first and last use. With first use 1 and
    // last use 2, subpass 1 stores so that subpass 2 can read, and subpass 2 then drops them.
    if (subPass < firstUse || subPass >= lastUse)
        return kRenderStoreDontCare;
    return kRenderStoreStore;
}
}  // namespace

// Works out the load and store requests of every subpass up front, then binds the first one. It
// indexes by attachment numbers without checking them and expects m_CurrentSubPass to be 0
// already; StartRenderPass sees to both.
void GfxDevice::BeginRenderPass(const RenderPassSetup& pass)
{
    dynamic_array<int32_t> firstUse(pass.attachmentCount, kNeverUsed, MemLabelId::TempAlloc);
    dynamic_array<int32_t> lastUse(pass.attachmentCount, 0, MemLabelId::TempAlloc);
    // NextSubPass binds the depth attachment in every subpass, so its use spans the whole pass
    // whatever the subpass lists say.
    if (pass.depthAttachment >= 0)
    {
        firstUse[pass.depthAttachment] = 0;
        lastUse[pass.depthAttachment] = pass.subPassCount - 1;
    }
    for (int32_t i = 0; i < pass.subPassCount; ++i)
    {
        // Reading an attachment as input extends its last use, so the subpass that wrote it
        // stores. It does not count as a first use: a clear belongs to a subpass that binds the
        // attachment as a target.
        for (int32_t input : pass.subPasses[i].inputs)
            lastUse[input] = std::max(lastUse[input], i);
        for (int32_t color : pass.subPasses[i].colors)
        {
            // The marker is larger than any subpass index, so the first real use replaces it
            // through std::min.
            firstUse[color] = std::min(firstUse[color], i);
            lastUse[color] = std::max(lastUse[color], i);
        }
    }
    dynamic_array<SubPassRequests>& requests = m_Lists->passRequests;
    requests.clear();
    requests.resize(pass.subPassCount);
    for (int32_t j = 0; j < pass.subPassCount; ++j)
    {
        const RenderSubPass& subPass = pass.subPasses[j];
        // Colours beyond the fixed request slots are left out here, and NextSubPass caps its
        // colour count in the same way.
        for (size_t c = 0; c < subPass.colors.size() && c < kMaxColorRenderTargets; ++c)
        {
            const int32_t n = subPass.colors[c];
            requests[j].colorLoad[c] = DeriveLoad(pass.attachments[n].loadAction, j, firstUse[n]);
            requests[j].colorStore[c] = DeriveStore(pass.attachments[n].storeAction, j, firstUse[n], lastUse[n]);
        }
        if (pass.depthAttachment >= 0)
        {
            const int32_t d = pass.depthAttachment;
            requests[j].depthLoad = DeriveLoad(pass.attachments[d].loadAction, j, firstUse[d]);
            requests[j].depthStore = DeriveStore(pass.attachments[d].storeAction, j, firstUse[d], lastUse[d]);
        }
    }
    NextSubPass();
}

// Called for each input attachment of a subpass as it starts. While it is null, inputs are not
// bound at all.
FramebufferInputBinder g_FramebufferInputBinder = nullptr;

namespace
{
void BindInputAttachments(const RenderPassSetup& pass, const RenderSubPass& subPass)
{
    if (g_FramebufferInputBinder == nullptr)
        return;
    for (size_t i = 0; i < subPass.inputs.size(); ++i)
    {
        // An attachment whose surface was destroyed during the pass has a null surface here and is
        // bound as texture 0. The binder gets the position in the input list, not the attachment
        // number: inputs {3, 1} bind attachment 3 at index 0 and attachment 1 at index 1.
        const int32_t n = subPass.inputs[i];
        TextureID texture = pass.attachments[n].surface != nullptr ? pass.attachments[n].surface->textureID : 0;
        // A read-only depth attachment is read through the texture made for that.
        if (n == pass.depthAttachment && subPass.readOnlyStencil && pass.readOnlyDepthTexture != 0)
            texture = pass.readOnlyDepthTexture;
        g_FramebufferInputBinder(static_cast<int32_t>(i), texture);
    }
}
}  // namespace

// Binds the targets of subpass m_CurrentSubPass, then clears, then binds its inputs. It does not
// advance the index: BeginRenderPass calls it for subpass 0, and StartNextSubPass after stepping
// forward.
void GfxDevice::NextSubPass()
{
    const RenderPassSetup& pass = m_Lists->pass;
    const RenderSubPass& subPass = pass.subPasses[m_CurrentSubPass];
    const SubPassRequests& requests = m_Lists->passRequests[m_CurrentSubPass];

    RenderTargetSetup setup;
    setup.flags = kRenderTargetFlagEmulatedPass;
    ColorRGBA clearColors[kMaxColorRenderTargets];
    int32_t clearCount = 0;
    uint32_t clearMask = 0;
    setup.colorCount = std::min<int32_t>(static_cast<int32_t>(subPass.colors.size()), kMaxColorRenderTargets);
    for (int32_t i = 0; i < setup.colorCount; ++i)
    {
        const RenderPassAttachment& attachment = pass.attachments[subPass.colors[i]];
        setup.color[i] = attachment.surface;
        setup.colorLoadAction[i] = requests.colorLoad[i];
        setup.colorStoreAction[i] = requests.colorStore[i];
        if (requests.colorLoad[i] == kRenderLoadClear)
        {
            // The clear is issued explicitly after the bind, so loading the old contents first
            // would be wasted work.
            setup.colorLoadAction[i] = kRenderLoadDontCare;
            const float* value = attachment.clearValue;
            // Clear colours are packed while the mask keeps the slot numbers. If slots 0 and 2
            // clear, clearColors holds two entries and clearMask is binary 101.
            clearColors[clearCount++] = ColorRGBA(value[0], value[1], value[2], value[3]);
            clearMask |= 1u << i;
        }
    }
    if (setup.colorCount > 0)
    {
        // One mip, face and slice serve the whole setup, and they come from the first colour
        // attachment. A subpass with depth alone keeps the defaults of RenderTargetSetup.
        const uint32_t target = pass.attachments[subPass.colors[0]].target;
        setup.mipLevel = RenderPassTarget::Mip(target);
        setup.cubeFace = RenderPassTarget::Face(target);
        setup.depthSlice = RenderPassTarget::Slice(target);
    }
    bool clearDepth = false;
    float depthValue = 1.0f;
    int32_t stencilValue = 0;
    if (pass.depthAttachment >= 0)
    {
        const RenderPassAttachment& depth = pass.attachments[pass.depthAttachment];
        // A subpass with depth alone still binds one colour slot, filled with the pass's
        // substitute colour. Its contents are neither loaded nor stored. The substitute is null if
        // it was destroyed during the pass.
        if (setup.colorCount == 0)
        {
            setup.colorCount = 1;
            setup.color[0] = pass.substituteColor;
            setup.colorLoadAction[0] = kRenderLoadDontCare;
            setup.colorStoreAction[0] = kRenderStoreDontCare;
        }
        setup.depth = depth.surface;
        setup.depthLoadAction = requests.depthLoad;
        setup.depthStoreAction = requests.depthStore;
        if (requests.depthLoad == kRenderLoadClear)
        {
            setup.depthLoadAction = kRenderLoadDontCare;
            clearDepth = true;
            depthValue = depth.clearValue[0];
            // The second clear value carries the stencil integer as raw bits in a float, so the
            // bits are copied. A numeric conversion would give a different number.
            std::memcpy(&stencilValue, &depth.clearValue[1], sizeof(stencilValue));
        }
        if (subPass.readOnlyDepth)
            setup.flags |= kRenderTargetFlagReadOnlyDepth;
        if (subPass.readOnlyStencil)
            setup.flags |= kRenderTargetFlagReadOnlyStencil;
    }
    // The targets must be bound before the clears below, which act on whatever is bound.
    ValidateRenderTargets(setup);
    // When colour and depth both clear, one call does both. The second branch handles a subpass
    // that clears depth and stencil but no colour.
    if (clearCount > 0)
        ClearTargets(clearDepth ? kGfxClearAll : kGfxClearColor, clearColors, clearCount, clearMask, depthValue, stencilValue);
    else if (clearDepth)
        Clear(kGfxClearDepth | kGfxClearStencil, ColorRGBA(0, 0, 0, 0), depthValue, stencilValue);
    BindInputAttachments(pass, subPass);
}


// Does the resolves that the subpasses put off; DeriveStore kept the multisampled contents stored
// for this. A problem with one attachment is logged and skipped, so the others still resolve.
void GfxDevice::EndRenderPass()
{
    const RenderPassSetup& pass = m_Lists->pass;
    for (int32_t i = 0; i < pass.attachmentCount; ++i)
    {
        const RenderPassAttachment& attachment = pass.attachments[i];
        if (attachment.storeAction != kRenderStoreResolve && attachment.storeAction != kRenderStoreStoreAndResolve)
            continue;
        RenderSurfaceBase* surface = attachment.surface;
        // Destroyed inside the pass.
        if (surface == nullptr)
            continue;
        RenderSurfaceBase* target = ResolveTargetOf(surface);
        if (target == nullptr)
        {
            LogFormat(kLogError, "Error: Attempting to resolve render surface with no resolve target specified.");
            continue;
        }
        RenderSurfaceBase copy;
        // The sample count is read through TargetDescription, which may answer with the local copy
        // instead of the surface's own record.
        if (TargetDescription(surface, copy)->samples <= 1)
        {
            LogFormat(kLogError, "Error: Attempting to resolve a render surface that isn't antialiased.");
            continue;
        }
        if (i == pass.depthAttachment)
            ResolveDepthSurface(surface, target);
        else
            ResolveColorSurface(surface, target);
    }
}
