/*
 * Carries out the recorded render pass commands on the graphics device. Beginning a pass builds
 * its attachments, scans ahead in the command list for the subpasses, swaps in substitutes for
 * back-buffer inputs and gives the device the complete setup in one call. The later subpass
 * commands therefore only step the device forward, and the end command finishes the pass and
 * cleans up. Transient textures and replaced resolve surfaces are noted in the context's pass
 * state, so once attachments are being built each way out has to lead to that cleanup. The render
 * context reaches these functions through hook slots.
 */
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/device/GfxClientRenderSurface.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/ScalableBufferManager.h"
#include "graphics/textures/RenderTexture.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/ScriptableRenderContextHooks.h"
#include "rendering/context/passes/NativeRenderPassState.h"
#include "rendering/context/passes/NativeRenderPassTypes.h"
#include "rendering/context/passes/NativeRenderPasses.h"

namespace
{
    // Cleanup empties the same four slots that InstallNativeRenderPasses fills; a slot added there
    // has to be cleared here as well.
    AutoInitializeAndCleanup g_NativeRenderPassesRecord([](void*) { InstallNativeRenderPasses(); },
                                                        [](void*) {
                                                            ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
                                                            hooks.beginRenderPass = nullptr;
                                                            hooks.beginSubPass = nullptr;
                                                            hooks.endRenderPass = nullptr;
                                                            hooks.finishRenderPasses = nullptr;
                                                        },
                                                        -1);

    // Kept as the colour format of a transient shadow map, whose depth format then comes from the
    // shadow-map hook or, with that slot empty, from the device default.
    constexpr GraphicsFormat kAutomaticShadowFormat = 143;

    // The device resolves multisampled back buffers itself.
    bool BackBufferMultisamplingHandled() { return GetGraphicsCaps().hasAutoResolveMSAA; }

    // Descriptors carry formats as raw integers, so the value is checked before its description is
    // looked up. Error messages can thus print whatever a script passed in.
    const char* FormatName(int32_t format)
    {
        return IsValidGraphicsFormat(GraphicsFormat(format)) ? GetGraphicsFormatDesc(GraphicsFormat(format)).name : "Unknown";
    }

    // A value that is no valid format counts as not being a depth format, so BuildAttachment
    // refuses it for the depth attachment.
    bool IsDepthFormat(int32_t format) { return IsValidGraphicsFormat(GraphicsFormat(format)) && IsDepthGraphicsFormat(GraphicsFormat(format)); }

    // Chooses the colour and depth formats for a transient attachment from its single declared
    // format, then takes a texture of the pass's size and sample count from the pool. Returns null
    // when there is none to be had.
    RenderTexture* CreateTransientAttachment(NativeRenderPassState& state, int32_t format, const BeginRenderPassPayload& pass,
                                             uint32_t memoryless)
    {
        // The starting pair describes a depth-only texture. Depth formats keep that colour value
        // and fill in the depth; a plain colour format replaces the colour and leaves the depth at
        // none.
        GraphicsFormat color = kAutomaticDepthFormat, depth = kGraphicsFormatNone;
        if (format == kAutomaticShadowFormat)
        {
            const NativeRenderPassHooks& hooks = GetNativeRenderPassHooks();
            color = kAutomaticShadowFormat;
            depth = hooks.shadowMapDepthFormat != nullptr ? hooks.shadowMapDepthFormat() : DefaultDepthFormat();
        }
        else if (format == kAutomaticDepthFormat)
            depth = DefaultDepthFormat();
        else if (!IsDepthFormat(format) && !IsStencilGraphicsFormat(GraphicsFormat(format)))
            color = GraphicsFormat(format);
        else
            depth = GraphicsFormat(format);
        RenderTexture* texture = GetPassTemporary(pass.width, pass.height, depth, color, pass.samples, memoryless);
        // The pass state keeps track of the texture from here on, so it goes back to the pool even
        // if a later attachment makes the pass fail.
        if (texture != nullptr)
            state.temporaries.push_back(texture);
        return texture;
    }

    // Without tile-local attachments the mode is 0. Otherwise depth gives 2 whatever its store
    // action, and colour gives 1 when discarded, 4 when only resolved and 0 in other cases. The
    // store action must already be adjusted: a transient colour attachment declared with Store
    // arrives here as DontCare and gets 1.
    uint32_t MemorylessMode(bool depthFormat, int32_t storeAction)
    {
        if (!HasTileLocalAttachments())
            return 0;
        if (depthFormat)
            return 2;
        return storeAction == kRenderStoreDontCare ? 1 : storeAction == kRenderStoreResolve ? 4 : 0;
    }

    // A transient attachment has no earlier contents to load, and its texture returns to the pool
    // after the pass. Actions that need either are weakened with a warning instead of failing the
    // pass; StoreAndResolve keeps its resolve half.
    void AdjustTransientActions(RenderPassAttachment& attachment, int32_t index)
    {
        if (attachment.loadAction == kRenderLoadLoad)
        {
            LogFormat(kLogScriptingWarning, "RenderPass: RenderBufferLoadAction.Load is not supported for transient attachment %d.", index);
            attachment.loadAction = kRenderLoadDontCare;
        }
        if (attachment.storeAction == kRenderStoreStoreAndResolve)
        {
            LogFormat(kLogScriptingWarning, "RenderPass: RenderBufferStoreAction.StoreAndResolve is not supported for transient attachment %d.", index);
            attachment.storeAction = kRenderStoreResolve;
        }
        else if (attachment.storeAction == kRenderStoreStore)
        {
            LogFormat(kLogScriptingWarning, "RenderPass: RenderBufferStoreAction.Store is not supported for transient attachment %d.", index);
            attachment.storeAction = kRenderStoreDontCare;
        }
    }

    // The counts must be equal, except for a back buffer the device resolves itself: one with a
    // single sample then accepts a pass that asks for 4.
    bool SamplesAccepted(const RenderSurfaceBase& surface, int32_t samples)
    {
        return surface.samples == samples || (surface.backBuffer && BackBufferMultisamplingHandled());
    }

    // Steps 1 to 10 of one attachment; false (logged) when the pass cannot begin.
    bool BuildAttachment(ScriptableRenderContext& context, const BeginRenderPassPayload& pass, int32_t j, PassBuild& build)
    {
        // Cleared with memset so that padding bytes are zero too, because the comparison below
        // looks at raw bytes and not at fields.
        static const AttachmentDescriptor s_Unassigned = [] {
            AttachmentDescriptor zero;
            std::memset(static_cast<void*>(&zero), 0, sizeof(zero));
            return zero;
        }();
        const AttachmentDescriptor& descriptor = pass.attachments[j];
        if (std::memcmp(&descriptor, &s_Unassigned, sizeof(descriptor)) == 0)
        {
            LogFormat(kLogError, "RenderPass: AttachmentDescriptor for attachment %d is invalid. It was probably never assigned.", j);
            return false;
        }
        const int32_t format = descriptor.graphicsFormat;
        if (format == kGraphicsFormatNone)
        {
            LogFormat(kLogError, "RenderPass: GraphicsFormat.None is not supported for attachment %d.", j);
            return false;
        }
        // A pass without depth has index -1, which no j equals, so each depth format in such a
        // pass is refused further down.
        const bool isDepthAttachment = j == pass.depthAttachmentIndex;
        if (isDepthAttachment && !IsDepthFormat(format))
        {
            LogFormat(kLogError, "RenderPass: Attachment %d is declared as depth attachment but %s is not a valid depth format.", j,
                      FormatName(format));
            return false;
        }
        if (!isDepthAttachment && IsDepthFormat(format))
        {
            LogFormat(kLogError, "RenderPass: Format %s is not supported for attachment %d. Depth formats are only supported for the depth attachment.",
                      FormatName(format), j);
            return false;
        }
        const RenderTargetIdentifier& target = descriptor.loadStoreTarget;
        RenderPassAttachment attachment;
        attachment.loadAction = descriptor.loadAction;
        attachment.storeAction = descriptor.storeAction;
        // SetPassViewport later reads the mip level back out of this packed value.
        attachment.target = RenderPassTarget::Pack(target.mipLevel, target.cubeFace, target.depthSlice);

        RenderSurfaceBase* surface = nullptr;
        if (target.type != kRenderTargetTransient)
        {
            surface = ResolveRenderTargetSurface(context, target, false);
            // Subpasses read depth and stencil through other objects than the one rendered to, so
            // these are looked up along with the depth attachment's surface.
            if (isDepthAttachment)
            {
                build.depthReadSurface = ResolveDepthReadSurface(context, target);
                build.stencilTexture = ResolveStencilTexture(context, target);
            }
            // The description may refer to this copy, which therefore has to live as long as
            // `found` is used. A surface that was not found skips the sample check and is reported
            // by the null check after the branches.
            RenderSurfaceBase copy;
            const RenderSurfaceBase* found = surface != nullptr ? &AttachmentDescription(*surface, copy) : nullptr;
            if (found != nullptr && !SamplesAccepted(*found, pass.samples))
            {
                LogFormat(kLogError, "RenderPass: Attachment %d was created with %d samples but %d samples were requested.", j,
                          int32_t(found->samples), int32_t(pass.samples));
                return false;
            }
        }
        else
        {
            // Has to run before the texture is made, since the memoryless mode is derived from the
            // adjusted store action.
            AdjustTransientActions(attachment, j);
            NativeRenderPassState& state = RenderPassStateOf(context);
            RenderTexture* texture =
                CreateTransientAttachment(state, format, pass, MemorylessMode(IsDepthFormat(format), attachment.storeAction));
            // The surface the attachment renders to must exist; a colour temporary has no depth.
            if (texture == nullptr || (isDepthAttachment ? texture->GetDepthSurface() : texture->GetColorSurface()) == nullptr)
            {
                LogFormat(kLogError, "RenderPass: Unable to create transient attachment %d with format %s and %d samples.", j,
                          FormatName(format), int32_t(pass.samples));
                return false;
            }
            // A transient depth texture is rendered to through its depth surface and read through
            // its colour surface, the same split that ResolveDepthReadSurface makes for depth-only
            // textures.
            if (isDepthAttachment)
            {
                surface = texture->GetDepthSurface();
                build.depthReadSurface = texture->GetColorSurface();
                build.stencilTexture = texture->GetStencilTextureID();
            }
            else
                surface = texture->GetColorSurface();
        }
        if (surface == nullptr)
        {
            LogFormat(kLogError, "RenderPass: Unable to find surface for attachment %d", j);
            return false;
        }
        // The pass's resolve surface, or none, holds only until the pass ends:
        // later rendering into the surface resolves into its own surface again.
        RenderSurfaceBase* resolveSurface = nullptr;
        // Other store actions leave the resolve surface null, which also takes away one the
        // surface had before, for the length of this pass.
        if (attachment.storeAction == kRenderStoreResolve || attachment.storeAction == kRenderStoreStoreAndResolve)
        {
            const RenderTargetIdentifier& resolve = descriptor.resolveTarget;
            // When the device resolves the back buffer itself and the resolve target equals the
            // load/store target, no separate surface is needed and null is not an error. Transient
            // is ruled out first because SameRenderTarget logs an error when asked to compare two
            // transient identifiers.
            const bool resolvesInPlace = BackBufferMultisamplingHandled() && resolve.type != kRenderTargetTransient && SameRenderTarget(resolve, target);
            if (!resolvesInPlace && resolve.type != kRenderTargetTransient)
                resolveSurface = ResolveRenderTargetSurface(context, resolve, true);
            if (resolve.type == kRenderTargetTransient || (!resolvesInPlace && resolveSurface == nullptr))
            {
                LogFormat(kLogError, "RenderPass: Missing resolve surface for attachment %d", j);
                return false;
            }
        }
        RenderSurfaceBase copy;
        const RenderSurfaceBase& description = AttachmentDescription(*surface, copy);
        // The device client keeps the target of the real device's own surfaces:
        // a threaded device's render thread writes their records.
        RenderSurfaceBase* previousResolve = ReplacePassResolveTarget(*surface, resolveSurface);
        // Only real changes are noted for undoing. This has to happen before the size check below
        // can fail, or the surface would keep this pass's resolve target.
        if (previousResolve != resolveSurface)
            RenderPassStateOf(context).replacedResolves.push_back(ReplacedResolveSurface{ surface, previousResolve });
        // A colour surface takes four components. For depth the first slot holds the depth and the
        // second the stencil value, copied bit for bit rather than converted to another type.
        if (description.colorSurface)
            std::memcpy(attachment.clearValue, descriptor.clearColor, sizeof(descriptor.clearColor));
        else
        {
            attachment.clearValue[0] = descriptor.clearDepth;
            std::memcpy(&attachment.clearValue[1], &descriptor.clearStencil, sizeof(descriptor.clearStencil));
        }
        // A width of 0 means the surface states no size, and the check is skipped. Otherwise the
        // full surface size has to equal the pass size whatever mip level is targeted: a 512 x 512
        // surface is refused in a 1024 x 1024 pass.
        if (description.width != 0 &&
            (description.width != pass.width || description.height != pass.height || !SamplesAccepted(description, pass.samples)))
        {
            LogFormat(kLogError,
                      "RenderPass: The dimensions or sample count of attachment %d do not match RenderPass specifications (%d x %d %dAA) vs (%d x %d %dAA).",
                      j, int32_t(description.width), int32_t(description.height), int32_t(description.samples), pass.width, pass.height,
                      int32_t(pass.samples));
            return false;
        }
        // The first attachment decides the projection flip for the whole pass. It is flipped only
        // if neither it nor its resolve surface is the back buffer, it is not marked to behave
        // like one, and texture coordinates do not start at the top.
        if (j == 0)
        {
            RenderSurfaceBase resolveCopy;
            const RenderSurfaceBase* resolved = resolveSurface != nullptr ? &AttachmentDescription(*resolveSurface, resolveCopy) : nullptr;
            build.flip = !description.backBuffer && (resolved == nullptr || !resolved->backBuffer) &&
                         (description.flags & kSurfaceCreateFlipLikeBackBuffer) == 0 && !GetGraphicsCaps().texCoordsStartAtTop;
        }
        // Appended only on success, and the caller stops at the first failure, so position j in
        // the list is attachment j. ReadSubPasses relies on this when it looks up inputs.
        attachment.surface = surface;
        build.attachments.push_back(attachment);
        return true;
    }

    // The begin command is handed only its payload, so its place in the list is found by address.
    // Two passes recorded with equal contents are still told apart. Returns -1 when the payload is
    // not in the list.
    int32_t CommandIndexOf(const ScriptableRenderContext& context, const void* payload)
    {
        const dynamic_array<RenderLoopCommand>& commands = context.GetCommands();
        for (size_t i = 0; i < commands.size(); ++i)
            if (commands[i].kind == kRenderLoopBeginRenderPass && commands[i].payload == payload)
                return int32_t(i);
        return -1;
    }

    // Collects the subpasses up to EndRenderPass; false (logged) when the pass cannot begin.
    bool ReadSubPasses(const ScriptableRenderContext& context, int32_t first, const BeginRenderPassPayload& pass, PassBuild& build)
    {
        const dynamic_array<RenderLoopCommand>& commands = context.GetCommands();
        bool inSubPass = false, ended = false;
        int32_t subPassIndex = -1;
        // Starts right behind the begin command and stops at the first EndRenderPass, so the
        // subpasses of later passes are not picked up.
        for (size_t i = size_t(first) + 1; i < commands.size() && !ended; ++i)
        {
            const RenderLoopCommand& command = commands[i];
            switch (command.kind)
            {
            case kRenderLoopBeginRenderPass:
                // Wrong nesting is logged and the scan goes on; only an invalid input index or a
                // missing end makes the pass fail.
                LogFormat(kLogError, "RenderPass: Attempting to start a new RenderPass without disposing the previously active one first!");
                break;
            case kRenderLoopBeginSubPass:
            {
                if (inSubPass)
                    LogFormat(kLogError, "BeginSubPass: Attempting to start a subpass within a subpass!");
                else
                    ++subPassIndex;
                const BeginSubPassPayload& payload = *static_cast<const BeginSubPassPayload*>(command.payload);
                RenderSubPass subPass;
                subPass.colors.assign(payload.colors, payload.colors + payload.ColorCount());
                subPass.inputs.assign(payload.inputs, payload.inputs + payload.InputCount());
                subPass.readOnlyDepth = payload.ReadOnlyDepth();
                subPass.readOnlyStencil = payload.ReadOnlyStencil();
                for (int32_t k = 0; k < payload.InputCount(); ++k)
                {
                    const int32_t input = payload.inputs[k];
                    // Checked before the attachment list is indexed. With three attachments the
                    // valid inputs are 0 to 2, and 3 fails the pass.
                    if (input < 0 || input >= pass.attachmentCount)
                    {
                        LogFormat(kLogError, "BeginSubPass: Input attachment %d of subpass %d is not a valid attachment index (%d).", k,
                                  subPassIndex, input);
                        return false;
                    }
                    const RenderPassAttachment& attachment = build.attachments[input];
                    RenderSurfaceBase copy;
                    const RenderSurfaceBase& description = AttachmentDescription(*attachment.surface, copy);
                    // Only back-buffer attachments whose contents are stored or resolved are
                    // noted. One colour and one depth index are kept for the whole pass, and a
                    // later match replaces an earlier one.
                    if (attachment.storeAction == kRenderStoreDontCare || !description.backBuffer)
                        continue;
                    (description.colorSurface ? build.colorBackBufferInput : build.depthBackBufferInput) = input;
                }
                build.subPasses.push_back(subPass);
                inSubPass = true;
                break;
            }
            case kRenderLoopEndSubPass:
                if (!inSubPass)
                    LogFormat(kLogError, "RenderPass: Attempting to end a Subpass without calling BeginSubpass.");
                inSubPass = false;
                break;
            case kRenderLoopEndRenderPass:
                ended = true;
                break;
            default:
                // Commands of other kinds are expected inside a subpass. One found between
                // subpasses is logged here but does not stop the pass.
                if (!inSubPass)
                    LogFormat(kLogError, "RenderPass: No subpass started.");
                break;
            }
        }
        // The list ran out before the pass was ended. This fails the pass only if a subpass had
        // been started.
        if (!ended && subPassIndex >= 0)
        {
            LogFormat(kLogError,
                      "RenderPass: Missing EndRenderPass. It's required to end a RenderPass before calling ScriptableRenderContext.Submit");
            return false;
        }
        return true;
    }

    // Sets the viewport to the first attachment's mip level, at least one pixel each way: a 1024 x
    // 4 pass at mip 3 gives 128 x 1, since 4 >> 3 is 0.
    void SetPassViewport(GfxDevice& device, const BeginRenderPassPayload& pass, const RenderPassAttachment& first)
    {
        const int32_t mip = RenderPassTarget::Mip(first.target);
        float width = float(std::max(pass.width >> mip, 1)), height = float(std::max(pass.height >> mip, 1));
        RenderSurfaceBase copy;
        // Dynamically scaled surfaces use only part of their size. The scale is applied after the
        // mip shift and rounded up so that a partly covered pixel is included: 101 at 0.5 gives
        // 51.
        if (first.surface != nullptr && (AttachmentDescription(*first.surface, copy).flags & kSurfaceCreateDynamicScale) != 0)
        {
            const ScalableBufferManager& scaling = GetScalableBufferManager();
            width = std::ceil(width * scaling.GetWidthScaleFactor());
            height = std::ceil(height * scaling.GetHeightScaleFactor());
        }
        device.SetViewport(RectInt{ 0, 0, int32_t(width), int32_t(height) });
    }
}

// Either starts the pass on the device or, after a logged failure, undoes what the attachments
// changed and leaves the context outside a render pass.
void ExecuteBeginRenderPass(ScriptableRenderContext& context, const void* payload)
{
    // Clears what an earlier pass may have left in the shared state before this one adds to it. It
    // comes ahead of the null checks, so it happens even when no pass can begin.
    FinishBackBufferEmulation(context);
    GfxDevice* device = GetGfxDevice();
    if (payload == nullptr || device == nullptr)
        return;
    const BeginRenderPassPayload& pass = *static_cast<const BeginRenderPassPayload*>(payload);
    PassBuild build;
    build.subPasses.reserve(4);
    for (int32_t j = 0; j < pass.attachmentCount; ++j)
    {
        // Attachments before the failing one may already have taken temporaries and replaced
        // resolve surfaces, hence the cleanup before giving up.
        if (!BuildAttachment(context, pass, j, build))
        {
            FinishBackBufferEmulation(context);
            return;
        }
    }
    device->SetInvertProjectionMatrix(build.flip);
    if (!ReadSubPasses(context, CommandIndexOf(context, payload), pass, build))
    {
        FinishBackBufferEmulation(context);
        return;
    }
    // Needs the back-buffer inputs found by ReadSubPasses, and may alter the build, so it belongs
    // between the scan and the setup.
    SubstituteBackBufferInputs(context, pass, build);

    // The setup only points into the build's arrays. They must not grow between here and
    // StartRenderPass, as growing could move their storage.
    RenderPassSetup setup;
    setup.subPasses = build.subPasses.data();
    setup.subPassCount = int32_t(build.subPasses.size());
    setup.attachments = build.attachments.data();
    setup.attachmentCount = int32_t(build.attachments.size());
    setup.depthAttachment = pass.depthAttachmentIndex;
    RenderSurfaceBase depthReadCopy;
    // The surface found for reading depth takes precedence; the stencil texture is used only when
    // there is none.
    setup.readOnlyDepthTexture =
        build.depthReadSurface != nullptr ? AttachmentDescription(*build.depthReadSurface, depthReadCopy).textureID : build.stencilTexture;
    // Refused by the device (logged), the pass draws nothing into its substitutes: none is copied back.
    if (!device->StartRenderPass(setup))
        DiscardBackBufferEmulation(context);
    // A current subpass shows that the device has already entered the first one. The pending flag
    // keeps the first BeginSubPass command from advancing past it.
    if (device->GetCurrentSubPass() >= 0)
    {
        context.SetFirstSubPassPending(true);
        context.SetInsideRenderPass(true);
    }
    if (!build.attachments.empty())
        SetPassViewport(*device, pass, build.attachments[0]);
}

// With three subpasses the first command only clears the pending flag, and the next two each
// advance the device, since StartRenderPass has already entered subpass 0.
void ExecuteBeginSubPass(ScriptableRenderContext& context)
{
    if (context.IsFirstSubPassPending())
        context.SetFirstSubPassPending(false);
    else if (GfxDevice* device = GetGfxDevice())
        device->StartNextSubPass();
}

void ExecuteEndRenderPass(ScriptableRenderContext& context)
{
    // The device pass has to be over before substitutes are copied to the back buffer, because
    // that copy reads what the pass rendered and draws outside it.
    if (GfxDevice* device = GetGfxDevice())
        device->FinishRenderPass();
    context.SetInsideRenderPass(false);
    FinishBackBufferEmulation(context);
}

void InstallNativeRenderPasses()
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    hooks.beginRenderPass = &ExecuteBeginRenderPass;
    // The payload is dropped because the subpass's contents were already read when the pass began.
    hooks.beginSubPass = [](ScriptableRenderContext& context, const void*) { ExecuteBeginSubPass(context); };
    hooks.endRenderPass = &ExecuteEndRenderPass;
    hooks.finishRenderPasses = [](ScriptableRenderContext& context) {
        // The cleanup works from the lists in the pass state, so it has to come before the state
        // is deleted.
        FinishBackBufferEmulation(context);
        NativeRenderPassState*& state = context.GetNativeRenderPassState();
        if (state != nullptr)
            VISTREL_DELETE(state, MemLabelId::Renderer);
        // `state` refers to the context's own pointer. Clearing it lets a later pass make a new
        // state instead of using the freed one.
        state = nullptr;
    };
}
