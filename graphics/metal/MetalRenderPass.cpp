// Render passes of the Metal device: targets are recorded when set, the pass
// descriptor is built and the render encoder begun at the first draw or when
// a pending clear must run, and closing a pass stores what later passes load.

#include "graphics/metal/MetalRenderPass.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/threads/Mutex.h"
#include "graphics/device/FrameStats.h"
#include "graphics/device/GfxVersionList.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalCaps.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/MetalDrawableSurfaces.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/MetalParallelPassEnd.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalTextures.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLRenderPass.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
// Keys compare from their last value to their first.
struct LastValueFirst
{
    // Lexicographical comparison gives a strict order, so two keys count as the same map entry
    // only when every value matches.
    bool operator()(const RenderTargetFormatKey& a, const RenderTargetFormatKey& b) const
    {
        return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
    }
};

// The two containers mirror each other: `ids[key]` is the index at which `keys` holds that key.
// Entries are only ever added, under `lock`, so an id stays valid once handed out.
struct FormatSetRegistry
{
    Mutex lock;
    std::map<RenderTargetFormatKey, uint16_t, LastValueFirst> ids;
    std::vector<RenderTargetFormatKey> keys;
};

FormatSetRegistry& GetFormatSetRegistry()
{
    // Created on first use, which C++ makes thread-safe, and never deleted, so code running during
    // static destruction can still look ids up.
    static FormatSetRegistry* registry = new FormatSetRegistry();
    return *registry;
}

// Packs what a pipeline must match in its targets: colour formats from slot 0 up, the depth format
// in slot 8, and sample and colour counts together in slot 10. Slots not written stay zero, so
// equal setups give equal keys.
RenderTargetFormatKey FormatKeyOf(const RenderTargetSetup& targets)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    RenderTargetFormatKey key{};
    for (int32_t i = 0; i < targets.colorCount && i < kMaxColorRenderTargets; ++i)
        key[i] = static_cast<uint16_t>(GetSurfacePixelFormat(AsMetalSurface(targets.color[i])));
    key[8] = static_cast<uint16_t>(GetSurfacePixelFormat(AsMetalSurface(targets.depth)));
    int32_t samples = 1;
    // The first colour target decides the sample count; depth is asked only when there is no first
    // colour target.
    if (targets.colorCount > 0 && targets.color[0] != nullptr)
    {
        const RenderSurfaceMetal* color = AsMetalSurface(targets.color[0]);
        // Without store-and-resolve, BuildRenderPassDescriptor renders such a colour surface
        // straight into its resolve texture. The key must then say one sample even though the
        // surface itself has more.
        const bool singleSample = (color->hints & kSurfaceHintSingleSample) && !caps.hasStoreAndResolveAction;
        samples = singleSample ? 1 : color->samples;
    }
    else if (targets.depth != nullptr)
    {
        const RenderSurfaceMetal* depth = AsMetalSurface(targets.depth);
        samples = (depth->hints & kSurfaceHintSingleSample) && !caps.hasMSAADepthResolve ? 1 : depth->samples;
    }
    // The low byte holds the samples and the next byte the colour count: 4 samples with 2 colour
    // targets give 4 | 2 << 8 = 516.
    key[10] = static_cast<uint16_t>((samples & 0xFF) | (targets.colorCount & 0xFF) << 8);
    return key;
}

MTLLoadAction LoadActionForRequest(uint8_t request)
{
    // A request that is neither don't-care nor clear becomes a load, so an unexpected value keeps
    // the contents rather than losing them.
    return request == kRenderLoadDontCare ? MTLLoadActionDontCare : request == kRenderLoadClear ? MTLLoadActionClear : MTLLoadActionLoad;
}

// A texture re-created by a resize holds garbage: clear it instead of not caring.
MTLLoadAction ConsumeRecreated(MetalAttachmentPart& part, MTLLoadAction action)
{
    if (!part.recreated)
        return action;
    // The mark is spent by the first pass that attaches the texture, whatever action it ends up
    // with. Left set, it would turn each later don't-care into a clear.
    part.recreated = 0;
    return action == MTLLoadActionDontCare ? MTLLoadActionClear : action;
}

// Decides whether SetRenderTargets may keep the current pass. Load requests count too, and
// BuildRenderPassDescriptor rewrites them to load for stored targets: asking again for a clear
// after the pass was built therefore differs and starts a new pass, while asking for a load
// matches and carries on.
bool SameTargets(const RenderTargetSetup& a, const RenderTargetSetup& b)
{
    // Only the two read-only flags take part; setups that differ in other flags alone still count
    // as the same.
    constexpr uint32_t kCompared = kRenderTargetFlagReadOnlyDepth | kRenderTargetFlagReadOnlyStencil;
    if (a.colorCount != b.colorCount || a.depth != b.depth || a.mipLevel != b.mipLevel || a.cubeFace != b.cubeFace ||
        a.depthSlice != b.depthSlice || (a.flags & kCompared) != (b.flags & kCompared) || a.depthLoadAction != b.depthLoadAction ||
        a.depthStoreAction != b.depthStoreAction)
        return false;
    // The counts were found equal above, so the bound of one setup serves for both.
    for (int32_t i = 0; i < a.colorCount; ++i)
        if (a.color[i] != b.color[i] || a.colorLoadAction[i] != b.colorLoadAction[i] || a.colorStoreAction[i] != b.colorStoreAction[i])
            return false;
    return true;
}

// Finds the texture of a separate resolve surface through the texture table, as it stands for the
// given frame. The result is null when there is no surface or no live version, and the caller then
// has nothing to resolve into.
std::shared_ptr<MTLTexture> ResolveSurfaceTexture(const RenderSurfaceBase* resolveSurface, uint64_t frame)
{
    if (resolveSurface == nullptr)
        return nullptr;
    TextureMetal* record = GetLiveTextureVersion(resolveSurface->textureID, frame);
    return record != nullptr ? record->texture : nullptr;
}
}  // namespace

uint16_t GetRenderTargetFormatSetId(const RenderTargetFormatKey& key)
{
    FormatSetRegistry& registry = GetFormatSetRegistry();
    std::lock_guard<Mutex> guard(registry.lock);
    // The candidate id is the current size, the index the key will get if it is pushed: the first
    // key gets 0, the second 1. When the key is already known, emplace changes nothing and `found`
    // points at the old entry with its old id.
    auto [found, added] = registry.ids.emplace(key, static_cast<uint16_t>(registry.keys.size()));
    if (added)
        registry.keys.push_back(key);
    return found->second;
}

// Returns a copy rather than a reference, because another thread may add a key once the lock is
// released and make the vector move its elements. An id that was never handed out gives an
// all-zero key.
RenderTargetFormatKey GetRenderTargetFormatSet(uint16_t id)
{
    FormatSetRegistry& registry = GetFormatSetRegistry();
    std::lock_guard<Mutex> guard(registry.lock);
    return id < registry.keys.size() ? registry.keys[id] : RenderTargetFormatKey{};
}

// Turns a store request into a Metal action for one colour attachment. BuildRenderPassDescriptor
// uses it when the action must be known at the start, ChooseDeferredStoreActions when it is left
// to the end.
MTLStoreAction ChooseColorStoreAction(uint8_t storeRequest, uint8_t hints, MTLStorageMode storage, bool hasResolve, bool canStoreAndResolve)
{
    // Here the pass renders directly into the texture that is read later, so the request is
    // overridden: even a don't-care is stored.
    if ((hints & kSurfaceHintSingleSample) && !canStoreAndResolve)
        storeRequest = kRenderStoreStore;
    // Relies on the order of the request enum: values up to kRenderStoreStoreAndResolve keep the
    // texture, higher ones drop it. With no resolve target, a resolving action would be invalid in
    // Metal.
    if (!hasResolve)
        return storeRequest <= kRenderStoreStoreAndResolve ? MTLStoreActionStore : MTLStoreActionDontCare;
    // Where the device cannot do both, the resolve wins and the multisampled contents are given
    // up, since the resolved texture is the one read afterwards.
    const MTLStoreAction storeAndResolve = canStoreAndResolve ? MTLStoreActionStoreAndMultisampleResolve : MTLStoreActionMultisampleResolve;
    switch (storeRequest)
    {
        case kRenderStoreResolve: return MTLStoreActionMultisampleResolve;
        case kRenderStoreStoreAndResolve: return storeAndResolve;
        // Not caring covers the samples only; the resolve texture is still filled.
        case kRenderStoreDontCare: return MTLStoreActionMultisampleResolve;
        // A plain store also resolves. Memoryless storage has no memory to store samples to, so
        // there the resolve is all that can be asked for: a store request gives store-and-resolve
        // on private storage but resolve alone on memoryless.
        default: return storage == MTLStorageModeMemoryless ? MTLStoreActionMultisampleResolve : storeAndResolve;
    }
}

// The depth counterpart of ChooseColorStoreAction. Depth resolve is a device ability of its own,
// so without it the choice falls back to plain store or don't-care even when a resolve texture
// exists.
MTLStoreAction ChooseDepthStoreAction(uint8_t storeRequest, MTLStorageMode storage, bool hasResolve, bool canResolveDepth, bool canStoreAndResolve)
{
    if (!hasResolve || !canResolveDepth)
        return storeRequest <= kRenderStoreStoreAndResolve ? MTLStoreActionStore : MTLStoreActionDontCare;
    // Tested before the range check below, so that a don't-care request still resolves and
    // memoryless depth is never asked to store.
    if (storeRequest == kRenderStoreDontCare || storage == MTLStorageModeMemoryless || storeRequest == kRenderStoreResolve)
        return MTLStoreActionMultisampleResolve;
    if (storeRequest > kRenderStoreDontCare)
        return MTLStoreActionDontCare;
    return canStoreAndResolve ? MTLStoreActionStoreAndMultisampleResolve : MTLStoreActionMultisampleResolve;
}

bool UseDeferredStoreAction(const MTLTexture& texture, bool memorylessFlag)
{
    // When this returns false, BuildRenderPassDescriptor picks the final action at once.
    // ChooseDeferredStoreActions later leaves that attachment alone because its action is no
    // longer unknown.
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Older Apple GPUs must know at the start that a memoryless attachment is not stored.
    if (caps.isAppleGPU && GetMetalOSVersionClass(GetMetalCapsInputs().osVersion) <= 5 && memorylessFlag &&
        texture.storageMode() == MTLStorageModeMemoryless)
        return false;
    return caps.hasDeferredStoreActions;
}

// Settles the actions that BuildRenderPassDescriptor left unknown. The requests are read from
// `targets` at the time of the call, which is how a DiscardContents made during the pass takes
// effect. Attachments with a fixed action keep their default entry in the result.
MetalStoreActions ChooseDeferredStoreActions(const MTLRenderPassDescriptor& descriptor, const RenderTargetSetup& targets)
{
    // The loop below indexes `actions.color` by target, so the array must have exactly one entry
    // per possible colour target.
    static_assert(sizeof(MetalStoreActions::color) / sizeof(MTLStoreAction) == kMaxColorRenderTargets);
    const GraphicsCaps& caps = GetGraphicsCaps();
    MetalStoreActions actions;
    for (int32_t i = 0; i < targets.colorCount && i < kMaxColorRenderTargets; ++i)
    {
        const MTLRenderPassColorAttachmentDescriptor& attachment = descriptor.colorAttachments[i];
        RenderSurfaceMetal* surface = AsMetalSurface(targets.color[i]);
        if (surface == nullptr || attachment.texture == nullptr || attachment.storeAction != MTLStoreActionUnknown)
            continue;
        // Must be the same test as the immediate path in BuildRenderPassDescriptor, or the result
        // would depend on whether the device defers store actions. The flag holds back the resolve
        // of colour surfaces too, despite its name.
        const bool resolves = attachment.resolveTexture != nullptr && !(surface->flags & kSurfaceCreateNoDepthResolve);
        actions.color[i] = ChooseColorStoreAction(targets.colorStoreAction[i], surface->hints, attachment.texture->storageMode(), resolves,
                                                  caps.hasStoreAndResolveAction);
        RecordStoreAction(surface->main, actions.color[i]);
    }
    RenderSurfaceMetal* depth = AsMetalSurface(targets.depth);
    const MTLRenderPassDepthAttachmentDescriptor& depthAttachment = descriptor.depthAttachment;
    // Stencil is attached only together with depth, so leaving here skips nothing that stencil
    // would need.
    if (depth == nullptr || depthAttachment.texture == nullptr || depthAttachment.storeAction != MTLStoreActionUnknown)
        return actions;
    actions.depth = ChooseDepthStoreAction(targets.depthStoreAction, depthAttachment.texture->storageMode(),
                                           depthAttachment.resolveTexture != nullptr, caps.hasMSAADepthResolve, caps.hasStoreAndResolveAction);
    RecordStoreAction(depth->main, actions.depth);
    if (descriptor.stencilAttachment.texture != nullptr && descriptor.stencilAttachment.storeAction == MTLStoreActionUnknown)
    {
        // Depth and stencil are attached as one combined texture, so stencil follows the action
        // chosen for depth. It is recorded separately because the surface tracks the two parts on
        // their own.
        actions.stencil = actions.depth;
        RecordStoreAction(depth->stencil, actions.stencil);
    }
    return actions;
}

namespace
{
// Both kinds of render encoder take store actions the same way.
template<typename Encoder>
void ApplyChosenStoreActions(Encoder& encoder, const MetalStoreActions& actions)
{
    for (int32_t i = 0; i < kMaxColorRenderTargets; ++i)
    {
        // Metal accepts a store action on the encoder only for attachments whose descriptor said
        // unknown, and wants each of those set before encoding ends. Entries still unknown are
        // therefore passed over.
        if (actions.color[i] != MTLStoreActionUnknown)
            encoder.setColorStoreAction(actions.color[i], NSUInteger(i));
    }
    if (actions.depth != MTLStoreActionUnknown)
        encoder.setDepthStoreAction(actions.depth);
    if (actions.stencil != MTLStoreActionUnknown)
        encoder.setStencilStoreAction(actions.stencil);
}
}  // namespace

void ApplyStoreActions(MTLRenderCommandEncoder& encoder, const MetalStoreActions& actions) { ApplyChosenStoreActions(encoder, actions); }

void ApplyStoreActions(MTLParallelRenderCommandEncoder& encoder, const MetalStoreActions& actions) { ApplyChosenStoreActions(encoder, actions); }

namespace
{
// Keeps a level within the texture: with 3 levels, 5 becomes 2 and -1 becomes 0. A missing texture
// counts as having one level, and the inner max keeps the upper bound from dropping below zero,
// which std::clamp does not allow.
int32_t ClampToLevels(int32_t mipLevel, const MTLTexture* texture)
{
    const int32_t levels = texture != nullptr ? static_cast<int32_t>(texture->mipmapLevelCount()) : 1;
    return std::clamp(mipLevel, 0, std::max(levels, 1) - 1);
}
}  // namespace

// Gives the level that will really be attached, so that SetRenderTargetsInternal sizes the
// viewport for that one and not for an out-of-range request. A surface holding only a resolve
// texture is measured by it.
int32_t RenderedMipLevel(const RenderSurfaceMetal& surface, int32_t mipLevel)
{
    const MTLTexture* texture = surface.main.texture != nullptr ? surface.main.texture.get() : surface.main.resolveTexture.get();
    return ClampToLevels(mipLevel, texture);
}

void SetAttachmentLevelAndSlice(MTLRenderPassAttachmentDescriptor& attachment, const RenderSurfaceBase& surface, int32_t mipLevel,
                                int32_t cubeFace, int32_t depthSlice, const MTLTexture* texture)
{
    // Set before the switch, because the 3D case needs the clamped level to work out how many
    // planes are left.
    attachment.level = NSUInteger(ClampToLevels(mipLevel, texture));
    attachment.slice = 0;
    attachment.depthPlane = 0;
    // A slice or plane the texture lacks would render into memory past it.
    const auto lastOf = [](NSUInteger count) { return int32_t(std::max<NSUInteger>(count, 1) - 1); };
    switch (surface.dimension)
    {
        case kTexDim3D:
        {
            // A 3D texture halves in depth with each level: 16 planes at level 2 leave 4, so the
            // last is 3. When the shift reaches zero, `lastOf` still counts one plane and returns
            // 0.
            const int32_t last = texture != nullptr ? lastOf(texture->depth() >> attachment.level) : 0;
            attachment.depthPlane = NSUInteger(std::clamp(depthSlice, 0, last));
            break;
        }
        case kTexDimCube: attachment.slice = NSUInteger(std::clamp(cubeFace, 0, 5)); break;
        case kTexDim2DArray:
        case kTexDimCubeArray:
        {
            const int32_t last = texture != nullptr ? lastOf(GetTextureSliceCount(*texture)) : 0;
            attachment.slice = NSUInteger(std::clamp(depthSlice, 0, last));
            break;
        }
        default: break;
    }
}

// Turns the bound targets and pending clears into a descriptor. This is not a pure query: it
// spends the recreated marks, records store actions, rewrites load requests and takes back the
// pending state. Call it only when an encoder is begun with the result right away, or the clears
// it took in are lost.
MTLRenderPassDescriptor GfxDeviceMetalBase::BuildRenderPassDescriptor()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool canStoreAndResolve = caps.hasStoreAndResolveAction;
    RenderPassState& state = m_Context.GetPassState();
    RenderTargetSetup& targets = state.targets;
    MTLRenderPassDescriptor pass;
    for (int32_t i = 0; i < targets.colorCount; ++i)
    {
        RenderSurfaceMetal* surface = AsMetalSurface(targets.color[i]);
        if (surface == nullptr)
            continue;
        // A target whose drawable is still due renders into it; jobs share the frame device's targets and leave them alone.
        if (!IsJobDevice())
            AcquireDrawableTexture(*this, *surface);
        std::shared_ptr<MTLTexture> render = surface->main.texture;
        std::shared_ptr<MTLTexture> resolve;
        if (surface->samples >= 2)
        {
            // A separately assigned resolve surface takes precedence over the surface's own
            // resolve texture.
            resolve = surface->resolveSurface != nullptr ? ResolveSurfaceTexture(surface->resolveSurface, GetVersionCounter()) : surface->main.resolveTexture;
            if ((surface->hints & kSurfaceHintSingleSample) && !canStoreAndResolve)
            {
                // The device cannot keep the samples and resolve them in one action, so the
                // samples are skipped altogether: the single-sample texture becomes the render
                // target and nothing is left to resolve.
                render = resolve;
                resolve.reset();
            }
        }
        // Surfaces whose texture could not be made are skipped.
        if (render == nullptr)
            continue;
        MTLRenderPassColorAttachmentDescriptor& attachment = pass.colorAttachments[i];
        attachment.texture = render;
        attachment.resolveTexture = resolve;
        SetAttachmentLevelAndSlice(attachment, *surface, targets.mipLevel, targets.cubeFace, targets.depthSlice, render.get());
        // One bit per target: a mask of 5 clears targets 0 and 2. An explicit clear overrides the
        // load request; the fallback colour matters when the request itself is a clear, or when a
        // re-created texture turns don't-care into one.
        const bool cleared = (m_Context.GetClearColorMask() >> i) & 1;
        const float* color = cleared ? m_Context.GetClearColor(i) : state.fallbackColors[i];
        attachment.clearColor = MTLClearColorMake(color[0], color[1], color[2], color[3]);
        MTLLoadAction load = cleared ? MTLLoadActionClear : LoadActionForRequest(targets.colorLoadAction[i]);
        // Runs before CheckLoadAction so that the check sees the action the pass will really use.
        load = ConsumeRecreated(surface->main, load);
        CheckLoadAction(surface->main, load);
        attachment.loadAction = load;
        // Decided when the pass ends: a discard asked for meanwhile still counts.
        if (caps.hasDeferredStoreActions)
            attachment.storeAction = MTLStoreActionUnknown;
        else
        {
            attachment.storeAction = ChooseColorStoreAction(targets.colorStoreAction[i], surface->hints, render->storageMode(),
                                                            resolve != nullptr && !(surface->flags & kSurfaceCreateNoDepthResolve),
                                                            canStoreAndResolve);
            // Recorded here because the decision is final; deferred actions are recorded by
            // ChooseDeferredStoreActions instead.
            RecordStoreAction(surface->main, attachment.storeAction);
        }
    }

    if (RenderSurfaceMetal* depth = AsMetalSurface(targets.depth))
    {
        const bool singleSample = (depth->hints & kSurfaceHintSingleSample) != 0;
        std::shared_ptr<MTLTexture> render = depth->main.texture;
        std::shared_ptr<MTLTexture> resolve;
        if (depth->samples >= 2)
        {
            const bool wantsResolve = targets.depthStoreAction == kRenderStoreResolve || targets.depthStoreAction == kRenderStoreStoreAndResolve;
            // Unlike colour, depth gets its own resolve texture only when the request asks for a
            // resolve or when the pass must render into that texture. It is created on first need,
            // so depth that is never resolved costs no extra memory.
            if (depth->resolveSurface != nullptr)
                resolve = ResolveSurfaceTexture(depth->resolveSurface, GetVersionCounter());
            else if (wantsResolve || (singleSample && !canStoreAndResolve))
            {
                if (depth->main.resolveTexture == nullptr && m_MetalDevice != nullptr)
                    CreateSingleSampleDepth(*m_MetalDevice, *depth, GetVersionCounter());
                resolve = depth->main.resolveTexture;
            }
            if (singleSample && !canStoreAndResolve)
            {
                render = resolve;
                resolve.reset();
            }
        }
        if (render != nullptr)
        {
            MTLRenderPassDepthAttachmentDescriptor& attachment = pass.depthAttachment;
            attachment.texture = render;
            attachment.resolveTexture = resolve;
            SetAttachmentLevelAndSlice(attachment, *depth, targets.mipLevel, targets.cubeFace, targets.depthSlice, render.get());
            // Depth is stored reversed.
            attachment.clearDepth = 1.0 - (m_Context.HasDepthClear() ? m_Context.GetClearDepth() : state.fallbackDepth);
            MTLLoadAction load = m_Context.HasDepthClear() ? MTLLoadActionClear : LoadActionForRequest(targets.depthLoadAction);
            load = ConsumeRecreated(depth->main, load);
            CheckLoadAction(depth->main, load);
            attachment.loadAction = load;
            if (UseDeferredStoreAction(*render, (depth->flags & kSurfaceCreateMemoryless) != 0))
                attachment.storeAction = MTLStoreActionUnknown;
            else
            {
                attachment.storeAction = ChooseDepthStoreAction(targets.depthStoreAction, render->storageMode(), resolve != nullptr,
                                                                caps.hasMSAADepthResolve, canStoreAndResolve);
                RecordStoreAction(depth->main, attachment.storeAction);
            }
            // A surface made single-sample keeps only its resolve textures: its stencil is there.
            const bool hasStencil = depth->stencil.texture != nullptr || (singleSample && depth->stencil.resolveTexture != nullptr);
            // Having a stencil part is not enough: the texture rendered to must have a stencil
            // format, since it is attached as stencil too.
            if (hasStencil && IsStencilMetalFormat(render->pixelFormat()))
            {
                MTLRenderPassStencilAttachmentDescriptor& stencil = pass.stencilAttachment;
                stencil.texture = render;
                stencil.resolveTexture = resolve;
                SetAttachmentLevelAndSlice(stencil, *depth, targets.mipLevel, targets.cubeFace, targets.depthSlice, render.get());
                stencil.clearStencil = uint32_t(m_Context.HasStencilClear() ? m_Context.GetClearStencil() : state.fallbackStencil);
                // The depth load request speaks for stencil as well, but an explicit clear of
                // depth alone does not. With a load request and only a depth clear pending, depth
                // is cleared while stencil keeps its contents.
                const bool clearStencil = m_Context.HasStencilClear() || targets.depthLoadAction == kRenderLoadClear;
                const MTLLoadAction stencilLoad = clearStencil ? MTLLoadActionClear : LoadActionForRequest(targets.depthLoadAction);
                // Stencil carries its own recreated mark, so spending the one of depth above does
                // not hide this one.
                stencil.loadAction = ConsumeRecreated(depth->stencil, stencilLoad);
                // Copies unknown as well, in which case ChooseDeferredStoreActions settles the two
                // together.
                stencil.storeAction = attachment.storeAction;
            }
        }
    }

    // A pass started again on these targets loads what this one stored.
    if (targets.depth != nullptr && (targets.depthStoreAction == kRenderStoreStore || targets.depthStoreAction == kRenderStoreStoreAndResolve))
        targets.depth->loadAction = targets.depthLoadAction = kRenderLoadLoad;
    for (int32_t i = 0; i < targets.colorCount; ++i)
    {
        const uint8_t store = targets.colorStoreAction[i];
        if (targets.color[i] != nullptr && (store == kRenderStoreStore || store == kRenderStoreStoreAndResolve))
            targets.color[i]->loadAction = targets.colorLoadAction[i] = kRenderLoadLoad;
    }
    // The descriptor now carries the clears, so EndCurrentRenderPass must not begin another pass
    // just to run them.
    m_Context.SetPassPending(false);
    return pass;
}

// Gives draws their encoder, beginning the pass on first use and reusing the open one afterwards.
// The result can be null when no encoder could be begun, so callers have to check it.
MTLRenderCommandEncoder* GfxDeviceMetalBase::EnsureRenderEncoder()
{
    if (MTLRenderCommandEncoder* encoder = m_Context.GetRenderEncoder())
        return encoder;
    // A Metal command buffer has one encoder open at a time, so compute work is closed before the
    // render encoder begins.
    m_Context.EndComputeEncoder();
    MTLRenderCommandEncoder* encoder = nullptr;
    // Inside a parallel pass the load actions belong to the parallel encoder, so only a
    // sub-encoder is taken from it and no descriptor is built.
    if (MTLParallelRenderCommandEncoder* parallel = GetParallelRenderEncoder())
    {
        m_Context.SetRenderEncoder(parallel->renderCommandEncoder());
        encoder = m_Context.GetRenderEncoder();
    }
    else
        encoder = m_Context.BeginRenderEncoder(BuildRenderPassDescriptor());
    if (encoder != nullptr)
        ReapplyEncoderState();
    return encoder;
}

// A new Metal encoder inherits nothing from the one before. Whatever the device believes is
// already set has to be forgotten or sent again, or the first draws would run with default state.
void GfxDeviceMetalBase::ReapplyEncoderState()
{
    m_PipelineDirty = m_DepthStencilDirty = true;
    // Forgetting the last pipeline keeps the next draw from skipping its set call when it uses the
    // same one.
    m_Draw->encoderPipeline = nullptr;
    m_Draw->freshEncoder = true;
    SetStereoViewport(FlipRect(m_Viewport));
    SetStereoScissorRect(m_ScissorRect);
    m_Context.GetBindingState().FlushBufferBindings(true, kMetalStageVertex, kMetalStageFragment);
}

void GfxDeviceMetalBase::EndCurrentRenderPass(MetalCommitWaitMode waitMode)
{
    (void)waitMode;
    // With no encoder open there may still be a clear owed, as when targets were bound for
    // clearing and nothing was drawn. An empty pass is then begun so that its load actions run;
    // with nothing owed the call is over.
    if (m_Context.GetRenderEncoder() == nullptr)
    {
        m_Context.EndComputeEncoder();
        if (!m_Context.HasPendingClears() && !m_Context.IsPassPending())
            return;
        m_Context.BeginRenderEncoder(BuildRenderPassDescriptor());
    }
    m_Context.EndRenderPass();
    // These are still the targets of the pass just closed, because SetRenderTargetsInternal calls
    // this method before it replaces them.
    const RenderTargetSetup& targets = m_Context.GetPassState().targets;
    bool generated = false;
    for (int32_t i = 0; i < targets.colorCount; ++i)
    {
        RenderSurfaceMetal* surface = AsMetalSurface(targets.color[i]);
        if (surface == nullptr || !GeneratesMipsAfterPass(*surface, GetGraphicsCaps()))
            continue;
        // Mipmaps are made by a blit, which cannot be encoded while the render encoder is open, so
        // this has to follow EndRenderPass.
        if (MTLBlitCommandEncoder* blit = m_Context.GetBlitEncoder())
        {
            blit->generateMipmapsForTexture(MipmappedTextureOf(*surface).get());
            generated = true;
        }
    }
    if (generated)
        m_Context.EndBlitEncoder();
}

void GfxDeviceMetal::SetRenderTargets(const RenderTargetSetup& requested)
{
    // Depth left as it was is garbage to test against: start from the far plane.
    RenderTargetSetup setup = requested;
    if (setup.depth != nullptr && setup.depthLoadAction == kRenderLoadDontCare)
        setup.depthLoadAction = kRenderLoadClear;
    // Compared after the change above, so a don't-care depth request is matched as a clear.
    // Returning here leaves the open pass and its pending clears untouched.
    if (SameTargets(setup, m_Context.GetPassState().targets))
        return;
    CountRenderTargetChange();
    SetRenderTargetsInternal(setup, nullptr, nullptr);
}

void GfxDeviceMetalBase::CountRenderTargetChange()
{
    if (FrameStats* stats = GetFrameStats())
        stats->Add(FrameStats::kRenderTextureChanges, 1);
}

void GfxDeviceMetalBase::SetRenderTargetsInternal(const RenderTargetSetup& setup, const float (*clearColors)[4], const float* depthStencil)
{
    // Must come first: a pass still owed is built from the old targets, clear values and
    // fallbacks, which the lines below overwrite.
    EndCurrentRenderPass(kMetalCommitNoWait);
    RenderPassState& state = m_Context.GetPassState();
    state.targets = setup;
    const RenderSurfaceBase* sizeSource = setup.colorCount > 0 && setup.color[0] != nullptr ? setup.color[0] : setup.depth;
    int32_t width = 0, height = 0;
    if (sizeSource != nullptr)
    {
        // The scaled size is used only when both sides are set; otherwise the full size applies.
        const bool scaled = sizeSource->scaledWidth != 0 && sizeSource->scaledHeight != 0;
        width = scaled ? sizeSource->scaledWidth : sizeSource->width;
        height = scaled ? sizeSource->scaledHeight : sizeSource->height;
    }
    const int32_t mip = sizeSource != nullptr ? RenderedMipLevel(static_cast<const RenderSurfaceMetal&>(*sizeSource), setup.mipLevel) : 0;
    // A level is at least one texel a side, as the last levels of a non-square target are.
    const auto levelSide = [mip](int32_t side) { return side > 0 ? std::max(side >> mip, 1) : 0; };
    // A 1024 by 4 target at level 3 measures 128 by 1. With no target at all the recorded size is
    // 1 by 1, while the viewport and scissor stay empty.
    m_Context.SetRenderTargetSize(std::max(levelSide(width), 1), std::max(levelSide(height), 1));
    state.viewport = state.scissor = {0, 0, levelSide(width), levelSide(height)};
    state.formatSetId = GetRenderTargetFormatSetId(FormatKeyOf(setup));
    m_Viewport = state.viewport;
    m_ScissorRect = state.scissor;
    m_ScissorEnabled = false;
    bool clearRequested = setup.depth != nullptr && setup.depthLoadAction == kRenderLoadClear;
    for (int32_t i = 0; i < setup.colorCount; ++i)
        clearRequested |= setup.colorLoadAction[i] == kRenderLoadClear;
    // Marks the pass as owed when a target asks to be cleared, so that EndCurrentRenderPass runs
    // the clear even if nothing is drawn.
    m_Context.SetPassPending(clearRequested);

    if (clearColors != nullptr)
        std::memcpy(state.fallbackColors, clearColors, sizeof(float) * 4 * std::min(setup.colorCount, kMaxColorRenderTargets));
    else
        std::memset(state.fallbackColors, 0, sizeof(state.fallbackColors));
    state.fallbackDepth = 1.0f;
    state.fallbackStencil = 0;
    if (depthStencil != nullptr)
    {
        state.fallbackDepth = depthStencil[0];
        // The stencil value travels as raw bits in the second float. Copying the bytes keeps the
        // integer as it was, where a conversion from float would change it.
        std::memcpy(&state.fallbackStencil, &depthStencil[1], sizeof(state.fallbackStencil));
    }
}

// Gives a re-created surface defined contents when it is to be used without having been rendered
// to. It runs an empty pass of its own with clear load actions, leaving the bound targets as they
// are.
void GfxDeviceMetalBase::InitializeSurfaceIfNeeded(RenderSurfaceBase* base)
{
    RenderSurfaceMetal* surface = AsMetalSurface(base);
    if (surface == nullptr || !(surface->main.recreated || surface->stencil.recreated) || surface->main.texture == nullptr)
        return;
    MTLRenderPassDescriptor pass;
    MTLRenderPassAttachmentDescriptor& attachment = surface->colorSurface ? static_cast<MTLRenderPassAttachmentDescriptor&>(pass.colorAttachments[0])
                                                                          : pass.depthAttachment;
    attachment.texture = surface->main.texture;
    attachment.loadAction = MTLLoadActionClear;
    // A multisampled surface is read through its resolve texture: that one is
    // cleared too, stored as a pass stores a surface asked to be kept.
    const GraphicsCaps& caps = GetGraphicsCaps();
    const std::shared_ptr<MTLTexture>& resolve = surface->main.resolveTexture;
    const MTLStorageMode storage = surface->main.texture->storageMode();
    attachment.storeAction =
        surface->colorSurface
            ? ChooseColorStoreAction(kRenderStoreStore, surface->hints, storage, resolve != nullptr, caps.hasStoreAndResolveAction)
            : ChooseDepthStoreAction(kRenderStoreStore, storage, resolve != nullptr, caps.hasMSAADepthResolve, caps.hasStoreAndResolveAction);
    // The resolve texture is attached only when the chosen action writes it, as Metal wants the
    // two to agree.
    if (attachment.storeAction == MTLStoreActionMultisampleResolve || attachment.storeAction == MTLStoreActionStoreAndMultisampleResolve)
        attachment.resolveTexture = resolve;
    // The far plane, depth being stored reversed: not the bound pass's clear value.
    if (!surface->colorSurface)
        pass.depthAttachment.clearDepth = 0.0;
    if (surface->stencil.texture != nullptr)
    {
        pass.stencilAttachment.texture = surface->stencil.texture;
        pass.stencilAttachment.loadAction = MTLLoadActionClear;
        pass.stencilAttachment.storeAction = MTLStoreActionStore;
    }
    // The bound targets' pass, with any clear it still owes, runs first.
    EndCurrentRenderPass(kMetalCommitNoWait);
    m_Context.BeginRenderEncoder(pass);
    m_Context.EndRenderPass();
    // The clear has been done, so ConsumeRecreated must not turn the next don't-care on this
    // surface into another one.
    surface->main.recreated = surface->stencil.recreated = 0;
    RecordStoreAction(surface->main, attachment.storeAction);
    surface->stencil.contentState = kMetalContentStored;
}

void GfxDeviceMetalBase::SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    EndCurrentRenderPass(kMetalCommitNoWait);
    // An empty setup is bound before the base class swaps the back buffer, so that the pass state
    // no longer points at the old surfaces.
    RenderTargetSetup none;
    none.colorLoadAction[0] = kRenderLoadDontCare;
    none.depthLoadAction = kRenderLoadDontCare;
    SetRenderTargetsInternal(none, nullptr, nullptr);
    GfxDevice::SetBackBufferColorDepthSurface(color, depth);
}

void GfxDeviceMetalBase::AttachBackBuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    SetBackBufferColorDepthSurface(color, depth);
    RenderSurfaceBase* backColor = GetBackBufferColorSurface();
    RenderSurfaceBase* backDepth = GetBackBufferDepthSurface();
    for (RenderSurfaceBase* surface : {backColor, backDepth})
    {
        if (surface == nullptr)
            continue;
        // Last frame's back buffer contents are not wanted, so the first pass on these surfaces
        // starts from a clear.
        surface->loadAction = kRenderLoadClear;
        if (GetGraphicsCaps().hasMSAADepthResolve)
            AsMetalSurface(surface)->hints = 0;
    }
    SetRenderTargetsSimple(*this, backColor != nullptr ? 1 : 0, &backColor, backDepth, 0, -1, 0, 0);
    ReleaseCompletedFrameResources();
    AdvanceVersionCounter();
}

void GfxDeviceMetalBase::ReleaseCompletedFrameResources()
{
    // Read once, so that texture versions and retired lists are released against the same
    // completed version.
    const uint64_t completed = GetLastCompletedVersion();
    FreeTextureVersions(completed);
    GfxVersionListRetireQueue::Process(completed);
}

// A clear takes one of three routes: into the load actions of a pass not yet begun, as a single
// draw into a pass already begun, or as one draw per target when a scissor limits it before the
// pass.
void GfxDeviceMetalBase::ClearRenderTargets(uint32_t flags, const ColorRGBA* colors, int32_t colorCount, uint32_t colorMask, int32_t stencil,
                                            float depth)
{
    // A load action clears the whole target: a scissor leaving part of it out is drawn instead.
    const bool wholeTarget = !m_ScissorEnabled || (m_ScissorRect.x == 0 && m_ScissorRect.y == 0 &&
                                                   m_ScissorRect.width >= m_Context.GetRenderTargetWidth() &&
                                                   m_ScissorRect.height >= m_Context.GetRenderTargetHeight());
    // Pending clears count as a begun pass, so a second clear is drawn on top of the first instead
    // of replacing its values.
    const bool passBegun = m_Context.GetRenderEncoder() != nullptr || GetParallelRenderEncoder() != nullptr || m_Context.HasPendingClears();
    if (wholeTarget && !passBegun)
    {
        // The pass has not started: its load actions will do this clear, with
        // any clear the targets' load requests still ask for.
        m_Context.EndComputeEncoder();
        // The cast needs ColorRGBA to be laid out as exactly four floats, in the order red, green,
        // blue, alpha.
        m_Context.SetClearValues(flags, reinterpret_cast<const float(*)[4]>(colors), colorCount, colorMask, stencil, depth);
        return;
    }
    // One draw is enough here. When no colour is flagged the colour value does not matter, and
    // `colors` is read only if the count says it has an entry.
    if (passBegun || !(flags & 1))
    {
        ClearWithShader(flags, colorCount > 0 ? colors[0] : ColorRGBA(0, 0, 0, 0), 0, stencil, depth);
        return;
    }
    // A scissored clear before the pass: drawn target by target, each with the
    // colour its load action would have given.
    float targetColors[8][4];
    const uint32_t cleared = ClearColorsOfTargets(reinterpret_cast<const float(*)[4]>(colors), colorCount, colorMask, targetColors);
    uint32_t drawFlags = flags;
    for (int32_t target = 0; target < m_Context.GetPassState().targets.colorCount; ++target)
    {
        if (!(cleared & (1u << target)))
            continue;
        const float* c = targetColors[target];
        // With flags 7 and targets 0 and 1 to clear, the first draw uses 7 and the second 1;
        // clearing depth and stencil once is enough since the targets share them.
        ClearWithShader(drawFlags, ColorRGBA(c[0], c[1], c[2], c[3]), target, stencil, depth);
        drawFlags &= 1u;  // depth and stencil went with the first
    }
    // Reached with these bits still set only when the mask left out every bound colour target;
    // depth and stencil then need a draw of their own.
    if (drawFlags & ~1u)  // no colour target drawn
        ClearWithShader(drawFlags & ~1u, ColorRGBA(0, 0, 0, 0), -1, stencil, depth);
}

void GfxDeviceMetal::Clear(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil)
{
    ClearRenderTargets(clearFlags, &color, 1, ~0u, stencil, depth);
}

void GfxDeviceMetal::ClearTargets(uint32_t clearFlags, const ColorRGBA* colors, int32_t colorCount, uint32_t targetMask, float depth,
                                      int32_t stencil)
{
    // Stencil and depth change places in this call. Both convert to each other silently, so a
    // swapped pair would still compile.
    ClearRenderTargets(clearFlags, colors, colorCount, targetMask, stencil, depth);
}

// Changes only the store request and ends nothing. With deferred store actions it counts for the
// pass now open; otherwise it counts from the next descriptor built. A surface that is not bound
// is left alone.
void GfxDeviceMetalBase::DiscardContents(RenderSurfaceBase* surface)
{
    RenderTargetSetup& targets = m_Context.GetPassState().targets;
    for (int32_t i = 0; i < targets.colorCount; ++i)
        if (targets.color[i] == surface)
            targets.colorStoreAction[i] = kRenderStoreDontCare;
    if (targets.depth == surface)
        targets.depthStoreAction = kRenderStoreDontCare;
}

RenderSurfaceBase* GfxDeviceMetalBase::GetActiveRenderColorSurface(int32_t index)
{
    const RenderTargetSetup& targets = m_Context.GetPassState().targets;
    // An index outside the bound colour targets gives null, as does a slot bound without a
    // surface.
    return index >= 0 && index < targets.colorCount ? targets.color[index] : nullptr;
}

RenderSurfaceBase* GfxDeviceMetalBase::GetActiveRenderDepthSurface() { return m_Context.GetPassState().targets.depth; }
int32_t GfxDeviceMetalBase::GetActiveRenderTargetCount() { return m_Context.GetPassState().targets.colorCount; }
