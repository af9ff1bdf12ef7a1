// The draw kinds against a recording device: which passes are applied, with
// which world matrix, and what is skipped once a recorded object is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/tests/TriangleMesh.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"
#include "graphics/shaders/tests/PassTestPrograms.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/drawing/PerDrawValueWriters.h"
#include "rendering/context/tests/MirroringScales.h"
#include "rendering/context/immediate/ImmediateSetPass.h"
#include "rendering/renderers/mesh/MeshFilter.h"
#include "rendering/renderers/mesh/MeshRenderer.h"
#include "rendering/context/commands/CommandBufferExecution.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/context/commands/tests/PropertyRecordingDevice.h"

namespace
{
class CommandBufferDrawTest : public MaterialTest
{
protected:
    void SetUp() override
    {
        MaterialTest::SetUp();
        m_OwnsState = GetGlobalShaderState() == nullptr;
        m_State = CreateGlobalShaderState();
        ClearLogMessageOnce();
        buffer = RenderingCommandBuffer::Create();
    }
    void TearDown() override
    {
        buffer->Release();
        for (Mesh* mesh : m_Meshes)
            DestroyObjectWithChecks(mesh, 0);
        if (m_OwnsState)
            DestroyGlobalShaderState();
        if (m_HookedPrograms)
            SetCreateGpuProgramMetalHook(nullptr);
        MaterialTest::TearDown();
    }
    Mesh* NewTriangle()
    {
        Mesh* mesh = NewObject<Mesh>();
        FillTriangleMesh(*mesh);
        m_Meshes.push_back(mesh);
        return mesh;
    }
    void Forget(Mesh* mesh) { m_Meshes.erase(std::find(m_Meshes.begin(), m_Meshes.end(), mesh)); }
    // A shader whose passes have runnable programs, so that they apply and draw.
    Shader& RunnableShader()
    {
        SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
        m_HookedPrograms = true;
        Shader& shader = LitShader();
        for (const SubShaderPassEntry& entry : shader.GetRuntimeShader()->subShaders[0]->passes)
            for (int32_t stage : { 1, 2 })
                entry.pass->state.SetStageProgram(stage, SingleVariantProgram(stage, shader.GetKeywordSpace(), 0));
        return shader;
    }
    // An active mesh renderer of `mesh` at x = 4 with one material slot.
    MeshRenderer& AddMeshRenderer(GameObject& gameObject, Mesh& mesh)
    {
        MeshFilter* filter = NewObject<MeshFilter>();
        MeshRenderer* renderer = NewObject<MeshRenderer>();
        gameObject.AppendComponent(*filter);
        gameObject.AppendComponent(*renderer);
        gameObject.Activate();
        filter->SetMesh(&mesh);
        renderer->SetMaterialCount(1);
        gameObject.GetTransform()->SetPosition(Vector3f(4, 0, 0));
        return *renderer;
    }
    std::vector<std::string> Execute()
    {
        m_Device.calls.clear();
        ExecuteCommandBuffer(*buffer, *m_State, true, nullptr, RenderingCommandBuffer::kGraphicsQueue, nullptr);
        return m_Device.calls;
    }
    static Matrix4x4f Translation(float x)
    {
        Matrix4x4f matrix;
        matrix.SetTranslate(Vector3f(x, 0, 0));
        return matrix;
    }

    // Records a draw per scale with `record` and expects the winding each sets:
    // flipped for one or three mirrored axes only.
    template<class Record>
    void ExpectAFlipPerMirroringScale(Record record)
    {
        for (const MirroringScale& c : kMirroringScales)
        {
            Matrix4x4f matrix;
            matrix.SetScale(c.scale);
            record(matrix);
        }
        m_Device.frontFaceFlips.clear();
        Execute();
        ASSERT_EQ(m_Device.frontFaceFlips.size(), std::size(kMirroringScales));
        for (size_t i = 0; i < std::size(kMirroringScales); ++i)
            EXPECT_EQ(m_Device.frontFaceFlips[i], kMirroringScales[i].flipped) << kMirroringScales[i].name;
    }

    PropertyRecordingDevice m_Device;
    CurrentGfxDeviceScope m_Scope{ m_Device };
    RenderingCommandBuffer* buffer = nullptr;
    GlobalShaderState* m_State = nullptr;

    std::vector<Mesh*> m_Meshes;

private:
    bool m_OwnsState = false;
    bool m_HookedPrograms = false;
};
}

TEST_F(CommandBufferDrawTest, AllPassesOrOneAndTheRecordedMatrixEvenAfterTheCallersMatrixChanged)
{
    Material& material = MaterialFor(LitShader());
    Mesh* mesh = NewTriangle();
    Matrix4x4f matrix = Translation(3);
    buffer->DrawMesh(mesh, matrix, &material, 0, -1, nullptr);
    matrix = Translation(8);
    buffer->DrawMesh(mesh, matrix, &material, 0, 1, nullptr);
    const std::vector<std::string> expected = { "World 3", "SetPass", "SetPass", "World 8", "SetPass" };
    EXPECT_EQ(Execute(), expected);
    EXPECT_EQ(Execute(), expected) << "executing again replays the same";
}

TEST_F(CommandBufferDrawTest, ADestroyedMeshOrMaterialIsSkippedOnTheNextExecution)
{
    Material& material = MaterialFor(LitShader());
    Material& other = MaterialFor(LitShader("Second"));
    Mesh* mesh = NewTriangle();
    Mesh* kept = NewTriangle();
    buffer->DrawMesh(mesh, Translation(1), &material, 0, 0, nullptr);
    buffer->DrawMesh(kept, Translation(2), &other, 0, 0, nullptr);
    EXPECT_EQ(Execute().size(), 4u);

    Forget(mesh);
    DestroyObjectWithChecks(mesh, 0);
    const std::vector<std::string> afterMesh = { "World 2", "SetPass" };
    EXPECT_EQ(Execute(), afterMesh);
}

TEST_F(CommandBufferDrawTest, PassIndicesOutsideTheShaderAreReportedOncePerKind)
{
    Material& material = MaterialFor(LitShader());
    Mesh* mesh = NewTriangle();
    buffer->DrawMesh(mesh, Translation(0), &material, 0, 5, nullptr);
    buffer->DrawProcedural(Translation(0), &material, 2, 0, 3, 1, nullptr);
    buffer->DrawProcedural(Translation(0), &material, -1, 0, 3, 1, nullptr);
    std::vector<std::string> calls = Execute();
    Execute();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetPass"), 2) << "only the all-passes procedural draw applies passes";
    EXPECT_EQ(m_Log.Count("RenderingCommandBuffer: invalid pass index 5 in DrawMesh"), 1) << Logged();
    EXPECT_EQ(m_Log.Count("RenderingCommandBuffer: invalid pass index 2 in DrawProcedural"), 1) << Logged();
}

TEST_F(CommandBufferDrawTest, InstancedDrawsNeedAMaterialThatEnablesInstancing)
{
    Material& plain = MaterialFor(LitShader());
    Material& instanced = MaterialFor(LitShader("Instanced"));
    instanced.SetEnableInstancingVariants(true);
    Mesh* mesh = NewTriangle();
    const Matrix4x4f matrices[2] = { Translation(1), Translation(2) };
    buffer->DrawMeshInstanced(mesh, 0, &plain, 0, matrices, 2, nullptr);
    buffer->DrawMeshInstanced(mesh, 0, &instanced, 0, matrices, 2, nullptr);
    const std::vector<std::string> expected = { "SetPass" };
    EXPECT_EQ(Execute(), expected);
    EXPECT_EQ(m_Log.Count("cannot be used with DrawMeshInstanced because it doesn't enable instancing."), 1) << Logged();
}

// An instanced draw applies its passes with "INSTANCING_ON", so that the
// shader reads each instance's matrix, and switches it off again after.
TEST_F(CommandBufferDrawTest, InstancedDrawsApplyTheirPassesWithTheInstancingKeyword)
{
    Material& material = MaterialFor(RunnableShader());
    material.SetEnableInstancingVariants(true);
    Mesh* mesh = NewTriangle();
    mesh->CreateMeshGpuBuffers();
    const Matrix4x4f matrices[2] = { Translation(1), Translation(2) };
    buffer->DrawMesh(mesh, Translation(0), &material, 0, 0, nullptr);
    buffer->DrawMeshInstanced(mesh, 0, &material, 0, matrices, 2, nullptr);
    buffer->DrawMesh(mesh, Translation(3), &material, 0, 0, nullptr);
    m_Device.instancingAtPass.clear();
    Execute();
    EXPECT_EQ(m_Device.instancingAtPass, (std::vector<bool>{ false, true, false }));
    EXPECT_FALSE(m_State->GetKeywords().IsEnabled(kKeywordInstancingOn));
}

// Each draw sets the winding of its own transform: a mirrored renderer or
// matrix flips the front face, and the draws after it set it back instead of
// inheriting it.
TEST_F(CommandBufferDrawTest, EachDrawSetsTheFrontFaceOfItsOwnTransform)
{
    Material& material = MaterialFor(LitShader());
    Mesh* mesh = NewTriangle();
    GameObject& gameObject = MakeGameObject("Mirrored");
    MeshRenderer& renderer = AddMeshRenderer(gameObject, *mesh);
    gameObject.GetTransform()->SetLocalScale(Vector3f(1, -2, 1));
    Matrix4x4f mirrored;
    mirrored.SetScale(Vector3f(-1, 1, 1));

    buffer->DrawRenderer(&renderer, &material, 0, 0);
    buffer->DrawMesh(mesh, Translation(1), &material, 0, 0, nullptr);
    buffer->DrawRenderer(&renderer, &material, 0, 0);
    buffer->DrawProcedural(Translation(2), &material, 0, 0, 3, 1, nullptr);
    buffer->DrawMesh(mesh, mirrored, &material, 0, 0, nullptr);
    m_Device.frontFaceFlips.clear();
    Execute();
    EXPECT_EQ(m_Device.frontFaceFlips, (std::vector<bool>{ true, false, true, false, true }));
    DestroyGameObjectTree(gameObject);
}

// Instances carry their own matrices, none of the draw before: an instanced
// draw after a mirrored one does not draw its instances inside out.
TEST_F(CommandBufferDrawTest, AnInstancedDrawDoesNotInheritTheWindingOfAMirroredDrawBeforeIt)
{
    Material& material = MaterialFor(LitShader("Instanced"));
    material.SetEnableInstancingVariants(true);
    Mesh* mesh = NewTriangle();
    Matrix4x4f mirrored;
    mirrored.SetScale(Vector3f(-1, 1, 1));
    const Matrix4x4f matrices[2] = { Translation(1), Translation(2) };
    buffer->DrawMesh(mesh, mirrored, &material, 0, 0, nullptr);
    buffer->DrawMeshInstanced(mesh, 0, &material, 0, matrices, 2, nullptr);
    m_Device.frontFaceFlips.clear();
    Execute();
    EXPECT_EQ(m_Device.frontFaceFlips, (std::vector<bool>{ true, false }));
}

// Shaders turn their tangent-space bitangents by the sign of the world
// transform: each draw applies its passes with the sign of its own transform,
// as it sets its winding, not with the one a draw before it left on the device.
TEST_F(CommandBufferDrawTest, EachDrawAppliesItsPassesWithTheTransformSignOfItsOwnTransform)
{
    Material& material = MaterialFor(RunnableShader());
    material.SetEnableInstancingVariants(true);
    Mesh* mesh = NewTriangle();
    mesh->CreateMeshGpuBuffers();
    GameObject& gameObject = MakeGameObject("Mirrored");
    MeshRenderer& renderer = AddMeshRenderer(gameObject, *mesh);
    gameObject.GetTransform()->SetLocalScale(Vector3f(1, -2, 1));
    Matrix4x4f mirrored;
    mirrored.SetScale(Vector3f(-1, 1, 1));
    const Matrix4x4f matrices[2] = { Translation(1), Translation(2) };

    buffer->DrawRenderer(&renderer, &material, 0, 0);
    buffer->DrawMesh(mesh, Translation(1), &material, 0, 0, nullptr);
    buffer->DrawMesh(mesh, mirrored, &material, 0, 0, nullptr);
    buffer->DrawProcedural(Translation(2), &material, 0, 0, 3, 1, nullptr);
    buffer->DrawProcedural(mirrored, &material, 0, 0, 3, 1, nullptr);
    buffer->DrawMeshInstanced(mesh, 0, &material, 0, matrices, 2, nullptr);
    m_Device.transformSignAtPass.clear();
    Execute();
    EXPECT_EQ(m_Device.transformSignAtPass, (std::vector<float>{ -1, 1, -1, 1, -1, 1 }));
    DestroyGameObjectTree(gameObject);
}

// A recorded matrix mirroring an odd number of axes turns its triangles the
// other way round: without the flip the mesh is drawn inside out.
TEST_F(CommandBufferDrawTest, AMeshFlipsTheWindingWhenItsMatrixMirrorsAnOddNumberOfAxes)
{
    Material& material = MaterialFor(LitShader());
    Mesh* mesh = NewTriangle();
    ExpectAFlipPerMirroringScale([&](const Matrix4x4f& matrix) { buffer->DrawMesh(mesh, matrix, &material, 0, 0, nullptr); });
}

// Procedural geometry takes the recorded matrix too.
TEST_F(CommandBufferDrawTest, AProceduralDrawFlipsTheWindingWhenItsMatrixMirrorsAnOddNumberOfAxes)
{
    Material& material = MaterialFor(LitShader());
    ExpectAFlipPerMirroringScale([&](const Matrix4x4f& matrix) { buffer->DrawProcedural(matrix, &material, 0, 0, 3, 1, nullptr); });
}

TEST_F(CommandBufferDrawTest, ARendererDrawsFromItsNodeUntilItIsDestroyed)
{
    Material& material = MaterialFor(LitShader());
    Mesh* mesh = NewTriangle();
    GameObject& gameObject = MakeGameObject("Drawn");
    MeshFilter* filter = NewObject<MeshFilter>();
    MeshRenderer* renderer = NewObject<MeshRenderer>();
    gameObject.AppendComponent(*filter);
    gameObject.AppendComponent(*renderer);
    gameObject.Activate();
    filter->SetMesh(mesh);
    gameObject.GetTransform()->SetPosition(Vector3f(4, 0, 0));

    buffer->DrawRenderer(renderer, &material, 0, -1);
    buffer->DrawRenderer(renderer, &material, 0, 5);
    const std::vector<std::string> expected = { "World 4", "SetPass", "SetPass", "World 4" };
    EXPECT_EQ(Execute(), expected);
    EXPECT_EQ(m_Log.Count("RenderingCommandBuffer: invalid pass index 5 in DrawRenderer"), 1) << Logged();

    gameObject.GetTransform()->SetPosition(Vector3f(6, 0, 0));
    EXPECT_EQ(Execute().front(), "World 6") << "renderers are drawn as they are at execution";
    DestroyGameObjectTree(gameObject);
    EXPECT_TRUE(Execute().empty());
}

// A renderer drawn from a command buffer draws with its property block, as
// every other path draws it: the block for the whole renderer or for its slot.
TEST_F(CommandBufferDrawTest, ARendererDrawsWithItsOwnPropertyBlock)
{
    enum class Block
    {
        kNone,
        kRenderer,
        kMaterialSlot
    };
    struct Case
    {
        const char* name;
        Block block;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "no block", Block::kNone, { "World 4", "SetPass", "Draw" } },
        { "renderer block", Block::kRenderer, { "World 4", "SetPass", "Properties", "Draw" } },
        { "block of material slot 0", Block::kMaterialSlot, { "World 4", "SetPass", "Properties", "Draw" } },
    };
    Material& material = MaterialFor(RunnableShader());
    Mesh* mesh = NewTriangle();
    mesh->CreateMeshGpuBuffers();
    for (const Case& c : cases)
    {
        GameObject& gameObject = MakeGameObject("Drawn");
        MeshRenderer& renderer = AddMeshRenderer(gameObject, *mesh);
        ShaderPropertySheet* sheet = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
        sheet->SetFloat(FastPropertyName("_Tint"), 0, 0.5f);
        if (c.block == Block::kRenderer)
            renderer.SetCustomPropertiesForRenderer(sheet);
        else if (c.block == Block::kMaterialSlot)
            renderer.SetCustomPropertiesForMaterial(0, sheet);
        sheet->Release();

        buffer->Clear();
        buffer->DrawRenderer(&renderer, &material, 0, 0);
        EXPECT_EQ(Execute(), c.expected) << c.name;
        DestroyGameObjectTree(gameObject);
    }
}

// A sub-mesh index outside the renderer's sub-meshes, on either side, draws
// its last one: a statically batched renderer never draws a neighbour's part
// of the combined mesh.
TEST_F(CommandBufferDrawTest, SubMeshIndicesOutsideTheRendererDrawItsLastSubMesh)
{
    struct Case
    {
        bool staticBatched;
        int32_t subMesh;
        uint32_t expectedIndices;
    };
    // Sub-mesh s of the mesh has 3 (s + 1) indices; the batched renderer owns sub-mesh 1 alone.
    const Case cases[] = {
        { true, 0, 6 }, { true, 5, 6 }, { true, -1, 6 }, { true, -32768, 6 },
        { false, 1, 6 }, { false, 7, 9 }, { false, -1, 9 },
    };
    Material& material = MaterialFor(RunnableShader());
    Mesh* mesh = NewObject<Mesh>();
    FillTriangleMesh(*mesh);
    m_Meshes.push_back(mesh);
    mesh->SetSubMeshCount(3, false);
    const uint16_t indices[9] = { 0, 1, 2, 0, 1, 2, 0, 1, 2 };
    for (int32_t s = 0; s < 3; ++s)
        mesh->SetIndicesUInt16(indices, uint32_t(3 * (s + 1)), s, kPrimitiveTriangles, false, 0);
    mesh->CreateMeshGpuBuffers();
    for (const Case& c : cases)
    {
        GameObject& gameObject = MakeGameObject("Part");
        MeshRenderer& renderer = AddMeshRenderer(gameObject, *mesh);
        if (c.staticBatched)
            renderer.SetStaticBatchInfo(1, 1);
        buffer->Clear();
        buffer->DrawRenderer(&renderer, &material, c.subMesh, 0);
        m_Device.drawnIndexCounts.clear();
        Execute();
        EXPECT_EQ(m_Device.drawnIndexCounts, std::vector<uint32_t>{ c.expectedIndices })
            << (c.staticBatched ? "batched" : "own mesh") << " sub-mesh " << c.subMesh;
        DestroyGameObjectTree(gameObject);
    }
}

// A statically batched renderer's slot past its batched sub-meshes draws their
// last one, with the block of the slot asked for.
TEST_F(CommandBufferDrawTest, ASlotPastAStaticBatchDrawsWithItsOwnBlock)
{
    Material& material = MaterialFor(RunnableShader());
    Mesh* mesh = NewTriangle();
    mesh->CreateMeshGpuBuffers();
    GameObject& gameObject = MakeGameObject("Batched");
    MeshRenderer& renderer = AddMeshRenderer(gameObject, *mesh);
    renderer.SetMaterialCount(2);
    renderer.SetStaticBatchInfo(0, 1);
    ShaderPropertySheet* sheet = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
    sheet->SetFloat(FastPropertyName("_Tint"), 0, 0.5f);
    renderer.SetCustomPropertiesForMaterial(1, sheet);
    sheet->Release();
    for (const int32_t slot : { 0, 1 })
    {
        buffer->Clear();
        buffer->DrawRenderer(&renderer, &material, slot, 0);
        // A statically batched renderer draws with the identity: its vertices are in world space.
        const std::vector<std::string> expected = slot == 1 ? std::vector<std::string>{ "World 0", "SetPass", "Properties", "Draw" }
                                                            : std::vector<std::string>{ "World 0", "SetPass", "Draw" };
        EXPECT_EQ(Execute(), expected) << "slot " << slot;
    }
    DestroyGameObjectTree(gameObject);
}

// A recorded procedural draw is the procedural draw of the device's
// capabilities: quads without native support become indexed triangles, and
// instances need instancing support.
TEST_F(CommandBufferDrawTest, ProceduralDrawsEmulateQuadsAndNeedInstancingForInstances)
{
    struct Case
    {
        int32_t topology, vertices, instances;
        bool instancing;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { 0, 3, 1, false, { "World 0", "SetPass", "Procedural t0 n3 x1" } },
        { 2, 8, 1, false, { "World 0", "SetPass", "Indexed t0 n12 x1" } },
        { 2, 3, 1, false, { "World 0", "SetPass" } },
        { 0, 6, 2, false, { "World 0", "SetPass" } },
        { 0, 6, 2, true, { "World 0", "SetPass", "Procedural t0 n6 x2" } },
    };
    const GraphicsCaps saved = GetGraphicsCaps();
    Material& material = MaterialFor(RunnableShader());
    for (const Case& c : cases)
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.hasNativeQuad = false;
        caps.shaderCaps = c.instancing ? (saved.shaderCaps | kShaderRequireInstancing) : (saved.shaderCaps & ~uint64_t(kShaderRequireInstancing));
        buffer->Clear();
        buffer->DrawProcedural(Translation(0), &material, 0, c.topology, c.vertices, c.instances, nullptr);
        EXPECT_EQ(Execute(), c.expected) << "topology " << c.topology << ", " << c.vertices << " x " << c.instances;
    }
    GetGraphicsCaps() = saved;
    EXPECT_EQ(m_Log.Count("Can't do instanced Graphics.DrawProcedural"), 1) << Logged();
}

// Recorded counts are the script's, unchecked: a negative one must not reach the device.
TEST_F(CommandBufferDrawTest, ProceduralDrawsOfNegativeOrZeroCountsDrawNothing)
{
    struct Case
    {
        int32_t vertices, instances;
        bool refused;
    };
    const Case cases[] = { { -3, 1, true }, { 3, -1, true }, { -3, -1, true }, { 0, 1, false }, { 3, 0, false } };
    Material& material = MaterialFor(RunnableShader());
    for (const Case& c : cases)
    {
        m_Log.Clear();
        buffer->Clear();
        buffer->DrawProcedural(Translation(0), &material, 0, 0, c.vertices, c.instances, nullptr);
        EXPECT_EQ(Execute(), (std::vector<std::string>{ "World 0", "SetPass" })) << c.vertices << " x " << c.instances;
        EXPECT_EQ(m_Log.Count("negative"), c.refused ? 1 : 0) << c.vertices << " x " << c.instances << Logged();
    }
}

TEST_F(CommandBufferDrawTest, MeshesDrawnAgainLaterKeepTheirOwnDrawsAndAGoneOneStaysGone)
{
    Material& material = MaterialFor(LitShader());
    Mesh* first = NewTriangle();
    Mesh* second = NewTriangle();
    buffer->DrawMesh(first, Translation(1), &material, 0, 0, nullptr);
    buffer->DrawMesh(second, Translation(2), &material, 0, 0, nullptr);
    buffer->DrawMesh(first, Translation(3), &material, 0, 0, nullptr);
    buffer->DrawMesh(second, Translation(4), &material, 0, 0, nullptr);
    Forget(second);
    DestroyObjectWithChecks(second, 0);
    const std::vector<std::string> expected = { "World 1", "SetPass", "World 3", "SetPass" };
    EXPECT_EQ(Execute(), expected);
}

// A buffer run without keeping its state hands the device back unflipped: a
// blit or a quad drawn after it sets only its matrix and would be culled
// inside out by the winding of the buffer's last mirrored draw.
TEST_F(CommandBufferDrawTest, ABufferThatDoesNotKeepItsStateSetsTheWindingBackAfterAMirroredDraw)
{
    Material& material = MaterialFor(LitShader());
    Mesh* mesh = NewTriangle();
    Matrix4x4f mirrored;
    mirrored.SetScale(Vector3f(-1, 1, 1));
    buffer->DrawMesh(mesh, mirrored, &material, 0, 0, nullptr);
    m_Device.frontFaceFlips.clear();
    ExecuteCommandBuffer(*buffer, *m_State, false, nullptr, RenderingCommandBuffer::kGraphicsQueue, nullptr);
    ASSERT_FALSE(m_Device.frontFaceFlips.empty());
    EXPECT_TRUE(m_Device.frontFaceFlips.front()) << "the mirrored draw flips";
    EXPECT_FALSE(m_Device.frontFaceFlips.back());
}

// The sign shaders turn their bitangents by goes back with the world matrix: a
// pass set after the buffer, for a blit or an immediate draw that sets only its
// matrix, is applied with the sign the device had before, not the last draw's.
TEST_F(CommandBufferDrawTest, ABufferThatDoesNotKeepItsStateSetsTheTransformSignBack)
{
    Material& material = MaterialFor(RunnableShader());
    Mesh* mesh = NewTriangle();
    mesh->CreateMeshGpuBuffers();
    struct Case
    {
        const char* name;
        bool mirroredBefore;
        Vector3f drawnScale;
    };
    const Case cases[] = {
        { "mirrored draw after an unmirrored one", false, Vector3f(-1, 1, 1) },
        { "unmirrored draw after a mirrored one", true, Vector3f(1, 1, 1) },
    };
    for (const Case& c : cases)
    {
        buffer->Clear();
        Matrix4x4f matrix;
        matrix.SetScale(c.drawnScale);
        buffer->DrawMesh(mesh, matrix, &material, 0, 0, nullptr);
        SetWorldTransformSign(m_Device.GetTransformState().builtins, c.mirroredBefore);
        const float before = c.mirroredBefore ? -1.0f : 1.0f;
        m_Device.transformSignAtPass.clear();
        ExecuteCommandBuffer(*buffer, *m_State, false, nullptr, RenderingCommandBuffer::kGraphicsQueue, nullptr);
        ASSERT_TRUE(MaterialSetPassForImmediateDraws(material, 0)) << c.name;
        ASSERT_EQ(m_Device.transformSignAtPass.size(), 2u) << c.name;
        EXPECT_EQ(m_Device.transformSignAtPass[0], -before) << c.name << ": the buffer's draw has its own sign";
        EXPECT_EQ(m_Device.transformSignAtPass[1], before) << c.name;
    }
    GetLastSetPass() = LastSetPassRecord{};
}
