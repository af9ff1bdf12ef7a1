/*
 * Turns channel weights into a list of weighted frames and adds the deltas of those frames to
 * vertices. GetActiveBlendShapeFrames makes the list; ApplyBlendShapes then walks whole frames
 * over a copied vertex buffer, while SampleBlendShapes looks up just four vertices in each frame.
 * Both rely on data that CheckBlendShapeData accepts: frames inside their arrays, rising full
 * weights and records sorted by vertex index. AddBlendShapeReach works apart from the weights and
 * bounds how far the shapes can move each vertex.
 */
#include "graphics/meshes/BlendShapeEvaluation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float kNegligibleWeight = 1e-6f;
constexpr float kReachesUpperFrame = 0.999999f;

// Goes through memcpy because the target is a raw byte address in a vertex, which need not be
// aligned for float.
void AddScaled(uint8_t* target, const Vector3f& delta, float weight)
{
    float value[3];
    std::memcpy(value, target, sizeof value);
    value[0] += delta.x * weight;
    value[1] += delta.y * weight;
    value[2] += delta.z * weight;
    std::memcpy(target, value, sizeof value);
}
} // namespace

// Appends to the list without clearing it, at most two frames per channel. Channels beyond the
// shorter of channelCount and the stored channels are ignored.
void GetActiveBlendShapeFrames(dynamic_array<ActiveBlendShapeFrame>& frames, const BlendShapeData& shapes, uint32_t channelCount,
                               const float* channelWeights, float minimumWeight, float maximumWeight)
{
    frames.reserve(frames.size() + std::min<size_t>(shapes.shapes.size(), 2 * size_t(channelCount)));
    for (uint32_t i = 0; i < channelCount && i < shapes.channels.size(); ++i)
    {
        const MeshBlendShapeChannel& channel = shapes.channels[i];
        const int32_t first = channel.frameIndex;
        const int32_t count = channel.frameCount;
        if (count <= 0)
            continue;
        const float* full = shapes.fullWeights.data() + first;
        // Just the lower limit applies to the weight itself. The upper limit is applied to the
        // resulting factors, because full weights may be on another scale, such as 100.
        const float weight = std::max(channelWeights[i], minimumWeight);
        // Below the first full weight the frame fades in from the undeformed mesh: weight 50
        // against a full weight of 100 gives 0.5. A lone frame also takes larger weights here, so
        // 150 gives 1.5, cut to maximumWeight.
        if (weight < full[0] || count == 1)
        {
            const float t = std::max(std::min(weight / full[0], maximumWeight), minimumWeight);
            // The absolute value keeps negative factors, which a negative minimumWeight allows.
            if (std::fabs(t) > kNegligibleWeight)
                frames.push_back({first, t});
            continue;
        }
        int32_t j = 0;
        // Finds the pair of frames around the weight, stopping at the last pair so that j + 1
        // stays valid. With full weights 25, 50 and 100, weight 75 gives j = 1 and t = 0.5, so
        // both frames get 0.5. Weight 150 gives t = 2: the lower frame is dropped and the upper
        // one gets maximumWeight.
        while (j + 1 < count - 1 && full[j + 1] < weight)
            ++j;
        const float t = (weight - full[j]) / (full[j + 1] - full[j]);
        if (t < kReachesUpperFrame)
            frames.push_back({first + j, 1.0f - t});
        if (t > kNegligibleWeight)
            frames.push_back({first + j + 1, std::min(t, maximumWeight)});
    }
}

void ApplyBlendShapeFrame(const MeshBlendShape& shape, const BlendShapeData& shapes, const BlendShapeDeformation& input, uint8_t* destination,
                          float weight)
{
    const BlendShapeVertex* deltas = shapes.vertices.data() + shape.firstVertex;
    const bool normals = input.hasNormals && shape.hasNormals;
    // Tangents require normals as well, since the fixed offset of 24 holds only when a normal sits
    // at byte 12.
    const bool tangents = normals && input.hasTangents && shape.hasTangents;
    for (uint32_t i = 0; i < shape.vertexCount; ++i)
    {
        const BlendShapeVertex& delta = deltas[i];
        uint8_t* vertex = destination + size_t(input.stride) * delta.index;
        AddScaled(vertex, delta.vertex, weight);
        if (normals)
            AddScaled(vertex + 12, delta.normal, weight);
        if (tangents)
            AddScaled(vertex + 24, delta.tangent, weight);
    }
}

void ApplyBlendShapes(const BlendShapeDeformation& input, uint8_t* destination)
{
    // The copy comes first because frames add to what the destination holds. The two buffers must
    // not overlap.
    std::memcpy(destination, input.source, size_t(input.stride) * input.vertexCount);
    dynamic_array<ActiveBlendShapeFrame> frames(MemLabelIdentifier::TempAlloc);
    GetActiveBlendShapeFrames(frames, *input.shapes, input.channelCount, input.channelWeights, input.minimumWeight, input.maximumWeight);
    for (const auto& [frame, weight] : frames)
        ApplyBlendShapeFrame(input.shapes->shapes[frame], *input.shapes, input, destination, weight);
}

void SampleBlendShapeFrame(const MeshBlendShape& shape, const BlendShapeData& shapes, const BlendShapeDeformation& input, const uint32_t indices[4],
                           float positions[12], float normals[12], float weight)
{
    const BlendShapeVertex* first = shapes.vertices.data() + shape.firstVertex;
    const BlendShapeVertex* last = first + shape.vertexCount;
    for (int lane = 0; lane < 4; ++lane)
    {
        BlendShapeVertex key;
        key.index = indices[lane];
        // Only the key's index is set, as the comparison reads nothing else. The search needs the
        // records in ascending index order.
        const BlendShapeVertex* found = std::lower_bound(first, last, key, CompareBlendShapeVertexIndex);
        if (found == last || found->index != indices[lane])
            continue;
        // Lane 2's y, for example, is element 4 * 1 + 2 = 6.
        for (int axis = 0; axis < 3; ++axis)
            positions[4 * axis + lane] += found->vertex[axis] * weight;
        if (input.hasNormals && shape.hasNormals)
        {
            for (int axis = 0; axis < 3; ++axis)
                normals[4 * axis + lane] += found->normal[axis] * weight;
        }
    }
}

void SampleBlendShapes(const BlendShapeDeformation& input, const uint32_t indices[4], float positions[12], float normals[12])
{
    dynamic_array<ActiveBlendShapeFrame> frames(MemLabelIdentifier::TempAlloc);
    GetActiveBlendShapeFrames(frames, *input.shapes, input.channelCount, input.channelWeights, input.minimumWeight, input.maximumWeight);
    for (const auto& [frame, weight] : frames)
        SampleBlendShapeFrame(input.shapes->shapes[frame], *input.shapes, input, indices, positions, normals, weight);
}

void AddBlendShapeReach(const BlendShapeData& shapes, uint32_t vertexCount, Vector3f* low, Vector3f* high)
{
    dynamic_array<Vector3f> shapeLow(MemLabelIdentifier::TempAlloc);
    dynamic_array<Vector3f> shapeHigh(MemLabelIdentifier::TempAlloc);
    // Both corners start at zero, so the undeformed position always stays within the reach.
    shapeLow.resize_initialized(vertexCount, Vector3f());
    shapeHigh.resize_initialized(vertexCount, Vector3f());
    // Lists the vertices to reset after each channel, which spares a pass over all vertexCount
    // entries.
    dynamic_array<uint32_t> touched(MemLabelIdentifier::TempAlloc);
    for (const MeshBlendShapeChannel& channel : shapes.channels)
    {
        // Frame ranges, record ranges and vertex indices are clamped or skipped here instead of
        // being taken as valid.
        const size_t firstFrame = size_t(std::max(channel.frameIndex, 0));
        const size_t endFrame = std::min(firstFrame + size_t(std::max(channel.frameCount, 0)), shapes.shapes.size());
        for (size_t f = firstFrame; f < endFrame; ++f)
        {
            const MeshBlendShape& frame = shapes.shapes[f];
            const size_t end = std::min(size_t(frame.firstVertex) + frame.vertexCount, shapes.vertices.size());
            for (size_t i = frame.firstVertex; i < end; ++i)
            {
                const BlendShapeVertex& entry = shapes.vertices[i];
                if (entry.index >= vertexCount)
                    continue;
                touched.push_back(entry.index);
                for (int axis = 0; axis < 3; ++axis)
                {
                    // Frames of one channel widen the reach, they do not sum: x deltas of 2 and 5
                    // give a high of 5. Another channel reaching 3 then raises the total to 8.
                    shapeLow[entry.index][axis] = std::min(shapeLow[entry.index][axis], entry.vertex[axis]);
                    shapeHigh[entry.index][axis] = std::max(shapeHigh[entry.index][axis], entry.vertex[axis]);
                }
            }
        }
        // A vertex met twice adds its reach once: it is zero again after.
        for (uint32_t v : touched)
        {
            low[v] += shapeLow[v];
            high[v] += shapeHigh[v];
            shapeLow[v] = Vector3f();
            shapeHigh[v] = Vector3f();
        }
        touched.clear();
    }
}
