// Normal and tangent recalculation against hand-computed meshes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/meshes/VertexFormatConversion.h"
#include "graphics/meshes/tests/MeshTestSupport.h"
#include "rendering/renderers/mesh/MeshNormalsAndTangents.h"
#include "rendering/renderers/mesh/NormalTangentKernels.h"

namespace
{
// Compares only as many components as are listed, starting at the given pointer, so a caller can
// check one vertex of a packed array or just its w. The counter has already moved on when the
// message is built, hence the i - 1.
void ExpectVector(const float* actual, std::initializer_list<float> expected, const char* what)
{
    int i = 0;
    for (float value : expected)
        EXPECT_NEAR(actual[i++], value, 1e-5f) << what << " component " << i - 1;
}

// Describes a packed array to the kernels, with the step between elements in bytes: 3 components
// make 12. The view owns nothing, so the vector has to outlive it and must not be resized while it
// is in use.
StridedView<const float> ConstView(const std::vector<float>& values, uint32_t components) { return {values.data(), components * 4}; }
StridedView<float> View(std::vector<float>& values, uint32_t components) { return {values.data(), components * 4}; }
}  // namespace

TEST(NormalKernel, AreaWeightedFaceNormals)
{
    // Two triangles sharing vertex 0: a unit one in XY and a larger one in XZ; vertex 5 is unused.
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, -2, 9, 9, 9};
    const uint32_t indices[] = {0, 1, 2, 0, 3, 4};
    // Filled with 7 so that a vertex the kernel skipped would show. The unused vertex must be
    // written as zero, not left as it was.
    std::vector<float> normals(18, 7.0f);
    // This kernel takes the number of triangles, here 2, and then the number of vertices. The
    // tangent kernel takes the number of indices instead, so the two calls are easy to mix up.
    RecalculateNormalsKernel(ConstView(positions, 3), indices, 2, 6, View(normals, 3));
    ExpectVector(&normals[3], {0, 0, 1}, "XY triangle");
    ExpectVector(&normals[9], {0, 1, 0}, "XZ triangle");
    // Vertex 0: (0,0,1) + (0,4,0) normalised; the larger face weighs four times as much.
    const float length = std::sqrt(17.0f);
    ExpectVector(&normals[0], {0, 4 / length, 1 / length}, "shared vertex");
    ExpectVector(&normals[15], {0, 0, 0}, "unused vertex");
}

TEST(TangentKernel, UvAlignedQuadAndMirroredSeam)
{
    // Two quads side by side in XY with normal +Z; the right one has its U mirrored.
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0, 3, 3, 3};
    const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    // Vertices 4 and 5 mirror U; vertex 6 is used by no triangle.
    const std::vector<float> uvs = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0};
    // Each quad is handed over in a call of its own. Vertices 1 and 2 belong to both quads and
    // would otherwise blend two opposite tangents.
    const uint32_t left[] = {0, 1, 2, 0, 2, 3};
    std::vector<float> tangents(28, 5.0f);
    RecalculateTangentsKernel(ConstView(positions, 3), ConstView(normals, 3), ConstView(uvs, 2), left, 6, 7, View(tangents, 4));
    for (int v = 0; v < 4; ++v)
        ExpectVector(&tangents[4 * v], {1, 0, 0, 1}, "left quad");
    // With nothing accumulated, the tangent is taken from the axes that fit the normal. For +Z
    // that gives +X with w = 1, which replaces the 5 the array was filled with.
    ExpectVector(&tangents[24], {1, 0, 0, 1}, "unused vertex takes the axis frame");

    // From vertex 1 to vertex 4, x grows from 1 to 2 while U falls from 1 to 0, so the tangent is
    // -X. V still rises along +Y. Normal cross tangent is Z x -X = -Y, which points against the
    // binormal, so w is -1.
    const uint32_t right[] = {1, 4, 5, 1, 5, 2};
    std::vector<float> mirrored(28, 0.0f);
    RecalculateTangentsKernel(ConstView(positions, 3), ConstView(normals, 3), ConstView(uvs, 2), right, 6, 7, View(mirrored, 4));
    ExpectVector(&mirrored[16], {-1, 0, 0, -1}, "mirrored side");
    ExpectVector(&mirrored[20], {-1, 0, 0, -1}, "mirrored side");
}

TEST(TangentKernel, CollinearUvsAddNothing)
{
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<float> normals = {0, 1, 0, 0, 1, 0, 0, 1, 0};
    // The UV edges are (1, 1) and (2, 2). Their determinant is 1 * 2 - 2 * 1 = 0, so no direction
    // of U can be derived from the triangle. The normals given are +Y although the triangle lies
    // in XY, which shows that the fallback goes by the given normals and not by the face.
    const std::vector<float> uvs = {0, 0, 1, 1, 2, 2};
    const uint32_t indices[] = {0, 1, 2};
    std::vector<float> tangents(12);
    RecalculateTangentsKernel(ConstView(positions, 3), ConstView(normals, 3), ConstView(uvs, 2), indices, 3, 3, View(tangents, 4));
    // Nothing accumulated: normal +Y takes the axis frame X (tangent) and Z (binormal); (Y x X) . Z < 0.
    for (int v = 0; v < 3; ++v)
        ExpectVector(&tangents[4 * v], {1, 0, 0, -1}, "axis frame");
}

// A unit quad in XY (normal +Z) and vertex 4 at `bad`, in a triangle with quad vertices 1 and 2.
struct QuadBesideABadVertex
{
    // Vertex 4 is (bad, 2, bad). An ordinary number makes it a normal vertex, which the texture
    // coordinate test uses to keep the positions finite.
    explicit QuadBesideABadVertex(float bad) : positions{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, bad, 2, bad} {}
    std::vector<float> positions;
    // The first two triangles form the quad. The third shares vertices 1 and 2 with it, so these
    // two are the ones a bad value could spread to, while 0 and 3 have only sound triangles.
    const uint32_t indices[9] = {0, 1, 2, 0, 2, 3, 2, 1, 4};
};

// Each of these would turn the sum of a shared vertex into something that is no longer a usable
// direction, since NaN and infinity survive every later addition.
const float kBadCoordinates[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};

TEST(NormalKernel, ANonFiniteVertexLeavesItsNeighboursNormals)
{
    for (const float bad : kBadCoordinates)
    {
        const QuadBesideABadVertex mesh(bad);
        std::vector<float> normals(15, 7.0f);
        // The triangle with the bad vertex must be left out as a whole. If its face normal were
        // added, vertices 1 and 2 would no longer come out as (0, 0, 1), because no NaN passes a
        // tolerance check.
        RecalculateNormalsKernel(ConstView(mesh.positions, 3), mesh.indices, 3, 5, View(normals, 3));
        for (int v = 0; v < 4; ++v)
            ExpectVector(&normals[3 * v], {0, 0, 1}, (std::string("quad vertex beside ") + std::to_string(bad)).c_str());
        // The only triangle of this vertex was dropped, so it ends like an unused one: zero, not
        // NaN and not the 7 it started with.
        ExpectVector(&normals[12], {0, 0, 0}, "the vertex itself has no face");
    }
}

TEST(TangentKernel, ANonFiniteVertexLeavesItsNeighboursTangents)
{
    // U runs along +Y, so the quad's tangents are (0, 1, 0) with binormal +X: w = -1, unlike the axis frame.
    const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    // Vertex 0 has UV (0, 0) and vertex 3, one unit up in y, has (1, 0), so U runs along +Y and V
    // along +X. A kernel that dropped the sound triangles along with the bad one would give the
    // axis frame (1, 0, 0, 1), which differs from the expected value in every component that
    // matters.
    const std::vector<float> uvs = {0, 0, 0, 1, 1, 1, 1, 0, 2, 0.5f};
    for (const float bad : kBadCoordinates)
    {
        const QuadBesideABadVertex mesh(bad);
        std::vector<float> tangents(20, 5.0f);
        RecalculateTangentsKernel(ConstView(mesh.positions, 3), ConstView(normals, 3), ConstView(uvs, 2), mesh.indices, 9, 5, View(tangents, 4));
        for (int v = 0; v < 4; ++v)
            ExpectVector(&tangents[4 * v], {0, 1, 0, -1}, (std::string("quad vertex beside ") + std::to_string(bad)).c_str());
    }
}

TEST(TangentKernel, ANonFiniteTextureCoordinateLeavesItsNeighboursTangents)
{
    // As above with vertex 4 in place, its U or V not finite instead.
    const QuadBesideABadVertex mesh(2);
    const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    for (const float bad : kBadCoordinates)
    {
        // U alone, V alone and both together, so a check that looked at only one of the two
        // coordinates would fail one of the rows.
        const std::pair<float, float> corners[] = {{bad, 0.5f}, {2, bad}, {bad, bad}};
        for (const auto& [u, v] : corners)
        {
            const std::vector<float> uvs = {0, 0, 0, 1, 1, 1, 1, 0, u, v};
            std::vector<float> tangents(20, 5.0f);
            RecalculateTangentsKernel(ConstView(mesh.positions, 3), ConstView(normals, 3), ConstView(uvs, 2), mesh.indices, 9, 5,
                                      View(tangents, 4));
            const std::string what = "quad vertex beside UV (" + std::to_string(u) + ", " + std::to_string(v) + ")";
            for (int q = 0; q < 4; ++q)
                ExpectVector(&tangents[4 * q], {0, 1, 0, -1}, what.c_str());
        }
    }
}

TEST_F(MeshTest, RecalculateNormalsOfATriangle)
{
    Mesh& mesh = NewMesh();
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5};
    const uint32_t indices[] = {0, 1, 2};
    mesh.SetVertices(positions, 4, 0);
    mesh.SetIndicesUInt32(indices, 3, 0, kPrimitiveTriangles, true, 0);
    // A second mesh serves as the receiver: it is entered as a user of the first, and the messages
    // it receives are counted.
    Mesh& user = NewMesh();
    ListNode node;
    Watch(mesh, user, node);

    RecalculateMeshNormals(mesh, 0);
    std::vector<float> normals(12);
    mesh.GetArrayFromChannel(kVertexAttributeNormal, 0, 3, normals.data());
    for (int v = 0; v < 3; ++v)
        ExpectVector(&normals[3 * v], {0, 0, 1}, "triangle vertex");
    ExpectVector(&normals[9], {0, 0, 0}, "unused vertex");
    // One recalculation sends one message, although it may touch the mesh's channels in more than
    // one step.
    EXPECT_EQ(Received(user, kOnDidModifyMesh), 1);
    EXPECT_TRUE(mesh.GetDirtyFlags() & Mesh::kVertexDataDirty);

    // The count is still 1 after this second run, so the flag held the message back.
    RecalculateMeshNormals(mesh, kMeshUpdateDontNotify);
    EXPECT_EQ(Received(user, kOnDidModifyMesh), 1);
    // The node is a local variable linked into the mesh's user list. It has to leave the list
    // before it goes out of scope.
    node.Unlink();
}

TEST_F(MeshTest, RecalculateTangents)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    // The quad has no UVs at this point, so there is no U direction to follow. The tangents are
    // expected to be the axis frame of +Z, not an error or zeros.
    RecalculateMeshTangents(mesh, 0);
    std::vector<float> tangents(16);
    mesh.GetArrayFromChannel(kVertexAttributeTangent, 0, 4, tangents.data());
    for (int v = 0; v < 4; ++v)
        ExpectVector(&tangents[4 * v], {1, 0, 0, 1}, "without TexCoord0");

    // With normals and UVs rotated a quarter turn, the tangent follows U along +Y.
    const float normals[4][3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    const float uvs[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    mesh.SetNormals(&normals[0][0], 4, 0);
    mesh.SetUv(0, 2, &uvs[0][0], 4, 0);
    // The mesh already has tangents from the first call, so this run also shows that old values
    // are replaced and not added to.
    RecalculateMeshTangents(mesh, 0);
    mesh.GetArrayFromChannel(kVertexAttributeTangent, 0, 4, tangents.data());
    for (int v = 0; v < 4; ++v)
        ExpectVector(&tangents[4 * v], {0, 1, 0, 1}, "rotated UVs");
}

// Thousands of mostly degenerate strips over the same indices: recalculation asks the
// mesh for their triangles in work of the data's size, and gets the values that each
// sub-mesh's own triangles give.
TEST_F(MeshTest, RecalculationOverOverlappingStripsReadsTheIndicesAboutOnce)
{
    // 400 strips each running to the end of these 16384 indices hold over 6 million indices
    // between them. Reading every strip on its own would therefore far exceed the limit checked at
    // the end.
    constexpr uint32_t kIndexCount = 1 << 14;
    constexpr uint32_t kSubMeshCount = 400;
    constexpr uint32_t kVertexCount = 9;  // the last base vertex pushes index 7 past the end
    const struct
    {
        const char* name;
        void (*recalculate)(Mesh&, int32_t);
        int32_t channel;
        uint32_t dimension;
    } cases[] = {
        {"normals", &RecalculateMeshNormals, kVertexAttributeNormal, 3},
        {"tangents", &RecalculateMeshTangents, kVertexAttributeTangent, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = NewMesh();
        std::vector<float> positions, normals, uvs;
        // A small generator with a fixed start value, so every run and platform sees the same
        // mesh. The shift leaves 16 bits, and the division by 65536 puts the values from 0 up to
        // but not including 1.
        uint32_t state = 7;
        const auto next = [&state] { return float((state = state * 1664525u + 1013904223u) >> 16) / 65536.0f; };
        for (uint32_t v = 0; v < kVertexCount; ++v)
        {
            positions.insert(positions.end(), {next(), next(), next()});
            normals.insert(normals.end(), {0, 0, 1});
            uvs.insert(uvs.end(), {next(), next()});
        }
        mesh.SetVertices(positions.data(), kVertexCount, 0);
        mesh.SetNormals(normals.data(), kVertexCount, 0);
        mesh.SetUv(0, 2, uvs.data(), kVertexCount, 0);
        // The index buffer and the sub-meshes are written directly from here on, because the usual
        // setters would not build sub-meshes that share their indices.
        SharedMeshData& data = mesh.GetWritableSharedMeshData();
        // The buffer is counted in bytes, two for each index. All indices start as 0, and a strip
        // over equal indices gives only degenerate triangles.
        data.m_IndexBuffer.resize_initialized(size_t(kIndexCount) * 2, 0);
        // A few places get an index from 1 to 7, so 5 becomes 6, 6 becomes 7 and 7 becomes 1. Only
        // around these places do the strips have real triangles. They include places before and
        // after many of the strips' starts, and places near the end of the buffer.
        for (uint32_t at : {5u, 6u, 7u, 8u, 1000u, 1001u, 1002u, 1003u, 1004u, 10001u, 10002u, 10003u, 16381u, 16382u})
        {
            const uint16_t index = uint16_t(at % 7 + 1);
            std::memcpy(data.m_IndexBuffer.data() + size_t(at) * 2, &index, 2);
        }
        data.m_SubMeshes.clear();
        for (uint32_t s = 0; s < kSubMeshCount; ++s)
        {
            SubMesh subMesh;
            subMesh.topology = kPrimitiveTriangleStrip;
            // The starts step by 7 and wrap at 1200, so s = 200 begins at 1400 - 1200 = index 200,
            // byte 400, and has 16184 indices. No two of the 400 starts are equal. Odd and even
            // starts both occur, and since a strip flips the winding of every second triangle, the
            // same three indices can face either way depending on where the strip began.
            subMesh.firstByte = 2 * (s * 7 % 1200);
            subMesh.indexCount = kIndexCount - subMesh.firstByte / 2;
            // Base vertices 0, 1 and 2 take turns, so the same stored index stands for different
            // vertices in different sub-meshes. Index 7 with base 2 gives 9, one past the last
            // vertex.
            subMesh.baseVertex = s % 3;
            data.m_SubMeshes.push_back(subMesh);
        }
        // What each sub-mesh's own triangles give, those inside the vertices.
        dynamic_array<uint32_t> triangles;
        for (uint32_t s = 0; s < kSubMeshCount; ++s)
            ASSERT_TRUE(mesh.AppendTriangles(triangles, s, true));
        std::vector<uint32_t> kept;
        // A triangle is kept only if all three corners lie inside the vertices. One corner outside
        // drops it as a whole.
        for (size_t t = 0; t < triangles.size(); t += 3)
            if (std::max({triangles[t], triangles[t + 1], triangles[t + 2]}) < kVertexCount)
                kept.insert(kept.end(), triangles.begin() + t, triangles.begin() + t + 3);
        // Makes sure that some triangles really were dropped. Otherwise the test would say nothing
        // about indices past the end.
        ASSERT_LT(kept.size(), triangles.size());
        std::vector<float> expected(kVertexCount * c.dimension);
        if (c.channel == kVertexAttributeNormal)
            RecalculateNormalsKernel(ConstView(positions, 3), kept.data(), uint32_t(kept.size() / 3), kVertexCount, View(expected, 3));
        else
            RecalculateTangentsKernel(ConstView(positions, 3), ConstView(normals, 3), ConstView(uvs, 2), kept.data(), uint32_t(kept.size()),
                                      kVertexCount, View(expected, 4));

        // Taken after the expected values were built, so the indices read by AppendTriangles above
        // are not charged to the recalculation.
        const uint64_t before = IndicesReadOnThisThread();
        c.recalculate(mesh, 0);
        // The limit is two passes over the shared indices, 32768, plus the size of the triangle
        // list itself. It does not grow with the number of sub-meshes times their length.
        EXPECT_LE(IndicesReadOnThisThread() - before, 2 * uint64_t(kIndexCount) + triangles.size());
        std::vector<float> actual(kVertexCount * c.dimension);
        mesh.GetArrayFromChannel(c.channel, 0, int32_t(c.dimension), actual.data());
        // An exact comparison, without a tolerance. Float sums depend on the order of addition, so
        // the recalculation has to add the triangles in the order in which the sub-meshes list
        // them.
        EXPECT_EQ(actual, expected);
    }
}

// A mesh whose grown vertex block the system refused keeps its vertex count without
// the bytes: recalculation writes nothing through the missing block.
TEST_F(MeshDeathTest, RecalculationIntoARefusedBlockWritesNothing)
{
    struct Case
    {
        const char* name;
        bool withNormalsAndUvs;
        void (*recalculate)(Mesh&, int32_t);
    };
    const Case cases[] = {
        {"normals", true, &RecalculateMeshNormals},
        {"tangents from the channels", true, &RecalculateMeshTangents},
        {"tangents without UVs", false, &RecalculateMeshTangents},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The body runs in a child process, so running into the missing block ends only the child
        // and the refusal of large blocks does not affect later tests. Its result is the value the
        // lambda returns.
        ExpectInChildRefusingLargeBlocks([this, &c] {
            Mesh& mesh = NewMesh();
            const float three[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
            const uint32_t triangle[] = {0, 1, 2};
            mesh.SetVertices(three, 3, 0);
            mesh.SetIndicesUInt32(triangle, 3, 0, kPrimitiveTriangles, true, 0);
            // The positions are reused as normals and as 3-component UVs, since only the size of
            // the channels counts here and not their values. Each vertex then takes 36 bytes, 6.75
            // MiB for the count below.
            if (c.withNormalsAndUvs)
            {
                mesh.SetNormals(three, 3, 0);
                mesh.SetUv(0, 3, three, 3, 0);
            }
            // 2.25 MiB of positions, a block of over 4 MiB with the other channels.
            const uint32_t count = 3u << 16;
            const std::vector<float> many(size_t(count) * 3, 1.0f);
            // Grows a mesh that was complete with three vertices. The triangle from before stays
            // valid, so the recalculation has real work to do and cannot stop early for want of
            // triangles.
            mesh.SetVertices(many.data(), count, kMeshUpdateDontRecalculateBounds);
            c.recalculate(mesh, 0);
            // Reaching this line shows that the recalculation came through. The null pointer shows
            // that the block really was refused, without which the case would prove nothing.
            return mesh.GetVertexData().GetDataPtr() == nullptr;
        });
    }
}

// Compact stored channels make a vertex block the system grants while the
// tangent accumulators (48 bytes a vertex) are refused: the recalculation then
// says so and leaves the tangents as they were instead of stopping the process.
TEST_F(MeshDeathTest, TangentsWhoseScratchIsRefusedStayAsTheyWere)
{
    ExpectInChildRefusingLargeBlocks([this] {
        // 28 bytes a vertex stored, 5.5 MiB of accumulators.
        const uint32_t count = 120000;
        const VertexAttributeDescriptor layout[] = {{kVertexAttributePosition, kVertexFormatUInt8, 4, 0},
                                                    {kVertexAttributeNormal, kVertexFormatUInt8, 4, 0},
                                                    {kVertexAttributeTexCoord0, kVertexFormatUInt8, 4, 0},
                                                    {kVertexAttributeTangent, kVertexFormatFloat, 4, 1}};
        Mesh& mesh = NewMesh();
        ScriptingExceptionPtr exception;
        mesh.SetVertexBufferParams(count, layout, 4, &exception);
        // Four equal values of 0.25 are no unit tangent with a w of 1 or -1, so a recalculation
        // that wrote anything would be seen at the vertices it wrote.
        const std::vector<float> tangents(size_t(count) * 4, 0.25f);
        // The tangents lie in stream 1 by themselves, 16 bytes a vertex, so they can be set
        // without touching the other channels.
        mesh.SetVertexData(tangents.data(), 16, count, 0, 1, kMeshUpdateDontNotify);
        const uint32_t triangle[] = {0, 1, 2};
        mesh.SetIndicesUInt32(triangle, 3, 0, kPrimitiveTriangles, true, 0);
        LogCapture log;
        RecalculateMeshTangents(mesh, 0);
        std::vector<float> read(size_t(count) * 4);
        mesh.GetArrayFromChannel(kVertexAttributeTangent, 0, 4, read.data());
        // All three must hold: the layout was accepted, every tangent is unchanged, and the log
        // names the reason. The layout check rules out a mesh that never had these channels.
        return exception.IsEmpty() && read == tangents && log.Contains("Not enough memory to recalculate tangents");
    });
}

namespace
{
// Copies the values as they lie in memory. The element type is named by the caller, because it
// decides how many bytes each value takes: Bytes<int16_t> of 8 values gives 16 bytes.
template<typename T>
std::vector<uint8_t> Bytes(std::initializer_list<T> values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// Halves have no literal form, so the values are written as floats and converted. Each one becomes
// two bytes.
std::vector<uint8_t> Halves(std::initializer_list<float> values)
{
    std::vector<uint16_t> halves(values.size());
    ConvertFloatsToHalves(values.begin(), halves.data(), uint32_t(values.size()));
    std::vector<uint8_t> bytes(halves.size() * 2);
    std::memcpy(bytes.data(), halves.data(), bytes.size());
    return bytes;
}

// A channel as a mesh stores it: its layout and the packed bytes of every vertex.
struct StoredChannel
{
    VertexAttributeDescriptor layout;
    std::vector<uint8_t> bytes;
};
}  // namespace

// Recalculation reads positions, normals and UVs of any stored format and
// writes normals and tangents whatever format they had.
class RecalculationOverStoredFormats : public MeshTest
{
protected:
    // A mesh of 4 vertices holding `channels` (each in its own stream) and the given triangles.
    Mesh& MeshHolding(const std::vector<StoredChannel>& channels, const std::vector<uint32_t>& indices)
    {
        Mesh& mesh = NewMesh();
        std::vector<VertexAttributeDescriptor> layout;
        for (const StoredChannel& channel : channels)
            layout.push_back(channel.layout);
        ScriptingExceptionPtr exception;
        // The layout and the vertex count come first, since the streams filled below exist only
        // after this call. The count of 4 is fixed and the helpers below rely on it.
        mesh.SetVertexBufferParams(4, layout.data(), int32_t(layout.size()), &exception);
        EXPECT_TRUE(exception.IsEmpty());
        // The bytes cover 4 vertices, so a quarter of them is the size of one element: 32 bytes of
        // Float16 x 4 give 8. Each call fills its stream from the start, so two channels with the
        // same stream number would overwrite each other.
        for (const StoredChannel& channel : channels)
            mesh.SetVertexData(channel.bytes.data(), uint32_t(channel.bytes.size() / 4), 4, 0, uint32_t(channel.layout.stream),
                               kMeshUpdateDontNotify);
        mesh.SetIndicesUInt32(indices.data(), uint32_t(indices.size()), 0, kPrimitiveTriangles, false, 0);
        return mesh;
    }

    // Collects the raw bytes of one channel without any conversion, so it also works for formats
    // that cannot be read as floats.
    static std::vector<uint8_t> StoredBytes(const Mesh& mesh, int32_t channel)
    {
        const VertexData& vertices = mesh.GetVertexData();
        const uint32_t size = vertices.GetChannel(channel).GetSize();
        std::vector<uint8_t> bytes;
        for (uint32_t v = 0; v < vertices.GetVertexCount(); ++v)
        {
            // Steps by the stride but copies only the channel's own size, so bytes of neighbouring
            // channels in the same stream stay out of the comparison.
            const uint8_t* element = vertices.GetChannelPtr(channel) + v * vertices.GetChannelStride(channel);
            bytes.insert(bytes.end(), element, element + size);
        }
        return bytes;
    }

    // Returns the values packed, `dimension` floats for each of the 4 vertices, whatever the
    // channel's own number of components is. Comparisons before and after a recalculation
    // therefore line up even when the channel has gained a component.
    static std::vector<float> ReadFloats(const Mesh& mesh, int32_t channel, int32_t dimension)
    {
        std::vector<float> values(4 * dimension);
        mesh.GetArrayFromChannel(channel, 0, dimension, values.data());
        return values;
    }
};

TEST_F(RecalculationOverStoredFormats, Normals)
{
    // A triangle in XY (normal +Z) and an unused vertex (normal 0).
    const std::vector<uint32_t> triangle = {0, 1, 2};
    const StoredChannel floatPositions{{kVertexAttributePosition, kVertexFormatFloat, 3, 0}, Bytes<float>({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5})};
    // A signed normalised byte is divided by 127, so a stored w of 4 is read as 4 / 127.
    const float snorm8 = 1.0f / 127;
    const struct
    {
        const char* name;
        std::vector<StoredChannel> channels;
        // Positions that convert become float in place, with at least 3 components.
        bool positionsConvert;
        // The expected number of components afterwards. Two-component positions grow to 3, while
        // four-component ones keep their fourth.
        int32_t positionDimension;
        // Normals that were missing or had 2 components end with 3, and normals stored with 4 keep
        // 4. This holds even for SInt8, whose values do not convert; their w then starts at 0.
        int32_t normalDimension;
        // The w of every vertex, for 4-component normals: kept from the stored normals where they convert.
        std::vector<float> normalW;
    } cases[] = {
        {"Float16 x 4 positions",
         {{{kVertexAttributePosition, kVertexFormatFloat16, 4, 0}, Halves({0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 5, 5, 5, 1})}},
         true, 4, 3, {}},
        {"Float x 2 positions", {{{kVertexAttributePosition, kVertexFormatFloat, 2, 0}, Bytes<float>({0, 0, 1, 0, 0, 1, 5, 5})}}, true, 3, 3, {}},
        {"SNorm16 x 2 positions beside SNorm8 x 4 normals",
         {{{kVertexAttributePosition, kVertexFormatSNorm16, 2, 0}, Bytes<int16_t>({0, 0, 32767, 0, 0, 32767, 1000, 1000})},
          {{kVertexAttributeNormal, kVertexFormatSNorm8, 4, 1}, Bytes<int8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})}},
         true, 3, 4, {4 * snorm8, 8 * snorm8, 12 * snorm8, 16 * snorm8}},
        {"SInt8 x 4 normals",
         {floatPositions, {{kVertexAttributeNormal, kVertexFormatSInt8, 4, 1}, std::vector<uint8_t>(16, 3)}},
         true, 3, 4, {0, 0, 0, 0}},
        {"UInt16 x 2 normals", {floatPositions, {{kVertexAttributeNormal, kVertexFormatUInt16, 2, 1}, std::vector<uint8_t>(16, 3)}}, true, 3, 3, {}},
        {"SInt32 x 3 positions",
         {{{kVertexAttributePosition, kVertexFormatSInt32, 3, 0}, Bytes<int32_t>({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5})}},
         false, 3, 3, {}},
    };
    for (const auto& c : cases)
    {
        Mesh& mesh = MeshHolding(c.channels, triangle);
        // Both forms are taken before the recalculation, because converting in place replaces the
        // stored bytes. The floats serve the rows that convert, the raw bytes the row that does
        // not.
        const std::vector<float> positionsBefore = ReadFloats(mesh, kVertexAttributePosition, 3);
        const std::vector<uint8_t> storedBefore = StoredBytes(mesh, kVertexAttributePosition);
        // Starts after the mesh was built, so only what the recalculation itself logs is captured.
        LogCapture log;
        RecalculateMeshNormals(mesh, 0);

        EXPECT_EQ(mesh.GetVertexAttributeFormat(kVertexAttributeNormal), kVertexFormatFloat) << c.name;
        EXPECT_EQ(mesh.GetVertexAttributeDimension(kVertexAttributeNormal), c.normalDimension) << c.name;
        EXPECT_EQ(mesh.GetVertexAttributeFormat(kVertexAttributePosition), c.positionsConvert ? kVertexFormatFloat : kVertexFormatSInt32) << c.name;
        EXPECT_EQ(mesh.GetVertexAttributeDimension(kVertexAttributePosition), c.positionDimension) << c.name;
        const std::vector<float> normals = ReadFloats(mesh, kVertexAttributeNormal, 3);
        if (c.positionsConvert)
        {
            // Where the positions convert, the recalculation has to be silent, so any log entry
            // fails the test and is shown with its text.
            for (const LogCapture::Entry& entry : log.entries())
                ADD_FAILURE() << c.name << ": " << entry.message;
            for (int v = 0; v < 3; ++v)
                ExpectVector(&normals[3 * v], {0, 0, 1}, c.name);
            // Compared without a tolerance: changing the storage to float must not change what is
            // read from the channel.
            EXPECT_EQ(ReadFloats(mesh, kVertexAttributePosition, 3), positionsBefore) << c.name;
        }
        else
        {
            // Positions no float can be read from stay as stored; nothing is made of them.
            EXPECT_EQ(StoredBytes(mesh, kVertexAttributePosition), storedBefore) << c.name;
            for (int v = 0; v < 3; ++v)
                ExpectVector(&normals[3 * v], {0, 0, 0}, c.name);
        }
        ExpectVector(&normals[9], {0, 0, 0}, c.name);
        if (!c.normalW.empty())
        {
            // Only the rows with an expected w get here. For stored bytes 4, 8, 12 and 16 the new
            // normals must still carry 4 / 127 to 16 / 127 in w, although x, y and z were
            // replaced.
            const std::vector<float> normals4 = ReadFloats(mesh, kVertexAttributeNormal, 4);
            for (int v = 0; v < 4; ++v)
                ExpectVector(&normals4[4 * v + 3], {c.normalW[v]}, c.name);
        }
    }
}

TEST_F(RecalculationOverStoredFormats, Tangents)
{
    const std::vector<uint32_t> quad = {0, 1, 2, 0, 2, 3};
    // Taken with the UVs below, vertex 1 at (1, 0) has U = 0 and vertex 2 at (1, 1) has U = 1, so
    // U follows +Y. V falls from 1 to 0 as x grows, so the binormal is -X. Normal cross tangent is
    // Z x Y = -X as well, hence w = 1.
    const StoredChannel positions{{kVertexAttributePosition, kVertexFormatFloat, 3, 0}, Bytes<float>({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0})};
    // Positions use stream 0, UVs 1, normals 2 and tangents 3 in every row, so the shared channels
    // can be combined with a replaced one without two of them landing in the same stream.
    const StoredChannel normals{{kVertexAttributeNormal, kVertexFormatFloat, 3, 2}, Bytes<float>({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1})};
    // A quarter turn: U runs along +Y, so every tangent is (0, 1, 0, 1).
    const StoredChannel uvs{{kVertexAttributeTexCoord0, kVertexFormatFloat, 2, 1}, Bytes<float>({0, 1, 0, 0, 1, 0, 1, 1})};
    const struct
    {
        const char* name;
        std::vector<StoredChannel> channels;
        // The channel read in a format that does not convert to float, or -1.
        int32_t unreadable;
    } cases[] = {
        {"UNorm16 x 2 UVs",
         {positions, normals,
          {{kVertexAttributeTexCoord0, kVertexFormatUNorm16, 2, 1}, Bytes<uint16_t>({0, 65535, 0, 0, 65535, 0, 65535, 65535})}},
         -1},
        {"SNorm8 x 4 normals and Float16 x 4 positions",
         {{{kVertexAttributePosition, kVertexFormatFloat16, 4, 0}, Halves({0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1})},
          {{kVertexAttributeNormal, kVertexFormatSNorm8, 4, 2}, Bytes<int8_t>({0, 0, 127, 0, 0, 0, 127, 0, 0, 0, 127, 0, 0, 0, 127, 0})}, uvs},
         -1},
        {"SInt16 x 4 tangents", {positions, normals, uvs, {{kVertexAttributeTangent, kVertexFormatSInt16, 4, 3}, std::vector<uint8_t>(32, 9)}}, -1},
        {"UInt32 x 1 tangents", {positions, normals, uvs, {{kVertexAttributeTangent, kVertexFormatUInt32, 1, 3}, std::vector<uint8_t>(16, 9)}}, -1},
        {"UInt16 x 2 UVs", {positions, normals, {{kVertexAttributeTexCoord0, kVertexFormatUInt16, 2, 1}, Bytes<uint16_t>({0, 1, 0, 0, 1, 0, 1, 1})}},
         kVertexAttributeTexCoord0},
        {"SInt8 x 4 normals",
         {positions, {{kVertexAttributeNormal, kVertexFormatSInt8, 4, 2}, Bytes<int8_t>({0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0})}, uvs},
         kVertexAttributeNormal},
    };
    for (const auto& c : cases)
    {
        Mesh& mesh = MeshHolding(c.channels, quad);
        const std::vector<uint8_t> unreadableBefore = c.unreadable < 0 ? std::vector<uint8_t>() : StoredBytes(mesh, c.unreadable);
        // The channels read, with the fewest components read of each.
        const std::pair<int32_t, int32_t> read[] = {{kVertexAttributePosition, 3}, {kVertexAttributeNormal, 3}, {kVertexAttributeTexCoord0, 2}};
        std::vector<std::vector<float>> readBefore;
        std::vector<int32_t> dimensionsBefore;
        for (const auto& [channel, fewest] : read)
        {
            // Four components are read from every channel, more than some of them have, so a
            // conversion that changed or lost a further component would show in the comparison.
            readBefore.push_back(ReadFloats(mesh, channel, 4));
            dimensionsBefore.push_back(std::max(mesh.GetVertexAttributeDimension(channel), fewest));
        }
        LogCapture log;
        RecalculateMeshTangents(mesh, 0);

        EXPECT_EQ(mesh.GetVertexAttributeFormat(kVertexAttributeTangent), kVertexFormatFloat) << c.name;
        EXPECT_EQ(mesh.GetVertexAttributeDimension(kVertexAttributeTangent), 4) << c.name;
        // For an unreadable channel the tangents are still created as four floats, which was
        // checked above. Their values are not examined, only that the channel itself kept its
        // bytes.
        if (c.unreadable < 0)
        {
            for (const LogCapture::Entry& entry : log.entries())
                ADD_FAILURE() << c.name << ": " << entry.message;
            const std::vector<float> tangents = ReadFloats(mesh, kVertexAttributeTangent, 4);
            for (int v = 0; v < 4; ++v)
                ExpectVector(&tangents[4 * v], {0, 1, 0, 1}, c.name);
            // The read channels are float now, converted in place with all their components.
            for (size_t r = 0; r < std::size(read); ++r)
            {
                // All three channels have to be float afterwards, including those a row did not
                // change and which were float from the start.
                EXPECT_EQ(mesh.GetVertexAttributeFormat(read[r].first), kVertexFormatFloat) << c.name << " channel " << read[r].first;
                EXPECT_EQ(mesh.GetVertexAttributeDimension(read[r].first), dimensionsBefore[r]) << c.name << " channel " << read[r].first;
                EXPECT_EQ(ReadFloats(mesh, read[r].first, 4), readBefore[r]) << c.name << " channel " << read[r].first;
            }
        }
        else
        {
            EXPECT_EQ(StoredBytes(mesh, c.unreadable), unreadableBefore) << c.name;
        }
    }
}

// Channels converted by a recalculation stay float for what reads the mesh next.
TEST_F(RecalculationOverStoredFormats, ConvertedChannelsServeLaterReaders)
{
    const std::vector<uint32_t> quad = {0, 1, 2, 0, 2, 3};
    // None of the three channels is stored as float. The rectangle is 2 wide and 4 high, so its
    // bounds differ in x and y and swapped components would be noticed.
    Mesh& mesh = MeshHolding(
        {{{kVertexAttributePosition, kVertexFormatFloat16, 4, 0}, Halves({0, 0, 0, 1, 2, 0, 0, 1, 2, 4, 0, 1, 0, 4, 0, 1})},
         {{kVertexAttributeNormal, kVertexFormatSNorm8, 4, 1}, Bytes<int8_t>({0, 0, 127, 127, 0, 0, 127, 127, 0, 0, 127, 127, 0, 0, 127, 127})},
         {{kVertexAttributeTexCoord0, kVertexFormatUNorm16, 2, 2}, Bytes<uint16_t>({0, 65535, 0, 0, 65535, 0, 65535, 65535})}},
        quad);
    LogCapture log;
    // The order matters to what is tested: the tangents find positions and normals that the first
    // call has already converted, and the bounds then read positions that have been through both.
    RecalculateMeshNormals(mesh, 0);
    RecalculateMeshTangents(mesh, 0);
    mesh.RecalculateBounds(0);
    for (const LogCapture::Entry& entry : log.entries())
        ADD_FAILURE() << entry.message;
    // The corners run from (0, 0) to (2, 4), so centre and extent are both (1, 2, 0). These
    // numbers are exact in half and in single precision, which allows an exact comparison.
    EXPECT_EQ(mesh.GetLocalAABB().m_Center, Vector3f(1, 2, 0));
    EXPECT_EQ(mesh.GetLocalAABB().m_Extent, Vector3f(1, 2, 0));

    const std::vector<float> normals = ReadFloats(mesh, kVertexAttributeNormal, 4);
    const std::vector<float> tangents = ReadFloats(mesh, kVertexAttributeTangent, 4);
    for (int v = 0; v < 4; ++v)
    {
        // The stored w of 127 reads as 1 and has to survive both recalculations. The sides of
        // unequal length do not show in the tangents, since these are normalised.
        ExpectVector(&normals[4 * v], {0, 0, 1, 1}, "normal with its stored w");
        ExpectVector(&tangents[4 * v], {0, 1, 0, 1}, "tangent");
    }
}
