// A mesh with two sub-meshes, its device buffers built by the Metal device,
// drawn by the Metal stand-in sub-mesh by sub-mesh and compared with a golden image.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/VertexFormatConversion.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "sdk/apple/metal/MTLPipeline.h"
#include "sdk/apple/metal/tests/GoldenImage.h"

namespace
{
constexpr int32_t kSize = 32;

// Positions pass through; the colour is the texture coordinate.
const char* kShaders = R"(
#version 450
#pragma stage(vertex) meshVertex
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 vUV;
void main() { gl_Position = vec4(position, 1.0); vUV = uv; }

#pragma stage(fragment) meshFragment
layout(location = 0) in vec2 vUV;
layout(location = 0) out vec4 color;
void main() { color = vec4(vUV, 0.25, 1.0); }
)";

class MeshMetalTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        MetalDeviceTest::SetUp();
        SetGfxDevice(device.get());
        SetRealGfxDevice(device.get());
    }
    void TearDown() override
    {
        if (m_Mesh != nullptr)
            Object::DestroyAndUnregister(m_Mesh);
        SetRealGfxDevice(nullptr);
        MetalDeviceTest::TearDown();
    }

    Mesh& NewMesh()
    {
        m_Mesh = static_cast<Mesh*>(Object::CreateOfType(Mesh::GetTypeInfo(), &Mesh::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        return *m_Mesh;
    }

private:
    Mesh* m_Mesh = nullptr;
};

std::filesystem::path GoldenPath(const char* name) { return goldenBeside(__FILE__, name); }
}  // namespace

TEST_F(MeshMetalTest, TheStandInDeviceKeepsWhatItFetchesAndPadsSingleNarrowComponents)
{
    // The capability record the Metal device filled for the stand-in: floats and
    // 32-bit integers at any count, narrow formats from two components on.
    const struct
    {
        VertexAttributeDescriptor channel;
        uint16_t expected;
    } cases[] = {
        {{kVertexAttributePosition, kVertexFormatFloat16, 4, 0}, MakeVertexFormatWord(kVertexFormatFloat16, 4)},
        {{kVertexAttributeNormal, kVertexFormatSNorm8, 4, 0}, MakeVertexFormatWord(kVertexFormatSNorm8, 4)},
        {{kVertexAttributeColor, kVertexFormatUNorm8, 3, 0}, MakeVertexFormatWord(kVertexFormatUNorm8, 3)},
        {{kVertexAttributeTexCoord0, kVertexFormatUNorm16, 2, 0}, MakeVertexFormatWord(kVertexFormatUNorm16, 2)},
        {{kVertexAttributeTexCoord1, kVertexFormatFloat, 1, 0}, MakeVertexFormatWord(kVertexFormatFloat, 1)},
        {{kVertexAttributeTexCoord2, kVertexFormatUInt32, 1, 0}, MakeVertexFormatWord(kVertexFormatUInt32, 1)},
        {{kVertexAttributeTexCoord3, kVertexFormatFloat16, 1, 0}, MakeVertexFormatWord(kVertexFormatFloat16, 2)},
        {{kVertexAttributeTexCoord4, kVertexFormatSNorm16, 1, 0}, MakeVertexFormatWord(kVertexFormatSNorm16, 2)},
        {{kVertexAttributeTexCoord5, kVertexFormatUInt8, 1, 0}, MakeVertexFormatWord(kVertexFormatUInt8, 2)},
        {{kVertexAttributeBlendIndices, kVertexFormatUInt8, 4, 1}, MakeVertexFormatWord(kVertexFormatUInt8, 4)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel.attribute);
        // Built directly: loaded data may carry sizes that script layouts refuse.
        VertexAttributeFormats formats = kDefaultVertexFormats;
        formats.words[c.channel.attribute] = MakeVertexFormatWord(c.channel.format, c.channel.dimension);
        VertexData data;
        data.SetChannelLayout(3, ChannelBit(kVertexAttributePosition) | ChannelBit(c.channel.attribute), 0, kDefaultVertexStreamsLayout, formats);
        VertexAttributeFormats selected;
        uint32_t changed = 0xFFFF;
        SelectDeviceVertexFormats(GetGraphicsCaps(), data, selected, changed);
        EXPECT_EQ(selected.words[c.channel.attribute], c.expected);
        EXPECT_EQ(changed, c.expected == formats.words[c.channel.attribute] ? 0u : ChannelBit(c.channel.attribute));
    }
}

TEST_F(MeshMetalTest, IndexedMeshWithTwoSubMeshesMatchesGolden)
{
    // Sub-mesh 0: a quad with a UV gradient; sub-mesh 1: a triangle of UV (1, 1) drawn over it.
    Mesh& mesh = NewMesh();
    const float positions[] = {-0.8f, -0.8f, 0.5f, 0.2f, -0.8f, 0.5f, 0.2f, 0.2f, 0.5f, -0.8f, 0.2f, 0.5f,
                               -0.2f, -0.2f, 0.5f, 0.8f, -0.2f, 0.5f, 0.3f, 0.8f,  0.5f};
    const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1};
    mesh.SetVertices(positions, 7, 0);
    mesh.SetUv(0, 2, uvs, 7, 0);
    mesh.SetSubMeshCount(2, false);
    const uint16_t quad[] = {0, 1, 2, 0, 2, 3};
    const uint16_t triangle[] = {4, 5, 6};
    ASSERT_TRUE(mesh.SetIndicesUInt16(quad, 6, 0, kPrimitiveTriangles, true, 0));
    ASSERT_TRUE(mesh.SetIndicesUInt16(triangle, 3, 1, kPrimitiveTriangles, true, 0));
    mesh.CreateMeshGpuBuffers();
    device->FinishCommands();

    const MeshBufferSet& gpu = mesh.GetGpuMeshData();
    ASSERT_NE(gpu.m_VertexBuffers[0], nullptr);
    ASSERT_NE(gpu.m_IndexBuffer, nullptr);

    // The vertex fetch follows the mesh's channel records.
    const VertexData& layout = mesh.GetVertexData();
    StandInDraw draw{kShaders, "meshVertex", "meshFragment", std::make_shared<MTLVertexDescriptor>(), gpu.m_VertexBuffers[0], gpu.m_IndexBuffer, {}};
    draw.layout->attributes[0] = {MTLVertexFormatFloat3, layout.GetChannel(kVertexAttributePosition).offset, 0};
    draw.layout->attributes[1] = {MTLVertexFormatFloat2, layout.GetChannel(kVertexAttributeTexCoord0).offset, 0};
    draw.layout->layouts[0].stride = layout.GetStream(0).stride;
    for (uint32_t s = 0; s < mesh.GetSubMeshCount(); ++s)
    {
        const SubMeshDrawRange range = mesh.GetSubMeshDrawRange(s, false);
        ASSERT_EQ(range.topology, kPrimitiveTriangles);
        ASSERT_EQ(range.baseVertex, 0u);
        draw.runs.push_back({range.indexCount, range.firstByte});
    }
    RenderSurfaceBase* target = Color(kSize, kSize);
    ASSERT_NO_FATAL_FAILURE(DrawOnStandIn(target, draw));

    const std::vector<uint32_t> image = Read(TextureOf(target));
    expectGolden(image, GoldenPath("mesh_two_submeshes_32x32.rgba"));

    // Independent of the golden file: the clear colour, the quad's gradient and the triangle on top (y up).
    const auto at = [&](int x, int y) { return image[size_t(y) * kSize + size_t(x)]; };
    EXPECT_EQ(at(0, 0), rgba(26, 26, 26, 255));
    EXPECT_EQ(at(20, 8), rgba(255, 255, 64, 255)) << "the triangle's top";
    const uint32_t quadCorner = at(4, 27);  // near the quad's bottom-left: small u and v
    EXPECT_LT(quadCorner & 0xFF, 64u);
    EXPECT_LT((quadCorner >> 8) & 0xFF, 64u);
}
