/*
 * Lets a render pass read the back buffer as an input on devices without native render passes, by
 * drawing into pooled temporaries instead. Substitution swaps the attachments' surfaces and keeps
 * the temporaries in the context's pass state. Finishing copies the result to the back buffer
 * through a hook and then discards; discarding alone restores replaced resolve surfaces and
 * returns the temporaries without a copy. All pass states are linked in one list, so that a
 * surface being released can be dropped from each of them.
 */
#include <algorithm>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxClientRenderSurface.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTexture.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/ScriptableRenderContextHooks.h"
#include "rendering/context/passes/NativeRenderPassState.h"
#include "rendering/context/passes/NativeRenderPassTypes.h"
#include "rendering/context/passes/NativeRenderPasses.h"

namespace
{
// Contexts, and so their pass states, are made and ended on the main thread only.
NativeRenderPassState* s_LiveStates = nullptr;
}

// Puts the new state at the head of the live list: the old head becomes its successor before the
// head is changed.
NativeRenderPassState::NativeRenderPassState() : nextLive(s_LiveStates)
{
    s_LiveStates = this;
}

// Walks the links themselves, not the states, so removing the head needs no special case. The loop
// has no end test because the constructor has put every state in the list.
NativeRenderPassState::~NativeRenderPassState()
{
    NativeRenderPassState** link = &s_LiveStates;
    while (*link != this)
        link = &(*link)->nextLive;
    *link = nextLive;
}

// The states keep plain pointers to surfaces, and discarding writes through them, so a surface
// must be forgotten here before its memory goes. All entries for it are removed, in every live
// state. The list has no lock, so call this on the thread that makes and ends contexts.
void ForgetReleasedPassSurface(const RenderSurfaceBase* surface)
{
    for (NativeRenderPassState* state = s_LiveStates; state != nullptr; state = state->nextLive)
    {
        dynamic_array<ReplacedResolveSurface>& replaced = state->replacedResolves;
        replaced.erase(std::remove_if(replaced.begin(), replaced.end(), [surface](const ReplacedResolveSurface& entry) { return entry.surface == surface; }),
                       replaced.end());
    }
}

// Creates the state on first use. `state` is a reference to the context's own pointer, so the
// assignment stores the new object there and later calls find it.
NativeRenderPassState& RenderPassStateOf(ScriptableRenderContext& context)
{
    NativeRenderPassState*& state = context.GetNativeRenderPassState();
    if (state == nullptr)
        state = VISTREL_NEW(NativeRenderPassState, MemLabelId::Renderer)();
    return *state;
}

// The result may refer to `copy`, so the caller must keep that alive while reading it. Without a
// device the surface describes itself.
const RenderSurfaceBase& AttachmentDescription(const RenderSurfaceBase& surface, RenderSurfaceBase& copy)
{
    const GfxDevice* device = GetGfxDevice();
    return device != nullptr ? *device->TargetDescription(&surface, copy) : surface;
}

GraphicsFormat DefaultDepthFormat()
{
    return GetGraphicsCaps().GetDefaultFormat(kDefaultFormatDepth, 0);
}

bool HasTileLocalAttachments()
{
    return GetGraphicsCaps().hasNativeRenderPass;
}

// Returns null when there is no pool or the texture cannot be created, so callers must check. On
// success the caller owes the pool a release.
RenderTexture* GetPassTemporary(int32_t width, int32_t height, GraphicsFormat depth, GraphicsFormat color, int32_t samples,
                                uint32_t memoryless)
{
    RenderBufferManager* pool = GetRenderBufferManager();
    if (pool == nullptr)
        return nullptr;
    // The multisample bind flag is set only from 2 samples up.
    RenderTexture* texture = pool->GetTempBuffer2D(width, height, depth, color, kGraphicsFormatNone, samples >= 2 ? kTempBufferBindMS : 0u, 0,
                                                   samples, memoryless);
    // The pool lends a texture as it was left, perhaps released by a script: the pass draws into its surfaces.
    if (texture != nullptr && !texture->IsCreated() && !texture->Create())
    {
        // The texture is already on loan, so it goes back before the failure is reported;
        // otherwise nobody would hold it to release it.
        pool->ReleaseTempBuffer(texture);
        return nullptr;
    }
    return texture;
}

// Runs after the attachments are built and before the pass begins, since it changes which surfaces
// they name. A negative input index means that the pass does not read that buffer.
void SubstituteBackBufferInputs(ScriptableRenderContext& context, const BeginRenderPassPayload& pass, PassBuild& build)
{
    if (HasTileLocalAttachments())
        return;
    NativeRenderPassState& state = RenderPassStateOf(context);
    if (build.colorBackBufferInput >= 0)
    {
        RenderPassAttachment& attachment = build.attachments[build.colorBackBufferInput];
        RenderSurfaceBase copy;
        // The format is read while the attachment still names the back buffer, so that the
        // substitute matches it.
        const GraphicsFormat format = AttachmentDescription(*attachment.surface, copy).format;
        state.substituteColor = GetPassTemporary(pass.width, pass.height, kGraphicsFormatNone, format, pass.samples, 0);
        // If no temporary could be had, the attachment keeps its original surface.
        if (state.substituteColor != nullptr)
            attachment.surface = state.substituteColor->GetColorSurface();
        // The temporary does not hold the back buffer's contents and nothing here copies them in,
        // so a load is reported, but the pass goes on.
        if (attachment.loadAction == kRenderLoadLoad)
            LogMessageOnce("Trying to load color backbuffer into a complex RenderPass setup, results undefined.", kLogError, 0);
    }
    if (build.depthBackBufferInput >= 0)
    {
        RenderPassAttachment& attachment = build.attachments[build.depthBackBufferInput];
        state.substituteDepth = GetPassTemporary(pass.width, pass.height, DefaultDepthFormat(), kAutomaticDepthFormat, pass.samples, 0);
        if (state.substituteDepth != nullptr)
            attachment.surface = state.substituteDepth->GetDepthSurface();
        if (attachment.loadAction == kRenderLoadLoad)
            LogMessageOnce("Trying to load depth backbuffer into a complex RenderPass setup, results undefined.", kLogError, 0);
    }
}

// One set of hooks for the whole process, made on the first call. It is returned by reference so
// that callers can install their functions in it.
NativeRenderPassHooks& GetNativeRenderPassHooks()
{
    static NativeRenderPassHooks hooks;
    return hooks;
}

// Undoes what the pass changed. A context without a state is left alone, and since every list and
// pointer is emptied, a second call finds nothing to do.
void DiscardBackBufferEmulation(ScriptableRenderContext& context)
{
    NativeRenderPassState* state = context.GetNativeRenderPassState();
    if (state == nullptr)
        return;
    // Backwards, so that a surface named twice gets the resolve surface it had first.
    for (size_t i = state->replacedResolves.size(); i-- > 0;)
        ReplacePassResolveTarget(*state->replacedResolves[i].surface, state->replacedResolves[i].previous);
    state->replacedResolves.clear();
    RenderBufferManager* pool = GetRenderBufferManager();
    for (RenderTexture* texture : { state->substituteColor, state->substituteDepth })
        if (texture != nullptr && pool != nullptr)
            pool->ReleaseTempBuffer(texture);
    // Cleared even without a pool, so that no later pass can release or read an old texture.
    state->substituteColor = state->substituteDepth = nullptr;
    for (RenderTexture* texture : state->temporaries)
        if (pool != nullptr)
            pool->ReleaseTempBuffer(texture);
    state->temporaries.clear();
}

// Ends a pass that ran on substitutes. The copy happens only when there is a substitute colour,
// but the clean-up runs for any context that has a state.
void FinishBackBufferEmulation(ScriptableRenderContext& context)
{
    NativeRenderPassState* state = context.GetNativeRenderPassState();
    if (state == nullptr)
        return;
    if (state->substituteColor != nullptr)
    {
        // The depth blit reads the substitute depth as "_dname".
        GlobalShaderState* sheet = GetGlobalShaderState();
        // The texture must be set before the hook runs, since the blit looks it up by name.
        if (state->substituteDepth != nullptr && sheet != nullptr)
        {
            static FastPropertyName s_DepthName("_dname");
            TextureNameSet names{ s_DepthName, FastPropertyName(), FastPropertyName(), FastPropertyName() };
            sheet->SetTexture(names, state->substituteDepth);
        }
        const NativeRenderPassHooks& hooks = GetNativeRenderPassHooks();
        if (IsRenderContextStepAvailable(hooks.blitToBackBuffer != nullptr, RenderContextStep::kBackBufferCopy))
            hooks.blitToBackBuffer(*state->substituteColor, state->substituteDepth);
    }
    // Must stay after the blit, which still reads the substitutes that this hands back to the
    // pool.
    DiscardBackBufferEmulation(context);
}
