/*
 * Ends a batch by handing instance data back to its owners before freeing the commands, since the
 * owner pointers are read from that array.
 */
#include "graphics/device/DrawBuffersBatch.h"

#include "core/memory/MemoryManager.h"

void FinishDrawBuffersBatch(const DrawBuffersBatch& batch)
{
    if (batch.commands == nullptr)
        return;
    if (batch.releaseInstanceData != nullptr)
        for (int32_t i = 0; i < batch.drawCount; ++i)
            if (batch.commands[i].instanceDataOwner != nullptr)
                batch.releaseInstanceData(batch.commands[i].instanceDataOwner);
    VISTREL_FREE(MemLabelId::TempJobAlloc, batch.commands);
}
