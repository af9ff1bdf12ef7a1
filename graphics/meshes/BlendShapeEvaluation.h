#pragma once
// Blend shapes applied on the CPU: channel weights select and weight frames,
// whose sparse deltas are added to a copy of the vertices, or to four sampled
// vertices at once.

#include <cstdint>
#include <utility>

#include "core/strings/DynamicArray.h"
#include "graphics/device/BlendShapeData.h"

// Vertices as the skinning code hands them: the position at byte 0, the normal
// at byte 12 and the tangent at byte 24 of each vertex.
struct BlendShapeDeformation
{
    const uint8_t* source = nullptr;
    uint32_t stride = 0;
    uint32_t vertexCount = 0;
    bool hasNormals = false;
    // Only together with normals.
    bool hasTangents = false;
    const float* channelWeights = nullptr;
    uint32_t channelCount = 0;
    const BlendShapeData* shapes = nullptr;
    float minimumWeight = 0.0f;
    float maximumWeight = 1.0f;
};

// A frame index into the shapes and full weights, with its factor.
using ActiveBlendShapeFrame = std::pair<int32_t, float>;

void GetActiveBlendShapeFrames(dynamic_array<ActiveBlendShapeFrame>& frames, const BlendShapeData& shapes, uint32_t channelCount,
                               const float* channelWeights, float minimumWeight, float maximumWeight);
void ApplyBlendShapeFrame(const MeshBlendShape& shape, const BlendShapeData& shapes, const BlendShapeDeformation& input, uint8_t* destination,
                          float weight);
// Copies the source vertices to `destination`, then adds every active frame.
void ApplyBlendShapes(const BlendShapeDeformation& input, uint8_t* destination);

// Four vertices in structure-of-arrays order (four x, four y, four z), added to.
void SampleBlendShapeFrame(const MeshBlendShape& shape, const BlendShapeData& shapes, const BlendShapeDeformation& input, const uint32_t indices[4],
                           float positions[12], float normals[12], float weight);
void SampleBlendShapes(const BlendShapeDeformation& input, const uint32_t indices[4], float positions[12], float normals[12]);

// Widens each of `vertexCount` vertices' low and high corners by how far the
// shapes at full weight may move it. A shape blends between its frames, never
// adds them: it reaches its frames' farthest deltas. Shapes weighted together
// do add up: their reaches are summed.
void AddBlendShapeReach(const BlendShapeData& shapes, uint32_t vertexCount, Vector3f* low, Vector3f* high);

// Deltas are kept sorted by vertex index, compared unsigned.
inline bool CompareBlendShapeVertexIndex(const BlendShapeVertex& a, const BlendShapeVertex& b) { return a.index < b.index; }
