// Immediate mesh and procedural draws after material.SetPass: the SetPass
// errors, which sub-meshes draw, and the matrices given back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/math/DrawTransformType.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/tests/RunnableShaderPasses.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/camera/sky/tests/SkyRecordingDevice.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/immediate/ImmediateMeshDraw.h"
#include "rendering/context/immediate/ImmediateSetPass.h"
#include "rendering/context/immediate/ProceduralDraws.h"
#include "rendering/context/tests/MirroringScales.h"

namespace
{
// Also notes the world transform sign ("zeroza_WorldTransformParams".w) of each draw.
class SignRecordingDevice : public SkyRecordingDevice
{
public:
    void DrawBuffers(GfxBuffer* indices, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides, int32_t streamCount,
                     const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration) override
    {
        drawnSigns.push_back(TransformSign());
        boundSigns.push_back(boundSign);
        SkyRecordingDevice::DrawBuffers(indices, topology, streams, strides, streamCount, ranges, rangeCount, declaration);
    }
    // The sign the bound programs read, taken with their values when the pass is set: the
    // w of a stage's one vector (see ReadTransformParams), after its record's header word.
    void SetShadersMainThread(const GfxProgramStages& stages) override
    {
        SkyRecordingDevice::SetShadersMainThread(stages);
        for (int32_t stage = 0; stage < kGfxProgramStageCount; ++stage)
            if (stages.values[stage] != nullptr && stages.valueSizes[stage] >= 5 * sizeof(float))
                std::memcpy(&boundSign, stages.values[stage] + 4 * sizeof(float), sizeof(float));
    }
    float& TransformSign() { return GetTransformState().builtins.vectors[kPerDrawWorldTransformParams].w; }
    std::vector<float> drawnSigns, boundSigns;
    float boundSign = 0.0f;
};

// Gives the vertex program of the material's pass the one value "zeroza_WorldTransformParams".
void ReadTransformParams(Material& material)
{
    ShaderPass& pass = *material.GetShader()->GetRuntimeShader()->subShaders[0]->passes[0].pass;
    GpuProgramParamBlock& params = *NewGpuProgramParamBlock(&pass.state.programs[1]->GetSubProgram(0)->GetLayout().params);
    AddVectorParam(params, "zeroza_WorldTransformParams", 0, 0, kGpuDataFloat, 4, -1, -1, nullptr);
    FinalizeParamBlock(params);
}

class ImmediateDrawTest : public RunnableMaterialTest
{
protected:
    void SetUp() override
    {
        RunnableMaterialTest::SetUp();
        GetLastSetPass() = LastSetPassRecord();
        // Three sub-meshes of 3, 6 and 9 indices.
        m_Mesh = NewObject<Mesh>();
        m_Mesh->AwakeFromLoad(0);
        const float positions[] = { 0, 0, 0, 1, 0, 0, 0, 1, 0 };
        m_Mesh->SetVertices(positions, 3, 0);
        m_Mesh->SetSubMeshCount(3, false);
        const uint32_t indices[9] = { 0, 1, 2, 0, 1, 2, 0, 1, 2 };
        for (uint32_t subMesh = 0; subMesh < 3; ++subMesh)
            m_Mesh->SetIndicesUInt32(indices, 3 * (subMesh + 1), subMesh, kPrimitiveTriangles, true, 0);
    }
    void TearDown() override
    {
        DestroyObjectWithChecks(m_Mesh, 0);
        GetLastSetPass() = LastSetPassRecord();
        RunnableMaterialTest::TearDown();
    }
    static Matrix4x4f Translation(float x)
    {
        Matrix4x4f matrix;
        matrix.SetTranslate(Vector3f(x, 0, 0));
        return matrix;
    }
    std::vector<std::string> Draws()
    {
        std::vector<std::string> draws;
        for (const std::string& call : m_Device.calls)
            if (call.rfind("draw", 0) == 0)
                draws.push_back(call);
        m_Device.calls.clear();
        return draws;
    }

    SignRecordingDevice m_Device;
    CurrentGfxDeviceScope m_Scope{ m_Device };
    Mesh* m_Mesh = nullptr;
};
using Calls = std::vector<std::string>;
}

TEST_F(ImmediateDrawTest, EveryImmediateDrawNeedsASuccessfulSetPassFirst)
{
    struct Case
    {
        const char* operation;
        void (*draw)(Mesh& mesh);
    };
    const Case cases[] = {
        { "DrawMeshNow", [](Mesh& mesh) { DrawMeshNow(mesh, 0, Translation(0)); } },
        { "DrawProceduralNow", [](Mesh&) { DrawProceduralNow(kProceduralTriangles, 3, 1); } },
        { "DrawProceduralIndexedNow", [](Mesh&) { DrawProceduralIndexedNow(kProceduralTriangles, 0, 3, 1); } },
        { "DrawProceduralIndirectNow", [](Mesh&) { DrawProceduralIndirectNow(kProceduralTriangles, 4, 0); } },
        { "DrawProceduralIndexedIndirectNow", [](Mesh&) { DrawProceduralIndexedIndirectNow(kProceduralTriangles, 0, 4, 0); } },
    };
    Material& failing = MaterialFor(LoadQuietly(Named("NoPrograms", { SubShaderOf({ NormalPass("P") }) })));
    for (const Case& c : cases)
    {
        LogCapture log;
        GetLastSetPass() = LastSetPassRecord();
        c.draw(*m_Mesh);
        EXPECT_TRUE(log.Contains(std::string(c.operation) + " requires material.SetPass before!")) << c.operation;
        EXPECT_FALSE(MaterialSetPassForImmediateDraws(failing, 0));
        c.draw(*m_Mesh);
        EXPECT_TRUE(log.Contains(std::string(c.operation) + " requires a successful material.SetPass before!")) << c.operation;
    }
    EXPECT_TRUE(Draws().empty());
}

TEST_F(ImmediateDrawTest, SubMeshMinusOneDrawsThemAllAndTooHighAnIndexTheLast)
{
    ASSERT_TRUE(MaterialSetPassForImmediateDraws(RunnableMaterial("Immediate"), 0));
    m_Device.calls.clear();
    struct Case
    {
        int32_t subMesh;
        Calls draws;
    };
    const Case cases[] = { { -1, { "draw 3", "draw 6", "draw 9" } }, { 1, { "draw 6" } }, { 7, { "draw 9" } } };
    for (const Case& c : cases)
    {
        DrawMeshNow(*m_Mesh, c.subMesh, Translation(2));
        EXPECT_EQ(Draws(), c.draws) << c.subMesh;
        EXPECT_FLOAT_EQ(m_Device.drawnWorld.Get(0, 3), 2.0f);
    }
}

TEST_F(ImmediateDrawTest, TheCurrentCamerasViewIsUsedAndTheViewComesBack)
{
    ASSERT_TRUE(MaterialSetPassForImmediateDraws(RunnableMaterial("Immediate"), 0));
    CreateCameraManager();
    Camera& camera = MakeSceneCamera(Vector3f(0, 0, 5));
    const Matrix4x4f before = Translation(9);
    for (bool current : { false, true })
    {
        GetCameraManagerPtr()->SetCurrentCameraID(current ? camera.GetInstanceID() : 0);
        m_Device.SetViewMatrix(before);
        m_Device.SetWorldMatrix(before);
        DrawMeshNow(*m_Mesh, 0, Vector3f(3, 0, 0), Quaternionf::Identity());
        EXPECT_FLOAT_EQ(m_Device.drawnView.Get(0, 3), current ? camera.GetWorldToCameraMatrix().Get(0, 3) : 9.0f) << current;
        EXPECT_FLOAT_EQ(m_Device.drawnView.Get(2, 3), current ? camera.GetWorldToCameraMatrix().Get(2, 3) : 0.0f) << current;
        EXPECT_FLOAT_EQ(m_Device.drawnWorld.Get(0, 3), 3.0f);
        EXPECT_FLOAT_EQ(m_Device.GetViewMatrix()->Get(0, 3), 9.0f) << current;
    }
    DestroyCamera(camera);
    DestroyCameraManager();
}

// A negatively scaled object drawn before leaves the device's winding flipped:
// both forms draw with the winding of their own transform type, never with it.
TEST_F(ImmediateDrawTest, TheWindingOfTheObjectDrawnBeforeIsNotInherited)
{
    ASSERT_TRUE(MaterialSetPassForImmediateDraws(RunnableMaterial("Immediate"), 0));
    struct Case
    {
        const char* form;
        void (*draw)(Mesh& mesh);
    };
    const Case cases[] = {
        { "matrix", [](Mesh& mesh) { DrawMeshNow(mesh, 0, Translation(1)); } },
        { "position and rotation", [](Mesh& mesh) { DrawMeshNow(mesh, 0, Vector3f(1, 0, 0), Quaternionf::Identity()); } },
    };
    for (const Case& c : cases)
    {
        m_Device.SetWorldMatrixAndType(Translation(5), kDrawTransformMirrored, nullptr);
        ASSERT_TRUE(m_Device.flipped);
        m_Device.calls.clear();
        c.draw(*m_Mesh);
        EXPECT_EQ(Draws(), Calls{ "draw 3" }) << c.form;
        EXPECT_FALSE(m_Device.drawnFlipped) << c.form;
        EXPECT_FLOAT_EQ(m_Device.GetWorldMatrix()->Get(0, 3), 5.0f) << c.form << ": the world matrix comes back";
    }
}

// A matrix mirroring an odd number of axes turns the mesh's triangles the other
// way round: without the flip the mesh is drawn inside out.
TEST_F(ImmediateDrawTest, TheMatrixFormFlipsTheWindingWhenItMirrorsAnOddNumberOfAxes)
{
    ASSERT_TRUE(MaterialSetPassForImmediateDraws(RunnableMaterial("Immediate"), 0));
    for (const MirroringScale& c : kMirroringScales)
    {
        Matrix4x4f matrix;
        matrix.SetScale(c.scale);
        m_Device.calls.clear();
        DrawMeshNow(*m_Mesh, 0, matrix);
        EXPECT_EQ(Draws(), Calls{ "draw 3" }) << c.name;
        EXPECT_EQ(m_Device.drawnFlipped, c.flipped) << c.name;
    }
}

// Shaders turn their bitangents by the world transform sign: both forms draw
// with the sign of their own transform, not the one a mirrored object drawn
// before left (or none before any), and give the device's sign back after.
TEST_F(ImmediateDrawTest, BothFormsDrawWithTheTransformSignOfTheirOwnTransform)
{
    ASSERT_TRUE(MaterialSetPassForImmediateDraws(RunnableMaterial("Immediate"), 0));
    for (const float before : { -1.0f, 0.0f, 1.0f })
    {
        for (const MirroringScale& c : kMirroringScales)
        {
            Matrix4x4f matrix;
            matrix.SetScale(c.scale);
            m_Device.TransformSign() = before;
            m_Device.drawnSigns.clear();
            DrawMeshNow(*m_Mesh, 0, matrix);
            EXPECT_EQ(m_Device.drawnSigns, std::vector<float>{ c.flipped ? -1.0f : 1.0f }) << c.name << " after " << before;
            EXPECT_EQ(m_Device.TransformSign(), before) << c.name;
        }
        m_Device.TransformSign() = before;
        m_Device.drawnSigns.clear();
        DrawMeshNow(*m_Mesh, 0, Vector3f(1, 0, 0), Quaternionf::Identity());
        EXPECT_EQ(m_Device.drawnSigns, std::vector<float>{ 1.0f }) << "position and rotation after " << before;
        EXPECT_EQ(m_Device.TransformSign(), before);
    }
}

// The programs take their values when the pass is set, with the sign of whatever
// was drawn before: a mesh drawn under a transform of another sign must have them
// read its own, at each draw of the same SetPass too.
TEST_F(ImmediateDrawTest, TheProgramsReadTheSignOfTheDrawnTransform)
{
    Material& material = RunnableMaterial("ReadsTransformParams");
    ReadTransformParams(material);
    for (const float before : { -1.0f, 0.0f, 1.0f })
    {
        m_Device.TransformSign() = before;
        ASSERT_TRUE(MaterialSetPassForImmediateDraws(material, 0));
        ASSERT_EQ(m_Device.boundSign, before) << "the pass is set with the device's sign";
        for (const MirroringScale& c : kMirroringScales)
        {
            Matrix4x4f matrix;
            matrix.SetScale(c.scale);
            m_Device.boundSigns.clear();
            DrawMeshNow(*m_Mesh, 0, matrix);
            EXPECT_EQ(m_Device.boundSigns, std::vector<float>{ c.flipped ? -1.0f : 1.0f }) << c.name << " after " << before;
            EXPECT_EQ(m_Device.TransformSign(), before) << c.name;
        }
        m_Device.boundSigns.clear();
        DrawMeshNow(*m_Mesh, 0, Vector3f(1, 0, 0), Quaternionf::Identity());
        EXPECT_EQ(m_Device.boundSigns, std::vector<float>{ 1.0f }) << "position and rotation after " << before;
    }
}

// A pass set again for a draw's sign may fail where the caller's SetPass did not (its
// material lost its shader since): the caller's SetPass stays the one that succeeded.
TEST_F(ImmediateDrawTest, APassThatCannotBeSetAgainLeavesTheSetPassSuccessful)
{
    Material& material = RunnableMaterial("LosesItsShader");
    m_Device.TransformSign() = 1.0f;
    ASSERT_TRUE(MaterialSetPassForImmediateDraws(material, 0));
    material.SetShader(nullptr);
    LogCapture log;
    m_Device.drawnSigns.clear();
    Matrix4x4f mirrored;
    mirrored.SetScale(Vector3f(-1, 1, 1));
    DrawMeshNow(*m_Mesh, 0, mirrored);
    DrawProceduralNow(kProceduralTriangles, 3, 1);
    DrawMeshNow(*m_Mesh, 0, Translation(0));
    EXPECT_FALSE(log.Contains("requires a successful material.SetPass before!"));
    EXPECT_EQ(m_Device.drawnSigns, (std::vector<float>{ -1.0f, 1.0f }));
}

// A pass set again for a draw's sign is the material's as it is now: when its
// shader changed since the SetPass, the mesh goes out with the vertex channels
// the programs bound read, not those of the pass first set.
TEST_F(ImmediateDrawTest, APassSetAgainDrawsTheChannelsItsProgramsRead)
{
    Material& material = RunnableMaterial("ReadsPositions");
    Shader& readsNormals = LoadQuietly(Named("ReadsNormals", { SubShaderOf({ NormalPass("P") }) }));
    MakeShaderPassesRunnable(readsNormals, (1 << kVertexAttributePosition) | (1 << kVertexAttributeNormal));
    m_Device.TransformSign() = 1.0f;
    ASSERT_TRUE(MaterialSetPassForImmediateDraws(material, 0));
    material.SetShader(&readsNormals);
    m_Device.requested.clear();
    Matrix4x4f mirrored;
    mirrored.SetScale(Vector3f(-1, 1, 1));
    DrawMeshNow(*m_Mesh, 0, mirrored);
    ASSERT_FALSE(m_Device.requested.empty());
    EXPECT_TRUE(m_Device.requested.back()[kVertexAttributeNormal].IsValid()) << "the normals the programs bound read";
}

// What a script draws next (GL lines, a procedural draw) sets only its matrix:
// a mirrored mesh must not leave it the flipped winding, or it is culled inside out.
TEST_F(ImmediateDrawTest, AMirroredDrawLeavesTheWindingUnflipped)
{
    ASSERT_TRUE(MaterialSetPassForImmediateDraws(RunnableMaterial("Immediate"), 0));
    for (const MirroringScale& c : kMirroringScales)
    {
        Matrix4x4f matrix;
        matrix.SetScale(c.scale);
        DrawMeshNow(*m_Mesh, 0, matrix);
        EXPECT_FALSE(m_Device.flipped) << c.name;
    }
}
