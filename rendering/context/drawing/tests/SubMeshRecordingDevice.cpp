/*
 * Turns both kinds of draw call into notes: a batch is split into its commands, and each draw adds
 * one entry to draws, batched and blocks, which so stay parallel by index.
 */
#include "rendering/context/drawing/tests/SubMeshRecordingDevice.h"

#include "graphics/device/DrawBuffersBatch.h"
#include "graphics/device/GfxDrawTypes.h"

void SubMeshRecordingDevice::DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange* ranges,
                                         int32_t rangeCount, VertexDeclaration*)
{
    Note(ranges, rangeCount, false);
}

void SubMeshRecordingDevice::DrawBuffersBatched(const DrawBuffersBatch& batch)
{
    const DrawBuffersRange* ranges = batch.ranges;
    for (int32_t i = 0; i < batch.drawCount; ++i)
    {
        Note(ranges, batch.commands[i].rangeCount, true);
        // The batch's ranges lie in one run: with range counts 2 and 1, the second command starts
        // at ranges[2].
        ranges += batch.commands[i].rangeCount;
    }
    FinishDrawBuffersBatch(batch);
}

void SubMeshRecordingDevice::Note(const DrawBuffersRange* ranges, int32_t count, bool inBatch)
{
    std::string text;
    // A range of 15 indices is 5 triangles, noted as "4".
    for (int32_t r = 0; r < count; ++r)
        text += (r == 0 ? "" : "+") + std::to_string(ranges[r].indexCount / 3 - 1);
    draws.push_back(text);
    batched.push_back(inBatch);
    blocks.push_back(m_Block);
    // A block counts for one draw: without the reset, a later draw with none set would note the
    // old one.
    m_Block = nullptr;
}
