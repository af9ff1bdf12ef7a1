// The worker's side of display lists: a call's value blocks are written into
// the list's bytes, which then run as a stream of their own.
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxDeviceWorkerReplay.h"
#include "graphics/device/ThreadedDisplayList.h"

// Runs recorded display lists by wrapping their bytes in a stream and feeding it to the worker's
// own command loop. A call first writes its patch blocks and then its presents into the list, so
// the commands run with that call's values.
void RunGfxDisplayList(GfxDeviceWorker& worker, ThreadedDisplayList& list)
{
    ThreadedStreamBuffer bytes(list.GetBytes(), static_cast<uint32_t>(list.GetSize()));
    worker.RunCommandStream(bytes);
}

int ReplayCallDisplayList(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    auto* list = static_cast<ThreadedDisplayList*>(const_cast<void*>(ReadGfxRecord<GfxCmdPointer>(stream).pointer));
    for (int32_t kind = 0; kind < kGfxPatchKindCount; ++kind)
    {
        // A kind of size 0 has no block in the stream, so it must not be read.
        const size_t size = list->GetPatchBlockSize(kind);
        if (size != 0)
            list->ApplyPatches(kind, static_cast<const uint8_t*>(ReadGfxDataBlock(stream, size, worker.Scratch())));
    }
    if (const size_t presents = list->GetPresents().size(); presents != 0)
        list->ApplyPresents(static_cast<const uint8_t*>(ReadGfxDataBlock(stream, presents * sizeof(GfxCmdPresentFrame), worker.Scratch())));
    RunGfxDisplayList(worker, *list);
    // Only after the run, which reads the list's bytes.
    list->Release();
    return 0;
}

// The 1 ends the list's stream.
int ReplayEndDisplayList(GfxDeviceWorker&, ThreadedStreamBuffer&) { return 1; }
