// The sky's built-in cube and sphere: what is uploaded, the face count, the
// sphere's winding and shape, and release and rebuild.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "graphics/device/GfxBuffer.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/meshes/MeshVertexFormat.h"
#include "rendering/camera/sky/SkyboxMeshes.h"

namespace
{
// The meshes are kept outside the fixture, so they are released on both sides of a test.
class SkyboxMeshesTest : public testing::Test
{
protected:
    // A cube left by an earlier test would make the face count start at 6 instead of 0.
    void SetUp() override { ReleaseSkyboxMeshes(); }
    // Runs before the members are destroyed, while the device that made the buffers still exists.
    void TearDown() override { ReleaseSkyboxMeshes(); }

    // Reads the bytes recorded for a buffer back as vertices. The buffer has to be one m_Device
    // made, since the record found is used at once.
    template <typename Vertex>
    std::vector<Vertex> Contents(GfxBuffer* buffer)
    {
        const std::vector<uint8_t>& bytes = m_Device.Find(buffer)->contents;
        std::vector<Vertex> vertices(bytes.size() / sizeof(Vertex));
        std::memcpy(vertices.data(), bytes.data(), vertices.size() * sizeof(Vertex));
        return vertices;
    }

    StubGfxDevice m_Device;
    // Declared after the device, so it is destroyed first and the device outlives its time as the
    // current one.
    CurrentGfxDeviceScope m_Scope{ m_Device };
};

// Matches the uploaded layout byte for byte: 12 of position, 4 of colour and 8 of uv give the
// stride of 24.
struct CubeVertex
{
    float position[3];
    uint32_t color;
    float uv[2];
};

// 12 + 4 + 12 bytes give the sphere's stride of 28.
struct SphereVertex
{
    Vector3f position;
    uint32_t color;
    Vector3f uv;
};

TEST_F(SkyboxMeshesTest, TheCubeHasSixFacesOfTwoTrianglesInTheTablesOrder)
{
    // The count stays 0 until the vertex buffer is asked for, which builds the cube.
    EXPECT_EQ(GetSkyboxCubeFaceCount(), 0);
    GfxBuffer* cube = GetSkyboxCubeVertexBuffer();
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(GetSkyboxCubeFaceCount(), 6);
    // 6 faces of 2 triangles are 36 vertices, and 36 * 24 = 864.
    EXPECT_EQ(cube->GetDesc().size, 864u);
    EXPECT_EQ(cube->GetDesc().stride, 24u);
    EXPECT_EQ(GetSkyboxCubeVertexFormat().GetChannels()[kVertexAttributeTexCoord0].GetDimension(), 2);
    const std::vector<CubeVertex> vertices = Contents<CubeVertex>(cube);
    ASSERT_EQ(vertices.size(), 36u);
    // Face 0 (z = +1): a, b, c then a, c, d; face 5 (y = -1) ends with its d.
    const struct
    {
        // A face takes six vertices, so 6 starts face 1, 30 starts face 5 and 35 is the last of
        // all.
        size_t vertex;
        float x, y, z, u, v;
    } cases[] = { { 0, -1, 1, 1, 0, 1 },   { 1, 1, 1, 1, 1, 1 },    { 2, 1, -1, 1, 1, 0 },    { 3, -1, 1, 1, 0, 1 },
                  { 5, -1, -1, 1, 0, 0 }, { 6, 1, 1, -1, 0, 1 },  { 30, -1, -1, 1, 0, 1 }, { 35, -1, -1, -1, 0, 0 } };
    for (const auto& c : cases)
    {
        const CubeVertex& vertex = vertices[c.vertex];
        EXPECT_EQ(std::vector<float>(vertex.position, vertex.position + 3), (std::vector<float>{ c.x, c.y, c.z })) << c.vertex;
        EXPECT_EQ(std::vector<float>(vertex.uv, vertex.uv + 2), (std::vector<float>{ c.u, c.v })) << c.vertex;
    }
    for (const CubeVertex& vertex : vertices)
        EXPECT_EQ(vertex.color, 0xFFFFFFFFu);
}

TEST_F(SkyboxMeshesTest, TheSphereIsUnitDirectionsWoundInwardsWithItsDirectionAsTextureCoordinate)
{
    GfxBuffer* sphere = GetSkyboxSphereVertexBuffer();
    ASSERT_NE(sphere, nullptr);
    const std::vector<SphereVertex> vertices = Contents<SphereVertex>(sphere);
    ASSERT_EQ(int32_t(vertices.size()), GetSkyboxSphereVertexCount());
    EXPECT_EQ(sphere->GetDesc().stride, 28u);
    EXPECT_EQ(GetSkyboxSphereVertexFormat().GetChannels()[kVertexAttributeTexCoord0].GetDimension(), 3);
    // 512 triangles after three subdivisions, more once the horizon is refined.
    ASSERT_EQ(vertices.size() % 3, 0u);
    // Eight octahedron faces split into four three times give 8 * 64 = 512.
    EXPECT_GT(vertices.size(), 512u * 3);
    size_t nearHorizon = 0;
    for (size_t i = 0; i < vertices.size(); i += 3)
    {
        // The cross product is the triangle's normal and a + b + c points outwards from the
        // centre, so a negative dot product means the normal points inwards.
        const Vector3f& a = vertices[i].position;
        const Vector3f& b = vertices[i + 1].position;
        const Vector3f& c = vertices[i + 2].position;
        // Every triangle keeps the octahedron's winding: facing the centre.
        EXPECT_LT(Dot(Cross(b - a, c - a), a + b + c), 0.0f) << i;
        if (std::fabs(a.y) <= 0.25f && std::fabs(b.y) <= 0.25f && std::fabs(c.y) <= 0.25f)
            ++nearHorizon;
    }
    EXPECT_GT(nearHorizon, 0u);
    for (const SphereVertex& vertex : vertices)
    {
        EXPECT_NEAR(Magnitude(vertex.position), 1.0f, 1e-5f);
        EXPECT_EQ(vertex.uv, vertex.position);
        EXPECT_EQ(vertex.color, 0xFFFFFFFFu);
    }
}

TEST_F(SkyboxMeshesTest, ReleasingTwiceIsHarmlessAndTheNextUseBuildsAgain)
{
    GfxBuffer* firstCube = GetSkyboxCubeVertexBuffer();
    GetSkyboxSphereVertexBuffer();
    EXPECT_EQ(GetSkyboxCubeVertexBuffer(), firstCube) << "built once";
    ReleaseSkyboxMeshes();
    ReleaseSkyboxMeshes();
    EXPECT_EQ(GetSkyboxCubeFaceCount(), 0);
    EXPECT_EQ(GetSkyboxSphereVertexCount(), 0);
    // Released buffers stay in the device's map with a mark: cube and sphere make 2, and the cube
    // built again below makes 3 records.
    size_t released = 0;
    for (const auto& [buffer, record] : m_Device.buffers)
        released += record.released ? 1 : 0;
    EXPECT_EQ(released, 2u);
    ASSERT_NE(GetSkyboxCubeVertexBuffer(), nullptr);
    EXPECT_EQ(m_Device.buffers.size(), 3u);
    EXPECT_EQ(GetSkyboxCubeFaceCount(), 6);
}
} // namespace
