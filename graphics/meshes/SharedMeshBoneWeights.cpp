// Skin data of the shared mesh record in the shapes skinning reads: one, two
// or four bones per vertex, or the packed variable-count array. A shape the
// skin stream already has is handed out in place; the others are decoded once
// into caches that live until the weights change.

#include <cstring>

#include "core/log/Log.h"
#include "graphics/meshes/SharedMeshData.h"
#include "graphics/meshes/VertexFormatConversion.h"

namespace
{
// Gives out a mesh's bone weights as records of one, two or four bones per vertex, or as the
// packed array itself. GetBoneWeights prefers the packed array when it is filled and otherwise
// goes to the vertex channels, returning a pointer into the stream if its layout fits and a
// decoded cache if not. GetFourBoneRecords is the common step for channels: the one- and two-bone
// records are cut from its result. A cache counts as filled when its size equals the vertex count,
// so ClearBoneWeightCaches has to run whenever the weights change.
constexpr uint32_t kWeightBit = ChannelBit(kVertexAttributeBlendWeight);
constexpr uint32_t kIndexBit = ChannelBit(kVertexAttributeBlendIndices);

// Whether the stream of the blend indices is exactly records of `bones` float
// weights followed by `bones` 32-bit indices (indices alone for one bone).
bool SkinStreamHolds(const VertexData& vertices, uint32_t bones)
{
    // The match must be exact because the caller hands out the raw stream as an array of records,
    // with no stride beside it.
    const ChannelInfo& indices = vertices.GetChannel(kVertexAttributeBlendIndices);
    const StreamInfo& stream = vertices.GetStream(indices.stream);
    const bool indexRecord = indices.format == kVertexFormatUInt32 && indices.GetDimension() == bones;
    if (bones == 1)
        return stream.channelMask == kIndexBit && indexRecord && indices.offset == 0 && stream.stride == 4;
    const ChannelInfo& weights = vertices.GetChannel(kVertexAttributeBlendWeight);
    // For four bones this means weights at 0, indices at 16 and a stride of 32; for two bones, 0,
    // 8 and 16. Another channel in the stream would break the spacing.
    return stream.channelMask == (kWeightBit | kIndexBit) && weights.stream == indices.stream && weights.offset == 0 &&
           weights.format == kVertexFormatFloat && weights.GetDimension() == bones && indexRecord && indices.offset == 4 * bones &&
           stream.stride == 8 * bones;
}

// Copies the bytes, so a component may lie at an unaligned address.
template<typename T>
T Load(const uint8_t* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Integer weights are scaled so that their maximum becomes 1. A format not listed reads as 0.
float ReadWeightComponent(uint32_t format, const uint8_t* bytes)
{
    switch (format)
    {
        case kVertexFormatFloat: return Load<float>(bytes);
        case kVertexFormatFloat16: return HalfToFloatForVertex(Load<uint16_t>(bytes));
        case kVertexFormatUNorm16: return Load<uint16_t>(bytes) / 65535.0f;
        case kVertexFormatUNorm8: return bytes[0] / 255.0f;
        default: return 0.0f;
    }
}

// Up to Bones strongest entries of each vertex, weights over the sum of those taken.
template<uint32_t Bones, typename Record>
void DecodeVariable(const dynamic_array<uint32_t>& packed, uint32_t vertexCount, Record* records)
{
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        // The array starts with vertexCount + 1 positions that point into the array itself; the
        // entries of vertex v run from packed[v] up to packed[v + 1]. An entry has its weight in
        // the upper 16 bits and its bone in the lower 16.
        const uint32_t first = packed[v];
        // Takes the first entries without sorting, so they must be stored strongest first. The
        // subtraction is unsigned, so the positions must not decrease.
        const uint32_t taken = packed[v + 1] - first < Bones ? packed[v + 1] - first : Bones;
        // Sums just the entries taken, so the kept weights add up to 1 again: 40000, 20000 and
        // 5535 cut to two bones give 0.667 and 0.333.
        float sum = 0.0f;
        for (uint32_t k = 0; k < taken; ++k)
            sum += float(packed[first + k] >> 16);
        // Runs over every slot, not just those taken, because the caller's records are
        // uninitialised.
        for (uint32_t k = 0; k < Bones; ++k)
        {
            // A sum of 0 gives weights of 0 instead of a division by zero.
            records[v].weight[k] = k < taken && sum > 0.0f ? float(packed[first + k] >> 16) / sum : 0.0f;
            records[v].boneIndex[k] = k < taken ? int32_t(packed[first + k] & 0xFFFF) : 0;
        }
    }
}
} // namespace

// Signed formats are sign-extended, so a stored -1 stays -1 at each width. An unlisted format
// gives bone 0.
int32_t ReadBoneIndexComponent(uint32_t format, const uint8_t* bytes)
{
    switch (format)
    {
        case kVertexFormatUInt32:
        case kVertexFormatSInt32: return Load<int32_t>(bytes);
        case kVertexFormatUInt16: return Load<uint16_t>(bytes);
        case kVertexFormatSInt16: return Load<int16_t>(bytes);
        case kVertexFormatUInt8: return bytes[0];
        case kVertexFormatSInt8: return int8_t(bytes[0]);
        default: return 0;
    }
}

int32_t SharedMeshData::GetBonesPerVertexClass() const
{
    // The packed array wins even when the vertex data has blend indices too.
    if (!m_VariableBoneCountWeights.empty())
        return kVariableBones;
    if (!m_VertexData.HasChannel(kVertexAttributeBlendIndices))
        return kNoSkin;
    const uint32_t count = m_VertexData.GetChannel(kVertexAttributeBlendIndices).GetDimension();
    // Three indices count as four bones; more than four fall into the variable class.
    return count == 1 ? kOneBone : count == 2 ? kTwoBones : count <= 4 ? kFourBones : kVariableBones;
}

// Emptying a cache is what marks it as not filled, so the next request decodes again. Pointers
// given out earlier into these caches become invalid.
void SharedMeshData::ClearBoneWeightCaches()
{
    m_BoneWeights1Cache.clear_dealloc();
    m_BoneWeights2Cache.clear_dealloc();
    m_BoneWeights4Cache.clear_dealloc();
}

const BoneWeights4* SharedMeshData::GetFourBoneRecords()
{
    const uint32_t vertexCount = m_VertexData.GetVertexCount();
    // The cast relies on BoneWeights4 being four floats followed by four 32-bit indices, the
    // layout this check demands of the stream.
    if (SkinStreamHolds(m_VertexData, 4))
        return reinterpret_cast<const BoneWeights4*>(m_VertexData.GetChannelPtr(kVertexAttributeBlendWeight));
    if (m_BoneWeights4Cache.size() == vertexCount)
        return m_BoneWeights4Cache.data();
    // Starts from default records because a mesh with fewer than four components leaves the
    // remaining slots unwritten.
    m_BoneWeights4Cache.resize_initialized(vertexCount, BoneWeights4{});
    const ChannelInfo& indices = m_VertexData.GetChannel(kVertexAttributeBlendIndices);
    const ChannelInfo& weights = m_VertexData.GetChannel(kVertexAttributeBlendWeight);
    const uint32_t indexCount = indices.GetDimension() < 4 ? indices.GetDimension() : 4;
    // Zero when the mesh has indices but no weights; the loop over weights then does not touch the
    // weight pointer.
    const uint32_t weightCount = weights.GetDimension() < 4 ? weights.GetDimension() : 4;
    const uint8_t* indexRecord = m_VertexData.GetChannelPtr(kVertexAttributeBlendIndices);
    const uint8_t* weightRecord = m_VertexData.GetChannelPtr(kVertexAttributeBlendWeight);
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        BoneWeights4& record = m_BoneWeights4Cache[v];
        for (uint32_t k = 0; k < indexCount; ++k)
            record.boneIndex[k] = ReadBoneIndexComponent(indices.format, indexRecord + k * GetVertexFormatSize(indices.format));
        for (uint32_t k = 0; k < weightCount; ++k)
            record.weight[k] = ReadWeightComponent(weights.format, weightRecord + k * GetVertexFormatSize(weights.format));
        // Indices alone: the first bone carries the vertex.
        if (weightCount == 0)
            record.weight[0] = 1.0f;
        indexRecord += m_VertexData.GetChannelStride(kVertexAttributeBlendIndices);
        // The pointer can be null without a weight channel, and then it must not be advanced.
        if (weightRecord != nullptr)
            weightRecord += m_VertexData.GetChannelStride(kVertexAttributeBlendWeight);
    }
    return m_BoneWeights4Cache.data();
}

// The result belongs to the mesh, and the caller must not free it. Null comes with a size of 0.
const void* SharedMeshData::GetBoneWeights(int32_t bonesPerVertex, uint64_t& byteSize)
{
    byteSize = 0;
    const uint32_t vertexCount = m_VertexData.GetVertexCount();
    if (bonesPerVertex == kVariableBones)
    {
        byteSize = m_VariableBoneCountWeights.size() * sizeof(uint32_t);
        return m_VariableBoneCountWeights.empty() ? nullptr : m_VariableBoneCountWeights.data();
    }
    if (!HasBoneWeights())
        return nullptr;
    if (bonesPerVertex != kOneBone && bonesPerVertex != kTwoBones && bonesPerVertex != kFourBones)
    {
        LogFormat(kLogError, "Unknown bonesPerVertex in GetBoneWeights()");
        return nullptr;
    }
    const bool variable = !m_VariableBoneCountWeights.empty();
    // The packed array needs no vertex data, so missing data ends the call just for the channel
    // route.
    if (!variable && m_VertexData.GetDataPtr() == nullptr)
        return nullptr;
    switch (bonesPerVertex)
    {
        case kFourBones:
            // Widened to 64 bits first, so the product cannot overflow 32 bits on a large mesh.
            byteSize = uint64_t(vertexCount) * sizeof(BoneWeights4);
            // This cache serves both sources and does not record which one filled it, another
            // reason to clear it when the weights change.
            if (variable && m_BoneWeights4Cache.size() != vertexCount)
            {
                m_BoneWeights4Cache.resize_uninitialized(vertexCount);
                DecodeVariable<4>(m_VariableBoneCountWeights, vertexCount, m_BoneWeights4Cache.data());
            }
            return variable ? m_BoneWeights4Cache.data() : GetFourBoneRecords();
        case kTwoBones:
            byteSize = uint64_t(vertexCount) * sizeof(BoneWeights2);
            // Tested before the cache, so a fitting stream costs neither memory nor decoding.
            if (!variable && SkinStreamHolds(m_VertexData, 2))
                return m_VertexData.GetChannelPtr(kVertexAttributeBlendWeight);
            if (m_BoneWeights2Cache.size() == vertexCount)
                return m_BoneWeights2Cache.data();
            m_BoneWeights2Cache.resize_uninitialized(vertexCount);
            if (variable)
                DecodeVariable<2>(m_VariableBoneCountWeights, vertexCount, m_BoneWeights2Cache.data());
            else
            {
                // Unless the stream already holds four-bone records, this fills the four-bone
                // cache too.
                const BoneWeights4* four = GetFourBoneRecords();
                for (uint32_t v = 0; v < vertexCount; ++v)
                {
                    // Rescales the two kept weights to a sum of 1: 0.5, 0.3, 0.2 becomes 0.625 and
                    // 0.375. If both are 0, they stay 0.
                    const float sum = four[v].weight[0] + four[v].weight[1];
                    const float scale = sum > 0.0f ? 1.0f / sum : 0.0f;
                    m_BoneWeights2Cache[v] = {{four[v].weight[0] * scale, four[v].weight[1] * scale}, {four[v].boneIndex[0], four[v].boneIndex[1]}};
                }
            }
            return m_BoneWeights2Cache.data();
        // Reached just for one bone, since other values were turned away above. The result is bare
        // 32-bit indices without weights.
        default:
            byteSize = uint64_t(vertexCount) * sizeof(int32_t);
            if (!variable && SkinStreamHolds(m_VertexData, 1))
                return m_VertexData.GetChannelPtr(kVertexAttributeBlendIndices);
            if (m_BoneWeights1Cache.size() == vertexCount)
                return m_BoneWeights1Cache.data();
            m_BoneWeights1Cache.resize_uninitialized(vertexCount);
            if (variable)
            {
                // The inner lookup finds where a vertex's entries begin and the outer one reads
                // the first of them. A vertex with no entries gets bone 0.
                const dynamic_array<uint32_t>& packed = m_VariableBoneCountWeights;
                for (uint32_t v = 0; v < vertexCount; ++v)
                    m_BoneWeights1Cache[v] = packed[v + 1] > packed[v] ? int32_t(packed[packed[v]] & 0xFFFF) : 0;
            }
            else
            {
                // Takes the bone in the first slot without comparing weights.
                const BoneWeights4* four = GetFourBoneRecords();
                for (uint32_t v = 0; v < vertexCount; ++v)
                    m_BoneWeights1Cache[v] = four[v].boneIndex[0];
            }
            return m_BoneWeights1Cache.data();
    }
}
