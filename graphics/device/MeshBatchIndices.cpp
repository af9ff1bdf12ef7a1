/*
 * Copies 16-bit indices into a combined index buffer, shifting them from the source's vertex range
 * to where its vertices were placed, and predicts how many indices a copy will write.
 */
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/MeshBatchIndexLoops.h"
#include "graphics/device/MeshBatching.h"

namespace
{
const uint16_t* SourceIndices(const void* indexData, uint32_t firstIndexByte)
{
    return reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(indexData) + firstIndexByte);
}
}  // namespace

uint32_t CopyRebasedIndices16(uint16_t* destination, const void* sourceIndexData, uint32_t firstIndexByte, uint32_t indexCount,
                              uint32_t sourceFirstVertex, uint32_t destinationVertexBase, bool strip)
{
    // May be negative: with first vertex 100 and base 40 the offset is -60, and index 105 becomes
    // 45.
    const int32_t offset = int32_t(destinationVertexBase) - int32_t(sourceFirstVertex);
    // The join repeats the index just before `destination`, so the preceding strip must already be
    // written there. Base 0 means nothing precedes it.
    const int32_t join = strip && destinationVertexBase != 0 ? destination[-1] : -1;
    return CopyStripOrListIndicesInline(destination, SourceIndices(sourceIndexData, firstIndexByte), indexCount, offset, strip, join);
}

uint32_t CopyQuadsAsTriangles16(uint16_t* destination, const void* sourceIndexData, uint32_t firstIndexByte, uint32_t indexCount,
                                uint32_t sourceFirstVertex, uint32_t destinationVertexBase)
{
    const int32_t offset = int32_t(destinationVertexBase) - int32_t(sourceFirstVertex);
    const uint16_t* source = SourceIndices(sourceIndexData, firstIndexByte);
    uint32_t written = 0;
    // An incomplete last quad is dropped: 10 indices give two quads and 12 written.
    for (uint32_t quad = 0; quad + 4 <= indexCount; quad += 4)
    {
        static constexpr uint8_t kCorners[6] = {0, 1, 2, 0, 2, 3};
        for (uint8_t corner : kCorners)
            destination[written++] = uint16_t(source[quad + corner] + offset);
    }
    return written;
}

uint32_t CombinedIndexCount(int32_t topology, uint32_t indexCount, bool firstOfBatch)
{
    // Matches the strip copy: 5 indices are padded to 6, plus 2 for the join when not first,
    // giving 8.
    if (topology == kPrimitiveTriangleStrip)
        return ((indexCount + 1) & ~1u) + (firstOfBatch ? 0 : 2);
    if (topology == kPrimitiveQuads)
        return indexCount / 4 * 6;
    return indexCount;
}
