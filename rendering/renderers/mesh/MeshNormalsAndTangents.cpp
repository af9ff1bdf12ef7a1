#include "rendering/renderers/mesh/MeshNormalsAndTangents.h"

#include <algorithm>

#include "core/log/Log.h"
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

// The masked channels stored in an integer format, the formats with no conversion to float.
uint32_t IntegerChannels(const VertexData& vertices, uint32_t channelMask)
{
    uint32_t integers = 0;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        if ((channelMask & ChannelBit(channel)) && vertices.HasChannel(channel) && vertices.GetChannel(channel).format >= kVertexFormatUInt8)
            integers |= ChannelBit(channel);
    }
    return integers;
}

// Converts the read and written channels to `formats` in place. An integer channel
// would lose its values to the conversion: one that is read keeps its format, one
// that is written is replaced, as all its values are about to be written.
void ConvertToFloatChannels(Mesh& mesh, uint32_t readMask, uint32_t writtenMask, const VertexAttributeFormats& formats)
{
    const uint32_t integers = IntegerChannels(mesh.GetVertexData(), readMask | writtenMask);
    if (const uint32_t converted = (readMask | writtenMask) & ~integers)
        mesh.AddChannelsWithFormats(converted, formats);
    if (const uint32_t replaced = writtenMask & integers)
        mesh.ReplaceChannelsWithFormats(replaced, formats);
}

// A read channel as `dimension` floats per vertex: in the mesh where it is float,
// else read into `scratch` the way scripts read it.
StridedView<const float> ReadView(const Mesh& mesh, int32_t channel, uint32_t dimension, dynamic_array<float>& scratch)
{
    const VertexData& vertices = mesh.GetVertexData();
    if (vertices.GetChannel(channel).format == kVertexFormatFloat)
        return {reinterpret_cast<const float*>(vertices.GetChannelPtr(channel)), vertices.GetChannelStride(channel)};
    scratch.resize_initialized(size_t(mesh.GetVertexCount()) * dimension, 0.0f);
    mesh.GetArrayFromChannel(channel, 0, int32_t(dimension), scratch.data());
    return {scratch.data(), dimension * 4};
}

StridedView<float> WriteView(const VertexData& vertices, int32_t channel)
{
    return {reinterpret_cast<float*>(vertices.GetChannelPtr(channel)), vertices.GetChannelStride(channel)};
}

// A vertex block the system refused leaves the channels without bytes to read or write.
bool HoldsVertexBytes(const Mesh& mesh) { return mesh.GetVertexData().GetDataPtr() != nullptr; }

// All triangles with their base vertex applied; triangles that name a missing vertex are dropped.
// The mesh's own query: overlapping strip sub-meshes cost the data's size there, not
// sub-meshes times indices. Dropping happens in place, so no second array of that size.
dynamic_array<uint32_t> CollectTriangles(const Mesh& mesh)
{
    dynamic_array<uint32_t> all(MemLabelIdentifier::TempAlloc);
    mesh.GetAllTriangles(all);
    size_t kept = 0;
    for (size_t t = 0; t + 3 <= all.size(); t += 3)
    {
        if (all[t] < mesh.GetVertexCount() && all[t + 1] < mesh.GetVertexCount() && all[t + 2] < mesh.GetVertexCount())
            for (size_t k = 0; k < 3; ++k)
                all[kept++] = all[t + k];
    }
    all.resize_uninitialized(kept);
    return all;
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
        ConvertToFloatChannels(mesh, hasPositions ? kPositionBit : 0, kNormalBit, formats);
        if (!hasPositions)
        {
            InitVertexChannels(0, mesh.GetVertexCount(), kNormalBit, mesh.GetWritableSharedMeshData().m_VertexData);
        }
        else if (HoldsVertexBytes(mesh))
        {
            dynamic_array<float> positions(MemLabelIdentifier::TempAlloc);
            const dynamic_array<uint32_t> triangles = CollectTriangles(mesh);
            RecalculateNormalsKernel(ReadView(mesh, kVertexAttributePosition, 3, positions), triangles.data(),
                                     static_cast<uint32_t>(triangles.size() / 3), mesh.GetVertexCount(), WriteView(vertices, kVertexAttributeNormal));
        }
    }
    mesh.SetChannelsDirty(kNormalBit, false, options);
}

void RecalculateMeshTangents(Mesh& mesh, int32_t options)
{
    mesh.UnshareMeshData();
    const VertexData& vertices = mesh.GetVertexData();
    ConvertToFloatChannels(mesh, 0, kTangentBit, kDefaultVertexFormats);
    if (mesh.GetVertexCount() > 0 && HoldsVertexBytes(mesh))
    {
        const dynamic_array<uint32_t> triangles = CollectTriangles(mesh);
        const uint32_t needed = kPositionBit | kNormalBit | kUv0Bit;
        if ((vertices.GetChannelMask() & needed) == needed && !triangles.empty())
        {
            VertexAttributeFormats formats = kDefaultVertexFormats;
            formats.words[kVertexAttributePosition] = FloatWordAtLeast(vertices, kVertexAttributePosition, 3);
            formats.words[kVertexAttributeNormal] = FloatWordAtLeast(vertices, kVertexAttributeNormal, 3);
            formats.words[kVertexAttributeTexCoord0] = FloatWordAtLeast(vertices, kVertexAttributeTexCoord0, 2);
            ConvertToFloatChannels(mesh, needed, 0, formats);
            if (HoldsVertexBytes(mesh))
            {
                dynamic_array<float> positions(MemLabelIdentifier::TempAlloc);
                dynamic_array<float> normals(MemLabelIdentifier::TempAlloc);
                dynamic_array<float> uvs(MemLabelIdentifier::TempAlloc);
                if (!RecalculateTangentsKernel(ReadView(mesh, kVertexAttributePosition, 3, positions),
                                               ReadView(mesh, kVertexAttributeNormal, 3, normals), ReadView(mesh, kVertexAttributeTexCoord0, 2, uvs),
                                               triangles.data(), static_cast<uint32_t>(triangles.size()), mesh.GetVertexCount(),
                                               WriteView(vertices, kVertexAttributeTangent)))
                    LogFormat(kLogError, "Not enough memory to recalculate tangents of a mesh with %u vertices", mesh.GetVertexCount());
            }
        }
        else
        {
            const float unit[4] = {1, 0, 0, 1};
            const StridedView<float> tangents = WriteView(vertices, kVertexAttributeTangent);
            for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v)
                std::copy(unit, unit + 4, tangents.At(v));
        }
    }
    mesh.SetChannelsDirty(kTangentBit, false, options);
}
