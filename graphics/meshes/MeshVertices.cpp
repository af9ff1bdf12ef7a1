// A mesh's vertex layout and channels: resizing, per-channel setters and
// getters, raw stream writes, and the attribute queries of the managed API.

#include <algorithm>
#include <cstring>
#include <string>

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/VariableBoneWeights.h"
#include "graphics/meshes/VertexChannelCopy.h"
#include "graphics/meshes/VertexDataOperations.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
constexpr uint32_t kPositionBit = ChannelBit(kVertexAttributePosition);
constexpr uint32_t kTexCoordMask = 0xFF8;  // Color and TexCoord0-7
constexpr uint32_t kSkinMask = ChannelBit(kVertexAttributeBlendWeight) | ChannelBit(kVertexAttributeBlendIndices);

// Stands in channel order because the error messages index it by channel number.
const char* const kChannelAccessNames[kVertexAttributeCount] = {
    "vertices", "normals", "tangents", "colors", "uv", "uv2", "uv3", "uv4", "uv5", "uv6", "uv7", "uv8", "blend weights", "blend indices",
};

// Overrides one channel's format word and leaves the others at their defaults, for setters that
// replace a single channel.
VertexAttributeFormats FormatsWith(int32_t channel, uint16_t word)
{
    VertexAttributeFormats formats = kDefaultVertexFormats;
    formats.words[channel] = word;
    return formats;
}

// Scripts may cast any number to an attribute: one outside the channels reads as an absent channel.
const ChannelInfo& ScriptChannel(const VertexData& vertices, int32_t channel)
{
    // Static, so the reference handed out for an absent channel outlives the call.
    static const ChannelInfo kAbsent;
    return channel >= 0 && channel < kVertexAttributeCount ? vertices.GetChannel(channel) : kAbsent;
}
}  // namespace

// Picks the stream for each channel from the channels the mesh is about to have, so callers pass
// the resulting mask, not the change. Blend indices, variable-count weights or blend shapes make a
// mesh skinned; blend weights alone do not. Other meshes keep the layout they already have.
VertexStreamsLayout Mesh::ChooseStreamsLayout(uint32_t channelMask) const
{
    const SharedMeshData& data = *m_SharedMeshData;
    const bool skinned =
        (channelMask & ChannelBit(kVertexAttributeBlendIndices)) != 0 || !data.m_VariableBoneCountWeights.empty() || data.HasBlendShapes();
    if (!skinned)
        return data.m_VertexData.GetStreamsLayout();
    // Skinned channels get streams of their own for GPU skinning.
    VertexStreamsLayout layout;
    // The mask includes colour, so colour without UVs also takes stream 1. Positions, normals, UVs
    // and skin give streams 0, 0, 1 and 2; without colour and UVs the skin moves down to stream 1,
    // leaving no gap.
    const int32_t textureStream = (channelMask & kTexCoordMask) != 0 ? 1 : 0;
    const int32_t skinStream = textureStream + 1;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        const int32_t stream = channel <= kVertexAttributeTangent ? 0 : (ChannelBit(channel) & kSkinMask) ? skinStream : textureStream;
        // The stream sits in the high four bits and the channel in the low four: blend weights,
        // channel 12, in stream 2 become 0x2C.
        layout.entries[channel] = static_cast<uint8_t>((stream << 4) | channel);
    }
    return layout;
}

void Mesh::ResizeVertices(uint32_t vertexCount, uint32_t channelMask)
{
    ResizeVertices(vertexCount, channelMask, 0, kDefaultVertexFormats);
}

// Unsharing comes first, so the layout is chosen from the data that is then resized and other
// meshes sharing the old data keep theirs.
void Mesh::ResizeVertices(uint32_t vertexCount, uint32_t channelMask, uint32_t conversionMask, const VertexAttributeFormats& formats)
{
    UnshareMeshData();
    ResizeVerticesWithLayout(vertexCount, channelMask, conversionMask, formats, ChooseStreamsLayout(channelMask));
}

// Writes straight into the shared data, so the caller must have unshared it. The steps after the
// resize bring the data that depends on the vertex count, variable weights and blend shapes, into
// line with the new count.
void Mesh::ResizeVerticesWithLayout(uint32_t vertexCount, uint32_t channelMask, uint32_t conversionMask, const VertexAttributeFormats& formats,
                                    const VertexStreamsLayout& layout)
{
    VertexData& vertices = m_SharedMeshData->m_VertexData;
    const uint32_t current = vertices.GetChannelMask();
    // A non-zero conversion mask forces the work even when count and channels match, because
    // formats or streams may still differ.
    if (vertexCount == vertices.GetVertexCount() && channelMask == current && conversionMask == 0)
        return;
    const uint32_t before = vertices.GetVertexCount();
    // The second argument names channels to add or convert, the third those to drop. Going from
    // mask 0x13 to 0x15 without conversions adds 0x4 and drops 0x2.
    vertices.Resize(vertexCount, conversionMask | (channelMask & ~current), current & ~channelMask, layout, formats);
    CheckDataSize();
    // The variable-count weights hold one offset per vertex in front of the entries.
    if (vertexCount != before)
    {
        ResizeVariableBoneWeights(m_SharedMeshData->m_VariableBoneCountWeights, before, vertexCount);
        // The skin has a record per vertex now: the device copy and the largest bone index of the old records go.
        if (m_SharedMeshData->HasBoneWeights())
            ClearSkinCaches();
    }
    // Only shrinking can leave blend shape records pointing at vertices that no longer exist.
    if (vertexCount < before)
        DropBlendShapeVertices(vertexCount);
    m_DirtyFlags |= kVertexDataDirty;
}

void Mesh::AddChannels(uint32_t channelMask) { AddChannelsWithFormats(channelMask, kDefaultVertexFormats); }

// Neither unshares the data nor marks anything dirty; SetVertices, which gets here through
// AddChannels, does both around the call. The layout is chosen from old and new channels together,
// since an added channel can change which streams the others use.
void Mesh::AddChannelsWithFormats(uint32_t channelMask, const VertexAttributeFormats& formats)
{
    VertexData& vertices = m_SharedMeshData->m_VertexData;
    vertices.Resize(vertices.GetVertexCount(), channelMask, 0, ChooseStreamsLayout(channelMask | vertices.GetChannelMask()), formats);
    CheckDataSize();
}

// Like the other channel helpers, leaves unsharing and dirty marking to the caller. The layout is
// chosen for what remains: once the blend indices go, the mesh may no longer count as skinned.
void Mesh::RemoveChannels(uint32_t channelMask)
{
    VertexData& vertices = m_SharedMeshData->m_VertexData;
    const uint32_t remaining = vertices.GetChannelMask() & ~channelMask;
    vertices.Resize(vertices.GetVertexCount(), 0, channelMask, ChooseStreamsLayout(remaining), kDefaultVertexFormats);
}

// Warns from exactly 4 GB upwards but refuses nothing; the resize has already happened when this
// runs.
void Mesh::CheckDataSize()
{
    if (GetVertexData().GetDataSize() >= (uint64_t(1) << 32))
        LogScriptFormat(kLogScriptingWarning, GetInstanceID(), "Mesh '%s' data size is too large (>4GB), the mesh might not work properly",
                        GetName());
}

// The common last step of the setters. The dirty flags mark device data as out of date, while a
// change to positions or indices also reaches the collision mesh and the bone bounds. A colour
// change therefore leaves both alone.
void Mesh::SetChannelsDirty(uint32_t changedChannels, bool indicesChanged, int32_t options)
{
    if (changedChannels != 0)
        m_DirtyFlags |= kVertexDataDirty;
    if (indicesChanged)
        m_DirtyFlags |= kIndexDataDirty;
    if (indicesChanged || (changedChannels & kPositionBit))
    {
        m_CollisionMesh.MarkDirty();
        if (!(options & kMeshUpdateDontResetBoneBounds))
            m_BonesAABB.clear();
    }
    // Comes last, so whoever is notified finds the flags and the cleared bounds already in place.
    if (!(options & kMeshUpdateDontNotify))
        NotifyDataChanged();
}

// Naming the channels as both added and dropped replaces them with channels of the new format.
// Callers write the values afterwards and must not rely on the old ones.
void Mesh::ReplaceChannelsWithFormats(uint32_t channelMask, const VertexAttributeFormats& formats)
{
    VertexData& vertices = m_SharedMeshData->m_VertexData;
    vertices.Resize(vertices.GetVertexCount(), channelMask, channelMask, ChooseStreamsLayout(channelMask | vertices.GetChannelMask()), formats);
    CheckDataSize();
}

// Expects one tightly packed element per vertex, already in the channel's format: nothing is
// converted here. The channel must have been given that format first, or the copy would run into
// its neighbours or leave part of an element stale.
void Mesh::CopyIntoChannel(int32_t channel, const void* source, uint32_t elementSize)
{
    VertexData& vertices = m_SharedMeshData->m_VertexData;
    const uint32_t stride = vertices.GetChannelStride(channel);
    uint8_t* destination = vertices.GetChannelPtr(channel);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    if (destination == nullptr)
        return;
    // Equal sizes mean the channel has its stream to itself and one block copy will do. Normals of
    // 12 bytes in a 24-byte stride shared with positions are copied one by one, each step skipping
    // the other 12 bytes. The product is taken in 64 bits so large meshes do not wrap.
    if (stride == elementSize)
    {
        std::memcpy(destination, from, uint64_t(elementSize) * vertices.GetVertexCount());
        return;
    }
    for (uint32_t v = 0; v < vertices.GetVertexCount(); ++v, destination += stride, from += elementSize)
        std::memcpy(destination, from, elementSize);
}

// Sets the vertex count as well as the positions: the other channels grow or shrink with it. Null
// positions with a count resize the mesh and make sure a position channel exists, without writing
// to it.
void Mesh::SetVertices(const float* positions, uint32_t count, int32_t options)
{
    const uint32_t before = GetVertexCount();
    // Tested before the data is unshared, so a refusal changes nothing. Growing needs no test, as
    // indices valid for fewer vertices stay valid for more.
    if (count < before && !IndicesWithinVertexCount(count))
    {
        LogScriptFormat(kLogError, GetInstanceID(),
                        "Mesh.vertices is too small. The supplied vertex array has less vertices than are referenced by the triangles array.");
        return;
    }
    UnshareMeshData();
    // Taken after unsharing; a reference from before could still name the data other meshes share.
    VertexData& vertices = m_SharedMeshData->m_VertexData;
    if (count != before)
    {
        const uint32_t others = vertices.GetChannelMask() & ~kPositionBit;
        ResizeVertices(count, vertices.GetChannelMask() | kPositionBit);
        // The new vertices have no values in the other channels yet. Growing from 4 to 10 fills
        // vertices 4 to 9 of those channels; the positions are left to the copy below.
        if (count > before && before != 0 && others != 0)
            InitVertexChannels(before, count - before, others, vertices);
    }
    if (positions != nullptr)
        ReplaceChannelsWithFormats(kPositionBit, FormatsWith(kVertexAttributePosition, MakeVertexFormatWord(kVertexFormatFloat, 3)));
    else
        AddChannels(kPositionBit);

    const uint32_t copied = std::min(GetVertexCount(), count);
    const uint32_t stride = vertices.GetChannelStride(kVertexAttributePosition);
    uint8_t* destination = vertices.GetChannelPtr(kVertexAttributePosition);
    if (destination != nullptr && positions != nullptr)
    {
        // A stride of 12 means positions are alone in their stream and go over in one copy;
        // otherwise three floats are placed at each stride.
        if (stride == 12)
            std::memcpy(destination, positions, uint64_t(copied) * 12);
        else
            for (uint32_t v = 0; v < copied; ++v)
                std::memcpy(destination + uint64_t(v) * stride, positions + 3 * v, 12);
    }
    SetChannelsDirty(kPositionBit, false, options);
    // Runs only when the vertex count changed. Replacing positions one for one leaves the stored
    // bounds as they were, so a caller that needs new ones must recalculate them.
    if (!(options & kMeshUpdateDontRecalculateBounds) && copied != before)
        RecalculateBounds(options);
}

// Shared by the setters of normals, tangents, colours and UVs, byte colours included despite the
// name. The format word and element size must describe the same element, such as three floats and
// 12 bytes. A null source or a zero count removes the channel; a count other than the vertex count
// is logged and leaves the channel alone.
void Mesh::SetFloatChannel(int32_t channel, uint16_t formatWord, const void* source, uint32_t elementSize, uint32_t count, int32_t options)
{
    UnshareMeshData();
    const uint32_t bit = ChannelBit(channel);
    if (source == nullptr || count == 0)
    {
        RemoveChannels(bit);
    }
    else
    {
        if (count != GetVertexCount())
        {
            LogScriptFormat(kLogError, GetInstanceID(),
                            "Mesh.%s is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array.",
                            kChannelAccessNames[channel]);
            return;
        }
        // The channel takes its new format before the copy, since CopyIntoChannel reads the stride
        // this step produces.
        ReplaceChannelsWithFormats(bit, FormatsWith(channel, formatWord));
        CopyIntoChannel(channel, source, elementSize);
    }
    SetChannelsDirty(bit, false, options);
}

void Mesh::SetNormals(const float* normals, uint32_t count, int32_t options)
{
    SetFloatChannel(kVertexAttributeNormal, MakeVertexFormatWord(kVertexFormatFloat, 3), normals, 12, count, options);
}

void Mesh::SetTangents(const float* tangents, uint32_t count, int32_t options)
{
    SetFloatChannel(kVertexAttributeTangent, MakeVertexFormatWord(kVertexFormatFloat, 4), tangents, 16, count, options);
}

void Mesh::SetColors(const float* colors, uint32_t count, int32_t options)
{
    SetFloatChannel(kVertexAttributeColor, MakeVertexFormatWord(kVertexFormatFloat, 4), colors, 16, count, options);
}

void Mesh::SetColors32(const uint8_t* colors, uint32_t count, int32_t options)
{
    SetFloatChannel(kVertexAttributeColor, MakeVertexFormatWord(kVertexFormatUNorm8, 4), colors, 4, count, options);
}

// A UV index or dimension out of range is ignored without a message. Index 2 with dimension 3
// writes the third UV channel from 12-byte elements.
void Mesh::SetUv(int32_t uvIndex, int32_t dimension, const float* uvs, uint32_t count, int32_t options)
{
    if (uvIndex < 0 || uvIndex > 7 || dimension < 1 || dimension > 4)
        return;
    SetFloatChannel(kVertexAttributeTexCoord0 + uvIndex, MakeVertexFormatWord(kVertexFormatFloat, uint32_t(dimension)), uvs,
                    4 * uint32_t(dimension), count, options);
}

// Copies raw bytes into one stream with no regard to its channels, so the caller's elements must
// match the stream's stride and formats. Start and count are in elements, not bytes.
void Mesh::SetVertexData(const void* source, uint32_t elementSize, uint32_t elementCount, uint32_t start, uint32_t stream, int32_t options)
{
    if (stream >= kMaxVertexDataStreams)
    {
        LogScriptFormat(kLogError, GetInstanceID(), "Invalid stream index in SetVertexData");
        return;
    }
    const VertexData& current = GetVertexData();
    // Widened before multiplying, so 32-bit products cannot wrap. With 100 vertices of 32 bytes
    // the stream holds 3200: ten elements from start 90 end exactly there, while start 91 gives
    // offset 2912, above the 2880 allowed, and is refused.
    const uint64_t bytes = uint64_t(elementSize) * elementCount;
    const uint64_t offset = uint64_t(elementSize) * start;
    const uint64_t streamSize = uint64_t(current.GetVertexCount()) * current.GetStream(int32_t(stream)).stride;
    // Compared without the sum: a script's negative sizes taken unsigned can make it wrap to a range that seems to fit.
    if (bytes > streamSize || offset > streamSize - bytes)
    {
        LogScriptFormat(kLogError, GetInstanceID(),
                        "SetVertexData() with out-of-bounds arguments; would need to copy %zu bytes at offset %zu into a %zu byte buffer",
                        size_t(bytes), size_t(offset), size_t(streamSize));
        return;
    }
    UnshareMeshData();
    // Fetched again because unsharing may have replaced the data that `current` refers to.
    VertexData& vertices = m_SharedMeshData->m_VertexData;
    if (bytes != 0 && vertices.GetDataPtr() != nullptr)
        std::memcpy(vertices.GetStreamPtr(int32_t(stream)) + offset, source, bytes);
    // New skin bytes: the largest bone index and the weight caches were taken from the old ones.
    if (vertices.GetStream(int32_t(stream)).channelMask & kSkinMask)
        ClearSkinCaches();
    // Raw bytes may touch any channel of the stream, so all of them count as changed. If positions
    // are among them, the collision mesh and bone bounds are invalidated too.
    SetChannelsDirty(vertices.GetStream(int32_t(stream)).channelMask, false, options);
}

// Lays a one-channel vertex layout over the caller's memory and lets CopyVertexChannel copy from
// the mesh's layout to that one. The destination must hold an element of the requested format for
// each vertex. When the mesh has no vertex data in memory, the destination is left untouched
// rather than zeroed.
void Mesh::ReadChannel(int32_t channel, uint16_t formatWord, void* destination) const
{
    const VertexData& vertices = GetVertexData();
    VertexData view;
    view.InitSingleChannel(vertices.GetVertexCount(), channel, formatWord);
    view.SetExternalData(destination);
    // No vertices: the caller's array may be empty, its pointer null.
    if (vertices.GetDataPtr() == nullptr || vertices.GetVertexCount() == 0)
        return;
    if (!vertices.GetChannel(channel).IsValid())
    {
        // A channel the mesh lacks reads as zeros.
        std::memset(destination, 0, view.GetDataSize());
        return;
    }
    CopyVertexChannel(vertices.GetVertexCount(), channel, vertices.GetStreams(), vertices.GetChannels(), vertices.GetDataPtr(), 0, channel,
                      view.GetStreams(), view.GetChannels(), static_cast<uint8_t*>(destination), 0);
}

void Mesh::GetVerticesFloat3(float* destination) const
{
    ReadChannel(kVertexAttributePosition, MakeVertexFormatWord(kVertexFormatFloat, 3), destination);
}

void Mesh::GetColors32(uint8_t* destination) const
{
    const VertexData& vertices = GetVertexData();
    const ChannelInfo& color = vertices.GetChannel(kVertexAttributeColor);
    // Colours already stored as four bytes are copied as they are; other formats, and a missing
    // channel, go through ReadChannel.
    if (color.format == kVertexFormatUNorm8 && color.GetDimension() == 4 && vertices.GetDataPtr() != nullptr)
    {
        const uint8_t* from = vertices.GetChannelPtr(kVertexAttributeColor);
        for (uint32_t v = 0; v < vertices.GetVertexCount(); ++v)
            std::memcpy(destination + 4 * v, from + uint64_t(v) * vertices.GetChannelStride(kVertexAttributeColor), 4);
        return;
    }
    ReadChannel(kVertexAttributeColor, MakeVertexFormatWord(kVertexFormatUNorm8, 4), destination);
}

void Mesh::GetColorsFloat(float* destination) const
{
    const VertexData& vertices = GetVertexData();
    const ChannelInfo& color = vertices.GetChannel(kVertexAttributeColor);
    // Stored bytes are scaled here directly: 255 becomes 1.0 and 51 becomes 0.2.
    if (color.format == kVertexFormatUNorm8 && color.GetDimension() == 4 && vertices.GetDataPtr() != nullptr)
    {
        const uint8_t* from = vertices.GetChannelPtr(kVertexAttributeColor);
        for (uint32_t v = 0; v < vertices.GetVertexCount(); ++v)
            for (uint32_t c = 0; c < 4; ++c)
                destination[4 * v + c] = from[uint64_t(v) * vertices.GetChannelStride(kVertexAttributeColor) + c] / 255.0f;
        return;
    }
    ReadChannel(kVertexAttributeColor, MakeVertexFormatWord(kVertexFormatFloat, 4), destination);
}

void Mesh::GetUvFloat(int32_t uvIndex, int32_t dimension, float* destination) const
{
    ReadChannel(kVertexAttributeTexCoord0 + uvIndex, MakeVertexFormatWord(kVertexFormatFloat, uint32_t(dimension)), destination);
}

// Colours ignore the dimension, and any non-zero format selects bytes over floats. Other channels
// come back as floats of the requested dimension, so the destination must be sized for that
// dimension rather than for the stored one. A dimension of 1 is turned away here, although SetUv
// accepts it.
void Mesh::GetArrayFromChannel(int32_t channel, int32_t format, int32_t dimension, void* destination) const
{
    if (channel == kVertexAttributeColor)
    {
        if (format != 0)
            GetColors32(static_cast<uint8_t*>(destination));
        else
            GetColorsFloat(static_cast<float*>(destination));
        return;
    }
    if (dimension < 2 || dimension > 4)
        return;
    // Reflection lets a script pass any number: one outside the channels reads as a missing channel.
    if (channel < 0 || channel >= kVertexAttributeCount)
    {
        if (GetVertexCount() != 0)
            std::memset(destination, 0, size_t(GetVertexCount()) * 4 * uint32_t(dimension));
        return;
    }
    ReadChannel(channel, MakeVertexFormatWord(kVertexFormatFloat, uint32_t(dimension)), destination);
}

// The bytes one element takes in a script's array, used to turn a start index into an offset.
// Positions, normals and tangents have fixed sizes whatever dimension is passed. Blend channels
// and bad dimensions give 0, so no offset is applied for them.
uint32_t Mesh::ChannelArrayElementSize(int32_t channel, int32_t format, int32_t dimension)
{
    switch (channel)
    {
        case kVertexAttributePosition:
        case kVertexAttributeNormal: return 12;
        case kVertexAttributeTangent: return 16;
        case kVertexAttributeColor: return format != 0 ? 4 : 16;
        default:
            return channel >= kVertexAttributeTexCoord0 && channel <= kVertexAttributeTexCoord7 && dimension >= 1 && dimension <= 4
                       ? 4 * uint32_t(dimension)
                       : 0;
    }
}

void Mesh::SetArrayForChannel(int32_t channel, int32_t format, int32_t dimension, const void* source, int32_t start, int32_t count,
                              int32_t options)
{
    // A number outside the channels (reachable by reflection) names nothing to set.
    if (channel < 0 || channel >= kVertexAttributeCount)
        return;
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    // A null source stays null whatever the start, because the setters take null as a request of
    // its own. A start of 10 in an array of normals skips 120 bytes. The start must not be
    // negative, as it is converted to an unsigned size.
    const uint8_t* from = bytes == nullptr ? nullptr : bytes + size_t(start) * ChannelArrayElementSize(channel, format, dimension);
    switch (channel)
    {
        case kVertexAttributePosition: SetVertices(reinterpret_cast<const float*>(from), uint32_t(count), options); return;
        case kVertexAttributeNormal: SetNormals(reinterpret_cast<const float*>(from), uint32_t(count), options); return;
        case kVertexAttributeTangent: SetTangents(reinterpret_cast<const float*>(from), uint32_t(count), options); return;
        case kVertexAttributeColor:
            if (format != 0)
                SetColors32(from, uint32_t(count), options);
            else
                SetColors(reinterpret_cast<const float*>(from), uint32_t(count), options);
            return;
        // Blend channels cannot be set through this path; the call logs an error and changes
        // nothing.
        case kVertexAttributeBlendWeight:
        case kVertexAttributeBlendIndices: LogScriptFormat(kLogError, GetInstanceID(), "Mesh component setting not implemented"); return;
        default:
            // Only UV channels are left at this point. A null array passes a count of 0, which
            // removes the UV set.
            SetUv(channel - kVertexAttributeTexCoord0, dimension, reinterpret_cast<const float*>(from), bytes == nullptr ? 0 : uint32_t(count), options);
            return;
    }
}

void Mesh::PrintErrorCantAccessChannel(int32_t channel) const
{
    // A number outside the channels has no name in the table, so 20 is reported as "attribute 20".
    const std::string name = channel >= 0 && channel < kVertexAttributeCount ? std::string(kChannelAccessNames[channel])
                                                                             : "attribute " + std::to_string(channel);
    LogScriptFormat(kLogError, GetInstanceID(),
                    "Not allowed to access %s on mesh '%s' (isReadable is false; Read/Write must be enabled in import settings)",
                    name.c_str(), GetName());
}

bool Mesh::HasVertexAttribute(int32_t channel) const { return ScriptChannel(GetVertexData(), channel).IsValid(); }

int32_t Mesh::GetVertexAttributeDimension(int32_t channel) const { return ScriptChannel(GetVertexData(), channel).GetDimension(); }

int32_t Mesh::GetVertexAttributeFormat(int32_t channel) const { return ScriptChannel(GetVertexData(), channel).format; }

// A missing channel gives -1, since 0 is a real stream number; the offset query below does the
// same.
int32_t Mesh::GetVertexAttributeStream(int32_t channel) const
{
    const ChannelInfo& info = ScriptChannel(GetVertexData(), channel);
    return info.IsValid() ? info.stream : -1;
}

int32_t Mesh::GetVertexAttributeOffset(int32_t channel) const
{
    const ChannelInfo& info = ScriptChannel(GetVertexData(), channel);
    return info.IsValid() ? info.offset : -1;
}

int32_t Mesh::GetVertexBufferStride(int32_t stream) const
{
    return stream >= 0 && stream < kMaxVertexDataStreams ? int32_t(GetVertexData().GetStream(stream).stride) : 0;
}

int32_t Mesh::GetVertexAttributeCount() const
{
    int32_t count = 0;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
        count += GetVertexData().GetChannel(channel).IsValid() ? 1 : 0;
    return count;
}

// The index counts the channels the mesh has, in channel order, and is not a channel number. With
// positions, normals and the first UV set, index 2 yields the UV set, channel 4. A bad index sets
// the exception and returns a descriptor whose attribute is -1.
VertexAttributeDescriptor Mesh::GetVertexAttribute(int32_t index, ScriptingExceptionPtr* exception) const
{
    VertexAttributeDescriptor descriptors[kVertexAttributeCount];
    const int32_t count = GetVertexAttributes(descriptors, kVertexAttributeCount);
    if (index < 0 || index >= count)
    {
        *exception = ScriptingCreateArgumentException("Bad mesh attribute index (%i).", index);
        return {-1, 0, 0, 0};
    }
    return descriptors[index];
}

// Fills the descriptors in channel order and stops quietly at the capacity; the return value is
// how many were written.
int32_t Mesh::GetVertexAttributes(VertexAttributeDescriptor* destination, int32_t capacity) const
{
    const VertexData& vertices = GetVertexData();
    int32_t written = 0;
    for (int32_t channel = 0; channel < kVertexAttributeCount && written < capacity; ++channel)
    {
        const ChannelInfo& info = vertices.GetChannel(channel);
        if (!info.IsValid())
            continue;
        int32_t stream = -1;
        // The stream is the first whose channel mask contains the channel; it stays -1 if none
        // does.
        for (int32_t s = 0; s < kMaxVertexDataStreams && stream < 0; ++s)
        {
            if (vertices.GetStream(s).channelMask & ChannelBit(channel))
                stream = s;
        }
        destination[written++] = {channel, info.format, info.GetDimension(), stream};
    }
    return written;
}

// The request is parsed in full before the mesh is touched, so a refusal sets the exception and
// leaves the mesh as it was. Attributes in an unusual order are accepted with a warning that lists
// the order used. An empty descriptor list leaves the mesh without channels.
void Mesh::SetVertexBufferParams(uint32_t vertexCount, const VertexAttributeDescriptor* descriptors, int32_t count,
                                 ScriptingExceptionPtr* exception)
{
    VertexLayoutRequest request;
    const core::string refusal = ParseVertexAttributeDescriptors(vertexCount, descriptors, count, GetGraphicsCaps().maxGraphicsBufferSize, request);
    if (!refusal.empty())
    {
        *exception = ScriptingCreateArgumentException("%s", refusal.c_str());
        return;
    }
    if (request.outOfOrder)
    {
        std::string names;
        for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
        {
            if (request.channelMask & ChannelBit(channel))
                names.append(names.empty() ? "" : ", ").append(kVertexChannelNames[channel]);
        }
        LogScriptFormat(kLogScriptingWarning, GetInstanceID(),
                        "Mesh vertex buffer attributes were supplied in non-standard order. Layout was adjusted to this order: %s.", names.c_str());
    }
    UnshareMeshData();
    // Skin channels described anew or dropped: the skin caches describe the old records.
    if ((request.channelMask | GetVertexData().GetChannelMask()) & kSkinMask)
        ClearSkinCaches();
    // The mask is passed a second time as the conversion mask, so new formats and streams take
    // effect even if count and channels are unchanged. The layout goes in directly because
    // ResizeVertices would choose its own.
    ResizeVerticesWithLayout(vertexCount, request.channelMask, request.channelMask, request.formats, request.layout);
}

// Checks the descriptors and fills the request without touching a mesh. An empty string means
// success; after a refusal the request may be partly filled and must not be used.
core::string ParseVertexAttributeDescriptors(uint32_t vertexCount, const VertexAttributeDescriptor* descriptors, int32_t count,
                                             uint64_t maxBufferSize, VertexLayoutRequest& request)
{
    request = VertexLayoutRequest();
    int32_t streams[kVertexAttributeCount] = {};
    uint64_t strideSums[kMaxVertexDataStreams] = {};
    int32_t lastInStream[kMaxVertexDataStreams] = {-1, -1, -1, -1};
    for (int32_t i = 0; i < count; ++i)
    {
        const VertexAttributeDescriptor& d = descriptors[i];
        // The unsigned cast turns a negative attribute into a huge number, so one comparison
        // covers both ends.
        if (uint32_t(d.attribute) >= kVertexAttributeCount)
            return FormatToString("Invalid vertex attribute type (%i)", d.attribute);
        if (d.format < 0 || d.format >= kVertexFormatCount)
            return FormatToString("Invalid vertex attribute format value (%i)", d.format);
        if (d.dimension < 1 || d.dimension > 4)
            return FormatToString("Invalid vertex attribute dimension value (%i, should be [1,4])", d.dimension);
        if (uint32_t(d.stream) >= kMaxVertexDataStreams)
            return FormatToString("Invalid vertex attribute stream value (%i, should be [0,%i])", d.stream, 3);
        // Three one-byte components take 3 bytes and are refused, four take 4 and pass.
        const uint32_t size = GetVertexFormatSize(uint32_t(d.format)) * uint32_t(d.dimension);
        if (size % 4 != 0)
            return FormatToString("Invalid vertex attribute format+dimension value (%s x %i, data size must be multiple of 4)",
                                  kVertexFormatNames[d.format], d.dimension);
        // A repeated attribute takes the later description; its size stays counted in the earlier stream.
        request.formats.words[d.attribute] = MakeVertexFormatWord(uint32_t(d.format), uint32_t(d.dimension));
        streams[d.attribute] = d.stream;
        strideSums[d.stream] += size;
        // Order matters within a stream only: UV0 followed by normals in stream 0 sets the flag,
        // while the same two in different streams do not.
        if (d.attribute < lastInStream[d.stream])
            request.outOfOrder = true;
        lastInStream[d.stream] = d.attribute;
    }
    for (int32_t s = 0; s < kMaxVertexDataStreams; ++s)
    {
        // The limit applies to each stream separately, not to their sum. Positions and normals of
        // 12 bytes each in one stream make a stride of 24, so 1000 vertices need 24000 bytes.
        const uint64_t streamSize = uint64_t(vertexCount) * strideSums[s];
        if (streamSize > maxBufferSize)
            return FormatToString("Mesh vertex buffer stream %i is too large: max. %s, was %s (%zi vertices x %zi stride)", s,
                                  FormatMemorySize(int64_t(maxBufferSize)).c_str(), FormatMemorySize(int64_t(streamSize)).c_str(),
                                  ssize_t(vertexCount), ssize_t(strideSums[s]));
    }
    int32_t entry = 0;
    // Walking the channels in number order gives the layout its standard order, whatever order the
    // descriptors came in.
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        // A high byte of zero in the format word marks a channel that no descriptor named.
        if ((request.formats.words[channel] >> 8) == 0)
            continue;
        request.channelMask |= ChannelBit(channel);
        // Packed as in ChooseStreamsLayout: UV0, channel 4, in stream 1 becomes 0x14.
        request.layout.entries[entry++] = static_cast<uint8_t>((streams[channel] << 4) | channel);
    }
    return core::string();
}
