#include "graphics/meshes/BlendShapeEvaluation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float kNegligibleWeight = 1e-6f;
constexpr float kReachesUpperFrame = 0.999999f;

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
        const float weight = std::max(channelWeights[i], minimumWeight);
        if (weight < full[0] || count == 1)
        {
            const float t = std::max(std::min(weight / full[0], maximumWeight), minimumWeight);
            if (std::fabs(t) > kNegligibleWeight)
                frames.push_back({first, t});
            continue;
        }
        int32_t j = 0;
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
        const BlendShapeVertex* found = std::lower_bound(first, last, key, CompareBlendShapeVertexIndex);
        if (found == last || found->index != indices[lane])
            continue;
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
