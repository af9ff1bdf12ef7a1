#pragma once

#include <cstddef>
#include <cstdint>

class GfxDeviceWorker;
class ThreadedStreamBuffer;

// Reads one command's record (its id already read) and runs it on the worker's
// real device; 1 ends the stream being run.
using GfxReplayFunction = int (*)(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream);

// Null for ids without a replay entry.
GfxReplayFunction FindGfxReplayFunction(uint32_t id);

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

// Display lists (GfxDeviceWorkerReplayDisplayList.cpp).
class ThreadedDisplayList;
// Runs the list's recorded bytes on the worker's device, on the calling thread.
void RunGfxDisplayList(GfxDeviceWorker& worker, ThreadedDisplayList& list);
int ReplayCallDisplayList(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream);
int ReplayEndDisplayList(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream);
