/*
 * Transfers one sub-mesh field by field and checks loaded index data before it is relied on. The
 * check walks the sub-meshes, rejecting bad topologies and ranges first and comparing the highest
 * index with the vertex count last. With several non-empty sub-meshes that highest index comes
 * from a table of maxima built once; with a single one it comes from a direct scan.
 */
#include "graphics/meshes/SubMeshTransfer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "files/serialization/Transfer.h"
#include "graphics/meshes/IndexRange.h"
#include "serialization/MathTypeTransfers.h"

template<class TransferFunction>
void SerializeTraits<SubMesh>::Transfer(SubMesh& data, TransferFunction& transfer)
{
    // The two triangulated fields are not transferred, so a read leaves them as they were.
    transfer.SetVersion(2);
    transfer.Transfer(data.firstByte, "firstByte");
    transfer.Transfer(data.indexCount, "indexCount");
    bool readStripFlag = false;
    // Only SafeBinaryRead is asked for the stored version; the other passes take the topology
    // branch.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        readStripFlag = transfer.IsVersionAtMost(1);
    if (readStripFlag)
    {
        uint32_t isTriStrip = 0;
        transfer.Transfer(isTriStrip, "isTriStrip");
        data.topology = isTriStrip != 0 ? kPrimitiveTriangleStrip : kPrimitiveTriangles;
    }
    else
        transfer.Transfer(data.topology, "topology");
    transfer.Transfer(data.baseVertex, "baseVertex");
    transfer.Transfer(data.firstVertex, "firstVertex");
    transfer.Transfer(data.vertexCount, "vertexCount");
    transfer.Transfer(data.localAABB, "localAABB");
}

#define INSTANTIATE_SUB_MESH_TRANSFER(Pass) template void SerializeTraits<SubMesh>::Transfer<Pass>(SubMesh&, Pass&);
INSTANTIATE_FOR_TRANSFER_PASSES(INSTANTIATE_SUB_MESH_TRANSFER)
#undef INSTANTIATE_SUB_MESH_TRANSFER

namespace
{
// The highest index of any run of the index data. Stored sub-meshes may overlap, and
// scanning each one's run whole let a few megabytes of them take minutes: runs are
// answered from the maxima of blocks, and of spans of 2^k blocks, found in one pass.
class RunMaxima
{
public:
    RunMaxima(const uint8_t* indices, bool sixteenBit, uint32_t count) : m_Indices(indices), m_SixteenBit(sixteenBit)
    {
        // Only whole blocks enter the table; a tail shorter than a block is scanned when a run
        // reaches it.
        const uint32_t blocks = count / kBlock;
        if (blocks == 0)
            return;
        m_Levels.emplace_back(MemLabelIdentifier::TempAlloc);
        m_Levels[0].resize_uninitialized(blocks);
        for (uint32_t b = 0; b < blocks; ++b)
            m_Levels[0][b] = Scan(uint64_t(b) * kBlock, kBlock);
        // Each level joins two half spans of the level below. Five blocks give levels of 5, 4 and
        // 2 entries, for spans of 1, 2 and 4 blocks.
        for (uint32_t span = 2; span <= blocks; span *= 2)
        {
            // This reference points into m_Levels, so the new level must be complete before
            // push_back may move the elements.
            const dynamic_array<uint32_t>& below = m_Levels.back();
            dynamic_array<uint32_t> level(MemLabelIdentifier::TempAlloc);
            level.resize_uninitialized(blocks - span + 1);
            for (uint32_t b = 0; b + span <= blocks; ++b)
                level[b] = std::max(below[b], below[b + span / 2]);
            m_Levels.push_back(std::move(level));
        }
    }

    uint32_t Highest(uint64_t first, uint64_t count) const
    {
        const uint64_t end = first + count;
        const uint64_t firstBlock = (first + kBlock - 1) / kBlock, endBlock = end / kBlock;
        // Without a whole block inside, the run is at most 2046 indices long. Returning here also
        // keeps the block count below from being zero, for which the leading-zero count is
        // undefined.
        if (firstBlock >= endBlock)
            return Scan(first, count);
        uint32_t highest = std::max(Scan(first, firstBlock * kBlock - first), Scan(endBlock * kBlock, end - endBlock * kBlock));
        const uint64_t blocks = endBlock - firstBlock;
        // Two spans of the largest power of two that fits cover the whole blocks, and their
        // overlap cannot change a maximum. For first 1000 and count 4000, blocks 1 to 3 are whole:
        // level 1 is read at 1 and at 2, and indices 1000 to 1023 and 4096 to 4999 are scanned.
        const uint32_t level = 63 - static_cast<uint32_t>(__builtin_clzll(blocks));
        highest = std::max(highest, m_Levels[level][firstBlock]);
        return std::max(highest, m_Levels[level][endBlock - (uint64_t(1) << level)]);
    }

private:
    static constexpr uint32_t kBlock = 1024;

    uint32_t Scan(uint64_t first, uint64_t count) const
    {
        if (count == 0)
            return 0;
        return FindIndexRange(m_Indices + first * (m_SixteenBit ? 2 : 4), m_SixteenBit, static_cast<uint32_t>(count)).highest;
    }

    const uint8_t* m_Indices;
    bool m_SixteenBit;
    // m_Levels[k][b] is the highest index in the 2^k blocks starting at block b.
    std::vector<dynamic_array<uint32_t>> m_Levels;
};
} // namespace

const char* CheckLoadedIndexData(const SharedMeshData& data, bool vertexRanges)
{
    // Tested first because GetIndexSize answers 2 for any format other than 32-bit.
    if (data.m_IndexFormat != kIndexFormatUInt16 && data.m_IndexFormat != kIndexFormatUInt32)
        return "the index format is unknown";
    const uint64_t w = data.GetIndexSize();
    const uint64_t vertexCount = data.m_VertexData.GetVertexCount();
    // One run is scanned as it is; the table pays off once runs may overlap.
    const size_t runs = std::count_if(data.m_SubMeshes.begin(), data.m_SubMeshes.end(), [](const SubMesh& s) { return s.indexCount != 0; });
    std::optional<RunMaxima> maxima;
    if (runs > 1)
        maxima.emplace(data.m_IndexBuffer.data(), w == 2, static_cast<uint32_t>(data.m_IndexBuffer.size() / w));
    for (const SubMesh& subMesh : data.m_SubMeshes)
    {
        if (subMesh.topology < kPrimitiveTriangles || subMesh.topology > kPrimitivePoints)
            return "a sub-mesh has an unknown topology";
        // Even an empty one: indices set into it later go in at its first byte.
        if (subMesh.firstByte % w != 0)
            return "a sub-mesh's indices lie outside the index data";
        if (subMesh.indexCount == 0)
            continue;
        // The 64-bit width keeps this sum from wrapping. It must pass before the scan below, which
        // reads the index data without a bounds test of its own.
        if (subMesh.firstByte + w * subMesh.indexCount > data.m_IndexBuffer.size())
            return "a sub-mesh's indices lie outside the index data";
        if (vertexRanges && uint64_t(subMesh.baseVertex) + subMesh.firstVertex + subMesh.vertexCount > vertexCount)
            return "a sub-mesh's vertex range lies outside the vertices";
        const uint32_t highest = maxima ? maxima->Highest(subMesh.firstByte / w, subMesh.indexCount)
                                        : FindIndexRange(data.m_IndexBuffer.data() + subMesh.firstByte, w == 2, subMesh.indexCount).highest;
        // The base vertex is added to each index: with 100 vertices and base 90, a highest index
        // of 9 passes and 10 fails.
        if (uint64_t(highest) + subMesh.baseVertex >= vertexCount)
            return "a sub-mesh's indices name vertices the mesh does not have";
    }
    return nullptr;
}
