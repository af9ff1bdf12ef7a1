// Compression of a mesh into packed vectors, and the stored form of the record.
#include "graphics/meshes/CompressedMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "files/serialization/Transfer.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/PackedBitVectorTransfer.h"

namespace
{
constexpr MeshCompressionBits kMeshCompressionBits[kMaxMeshCompression + 1] = {
    {0, 0, 0, 0},
    {20, 10, 16, 8},
    {16, 8, 10, 6},
    {10, 6, 8, 4},
};
constexpr int32_t kSkinWeightSteps = 31;

// x and y of every vertex's normal or tangent, with the signs of the components
// the decoder cannot rebuild: z, and for tangents also w.
void PackDirections(const VertexData& vertices, int32_t channel, int32_t bits, PackedBitVectorFloat& pairs, PackedBitVectorInt& signs)
{
    const uint32_t n = vertices.GetVertexCount();
    const bool withW = channel == kVertexAttributeTangent;
    const uint8_t* source = vertices.GetChannelPtr(channel);
    const uint32_t stride = vertices.GetChannelStride(channel);
    dynamic_array<float> xy(MemLabelIdentifier::TempAlloc);
    dynamic_array<uint32_t> signBits(MemLabelIdentifier::TempAlloc);
    xy.resize_uninitialized(size_t(n) * 2);
    signBits.resize_uninitialized(size_t(n) * (withW ? 2 : 1));
    for (uint32_t v = 0; v < n; ++v)
    {
        float value[4] = {};
        std::memcpy(value, source + uint64_t(v) * stride, withW ? 16 : 12);
        xy[2 * v] = value[0];
        xy[2 * v + 1] = value[1];
        if (withW)
        {
            signBits[2 * v] = value[2] > 0.0f ? 1 : 0;
            signBits[2 * v + 1] = value[3] > 0.0f ? 1 : 0;
        }
        else
            signBits[v] = value[2] > 0.0f ? 1 : 0;
    }
    pairs.PackFloats(xy.data(), 2, 8, n, bits, false);
    signs.PackInts(signBits.data(), static_cast<uint32_t>(signBits.size()));
}

// A weight's steps never exceed this: the decoder sums a vertex's steps in 32 bits,
// and the steps before a stored weight are at most 30.
constexpr uint32_t kMaxWeightSteps = UINT32_MAX - (kSkinWeightSteps - 1);

// Steps of a weight, truncated. Scripts and files may give a weight as negative, NaN or
// past 32 bits of steps, which no cast may take: those get no step, or the most.
uint32_t WeightSteps(float weight)
{
    const float steps = weight * kSkinWeightSteps;
    if (!(steps > 0.0f))
        return 0;
    return steps < 4294967296.0f ? std::min(static_cast<uint32_t>(steps), kMaxWeightSteps) : kMaxWeightSteps;
}

// Weights in 1/31 steps, as many per vertex as it needs: a weight is left out
// once the vertex's steps reach 31, and the fourth weight is always implied.
void AppendSkin(const BoneWeights4& record, dynamic_array<uint32_t>& weights, dynamic_array<uint32_t>& indices)
{
    const int32_t last = record.weight[3] != 0.0f ? 3 : record.weight[2] != 0.0f ? 2 : record.weight[1] != 0.0f ? 1 : 0;
    uint32_t sum = 0;
    for (int32_t slot = 0; slot <= 2 && slot <= last; ++slot)
    {
        if (slot == 1 && sum >= kSkinWeightSteps)
            break;
        if (slot == 2 && sum > kSkinWeightSteps - 1)
            break;
        const uint32_t q = WeightSteps(record.weight[slot]);
        weights.push_back(q);
        indices.push_back(static_cast<uint32_t>(record.boneIndex[slot]));
        sum += q;
    }
    // Below 31 steps with four weights, all three were stored.
    if (last == 3 && sum <= kSkinWeightSteps - 1)
        indices.push_back(static_cast<uint32_t>(record.boneIndex[3]));
    else if (sum <= kSkinWeightSteps - 1)
        weights.back() += static_cast<uint32_t>(kSkinWeightSteps - sum);
}
} // namespace

const MeshCompressionBits& GetMeshCompressionBits(int32_t level)
{
    return kMeshCompressionBits[level >= 1 && level <= kMaxMeshCompression ? level : 1];
}

template<class TransferFunction>
void CompressedMesh::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(1);
    transfer.Transfer(m_Vertices, "m_Vertices");
    transfer.Transfer(m_UV, "m_UV");
    transfer.Transfer(m_Normals, "m_Normals");
    transfer.Transfer(m_Tangents, "m_Tangents");
    transfer.Transfer(m_Weights, "m_Weights");
    transfer.Transfer(m_NormalSigns, "m_NormalSigns");
    transfer.Transfer(m_TangentSigns, "m_TangentSigns");
    transfer.Transfer(m_FloatColors, "m_FloatColors");
    transfer.Transfer(m_BoneIndices, "m_BoneIndices");
    transfer.Transfer(m_Triangles, "m_Triangles");
    transfer.Transfer(m_UVInfo, "m_UVInfo");
}

INSTANTIATE_TEMPLATE_TRANSFER(CompressedMesh)

void CompressedMesh::Compress(Mesh& mesh, const MeshCompressionBits& bits)
{
    const VertexData& vertices = mesh.GetVertexData();
    const uint32_t n = vertices.GetVertexCount();
    // A block the system refused leaves the channels without bytes to pack.
    const bool bytesHeld = n == 0 || vertices.GetDataPtr() != nullptr;
    const auto packable = [&](int32_t channel) { return bytesHeld && vertices.HasChannel(channel); };
    if (packable(kVertexAttributePosition))
    {
        m_Vertices.PackFloats(reinterpret_cast<const float*>(vertices.GetChannelPtr(kVertexAttributePosition)), 3,
                              vertices.GetChannelStride(kVertexAttributePosition), n, bits.positions, false);
    }

    const SharedMeshData& shared = mesh.GetSharedMeshData();
    if (shared.m_IndexFormat == kIndexFormatUInt32)
        m_Triangles.PackInts(reinterpret_cast<const uint32_t*>(shared.m_IndexBuffer.data()), static_cast<uint32_t>(shared.m_IndexBuffer.size() / 4));
    else if (shared.m_IndexFormat == kIndexFormatUInt16)
        m_Triangles.PackInts(reinterpret_cast<const uint16_t*>(shared.m_IndexBuffer.data()), static_cast<uint32_t>(shared.m_IndexBuffer.size() / 2));
    else
        LogFormat(kLogError, "Unknown mesh index format %i\n", shared.m_IndexFormat);

    m_UVInfo = 0;
    dynamic_array<float> uvs(MemLabelIdentifier::TempAlloc);
    for (int32_t uv = 0; uv < 8; ++uv)
    {
        const int32_t channel = kVertexAttributeTexCoord0 + uv;
        if (!packable(channel))
            continue;
        const uint32_t dimension = vertices.GetChannel(channel).GetDimension();
        m_UVInfo |= ((dimension - 1) | 4u) << (4 * uv);
        const size_t start = uvs.size();
        uvs.resize_uninitialized(start + size_t(n) * dimension);
        mesh.GetUvFloat(uv, static_cast<int32_t>(dimension), uvs.data() + start);
    }
    if (!uvs.empty())
        m_UV.PackFloats(uvs.data(), static_cast<uint32_t>(uvs.size()), static_cast<uint32_t>(uvs.size() * 4), 1, bits.texCoords, true);

    if (packable(kVertexAttributeNormal))
        PackDirections(vertices, kVertexAttributeNormal, bits.normals, m_Normals, m_NormalSigns);
    if (packable(kVertexAttributeTangent))
        PackDirections(vertices, kVertexAttributeTangent, bits.normals, m_Tangents, m_TangentSigns);

    if (packable(kVertexAttributeColor))
    {
        dynamic_array<float> colors(MemLabelIdentifier::TempAlloc);
        colors.resize_uninitialized(size_t(n) * 4);
        mesh.GetColorsFloat(colors.data());
        m_FloatColors.PackFloats(colors.data(), 4, 16, n, bits.colors, false);
    }

    uint64_t byteSize = 0;
    const auto* skin = shared.HasBoneWeights()
                           ? static_cast<const BoneWeights4*>(mesh.GetWritableSharedMeshData().GetBoneWeights(kFourBones, byteSize))
                           : nullptr;
    if (skin != nullptr)
    {
        dynamic_array<uint32_t> weights(MemLabelIdentifier::TempAlloc);
        dynamic_array<uint32_t> indices(MemLabelIdentifier::TempAlloc);
        for (uint32_t v = 0; v < n; ++v)
            AppendSkin(skin[v], weights, indices);
        m_Weights.PackInts(weights.data(), static_cast<uint32_t>(weights.size()));
        m_BoneIndices.PackInts(indices.data(), static_cast<uint32_t>(indices.size()));
    }
}

bool CompressedMesh::HasFiniteRanges() const
{
    for (const PackedBitVectorFloat* vector : {&m_Vertices, &m_UV, &m_Normals, &m_Tangents, &m_FloatColors})
    {
        if (!std::isfinite(vector->m_Range))
            return false;
    }
    return true;
}
