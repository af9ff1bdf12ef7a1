#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"

class GlobalShaderState;
struct ForwardPassEntry;
struct RenderLoopCallbackNode;
struct RenderObjectData;

// One render job of a forward part: its half-open range of sorted entries and
// where its walk over the callback nodes starts.
struct ForwardJobRange
{
    uint32_t first = 0;
    uint32_t end = 0;
    int32_t callbackCursor = 0;
    int32_t currentQueue = 0;
    bool last = false;
    bool shadowmaskMixing = false; // plain shadowmask rather than distance shadowmask
    int32_t targetWidth = 0; // the device's render target, for light scissor rectangles
};

// The queues a part draws: [firstQueue, endQueue).
struct ForwardPartQueues
{
    int32_t firstQueue = 0;
    int32_t endQueue = 2501;
};
ForwardPartQueues GetForwardPartQueues(bool opaque);

// Entries per job: at least `minimumPerJob`, so that at most `jobCount` jobs cover `entryCount`.
uint32_t ForwardEntriesPerJob(uint32_t entryCount, int32_t jobCount, int32_t minimumPerJob);
// At least one job (an empty range when there are no entries); each starts at
// the first callback node and the part's first queue.
void SplitForwardRenderJobs(uint32_t entryCount, uint32_t perJob, const ForwardPartQueues& queues, dynamic_array<ForwardJobRange>& jobs);
// With several jobs: each job's callback cursor and starting queue, as a walk
// over all entries in order leaves them at the job's first entry.
void AssignCallbackCursors(dynamic_array<ForwardJobRange>& jobs, uint32_t perJob, const ForwardPassEntry* entries,
                           const RenderObjectData* objects, const RenderLoopCallbackNode* callbacks, int32_t callbackCount);

// Runs a job's callback nodes as its entries reach their queues: Begin skips
// nodes below the job's starting queue, Reach runs every node up to a queue
// when the queue rises, Finish (last job only) runs what is left of the part.
// Each node starts with the instancing keywords of the pass context off.
class ForwardCallbackWalk
{
public:
    ForwardCallbackWalk(const RenderLoopCallbackNode* callbacks, int32_t count, const ForwardJobRange& job, GlobalShaderState* passContext);
    // False when the queue did not rise (nothing ran).
    bool Reach(int32_t queue);
    void Finish(int32_t endQueue);
    int32_t GetQueue() const { return m_Queue; }

private:
    void Run(const RenderLoopCallbackNode& node);

    const RenderLoopCallbackNode* m_Callbacks;
    int32_t m_Count;
    int32_t m_Cursor;
    int32_t m_Queue;
    GlobalShaderState* m_PassContext;
};
