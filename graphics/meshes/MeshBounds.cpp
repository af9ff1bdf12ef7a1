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

// A box grown by the positions of a Float3 channel. A comparison with NaN is
// false, so NaN components leave the box unchanged, as MinMaxAABB's fmin and
// fmax do; plain comparisons compile to min/max instructions, not library calls.
class PositionBox
{
public:
    explicit PositionBox(const VertexData& vertices)
        : m_Positions(vertices.GetChannelPtr(kVertexAttributePosition)), m_Stride(vertices.GetChannelStride(kVertexAttributePosition))
    {
    }

    Vector3f Position(uint32_t vertex) const
    {
        Vector3f p;
        std::memcpy(&p, m_Positions + uint64_t(vertex) * m_Stride, 12);
        return p;
    }
    void Add(uint32_t vertex) { Add(Position(vertex)); }
    void Add(const Vector3f& p)
    {
        m_Min = Vector3f(Lower(p.x, m_Min.x), Lower(p.y, m_Min.y), Lower(p.z, m_Min.z));
        m_Max = Vector3f(Higher(p.x, m_Max.x), Higher(p.y, m_Max.y), Higher(p.z, m_Max.z));
    }
    MinMaxAABB Box() const
    {
        MinMaxAABB box;
        box.m_Min = m_Min;
        box.m_Max = m_Max;
        return box;
    }

private:
    static float Lower(float value, float bound) { return value < bound ? value : bound; }
    static float Higher(float value, float bound) { return value > bound ? value : bound; }

    const uint8_t* m_Positions;
    uint32_t m_Stride;
    Vector3f m_Min = MinMaxAABB().m_Min;
    Vector3f m_Max = MinMaxAABB().m_Max;
};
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
            PositionBox box(vertices);
            for (uint32_t v = 0; v < vertices.GetVertexCount(); ++v)
                box.Add(v);
            // Blend shapes may move vertices outside the rest pose.
            if (data.HasBlendShapes())
            {
                for (const BlendShapeVertex& entry : data.m_Shapes->vertices)
                {
                    if (entry.index < vertices.GetVertexCount())
                        box.Add(box.Position(entry.index) + entry.vertex);
                }
            }
            // Positions NaN in some axis throughout leave the box inverted there; keep the all-zero box.
            if (box.Box().IsValid())
                m_LocalAABB = ToAABB(box.Box());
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
    // A range past the data (or over none) holds no vertex; its first byte is no place in the buffer.
    if (count == 0)
        return;
    PositionBox box(vertices);
    const uint8_t* indices = data.m_IndexBuffer.data() + info.firstByte;
    const uint64_t vertexCount = vertices.GetVertexCount();
    const auto fold = [&](auto width) {
        using Index = decltype(width);
        for (uint64_t i = 0; i < count; ++i)
        {
            Index index;
            std::memcpy(&index, indices + i * sizeof(Index), sizeof(Index));
            const uint64_t vertex = uint64_t(index) + info.baseVertex;
            if (vertex < vertexCount)
                box.Add(static_cast<uint32_t>(vertex));
        }
    };
    if (w == 2)
        fold(uint16_t());
    else
        fold(uint32_t());
    if (box.Box().IsValid())
        info.localAABB = ToAABB(box.Box());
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
