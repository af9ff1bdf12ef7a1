/*
 * Splits the sorted entries of a forward part into job ranges and works out which callbacks run
 * between them. ForwardEntriesPerJob picks the range size, SplitForwardRenderJobs cuts the ranges,
 * and AssignCallbackCursors, which needs the entries already sorted, gives each range the callback
 * position a single walk would have there. While drawing, a job's ForwardCallbackWalk goes on from
 * that position, so a node runs in one job however the entries are split.
 */
#include "rendering/camera/loops/forward/ForwardRenderJobs.h"

#include <algorithm>

#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/InstancingKeywords.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/camera/loops/RenderObjectLists.h"
#include "rendering/camera/loops/forward/ForwardPassEntry.h"

namespace
{
    constexpr int32_t kLastQueue = 5000;
    // Only callback nodes of this kind draw from the forward loop.
    constexpr int32_t kForwardCallbackKind = 2;
}

ForwardPartQueues GetForwardPartQueues(bool opaque)
{
    return opaque ? ForwardPartQueues{ 0, kLastOpaqueRenderQueue + 1 } : ForwardPartQueues{ kLastOpaqueRenderQueue + 1, kLastQueue };
}

uint32_t ForwardEntriesPerJob(uint32_t entryCount, int32_t jobCount, int32_t minimumPerJob)
{
    const uint32_t jobs = uint32_t(std::max(jobCount, 1));
    // The +1 keeps the job count within the limit when the division leaves a remainder: 10 entries
    // over 4 jobs give 10 / 4 + 1 = 3 per job, so ranges of 3, 3, 3 and 1.
    return std::max(uint32_t(std::max(minimumPerJob, 1)), entryCount / jobs + 1);
}

void SplitForwardRenderJobs(uint32_t entryCount, uint32_t perJob, const ForwardPartQueues& queues, dynamic_array<ForwardJobRange>& jobs)
{
    jobs.clear();
    uint32_t first = 0;
    for (;;)
    {
        ForwardJobRange job;
        job.first = first;
        job.end = std::min(entryCount, first + perJob);
        job.currentQueue = queues.firstQueue;
        jobs.push_back(job);
        if (first + perJob >= entryCount)
            break;
        first += perJob;
    }
    jobs.back().last = true;
}

void AssignCallbackCursors(dynamic_array<ForwardJobRange>& jobs, uint32_t perJob, const ForwardPassEntry* entries,
                           const RenderObjectData* objects, const RenderLoopCallbackNode* callbacks, int32_t callbackCount)
{
    if (jobs.empty())
        return;
    int32_t cursor = jobs[0].callbackCursor;
    int32_t queue = jobs[0].currentQueue;
    const uint32_t entryCount = jobs.back().end;
    for (uint32_t e = 0; e < entryCount; ++e)
    {
        // The position is stored before this entry moves it, so the job that draws the entry also
        // runs the callbacks due ahead of it. With 3 per job, entry 6 opens jobs[2].
        if (e % perJob == 0)
        {
            ForwardJobRange& job = jobs[e / perJob];
            job.callbackCursor = cursor;
            job.currentQueue = queue;
        }
        const int32_t q = objects[entries[e].objectIndex].renderQueue;
        if (q <= queue)
            continue;
        // Nodes must be in ascending queue order, as the cursor never goes back.
        while (cursor < callbackCount && callbacks[cursor].queue <= q)
            ++cursor;
        queue = q;
    }
}

ForwardCallbackWalk::ForwardCallbackWalk(const RenderLoopCallbackNode* callbacks, int32_t count, const ForwardJobRange& job,
                                         GlobalShaderState* passContext)
    : m_Callbacks(callbacks), m_Count(count), m_Cursor(job.callbackCursor), m_Queue(job.currentQueue), m_PassContext(passContext)
{
    while (m_Cursor < m_Count && m_Callbacks[m_Cursor].queue < m_Queue)
        ++m_Cursor;
}

void ForwardCallbackWalk::Run(const RenderLoopCallbackNode& node)
{
    if (node.kind != kForwardCallbackKind || node.render == nullptr)
        return;
    // A callback that drew instanced leaves its keywords on for the next one.
    if (m_PassContext != nullptr)
        SetInstancingKeywords(m_PassContext->GetKeywords(), 0);
    node.render(node, m_PassContext);
}

bool ForwardCallbackWalk::Reach(int32_t queue)
{
    if (queue <= m_Queue)
        return false;
    for (; m_Cursor < m_Count && m_Callbacks[m_Cursor].queue <= queue; ++m_Cursor)
        Run(m_Callbacks[m_Cursor]);
    m_Queue = queue;
    return true;
}

void ForwardCallbackWalk::Finish(int32_t endQueue)
{
    // The end is exclusive: the opaque part leaves a node at its endQueue to the transparent part.
    for (; m_Cursor < m_Count && m_Callbacks[m_Cursor].queue < endQueue; ++m_Cursor)
        if (m_Callbacks[m_Cursor].queue >= m_Queue)
            Run(m_Callbacks[m_Cursor]);
}
