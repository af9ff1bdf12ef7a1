/*
 * Turns a recorded draw into a handle that can be prepared, queried and drawn later. The handle
 * owns nothing: its index names both the record and the prepared draw, which sit at the same
 * position in two arrays of the context. A record's state moves from kRecorded to kPrepared to
 * kExecuted, and a call that finds it past its own step leaves it alone. Preparation fills the
 * second array, so it has to run before a query or a draw has anything to work on.
 */
#include "rendering/context/commands/RendererLists.h"

#include "core/jobs/JobBatch.h"
#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/ScriptableRenderContextHooks.h"

namespace
{
// Handles of an earlier submit cycle would name another list's record.
bool IsCurrentListOf(const ScriptableRenderContext& context, const RendererListHandle& list)
{
    return list.context == &context && list.generation == context.GetRendererListGeneration();
}

// The list's context only while it lives and is in the list's submit cycle.
ScriptableRenderContext* CurrentContextOf(const RendererListHandle& list)
{
    ScriptableRenderContext* context = ScriptableRenderContext::FindLive(list.context);
    // list.context may point to a context that no longer exists, so it is read only after FindLive
    // has returned it.
    return context != nullptr && IsCurrentListOf(*context, list) ? context : nullptr;
}
}

RendererListHandle CreateRendererList(ScriptableRenderContext& context, const DrawRenderersRecord& record)
{
    const uint32_t index = context.AddRendererList(record);
    return RendererListHandle{ &context, index, context.GetRendererListGeneration() };
}

bool IsRendererListValid(const RendererListHandle& list)
{
    const ScriptableRenderContext* context = CurrentContextOf(list);
    return context != nullptr && list.index < context->GetDrawRenderersRecords().size();
}

void PrepareRendererListsAsync(ScriptableRenderContext& context, const RendererListHandle* lists, size_t count)
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    dynamic_array<DrawRenderersRecord>& records = context.GetDrawRenderersRecordsForUpdate();
    dynamic_array<ScriptableRenderContextArg*>& prepared = context.GetPreparedDraws();
    // Sized before the hook check, so that a query reports kRendererListEmpty, not
    // kRendererListInvalid, even when nothing gets prepared. With 2 records at this point, a list
    // created afterwards has index 2 and queries as invalid until the array grows.
    prepared.resize_initialized(records.size(), nullptr);
    if (!IsRenderContextStepAvailable(hooks.prepareDraw != nullptr, RenderContextStep::kDrawPreparation))
        return;
    JobBatch batch;
    for (size_t i = 0; i < count; ++i)
    {
        const RendererListHandle& list = lists[i];
        if (!IsCurrentListOf(context, list) || list.index >= records.size())
            continue;
        DrawRenderersRecord& record = records[list.index];
        // Also catches a handle that occurs twice in lists: the first pass sets kPrepared, so
        // prepareDraw runs once per record.
        if (record.state != DrawRenderersRecord::kRecorded)
            continue;
        prepared[list.index] = hooks.prepareDraw(record, batch);
        record.state = DrawRenderersRecord::kPrepared;
    }
    JobBatchKick(batch);
}

int32_t QueryRendererListStatus(ScriptableRenderContext& context, const RendererListHandle& list)
{
    dynamic_array<ScriptableRenderContextArg*>& prepared = context.GetPreparedDraws();
    if (!IsCurrentListOf(context, list) || list.index >= prepared.size())
        return kRendererListInvalid;
    ScriptableRenderContextArg* draw = prepared[list.index];
    // Null for a list that was not prepared, whose preparation gave no draw, or that was drawn
    // already.
    if (draw == nullptr)
        return kRendererListEmpty;
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    if (!IsRenderContextStepAvailable(hooks.preparedDrawHasDraws != nullptr, RenderContextStep::kRendererListQueries))
        return kRendererListEmpty;
    return hooks.preparedDrawHasDraws(*draw) ? kRendererListHasDraws : kRendererListEmpty;
}

void DrawRendererList(const RendererListHandle& list)
{
    ScriptableRenderContext* context = CurrentContextOf(list);
    if (context == nullptr)
    {
        LogMessageOnce("CommandBuffer: a renderer list was not drawn: it is only valid until the next Submit of the render context "
                       "that created it, and while that context lives.",
                       kLogError, 0);
        return;
    }
    dynamic_array<DrawRenderersRecord>& records = context->GetDrawRenderersRecordsForUpdate();
    dynamic_array<ScriptableRenderContextArg*>& prepared = context->GetPreparedDraws();
    // A list created after the last preparation has no slot yet; it is skipped without a log and
    // its state stays as it was.
    if (list.index >= prepared.size() || list.index >= records.size())
        return;
    DrawRenderersRecord& record = records[list.index];
    if (record.state == DrawRenderersRecord::kExecuted)
        return;
    if (ScriptableRenderContextArg* draw = prepared[list.index])
    {
        ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
        if (IsRenderContextStepAvailable(hooks.executeDraw != nullptr, RenderContextStep::kDrawRenderers))
        {
            // Executing frees the draw; a later status query must not reach it.
            prepared[list.index] = nullptr;
            hooks.executeDraw(*draw);
        }
    }
    // Set even when no draw was prepared or the hook is absent, so the list counts as used: a
    // later prepare or draw in this cycle passes it by.
    record.state = DrawRenderersRecord::kExecuted;
}
