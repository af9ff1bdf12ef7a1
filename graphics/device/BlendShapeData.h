#pragma once
// A mesh's blend shapes, stored sparsely: each frame keeps only the vertices it
// moves, in ascending vertex order. Channels (named shapes) own consecutive
// frame ranges; every frame has the weight at which it is fully applied.

#include <cstdint>

#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"
#include "core/strings/InternedString.h"

// A delta counts when its squared length is above this.
constexpr float kBlendShapeDeltaEpsilonSqr = 1e-10f;

struct BlendShapeVertex
{
    uint32_t index = 0;
    Vector3f vertex{0, 0, 0};
    Vector3f normal{0, 0, 0};
    Vector3f tangent{0, 0, 0};
};
static_assert(sizeof(BlendShapeVertex) == 40);

struct MeshBlendShape
{
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    bool hasNormals = false;
    bool hasTangents = false;
};

struct MeshBlendShapeChannel
{
    InternedString name;
    // CRC-32 of the name's bytes.
    uint32_t nameHash = 0;
    int32_t frameIndex = 0;
    int32_t frameCount = 0;
};

struct BlendShapeData
{
    explicit BlendShapeData(MemLabelId label) : vertices(label), shapes(label), channels(label), fullWeights(label) {}

    dynamic_array<BlendShapeVertex> vertices;
    // One per frame.
    dynamic_array<MeshBlendShape> shapes;
    dynamic_array<MeshBlendShapeChannel> channels;
    // Parallel to `shapes`.
    dynamic_array<float> fullWeights;
};

// Writes `frame`'s deltas densely over `vertexCount` vertices, zero elsewhere.
// Normals and tangents are written only when asked for and the frame has them.
void ExpandBlendShapeFrame(Vector3f* positions, Vector3f* normals, Vector3f* tangents, const dynamic_array<BlendShapeVertex>& vertices,
                           const MeshBlendShape& frame, uint32_t vertexCount);
// Appends the vertices whose dense deltas count and describes them in `frame`;
// normals and tangents may be null.
void AppendBlendShapeFrameVertices(const Vector3f* positions, const Vector3f* normals, const Vector3f* tangents,
                                   dynamic_array<BlendShapeVertex>& vertices, MeshBlendShape& frame, uint32_t vertexCount);
void InitBlendShapeChannel(const char* name, int32_t frameIndex, int32_t frameCount, MeshBlendShapeChannel& channel);
// The empty string for an index outside the channels.
const char* GetBlendShapeChannelName(const BlendShapeData& data, int32_t index);
// The first channel of that name or hash, or -1.
int32_t FindBlendShapeChannelByName(const BlendShapeData& data, const char* name);
int32_t FindBlendShapeChannelByHash(const BlendShapeData& data, uint32_t hash);
