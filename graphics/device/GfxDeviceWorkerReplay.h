#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/device/GfxCommandIds.h"

class GfxDeviceWorker;
class ThreadedStreamBuffer;

// Reads one command's record (its id already read) and runs it on the worker's
// real device; 1 ends the stream being run.
using GfxReplayFunction = int (*)(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream);

// Indexed by id - kGfxCmd_First; read once per replayed command, so the lookup stays inline.
extern const GfxReplayFunction* const g_GfxReplayFunctions;

// Null for ids without a replay entry.
inline GfxReplayFunction FindGfxReplayFunction(uint32_t id)
{
    const uint32_t index = id - kGfxCmd_First;
    return index <= kGfxCmd_Last - kGfxCmd_First ? g_GfxReplayFunctions[index] : nullptr;
}

// Replay entries kept with the commands of one topic, added to the table at start.
struct GfxReplayEntry
{
    uint32_t id;
    GfxReplayFunction function;
};
struct GfxReplayEntries
{
    const GfxReplayEntry* entries;
    size_t count;
};
GfxReplayEntries GetGfxTextureReplayEntries();
GfxReplayEntries GetGfxDynamicVBOReplayEntries();
GfxReplayEntries GetGfxJobReplayEntries();
GfxReplayEntries GetGfxAsyncCommandReplayEntries();
GfxReplayEntries GetGfxComputeReplayEntries();
GfxReplayEntries GetGfxProceduralReplayEntries();
GfxReplayEntries GetGfxDiagnosticReplayEntries();
GfxReplayEntries GetGfxSurfaceReplayEntries();

// Display lists (GfxDeviceWorkerReplayDisplayList.cpp).
class ThreadedDisplayList;
// Runs the list's recorded bytes on the worker's device, on the calling thread.
void RunGfxDisplayList(GfxDeviceWorker& worker, ThreadedDisplayList& list);
int ReplayCallDisplayList(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream);
int ReplayEndDisplayList(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream);
