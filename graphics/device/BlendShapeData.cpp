/*
 * Converts a frame's blend shape deltas between dense per-vertex arrays and one sparse entry list
 * shared by the frames, and fills in and looks up named channels. Appending drops vertices that
 * barely move and records the frame's slice of the list; expanding zeroes the outputs, then
 * scatters that slice back by vertex index. Channel lookups scan in order, so among duplicates the
 * lowest index wins.
 */
#include "graphics/device/BlendShapeData.h"

#include <cstring>

#include "core/utilities/Crc32.h"

namespace
{
// Compares squared lengths, which needs no square root: the limit 1e-10 is a length of 0.00001, so
// (0.00002, 0, 0) counts and (0.000005, 0, 0) does not.
bool Counts(const Vector3f& delta) { return delta.x * delta.x + delta.y * delta.y + delta.z * delta.z > kBlendShapeDeltaEpsilonSqr; }
} // namespace

void ExpandBlendShapeFrame(Vector3f* positions, Vector3f* normals, Vector3f* tangents, const dynamic_array<BlendShapeVertex>& vertices,
                           const MeshBlendShape& frame, uint32_t vertexCount)
{
    for (Vector3f* output : {positions, normals, tangents})
    {
        if (output != nullptr)
            std::memset(static_cast<void*>(output), 0, sizeof(Vector3f) * size_t(vertexCount));
    }
    // Each entry's index must be below vertexCount, the size to which the outputs were cleared.
    for (uint32_t i = frame.firstVertex; i < frame.firstVertex + frame.vertexCount; ++i)
    {
        const BlendShapeVertex& entry = vertices[i];
        positions[entry.index] = entry.vertex;
        if (normals != nullptr && frame.hasNormals)
            normals[entry.index] = entry.normal;
        if (tangents != nullptr && frame.hasTangents)
            tangents[entry.index] = entry.tangent;
    }
}

void AppendBlendShapeFrameVertices(const Vector3f* positions, const Vector3f* normals, const Vector3f* tangents,
                                   dynamic_array<BlendShapeVertex>& vertices, MeshBlendShape& frame, uint32_t vertexCount)
{
    frame.firstVertex = static_cast<uint32_t>(vertices.size());
    frame.hasNormals = false;
    frame.hasTangents = false;
    vertices.reserve(vertices.size() + vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i)
    {
        const bool normal = normals != nullptr && Counts(normals[i]);
        const bool tangent = tangents != nullptr && Counts(tangents[i]);
        frame.hasNormals = frame.hasNormals || normal;
        frame.hasTangents = frame.hasTangents || tangent;
        if (!normal && !tangent && !Counts(positions[i]))
            continue;
        // Once one delta counts, every supplied delta of the vertex is stored, even those below
        // the threshold.
        BlendShapeVertex entry;
        entry.index = i;
        entry.vertex = positions[i];
        if (normals != nullptr)
            entry.normal = normals[i];
        if (tangents != nullptr)
            entry.tangent = tangents[i];
        vertices.push_back(entry);
    }
    // With 10 entries already stored and 3 added, firstVertex is 10 and vertexCount 3; a frame
    // that moves nothing gets 0.
    frame.vertexCount = static_cast<uint32_t>(vertices.size()) - frame.firstVertex;
}

void InitBlendShapeChannel(const char* name, int32_t frameIndex, int32_t frameCount, MeshBlendShapeChannel& channel)
{
    channel.name.AssignCString(name, MemLabelIdentifier::Geometry);
    // Hashes the name's bytes without the terminator, so a hash passed to the lookup must be
    // computed the same way.
    channel.nameHash = Crc32Finish(Crc32Update(Crc32Begin(), name, std::strlen(name)));
    channel.frameIndex = frameIndex;
    channel.frameCount = frameCount;
}

const char* GetBlendShapeChannelName(const BlendShapeData& data, int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= data.channels.size())
        return "";
    const char* name = data.channels[index].name.c_str();
    return name != nullptr ? name : "";
}

int32_t FindBlendShapeChannelByName(const BlendShapeData& data, const char* name)
{
    for (size_t i = 0; i < data.channels.size(); ++i)
    {
        const char* channelName = data.channels[i].name.c_str();
        // A null stored name is compared as an empty one, since strcmp needs a valid pointer.
        if (std::strcmp(channelName != nullptr ? channelName : "", name) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t FindBlendShapeChannelByHash(const BlendShapeData& data, uint32_t hash)
{
    for (size_t i = 0; i < data.channels.size(); ++i)
    {
        if (data.channels[i].nameHash == hash)
            return static_cast<int32_t>(i);
    }
    return -1;
}
