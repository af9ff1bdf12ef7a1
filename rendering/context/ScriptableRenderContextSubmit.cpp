/*
 * Executes and then discards what a context has recorded. Shadow passes are prepared first and
 * draws second, their jobs gathered in one batch that is kicked between the phases; then the
 * commands run in recording order. The prepared arrays run parallel to the recorded ones, so one
 * index finds both a record and its result. Afterwards the records, copies and pages are released
 * and a new list generation is taken, while cull results stay with the context. Validation walks
 * the same commands without executing them.
 */
#include "rendering/context/ScriptableRenderContext.h"

#include "core/jobs/JobBatch.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/context/ScriptableRenderContextHooks.h"

namespace
{
    // A pass takes its light, casters and layer mask from the group's first entry.
    bool SameShadowGroup(const ShadowDrawingSettings& first, const ShadowDrawingSettings& other)
    {
        // Entries are compared with the group's first one, since that is where the pass takes
        // these values from.
        return other.cullResults == first.cullResults && other.lightIndex == first.lightIndex && other.objectsFilter == first.objectsFilter &&
               other.useRenderingLayerMaskTest == first.useRenderingLayerMaskTest;
    }
}

void ScriptableRenderContext::ExecuteCommands()
{
    // A nested run would release the arrays and pages that the outer loop is still reading.
    if (m_Submitting != 0)
    {
        LogFormat(kLogError, "ScriptableRenderContext: Submit was called while the same context was submitting; this Submit does nothing.");
        return;
    }
    m_Submitting = 1;
    SetCameraTargetOverride(false, nullptr);
    // The interim cull results carry no preparation fences to wait for.
    JobBatch batch;
    dynamic_array<ShadowPass*> shadowPasses(MemLabelId::TempJobAlloc);
    PrepareShadowPasses(batch, shadowPasses);
    // Kicked here so that the shadow jobs need not wait until the draws are prepared.
    JobBatchKick(batch);
    PrepareDraws(batch);
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    // The slot is called without a test: a pass exists only if prepareShadowPass was filled, and
    // its group is filled together.
    for (ShadowPass* pass : shadowPasses)
        hooks.scheduleShadowCasterJobs(*pass, batch);
    JobBatchKick(batch);

    // By index and by value: a script a command calls may record more, which
    // grows the list; the commands it adds are not this Submit's.
    const size_t commandCount = m_Commands.size();
    // With 5 commands recorded and 2 more added while the third runs, the loop ends after the
    // fifth and the 2 are cleared below.
    for (size_t index = 0; index < commandCount; ++index)
    {
        const RenderLoopCommand command = m_Commands[index];
        ExecuteCommand(command);
    }

    // Must come before the arrays are cleared, because it pairs draw records with their prepared
    // draws by index.
    ReleaseAfterSubmit(shadowPasses);
    ++m_SubmitCount;
    // Renderer lists handed out so far hold indices into records that are about to go; the new
    // number keeps them from matching.
    m_ListGeneration = TakeListGeneration();
    m_Commands.clear_dealloc();
    m_ShadowDraws.clear_dealloc();
    m_ShadowEntries.clear_dealloc();
    m_DrawRecords.clear_dealloc();
    m_PreparedDraws.clear();
    ReleaseCommandBuffers();
    // Recorded payload pointers lead into these pages, so the commands were cleared first. The
    // payload buffer is then set up again, because its current page went with the reset.
    m_Pages.Reset();
    m_Payloads.Initialize(m_Pages);
    if (IsRenderContextStepAvailable(hooks.refreshSRPBatcherActive != nullptr, RenderContextStep::kSRPBatcherFlag))
        hooks.refreshSRPBatcherActive();
    // Lowered last, so a Submit made from the hook above is refused as well.
    m_Submitting = 0;
}

void ScriptableRenderContext::PrepareShadowPasses(JobBatch& batch, dynamic_array<ShadowPass*>& passes)
{
    m_ShadowEntries.clear();
    // Sized before the early returns, so each shadow draw has an entry; its pass stays null when
    // the step is skipped or preparation fails.
    m_ShadowEntries.resize_initialized(m_ShadowDraws.size(), ShadowEntry{ 0, nullptr, nullptr });
    if (m_ShadowDraws.empty())
        return;
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    if (!IsRenderContextStepAvailable(hooks.prepareShadowPass != nullptr, RenderContextStep::kShadowPreparation))
        return;
    const size_t count = m_ShadowDraws.size();
    for (size_t first = 0; first < count;)
    {
        size_t end = first + 1;
        // Only neighbours are joined: lights A, A, B, A give three groups if the limit allows two
        // splits. A run longer than the limit is cut, and the rest starts a new group.
        while (end < count && end - first < size_t(kMaxShadowSplitsPerPass) && SameShadowGroup(m_ShadowDraws[first], m_ShadowDraws[end]))
            ++end;
        bool runJobsFirst = false;
        ShadowPass* pass = hooks.prepareShadowPass(&m_ShadowDraws[first], static_cast<int32_t>(end - first), batch, runJobsFirst);
        if (pass != nullptr)
        {
            passes.push_back(pass);
            for (size_t entry = first; entry < end; ++entry)
            {
                // Splits count from the group's start: in a group that begins at entry 4, entry 6
                // is split 2.
                const int32_t split = static_cast<int32_t>(entry - first);
                void* culling = hooks.splitCasterCulling != nullptr ? hooks.splitCasterCulling(*pass, split) : nullptr;
                m_ShadowEntries[entry] = ShadowEntry{ split, pass, culling };
            }
            // The wait serves the next group's preparation, so the last group skips it. The kick
            // must come first, or the wait would be for jobs not yet started.
            if (end < count && runJobsFirst)
            {
                JobBatchKick(batch);
                hooks.waitForShadowCasterData(*pass);
            }
        }
        // Moves on even when the pass is null, so a failed group is not tried again.
        first = end;
    }
}

void ScriptableRenderContext::PrepareDraws(JobBatch& batch)
{
    // Not cleared first, unlike the shadow entries, because a renderer list may have prepared its
    // record ahead of this Submit.
    m_PreparedDraws.resize_initialized(m_DrawRecords.size(), nullptr);
    if (m_DrawRecords.empty())
        return;
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    if (!IsRenderContextStepAvailable(hooks.prepareDraw != nullptr, RenderContextStep::kDrawPreparation))
        return;
    for (size_t index = 0; index < m_DrawRecords.size(); ++index)
    {
        DrawRenderersRecord& record = m_DrawRecords[index];
        if (record.state != DrawRenderersRecord::kRecorded)
            continue;
        m_PreparedDraws[index] = hooks.prepareDraw(record, batch);
        // Set even when the hook returned null, so a record with nothing to draw is not prepared
        // again.
        record.state = DrawRenderersRecord::kPrepared;
    }
}

void ScriptableRenderContext::ReleaseAfterSubmit(dynamic_array<ShadowPass*>& passes)
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    for (ShadowPass* pass : passes)
        hooks.releaseShadowPass(pass);
    passes.clear();
    ReleaseDrawRecords();
}

void ScriptableRenderContext::ReleaseDrawRecords()
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    for (size_t index = 0; index < m_DrawRecords.size(); ++index)
    {
        DrawRenderersRecord& record = m_DrawRecords[index];
        // The prepared array can be shorter: records made after PrepareDraws, or never submitted,
        // have no slot. With 3 prepared and a fourth recorded during execution, index 3 gives
        // null.
        ScriptableRenderContextArg* prepared = index < m_PreparedDraws.size() ? m_PreparedDraws[index] : nullptr;
        // An executed draw is not released here; the release slot is for those never drawn.
        if (record.state != DrawRenderersRecord::kExecuted && prepared != nullptr)
            hooks.releaseDraw(prepared);
        VISTREL_FREE(MemLabelId::TempJobAlloc, record.tagValues);
        VISTREL_FREE(MemLabelId::TempJobAlloc, record.stateBlocks);
        // Nulled so that another pass over the same record cannot free the memory twice.
        record.tagValues = nullptr;
        record.stateBlocks = nullptr;
    }
}

void ScriptableRenderContext::ReleaseCommandBuffers()
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    for (RenderingCommandBuffer* copy : m_CommandBuffers)
        hooks.releaseCommandBuffer(copy);
    m_CommandBuffers.clear_dealloc();
}

void ScriptableRenderContext::ReleaseCullResults()
{
    InstanceRenderDataCache* cache = GetInstanceRenderDataCache();
    for (CullResults* results : m_CullResults)
    {
        // A nested render's context ends first; the outer one's cull still reads the list, and empties it when it ends.
        if (cache != nullptr && !AnotherLiveContextCulled(results->ownerInstanceID))
            cache->ClearFrom(results->ownerInstanceID, 0);
        // Deleted only after its owner id was read above. The stale pointer stays in the array
        // until the loop ends, which is harmless to AnotherLiveContextCulled because it skips this
        // context.
        VISTREL_DELETE(results, MemLabelId::TempJobAlloc);
    }
    m_CullResults.clear_dealloc();
}

bool ScriptableRenderContext::SubmitForRenderPassValidation()
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    // The flag is replayed from the first command, whatever the recording left in it.
    m_RenderPassOpen = 0;
    for (const RenderLoopCommand& command : m_Commands)
    {
        // Buffers are checked only between a begin and its end: for begin, buffer, end, buffer,
        // the hook sees just the first buffer. The index is tested before it is used, and with an
        // empty slot no buffer is reported.
        if (command.kind == kRenderLoopBeginRenderPass)
            m_RenderPassOpen = 1;
        else if (command.kind == kRenderLoopEndRenderPass)
            m_RenderPassOpen = 0;
        else if ((command.kind == kRenderLoopExecuteCommandBuffer || command.kind == kRenderLoopExecuteCommandBufferAsync) &&
                 m_RenderPassOpen != 0 && IsIndexOf(m_CommandBuffers, command.index) && hooks.reportRenderPassRestrictions != nullptr &&
                 hooks.reportRenderPassRestrictions(*m_CommandBuffers[command.index]))
            return false;
    }
    return true;
}
