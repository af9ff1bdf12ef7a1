#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/device/GfxCommandIds.h"

class GfxBuffer;
class GfxDevice;
struct DrawBuffersRange;
struct GfxCmdDrawMeshBuffers;
class GfxDeviceWorker;
class ThreadedStreamBuffer;

// Draws mesh buffers on the calling thread's device: typed handles become that
// thread's dynamic buffers, whose chunks the device then finds.
void DrawRecordedMeshBuffers(GfxDevice& device, const GfxCmdDrawMeshBuffers& record, const DrawBuffersRange* ranges);

// Copies a write the client staged into the buffer through the device's own
// write, then frees the block.
void UploadStagedBufferWrite(GfxDevice& device, GfxBuffer* buffer, uint64_t offset, uint64_t size, void* block);

// Reads one command's record (its id already read) and runs it on the worker's
// real device; 1 ends the stream being run.
using GfxReplayFunction = int (*)(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream);

// A plain forward: reads one record and calls the device with it, needing
// neither the worker nor a result, so it ends in the device call itself.
using GfxForwardFunction = void (*)(GfxDevice& device, ThreadedStreamBuffer& stream);

// One id's entry: a forward, or a function for everything else; both null for ids without an entry.
struct GfxReplaySlot
{
    GfxReplayFunction function;
    GfxForwardFunction forward;
};

// Indexed by id - kGfxCmd_First; read once per replayed command, so the lookup stays inline.
struct GfxReplayTable
{
    GfxReplaySlot slots[kGfxCmd_Last - kGfxCmd_First + 1];
};
extern const GfxReplayTable g_GfxReplayTable;

// Null for ids outside the table.
inline const GfxReplaySlot* FindGfxReplaySlot(uint32_t id)
{
    const uint32_t index = id - kGfxCmd_First;
    return index <= kGfxCmd_Last - kGfxCmd_First ? &g_GfxReplayTable.slots[index] : nullptr;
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
