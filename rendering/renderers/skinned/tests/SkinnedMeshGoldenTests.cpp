// A posed, blend-shaped strip: the skinned renderer's node carries its deformed
// vertex buffer, which the Metal stand-in draws; compared with a golden image.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/memory/ScratchPagePool.h"
#include "core/scripting/ScriptingTypes.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/Transform.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "rendering/renderers/skinned/SkinnedMeshRendererManager.h"
#include "sdk/apple/metal/MTLPipeline.h"
#include "sdk/apple/metal/tests/GoldenImage.h"

namespace
{
constexpr int32_t kSize = 32;

// Positions pass through; the colour shows the deformed normal.
const char* kShaders = R"(
#version 450
#pragma stage(vertex) skinnedVertex
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 0) out vec3 vNormal;
void main() { gl_Position = vec4(position, 1.0); vNormal = normal; }

#pragma stage(fragment) skinnedFragment
layout(location = 0) in vec3 vNormal;
layout(location = 0) out vec4 color;
void main() { color = vec4(vNormal * 0.5 + 0.5, 1.0); }
)";

class SkinnedMeshGoldenTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because it creates the device that the scope then makes
        // current.
        MetalDeviceTest::SetUp();
        m_Scope = std::make_unique<CurrentGfxDeviceScope>(*device);
    }
    void TearDown() override
    {
        // Objects go while their device is still current, the renderer's tree before the mesh it
        // uses. The scope ends next and the base fixture last.
        if (m_Root != nullptr)
            DestroyGameObjectTree(*m_Root);
        if (m_Mesh != nullptr)
            Object::DestroyAndUnregister(m_Mesh);
        m_Scope.reset();
        MetalDeviceTest::TearDown();
    }

    std::unique_ptr<CurrentGfxDeviceScope> m_Scope;
    GameObject* m_Root = nullptr;
    Mesh* m_Mesh = nullptr;
};

TEST_F(SkinnedMeshGoldenTest, APosedBlendShapedStripMatchesGolden)
{
    // Three rows of two vertices; the top row follows bone 1, which is turned by 30 degrees
    // about z at the middle; a blend shape at half weight pushes the middle row right.
    m_Mesh = NewObject<Mesh>();
    m_Mesh->AwakeFromLoad(0);
    const float positions[] = { -0.4f, -0.8f, 0, 0.4f, -0.8f, 0, -0.4f, 0, 0, 0.4f, 0, 0, -0.4f, 0.6f, 0, 0.4f, 0.6f, 0 };
    const float normals[] = { 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1 };
    m_Mesh->SetVertices(positions, 6, 0);
    m_Mesh->SetNormals(normals, 6, 0);
    const uint16_t indices[] = { 0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4 };
    ASSERT_TRUE(m_Mesh->SetIndicesUInt16(indices, 12, 0, kPrimitiveTriangles, true, 0));
    // The bottom row follows bone 0 alone, the middle row half of each bone, and the top row bone
    // 1 alone.
    const BoneWeights4 skin[6] = {
        { { 1, 0, 0, 0 }, { 0, 0, 0, 0 } }, { { 1, 0, 0, 0 }, { 0, 0, 0, 0 } }, { { 0.5f, 0.5f, 0, 0 }, { 0, 1, 0, 0 } },
        { { 0.5f, 0.5f, 0, 0 }, { 0, 1, 0, 0 } }, { { 0, 1, 0, 0 }, { 0, 1, 0, 0 } }, { { 0, 1, 0, 0 }, { 0, 1, 0, 0 } },
    };
    ASSERT_TRUE(m_Mesh->SetBoneWeights4(skin, 6));
    Matrix4x4f bindPoses[2];
    bindPoses[0].SetIdentity();
    bindPoses[1].SetTranslate(Vector3f(0, 0, 0));
    m_Mesh->SetBindposes(bindPoses, 2);
    // At weight 50 of a full 100 the 0.4 push becomes 0.2, applied before the bones, so the middle
    // row starts from x = -0.2 and 0.6.
    const Vector3f push[6] = { Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(0.4f, 0, 0), Vector3f(0.4f, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0) };
    ScriptingExceptionPtr exception {};
    m_Mesh->AddBlendShapeFrame("Push", 100.0f, push, 6, nullptr, 0, nullptr, 0, &exception);

    m_Root = &MakeGameObject("Strip");
    SkinnedMeshRenderer* renderer = NewObject<SkinnedMeshRenderer>();
    m_Root->AppendComponent(*renderer);
    GameObject& bone0 = MakeGameObject("Hip", m_Root);
    // The quaternion set on this bone holds the half angle: sin 15 = 0.2588 and cos 15 = 0.9659
    // make a turn of 30 degrees.
    GameObject& bone1 = MakeGameObject("Spine", m_Root);
    // 30 degrees about z.
    bone1.GetTransform()->SetLocalRotation(Quaternionf(0, 0, 0.2588190f, 0.9659258f));
    const int32_t bones[2] = { bone0.GetTransform()->GetInstanceID(), bone1.GetTransform()->GetInstanceID() };
    renderer->SetMesh(m_Mesh);
    renderer->SetBones(bones, 2);
    renderer->SetBlendShapeWeight(0, 50.0f);

    ScratchPagePool pool("skinned nodes", MemLabelId::TempAlloc);
    ScratchPageBuffer pageBuffer;
    pageBuffer.Initialize(pool);
    RenderNode node;
    RenderNodeRequest request;
    request.pageBuffer = &pageBuffer;
    // Nothing was skinned before, so the fill itself has to produce the deformed vertices.
    ASSERT_EQ(renderer->FillRenderNode(&node, request), 0);
    const auto& data = *static_cast<const MeshRenderNodeData*>(node.rendererData);
    // The node must draw from the renderer's own deformed buffer. The next check makes sure it is
    // not the mesh's undeformed one, which would also give a plausible picture.
    ASSERT_EQ(data.combinedStreams.vertexBuffers[0], renderer->GetSkinnedVertexBuffer());
    ASSERT_NE(data.combinedStreams.vertexBuffers[0], m_Mesh->GetGpuMeshData().m_VertexBuffers[0]);
    device->FinishCommands();

    StandInDraw draw { kShaders, "skinnedVertex", "skinnedFragment", std::make_shared<MTLVertexDescriptor>(), data.combinedStreams.vertexBuffers[0],
                       m_Mesh->GetGpuMeshData().m_IndexBuffer, { { 12, 0 } } };
    // Position and normal are packed in 24 bytes, as this mesh has no tangents. The layout has to
    // match the skinned buffer's stride.
    draw.layout->attributes[0] = { MTLVertexFormatFloat3, 0, 0 };
    draw.layout->attributes[1] = { MTLVertexFormatFloat3, 12, 0 };
    draw.layout->layouts[0].stride = 24;
    RenderSurfaceBase* target = Color(kSize, kSize);
    ASSERT_NO_FATAL_FAILURE(DrawOnStandIn(target, draw));
    // Runs after the draw, because until then the node's data must keep its buffers.
    node.drawCallbacks[2](node, nullptr);

    const std::vector<uint32_t> image = Read(TextureOf(target));
    expectGolden(image, goldenBeside(__FILE__, "skinned_strip_32x32.rgba"));

    // Independent of the file: the deformed top row, turned left by the bone, reaches
    // x = 0.4 cos 30 - 0.6 sin 30 < 0.1, so the top right corner stays clear.
    const auto at = [&](int x, int y) { return image[size_t(y) * kSize + size_t(x)]; };
    EXPECT_EQ(at(kSize - 2, 1), 0xFF1A1A1Au);
    // Pixel (16, 28) lies near x = 0.03, y = -0.78, just inside the bottom edge at -0.8, so an
    // empty image fails here.
    EXPECT_NE(at(kSize / 2, kSize - 4), 0xFF1A1A1Au) << "the bottom row is drawn";
}
} // namespace
