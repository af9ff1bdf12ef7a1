#include "graphics/meshes/MeshLegacyTransfer.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Vector3f.h"
#include "files/serialization/SafeBinaryRead.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshRecordTransfers.h"

namespace
{
// Copies min(vertex count, element count) elements into the channel, unless it has no bytes.
// The vertices past a short array are zeroed, as a fresh block holds them: a mesh read
// over would keep its earlier values there.
template<typename T>
void CopyIntoChannel(VertexData& vertices, int32_t channel, const dynamic_array<T>& elements)
{
    if (elements.empty())
        return;
    uint8_t* destination = vertices.GetChannelPtr(channel);
    // Null when the system refused the block the arrays need together.
    if (destination == nullptr)
        return;
    const uint32_t stride = vertices.GetChannelStride(channel);
    const size_t count = std::min<size_t>(vertices.GetVertexCount(), elements.size());
    for (size_t i = 0; i < count; ++i)
        std::memcpy(destination + i * stride, &elements[i], sizeof(T));
    for (size_t i = count; i < vertices.GetVertexCount(); ++i)
        std::memset(destination + i * stride, 0, sizeof(T));
}
} // namespace

void ReadLegacySkin(SafeBinaryRead& transfer, dynamic_array<BoneWeights4>& skin)
{
    if (transfer.IsVersionAtMost(8))
        transfer.Transfer(skin, "m_Skin");
}

void ApplyLegacySkin(Mesh& mesh, const dynamic_array<BoneWeights4>& skin)
{
    if (skin.empty())
        return;
    if (skin.size() != mesh.GetVertexCount())
    {
        LogFormat(kLogError, "Serialized bone weights have unexpected size");
        return;
    }
    mesh.SetBoneWeights4Data(skin.data(), static_cast<uint32_t>(skin.size()));
}

bool ReadLegacyVertexArrays(SafeBinaryRead& transfer, Mesh& mesh)
{
    if (!transfer.IsVersionAtMost(5))
        return false;
    dynamic_array<Vector3f> positions(MemLabelIdentifier::TempAlloc);
    dynamic_array<Vector2f> uv0(MemLabelIdentifier::TempAlloc);
    dynamic_array<Vector2f> uv1(MemLabelIdentifier::TempAlloc);
    dynamic_array<Vector4f> tangents(MemLabelIdentifier::TempAlloc);
    dynamic_array<Vector3f> normals(MemLabelIdentifier::TempAlloc);
    dynamic_array<StoredColor32> colors(MemLabelIdentifier::TempAlloc);
    transfer.Transfer(positions, "m_Vertices");
    transfer.Transfer(uv0, "m_UV");
    transfer.Transfer(uv1, "m_UV1");
    transfer.Transfer(tangents, "m_Tangents");
    transfer.Transfer(normals, "m_Normals");
    transfer.Transfer(colors, "m_Colors");

    uint32_t channels = 0;
    const auto add = [&](int32_t channel, bool present) { channels |= present ? ChannelBit(channel) : 0u; };
    add(kVertexAttributePosition, !positions.empty());
    add(kVertexAttributeNormal, !normals.empty());
    add(kVertexAttributeTangent, !tangents.empty());
    add(kVertexAttributeColor, !colors.empty());
    add(kVertexAttributeTexCoord0, !uv0.empty());
    add(kVertexAttributeTexCoord1, !uv1.empty());
    const uint32_t vertexCount = static_cast<uint32_t>(positions.size());
    // A mesh read over after an upload freed its block keeps the layout without the bytes:
    // its channels are made anew, as there are no old values to keep.
    const bool blockFreed = vertexCount != 0 && mesh.GetVertexData().GetDataPtr() == nullptr;
    if (mesh.GetVertexCount() != vertexCount || mesh.GetVertexData().GetChannelMask() != channels || blockFreed)
        mesh.ResizeVertices(vertexCount, channels, blockFreed ? channels : 0, kDefaultVertexFormats);
    // A mesh read over may hold a channel in another format (a script's layout): the arrays
    // are of the default ones, and a channel that kept its format would keep its old values.
    const VertexAttributeFormats current = mesh.GetVertexData().GetVertexAttributeFormats();
    uint32_t otherFormats = 0;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        if ((channels & ChannelBit(channel)) && current.words[channel] != kDefaultVertexFormats.words[channel])
            otherFormats |= ChannelBit(channel);
    }
    if (otherFormats != 0)
        mesh.ReplaceChannelsWithFormats(otherFormats, kDefaultVertexFormats);

    VertexData& vertices = mesh.GetWritableSharedMeshData().m_VertexData;
    CopyIntoChannel(vertices, kVertexAttributePosition, positions);
    CopyIntoChannel(vertices, kVertexAttributeNormal, normals);
    CopyIntoChannel(vertices, kVertexAttributeTangent, tangents);
    CopyIntoChannel(vertices, kVertexAttributeColor, colors);
    CopyIntoChannel(vertices, kVertexAttributeTexCoord0, uv0);
    CopyIntoChannel(vertices, kVertexAttributeTexCoord1, uv1);
    return true;
}
