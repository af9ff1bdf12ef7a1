// Bounds of a mesh and its sub-meshes, and its UV distribution metrics.

#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshUVDistributionMetric.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
bool HasFloat3Positions(const VertexData& vertices)
{
    const ChannelInfo& position = vertices.GetChannel(kVertexAttributePosition);
    return position.format == kVertexFormatFloat && position.GetDimension() >= 3 && vertices.GetDataPtr() != nullptr;
}

Vector3f PositionAt(const VertexData& vertices, uint32_t vertex)
{
    Vector3f p;
    std::memcpy(&p, vertices.GetChannelPtr(kVertexAttributePosition) + uint64_t(vertex) * vertices.GetChannelStride(kVertexAttributePosition), 12);
    return p;
}
}  // namespace

void Mesh::RecalculateBounds(int32_t options)
{
    UnshareMeshData();
    SharedMeshData& data = *m_SharedMeshData;
    const VertexData& vertices = data.m_VertexData;
    m_LocalAABB = AABB();
    if (vertices.GetVertexCount() >= 1)
    {
        if (!HasFloat3Positions(vertices))
        {
            LogScriptFormat(kLogError, GetInstanceID(), "Can't recalculate bounds of a mesh that does not have Float3 position format");
        }
        else
        {
            MinMaxAABB box;
            for (uint32_t v = 0; v < vertices.GetVertexCount(); ++v)
                box.Encapsulate(PositionAt(vertices, v));
            // Blend shapes may move vertices outside the rest pose.
            if (data.HasBlendShapes())
            {
                for (const BlendShapeVertex& entry : data.m_Shapes->vertices)
                {
                    if (entry.index < vertices.GetVertexCount())
                        box.Encapsulate(PositionAt(vertices, entry.index) + entry.vertex);
                }
            }
            m_LocalAABB = ToAABB(box);
        }
    }
    for (uint32_t s = 0; s < data.m_SubMeshes.size(); ++s)
        RecalculateSubMeshBounds(data, s, this);
    if (!(options & kMeshUpdateDontNotify))
        NotifyBoundsChanged();
}

void RecalculateSubMeshBounds(SharedMeshData& data, uint32_t subMesh, const Mesh* mesh)
{
    SubMesh& info = data.m_SubMeshes[subMesh];
    info.localAABB = AABB();
    if (info.indexCount == 0)
        return;
    const VertexData& vertices = data.m_VertexData;
    if (!HasFloat3Positions(vertices))
    {
        LogScriptFormat(kLogError, mesh != nullptr ? mesh->GetInstanceID() : 0,
                        "Can't recalculate bounds of a sub-mesh that does not have Float3 position format");
        return;
    }
    const uint32_t w = data.GetIndexSize();
    const uint64_t available = info.firstByte < data.m_IndexBuffer.size() ? (data.m_IndexBuffer.size() - info.firstByte) / w : 0;
    const uint64_t count = std::min<uint64_t>(info.indexCount, available);
    MinMaxAABB box;
    for (uint64_t i = 0; i < count; ++i)
    {
        uint32_t index = 0;
        std::memcpy(&index, data.m_IndexBuffer.data() + info.firstByte + i * w, w);
        const uint64_t vertex = uint64_t(index) + info.baseVertex;
        if (vertex < vertices.GetVertexCount())
            box.Encapsulate(PositionAt(vertices, static_cast<uint32_t>(vertex)));
    }
    if (box.IsValid())
        info.localAABB = ToAABB(box);
}

void Mesh::RecalculateSubMeshBoundsAndNotify(uint32_t subMesh, int32_t options)
{
    RecalculateSubMeshBounds(*m_SharedMeshData, subMesh, this);
    if (!(options & kMeshUpdateDontNotify))
        NotifyBoundsChanged();
}

void Mesh::RecalculateMeshMetric(int32_t uvIndex, float uvAreaThreshold)
{
    if (uvIndex < 0 || uvIndex > 1)
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Invalid uvSetIndex %d for RecalculateMeshMetric on %s", uvIndex, GetName());
        return;
    }
    m_MeshMetrics[uvIndex] =
        GetVertexData().HasChannel(kVertexAttributeTexCoord0 + uvIndex) ? ComputeUVDistributionMetric(*this, uvIndex, uvAreaThreshold) : 1.0f;
}

void Mesh::RecalculateMeshMetrics(float uvAreaThreshold)
{
    RecalculateMeshMetric(0, uvAreaThreshold);
    RecalculateMeshMetric(1, uvAreaThreshold);
}

float Mesh::GetMeshMetric(int32_t uvIndex) const
{
    if (uvIndex < 0 || uvIndex > 1)
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Invalid uvSetIndex %d for GetMeshMetric on %s", uvIndex, GetName());
        return 1.0f;
    }
    return m_MeshMetrics[uvIndex];
}

void Mesh::SetMeshMetric(int32_t uvIndex, float value)
{
    if (uvIndex >= 0 && uvIndex <= 1)
        m_MeshMetrics[uvIndex] = value;
}
