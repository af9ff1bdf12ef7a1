// The render context reaches command buffers through its hook slots.
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/ScriptableRenderContextHooks.h"
#include "rendering/context/commands/CommandBufferExecution.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"

namespace
{
RenderingCommandBuffer* CopyForContext(const RenderingCommandBuffer& source, int32_t queueType)
{
    // The queue type goes on the copy and the source stays as it was. The caller owns the copy and
    // gives it back through the releaseCommandBuffer slot.
    RenderingCommandBuffer* copy = RenderingCommandBuffer::CreateCopy(source);
    copy->SetQueueType(queueType);
    return copy;
}

// Keeps the device state and the context's temporaries across the context's buffers.
void ExecuteForContext(ScriptableRenderContext& context, RenderingCommandBuffer& copy, int32_t queueType, const RenderTexture* const* cameraTarget)
{
    GlobalShaderState* state = GetGlobalShaderState();
    if (state == nullptr)
        return;
    // Two levels of pointer keep two cases apart: a null outer pointer means no camera target was
    // given, while a null inner one is a given target that is null. The local's address is
    // therefore passed on only in the second case, and it stays valid for the whole call.
    RenderTexture* target = cameraTarget != nullptr ? const_cast<RenderTexture*>(*cameraTarget) : nullptr;
    ExecuteCommandBuffer(copy, *state, true, &context.GetTemporaryRenderTextures(), queueType, cameraTarget != nullptr ? &target : nullptr);
}

void FillContextSlots(void*)
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    hooks.copyCommandBuffer = &CopyForContext;
    hooks.releaseCommandBuffer = [](RenderingCommandBuffer* copy) { copy->Release(); };
    hooks.storedQueueType = [](const RenderingCommandBuffer& copy) { return copy.GetQueueType(); };
    hooks.executeCommandBuffer = &ExecuteForContext;
    hooks.reportRenderPassRestrictions = &ReportRenderPassRestrictions;
    hooks.releaseTemporaryRenderTextures = [](ScriptableRenderContext& context) {
        ReleaseTemporaryRenderTargetList(context.GetTemporaryRenderTextures());
    };
}

void EmptyContextSlots(void*)
{
    // Has to clear every slot that FillContextSlots sets; one left out would keep pointing at its
    // function after cleanup.
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    hooks.copyCommandBuffer = nullptr;
    hooks.releaseCommandBuffer = nullptr;
    hooks.storedQueueType = nullptr;
    hooks.executeCommandBuffer = nullptr;
    hooks.reportRenderPassRestrictions = nullptr;
    hooks.releaseTemporaryRenderTextures = nullptr;
}

// Constructing this object registers the pair, so nothing in this file calls either function
// directly.
AutoInitializeAndCleanup g_CommandBufferContextSlots(&FillContextSlots, &EmptyContextSlots, 1);
}
