// Skin data: the four storage classes, their conversions and caches, the
// variable-count weights and their messages, bind poses and per-bone bounds.

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/meshes/tests/MeshTestSupport.h"

namespace
{
void GiveVertices(Mesh& mesh, uint32_t count)
{
    std::vector<float> positions;
    for (uint32_t v = 0; v < count; ++v)
        positions.insert(positions.end(), {float(v), float(2 * v), 0.0f});
    mesh.SetVertices(positions.data(), count, 0);
}

// Per-vertex counts and the influences, vertex after vertex.
struct Influences
{
    std::vector<uint8_t> perVertex;
    std::vector<BoneWeight1> weights;
};

std::vector<BoneWeight1> AllWeights(Mesh& mesh)
{
    uint64_t count = 0;
    const BoneWeight1* weights = mesh.GetAllBoneWeights(count);
    return weights != nullptr ? std::vector<BoneWeight1>(weights, weights + count) : std::vector<BoneWeight1>{};
}

const BoneWeights4* FourBoneView(Mesh& mesh)
{
    uint64_t size = 0;
    return static_cast<const BoneWeights4*>(mesh.GetWritableSharedMeshData().GetBoneWeights(kFourBones, size));
}
} // namespace

TEST_F(MeshTest, BoneWeightsTakeTheSmallestClassThatHoldsThem)
{
    struct Case
    {
        const char* name;
        Influences in;
        int32_t skinClass;
        uint16_t weightWord;  // 0: no BlendWeight channel
        uint16_t indexWord;
    };
    const Case cases[] = {
        {"one bone", {{1, 1}, {{1.0f, 3}, {1.0f, 0}}}, kOneBone, 0, MakeVertexFormatWord(kVertexFormatUInt32, 1)},
        {"two bones", {{2, 1}, {{0.6f, 3}, {0.4f, 5}, {1.0f, 2}}}, kTwoBones, MakeVertexFormatWord(kVertexFormatFloat, 2),
         MakeVertexFormatWord(kVertexFormatUInt32, 2)},
        {"three bones", {{3, 1}, {{0.5f, 1}, {0.3f, 2}, {0.2f, 3}, {1.0f, 4}}}, kFourBones, MakeVertexFormatWord(kVertexFormatFloat, 4),
         MakeVertexFormatWord(kVertexFormatUInt32, 4)},
        {"six bones", {{6, 1}, {{0.3f, 1}, {0.2f, 2}, {0.2f, 3}, {0.1f, 4}, {0.1f, 5}, {0.1f, 6}, {1.0f, 7}}}, kVariableBones,
         MakeVertexFormatWord(kVertexFormatUNorm16, 4), MakeVertexFormatWord(kVertexFormatUInt16, 4)},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh();
        GiveVertices(mesh, 2);
        ASSERT_TRUE(mesh.SetBoneWeights(c.in.perVertex.data(), 2, c.in.weights.data(), c.in.weights.size())) << c.name;
        EXPECT_EQ(mesh.GetBonesPerVertexClass(), c.skinClass) << c.name;
        const VertexData& vertices = mesh.GetVertexData();
        const ChannelInfo& weights = vertices.GetChannel(kVertexAttributeBlendWeight);
        const ChannelInfo& indices = vertices.GetChannel(kVertexAttributeBlendIndices);
        EXPECT_EQ(weights.IsValid() ? MakeVertexFormatWord(weights.format, weights.GetDimension()) : 0, c.weightWord) << c.name;
        EXPECT_EQ(MakeVertexFormatWord(indices.format, indices.GetDimension()), c.indexWord) << c.name;
        // The skin channels form a stream of their own, one record a vertex.
        EXPECT_NE(indices.stream, vertices.GetChannel(kVertexAttributePosition).stream) << c.name;
        EXPECT_TRUE(mesh.IsDirty());

        // Read back, every class gives the influences it was given, per vertex.
        const uint8_t* perVertex = mesh.GetBonesPerVertex();
        ASSERT_NE(perVertex, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(perVertex, perVertex + 2), c.in.perVertex) << c.name;
        const std::vector<BoneWeight1> all = AllWeights(mesh);
        ASSERT_EQ(all.size(), c.in.weights.size()) << c.name;
        for (size_t i = 0; i < all.size(); ++i)
        {
            EXPECT_NEAR(all[i].weight, c.in.weights[i].weight, 1e-4f) << c.name << " influence " << i;
            EXPECT_EQ(all[i].boneIndex, c.in.weights[i].boneIndex) << c.name << " influence " << i;
        }
    }
}

// Setting weights of another class over stored ones writes every record anew:
// the old records are not converted (float weights have no UNorm16 form), and
// nothing is reported as failed.
TEST_F(MeshTest, WeightsOfAnotherClassReplaceTheStoredOnesQuietly)
{
    const Influences classes[] = {
        {{1, 1}, {{1.0f, 3}, {1.0f, 0}}},
        {{2, 1}, {{0.6f, 3}, {0.4f, 5}, {1.0f, 2}}},
        {{4, 1}, {{0.4f, 1}, {0.3f, 2}, {0.2f, 3}, {0.1f, 4}, {1.0f, 4}}},
        {{6, 1}, {{0.3f, 1}, {0.2f, 2}, {0.2f, 3}, {0.1f, 4}, {0.1f, 5}, {0.1f, 6}, {1.0f, 7}}},
    };
    for (const Influences& before : classes)
    {
        for (const Influences& after : classes)
        {
            SCOPED_TRACE(testing::Message() << int(before.perVertex[0]) << " bones, then " << int(after.perVertex[0]));
            Mesh& mesh = NewMesh();
            GiveVertices(mesh, 2);
            ASSERT_TRUE(mesh.SetBoneWeights(before.perVertex.data(), 2, before.weights.data(), before.weights.size()));
            LogCapture log;
            ASSERT_TRUE(mesh.SetBoneWeights(after.perVertex.data(), 2, after.weights.data(), after.weights.size()));
            for (const auto& entry : log.entries())
                ADD_FAILURE() << entry.message;
            const uint8_t* perVertex = mesh.GetBonesPerVertex();
            ASSERT_NE(perVertex, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(perVertex, perVertex + 2), after.perVertex);
            const std::vector<BoneWeight1> all = AllWeights(mesh);
            ASSERT_EQ(all.size(), after.weights.size());
            for (size_t i = 0; i < all.size(); ++i)
            {
                EXPECT_NEAR(all[i].weight, after.weights[i].weight, 1e-4f) << "influence " << i;
                EXPECT_EQ(all[i].boneIndex, after.weights[i].boneIndex) << "influence " << i;
            }
        }
    }
}

TEST_F(MeshTest, StoredSkinConvertsToTheOtherShapes)
{
    Mesh& mesh = NewMesh();
    GiveVertices(mesh, 2);
    const uint8_t perVertex[] = {2, 1};
    const BoneWeight1 weights[] = {{0.6f, 3}, {0.4f, 5}, {1.0f, 2}};
    ASSERT_TRUE(mesh.SetBoneWeights(perVertex, 2, weights, 3));

    // Stored as two bones: read in place, records (0.6, 0.4, 3, 5) and (1, 0, 2, 0).
    uint64_t size = 0;
    const auto* two = static_cast<const BoneWeights2*>(mesh.GetWritableSharedMeshData().GetBoneWeights(kTwoBones, size));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(size, 32u);
    EXPECT_FLOAT_EQ(two[0].weight[0], 0.6f);
    EXPECT_EQ(two[0].boneIndex[1], 5);
    EXPECT_EQ(two[1].weight[1], 0.0f);
    EXPECT_EQ(two[1].boneIndex[0], 2);

    const BoneWeights4* four = FourBoneView(mesh);
    ASSERT_NE(four, nullptr);
    EXPECT_FLOAT_EQ(four[0].weight[0] + four[0].weight[1], 1.0f);
    EXPECT_EQ(four[0].weight[2], 0.0f);
    const auto* one = static_cast<const int32_t*>(mesh.GetWritableSharedMeshData().GetBoneWeights(kOneBone, size));
    EXPECT_EQ(one[0], 3);
    EXPECT_EQ(one[1], 2);

    LogCapture log;
    EXPECT_EQ(mesh.GetWritableSharedMeshData().GetBoneWeights(3, size), nullptr);
    EXPECT_TRUE(log.Contains("Unknown bonesPerVertex in GetBoneWeights()"));
}

TEST_F(MeshTest, ManyInfluencesKeepEveryWeightAndTheirStrongestFour)
{
    Mesh& mesh = NewMesh();
    GiveVertices(mesh, 1);
    const uint8_t perVertex[] = {6};
    const BoneWeight1 weights[] = {{0.3f, 1}, {0.2f, 2}, {0.2f, 3}, {0.1f, 4}, {0.1f, 5}, {0.1f, 6}};
    ASSERT_TRUE(mesh.SetBoneWeights(perVertex, 1, weights, 6));

    const dynamic_array<uint32_t>& variable = mesh.GetSharedMeshData().m_VariableBoneCountWeights;
    ASSERT_EQ(variable.size(), 2u + 6u);
    EXPECT_EQ(variable[0], 2u);
    EXPECT_EQ(variable[1], 8u);
    uint32_t sum = 0;
    for (size_t e = 2; e < variable.size(); ++e)
        sum += variable[e] >> 16;
    EXPECT_EQ(sum, 65535u);

    // The channel record: the first four rescaled to sum 65535, then their bones.
    uint16_t record[8];
    std::memcpy(record, mesh.GetVertexData().GetChannelPtr(kVertexAttributeBlendWeight), sizeof record);
    EXPECT_EQ(uint32_t(record[0]) + record[1] + record[2] + record[3], 65535u);
    EXPECT_NEAR(record[1], 65535.0 * 0.2 / 0.8, 1.0);
    EXPECT_EQ(std::vector<uint16_t>(record + 4, record + 8), (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(mesh.GetMaxBoneIndex(), 6);
}

TEST_F(MeshTest, BoneWeightRefusals)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> perVertex;
        std::vector<BoneWeight1> weights;
        const char* message;
        bool result;
    };
    const Case cases[] = {
        {"count", {1}, {{1.0f, 0}},
         "Mesh.SetBoneWeights() failed: The size of the bonesPerVertex argument must match the size of Mesh.vertices (2) or zero but was 1.", false},
        {"zero", {1, 0}, {{1.0f, 0}}, "Mesh.SetBoneWeights() failed: Vertex 1 has zero weights.", false},
        {"sum", {1, 2}, {{1.0f, 0}, {1.0f, 1}}, "Mesh.SetBoneWeights() failed: Expected 3 bone weights (sum of the elements in bonesPerVertex) but got 2.",
         false},
        {"rising", {1, 6}, {{1.0f, 0}, {0.5f, 1}, {0.6f, 2}, {0.1f, 3}, {0.1f, 4}, {0.1f, 5}, {0.1f, 6}},
         "Vertex 1 bone weights are not in descending order!", true},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh();
        GiveVertices(mesh, 2);
        const uint8_t ones[] = {1, 1};
        const BoneWeight1 before[] = {{1.0f, 7}, {1.0f, 8}};
        ASSERT_TRUE(mesh.SetBoneWeights(ones, 2, before, 2));
        LogCapture log;
        EXPECT_EQ(mesh.SetBoneWeights(c.perVertex.data(), uint32_t(c.perVertex.size()), c.weights.data(), c.weights.size()), c.result) << c.name;
        EXPECT_TRUE(log.Contains(c.message)) << c.name;
        // The channels keep the previous skin.
        EXPECT_EQ(mesh.GetBonesPerVertexClass(), kOneBone) << c.name;
        EXPECT_EQ(mesh.GetMaxBoneIndex(), 8) << c.name;
        EXPECT_TRUE(mesh.GetSharedMeshData().m_VariableBoneCountWeights.empty()) << c.name;
    }

    Mesh& mesh = NewMesh();
    GiveVertices(mesh, 2);
    const BoneWeights4 records[1] = {};
    LogCapture log;
    EXPECT_FALSE(mesh.SetBoneWeights4(records, 1));
    EXPECT_TRUE(log.Contains("Mesh.boneWeights is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array."));
    EXPECT_EQ(mesh.GetBonesPerVertexClass(), kNoSkin);
}

TEST_F(MeshTest, BoneBoundsInBindSpace)
{
    Mesh& mesh = NewMesh();
    GiveVertices(mesh, 3);  // (0,0,0), (1,2,0), (2,4,0)
    const BoneWeights4 records[] = {{{1, 0, 0, 0}, {0, 0, 0, 0}}, {{0.5f, 0.5f, 0, 0}, {0, 1, 0, 0}}, {{1, 0, 0, 0}, {1, 0, 0, 0}}};
    ASSERT_TRUE(mesh.SetBoneWeights4(records, 3));
    EXPECT_EQ(mesh.GetBonesPerVertexClass(), kFourBones);

    Matrix4x4f poses[3];
    for (Matrix4x4f& pose : poses)
        pose.SetIdentity();
    poses[1].SetTranslate(Vector3f(10, 0, 0));  // bone 1's space lies 10 along x
    {
        // Index 1 is past a single bind pose.
        mesh.SetBindposes(poses, 1);
        LogCapture log;
        EXPECT_TRUE(mesh.GetBonesAABB().empty());
        EXPECT_TRUE(log.Contains("Bone index is not within the number of bones."));
    }
    mesh.SetBindposes(poses, 3);
    const dynamic_array<MinMaxAABB>& boxes = mesh.GetBonesAABB();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].m_Min, Vector3f(0, 0, 0));
    EXPECT_EQ(boxes[0].m_Max, Vector3f(1, 2, 0));
    EXPECT_EQ(boxes[1].m_Min, Vector3f(11, 2, 0));
    EXPECT_EQ(boxes[1].m_Max, Vector3f(12, 4, 0));
    // No vertex moves bone 2: an empty box.
    EXPECT_EQ(boxes[2].m_Min.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(boxes[2].m_Max.x, -std::numeric_limits<float>::infinity());

    // The same number of poses keeps the boxes; another number rebuilds them.
    poses[0].SetTranslate(Vector3f(100, 0, 0));
    mesh.SetBindposes(poses, 3);
    EXPECT_EQ(mesh.GetBonesAABB()[0].m_Min.x, 0.0f);
    mesh.SetBindposes(poses, 2);
    mesh.SetBindposes(poses, 3);
    EXPECT_EQ(mesh.GetBonesAABB()[0].m_Min.x, 100.0f);
}

// Each blend-shape frame reaches from the vertex's own position: the frames of a
// shape are blended between, never added, so a frame counted from where an
// earlier one took the vertex leaves the bone's box short of where the shape
// goes (the skinned mesh culled while in view) or wider than it ever goes.
// Shapes at full weight together do add up: the box reaches their sum.
TEST_F(MeshTest, BoneBoundsReachEveryBlendShapeFrameFromTheVertex)
{
    struct Case
    {
        const char* name;
        float firstDelta;
        float secondDelta;
        float lowest;
        float highest;
        const char* secondShape = "shape";
    };
    const Case cases[] = {
        {"lowered, then raised", -1.0f, 1.0f, -1.0f, 1.0f},
        {"raised, then lowered", 1.0f, -1.0f, -1.0f, 1.0f},
        {"lowered twice", -1.0f, -2.0f, -2.0f, 0.0f},
        {"lowered by two shapes", -1.0f, -2.0f, -3.0f, 0.0f, "other"},
        {"raised by two shapes", 1.0f, 2.0f, 0.0f, 3.0f, "other"},
        {"lowered and raised by two shapes", -1.0f, 2.0f, -1.0f, 2.0f, "other"},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh();
        GiveVertices(mesh, 1);  // (0,0,0)
        const BoneWeights4 record = {{1, 0, 0, 0}, {0, 0, 0, 0}};
        ASSERT_TRUE(mesh.SetBoneWeights4(&record, 1)) << c.name;
        ScriptingExceptionPtr exception;
        const Vector3f first(c.firstDelta, 0, 0), second(c.secondDelta, 0, 0);
        mesh.AddBlendShapeFrame("shape", 50.0f, &first, 1, nullptr, 0, nullptr, 0, &exception);
        mesh.AddBlendShapeFrame(c.secondShape, 100.0f, &second, 1, nullptr, 0, nullptr, 0, &exception);
        const bool oneShape = std::strcmp(c.secondShape, "shape") == 0;
        ASSERT_EQ(mesh.GetBlendShapeCount(), oneShape ? 1 : 2) << c.name;
        ASSERT_EQ(mesh.GetBlendShapeFrameCount(0, &exception), oneShape ? 2 : 1) << c.name;
        Matrix4x4f identity;
        identity.SetIdentity();
        mesh.SetBindposes(&identity, 1);
        const dynamic_array<MinMaxAABB>& boxes = mesh.GetBonesAABB();
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].m_Min.x, c.lowest) << c.name;
        EXPECT_EQ(boxes[0].m_Max.x, c.highest) << c.name;
    }
}

// A bind pose that turns the vertex turns the reach of its shapes too: the
// bone's box holds every place the shapes take the vertex to, not only the two
// corners of the box they span before the turn (a skinned mesh turned against
// its shapes was culled while in view, even at rest).
TEST_F(MeshTest, BoneBoundsHoldBlendShapesUnderATurningBindPose)
{
    struct Case
    {
        const char* name;
        std::vector<Vector3f> deltas;  // one shape each, one frame at full weight
        std::vector<Vector3f> reached; // the vertex at rest, each shape, all together
    };
    const Vector3f x(1, 0, 0), y(0, 1, 0);
    const Case cases[] = {
        {"one shape across both axes", {x - y}, {Vector3f(), x - y}},
        {"two shapes along different axes", {x, y}, {Vector3f(), x, y, x + y}},
    };
    const float c = std::sqrt(0.5f);
    Matrix4x4f turn;
    turn.SetIdentity();
    turn.SetBasis(Vector3f(c, c, 0), Vector3f(-c, c, 0), Vector3f(0, 0, 1));
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        Mesh& mesh = NewMesh();
        GiveVertices(mesh, 1);  // (0,0,0)
        const BoneWeights4 record = {{1, 0, 0, 0}, {0, 0, 0, 0}};
        ASSERT_TRUE(mesh.SetBoneWeights4(&record, 1));
        ScriptingExceptionPtr exception;
        const char* names[] = {"first", "second"};
        for (size_t i = 0; i < test.deltas.size(); ++i)
            mesh.AddBlendShapeFrame(names[i], 100.0f, &test.deltas[i], 1, nullptr, 0, nullptr, 0, &exception);
        ASSERT_EQ(mesh.GetBlendShapeCount(), int32_t(test.deltas.size()));
        mesh.SetBindposes(&turn, 1);
        const dynamic_array<MinMaxAABB>& boxes = mesh.GetBonesAABB();
        ASSERT_EQ(boxes.size(), 1u);
        for (const Vector3f& place : test.reached)
        {
            const Vector3f held = turn.MultiplyPoint3(place);
            for (int axis = 0; axis < 3; ++axis)
            {
                EXPECT_LE(boxes[0].m_Min[axis], held[axis] + 1e-5f) << "axis " << axis << " of " << place.x << "," << place.y;
                EXPECT_GE(boxes[0].m_Max[axis], held[axis] - 1e-5f) << "axis " << axis << " of " << place.x << "," << place.y;
            }
        }
    }
}

// Bone bounds are kept until something they are made of changes; blend shapes
// are among those, or a frame added after the boxes were made moves the vertex
// out of its bone's box and the skinned mesh is culled while in view. The
// added shape adds to the first: both may be at full weight.
TEST_F(MeshTest, BoneBoundsFollowBlendShapeWrites)
{
    struct Case
    {
        const char* name;
        void (*write)(Mesh&);
        float highest;
    };
    const Case cases[] = {
        {"frame added", [](Mesh& mesh) {
             ScriptingExceptionPtr exception;
             const Vector3f delta(5, 0, 0);
             mesh.AddBlendShapeFrame("later", 100.0f, &delta, 1, nullptr, 0, nullptr, 0, &exception);
         }, 7.0f},
        {"shapes cleared", [](Mesh& mesh) { mesh.ClearBlendShapes(); }, 0.0f},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh();
        GiveVertices(mesh, 1);  // (0,0,0)
        const BoneWeights4 record = {{1, 0, 0, 0}, {0, 0, 0, 0}};
        ASSERT_TRUE(mesh.SetBoneWeights4(&record, 1)) << c.name;
        ScriptingExceptionPtr exception;
        const Vector3f delta(2, 0, 0);
        mesh.AddBlendShapeFrame("first", 100.0f, &delta, 1, nullptr, 0, nullptr, 0, &exception);
        Matrix4x4f identity;
        identity.SetIdentity();
        mesh.SetBindposes(&identity, 1);
        ASSERT_EQ(mesh.GetBonesAABB().size(), 1u) << c.name;
        ASSERT_EQ(mesh.GetBonesAABB()[0].m_Max.x, 2.0f) << c.name;
        c.write(mesh);
        ASSERT_EQ(mesh.GetBonesAABB().size(), 1u) << c.name;
        EXPECT_EQ(mesh.GetBonesAABB()[0].m_Max.x, c.highest) << c.name;
    }
}

// Removing the skin drops what was derived from it: a largest bone index past
// the bind poses would keep refusing the skinning of a mesh without skin.
TEST_F(MeshTest, RemovedSkinLeavesNoLargestBoneIndexOrBoneBounds)
{
    struct Case
    {
        const char* name;
        bool (*remove)(Mesh&);
    };
    const Case cases[] = {
        {"empty bones per vertex", [](Mesh& mesh) { return mesh.SetBoneWeights(nullptr, 0, nullptr, 0); }},
        {"no four-bone records", [](Mesh& mesh) { return mesh.SetBoneWeights4(nullptr, 0); }},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh();
        GiveVertices(mesh, 2);
        Matrix4x4f poses[2];
        poses[0].SetIdentity();
        poses[1].SetIdentity();
        mesh.SetBindposes(poses, 2);
        const uint8_t ones[] = {1, 1};
        const BoneWeight1 inRange[] = {{1.0f, 0}, {1.0f, 1}};
        ASSERT_TRUE(mesh.SetBoneWeights(ones, 2, inRange, 2)) << c.name;
        ASSERT_EQ(mesh.GetBonesAABB().size(), 2u) << c.name;
        ASSERT_EQ(mesh.GetBonesAABB()[1].m_Max.y, 2.0f) << c.name;
        ASSERT_TRUE(c.remove(mesh)) << c.name;
        EXPECT_EQ(mesh.GetBonesPerVertexClass(), kNoSkin) << c.name;
        // No vertex leans on a bone any more.
        ASSERT_EQ(mesh.GetBonesAABB().size(), 2u) << c.name;
        EXPECT_EQ(mesh.GetBonesAABB()[1].m_Max.y, -std::numeric_limits<float>::infinity()) << c.name;

        const BoneWeight1 pastPoses[] = {{1.0f, 0}, {1.0f, 5}};
        ASSERT_TRUE(mesh.SetBoneWeights(ones, 2, pastPoses, 2)) << c.name;
        ASSERT_FALSE(mesh.BoneIndicesInRange(2)) << c.name;
        ASSERT_TRUE(c.remove(mesh)) << c.name;
        EXPECT_EQ(mesh.GetMaxBoneIndex(), 0) << c.name;
        EXPECT_TRUE(mesh.BoneIndicesInRange(2)) << c.name;
    }
}

TEST_F(MeshTest, VariableBoneWeightsFollowTheVertexCount)
{
    // Six bones on vertex 0, one on vertex 1; vertices added later lean on bone 0 alone.
    const Influences in = {{6, 1}, {{0.3f, 1}, {0.2f, 2}, {0.2f, 3}, {0.1f, 4}, {0.1f, 5}, {0.1f, 6}, {1.0f, 7}}};
    struct Case
    {
        const char* name;
        uint32_t vertexCount;
        std::vector<uint8_t> perVertex;
    };
    const Case cases[] = {
        {"grown", 5, {6, 1, 1, 1, 1}},
        {"shrunk", 1, {6}},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh();
        GiveVertices(mesh, 2);
        ASSERT_TRUE(mesh.SetBoneWeights(in.perVertex.data(), 2, in.weights.data(), in.weights.size())) << c.name;
        GiveVertices(mesh, c.vertexCount);
        const dynamic_array<uint32_t>& packed = mesh.GetSharedMeshData().m_VariableBoneCountWeights;
        ASSERT_EQ(packed.size(), c.vertexCount + 1 + std::accumulate(c.perVertex.begin(), c.perVertex.end(), 0u)) << c.name;
        const uint8_t* perVertex = mesh.GetBonesPerVertex();
        ASSERT_NE(perVertex, nullptr) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(perVertex, perVertex + c.vertexCount), c.perVertex) << c.name;
        const std::vector<BoneWeight1> all = AllWeights(mesh);
        ASSERT_EQ(all.size(), packed.size() - c.vertexCount - 1) << c.name;
        EXPECT_EQ(all[0].boneIndex, 1) << c.name;
        if (c.vertexCount > 2)
        {
            EXPECT_EQ(all.back().boneIndex, 0) << c.name;
        }
    }
}

TEST_F(MeshTest, SkinCachesFollowTheVertexCount)
{
    Mesh& mesh = NewMesh();
    GiveVertices(mesh, 2);
    const uint8_t perVertex[] = {1, 1};
    const BoneWeight1 weights[] = {{1.0f, 0}, {1.0f, 0}};
    ASSERT_TRUE(mesh.SetBoneWeights(perVertex, 2, weights, 2));
    Matrix4x4f identity;
    identity.SetIdentity();
    mesh.SetBindposes(&identity, 1);
    ASSERT_NE(mesh.GetBonesPerVertex(), nullptr);
    EXPECT_EQ(AllWeights(mesh).size(), 2u);

    // Vertices 2 to 5 reach y = 10 and take bone 0 from their zeroed blend indices.
    GiveVertices(mesh, 6);
    const uint8_t* grown = mesh.GetBonesPerVertex();
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(grown, grown + 6), std::vector<uint8_t>(6, 1));
    EXPECT_EQ(AllWeights(mesh).size(), 6u);
    const dynamic_array<MinMaxAABB>& bones = mesh.GetBonesAABB();
    ASSERT_EQ(bones.size(), 1u);
    EXPECT_EQ(bones[0].m_Max.y, 10.0f);
}

// What was taken from the skin of the old vertices, the device copy of the records
// and the largest bone index, must not outlive a change of the vertex count.
TEST_F(MeshTest, SkinBufferAndLargestBoneFollowTheVertexCount)
{
    // Vertex 0 on bone 1, vertex 1 on bone 3.
    const BoneWeights4 stored[] = {{{1.0f, 0, 0, 0}, {1, 0, 0, 0}}, {{1.0f, 0, 0, 0}, {3, 0, 0, 0}}};
    struct Case
    {
        const char* name;
        uint32_t vertexCount;
        int32_t largestBone;
    };
    const Case cases[] = {
        {"grown", 5, 3},
        {"shrunk", 1, 1},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh();
        GiveVertices(mesh, 2);
        ASSERT_TRUE(mesh.SetBoneWeights4(stored, 2)) << c.name;
        ASSERT_EQ(mesh.GetMaxBoneIndex(), 3) << c.name;
        ASSERT_NE(mesh.GetSkinBuffer(kFourBones), nullptr) << c.name;

        GiveVertices(mesh, c.vertexCount);
        EXPECT_EQ(mesh.GetMaxBoneIndex(), c.largestBone) << c.name;
        GfxBuffer* buffer = mesh.GetSkinBuffer(kFourBones);
        ASSERT_NE(buffer, nullptr) << c.name;
        const StubGfxDevice::BufferRecord& record = *m_Device.Find(buffer);
        ASSERT_EQ(record.desc.size, uint64_t(c.vertexCount) * sizeof(BoneWeights4)) << c.name << ": a record per vertex";
        ASSERT_EQ(record.contents.size(), record.desc.size) << c.name;
        EXPECT_EQ(std::memcmp(record.contents.data(), FourBoneView(mesh), record.contents.size()), 0) << c.name;
    }
}

TEST_F(MeshTest, ClearedMeshesKeepNoVariableBoneWeightsOfTheirOldVertices)
{
    const Influences in = {{6, 1}, {{0.3f, 1}, {0.2f, 2}, {0.2f, 3}, {0.1f, 4}, {0.1f, 5}, {0.1f, 6}, {1.0f, 7}}};
    for (const bool keepVertexLayout : {false, true})
    {
        Mesh& mesh = NewMesh();
        GiveVertices(mesh, 2);
        ASSERT_TRUE(mesh.SetBoneWeights(in.perVertex.data(), 2, in.weights.data(), in.weights.size())) << keepVertexLayout;
        mesh.Clear(keepVertexLayout);
        GiveVertices(mesh, 3);
        const dynamic_array<uint32_t>& packed = mesh.GetSharedMeshData().m_VariableBoneCountWeights;
        if (!keepVertexLayout)
        {
            // The skin went with the layout.
            EXPECT_TRUE(packed.empty());
            continue;
        }
        // Vertices given after clearing lean on bone 0 alone, none on the cleared ones' bones.
        ASSERT_EQ(packed.size(), 3u + 1 + 3);
        const uint8_t* perVertex = mesh.GetBonesPerVertex();
        ASSERT_NE(perVertex, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(perVertex, perVertex + 3), (std::vector<uint8_t>{1, 1, 1}));
        for (const BoneWeight1& weight : AllWeights(mesh))
        {
            EXPECT_EQ(weight.boneIndex, 0);
            EXPECT_EQ(weight.weight, 1.0f);
        }
    }
}

TEST_F(MeshTest, SkinCachesFollowSkinWritesThatBypassTheSkinSetters)
{
    // Vertex 0 on bones 1 and 0, vertex 1 on bone 1; two bind poses.
    const BoneWeights4 stored[] = {{{0.5f, 0.5f, 0, 0}, {1, 0, 0, 0}}, {{1.0f, 0, 0, 0}, {1, 0, 0, 0}}};
    struct Case
    {
        const char* name;
        void (*edit)(Mesh&);
        std::vector<uint8_t> perVertex;
        std::vector<BoneWeight1> weights;
        int32_t largestBone;
    };
    const Case cases[] = {
        {"raw write of the skin stream",
         [](Mesh& mesh) {
             const BoneWeights4 written[] = {{{1.0f, 0, 0, 0}, {5, 0, 0, 0}}, {{1.0f, 0, 0, 0}, {1, 0, 0, 0}}};
             const int32_t stream = mesh.GetVertexAttributeStream(kVertexAttributeBlendIndices);
             mesh.SetVertexData(written, sizeof(BoneWeights4), 2, 0, uint32_t(stream), 0);
         },
         {1, 1},
         {{1.0f, 5}, {1.0f, 1}},
         5},
        {"layout change to one bone a vertex",
         [](Mesh& mesh) {
             const VertexAttributeDescriptor layout[] = {
                 {kVertexAttributePosition, kVertexFormatFloat, 3, 0},
                 {kVertexAttributeBlendIndices, kVertexFormatUInt32, 1, 1},
             };
             ScriptingExceptionPtr exception;
             mesh.SetVertexBufferParams(2, layout, 2, &exception);
         },
         {1, 1},
         {{1.0f, 1}, {1.0f, 1}},
         1},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh();
        GiveVertices(mesh, 2);
        ASSERT_TRUE(mesh.SetBoneWeights4(stored, 2)) << c.name;
        Matrix4x4f poses[2];
        poses[0].SetIdentity();
        poses[1].SetIdentity();
        mesh.SetBindposes(poses, 2);
        // Every cache built from the stored skin.
        ASSERT_TRUE(mesh.BoneIndicesInRange(2)) << c.name;
        ASSERT_NE(mesh.GetBonesPerVertex(), nullptr) << c.name;
        uint64_t size = 0;
        ASSERT_NE(mesh.GetWritableSharedMeshData().GetBoneWeights(kOneBone, size), nullptr) << c.name;

        c.edit(mesh);
        EXPECT_EQ(mesh.GetMaxBoneIndex(), c.largestBone) << c.name;
        // A skinning pass sized for two bones must not read a bone past them.
        EXPECT_EQ(mesh.BoneIndicesInRange(2), c.largestBone < 2) << c.name;
        const uint8_t* perVertex = mesh.GetBonesPerVertex();
        ASSERT_NE(perVertex, nullptr) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(perVertex, perVertex + 2), c.perVertex) << c.name;
        const std::vector<BoneWeight1> all = AllWeights(mesh);
        ASSERT_EQ(all.size(), c.weights.size()) << c.name;
        for (size_t i = 0; i < all.size(); ++i)
        {
            EXPECT_FLOAT_EQ(all[i].weight, c.weights[i].weight) << c.name << " influence " << i;
            EXPECT_EQ(all[i].boneIndex, c.weights[i].boneIndex) << c.name << " influence " << i;
        }
        const auto* first = static_cast<const int32_t*>(mesh.GetWritableSharedMeshData().GetBoneWeights(kOneBone, size));
        ASSERT_NE(first, nullptr) << c.name;
        EXPECT_EQ(first[0], c.weights[0].boneIndex) << c.name;
    }
}

// A skinning job holds the shared record and reads its conversion caches while
// the main thread goes on with the mesh.
TEST_F(MeshTest, AHeldRecordKeepsItsSkinConversionsThroughAnUpload)
{
    Mesh& mesh = NewMesh();
    GiveVertices(mesh, 2);
    const BoneWeights4 stored[] = {{{0.5f, 0.5f, 0, 0}, {1, 0, 0, 0}}, {{1.0f, 0, 0, 0}, {1, 0, 0, 0}}};
    ASSERT_TRUE(mesh.SetBoneWeights4(stored, 2));
    SharedMeshData* held = mesh.AcquireSharedMeshData();
    uint64_t size = 0;
    const auto* two = static_cast<const BoneWeights2*>(held->GetBoneWeights(kTwoBones, size));
    ASSERT_NE(two, nullptr);

    mesh.UploadMeshData(false);
    EXPECT_EQ(two[0].boneIndex[0], 1);
    EXPECT_FLOAT_EQ(two[0].weight[1], 0.5f);
    EXPECT_EQ(two[1].boneIndex[0], 1);
    held->Release();
}

// A skinning job reads the record's conversions on its own thread and lets go
// of it there; the main thread, then the sole holder, frees or rewrites them in
// place. Everything the job read must come before that (the sanitizer sees it).
TEST_F(MeshTest, TheSoleHolderAfterAJobsReleaseWritesAfterTheJobsReads)
{
    static const BoneWeights4 stored[] = {{{0.5f, 0.5f, 0, 0}, {1, 0, 0, 0}}, {{1.0f, 0, 0, 0}, {1, 0, 0, 0}}};
    static const BoneWeights4 replaced[] = {{{1.0f, 0, 0, 0}, {3, 0, 0, 0}}, {{1.0f, 0, 0, 0}, {2, 0, 0, 0}}};
    struct Case
    {
        const char* name;
        void (*write)(Mesh& mesh);
    };
    const Case cases[] = {
        {"upload", [](Mesh& mesh) { mesh.UploadMeshData(false); }},
        {"skin write", [](Mesh& mesh) { EXPECT_TRUE(mesh.SetBoneWeights4(replaced, 2)); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        GiveVertices(mesh, 2);
        ASSERT_TRUE(mesh.SetBoneWeights4(stored, 2));
        SharedMeshData* held = mesh.AcquireSharedMeshData();
        uint64_t size = 0;
        const auto* two = static_cast<const BoneWeights2*>(held->GetBoneWeights(kTwoBones, size));
        ASSERT_NE(two, nullptr);
        int32_t read = -1;
        std::thread job([&] {
            read = two[0].boneIndex[0];
            held->Release();
        });
        while (held->GetReferenceCount() != 1)
            std::this_thread::yield();
        c.write(mesh);
        job.join();
        EXPECT_EQ(read, 1);
    }
}

TEST_F(MeshTest, ReadBackInfluencesSumToOnePerVertex)
{
    const auto bits = [](float weight) {
        uint32_t word;
        std::memcpy(&word, &weight, 4);
        return word;
    };
    struct Influence
    {
        float weight;
        int32_t bone;
    };
    // Whatever the stored weights add up to, scripts read each vertex's positive
    // weights over their sum, and a one-bone skin as full weight on its bone.
    struct Case
    {
        const char* name;
        int32_t bones;
        std::vector<uint32_t> skinWords;  // both vertices' records: weights, then indices
        std::vector<uint8_t> perVertex;
        std::vector<Influence> expected;
    };
    const Case cases[] = {
        {"four bones", 4, {bits(0.3f), bits(0.1f), 0, 0, 1, 2, 0, 0, bits(0.5f), 0, bits(-0.5f), 0, 4, 0, 6, 0}, {2, 1},
         {{0.75f, 1}, {0.25f, 2}, {1.0f, 4}}},
        {"two bones", 2, {bits(0.2f), bits(0.2f), 3, 4, bits(2.0f), 0, 5, 0}, {2, 1}, {{0.5f, 3}, {0.5f, 4}, {1.0f, 5}}},
        {"one bone with a weight channel", 1, {bits(0.25f), 7, 0, 9}, {1, 1}, {{1.0f, 7}, {1.0f, 9}}},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh();
        const VertexAttributeDescriptor layout[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0},
                                                    {kVertexAttributeBlendWeight, kVertexFormatFloat, c.bones, 1},
                                                    {kVertexAttributeBlendIndices, kVertexFormatUInt32, c.bones, 1}};
        ScriptingExceptionPtr exception;
        mesh.SetVertexBufferParams(2, layout, 3, &exception);
        ASSERT_TRUE(exception.IsEmpty()) << c.name;
        mesh.SetVertexData(c.skinWords.data(), uint32_t(8 * c.bones), 2, 0, 1, 0);

        const uint8_t* perVertex = mesh.GetBonesPerVertex();
        ASSERT_NE(perVertex, nullptr) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(perVertex, perVertex + 2), c.perVertex) << c.name;
        const std::vector<BoneWeight1> all = AllWeights(mesh);
        ASSERT_EQ(all.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < all.size(); ++i)
        {
            EXPECT_FLOAT_EQ(all[i].weight, c.expected[i].weight) << c.name << " influence " << i;
            EXPECT_EQ(all[i].boneIndex, c.expected[i].bone) << c.name << " influence " << i;
        }
    }
}

// Signed index channels: the largest index must be taken from the values the
// skin decoding hands to skinning, so a negative one is seen as negative and
// never passes as a large bone below a big bind-pose count.
TEST_F(MeshTest, TheLargestBoneIndexReadsSignedIndexChannelsAsSigned)
{
    struct Case
    {
        const char* name;
        int32_t format;
        int32_t dimension;
        std::vector<uint8_t> bytes; // two vertices of four bytes each; vertex 1 leans on its first slot
        int32_t largestBone;
    };
    const Case cases[] = {
        {"SInt8 -1", kVertexFormatSInt8, 4, {2, 0, 0, 0, 0xFF, 0, 0, 0}, -2},
        {"SInt16 -1", kVertexFormatSInt16, 2, {2, 0, 0, 0, 0xFF, 0xFF, 0, 0}, -2},
        {"UInt8 255", kVertexFormatUInt8, 4, {2, 0, 0, 0, 0xFF, 0, 0, 0}, 255},
        {"UInt16 65535", kVertexFormatUInt16, 2, {2, 0, 0, 0, 0xFF, 0xFF, 0, 0}, 65535},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh();
        const VertexAttributeDescriptor layout[] = {
            {kVertexAttributePosition, kVertexFormatFloat, 3, 0},
            {kVertexAttributeBlendIndices, c.format, c.dimension, 1},
        };
        ScriptingExceptionPtr exception;
        mesh.SetVertexBufferParams(2, layout, 2, &exception);
        ASSERT_TRUE(mesh.GetVertexData().HasChannel(kVertexAttributeBlendIndices)) << c.name;
        ASSERT_EQ(mesh.GetVertexData().GetChannel(kVertexAttributeBlendIndices).format, uint32_t(c.format)) << c.name;
        mesh.SetVertexData(c.bytes.data(), 4, 2, 0, 1, 0);

        EXPECT_EQ(mesh.GetMaxBoneIndex(), c.largestBone) << c.name;
        // A pose of 256 bones covers vertex 1 only when its index is 255.
        EXPECT_EQ(mesh.BoneIndicesInRange(256), c.largestBone == 255) << c.name;
        uint64_t size = 0;
        const auto* first = static_cast<const int32_t*>(mesh.GetWritableSharedMeshData().GetBoneWeights(kOneBone, size));
        ASSERT_NE(first, nullptr) << c.name;
        EXPECT_EQ(first[0], 2) << c.name;
        EXPECT_EQ(first[1] < 0, c.largestBone < 0) << c.name;
    }
}
