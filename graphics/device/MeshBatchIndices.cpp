#include <cstring>

#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/MeshBatching.h"

namespace
{
using Index8 = uint16_t __attribute__((vector_size(16)));

// destination[i] = source[i] + shift, eight at a time: the compiler does not
// vectorise this itself, as the two may overlap as far as it knows.
void AddToIndices(uint16_t* destination, const uint16_t* source, uint32_t count, uint16_t shift)
{
    const Index8 shifts = Index8{} + shift;
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        Index8 block;
        std::memcpy(&block, source + i, sizeof(block));
        block += shifts;
        std::memcpy(destination + i, &block, sizeof(block));
    }
    if (i == count)
        return;
    if (count >= 8)
    {
        // The last eight again: the overlap rewrites the same values.
        Index8 block;
        std::memcpy(&block, source + count - 8, sizeof(block));
        block += shifts;
        std::memcpy(destination + count - 8, &block, sizeof(block));
        return;
    }
    for (; i < count; ++i)
        destination[i] = uint16_t(source[i] + shift);
}

const uint16_t* SourceIndices(const void* indexData, uint32_t firstIndexByte)
{
    return reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(indexData) + firstIndexByte);
}
}  // namespace

uint32_t CopyStripOrListIndices16(uint16_t* destination, const uint16_t* source, uint32_t indexCount, int32_t offset, bool strip, int32_t join)
{
    uint32_t written = 0;
    if (strip && join >= 0 && indexCount > 0)
    {
        destination[written++] = uint16_t(join);
        destination[written++] = uint16_t(source[0] + offset);
    }
    // 16-bit wrap-around gives the same index as the 32-bit sum.
    AddToIndices(destination + written, source, indexCount, uint16_t(offset));
    written += indexCount;
    if (strip && (indexCount & 1) != 0)
    {
        destination[written] = destination[written - 1];
        ++written;
    }
    return written;
}

uint32_t CopyRebasedIndices16(uint16_t* destination, const void* sourceIndexData, uint32_t firstIndexByte, uint32_t indexCount,
                              uint32_t sourceFirstVertex, uint32_t destinationVertexBase, bool strip)
{
    const int32_t offset = int32_t(destinationVertexBase) - int32_t(sourceFirstVertex);
    const int32_t join = strip && destinationVertexBase != 0 ? destination[-1] : -1;
    return CopyStripOrListIndices16(destination, SourceIndices(sourceIndexData, firstIndexByte), indexCount, offset, strip, join);
}

uint32_t CopyQuadsAsTriangles16(uint16_t* destination, const void* sourceIndexData, uint32_t firstIndexByte, uint32_t indexCount,
                                uint32_t sourceFirstVertex, uint32_t destinationVertexBase)
{
    const int32_t offset = int32_t(destinationVertexBase) - int32_t(sourceFirstVertex);
    const uint16_t* source = SourceIndices(sourceIndexData, firstIndexByte);
    uint32_t written = 0;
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
    if (topology == kPrimitiveTriangleStrip)
        return ((indexCount + 1) & ~1u) + (firstOfBatch ? 0 : 2);
    if (topology == kPrimitiveQuads)
        return indexCount / 4 * 6;
    return indexCount;
}
