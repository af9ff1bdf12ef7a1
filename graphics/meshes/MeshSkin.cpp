// Skin data of a mesh: the four storage classes in the BlendWeight and
// BlendIndices channels, the variable-count form beside them, the caches that
// present skin data in other shapes, bind poses and per-bone bounds.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/log/Log.h"
#include "graphics/meshes/BlendShapeEvaluation.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/VariableBoneWeights.h"
#include "graphics/textures/operations/AABBUtility.h"
#include "objects/types/ModuleMessages.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
// The two skin channels are handled as a pair below: weights may be missing, but a skinned mesh
// has the index channel.
constexpr uint32_t kWeightBit = ChannelBit(kVertexAttributeBlendWeight);
constexpr uint32_t kIndexBit = ChannelBit(kVertexAttributeBlendIndices);

uint16_t Word(uint32_t format, uint32_t dimension) { return MakeVertexFormatWord(format, dimension); }

} // namespace

// The skin setters call this before they write, so that nothing worked out from the old skin
// outlives it. Each item is made again on its next request: the bounds by UpdateBonesAABB, the two
// lists by BuildBoneWeightCaches, the device buffers by GetSkinBuffer.
void Mesh::ClearSkinCaches()
{
    m_BonesAABB.clear_dealloc();
    m_BonesPerVertexCache.clear_dealloc();
    m_AllBoneWeightsCache.clear_dealloc();
    // A record others hold is never written: jobs read its conversions, which still match its data.
    if (m_SharedMeshData->GetReferenceCount() == 1)
        m_SharedMeshData->ClearBoneWeightCaches();
    // -1 stands for "not worked out yet". GetMaxBoneIndex stores -2 when it meets a negative
    // index, so that this result is remembered too.
    m_MaxBoneIndex = -1;
    // GetSkinBuffer hands out a non-null slot without comparing its contents, so no buffer of the
    // old skin may stay behind.
    for (GfxBuffer*& buffer : m_SkinBuffers)
        ReleaseMeshBuffer(buffer);
}

// Lays out the vertex records for new skin and leaves filling them to the caller. The vertex count
// and the other channels are kept. A weight word of 0 asks for indices alone, the one-bone form.
void Mesh::SetSkinChannels(uint16_t weightWord, uint16_t indexWord)
{
    VertexAttributeFormats formats = kDefaultVertexFormats;
    formats.words[kVertexAttributeBlendWeight] = weightWord;
    formats.words[kVertexAttributeBlendIndices] = indexWord;
    const uint32_t skin = (weightWord != 0 ? kWeightBit : 0) | kIndexBit;
    // Both skin bits are taken out before the new ones go in; otherwise a mesh going from four
    // bones to one would keep asking for a weight channel.
    const uint32_t mask = (GetVertexData().GetChannelMask() & ~(kWeightBit | kIndexBit)) | skin;
    // The callers write every record anew: old skin of another format is dropped, not
    // converted, as float weights have no UNorm16 form and would log a failed conversion.
    uint32_t stale = 0;
    for (int32_t channel : {kVertexAttributeBlendWeight, kVertexAttributeBlendIndices})
    {
        const ChannelInfo& info = GetVertexData().GetChannel(channel);
        // Only the low byte, the format, is compared. Going from two float weights to four is
        // therefore not stale and is left to ResizeVertices, while going from float to UNorm16 is.
        if ((skin & ChannelBit(channel)) && info.IsValid() && info.format != (formats.words[channel] & 0xFF))
            stale |= ChannelBit(channel);
    }
    if (stale != 0)
        RemoveChannels(stale);
    ResizeVertices(GetVertexCount(), mask, skin, formats);
}

// Finds the stream through the index channel, since the one-bone form has no weight channel.
// Callers copy weights and indices as one block to the start of each record, so the skin must
// begin its stream's record, weights first. Without vertex data the result is null but the stride
// is still set.
uint8_t* Mesh::GetSkinRecords(uint32_t& stride)
{
    VertexData& vertices = m_SharedMeshData->m_VertexData;
    const int32_t stream = vertices.GetChannel(kVertexAttributeBlendIndices).stream;
    stride = vertices.GetStream(stream).stride;
    return vertices.GetDataPtr() != nullptr ? vertices.GetStreamPtr(stream) : nullptr;
}

// Comes last in a setter, so that whoever is notified finds every record written. While
// notifications are suppressed, only the dirty flag is left.
void Mesh::FinishSkinWrite()
{
    m_DirtyFlags |= kVertexDataDirty;
    if (!(m_DirtyFlags & kSuppressNotifications))
        NotifyDataChanged();
}

// Takes a bone count for each vertex and one flat list of influences in vertex order. The largest
// count picks the storage for the whole mesh: 1 gives indices only, 2 gives two slots, 3 or 4 give
// four slots, and more give the packed list with a four-bone form in the channels. Counts of 1, 3
// and 2 thus need 6 influences and store four slots for every vertex.
bool Mesh::SetBoneWeights(const uint8_t* bonesPerVertex, uint32_t vertexCount, const BoneWeight1* weights, uint64_t weightCount)
{
    // Unsharing comes before the reference is taken, so that `data` names the record this mesh is
    // going to write.
    UnshareMeshData();
    SharedMeshData& data = *m_SharedMeshData;
    if (vertexCount == 0)
    {
        // The largest bone index and the bone bounds were taken from the removed skin.
        ClearSkinCaches();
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
    uint32_t most = 0;
    // Held in 64 bits: at up to 255 influences a vertex, the sum can pass what 32 bits hold.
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
    // The loops below walk `weights` by the per-vertex counts alone, so this match is what keeps
    // them inside the array.
    if (sum != weightCount)
    {
        LogScriptFormat(kLogError, GetInstanceID(),
                        "Mesh.SetBoneWeights() failed: Expected %zu bone weights (sum of the elements in bonesPerVertex) but got %zu.", size_t(sum),
                        size_t(weightCount));
        return false;
    }

    if (most > 4)
    {
        // Packed aside first: refused weights leave the mesh's skin as it was.
        dynamic_array<uint32_t> packed(data.m_VariableBoneCountWeights.get_memory_label());
        if (!PackVariableBoneWeights(packed, bonesPerVertex, weights, vertexCount, 16))
            return true;
        ClearSkinCaches();
        data.m_VariableBoneCountWeights = std::move(packed);
        SetSkinChannels(Word(kVertexFormatUNorm16, 4), Word(kVertexFormatUInt16, 4));
        // Readers of the vertex channels know nothing of the packed list, so they get a four-bone
        // form made from it.
        dynamic_array<BoneWeights4UInt16> strongest(vertexCount, MemLabelIdentifier::TempAlloc);
        ConvertVariableToFourBone16(data.m_VariableBoneCountWeights, strongest.data(), vertexCount);
        uint32_t stride = 0;
        uint8_t* record = GetSkinRecords(stride);
        // The struct is copied over the record as it is, so its layout must match the channels set
        // above: four 16-bit weights, then four 16-bit indices.
        for (uint32_t v = 0; record != nullptr && v < vertexCount; ++v, record += stride)
            std::memcpy(record, &strongest[v], sizeof(BoneWeights4UInt16));
        FinishSkinWrite();
        return true;
    }

    ClearSkinCaches();
    data.m_VariableBoneCountWeights.clear();
    // There is no three-bone storage. Three influences take four slots, and the fourth keeps the
    // zero weight and zero index it starts with.
    const uint32_t slots = most == 3 ? 4 : most;
    if (slots == 1)
    {
        // SetSkinChannels looks for stale data only in channels it is about to set, so an old
        // weight channel is taken out here.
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
        // Zeroed for each vertex, so that slots it doesn't use carry no weight. With two slots, a
        // lone influence of weight 1 on bone 7 is stored as weights 1, 0 and indices 7, 0.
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
        // The weight given for a lone bone is not stored; BuildBoneWeightCaches reports it as 1.
        if (slots == 1)
            std::memcpy(out, recordIndices, 4);
        else
        {
            std::memcpy(out, recordWeights, 4 * slots);
            // Indices follow the weights at once: with two slots they start at byte 8 of a 16-byte
            // block.
            std::memcpy(out + 4 * slots, recordIndices, 4 * slots);
        }
    }
    FinishSkinWrite();
    return true;
}

// Writes the records in the default four-bone layout and nothing more. The caller must have
// unshared the data and cleared the caches, and must call FinishSkinWrite afterwards, as
// SetBoneWeights4 does.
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
        ClearSkinCaches();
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
    // A packed list left here would go on describing the replaced skin beside the new records.
    m_SharedMeshData->m_VariableBoneCountWeights.clear();
    SetBoneWeights4Data(weights, count);
    FinishSkinWrite();
    return true;
}

// Fills the per-vertex counts and the flat influence list together, so that the two always fit
// each other. A filled packed list is the source when there is one; any other skin is read through
// its four-bone form, whatever its own class. Without skin both caches stay as they are.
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
        // Besides one word for each influence, the packed list holds one word for each vertex and
        // one more. Two vertices with 5 and 3 influences take 11 words, and 11 - 2 - 1 gives the 8
        // influences.
        m_AllBoneWeightsCache.resize_uninitialized(data.m_VariableBoneCountWeights.size() - vertexCount - 1);
        UnpackVariableBoneWeights(data.m_VariableBoneCountWeights, m_BonesPerVertexCache.data(), m_AllBoneWeightsCache.data(), vertexCount);
        return;
    }
    uint64_t size = 0;
    const auto* records = static_cast<const BoneWeights4*>(data.GetBoneWeights(kFourBones, size));
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        uint8_t listed = 0;
        // One bone carries its vertex whole, whatever a weight channel beside it holds.
        if (skinClass == kOneBone && records != nullptr)
        {
            m_AllBoneWeightsCache.push_back({1.0f, records[v].boneIndex[0]});
            listed = 1;
        }
        else if (records != nullptr)
        {
            // Listed over their sum: a vertex's weights read back add up to one.
            float sum = 0.0f;
            for (uint32_t k = 0; k < 4; ++k)
                sum += records[v].weight[k] > 0.0f ? records[v].weight[k] : 0.0f;
            // Weights of zero or less are neither summed nor listed. Weights 0.5, 0.25, 0 and 0
            // sum to 0.75 and are listed as two influences of about 0.667 and 0.333. A vertex
            // without a positive weight gets a count of 0, and no division takes place.
            for (uint32_t k = 0; k < 4; ++k)
            {
                if (records[v].weight[k] > 0.0f)
                {
                    m_AllBoneWeightsCache.push_back({records[v].weight[k] / sum, records[v].boneIndex[k]});
                    ++listed;
                }
            }
        }
        m_BonesPerVertexCache[v] = listed;
    }
}

// Built for the current vertex count: a count changed by a vertex write leaves them too short or too long.
bool Mesh::SkinCachesCurrent() const { return !m_BonesPerVertexCache.empty() && m_BonesPerVertexCache.size() == GetVertexCount(); }

// The pointer leads into the mesh's own cache, so it holds only until the skin is cleared or the
// cache is built again.
const uint8_t* Mesh::GetBonesPerVertex()
{
    if (!m_SharedMeshData->HasBoneWeights())
        return nullptr;
    if (!SkinCachesCurrent())
        BuildBoneWeightCaches();
    return m_BonesPerVertexCache.data();
}

// Shares one build with GetBonesPerVertex, so the two may be called in either order. The list has
// no vertex numbers: a reader finds a vertex's influences by adding up the counts before it.
const BoneWeight1* Mesh::GetAllBoneWeights(uint64_t& count)
{
    count = 0;
    if (!m_SharedMeshData->HasBoneWeights())
        return nullptr;
    if (!SkinCachesCurrent())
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

// The result is kept until ClearSkinCaches resets it. It is 0 for a mesh without skin, and -2 once
// a channel holds a negative index, which BoneIndicesInRange and UpdateBonesAABB both refuse.
int32_t Mesh::GetMaxBoneIndex()
{
    if (m_MaxBoneIndex != -1)
        return m_MaxBoneIndex;
    SharedMeshData& data = *m_SharedMeshData;
    int32_t largest = 0;
    const int32_t skinClass = data.GetBonesPerVertexClass();
    if (skinClass == kVariableBones && !data.m_VariableBoneCountWeights.empty())
    {
        largest = int32_t(GetMaxVariableBoneIndex(data.m_VariableBoneCountWeights, GetVertexCount()));
    }
    else if (skinClass != kNoSkin)
    {
        const VertexData& vertices = data.m_VertexData;
        const ChannelInfo& channel = vertices.GetChannel(kVertexAttributeBlendIndices);
        const uint8_t* record = vertices.GetChannelPtr(kVertexAttributeBlendIndices);
        const uint32_t size = GetVertexFormatSize(channel.format);
        for (uint32_t v = 0; record != nullptr && v < GetVertexCount(); ++v, record += vertices.GetChannelStride(kVertexAttributeBlendIndices))
        {
            // Every slot counts, whatever its weight, so a stray index beside a weight of zero
            // still raises the result.
            for (uint32_t k = 0; k < channel.GetDimension(); ++k)
            {
                // Read as the skin decoding reads it: a signed -1 must not pass as 255.
                const int32_t index = ReadBoneIndexComponent(channel.format, record + size * k);
                if (index < 0)
                    return m_MaxBoneIndex = -2;
                largest = std::max(largest, index);
            }
        }
    }
    return m_MaxBoneIndex = largest;
}

// A largest index of 3 needs at least 4 bones. A mesh without skin passes for any positive bone
// count, as its largest index is taken as 0.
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

// Makes one box for each bind pose, in the space that pose maps to, around the vertices the bone
// influences. The boxes count as current while there are as many as bind poses, so emptying the
// list is what asks for a new pass. After a bad bone index the list stays empty, and the next call
// tries again.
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
    // Without weights no vertex widens a box: positions, which a mesh without
    // channels may count in billions, are read only for a skin.
    if (!data.HasBoneWeights())
    {
        m_BonesAABB.clear();
        m_BonesAABB.resize_initialized(boneCount, MinMaxAABB());
        return;
    }

    const uint32_t vertexCount = GetVertexCount();
    dynamic_array<Vector3f> low(MemLabelIdentifier::TempAlloc);
    low.resize_initialized(vertexCount, Vector3f());
    GetVerticesFloat3(reinterpret_cast<float*>(low.data()));
    // Blend shapes widen each vertex to a low and a high corner.
    dynamic_array<Vector3f> high(MemLabelIdentifier::TempAlloc);
    if (data.HasBlendShapes())
    {
        high.assign(low.begin(), low.end());
        AddBlendShapeReach(*data.m_Shapes, vertexCount, low.data(), high.data());
    }
    // Emptied first, so that every box starts from the default one and none keeps the reach of an
    // earlier pass.
    m_BonesAABB.clear();
    m_BonesAABB.resize_initialized(boneCount, MinMaxAABB());
    const auto include = [&](int32_t bone, uint32_t v) {
        if (bone < 0 || size_t(bone) >= boneCount)
            return;
        // `high` is filled only when there are blend shapes; without them a vertex is a single
        // point and no box needs turning.
        if (high.empty())
        {
            m_BonesAABB[bone].Encapsulate(data.m_BindPose[bone].MultiplyPoint3(low[v]));
            return;
        }
        // A turning bind pose moves every corner of the shapes' reach, not
        // only the low and high ones: the vertex may be at any of them.
        MinMaxAABB reach;
        TransformMinMaxAABB(MinMaxAABB{low[v], high[v]}, data.m_BindPose[bone], reach);
        m_BonesAABB[bone].Encapsulate(reach.m_Min);
        m_BonesAABB[bone].Encapsulate(reach.m_Max);
    };
    uint64_t count = 0;
    // For skin kept in the channels this list leaves out slots without weight. Read straight from
    // the records, their padding index 0 would pull every such vertex into the box of bone 0.
    const BoneWeight1* influences = GetAllBoneWeights(count);
    const uint8_t* perVertex = GetBonesPerVertex();
    // `next` runs on across vertices, because the flat list holds their influences one after
    // another.
    for (uint32_t v = 0, next = 0; influences != nullptr && perVertex != nullptr && v < vertexCount; ++v)
    {
        for (uint32_t k = 0; k < perVertex[v]; ++k, ++next)
            include(influences[next].boneIndex, v);
    }
}
