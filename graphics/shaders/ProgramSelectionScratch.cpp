/*
 * Owns the one process-wide scratch object for program selection, sized to the number of threads
 * that may select. Create and destroy take no lock, so neither may run while a selection still
 * uses the pointer.
 */
#include "graphics/shaders/ProgramSelectionScratch.h"

#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"

namespace
{
    // The main thread and the render thread select alongside the job workers.
    constexpr size_t kThreadsBesideWorkers = 2;

    ProgramSelectionScratch* s_Scratch = nullptr;
}

ProgramSelectionScratch::ProgramSelectionScratch(size_t threadCount)
    : waits(new ThreadWait[threadCount])
    , threadMasks(threadCount, ~0ull, MemLabelId::Shader)
    , threadCounters(threadCount, uint16_t(0), MemLabelId::Shader)
{
}

void CreateProgramSelectionScratch()
{
    DestroyProgramSelectionScratch();
    // With 8 job workers this makes 10 slots. The worker count is read once, here.
    s_Scratch = VISTREL_NEW(ProgramSelectionScratch, MemLabelId::Shader)(GetJobWorkerCount() + kThreadsBesideWorkers);
}

void DestroyProgramSelectionScratch()
{
    if (s_Scratch == nullptr)
        return;
    VISTREL_DELETE(s_Scratch, MemLabelId::Shader);
    s_Scratch = nullptr;
}

ProgramSelectionScratch* GetProgramSelectionScratch()
{
    return s_Scratch;
}
