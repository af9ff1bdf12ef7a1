// Bounds of a mesh and its sub-meshes, and its UV distribution metrics.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "graphics/meshes/BlendShapeEvaluation.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshUVDistributionMetric.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
thread_local uint64_t t_IndicesBoxed = 0;

bool HasFloat3Positions(const VertexData& vertices)
{
    const ChannelInfo& position = vertices.GetChannel(kVertexAttributePosition);
    return position.format == kVertexFormatFloat && position.GetDimension() >= 3 && vertices.GetDataPtr() != nullptr;
}

// The lowest and highest of the points added. A comparison with NaN is false,
// so NaN components leave the box unchanged, as MinMaxAABB's fmin and fmax do;
// plain comparisons compile to min/max instructions, not library calls. A tie
// keeps what the box holds, so the first of equal values (0 or -0) stays.
struct Extent
{
    Vector3f min = MinMaxAABB().m_Min;
    Vector3f max = MinMaxAABB().m_Max;

    void Add(const Vector3f& p)
    {
        min = Vector3f(Lower(p.x, min.x), Lower(p.y, min.y), Lower(p.z, min.z));
        max = Vector3f(Higher(p.x, max.x), Higher(p.y, max.y), Higher(p.z, max.z));
    }
    // The extent of points that came after this one's, as if they were added one by one.
    void Add(const Extent& later)
    {
        min = Vector3f(Lower(later.min.x, min.x), Lower(later.min.y, min.y), Lower(later.min.z, min.z));
        max = Vector3f(Higher(later.max.x, max.x), Higher(later.max.y, max.y), Higher(later.max.z, max.z));
    }
    MinMaxAABB Box() const
    {
        MinMaxAABB box;
        box.m_Min = min;
        box.m_Max = max;
        return box;
    }

    static float Lower(float value, float bound) { return value < bound ? value : bound; }
    static float Higher(float value, float bound) { return value > bound ? value : bound; }
};

// Positions of a Float3 channel, grown into an extent.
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
    void Add(uint32_t vertex) { m_Extent.Add(Position(vertex)); }
    void Add(const Vector3f& p) { m_Extent.Add(p); }
    MinMaxAABB Box() const { return m_Extent.Box(); }

private:
    const uint8_t* m_Positions;
    uint32_t m_Stride;
    Extent m_Extent;
};

// The indices of one width at `bytes`, each naming vertex index + base; those
// naming no vertex are left out.
struct IndexRun
{
    const uint8_t* bytes;
    bool sixteenBit;
    uint64_t base;
    uint64_t vertexCount;

    Extent Fold(const PositionBox& positions, uint64_t first, uint64_t count, Extent extent) const
    {
        t_IndicesBoxed += count;
        const auto fold = [&](auto width) {
            using Index = decltype(width);
            for (uint64_t i = first; i < first + count; ++i)
            {
                Index index;
                std::memcpy(&index, bytes + i * sizeof(Index), sizeof(Index));
                const uint64_t vertex = uint64_t(index) + base;
                if (vertex < vertexCount)
                    extent.Add(positions.Position(static_cast<uint32_t>(vertex)));
            }
        };
        if (sixteenBit)
            fold(uint16_t());
        else
            fold(uint32_t());
        return extent;
    }
};

// Extents of any run of an index span. Sub-meshes may overlap, thousands of them
// over the same indices, and folding each run whole cost sub-meshes times indices:
// runs are answered from the extents of blocks, and of spans of 2^k blocks, found
// in one pass. Extents are joined in index order, so each equals the plain fold.
class RunExtents
{
public:
    RunExtents(const PositionBox& positions, const IndexRun& run, uint64_t count) : m_Positions(positions), m_Run(run)
    {
        const uint64_t blocks = count / kBlock;
        if (blocks == 0)
            return;
        m_Levels.emplace_back(MemLabelIdentifier::TempAlloc);
        m_Levels[0].resize_initialized(blocks, Extent());
        for (uint64_t b = 0; b < blocks; ++b)
            m_Levels[0][b] = m_Run.Fold(m_Positions, b * kBlock, kBlock, Extent());
        for (uint64_t span = 2; span <= blocks; span *= 2)
        {
            const dynamic_array<Extent>& below = m_Levels.back();
            dynamic_array<Extent> level(MemLabelIdentifier::TempAlloc);
            level.resize_initialized(blocks - span + 1, Extent());
            for (uint64_t b = 0; b + span <= blocks; ++b)
            {
                level[b] = below[b];
                level[b].Add(below[b + span / 2]);
            }
            m_Levels.push_back(std::move(level));
        }
    }

    Extent Of(uint64_t first, uint64_t count) const
    {
        const uint64_t end = first + count;
        const uint64_t firstBlock = (first + kBlock - 1) / kBlock, endBlock = end / kBlock;
        if (firstBlock >= endBlock)
            return m_Run.Fold(m_Positions, first, count, Extent());
        Extent extent = m_Run.Fold(m_Positions, first, firstBlock * kBlock - first, Extent());
        const uint64_t blocks = endBlock - firstBlock;
        const uint32_t level = 63 - static_cast<uint32_t>(__builtin_clzll(blocks));
        extent.Add(m_Levels[level][firstBlock]);
        extent.Add(m_Levels[level][endBlock - (uint64_t(1) << level)]);
        return m_Run.Fold(m_Positions, endBlock * kBlock, end - endBlock * kBlock, extent);
    }

private:
    static constexpr uint64_t kBlock = 1024;

    const PositionBox& m_Positions;
    IndexRun m_Run;
    std::vector<dynamic_array<Extent>> m_Levels;
};

void SetSubMeshBox(SubMesh& info, const Extent& extent)
{
    if (extent.Box().IsValid())
        info.localAABB = ToAABB(extent.Box());
}

// Every sub-mesh's bounds. Runs sharing a base vertex and a byte phase that
// overlap much are answered from one table over the indices they cover.
void RecalculateAllSubMeshBounds(SharedMeshData& data, const Mesh* mesh)
{
    const VertexData& vertices = data.m_VertexData;
    struct Run
    {
        uint32_t subMesh;
        uint64_t base;
        uint32_t phase;
    };
    std::vector<Run> runs;
    const uint32_t w = data.GetIndexSize();
    for (uint32_t s = 0; s < data.m_SubMeshes.size(); ++s)
    {
        SubMesh& info = data.m_SubMeshes[s];
        if (info.indexCount == 0 || !HasFloat3Positions(vertices) || data.GetIndexCountInside(info) == 0)
            RecalculateSubMeshBounds(data, s, mesh);
        else
        {
            info.localAABB = AABB();
            runs.push_back({s, info.baseVertex, info.firstByte % w});
        }
    }
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.base != b.base ? a.base < b.base : a.phase < b.phase; });
    const PositionBox positions(vertices);
    for (size_t begin = 0, end; begin < runs.size(); begin = end)
    {
        uint64_t firstByte = UINT64_MAX, endByte = 0, folded = 0;
        for (end = begin; end < runs.size() && runs[end].base == runs[begin].base && runs[end].phase == runs[begin].phase; ++end)
        {
            const SubMesh& info = data.m_SubMeshes[runs[end].subMesh];
            firstByte = std::min<uint64_t>(firstByte, info.firstByte);
            endByte = std::max<uint64_t>(endByte, info.firstByte + uint64_t{w} * data.GetIndexCountInside(info));
            folded += data.GetIndexCountInside(info);
        }
        const IndexRun indices{data.m_IndexBuffer.data() + firstByte, w == 2, runs[begin].base, vertices.GetVertexCount()};
        const uint64_t spanned = (endByte - firstByte) / w;
        // Runs that barely overlap are folded as they are: a table costs about as much.
        std::optional<RunExtents> table;
        if (folded > 2 * spanned)
            table.emplace(positions, indices, spanned);
        for (size_t r = begin; r < end; ++r)
        {
            SubMesh& info = data.m_SubMeshes[runs[r].subMesh];
            const uint64_t first = (info.firstByte - firstByte) / w, count = data.GetIndexCountInside(info);
            SetSubMeshBox(info, table ? table->Of(first, count) : indices.Fold(positions, first, count, Extent()));
        }
    }
}
}  // namespace

uint64_t IndicesBoxedOnThisThread() { return t_IndicesBoxed; }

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
            // Blend shapes may move vertices outside the rest pose, as far as their reaches add up.
            if (data.HasBlendShapes())
            {
                const uint32_t count = vertices.GetVertexCount();
                dynamic_array<Vector3f> low(MemLabelIdentifier::TempAlloc);
                dynamic_array<Vector3f> high(MemLabelIdentifier::TempAlloc);
                low.resize_initialized(count, Vector3f());
                high.resize_initialized(count, Vector3f());
                AddBlendShapeReach(*data.m_Shapes, count, low.data(), high.data());
                for (uint32_t v = 0; v < count; ++v)
                {
                    box.Add(box.Position(v) + low[v]);
                    box.Add(box.Position(v) + high[v]);
                }
            }
            // Positions NaN in some axis throughout leave the box inverted there; keep the all-zero box.
            if (box.Box().IsValid())
                m_LocalAABB = ToAABB(box.Box());
        }
    }
    RecalculateAllSubMeshBounds(data, this);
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
    // No vertex for any index to name: a Float3 layout without vertices has no data block to test.
    const ChannelInfo& position = vertices.GetChannel(kVertexAttributePosition);
    if (vertices.GetVertexCount() == 0 && position.format == kVertexFormatFloat && position.GetDimension() >= 3)
        return;
    if (!HasFloat3Positions(vertices))
    {
        LogScriptFormat(kLogError, mesh != nullptr ? mesh->GetInstanceID() : 0,
                        "Can't recalculate bounds of a sub-mesh that does not have Float3 position format");
        return;
    }
    const uint64_t count = data.GetIndexCountInside(info);
    // A range past the data (or over none) holds no vertex; its first byte is no place in the buffer.
    if (count == 0)
        return;
    const IndexRun indices{data.m_IndexBuffer.data() + info.firstByte, data.GetIndexSize() == 2, info.baseVertex, vertices.GetVertexCount()};
    SetSubMeshBox(info, indices.Fold(PositionBox(vertices), 0, count, Extent()));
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
