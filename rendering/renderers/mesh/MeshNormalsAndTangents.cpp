#include "rendering/renderers/mesh/MeshNormalsAndTangents.h"

#include <algorithm>

#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/VertexDataOperations.h"
#include "rendering/renderers/mesh/NormalTangentKernels.h"

namespace
{
constexpr uint32_t kPositionBit = ChannelBit(kVertexAttributePosition);
constexpr uint32_t kNormalBit = ChannelBit(kVertexAttributeNormal);
constexpr uint32_t kTangentBit = ChannelBit(kVertexAttributeTangent);
constexpr uint32_t kUv0Bit = ChannelBit(kVertexAttributeTexCoord0);

// Float with at least `minimum` components, whatever the channel holds now.
uint16_t FloatWordAtLeast(const VertexData& vertices, int32_t channel, uint32_t minimum)
{
    return MakeVertexFormatWord(kVertexFormatFloat, std::max<uint32_t>(vertices.GetChannel(channel).GetDimension(), minimum));
}

template<typename T>
StridedView<T> View(const VertexData& vertices, int32_t channel)
{
    return {reinterpret_cast<T*>(vertices.GetChannelPtr(channel)), vertices.GetChannelStride(channel)};
}

// All triangles with their base vertex applied; triangles that name a missing vertex are dropped.
dynamic_array<uint32_t> CollectTriangles(const Mesh& mesh)
{
    dynamic_array<uint32_t> all(MemLabelIdentifier::TempAlloc);
    for (uint32_t s = 0; s < mesh.GetSubMeshCount(); ++s)
        mesh.AppendTriangles(all, s, true);
    dynamic_array<uint32_t> kept(MemLabelIdentifier::TempAlloc);
    kept.reserve(all.size());
    for (size_t t = 0; t + 3 <= all.size(); t += 3)
    {
        if (all[t] < mesh.GetVertexCount() && all[t + 1] < mesh.GetVertexCount() && all[t + 2] < mesh.GetVertexCount())
            for (size_t k = 0; k < 3; ++k)
                kept.push_back(all[t + k]);
    }
    return kept;
}
}  // namespace

void RecalculateMeshNormals(Mesh& mesh, int32_t options)
{
    mesh.UnshareMeshData();
    const VertexData& vertices = mesh.GetVertexData();
    if (mesh.GetVertexCount() != 0)
    {
        const bool hasPositions = vertices.HasChannel(kVertexAttributePosition);
        VertexAttributeFormats formats = kDefaultVertexFormats;
        formats.words[kVertexAttributePosition] = FloatWordAtLeast(vertices, kVertexAttributePosition, 3);
        formats.words[kVertexAttributeNormal] = FloatWordAtLeast(vertices, kVertexAttributeNormal, 3);
        mesh.AddChannelsWithFormats(kNormalBit | (hasPositions ? kPositionBit : 0), formats);
        VertexData& writable = mesh.GetWritableSharedMeshData().m_VertexData;
        if (!hasPositions)
        {
            InitVertexChannels(0, mesh.GetVertexCount(), kNormalBit, writable);
        }
        else
        {
            const dynamic_array<uint32_t> triangles = CollectTriangles(mesh);
            RecalculateNormalsKernel(View<const float>(writable, kVertexAttributePosition), triangles.data(),
                                     static_cast<uint32_t>(triangles.size() / 3), mesh.GetVertexCount(), View<float>(writable, kVertexAttributeNormal));
        }
    }
    mesh.SetChannelsDirty(kNormalBit, false, options);
}

void RecalculateMeshTangents(Mesh& mesh, int32_t options)
{
    mesh.UnshareMeshData();
    const VertexData& vertices = mesh.GetVertexData();
    VertexAttributeFormats tangentFormat = kDefaultVertexFormats;
    mesh.AddChannelsWithFormats(kTangentBit, tangentFormat);
    if (mesh.GetVertexCount() > 0)
    {
        const dynamic_array<uint32_t> triangles = CollectTriangles(mesh);
        const uint32_t needed = kPositionBit | kNormalBit | kUv0Bit;
        VertexData& writable = mesh.GetWritableSharedMeshData().m_VertexData;
        if ((vertices.GetChannelMask() & needed) == needed && !triangles.empty())
        {
            VertexAttributeFormats formats = kDefaultVertexFormats;
            formats.words[kVertexAttributePosition] = FloatWordAtLeast(vertices, kVertexAttributePosition, 3);
            formats.words[kVertexAttributeNormal] = FloatWordAtLeast(vertices, kVertexAttributeNormal, 3);
            formats.words[kVertexAttributeTexCoord0] = FloatWordAtLeast(vertices, kVertexAttributeTexCoord0, 2);
            mesh.AddChannelsWithFormats(needed, formats);
            RecalculateTangentsKernel(View<const float>(writable, kVertexAttributePosition), View<const float>(writable, kVertexAttributeNormal),
                                      View<const float>(writable, kVertexAttributeTexCoord0), triangles.data(),
                                      static_cast<uint32_t>(triangles.size()), mesh.GetVertexCount(), View<float>(writable, kVertexAttributeTangent));
        }
        else
        {
            const float unit[4] = {1, 0, 0, 1};
            const StridedView<float> tangents = View<float>(writable, kVertexAttributeTangent);
            for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v)
                std::copy(unit, unit + 4, tangents.At(v));
        }
    }
    mesh.SetChannelsDirty(kTangentBit, false, options);
}
