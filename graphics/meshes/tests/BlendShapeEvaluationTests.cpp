// CPU blend shapes: frame selection by channel weight, sparse application
// against a naive dense sum, and the four-vertex sampler.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graphics/meshes/BlendShapeEvaluation.h"

namespace
{
// One channel per entry of `fullWeights`, each frame moving every vertex by
// a delta that depends on vertex, frame and axis.
struct Fixture
{
    BlendShapeData shapes{MemLabelIdentifier::Geometry};
    // Set this before AddChannel, which sizes its delta arrays by it.
    uint32_t vertexCount = 0;

    // The x part uses vertex + 1, so a touched vertex never has a zero delta and always gets a
    // record. Vertex 2 in frame 1 at scale 0.01 gives (0.03, 0.01, -0.02).
    static Vector3f Delta(uint32_t vertex, int32_t frame, float scale) { return Vector3f(scale * (vertex + 1), scale * frame, -scale * vertex * frame); }

    // Touches vertices 0, every, 2 * every and so on; the rest keep zero deltas and so make the
    // frame sparse.
    void AddChannel(const char* name, const std::vector<float>& fullWeights, bool normals, uint32_t every)
    {
        MeshBlendShapeChannel channel;
        // Must run before the frames are appended, because the current number of shapes is the
        // channel's first frame index.
        InitBlendShapeChannel(name, int32_t(shapes.shapes.size()), int32_t(fullWeights.size()), channel);
        shapes.channels.push_back(channel);
        for (float full : fullWeights)
        {
            // Counts across all channels, so frames of different channels get different deltas and
            // a mix-up shows.
            const int32_t frame = int32_t(shapes.shapes.size());
            std::vector<Vector3f> positions(vertexCount), deltaNormals(vertexCount);
            for (uint32_t v = 0; v < vertexCount; v += every)
            {
                positions[v] = Delta(v, frame, 0.01f);
                deltaNormals[v] = Delta(v, frame, 0.001f);
            }
            MeshBlendShape shape;
            // The same deltas serve as normals and tangents; a channel has both or neither.
            AppendBlendShapeFrameVertices(positions.data(), normals ? deltaNormals.data() : nullptr, normals ? deltaNormals.data() : nullptr,
                                          shapes.vertices, shape, vertexCount);
            shapes.shapes.push_back(shape);
            shapes.fullWeights.push_back(full);
        }
    }
};

// Copies the result into a std::vector, which the tests can compare with an expected list in one
// step.
std::vector<ActiveBlendShapeFrame> Active(const Fixture& f, std::vector<float> weights, float minimum = 0.0f, float maximum = 1.0f)
{
    dynamic_array<ActiveBlendShapeFrame> frames(MemLabelIdentifier::TempAlloc);
    GetActiveBlendShapeFrames(frames, f.shapes, uint32_t(weights.size()), weights.data(), minimum, maximum);
    return std::vector<ActiveBlendShapeFrame>(frames.begin(), frames.end());
}
} // namespace

TEST(BlendShapeEvaluation, ChannelWeightsSelectAndWeightFrames)
{
    Fixture f;
    f.vertexCount = 2;
    // Gives frame 0 to "single" and frames 1 and 2 to "pair"; the expected lists use these
    // indices.
    f.AddChannel("single", {100}, false, 1);
    f.AddChannel("pair", {50, 100}, false, 1);
    using Frames = std::vector<ActiveBlendShapeFrame>;
    struct Case
    {
        const char* name;
        std::vector<float> weights;
        float maximum;
        Frames expected;
    };
    // Between frames the weight is split: 75 lies halfway from 50 to 100, so both get 0.5. Below
    // the first frame it is a share of that frame, 25 / 50. Past the last it extrapolates from the
    // final pair, (150 - 50) / 50 = 2, which a maximum of 1.5 cuts to 1.5.
    const Case cases[] = {
        {"one frame at half", {50, 0}, 1.0f, {{0, 0.5f}}},
        {"between two frames", {0, 75}, 1.0f, {{1, 0.5f}, {2, 0.5f}}},
        {"at the upper frame", {0, 100}, 1.0f, {{2, 1.0f}}},
        {"below the first frame", {0, 25}, 1.0f, {{1, 0.5f}}},
        {"past the last frame", {0, 150}, 1.5f, {{2, 1.5f}}},
        {"past the last, unlimited", {0, 150}, 10.0f, {{2, 2.0f}}},
        {"zero", {0, 0}, 1.0f, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Active(f, c.weights, 0.0f, c.maximum), c.expected) << c.name;
    // The minimum lifts the channel weight, then the factor of a first frame.
    EXPECT_EQ(Active(f, {0, 0}, 0.2f, 1.0f), (Frames{{0, 0.2f}, {1, 0.2f}}));
}

TEST(BlendShapeEvaluation, SparseApplicationEqualsADenseSum)
{
    Fixture f;
    // Not a multiple of four, so code that works on groups of four vertices has one left over.
    f.vertexCount = 37;
    f.AddChannel("a", {100}, true, 3);
    f.AddChannel("b", {30, 60, 100}, false, 5);
    f.AddChannel("c", {100}, true, 1);
    // Gives frame 0 a factor of 0.4, frames 1 and 2 half each, and frame 4 the full 1. Frame 3
    // stays inactive.
    const std::vector<float> weights = {40, 45, 100};

    // Position, normal, tangent (x, y, z, w) per vertex: 40 bytes.
    constexpr uint32_t kFloats = 10;
    std::vector<float> source(f.vertexCount * kFloats);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = std::sin(float(i));
    BlendShapeDeformation input;
    input.source = reinterpret_cast<const uint8_t*>(source.data());
    input.stride = kFloats * 4;
    input.vertexCount = f.vertexCount;
    input.hasNormals = input.hasTangents = true;
    input.channelWeights = weights.data();
    input.channelCount = 3;
    input.shapes = &f.shapes;
    std::vector<float> applied(source.size());
    ApplyBlendShapes(input, reinterpret_cast<uint8_t*>(applied.data()));

    // The reference starts from the source and adds each active frame to all vertices, with no use
    // of the sparse records beyond expanding them.
    std::vector<float> expected = source;
    for (const auto& [frame, weight] : Active(f, weights))
    {
        const MeshBlendShape& shape = f.shapes.shapes[frame];
        std::vector<Vector3f> positions(f.vertexCount), normals(f.vertexCount), tangents(f.vertexCount);
        ExpandBlendShapeFrame(positions.data(), normals.data(), tangents.data(), f.shapes.vertices, shape, f.vertexCount);
        for (uint32_t v = 0; v < f.vertexCount; ++v)
            for (int axis = 0; axis < 3; ++axis)
            {
                expected[v * kFloats + axis] += positions[v][axis] * weight;
                expected[v * kFloats + 3 + axis] += normals[v][axis] * weight;
                // Only x, y and z of the tangent change; the w at float 9 must come through as it
                // was in the source.
                expected[v * kFloats + 6 + axis] += tangents[v][axis] * weight;
            }
    }
    // A tolerance is needed because the two sums may round differently.
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(applied[i], expected[i], 1e-5f) << "float " << i;

    // The sampler adds the same deltas to four vertices; vertex 1 has none in "a" and "b".
    const uint32_t indices[4] = {0, 1, 15, 36};
    // Grouped by axis: four x values, then four y, then four z. The y of the third vertex is at 4
    // * 1 + 2 = 6.
    float positions[12] = {};
    float normals[12] = {};
    SampleBlendShapes(input, indices, positions, normals);
    for (int lane = 0; lane < 4; ++lane)
        for (int axis = 0; axis < 3; ++axis)
        {
            const size_t vertex = indices[lane] * kFloats;
            // The sampler returns the deltas alone, so the source is subtracted from the full
            // result before the comparison.
            EXPECT_NEAR(positions[4 * axis + lane], applied[vertex + axis] - source[vertex + axis], 1e-5f) << lane << "/" << axis;
            EXPECT_NEAR(normals[4 * axis + lane], applied[vertex + 3 + axis] - source[vertex + 3 + axis], 1e-5f) << lane << "/" << axis;
        }

    // Vertices without normals take positions only.
    input.hasNormals = input.hasTangents = false;
    // Three floats per vertex leave no room for normals, although channels "a" and "c" still carry
    // them; adding those would write into the next vertex or past the buffer.
    input.stride = 12;
    // With a source of zeros the output is the position deltas themselves, which must equal those
    // of the dense sum above.
    std::vector<float> bare(f.vertexCount * 3, 0.0f), bareOut(bare.size());
    input.source = reinterpret_cast<const uint8_t*>(bare.data());
    ApplyBlendShapes(input, reinterpret_cast<uint8_t*>(bareOut.data()));
    for (uint32_t v = 0; v < f.vertexCount; ++v)
        for (int axis = 0; axis < 3; ++axis)
            ASSERT_NEAR(bareOut[v * 3 + axis], expected[v * kFloats + axis] - source[v * kFloats + axis], 1e-5f);
}
