// Native render passes: on GPUs that have them, a pass binds all its
// attachments once and each subpass only changes which attachments the
// shader outputs and framebuffer-fetch inputs map to (the remap words).
// Elsewhere the device-independent emulation runs.

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalNativeRenderPass.h"

namespace
{
bool s_MemorylessReadOnlyWarned = false;

bool HasMemorylessTarget(const RenderTargetSetup& targets)
{
    for (int32_t i = 0; i < targets.colorCount; ++i)
        if (targets.color[i] != nullptr && (targets.color[i]->flags & kSurfaceCreateMemoryless) != 0)
            return true;
    return targets.depth != nullptr && (targets.depth->flags & kSurfaceCreateMemoryless) != 0;
}

// The pass's attachments as targets: the depth attachment, and the others in
// order as colours. Clear values go where given.
RenderTargetSetup PassTargets(const RenderPassSetup& pass, float (*clearColors)[4], float* depthStencil)
{
    RenderTargetSetup setup;
    for (int32_t i = 0; i < pass.attachmentCount; ++i)
    {
        const RenderPassAttachment& attachment = pass.attachments[i];
        if (i == pass.depthAttachment)
        {
            setup.depth = attachment.surface;
            setup.depthLoadAction = static_cast<uint8_t>(attachment.loadAction);
            setup.depthStoreAction = static_cast<uint8_t>(attachment.storeAction);
            if (depthStencil != nullptr)
                std::memcpy(depthStencil, attachment.clearValue, sizeof(float) * 2);
        }
        else if (setup.colorCount < kMaxColorRenderTargets)
        {
            const int32_t index = setup.colorCount++;
            setup.color[index] = attachment.surface;
            setup.colorLoadAction[index] = static_cast<uint8_t>(attachment.loadAction);
            setup.colorStoreAction[index] = static_cast<uint8_t>(attachment.storeAction);
            if (clearColors != nullptr)
                std::memcpy(clearColors[index], attachment.clearValue, sizeof(clearColors[index]));
        }
    }
    return setup;
}

// Whether a subpass after `current` newly asks for read-only depth or stencil,
// which splits the pass there.
bool SplitsAfter(const RenderPassSetup& pass, int32_t current, const RenderTargetSetup& targets)
{
    if (HasMemorylessTarget(targets))
        return false;
    for (int32_t i = std::max(current + 1, 0); i < pass.subPassCount; ++i)
        if ((pass.subPasses[i].readOnlyDepth && (targets.flags & kRenderTargetFlagReadOnlyDepth) == 0) ||
            (pass.subPasses[i].readOnlyStencil && (targets.flags & kRenderTargetFlagReadOnlyStencil) == 0))
            return true;
    return false;
}

// The part before a split stores what the part after it loads, even what the pass itself drops at its end.
void KeepForSplit(RenderTargetSetup& targets)
{
    const auto keeping = [](uint8_t& request) {
        if (request == kRenderStoreResolve)
            request = kRenderStoreStoreAndResolve;
        else if (request == kRenderStoreDontCare)
            request = kRenderStoreStore;
    };
    for (int32_t i = 0; i < targets.colorCount; ++i)
        keeping(targets.colorStoreAction[i]);
    keeping(targets.depthStoreAction);
}
}  // namespace

void GfxDeviceMetalBase::BeginRenderPass(const RenderPassSetup& pass)
{
    // One encoder binds at most eight colours: a pass with more would lose
    // the rest while subpasses still write them, so it is emulated instead.
    const int32_t colorAttachments = pass.attachmentCount - (pass.depthAttachment >= 0 && pass.depthAttachment < pass.attachmentCount ? 1 : 0);
    if (!GetGraphicsCaps().hasNativeRenderPass || colorAttachments > kMaxColorRenderTargets)
        return GfxDevice::BeginRenderPass(pass);
    m_NativePass = &pass;
    float clearColors[kMaxColorRenderTargets][4] = {};
    float depthStencil[2] = {1.0f, 0.0f};
    RenderTargetSetup setup = PassTargets(pass, clearColors, depthStencil);
    bool clears = false;
    for (int32_t i = 0; i < pass.attachmentCount; ++i)
        clears |= pass.attachments[i].loadAction == kRenderLoadClear;
    if (SplitsAfter(pass, -1, setup))
        KeepForSplit(setup);
    if (pass.attachmentCount > 0)
    {
        setup.mipLevel = RenderPassTarget::Mip(pass.attachments[0].target);
        setup.cubeFace = RenderPassTarget::Face(pass.attachments[0].target);
        setup.depthSlice = RenderPassTarget::Slice(pass.attachments[0].target);
    }
    CountRenderTargetChange();
    SetRenderTargetsInternal(setup, clearColors, depthStencil);
    SplitCommandBuffer();
    NextSubPass();
    // The clears run even when the pass draws nothing.
    if (clears)
        EnsureRenderEncoder();
}

void GfxDeviceMetalBase::NextSubPass()
{
    if (!GetGraphicsCaps().hasNativeRenderPass || m_NativePass == nullptr)
        return GfxDevice::NextSubPass();
    const RenderPassSetup& pass = *m_NativePass;
    const int32_t current = std::clamp(m_CurrentSubPass, 0, pass.subPassCount - 1);
    const RenderSubPass& subPass = pass.subPasses[current];
    const uint32_t colorRemap = ComputeColorRemap(subPass.colors.data(), static_cast<int32_t>(subPass.colors.size()), pass.depthAttachment);
    const uint32_t inputRemap = ComputeInputRemap(subPass.inputs.data(), static_cast<int32_t>(subPass.inputs.size()), pass.depthAttachment);
    m_OutputRemap = MakeOutputRemap(inputRemap, colorRemap);

    const RenderTargetSetup& bound = m_Context.GetPassState().targets;
    const bool newReadOnlyDepth = subPass.readOnlyDepth && (bound.flags & kRenderTargetFlagReadOnlyDepth) == 0;
    const bool newReadOnlyStencil = subPass.readOnlyStencil && (bound.flags & kRenderTargetFlagReadOnlyStencil) == 0;
    if (!newReadOnlyDepth && !newReadOnlyStencil)
        return;
    // Ending the encoder would lose memoryless contents, so the pass goes on unsplit.
    if (HasMemorylessTarget(bound))
    {
        if (!s_MemorylessReadOnlyWarned)
            LogFormat(kLogScriptingWarning, "Subpass with read-only depth/stencil detected while using memoryless RTs.\nWe cannot end encoder as this "
                                   "will ruin the contents of memoryless RTs, but without it the correct sampling of active depth cannot be "
                                   "guaranteed.");
        s_MemorylessReadOnlyWarned = true;
        return;
    }
    // The second half loads what the first stored: its clears already ran.
    RenderTargetSetup split = bound;
    std::fill(std::begin(split.colorLoadAction), std::end(split.colorLoadAction), uint8_t(kRenderLoadLoad));
    split.depthLoadAction = kRenderLoadLoad;
    if (newReadOnlyDepth)
        split.flags |= kRenderTargetFlagReadOnlyDepth;
    if (newReadOnlyStencil)
        split.flags |= kRenderTargetFlagReadOnlyStencil;
    // Stores as the pass asks, unless a later split needs the contents again.
    const RenderTargetSetup asked = PassTargets(pass, nullptr, nullptr);
    std::copy(std::begin(asked.colorStoreAction), std::end(asked.colorStoreAction), std::begin(split.colorStoreAction));
    split.depthStoreAction = asked.depthStoreAction;
    if (SplitsAfter(pass, current, split))
        KeepForSplit(split);
    SetRenderTargetsInternal(split, nullptr, nullptr);
    SplitCommandBuffer();
}

void GfxDeviceMetalBase::EndRenderPass()
{
    if (!GetGraphicsCaps().hasNativeRenderPass || m_NativePass == nullptr)
        return GfxDevice::EndRenderPass();
    m_OutputRemap = kNoOutputRemap;
    m_NativePass = nullptr;
}
