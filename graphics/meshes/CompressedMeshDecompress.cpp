// Rebuilding a mesh from its compressed record. The record is outside input:
// every vector is checked against the lengths the mesh needs before the mesh
// is touched, so a damaged record never reads past its bytes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/CompressedMesh.h"
#include "graphics/meshes/Mesh.h"

namespace
{
constexpr uint32_t kSkinWeightSteps = 31;

struct DecodedLayout
{
    uint32_t vertexCount = 0;
    uint32_t channelMask = 0;
    VertexAttributeFormats formats = kDefaultVertexFormats;
    // Texture-coordinate items the present channels read.
    uint64_t uvItems = 0;
};

DecodedLayout ChooseLayout(const CompressedMesh& packed)
{
    DecodedLayout layout;
    const uint32_t n = layout.vertexCount = packed.m_Vertices.m_NumItems / 3;
    const auto add = [&](int32_t channel, bool present) {
        if (present)
            layout.channelMask |= ChannelBit(channel);
    };
    add(kVertexAttributePosition, packed.m_Vertices.m_NumItems != 0);
    add(kVertexAttributeNormal, packed.m_Normals.m_NumItems != 0);
    add(kVertexAttributeTangent, packed.m_Tangents.m_NumItems != 0);
    add(kVertexAttributeColor, packed.m_FloatColors.m_NumItems != 0);
    add(kVertexAttributeBlendWeight, packed.m_Weights.m_NumItems != 0);
    add(kVertexAttributeBlendIndices, packed.m_Weights.m_NumItems != 0);
    for (int32_t uv = 0; uv < 8; ++uv)
    {
        const uint32_t info = packed.m_UVInfo >> (4 * uv);
        // Older data has no layout word: one or two channels of two components.
        const bool present = packed.m_UVInfo != 0 ? (info & 4) != 0
                                                  : (uv == 0 && packed.m_UV.m_NumItems != 0) || (uv == 1 && packed.m_UV.m_NumItems == 4ull * n);
        if (!present)
            continue;
        const uint32_t dimension = packed.m_UVInfo != 0 ? (info & 3) + 1 : 2;
        add(kVertexAttributeTexCoord0 + uv, true);
        layout.formats.words[kVertexAttributeTexCoord0 + uv] = MakeVertexFormatWord(kVertexFormatFloat, dimension);
        layout.uvItems += uint64_t(n) * dimension;
    }
    const PackedBitVectorFloat& colors = packed.m_FloatColors;
    const bool highRange = colors.m_Start < 0.0f || colors.m_Start + colors.m_Range > 1.0f;
    layout.formats.words[kVertexAttributeColor] = MakeVertexFormatWord(highRange ? kVertexFormatFloat : kVertexFormatUNorm8, 4);
    return layout;
}

uint64_t VertexBytes(const DecodedLayout& layout)
{
    uint64_t size = 0;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        if (layout.channelMask & ChannelBit(channel))
        {
            const uint16_t word = layout.formats.words[channel];
            size += uint64_t(GetVertexFormatSize(word & 0xFF)) * (word >> 8);
        }
    }
    return size * layout.vertexCount;
}

bool OptionalLength(uint32_t items, uint64_t expected) { return items == 0 || items == expected; }

// The first `used` items of a vector. Zero-bit items are all 0 and store no
// bytes, so nothing stored bounds their count: they get no copy.
class LeadingInts
{
public:
    LeadingInts(const PackedBitVectorInt& packed, uint64_t used) : m_Count(static_cast<uint32_t>(std::min<uint64_t>(packed.m_NumItems, used)))
    {
        if (packed.m_BitSize == 0)
            return;
        m_Values.resize_uninitialized(m_Count);
        packed.UnpackInts(m_Values.data(), 0, m_Count);
    }
    uint32_t size() const { return m_Count; }
    uint32_t operator[](uint32_t i) const { return m_Values.empty() ? 0 : m_Values[i]; }

private:
    uint32_t m_Count;
    dynamic_array<uint32_t> m_Values{MemLabelIdentifier::TempAlloc};
};

// A vertex takes at most three stored weights and four bones.
constexpr uint64_t kMostWeightsPerVertex = 3;
constexpr uint64_t kMostBonesPerVertex = 4;

// Walks the 1/31 weight steps into one record per vertex, or only checks them
// when `records` is null. Weights beyond the last vertex are ignored; false
// when the bone indices run out.
bool DecodeSkin(const LeadingInts& weights, const LeadingInts& bones, uint32_t vertexCount, BoneWeights4* records)
{
    BoneWeights4 unkept{};
    uint32_t nextBone = 0;
    const auto take = [&](BoneWeights4& record, int32_t slot, uint32_t steps) {
        if (nextBone >= bones.size())
            return false;
        record.weight[slot] = static_cast<float>(steps / double(kSkinWeightSteps));
        record.boneIndex[slot] = static_cast<int32_t>(bones[nextBone++]);
        return true;
    };
    uint32_t vertex = 0, sum = 0;
    int32_t slot = 0;
    for (uint32_t i = 0; i < weights.size() && vertex < vertexCount; ++i)
    {
        BoneWeights4& record = records != nullptr ? records[vertex] : unkept;
        if (!take(record, slot, weights[i]))
            return false;
        sum += weights[i];
        if (sum < kSkinWeightSteps && slot < 2)
        {
            ++slot;
            continue;
        }
        if (sum < kSkinWeightSteps && !take(record, 3, kSkinWeightSteps - sum))
            return false;
        ++vertex, slot = 0, sum = 0;
    }
    return true;
}

// Null when the vectors can describe a mesh of the layout, else why not.
const char* CheckPackedLengths(const CompressedMesh& packed, const DecodedLayout& layout)
{
    const PackedBitVectorFloat* floats[] = {&packed.m_Vertices, &packed.m_UV, &packed.m_Normals, &packed.m_Tangents, &packed.m_FloatColors};
    const PackedBitVectorInt* ints[] = {&packed.m_Weights, &packed.m_NormalSigns, &packed.m_TangentSigns, &packed.m_BoneIndices, &packed.m_Triangles};
    if (std::any_of(std::begin(floats), std::end(floats), [](auto* v) { return !v->IsSound(); }) ||
        std::any_of(std::begin(ints), std::end(ints), [](auto* v) { return !v->IsSound(); }))
        return "a packed vector's bytes do not hold its items";
    const uint64_t n = layout.vertexCount;
    if (packed.m_Vertices.m_NumItems % 3 != 0 || !OptionalLength(packed.m_Normals.m_NumItems, 2 * n) ||
        !OptionalLength(packed.m_Tangents.m_NumItems, 2 * n) || !OptionalLength(packed.m_FloatColors.m_NumItems, 4 * n) ||
        (packed.m_Normals.m_NumItems != 0 && packed.m_NormalSigns.m_NumItems != n) ||
        (packed.m_Tangents.m_NumItems != 0 && packed.m_TangentSigns.m_NumItems != 2 * n))
        return "the packed vectors disagree in length";
    if (layout.uvItems > packed.m_UV.m_NumItems)
        return "the texture coordinates hold fewer values than their channels need";
    const uint64_t largestBuffer = GetGraphicsCaps().maxGraphicsBufferSize;
    if (VertexBytes(layout) > largestBuffer)
        return "the vertices would exceed the largest graphics buffer";
    // Unpacked whole into 32-bit words; zero-bit items take no stored bytes,
    // so nothing else bounds their counts.
    const auto wordsFit = [&](const PackedBitVectorInt& v) { return uint64_t(v.m_NumItems) * 4 <= largestBuffer; };
    if (!wordsFit(packed.m_Triangles) || !wordsFit(packed.m_Weights) || !wordsFit(packed.m_BoneIndices))
        return "the indices or skin would exceed the largest graphics buffer";
    return nullptr;
}

// Whether every index fits in 16 bits, read in chunks as the decoder reads them.
bool IndicesFitSixteenBits(const PackedBitVectorInt& triangles)
{
    if (triangles.m_BitSize <= 16)
        return true;
    uint32_t chunk[1024];
    for (uint32_t start = 0; start < triangles.m_NumItems; start += std::size(chunk))
    {
        const uint32_t length = std::min<uint32_t>(std::size(chunk), triangles.m_NumItems - start);
        triangles.UnpackInts(chunk, start, length);
        if (std::any_of(chunk, chunk + length, [](uint32_t index) { return index > 0xFFFF; }))
            return false;
    }
    return true;
}

// Through a small chunk: zero-bit indices store no bytes, so their count
// must not size any scratch memory.
void DecodeIndices(const CompressedMesh& packed, SharedMeshData& data)
{
    const uint32_t count = packed.m_Triangles.m_NumItems;
    if (data.m_IndexFormat != kIndexFormatUInt16 && data.m_IndexFormat != kIndexFormatUInt32)
    {
        LogFormat(kLogError, "Unknown mesh index format %i\n", data.m_IndexFormat);
        return;
    }
    const size_t indexSize = data.GetIndexSize();
    data.m_IndexBuffer.resize_uninitialized(size_t(count) * indexSize);
    uint32_t chunk[1024];
    for (uint32_t start = 0; start < count; start += std::size(chunk))
    {
        const uint32_t length = std::min<uint32_t>(std::size(chunk), count - start);
        packed.m_Triangles.UnpackInts(chunk, start, length);
        uint8_t* destination = data.m_IndexBuffer.data() + size_t(start) * indexSize;
        if (indexSize == 4)
        {
            std::memcpy(destination, chunk, size_t(length) * 4);
            continue;
        }
        for (uint32_t i = 0; i < length; ++i)
        {
            const uint16_t value = static_cast<uint16_t>(chunk[i]);
            std::memcpy(destination + 2 * size_t(i), &value, 2);
        }
    }
}

// x and y as packed, z rebuilt from the unit length, its sign from the sign bits.
void DecodeDirections(const PackedBitVectorFloat& pairs, const PackedBitVectorInt& signs, VertexData& vertices, int32_t channel)
{
    const uint32_t n = vertices.GetVertexCount();
    const bool withW = channel == kVertexAttributeTangent;
    dynamic_array<float> xy(MemLabelIdentifier::TempAlloc);
    dynamic_array<uint32_t> signBits(MemLabelIdentifier::TempAlloc);
    xy.resize_uninitialized(size_t(n) * 2);
    signBits.resize_uninitialized(signs.m_NumItems);
    pairs.UnpackFloats(xy.data(), 2, 8, 0, static_cast<int32_t>(n));
    signs.UnpackInts(signBits.data());
    uint8_t* destination = vertices.GetChannelPtr(channel);
    const uint32_t stride = vertices.GetChannelStride(channel);
    for (uint32_t v = 0; v < n; ++v)
    {
        float x = xy[2 * v], y = xy[2 * v + 1], z = 0.0f;
        const float remaining = 1.0f - x * x - y * y;
        if (remaining >= 0.0f)
            z = std::sqrt(remaining);
        else
        {
            const float length = std::sqrt(x * x + y * y);
            x /= length, y /= length;
        }
        const uint32_t zSign = signBits[withW ? 2 * v : v];
        if (zSign == 0)
            z = -z;
        const float value[4] = {x, y, z, withW && signBits[2 * v + 1] == 0 ? -1.0f : 1.0f};
        std::memcpy(destination + uint64_t(v) * stride, value, withW ? 16 : 12);
    }
}

void DecodeColors(const PackedBitVectorFloat& packed, VertexData& vertices)
{
    const uint32_t n = vertices.GetVertexCount();
    uint8_t* destination = vertices.GetChannelPtr(kVertexAttributeColor);
    const uint32_t stride = vertices.GetChannelStride(kVertexAttributeColor);
    if (vertices.GetChannel(kVertexAttributeColor).format == kVertexFormatFloat)
    {
        packed.UnpackFloats(reinterpret_cast<float*>(destination), 4, stride, 0, static_cast<int32_t>(n));
        return;
    }
    dynamic_array<float> colors(MemLabelIdentifier::TempAlloc);
    colors.resize_uninitialized(size_t(n) * 4);
    packed.UnpackFloats(colors.data(), 4, 16, 0, static_cast<int32_t>(n));
    for (uint32_t v = 0; v < n; ++v)
    {
        for (uint32_t c = 0; c < 4; ++c)
        {
            const float clamped = ClampToUnit(colors[4 * v + c]);
            destination[uint64_t(v) * stride + c] = static_cast<uint8_t>(clamped * 255.0f + 0.5f);
        }
    }
}
} // namespace

bool CompressedMesh::Decompress(Mesh& mesh) const
{
    const auto corrupt = [] {
        LogFormat(kLogError, "Corrupt compressed mesh");
        return false;
    };
    const DecodedLayout layout = ChooseLayout(*this);
    if (CheckPackedLengths(*this, layout) != nullptr)
        return corrupt();
    // A 16-bit mesh keeps the low 16 bits of each index: a wider one would name another vertex.
    if (mesh.GetSharedMeshData().m_IndexFormat == kIndexFormatUInt16 && !IndicesFitSixteenBits(m_Triangles))
        return corrupt();
    const uint32_t n = layout.vertexCount;
    const LeadingInts weights(m_Weights, kMostWeightsPerVertex * n);
    const LeadingInts bones(m_BoneIndices, kMostBonesPerVertex * n);
    // Checked before the mesh is touched; the skin records wait for the vertex block.
    const bool skinned = m_Weights.m_NumItems != 0;
    if (skinned && !DecodeSkin(weights, bones, n, nullptr))
        return corrupt();

    mesh.UnshareMeshData();
    SharedMeshData& data = mesh.GetWritableSharedMeshData();
    DecodeIndices(*this, data);
    mesh.ResizeVertices(n, layout.channelMask, layout.channelMask, layout.formats);
    VertexData& vertices = data.m_VertexData;
    // The block is sized by the record's counts, which may ask more than the system grants.
    if (n != 0 && vertices.GetDataPtr() == nullptr)
        return corrupt();
    if (layout.channelMask & ChannelBit(kVertexAttributePosition))
    {
        m_Vertices.UnpackFloats(reinterpret_cast<float*>(vertices.GetChannelPtr(kVertexAttributePosition)), 3,
                                vertices.GetChannelStride(kVertexAttributePosition), 0, static_cast<int32_t>(n));
    }
    uint32_t uvStart = 0;
    for (int32_t channel = kVertexAttributeTexCoord0; channel <= kVertexAttributeTexCoord7; ++channel)
    {
        if (!vertices.HasChannel(channel))
            continue;
        const uint32_t dimension = vertices.GetChannel(channel).GetDimension();
        m_UV.UnpackFloats(reinterpret_cast<float*>(vertices.GetChannelPtr(channel)), dimension, vertices.GetChannelStride(channel), uvStart,
                          static_cast<int32_t>(n));
        uvStart += n * dimension;
    }
    if (vertices.HasChannel(kVertexAttributeNormal))
        DecodeDirections(m_Normals, m_NormalSigns, vertices, kVertexAttributeNormal);
    if (vertices.HasChannel(kVertexAttributeTangent))
        DecodeDirections(m_Tangents, m_TangentSigns, vertices, kVertexAttributeTangent);
    if (vertices.HasChannel(kVertexAttributeColor))
        DecodeColors(m_FloatColors, vertices);
    if (skinned && n != 0)
    {
        dynamic_array<BoneWeights4> skin(n, BoneWeights4{}, MemLabelIdentifier::TempAlloc);
        DecodeSkin(weights, bones, n, skin.data());
        mesh.SetBoneWeights4Data(skin.data(), n);
    }
    return true;
}
