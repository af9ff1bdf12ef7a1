// What every device does around render surfaces, render targets and render
// passes: surface records, the checks of every target change, render-pass
// validation and the default render pass, which a device without native
// passes gets: targets per subpass, explicit clears, resolves at the end.

#include <algorithm>
#include <cstring>
#include <new>

#include "core/log/Log.h"
#include "core/math/ColorRGBA.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceState.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/ScalableBufferManager.h"
#include "graphics/textures/TextureFormat.h"

namespace
{
// Each thread has its own hook, so one set here is called just for surfaces destroyed on the same
// thread.
thread_local RenderSurfaceReleaseHook t_ReleaseHook = nullptr;
}  // namespace

void SetRenderSurfaceReleaseHook(RenderSurfaceReleaseHook hook) { t_ReleaseHook = hook; }
RenderSurfaceReleaseHook GetRenderSurfaceReleaseHook() { return t_ReleaseHook; }

int32_t FullMipChainLength(int32_t width, int32_t height, int32_t depth)
{
    // The result is held at 1 or more, since a texture has at least its base level.
    return std::max(CalculateMipMapCount3D(width, height, depth), 1);
}

namespace
{
// Memoryless surfaces keep nothing: they never load, and store only what a
// multisample resolve needs.
void ApplyMemorylessRequests(RenderSurfaceBase& surface)
{
    if (!(surface.flags & kSurfaceCreateMemoryless))
        return;
    surface.loadAction = kRenderLoadDontCare;
    // With 4 samples and the capability, the store action becomes store, so that the samples last
    // until the resolve. With 1 sample, or without the capability, it becomes don't care.
    const bool keepsMultisampled = surface.samples >= 2 && GetGraphicsCaps().hasMemorylessMSAA;
    surface.storeAction = keepsMultisampled ? kRenderStoreStore : kRenderStoreDontCare;
}

// DestroyRenderSurface undoes this under the same FollowsDynamicScale test. The manager is given
// the surface's address, so the entry has to go before the record is freed.
void RegisterForDynamicScale(RenderSurfaceBase& surface)
{
    if (FollowsDynamicScale(surface))
        GetScalableBufferManager().RegisterSurface(&surface);
}

// Drops a surface being destroyed from the open pass, so that the pass ends without it.
void ForgetPassSurface(const GfxDevice& device, GfxDeviceState& state, const RenderSurfaceBase* surface)
{
    // The pass keeps raw pointers until it ends. NextSubPass and EndRenderPass would otherwise use
    // the freed record.
    if (state.pass.substituteColor == surface)
        state.pass.substituteColor = nullptr;
    // Later subpasses bind nothing in its place; an attachment resolving into it resolves no more.
    // A record another thread rewrites (described by a copy) is left to the device's owner.
    for (RenderPassAttachment& attachment : state.passAttachments)
    {
        RenderSurfaceBase copy;
        if (attachment.surface == surface)
            attachment.surface = nullptr;
        else if (attachment.surface != nullptr && device.TargetDescription(attachment.surface, copy) == attachment.surface &&
                 attachment.surface->resolveSurface == surface)
            attachment.surface->resolveSurface = nullptr;
    }
}

// Fills the part of the record that colour and depth surfaces share. The scaled size starts equal
// to the full size, and depth and samples are raised to at least 1. Sizes are stored in 16 bits
// and samples in 8, so callers must pass values that fit.
void SetSurfaceDescription(RenderSurfaceBase& surface, TextureID texture, int32_t width, int32_t height, int32_t samples, int32_t depth,
                           int32_t dimension, GraphicsFormat format, uint32_t flags)
{
    surface.textureID = texture;
    surface.width = surface.scaledWidth = static_cast<uint16_t>(width);
    surface.height = surface.scaledHeight = static_cast<uint16_t>(height);
    surface.depth = static_cast<uint16_t>(std::max(depth, 1));
    surface.samples = static_cast<uint8_t>(std::max(samples, 1));
    surface.flags = flags;
    surface.dimension = dimension;
    surface.format = format;
    surface.backBuffer = 0;
    // Comes last because it reads the flags and sample count set above.
    ApplyMemorylessRequests(surface);
}
}  // namespace

// A device may ask for a record larger than RenderSurfaceBase. The base part is constructed in
// place, and the bytes behind it start as zero from the memset. DeallocRenderSurface frees the
// record with the same memory label.
RenderSurfaceBase* GfxDevice::AllocRenderSurface(bool color)
{
    const size_t size = std::max(GetRenderSurfaceSize(color), sizeof(RenderSurfaceBase));
    void* memory = VISTREL_MALLOC_ALIGNED(m_MemLabel, size, 16);
    std::memset(memory, 0, size);
    RenderSurfaceBase* surface = new (memory) RenderSurfaceBase();
    surface->colorSurface = color ? 1 : 0;
    return surface;
}

// Runs the base destructor alone, so anything a device keeps in the extra bytes must be released
// before this, as DestroyRenderSurface does through DestroyRenderSurfaceResources.
void GfxDevice::DeallocRenderSurface(RenderSurfaceBase* surface)
{
    surface->~RenderSurfaceBase();
    VISTREL_FREE(m_MemLabel, surface);
}

RenderSurfaceBase* GfxDevice::CreateRenderColorSurface(TextureID texture, int32_t width, int32_t height, int32_t samples, int32_t depth,
                                                       int32_t mipCount, int32_t dimension, GraphicsFormat format, uint32_t flags)
{
    RenderSurfaceBase* surface = AllocRenderSurface(true);
    SetSurfaceDescription(*surface, texture, width, height, samples, depth, dimension, format, flags);
    if (flags & kSurfaceCreateMipmap)
    {
        // Depth shrinks from level to level just for 3D textures; for other dimensions it does not
        // add to the chain. If the full chain is 9 levels, a mipCount of 4 gives 4, 0 gives 1, and
        // a negative count keeps all 9.
        int32_t chain = FullMipChainLength(width, height, dimension == kTexDim3D ? depth : 1);
        if (mipCount >= 0)
            chain = std::min(chain, mipCount);
        surface->mipCount = static_cast<uint8_t>(std::max(chain, 1));
    }
    // A false result does not fail the creation. The surface is still returned, marked as having
    // no textures.
    if (!CreateColorSurfaceResources(surface, flags))
        surface->flags |= kSurfaceCreateNoTextures;
    // A new surface has no contents worth loading. This is set after the resources are made, so it
    // holds whatever that step left in the field.
    surface->loadAction = kRenderLoadDontCare;
    RegisterForDynamicScale(*surface);
    return surface;
}

// Follows the same steps as the colour version, except that a depth surface gets no mip count
// here.
RenderSurfaceBase* GfxDevice::CreateRenderDepthSurface(TextureID texture, int32_t width, int32_t height, int32_t samples, int32_t depth,
                                                       int32_t dimension, GraphicsFormat format, uint32_t flags)
{
    RenderSurfaceBase* surface = AllocRenderSurface(false);
    SetSurfaceDescription(*surface, texture, width, height, samples, depth, dimension, format, flags);
    if (!CreateDepthSurfaceResources(surface, flags))
        surface->flags |= kSurfaceCreateNoTextures;
    surface->loadAction = kRenderLoadDontCare;
    RegisterForDynamicScale(*surface);
    return surface;
}

// Null and back-buffer surfaces are ignored; the device's own back-buffer records are freed by
// ReleaseBackBufferSurfaces. For the rest the order matters: the hook, the open pass and the scale
// manager let go of the surface while its record is intact, then its resources are destroyed, and
// its memory is freed last.
void GfxDevice::DestroyRenderSurface(RenderSurfaceBase* surface)
{
    if (surface == nullptr || surface->backBuffer)
        return;
    if (RenderSurfaceReleaseHook hook = GetRenderSurfaceReleaseHook())
        hook(surface);
    // An index of 0 or more means a pass is open. Outside a pass nothing will bind the recorded
    // attachments again, so there is nothing to drop.
    if (m_CurrentSubPass >= 0)
        ForgetPassSurface(*this, *m_Lists, surface);
    if (FollowsDynamicScale(*surface))
        GetScalableBufferManager().UnregisterSurface(surface, false);
    DestroyRenderSurfaceResources(surface);
    DeallocRenderSurface(surface);
}

// Copies the descriptions into records the device owns, allocated on first use and reused
// afterwards. Their addresses therefore stay the same when the back buffer changes. A null
// argument leaves that record as it was.
void GfxDevice::SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (color != nullptr)
    {
        if (m_BackBufferColor == nullptr)
            m_BackBufferColor = AllocRenderSurface(true);
        // Saved before the copy overwrites it. If the new description brings no native texture,
        // the previous one is put back.
        void* keptNative = m_BackBufferColor->nativeTexture;
        CopyRenderSurfaceDesc(m_BackBufferColor, color);
        if (m_BackBufferColor->nativeTexture == nullptr)
            m_BackBufferColor->nativeTexture = keptNative;
        // Set after the copy, so the record is marked as a back buffer whatever the source said.
        // DestroyRenderSurface relies on this mark to leave it alone.
        m_BackBufferColor->backBuffer = 1;
    }
    if (depth != nullptr)
    {
        if (m_BackBufferDepth == nullptr)
            m_BackBufferDepth = AllocRenderSurface(false);
        CopyRenderSurfaceDesc(m_BackBufferDepth, depth);
        m_BackBufferDepth->backBuffer = 1;
    }
}

// Frees the records directly, because DestroyRenderSurface turns back buffers away. The pointers
// become null, so a repeated call does nothing and SetBackBufferColorDepthSurface can allocate
// again.
void GfxDevice::ReleaseBackBufferSurfaces()
{
    for (RenderSurfaceBase** surface : {&m_BackBufferColor, &m_BackBufferDepth})
    {
        if (*surface != nullptr)
            DeallocRenderSurface(*surface);
        *surface = nullptr;
    }
}

// Checks the setup, records it as the active target and then hands it to SetRenderTargets. A
// surface of the wrong kind is logged and ends the call before any change, so the earlier targets
// stay active. Null colour slots are accepted.
void GfxDevice::ValidateRenderTargets(const RenderTargetSetup& setup)
{
    // A device binds no more colours than the setup has room for.
    if (setup.colorCount < 0 || setup.colorCount > kMaxColorRenderTargets)
    {
        // The setup is const, so a copy is clamped and passed through again. Its count is now in
        // range, so the call repeats just once.
        RenderTargetSetup cut = setup;
        cut.colorCount = std::clamp(setup.colorCount, 0, kMaxColorRenderTargets);
        return ValidateRenderTargets(cut);
    }
    RenderSurfaceBase copy;
    for (int32_t i = 0; i < setup.colorCount; ++i)
    {
        if (setup.color[i] != nullptr && !TargetDescription(setup.color[i], copy)->colorSurface)
        {
            LogFormat(kLogError, "SetRenderTargets: Cannot set a depth surface as a color render target");
            return;
        }
    }
    if (setup.depth != nullptr && TargetDescription(setup.depth, copy)->colorSurface)
    {
        LogFormat(kLogError, "SetRenderTargets: Cannot set a color surface as a depth render target");
        return;
    }
    // Colour slot 0 decides the height, or the depth surface if that slot is empty; other colour
    // slots are not consulted. With neither, the height is 0. The scaled height is used, so it
    // follows dynamic scaling.
    const RenderSurfaceBase* sizeSource = setup.colorCount > 0 && setup.color[0] != nullptr ? setup.color[0] : setup.depth;
    m_ActiveTargetHeight = sizeSource != nullptr ? TargetDescription(sizeSource, copy)->scaledHeight : 0;
    m_ActiveMipLevel = setup.mipLevel;
    m_ActiveCubeFace = setup.cubeFace;
    m_ActiveDepthSlice = setup.depthSlice;
    m_StateDirty = true;
    SetRenderTargets(setup);
}

// Builds a setup from loose arguments and binds it with the requests stored in the surfaces.
// Memoryless surfaces keep theirs, as the last argument is false.
void SetRenderTargetsSimple(GfxDevice& device, int32_t colorCount, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth,
                            int32_t mipLevel, int32_t cubeFace, int32_t depthSlice, uint32_t flags)
{
    RenderTargetSetup setup;
    // Capped so that the loop cannot write past the setup's colour array. A negative count copies
    // nothing and is raised to 0 later by ValidateRenderTargets.
    setup.colorCount = std::min(colorCount, kMaxColorRenderTargets);
    for (int32_t i = 0; i < setup.colorCount; ++i)
        setup.color[i] = colors[i];
    setup.depth = depth;
    setup.mipLevel = mipLevel;
    setup.cubeFace = cubeFace;
    setup.depthSlice = depthSlice;
    setup.flags = flags;
    device.SetRenderTargetsTakingRequests(setup, false);
}

// Hands over the surface's load and store requests and resets them, so they apply to one bind. A
// memoryless surface keeps its requests unless memorylessToo is set, so that its later binds still
// see them.
void TakeSurfaceRequest(RenderSurfaceBase& surface, bool memorylessToo, uint8_t& load, uint8_t& store)
{
    load = surface.loadAction;
    store = surface.storeAction;
    if (memorylessToo || !(surface.flags & kSurfaceCreateMemoryless))
        surface.loadAction = surface.storeAction = 0;
}

// Marks the slot as pending instead of reading the surface now. Slot 2 sets bit 2 (binary 100),
// and the depth surface uses the bit after the last colour. TakeSurfaceRequestsAtBind fills in the
// actions later.
void LeaveSurfaceRequestsToBind(RenderTargetSetup& setup, int32_t slot, uint8_t& load, uint8_t& store)
{
    load = store = kRenderActionPending;
    setup.requestsAtBind |= uint16_t(1u << slot);
}

namespace
{
// Calls `visit(surface, slot, load, store)` for each bound surface of `setup`
// (slot i colour i, kMaxColorRenderTargets the depth) with the slot's actions.
template <class Visit>
void ForEachTargetSlot(RenderTargetSetup& setup, const Visit& visit)
{
    // Clamped here as well, because the requests are taken before ValidateRenderTargets corrects
    // the count.
    for (int32_t i = 0; i < std::clamp(setup.colorCount, 0, kMaxColorRenderTargets); ++i)
    {
        if (setup.color[i] != nullptr)
            visit(*setup.color[i], i, setup.colorLoadAction[i], setup.colorStoreAction[i]);
    }
    if (setup.depth != nullptr)
        visit(*setup.depth, kMaxColorRenderTargets, setup.depthLoadAction, setup.depthStoreAction);
}
}  // namespace

// Replaces the actions of each bound slot with the surface's own requests. With a null atBindOf
// all of them are taken now; otherwise that device may have some put off until the bind.
void TakeSurfaceRequests(RenderTargetSetup& setup, GfxDevice* atBindOf, bool memorylessToo)
{
    ForEachTargetSlot(setup, [&](RenderSurfaceBase& surface, int32_t slot, uint8_t& load, uint8_t& store) {
        if (atBindOf != nullptr && atBindOf->TakesSurfaceRequestsAtBind(surface))
            LeaveSurfaceRequestsToBind(setup, slot, load, store);
        else
            TakeSurfaceRequest(surface, memorylessToo, load, store);
    });
}

void TakeSurfaceRequestsAtBind(RenderTargetSetup& setup, bool memorylessToo)
{
    // The bits are read and then cleared, so a second call on the same setup takes no more
    // requests from the surfaces.
    const uint16_t slots = setup.requestsAtBind;
    setup.requestsAtBind = 0;
    ForEachTargetSlot(setup, [&](RenderSurfaceBase& surface, int32_t slot, uint8_t& setupLoad, uint8_t& setupStore) {
        if (!(slots & (1u << slot)))
            return;
        // Taken into locals first, because the surface must be reset even when the setup's own
        // action wins. If the setup has a forced load and a pending store, just the store is
        // filled in.
        uint8_t load = 0, store = 0;
        TakeSurfaceRequest(surface, memorylessToo, load, store);
        // A caller's forced action stays; the request is given up all the same.
        if (setupLoad == kRenderActionPending)
            setupLoad = load;
        if (setupStore == kRenderActionPending)
            setupStore = store;
    });
}

// By default no request waits for the bind, so TakeSurfaceRequests reads them all at once.
bool GfxDevice::TakesSurfaceRequestsAtBind(const RenderSurfaceBase&) { return false; }

// Takes the requests immediately, since no device is passed for putting them off. The actions must
// be in the setup before ValidateRenderTargets passes it on.
void GfxDevice::SetRenderTargetsTakingRequests(RenderTargetSetup& setup, bool memorylessToo)
{
    TakeSurfaceRequests(setup, nullptr, memorylessToo);
    ValidateRenderTargets(setup);
}

// Reads the requests without resetting them, unlike TakeSurfaceRequest, so the next bind still
// gets them.
void GfxDevice::GetPendingSurfaceRequests(const RenderSurfaceBase& surface, uint8_t& load, uint8_t& store)
{
    load = surface.loadAction;
    store = surface.storeAction;
}

// Mirrors a rectangle vertically for surfaces that are stored like the back buffer and leaves it
// alone for others. A targetHeight of 0 means the surface's own height.
void GfxDevice::FlipRectForSurface(const RenderSurfaceBase* surface, RectInt& rect, int32_t targetHeight)
{
    if (surface == nullptr || !(surface->backBuffer || (surface->flags & kSurfaceCreateFlipLikeBackBuffer)))
        return;
    const int32_t height = targetHeight != 0 ? targetHeight : surface->height;
    const int32_t below = height - rect.y;
    if (rect.height > 0)
    {
        // With height 100, a rectangle at y 10 and 30 high has 90 below, so it moves to y 60 and
        // stays 30 high. At y 80 it has 20 below, so y stops at 0 and the height is cut to 20.
        rect.y = std::max(0, below - rect.height);
        rect.height = std::max(0, below - rect.y);
    }
    else
    {
        // A height of zero or less extends back from y. At y 40 with height -30 and a target
        // height of 100, the rectangle covers 10 to 40; it comes out at y 60 with height 30.
        rect.y = std::max(0, below);
        rect.height = std::max(0, below - rect.height - rect.y);
    }
}

RenderSurfaceBase* GfxDevice::ResolveTargetOf(RenderSurfaceBase* surface) const { return surface->resolveSurface; }

// Establishes what the pass code later takes for granted, above all that attachment numbers can
// index the attachment list. It changes nothing in the device and stops at the first problem,
// which it logs.
bool GfxDevice::ValidateRenderPass(const RenderPassSetup& pass) const
{
    if (pass.attachmentCount <= 0)
    {
        LogFormat(kLogError, "BeginRenderPass: No attachments specified");
        return false;
    }
    if (pass.subPassCount <= 0)
    {
        LogFormat(kLogError, "BeginRenderPass: No subpasses specified");
        return false;
    }
    int32_t referenceWidth = 0, referenceHeight = 0, referenceSamples = 0;
    for (int32_t i = 0; i < pass.attachmentCount; ++i)
    {
        RenderSurfaceBase copy;
        const RenderSurfaceBase* surface = TargetDescription(pass.attachments[i].surface, copy);
        if (surface == nullptr)
        {
            LogFormat(kLogError, "BeginRenderPass: Attachment %d has no valid surface", i);
            return false;
        }
        // The size and sample count to match come from the first attachment that has a size. If
        // attachment 0 is 0x0 and attachment 1 is 800x600, attachment 1 becomes the reference.
        // Later attachments without a size are not compared.
        if (i == 0 || referenceWidth == 0 || referenceHeight == 0)
        {
            referenceWidth = surface->width;
            referenceHeight = surface->height;
            referenceSamples = surface->samples;
            continue;
        }
        if (surface->width == 0 || surface->height == 0)
            continue;
        if (surface->width != referenceWidth || surface->height != referenceHeight)
        {
            LogFormat(kLogError, "BeginRenderPass: Attachment resolutions must match: (%dx%d) vs (%dx%d) in attachment %d", referenceWidth,
                      referenceHeight, surface->width, surface->height, i);
            return false;
        }
        if (surface->samples != referenceSamples)
        {
            LogFormat(kLogError, "BeginRenderPass: Attachment AA sample counts must match: %d vs %d in attachment %d", referenceSamples,
                      surface->samples, i);
            return false;
        }
        for (int32_t j = i + 1; j < pass.attachmentCount; ++j)
        {
            if (pass.attachments[j].surface == pass.attachments[i].surface)
            {
                LogFormat(kLogError, "BeginRenderPass: The RenderBuffer of attachment %d is already used by attachment %d.", j, i);
                return false;
            }
        }
    }
    const int32_t depthIndex = pass.depthAttachment;
    // Every later step reads the entry at this index.
    if (depthIndex >= pass.attachmentCount)
    {
        LogFormat(kLogError, "BeginRenderPass: depth attachment index %d is not valid attachment.", depthIndex);
        return false;
    }
    RenderSurfaceBase copy;
    // A negative index means the pass has no depth attachment, so it passes this check.
    if (depthIndex >= 0 && TargetDescription(pass.attachments[depthIndex].surface, copy)->colorSurface)
    {
        LogFormat(kLogError, "BeginRenderPass: Cannot use color surface as depth attachment");
        return false;
    }
    if (pass.subPassCount > kMaxRenderSubPasses)
    {
        LogFormat(kLogError, "BeginRenderPass: The render pass exceeds(%d) the limit of allowed subpasses(%d).", pass.subPassCount,
                  kMaxRenderSubPasses);
        return false;
    }
    // The same device limit applies to the colour list and to the input list of a subpass.
    const int32_t maxTargets = GetGraphicsCaps().maxMRTs;
    for (int32_t k = 0; k < pass.subPassCount; ++k)
    {
        const RenderSubPass& subPass = pass.subPasses[k];
        const int32_t colorCount = static_cast<int32_t>(subPass.colors.size());
        const int32_t inputCount = static_cast<int32_t>(subPass.inputs.size());
        if (colorCount > maxTargets)
        {
            LogFormat(kLogError,
                      "BeginRenderPass: The number of color attachments (%d) in subpass %d exceeds the maximum number of supported render targets (%d).",
                      colorCount, k, maxTargets);
            return false;
        }
        if (inputCount > maxTargets)
        {
            LogFormat(kLogError,
                      "BeginRenderPass: The number of input attachments (%d) in subpass %d exceeds the maximum number of supported render targets (%d).",
                      inputCount, k, maxTargets);
            return false;
        }
        for (int32_t j = 0; j < colorCount; ++j)
        {
            const int32_t n = subPass.colors[j];
            // The range check comes first because the checks below use n to index the attachments.
            if (n < 0 || n >= pass.attachmentCount)
            {
                LogFormat(kLogError, "BeginRenderPass: Color attachment %d of subpass %d is not a valid attachment index (%d).", j, k, n);
                return false;
            }
            // The search starts behind the current entry, so an entry does not match itself. For
            // colours {0, 2, 0}, entry 0 finds the last one and the pass is refused.
            if (std::find(subPass.colors.begin() + j + 1, subPass.colors.end(), n) != subPass.colors.end())
            {
                LogFormat(kLogError, "BeginRenderPass: Attachment index %d can only be used once as color attachment of subpass %d.", n, k);
                return false;
            }
            if (n == depthIndex)
            {
                LogFormat(kLogError, "BeginRenderPass: Cannot use attachment index %d as color attachment %d of subpass %d because it is the depth attachment.",
                          n, j, k);
                return false;
            }
            if (!TargetDescription(pass.attachments[n].surface, copy)->colorSurface)
            {
                LogFormat(kLogError, "BeginRenderPass: Cannot use depth surface as color attachment %d of subpass %d.", j, k);
                return false;
            }
        }
        for (int32_t j = 0; j < inputCount; ++j)
        {
            const int32_t n = subPass.inputs[j];
            if (n < 0 || n >= pass.attachmentCount)
            {
                LogFormat(kLogError, "BeginRenderPass: Input attachment %d of subpass %d is not a valid attachment index (%d).", j, k, n);
                return false;
            }
            // Reading an attachment while the same subpass draws to it is refused. Reading what an
            // earlier subpass drew is accepted.
            if (std::find(subPass.colors.begin(), subPass.colors.end(), n) != subPass.colors.end())
            {
                LogFormat(kLogError,
                          "BeginRenderPass: Attachment index %d cannot be used as input attachment %d of subpass %d because it is already used as color attachment.",
                          n, j, k);
                return false;
            }
            // The depth attachment may be read as input if either its depth or its stencil is
            // read-only in this subpass.
            if (n == depthIndex && !subPass.readOnlyDepth && !subPass.readOnlyStencil)
            {
                LogFormat(kLogError,
                          "BeginRenderPass: Attachment index %d cannot be used as input attachment %d of subpass %d because it is already used as depth attachment that is not read-only.",
                          n, j, k);
                return false;
            }
        }
    }
    return true;
}

// Checks the pass, keeps a copy of it in the device and begins it. On failure it returns false
// with the current pass state untouched.
bool GfxDevice::StartRenderPass(const RenderPassSetup& pass)
{
    // A job in its owner's pass renders into that pass: the device replaying
    // its stream would take a pass of its own for the owner's.
    if (m_CurrentSubPass >= 0 && !HoldsOwnPass())
    {
        LogFormat(kLogError, "BeginRenderPass: Already inside the render pass of the owning device");
        return false;
    }
    if (!ValidateRenderPass(pass))
        return false;
    GfxDeviceState& state = *m_Lists;
    // The caller may hand in the state's own lists. Assigning a list from its own elements is not
    // allowed, so the copy is skipped; the subpasses are then taken to be the state's own as well.
    if (pass.attachments != state.passAttachments.data())
    {
        state.passSubPasses.assign(pass.subPasses, pass.subPasses + pass.subPassCount);
        state.passAttachments.assign(pass.attachments, pass.attachments + pass.attachmentCount);
    }
    state.pass = pass;
    // The copied setup still points at the caller's arrays, which need not outlive this call.
    // NextSubPass and EndRenderPass read these pointers later, so they must lead to the device's
    // own lists.
    state.pass.subPasses = state.passSubPasses.data();
    state.pass.attachments = state.passAttachments.data();
    // Set before BeginRenderPass, which in its default form binds the subpass at this index.
    m_CurrentSubPass = 0;
    const RenderPassAttachment& first = state.passAttachments[0];
    RenderSurfaceBase copy;
    // Attachment 0 describes the active target as the pass starts. The default pass sets these
    // fields again for each subpass through ValidateRenderTargets.
    m_ActiveTargetHeight = TargetDescription(first.surface, copy)->scaledHeight;
    m_ActiveMipLevel = RenderPassTarget::Mip(first.target);
    m_ActiveCubeFace = RenderPassTarget::Face(first.target);
    m_ActiveDepthSlice = RenderPassTarget::Slice(first.target);
    BeginRenderPass(state.pass);
    return true;
}

// A job device in its owner's pass answers that pass's sub-pass but holds no
// record of it, and jobs run on the owner's device are not its owner: only the
// owner may step or end it.
bool GfxDevice::HoldsOwnPass() const { return m_CurrentSubPass >= 0 && m_Lists->pass.subPassCount > 0 && !m_Lists->jobsInPass; }

// Takes over the other device's subpass index and target but not its pass record. The device then
// counts as inside a pass, while HoldsOwnPass stays false because the emptied record has no
// subpasses. It can therefore neither step nor end the owner's pass.
void GfxDevice::CopyActiveTargetFrom(const GfxDevice& other)
{
    m_CurrentSubPass = other.m_CurrentSubPass;
    m_ActiveTargetHeight = other.m_ActiveTargetHeight;
    m_ActiveMipLevel = other.m_ActiveMipLevel;
    m_ActiveCubeFace = other.m_ActiveCubeFace;
    m_ActiveDepthSlice = other.m_ActiveDepthSlice;
    // A pass this device ran before may hold surfaces freed since, which freeing one now would read.
    GfxDeviceState& state = *m_Lists;
    state.pass = RenderPassSetup{};
    state.passSubPasses.clear();
    state.passAttachments.clear();
    state.passRequests.clear();
}

bool GfxDevice::StartNextSubPass()
{
    if (!HoldsOwnPass())
    {
        LogFormat(kLogError, "NextSubPass: Not inside a renderpass");
        return false;
    }
    // Advanced before the check, because NextSubPass binds whatever index is current. In a pass of
    // 2 subpasses, a call during subpass 0 binds subpass 1, and a call during subpass 1 logs an
    // error and returns false.
    ++m_CurrentSubPass;
    if (m_CurrentSubPass >= m_Lists->pass.subPassCount)
    {
        LogFormat(kLogError, "NextSubPass: Already at the last subpass");
        return false;
    }
    NextSubPass();
    return true;
}

void GfxDevice::FinishRenderPass()
{
    if (!HoldsOwnPass())
    {
        LogFormat(kLogError, "EndRenderPass: Not inside a renderpass");
        return;
    }
    // The resolves run while the pass still counts as open. The index goes back to -1 afterwards,
    // which lets StartRenderPass accept a new pass and DestroyRenderSurface skip the old one's
    // attachments.
    EndRenderPass();
    m_CurrentSubPass = -1;
}
