#include "rendering/context/commands/RendererLists.h"

#include "core/jobs/JobBatch.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/ScriptableRenderContextHooks.h"

namespace
{
// Handles of an earlier submit cycle would name another list's record.
bool IsCurrentListOf(const ScriptableRenderContext& context, const RendererListHandle& list)
{
    return list.context == &context && list.generation == context.GetSubmitCount();
}
}

RendererListHandle CreateRendererList(ScriptableRenderContext& context, const DrawRenderersRecord& record)
{
    const uint32_t index = context.AddRendererList(record);
    return RendererListHandle{ &context, index, context.GetSubmitCount() };
}

bool IsRendererListValid(const RendererListHandle& list)
{
    return list.context != nullptr && list.index < list.context->GetDrawRenderersRecords().size() &&
           list.generation == list.context->GetSubmitCount();
}

void PrepareRendererListsAsync(ScriptableRenderContext& context, const RendererListHandle* lists, size_t count)
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    dynamic_array<DrawRenderersRecord>& records = context.GetDrawRenderersRecordsForUpdate();
    dynamic_array<ScriptableRenderContextArg*>& prepared = context.GetPreparedDraws();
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
    if (draw == nullptr)
        return kRendererListEmpty;
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    if (!IsRenderContextStepAvailable(hooks.preparedDrawHasDraws != nullptr, RenderContextStep::kRendererListQueries))
        return kRendererListEmpty;
    return hooks.preparedDrawHasDraws(*draw) ? kRendererListHasDraws : kRendererListEmpty;
}

void DrawRendererList(ScriptableRenderContext& context, const RendererListHandle& list)
{
    dynamic_array<DrawRenderersRecord>& records = context.GetDrawRenderersRecordsForUpdate();
    dynamic_array<ScriptableRenderContextArg*>& prepared = context.GetPreparedDraws();
    if (!IsCurrentListOf(context, list) || list.index >= prepared.size() || list.index >= records.size())
        return;
    DrawRenderersRecord& record = records[list.index];
    if (record.state == DrawRenderersRecord::kExecuted)
        return;
    if (ScriptableRenderContextArg* draw = prepared[list.index])
    {
        ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
        if (IsRenderContextStepAvailable(hooks.executeDraw != nullptr, RenderContextStep::kDrawRenderers))
            hooks.executeDraw(*draw);
    }
    record.state = DrawRenderersRecord::kExecuted;
}
