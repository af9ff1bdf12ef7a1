// Blend shapes as scripts build and query them, with every refusal, and their
// part in the mesh bounds.

#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/meshes/tests/MeshTestSupport.h"

namespace
{
using Deltas = std::vector<Vector3f>;

void AddFrame(Mesh& mesh, const char* name, float weight, const Deltas& positions, const Deltas* normals, ScriptingExceptionPtr& exception)
{
    mesh.AddBlendShapeFrame(name, weight, positions.data(), uint32_t(positions.size()), normals != nullptr ? normals->data() : nullptr,
                            normals != nullptr ? uint32_t(normals->size()) : 0, nullptr, 0, &exception);
}

void AddFrame(Mesh& mesh, const char* name, float weight, const Deltas& positions)
{
    ScriptingExceptionPtr exception;
    AddFrame(mesh, name, weight, positions, nullptr, exception);
    ASSERT_TRUE(exception.IsEmpty()) << name << " " << weight;
}
} // namespace

TEST_F(MeshTest, BlendShapesAreAddedQueriedAndCleared)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    // Vertex 1's delta is below the threshold and is not stored.
    AddFrame(mesh, "Smile", 50.0f, {{0, 1, 0}, {1e-6f, 0, 0}, {0, 0, 0}, {0, 0, 2}});
    AddFrame(mesh, "Smile", 100.0f, {{0, 2, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 4}});
    ScriptingExceptionPtr exception;
    const Deltas normals = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}};
    AddFrame(mesh, "Blink", 100.0f, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, &normals, exception);
    ASSERT_TRUE(exception.IsEmpty());

    EXPECT_EQ(mesh.GetBlendShapeCount(), 2);
    EXPECT_EQ(mesh.GetBlendShapeIndex("Blink", &exception), 1);
    EXPECT_EQ(mesh.GetBlendShapeIndex("blink", &exception), -1);
    EXPECT_STREQ(mesh.GetBlendShapeName(0, &exception), "Smile");
    EXPECT_EQ(mesh.GetBlendShapeFrameCount(0, &exception), 2);
    EXPECT_EQ(mesh.GetBlendShapeFrameWeight(0, 1, &exception), 100.0f);
    const BlendShapeData& shapes = *mesh.GetSharedMeshData().m_Shapes;
    EXPECT_EQ(shapes.channels[1].frameIndex, 2);
    EXPECT_EQ(shapes.shapes[0].vertexCount, 2u);
    EXPECT_FALSE(shapes.shapes[0].hasNormals);
    // A normal-only vertex is stored.
    EXPECT_EQ(shapes.shapes[2].vertexCount, 1u);
    EXPECT_TRUE(shapes.shapes[2].hasNormals);
    EXPECT_TRUE(exception.IsEmpty());

    Deltas positions(4), readNormals(4, Vector3f(9, 9, 9));
    mesh.GetBlendShapeFrameVertices(0, 0, positions.data(), 4, readNormals.data(), 4, nullptr, 0, &exception);
    ASSERT_TRUE(exception.IsEmpty());
    EXPECT_EQ(positions, (Deltas{{0, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 2}}));
    EXPECT_EQ(readNormals, Deltas(4));
    mesh.GetBlendShapeFrameVertices(1, 0, positions.data(), 4, readNormals.data(), 4, nullptr, 0, &exception);
    EXPECT_EQ(readNormals, normals);

    // Copy on write: a holder of the old data keeps it.
    SharedMeshData* held = mesh.AcquireSharedMeshData();
    Mesh& user = NewMesh();
    ListNode node;
    Watch(mesh, user, node);
    mesh.ClearBlendShapes();
    EXPECT_EQ(Received(user, kOnDidModifyMesh), 1);
    EXPECT_EQ(mesh.GetBlendShapeCount(), 0);
    EXPECT_EQ(mesh.GetSharedMeshData().m_Shapes, nullptr);
    ASSERT_NE(held->m_Shapes, nullptr);
    EXPECT_EQ(held->m_Shapes->channels.size(), 2u);
    held->Release();
    node.Unlink();
}

TEST_F(MeshTest, BlendShapeRefusalsChangeNothing)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    AddFrame(mesh, "A", 1.0f, Deltas(4, Vector3f(1, 0, 0)));
    AddFrame(mesh, "B", 1.0f, Deltas(4, Vector3f(0, 1, 0)));
    const BlendShapeData& shapes = *mesh.GetSharedMeshData().m_Shapes;

    struct Case
    {
        const char* name;
        const char* shape;
        float weight;
        size_t length;
    };
    const Case adds[] = {
        {"short array", "B", 2.0f, 3},
        {"name of an earlier shape", "A", 2.0f, 4},
        {"weight not above the last", "B", 1.0f, 4},
    };
    for (const Case& c : adds)
    {
        // The device copy of the deltas stays valid: a refused frame leaves nothing to upload again.
        GfxBuffer* uploaded = mesh.GetBlendShapeBuffer();
        ASSERT_NE(uploaded, nullptr);
        ScriptingExceptionPtr exception;
        AddFrame(mesh, c.shape, c.weight, Deltas(c.length, Vector3f(0, 0, 1)), nullptr, exception);
        EXPECT_FALSE(exception.IsEmpty()) << c.name;
        EXPECT_EQ(shapes.shapes.size(), 2u) << c.name;
        EXPECT_EQ(shapes.vertices.size(), 8u) << c.name;
        EXPECT_EQ(shapes.channels[1].frameCount, 1) << c.name;
        EXPECT_FALSE(m_Device.Find(uploaded)->released) << c.name;
        EXPECT_EQ(mesh.GetBlendShapeBuffer(), uploaded) << c.name;
    }

    // Indices: negative, or equal to the count, are out of range.
    const std::pair<int32_t, int32_t> outside[] = {{-1, 0}, {2, 0}, {0, -1}, {0, 1}};
    for (const auto& [shape, frame] : outside)
    {
        ScriptingExceptionPtr exception;
        EXPECT_EQ(mesh.GetBlendShapeFrameWeight(shape, frame, &exception), 0.0f);
        EXPECT_FALSE(exception.IsEmpty()) << shape << "/" << frame;
    }
    ScriptingExceptionPtr exception;
    Deltas wrongSize(3);
    mesh.GetBlendShapeFrameVertices(0, 0, wrongSize.data(), 3, nullptr, 0, nullptr, 0, &exception);
    EXPECT_FALSE(exception.IsEmpty());

    // A null name is an error only when there is something to search.
    exception = {};
    EXPECT_EQ(mesh.GetBlendShapeIndex(nullptr, &exception), -1);
    EXPECT_FALSE(exception.IsEmpty());
    exception = {};
    EXPECT_EQ(NewMesh().GetBlendShapeIndex(nullptr, &exception), -1);
    EXPECT_TRUE(exception.IsEmpty());

    // No positions is fine on a mesh without vertices: an empty frame.
    Mesh& empty = NewMesh();
    empty.AddBlendShapeFrame("Empty", 1.0f, nullptr, 0, nullptr, 0, nullptr, 0, &exception);
    EXPECT_TRUE(exception.IsEmpty());
    EXPECT_EQ(empty.GetBlendShapeFrameCount(0, &exception), 1);
}

TEST_F(MeshTest, BlendShapesWidenTheMeshBoundsButNotTheSubMeshBounds)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    AddFrame(mesh, "Stretch", 1.0f, {{10, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    mesh.RecalculateBounds(0);
    EXPECT_EQ(mesh.GetLocalAABB().m_Center, Vector3f(5, 0.5f, 0));
    EXPECT_EQ(mesh.GetLocalAABB().m_Extent, Vector3f(5, 0.5f, 0));
    EXPECT_EQ(mesh.GetSubMesh(0).localAABB.m_Extent, Vector3f(0.5f, 0.5f, 0));
}

// A shape blends between its frames, so it moves a vertex as far as its
// farthest frame each way; shapes at full weight together add up. Bounds short
// of that sum cull the mesh while in view.
TEST_F(MeshTest, MeshBoundsReachTheSumOfEveryBlendShapesFarthestFrame)
{
    struct Case
    {
        const char* name;
        float firstDelta;
        float secondDelta;
        const char* secondShape;
        float lowest;
        float highest;
    };
    const Case cases[] = {
        {"lowered, then raised", -1.0f, 1.0f, "shape", -1.0f, 1.0f},
        {"lowered twice", -1.0f, -2.0f, "shape", -2.0f, 0.0f},
        {"lowered by two shapes", -1.0f, -2.0f, "other", -3.0f, 0.0f},
        {"raised by two shapes", 1.0f, 2.0f, "other", 0.0f, 3.0f},
        {"lowered and raised by two shapes", -1.0f, 2.0f, "other", -1.0f, 2.0f},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = NewMesh();
        const float origin[] = {0, 0, 0};
        mesh.SetVertices(origin, 1, 0);
        AddFrame(mesh, "shape", 50.0f, {{c.firstDelta, 0, 0}});
        AddFrame(mesh, c.secondShape, 100.0f, {{c.secondDelta, 0, 0}});
        mesh.RecalculateBounds(0);
        const AABB& bounds = mesh.GetLocalAABB();
        EXPECT_EQ(bounds.m_Center.x - bounds.m_Extent.x, c.lowest) << c.name;
        EXPECT_EQ(bounds.m_Center.x + bounds.m_Extent.x, c.highest) << c.name;
    }
}

TEST_F(MeshTest, FewerVerticesDropTheirBlendShapeDeltas)
{
    Mesh& owner = NewMesh();
    Mesh& mesh = NewMesh();
    const float positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    mesh.SetVertices(positions, 4, 0);
    AddFrame(mesh, "Smile", 50.0f, {{0, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 2}});
    AddFrame(mesh, "Smile", 100.0f, {{0, 0, 0}, {3, 0, 0}, {0, 5, 0}, {0, 0, 4}});
    AddFrame(mesh, "Blink", 100.0f, {{0, 0, 0}, {0, 0, 0}, {0, 0, 7}, {0, 0, 0}});
    mesh.SetVertices(positions, 2, 0);

    // Each frame keeps the deltas of the vertices left, and reads back into arrays of the new length.
    const BlendShapeData& shapes = *mesh.GetSharedMeshData().m_Shapes;
    const std::vector<std::pair<uint32_t, uint32_t>> ranges = {{0, 1}, {1, 1}, {2, 0}};
    for (size_t frame = 0; frame < ranges.size(); ++frame)
    {
        EXPECT_EQ(shapes.shapes[frame].firstVertex, ranges[frame].first) << frame;
        EXPECT_EQ(shapes.shapes[frame].vertexCount, ranges[frame].second) << frame;
    }
    EXPECT_EQ(shapes.vertices.size(), 2u);
    ScriptingExceptionPtr exception;
    Deltas read(2);
    mesh.GetBlendShapeFrameVertices(0, 1, read.data(), 2, nullptr, 0, nullptr, 0, &exception);
    ASSERT_TRUE(exception.IsEmpty());
    EXPECT_EQ(read, (Deltas{{0, 0, 0}, {3, 0, 0}}));

    // So the mesh's own copy, made through its stored form, is not refused as damaged.
    LogCapture log;
    Mesh& copy = Adopt(Mesh::GetInstantiatedMesh(&mesh, owner));
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(copy.GetVertexCount(), 2u);
    EXPECT_EQ(copy.GetBlendShapeCount(), 2);
    EXPECT_EQ(copy.GetBlendShapeFrameCount(0, &exception), 2);
}

// A read stores the frames before the vertices it then resizes to, and checks them last:
// frames sharing their records must not be copied out one behind another meanwhile.
TEST_F(MeshTest, FewerVerticesUnderFramesSharingRecordsCopyNone)
{
    Mesh& mesh = NewMesh();
    const float positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    mesh.SetVertices(positions, 4, 0);
    AddFrame(mesh, "Smile", 100.0f, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 2}});
    BlendShapeData& shapes = mesh.GetWritableBlendShapeData();
    ASSERT_EQ(shapes.vertices.size(), 4u);
    shapes.shapes.resize_initialized(1000, shapes.shapes[0]);
    mesh.SetVertices(positions, 2, 0);
    EXPECT_LE(mesh.GetSharedMeshData().m_Shapes->vertices.size(), 4u);
}
