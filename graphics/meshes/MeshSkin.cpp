// Skin data of a mesh: the four storage classes in the BlendWeight and
// BlendIndices channels, the variable-count form beside them, the caches that
// present skin data in other shapes, bind poses and per-bone bounds.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/log/Log.h"
#include "graphics/meshes/GpuMeshData.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/VariableBoneWeights.h"
#include "objects/types/ModuleMessages.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
constexpr uint32_t kWeightBit = ChannelBit(kVertexAttributeBlendWeight);
constexpr uint32_t kIndexBit = ChannelBit(kVertexAttributeBlendIndices);

uint16_t Word(uint32_t format, uint32_t dimension) { return MakeVertexFormatWord(format, dimension); }

uint16_t LoadUInt16(const uint8_t* bytes)
{
    uint16_t value;
    std::memcpy(&value, bytes, 2);
    return value;
}

// The variable data's entries of vertex v: [first, end).
void VariableRange(const dynamic_array<uint32_t>& data, uint32_t v, uint32_t& first, uint32_t& end)
{
    first = data[v];
    end = data[v + 1];
}
} // namespace

int32_t SharedMeshData::GetBonesPerVertexClass() const
{
    if (!m_VariableBoneCountWeights.empty())
        return kVariableBones;
    if (!m_VertexData.HasChannel(kVertexAttributeBlendIndices))
        return kNoSkin;
    const uint32_t count = m_VertexData.GetChannel(kVertexAttributeBlendIndices).GetDimension();
    return count == 1 ? kOneBone : count == 2 ? kTwoBones : count <= 4 ? kFourBones : kVariableBones;
}

void SharedMeshData::ClearBoneWeightCaches()
{
    m_BoneWeights1Cache.clear_dealloc();
    m_BoneWeights2Cache.clear_dealloc();
    m_BoneWeights4Cache.clear_dealloc();
}

const void* SharedMeshData::GetBoneWeights(int32_t bonesPerVertex, uint64_t& byteSize)
{
    byteSize = 0;
    if (!HasBoneWeights())
        return nullptr;
    const uint32_t vertexCount = m_VertexData.GetVertexCount();
    const int32_t stored = GetBonesPerVertexClass();
    const uint8_t* indices = m_VertexData.GetChannelPtr(kVertexAttributeBlendIndices);
    if (bonesPerVertex == kVariableBones)
    {
        byteSize = m_VariableBoneCountWeights.size() * sizeof(uint32_t);
        return m_VariableBoneCountWeights.empty() ? nullptr : m_VariableBoneCountWeights.data();
    }
    if (bonesPerVertex != kOneBone && bonesPerVertex != kTwoBones && bonesPerVertex != kFourBones)
    {
        LogFormat(kLogError, "Unknown bonesPerVertex in GetBoneWeights()");
        return nullptr;
    }
    // Stored in the asked shape: the skin stream itself.
    if (stored == bonesPerVertex && indices != nullptr)
    {
        const int32_t stream = m_VertexData.GetChannel(kVertexAttributeBlendIndices).stream;
        byteSize = uint64_t(m_VertexData.GetStream(stream).stride) * vertexCount;
        return m_VertexData.GetStreamPtr(stream);
    }

    // Every vertex's influences, normalised to sum 1, strongest first as stored.
    dynamic_array<BoneWeight1> influences(MemLabelIdentifier::TempAlloc);
    dynamic_array<uint32_t> starts(MemLabelIdentifier::TempAlloc);
    starts.reserve(vertexCount + 1);
    const uint8_t* weights = m_VertexData.GetChannelPtr(kVertexAttributeBlendWeight);
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        starts.push_back(static_cast<uint32_t>(influences.size()));
        if (stored == kVariableBones && !m_VariableBoneCountWeights.empty())
        {
            uint32_t first = 0, end = 0;
            VariableRange(m_VariableBoneCountWeights, v, first, end);
            for (uint32_t e = first; e < end; ++e)
                influences.push_back({float(m_VariableBoneCountWeights[e] >> 16) / 65535.0f, int32_t(m_VariableBoneCountWeights[e] & 0xFFFF)});
            continue;
        }
        if (indices == nullptr)
            continue;
        const ChannelInfo& indexChannel = m_VertexData.GetChannel(kVertexAttributeBlendIndices);
        const uint32_t slots = indexChannel.GetDimension();
        const uint8_t* indexRecord = indices + uint64_t(v) * m_VertexData.GetChannelStride(kVertexAttributeBlendIndices);
        float sum = 0.0f;
        const size_t begin = influences.size();
        for (uint32_t k = 0; k < slots; ++k)
        {
            int32_t index = 0;
            if (GetVertexFormatSize(indexChannel.format) == 4)
                std::memcpy(&index, indexRecord + 4 * k, 4);
            else
                index = LoadUInt16(indexRecord + 2 * k);
            float weight = 1.0f;
            if (weights != nullptr && slots > 1)
            {
                const uint8_t* weightRecord = weights + uint64_t(v) * m_VertexData.GetChannelStride(kVertexAttributeBlendWeight);
                if (m_VertexData.GetChannel(kVertexAttributeBlendWeight).format == kVertexFormatFloat)
                    std::memcpy(&weight, weightRecord + 4 * k, 4);
                else
                    weight = LoadUInt16(weightRecord + 2 * k) / 65535.0f;
            }
            if (weight > 0.0f)
            {
                influences.push_back({weight, index});
                sum += weight;
            }
        }
        for (size_t i = begin; i < influences.size(); ++i)
            influences[i].weight /= sum;
    }
    starts.push_back(static_cast<uint32_t>(influences.size()));

    const auto influence = [&](uint32_t v, uint32_t k) -> BoneWeight1 {
        return starts[v] + k < starts[v + 1] ? influences[starts[v] + k] : BoneWeight1{0.0f, 0};
    };
    switch (bonesPerVertex)
    {
        case kOneBone:
            m_BoneWeights1Cache.resize_uninitialized(vertexCount);
            for (uint32_t v = 0; v < vertexCount; ++v)
                m_BoneWeights1Cache[v] = influence(v, 0).boneIndex;
            byteSize = uint64_t(vertexCount) * sizeof(int32_t);
            return m_BoneWeights1Cache.data();
        case kTwoBones:
            m_BoneWeights2Cache.resize_uninitialized(vertexCount);
            for (uint32_t v = 0; v < vertexCount; ++v)
            {
                const BoneWeight1 a = influence(v, 0), b = influence(v, 1);
                const float sum = a.weight + b.weight;
                m_BoneWeights2Cache[v] = {{sum > 0 ? a.weight / sum : 0, sum > 0 ? b.weight / sum : 0}, {a.boneIndex, b.boneIndex}};
            }
            byteSize = uint64_t(vertexCount) * sizeof(BoneWeights2);
            return m_BoneWeights2Cache.data();
        default:
            m_BoneWeights4Cache.resize_uninitialized(vertexCount);
            for (uint32_t v = 0; v < vertexCount; ++v)
            {
                BoneWeights4& record = m_BoneWeights4Cache[v];
                float sum = 0.0f;
                for (uint32_t k = 0; k < 4; ++k)
                    sum += influence(v, k).weight;
                for (uint32_t k = 0; k < 4; ++k)
                {
                    record.weight[k] = sum > 0 ? influence(v, k).weight / sum : 0;
                    record.boneIndex[k] = influence(v, k).boneIndex;
                }
            }
            byteSize = uint64_t(vertexCount) * sizeof(BoneWeights4);
            return m_BoneWeights4Cache.data();
    }
}

void Mesh::ClearSkinCaches()
{
    m_BonesAABB.clear_dealloc();
    m_BonesPerVertexCache.clear_dealloc();
    m_AllBoneWeightsCache.clear_dealloc();
    m_SharedMeshData->ClearBoneWeightCaches();
    m_MaxBoneIndex = -1;
    for (GfxBuffer*& buffer : m_SkinBuffers)
        ReleaseMeshBuffer(buffer);
}

void Mesh::SetSkinChannels(uint16_t weightWord, uint16_t indexWord)
{
    VertexAttributeFormats formats = kDefaultVertexFormats;
    formats.words[kVertexAttributeBlendWeight] = weightWord;
    formats.words[kVertexAttributeBlendIndices] = indexWord;
    const uint32_t skin = (weightWord != 0 ? kWeightBit : 0) | kIndexBit;
    const uint32_t mask = (GetVertexData().GetChannelMask() & ~(kWeightBit | kIndexBit)) | skin;
    ResizeVertices(GetVertexCount(), mask, skin, formats);
}

uint8_t* Mesh::GetSkinRecords(uint32_t& stride)
{
    VertexData& vertices = m_SharedMeshData->m_VertexData;
    const int32_t stream = vertices.GetChannel(kVertexAttributeBlendIndices).stream;
    stride = vertices.GetStream(stream).stride;
    return vertices.GetDataPtr() != nullptr ? vertices.GetStreamPtr(stream) : nullptr;
}

void Mesh::FinishSkinWrite()
{
    m_DirtyFlags |= kVertexDataDirty;
    if (!(m_DirtyFlags & kSuppressNotifications))
        NotifyDataChanged();
}

bool Mesh::SetBoneWeights(const uint8_t* bonesPerVertex, uint32_t vertexCount, const BoneWeight1* weights, uint64_t weightCount)
{
    UnshareMeshData();
    SharedMeshData& data = *m_SharedMeshData;
    if (vertexCount == 0)
    {
        RemoveChannels(kWeightBit | kIndexBit);
        data.m_VariableBoneCountWeights.clear();
        return true;
    }
    if (vertexCount != GetVertexCount())
    {
        LogScriptFormat(kLogError, GetInstanceID(),
                        "Mesh.SetBoneWeights() failed: The size of the bonesPerVertex argument must match the size of Mesh.vertices (%d) or zero but was %d.",
                        int(GetVertexCount()), int(vertexCount));
        return false;
    }
    ClearSkinCaches();
    data.m_VariableBoneCountWeights.clear();
    uint32_t most = 0;
    uint64_t sum = 0;
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        if (bonesPerVertex[v] == 0)
        {
            LogScriptFormat(kLogError, GetInstanceID(), "Mesh.SetBoneWeights() failed: Vertex %d has zero weights.", int(v));
            return false;
        }
        most = std::max<uint32_t>(most, bonesPerVertex[v]);
        sum += bonesPerVertex[v];
    }
    if (sum != weightCount)
    {
        LogScriptFormat(kLogError, GetInstanceID(),
                        "Mesh.SetBoneWeights() failed: Expected %zu bone weights (sum of the elements in bonesPerVertex) but got %zu.", size_t(sum),
                        size_t(weightCount));
        return false;
    }

    if (most > 4)
    {
        if (BuildVariableBoneWeights(bonesPerVertex, vertexCount, weights, data.m_VariableBoneCountWeights))
        {
            SetSkinChannels(Word(kVertexFormatUNorm16, 4), Word(kVertexFormatUInt16, 4));
            uint32_t stride = 0;
            uint8_t* record = GetSkinRecords(stride);
            for (uint32_t v = 0; record != nullptr && v < vertexCount; ++v, record += stride)
            {
                uint16_t top[8] = {};
                WriteTopFourInfluences(data.m_VariableBoneCountWeights, v, top);
                std::memcpy(record, top, sizeof top);
            }
        }
        FinishSkinWrite();
        return true;
    }

    const uint32_t slots = most == 3 ? 4 : most;
    if (slots == 1)
    {
        RemoveChannels(kWeightBit);
        SetSkinChannels(0, Word(kVertexFormatUInt32, 1));
    }
    else
        SetSkinChannels(Word(kVertexFormatFloat, slots), Word(kVertexFormatUInt32, slots));
    uint32_t stride = 0;
    uint8_t* record = GetSkinRecords(stride);
    const BoneWeight1* next = weights;
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        float recordWeights[4] = {};
        int32_t recordIndices[4] = {};
        for (uint32_t k = 0; k < bonesPerVertex[v]; ++k, ++next)
        {
            recordWeights[k] = next->weight;
            recordIndices[k] = next->boneIndex;
        }
        if (record == nullptr)
            continue;
        uint8_t* out = record + uint64_t(v) * stride;
        if (slots == 1)
            std::memcpy(out, recordIndices, 4);
        else
        {
            std::memcpy(out, recordWeights, 4 * slots);
            std::memcpy(out + 4 * slots, recordIndices, 4 * slots);
        }
    }
    FinishSkinWrite();
    return true;
}

void Mesh::SetBoneWeights4Data(const BoneWeights4* weights, uint32_t count)
{
    SetSkinChannels(kDefaultVertexFormats.words[kVertexAttributeBlendWeight], kDefaultVertexFormats.words[kVertexAttributeBlendIndices]);
    uint32_t stride = 0;
    uint8_t* record = GetSkinRecords(stride);
    for (uint32_t v = 0; record != nullptr && v < count && v < GetVertexCount(); ++v)
        std::memcpy(record + uint64_t(v) * stride, &weights[v], sizeof(BoneWeights4));
}

bool Mesh::SetBoneWeights4(const BoneWeights4* weights, uint32_t count)
{
    UnshareMeshData();
    if (count == 0)
    {
        RemoveChannels(kWeightBit | kIndexBit);
        return true;
    }
    if (count != GetVertexCount())
    {
        LogScriptFormat(kLogError, GetInstanceID(),
                        "Mesh.boneWeights is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array.");
        return false;
    }
    ClearSkinCaches();
    m_SharedMeshData->m_VariableBoneCountWeights.clear();
    SetBoneWeights4Data(weights, count);
    FinishSkinWrite();
    return true;
}

void Mesh::BuildBoneWeightCaches()
{
    SharedMeshData& data = *m_SharedMeshData;
    const int32_t skinClass = data.GetBonesPerVertexClass();
    const uint32_t vertexCount = GetVertexCount();
    if (skinClass == kNoSkin)
        return;
    m_BonesPerVertexCache.resize_uninitialized(vertexCount);
    m_AllBoneWeightsCache.clear();
    if (skinClass == kVariableBones && !data.m_VariableBoneCountWeights.empty())
    {
        for (uint32_t v = 0; v < vertexCount; ++v)
        {
            uint32_t first = 0, end = 0;
            VariableRange(data.m_VariableBoneCountWeights, v, first, end);
            m_BonesPerVertexCache[v] = static_cast<uint8_t>(end - first);
            for (uint32_t e = first; e < end; ++e)
            {
                const uint32_t entry = data.m_VariableBoneCountWeights[e];
                m_AllBoneWeightsCache.push_back({float(entry >> 16) / 65535.0f, int32_t(entry & 0xFFFF)});
            }
        }
        return;
    }
    uint64_t size = 0;
    const auto* records = static_cast<const BoneWeights4*>(data.GetBoneWeights(kFourBones, size));
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        uint8_t listed = 0;
        for (uint32_t k = 0; records != nullptr && k < 4; ++k)
        {
            if (records[v].weight[k] > 0.0f)
            {
                m_AllBoneWeightsCache.push_back({records[v].weight[k], records[v].boneIndex[k]});
                ++listed;
            }
        }
        m_BonesPerVertexCache[v] = listed;
    }
}

const uint8_t* Mesh::GetBonesPerVertex()
{
    if (!m_SharedMeshData->HasBoneWeights())
        return nullptr;
    if (m_BonesPerVertexCache.empty())
        BuildBoneWeightCaches();
    return m_BonesPerVertexCache.data();
}

const BoneWeight1* Mesh::GetAllBoneWeights(uint64_t& count)
{
    count = 0;
    if (!m_SharedMeshData->HasBoneWeights())
        return nullptr;
    if (m_BonesPerVertexCache.empty())
        BuildBoneWeightCaches();
    count = m_AllBoneWeightsCache.size();
    return m_AllBoneWeightsCache.data();
}

void Mesh::SetBindposes(const Matrix4x4f* matrices, uint32_t count)
{
    UnshareMeshData();
    dynamic_array<Matrix4x4f>& poses = m_SharedMeshData->m_BindPose;
    const bool countChanged = poses.size() != count;
    poses.assign(matrices, matrices + count);
    if (countChanged)
        m_BonesAABB.clear();
}

int32_t Mesh::GetMaxBoneIndex()
{
    if (m_MaxBoneIndex != -1)
        return m_MaxBoneIndex;
    SharedMeshData& data = *m_SharedMeshData;
    int32_t largest = 0;
    const int32_t skinClass = data.GetBonesPerVertexClass();
    if (skinClass == kVariableBones && !data.m_VariableBoneCountWeights.empty())
    {
        for (size_t e = size_t(GetVertexCount()) + 1; e < data.m_VariableBoneCountWeights.size(); ++e)
            largest = std::max(largest, int32_t(data.m_VariableBoneCountWeights[e] & 0xFFFF));
    }
    else if (skinClass != kNoSkin)
    {
        const VertexData& vertices = data.m_VertexData;
        const ChannelInfo& channel = vertices.GetChannel(kVertexAttributeBlendIndices);
        const uint8_t* record = vertices.GetChannelPtr(kVertexAttributeBlendIndices);
        const uint32_t size = GetVertexFormatSize(channel.format);
        for (uint32_t v = 0; record != nullptr && v < GetVertexCount(); ++v, record += vertices.GetChannelStride(kVertexAttributeBlendIndices))
        {
            for (uint32_t k = 0; k < channel.GetDimension(); ++k)
            {
                int32_t index = 0;
                if (size == 4)
                    std::memcpy(&index, record + 4 * k, 4);
                else
                    index = size == 2 ? LoadUInt16(record + 2 * k) : record[k];
                if (index < 0)
                    return m_MaxBoneIndex = -2;
                largest = std::max(largest, index);
            }
        }
    }
    return m_MaxBoneIndex = largest;
}

bool Mesh::BoneIndicesInRange(int32_t boneCount)
{
    const int32_t largest = GetMaxBoneIndex();
    return largest >= 0 && largest < boneCount;
}

const dynamic_array<MinMaxAABB>& Mesh::GetBonesAABB()
{
    UpdateBonesAABB();
    return m_BonesAABB;
}

void Mesh::UpdateBonesAABB()
{
    const SharedMeshData& data = *m_SharedMeshData;
    const size_t boneCount = data.m_BindPose.size();
    if (m_BonesAABB.size() == boneCount)
        return;
    const int32_t largest = GetMaxBoneIndex();
    if (largest < 0 || size_t(largest) >= boneCount)
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Bone index is not within the number of bones.");
        m_BonesAABB.clear();
        return;
    }
    if (data.m_VertexData.GetDataPtr() == nullptr)
        return;

    const uint32_t vertexCount = GetVertexCount();
    dynamic_array<Vector3f> low(MemLabelIdentifier::TempAlloc);
    low.resize_initialized(vertexCount, Vector3f());
    GetVerticesFloat3(reinterpret_cast<float*>(low.data()));
    // Blend shapes widen each vertex to a low and a high corner.
    dynamic_array<Vector3f> high(MemLabelIdentifier::TempAlloc);
    if (data.HasBlendShapes())
    {
        high.assign(low.begin(), low.end());
        for (const BlendShapeVertex& entry : data.m_Shapes->vertices)
        {
            if (entry.index >= vertexCount)
                continue;
            const Vector3f moved = low[entry.index] + entry.vertex;
            for (int axis = 0; axis < 3; ++axis)
            {
                low[entry.index][axis] = std::min(low[entry.index][axis], moved[axis]);
                high[entry.index][axis] = std::max(high[entry.index][axis], moved[axis]);
            }
        }
    }
    m_BonesAABB.clear();
    m_BonesAABB.resize_initialized(boneCount, MinMaxAABB());
    const auto include = [&](int32_t bone, uint32_t v) {
        if (bone < 0 || size_t(bone) >= boneCount)
            return;
        m_BonesAABB[bone].Encapsulate(data.m_BindPose[bone].MultiplyPoint3(low[v]));
        if (!high.empty())
            m_BonesAABB[bone].Encapsulate(data.m_BindPose[bone].MultiplyPoint3(high[v]));
    };
    uint64_t count = 0;
    const BoneWeight1* influences = GetAllBoneWeights(count);
    const uint8_t* perVertex = GetBonesPerVertex();
    for (uint32_t v = 0, next = 0; influences != nullptr && perVertex != nullptr && v < vertexCount; ++v)
    {
        for (uint32_t k = 0; k < perVertex[v]; ++k, ++next)
            include(influences[next].boneIndex, v);
    }
}
