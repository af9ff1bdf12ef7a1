/*
 * Copies a submitted batch into vectors of its own, appends the copy to the device's list, and
 * then ends the batch with FinishDrawBuffersBatch, so tests can inspect it after the batch's own
 * memory is gone.
 */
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
        // Ranges and textures are flat arrays shared by the commands in order, so summing the
        // commands' counts gives each array's length.
        rangeCount += command.rangeCount;
        textureCount += command.textureCount;
        if (command.flags & kBatchCommandOwnBuffer)
            textureCount += command.ownVertexTextureCount + command.ownFragmentTextureCount;
        const uint8_t* instances = static_cast<const uint8_t*>(command.instanceData);
        // An empty entry is added even without instance data, which keeps instanceData[i] paired
        // with commands[i].
        recorded.instanceData.emplace_back();
        if ((command.flags & kBatchCommandInstanceData) && instances != nullptr)
            recorded.instanceData.back().assign(instances, instances + command.instanceDataSize);
    }
    if (batch.textures != nullptr)
        recorded.textures.assign(batch.textures, batch.textures + textureCount);
    for (int32_t i = 0; i < rangeCount; ++i)
        recorded.ranges.push_back({batch.ranges[i].topology, batch.ranges[i].indexCount, batch.ranges[i].instanceCount});
    if (batch.perDrawConstants != nullptr)
        recorded.constants.assign(batch.perDrawConstants, batch.perDrawConstants + size_t(batch.drawCount) * batch.perDrawConstantSize);
    recorded.constantSize = batch.perDrawConstantSize;
    recorded.constantMask = batch.perDrawConstantMask;
    recorded.instanceDataMask = batch.instanceDataMask;
    batches.push_back(recorded);
    // Comes last, since it releases the arrays copied above.
    FinishDrawBuffersBatch(batch);
}
