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
VertexAttributeFormats FloatFormatAtLeast(const VertexData& vertices, int32_t channel, uint32_t minimum)
{
    VertexAttributeFormats formats = kDefaultVertexFormats;
    formats.words[channel] = MakeVertexFormatWord(kVertexFormatFloat, std::max<uint32_t>(vertices.GetChannel(channel).GetDimension(), minimum));
    return formats;
}

// Gives the masked channels their formats for a write of every vertex: the old
// values are dropped, not converted, as their format may not convert to float.
void ReplaceChannels(Mesh& mesh, uint32_t channelMask, const VertexAttributeFormats& formats)
{
    VertexData& vertices = mesh.GetWritableSharedMeshData().m_VertexData;
    vertices.Resize(vertices.GetVertexCount(), channelMask, channelMask, mesh.ChooseStreamsLayout(channelMask | vertices.GetChannelMask()),
                    formats);
    mesh.CheckDataSize();
}

// The channel as `dimension` floats per vertex, read the way scripts read it:
// converted where its format converts, left alone in the mesh either way.
dynamic_array<float> ReadFloats(const Mesh& mesh, int32_t channel, uint32_t dimension)
{
    dynamic_array<float> values(size_t(mesh.GetVertexCount()) * dimension, 0.0f, MemLabelIdentifier::TempAlloc);
    mesh.GetArrayFromChannel(channel, 0, int32_t(dimension), values.data());
    return values;
}

StridedView<const float> View(const dynamic_array<float>& values, uint32_t dimension) { return {values.data(), dimension * 4}; }

StridedView<float> View(const VertexData& vertices, int32_t channel)
{
    return {reinterpret_cast<float*>(vertices.GetChannelPtr(channel)), vertices.GetChannelStride(channel)};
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
    if (mesh.GetVertexCount() != 0)
    {
        const VertexData& vertices = mesh.GetVertexData();
        ReplaceChannels(mesh, kNormalBit, FloatFormatAtLeast(vertices, kVertexAttributeNormal, 3));
        if (!vertices.HasChannel(kVertexAttributePosition))
        {
            InitVertexChannels(0, mesh.GetVertexCount(), kNormalBit, mesh.GetWritableSharedMeshData().m_VertexData);
        }
        else
        {
            const dynamic_array<float> positions = ReadFloats(mesh, kVertexAttributePosition, 3);
            const dynamic_array<uint32_t> triangles = CollectTriangles(mesh);
            RecalculateNormalsKernel(View(positions, 3), triangles.data(), static_cast<uint32_t>(triangles.size() / 3), mesh.GetVertexCount(),
                                     View(vertices, kVertexAttributeNormal));
        }
    }
    mesh.SetChannelsDirty(kNormalBit, false, options);
}

void RecalculateMeshTangents(Mesh& mesh, int32_t options)
{
    mesh.UnshareMeshData();
    ReplaceChannels(mesh, kTangentBit, kDefaultVertexFormats);
    if (mesh.GetVertexCount() > 0)
    {
        const VertexData& vertices = mesh.GetVertexData();
        const dynamic_array<uint32_t> triangles = CollectTriangles(mesh);
        const uint32_t needed = kPositionBit | kNormalBit | kUv0Bit;
        const StridedView<float> tangents = View(vertices, kVertexAttributeTangent);
        if ((vertices.GetChannelMask() & needed) == needed && !triangles.empty())
        {
            const dynamic_array<float> positions = ReadFloats(mesh, kVertexAttributePosition, 3);
            const dynamic_array<float> normals = ReadFloats(mesh, kVertexAttributeNormal, 3);
            const dynamic_array<float> uvs = ReadFloats(mesh, kVertexAttributeTexCoord0, 2);
            RecalculateTangentsKernel(View(positions, 3), View(normals, 3), View(uvs, 2), triangles.data(), static_cast<uint32_t>(triangles.size()),
                                      mesh.GetVertexCount(), tangents);
        }
        else
        {
            const float unit[4] = {1, 0, 0, 1};
            for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v)
                std::copy(unit, unit + 4, tangents.At(v));
        }
    }
    mesh.SetChannelsDirty(kTangentBit, false, options);
}
