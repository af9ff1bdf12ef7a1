#include "rendering/context/srpbatcher/tests/BatchRecordingDevice.h"

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDrawTypes.h"

void BatchRecordingDevice::DrawBuffersBatched(const DrawBuffersBatch& batch)
{
    RecordedBatch recorded;
    recorded.commands.assign(batch.commands, batch.commands + batch.drawCount);
    int32_t rangeCount = 0, textureCount = 0;
    for (const DrawBuffersBatchCommand& command : recorded.commands)
    {
        rangeCount += command.rangeCount;
        textureCount += command.textureCount;
        if (command.flags & kBatchCommandOwnBuffer)
            textureCount += command.ownVertexTextureCount + command.ownFragmentTextureCount;
    }
    if (batch.textures != nullptr)
        recorded.textures.assign(batch.textures, batch.textures + textureCount);
    for (int32_t i = 0; i < rangeCount; ++i)
        recorded.ranges.push_back({batch.ranges[i].topology, batch.ranges[i].indexCount});
    if (batch.perDrawConstants != nullptr)
        recorded.constants.assign(batch.perDrawConstants, batch.perDrawConstants + size_t(batch.drawCount) * batch.perDrawConstantSize);
    recorded.constantSize = batch.perDrawConstantSize;
    recorded.constantMask = batch.perDrawConstantMask;
    batches.push_back(recorded);
    VISTREL_FREE(MemLabelId::TempJobAlloc, batch.commands);
}
