// Normal and tangent recalculation against hand-computed meshes.

#include <gtest/gtest.h>

#include <vector>

#include "graphics/meshes/tests/MeshTestSupport.h"
#include "rendering/renderers/mesh/MeshNormalsAndTangents.h"
#include "rendering/renderers/mesh/NormalTangentKernels.h"

namespace
{
void ExpectVector(const float* actual, std::initializer_list<float> expected, const char* what)
{
    int i = 0;
    for (float value : expected)
        EXPECT_NEAR(actual[i++], value, 1e-5f) << what << " component " << i - 1;
}

StridedView<const float> ConstView(const std::vector<float>& values, uint32_t components) { return {values.data(), components * 4}; }
StridedView<float> View(std::vector<float>& values, uint32_t components) { return {values.data(), components * 4}; }
}  // namespace

TEST(NormalKernel, AreaWeightedFaceNormals)
{
    // Two triangles sharing vertex 0: a unit one in XY and a larger one in XZ; vertex 5 is unused.
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, -2, 9, 9, 9};
    const uint32_t indices[] = {0, 1, 2, 0, 3, 4};
    std::vector<float> normals(18, 7.0f);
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
    const uint32_t left[] = {0, 1, 2, 0, 2, 3};
    std::vector<float> tangents(28, 5.0f);
    RecalculateTangentsKernel(ConstView(positions, 3), ConstView(normals, 3), ConstView(uvs, 2), left, 6, 7, View(tangents, 4));
    for (int v = 0; v < 4; ++v)
        ExpectVector(&tangents[4 * v], {1, 0, 0, 1}, "left quad");
    ExpectVector(&tangents[24], {1, 0, 0, 1}, "unused vertex takes the axis frame");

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
    const std::vector<float> uvs = {0, 0, 1, 1, 2, 2};
    const uint32_t indices[] = {0, 1, 2};
    std::vector<float> tangents(12);
    RecalculateTangentsKernel(ConstView(positions, 3), ConstView(normals, 3), ConstView(uvs, 2), indices, 3, 3, View(tangents, 4));
    // Nothing accumulated: normal +Y takes the axis frame X (tangent) and Z (binormal); (Y x X) . Z < 0.
    for (int v = 0; v < 3; ++v)
        ExpectVector(&tangents[4 * v], {1, 0, 0, -1}, "axis frame");
}

TEST_F(MeshTest, RecalculateNormalsOfATriangle)
{
    Mesh& mesh = NewMesh();
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5};
    const uint32_t indices[] = {0, 1, 2};
    mesh.SetVertices(positions, 4, 0);
    mesh.SetIndicesUInt32(indices, 3, 0, kPrimitiveTriangles, true, 0);
    Mesh& user = NewMesh();
    ListNode node;
    Watch(mesh, user, node);

    RecalculateMeshNormals(mesh, 0);
    std::vector<float> normals(12);
    mesh.GetArrayFromChannel(kVertexAttributeNormal, 0, 3, normals.data());
    for (int v = 0; v < 3; ++v)
        ExpectVector(&normals[3 * v], {0, 0, 1}, "triangle vertex");
    ExpectVector(&normals[9], {0, 0, 0}, "unused vertex");
    EXPECT_EQ(Received(user, kOnDidModifyMesh), 1);
    EXPECT_TRUE(mesh.GetDirtyFlags() & Mesh::kVertexDataDirty);

    RecalculateMeshNormals(mesh, kMeshUpdateDontNotify);
    EXPECT_EQ(Received(user, kOnDidModifyMesh), 1);
    node.Unlink();
}

TEST_F(MeshTest, RecalculateTangents)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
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
    RecalculateMeshTangents(mesh, 0);
    mesh.GetArrayFromChannel(kVertexAttributeTangent, 0, 4, tangents.data());
    for (int v = 0; v < 4; ++v)
        ExpectVector(&tangents[4 * v], {0, 1, 0, 1}, "rotated UVs");
}
