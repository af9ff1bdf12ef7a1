#include "graphics/meshes/SubMeshTransfer.h"

#include <cstring>
#include <type_traits>

#include "files/serialization/Transfer.h"
#include "graphics/meshes/IndexRange.h"
#include "serialization/MathTypeTransfers.h"

template<class TransferFunction>
void SerializeTraits<SubMesh>::Transfer(SubMesh& data, TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(data.firstByte, "firstByte");
    transfer.Transfer(data.indexCount, "indexCount");
    bool readStripFlag = false;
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

const char* CheckLoadedIndexData(const SharedMeshData& data, bool vertexRanges)
{
    if (data.m_IndexFormat != kIndexFormatUInt16 && data.m_IndexFormat != kIndexFormatUInt32)
        return "the index format is unknown";
    const uint64_t w = data.GetIndexSize();
    const uint64_t vertexCount = data.m_VertexData.GetVertexCount();
    for (const SubMesh& subMesh : data.m_SubMeshes)
    {
        if (subMesh.topology < kPrimitiveTriangles || subMesh.topology > kPrimitivePoints)
            return "a sub-mesh has an unknown topology";
        if (subMesh.indexCount == 0)
            continue;
        if (subMesh.firstByte % w != 0 || subMesh.firstByte + w * subMesh.indexCount > data.m_IndexBuffer.size())
            return "a sub-mesh's indices lie outside the index data";
        if (vertexRanges && uint64_t(subMesh.baseVertex) + subMesh.firstVertex + subMesh.vertexCount > vertexCount)
            return "a sub-mesh's vertex range lies outside the vertices";
        const IndexRange range = FindIndexRange(data.m_IndexBuffer.data() + subMesh.firstByte, w == 2, subMesh.indexCount);
        if (uint64_t(range.highest) + subMesh.baseVertex >= vertexCount)
            return "a sub-mesh's indices name vertices the mesh does not have";
    }
    return nullptr;
}
