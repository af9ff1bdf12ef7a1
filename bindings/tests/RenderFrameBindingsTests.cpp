// One frame as the managed render pipeline records it, every step through the
// internal calls by name: culling parameters from the camera, the cull, sort
// settings, a command buffer that sets a global value, the renderers' draw and
// the submit, on a device that notes each pass and draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bindings/tests/BindingTestSupport.h"
#include "bindings/tests/ManagedRuntimeStart.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"
#include "graphics/shaders/tests/PassTestPrograms.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/culling/CullingResultsArrays.h"
#include "rendering/context/culling/ScriptableCullingParameters.h"
#include "rendering/context/tests/DrawRecordingDevice.h"
#include "rendering/context/tests/JobWorkerCounts.h"
#include "rendering/renderers/mesh/MeshFilter.h"
#include "rendering/renderers/mesh/MeshRenderer.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
using Self = ScriptingObjectPtr;

// The caller spells out the native signature as the template argument, so it has to match the
// parameters that the managed declaration passes.
template<typename Function>
Function Call(const char* name)
{
    return InternalCall<Function>(name);
}

// Holds a small scene that can really be drawn: one shader with a tagged pass, a triangle, two
// renderers and a camera. The device members are constructed before SetUp runs, so the programs
// and buffers made there already go to the recording device.
class RenderFrameBindingsTest : public MaterialTest
{
protected:
    static void SetUpTestSuite() { ManagedRuntimeStart::Start(); }

    void SetUp() override
    {
        MaterialTest::SetUp();
        // Has to be read before the next line, after which the state exists either way. TearDown
        // destroys the state only if this fixture made it.
        m_OwnsState = GetGlobalShaderState() == nullptr;
        CreateGlobalShaderState();
        ClearLogMessageOnce();
        SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
        // The pass carries its tag in capitals while the frame asks for "ForwardBase", so the two
        // expected draws also depend on both spellings giving the same tag.
        Shader& shader = LoadQuietly(Named("Opaque", {SubShaderOf({NormalPass("Base", {{"LIGHTMODE", "FORWARDBASE"}})}, {{"QUEUE", "Geometry"}})}));
        for (const SubShaderPassEntry& entry : shader.GetRuntimeShader()->subShaders[0]->passes)
            for (int32_t stage : {1, 2})
                entry.pass->state.SetStageProgram(stage, SingleVariantProgram(stage, shader.GetKeywordSpace(), 0));
        Material& material = MaterialFor(shader);

        m_Mesh = NewObject<Mesh>();
        m_Mesh->AwakeFromLoad(0);
        // Nine floats make three vertices: (0, 0, 0), (1, 1, 0) and (0, 1, 1). The three indices
        // below join them into one triangle.
        const float positions[] = {0, 0, 0, 1, 1, 0, 0, 1, 1};
        m_Mesh->SetVertices(positions, 3, 0);
        const uint32_t indices[] = {0, 1, 2};
        m_Mesh->SetIndicesUInt32(indices, 3, 0, kPrimitiveTriangles, true, 0);
        // Comes after the vertices and indices are set, since the buffers are filled from them.
        m_Mesh->CreateMeshGpuBuffers();
        // Two depths along the camera's view give two separate renderers, which is where the
        // expected count of two draws comes from.
        for (const float z : {10.0f, 20.0f})
        {
            GameObject& gameObject = MakeGameObject("Drawn");
            gameObject.AppendComponent(*NewObject<MeshFilter>());
            MeshRenderer& renderer = *NewObject<MeshRenderer>();
            gameObject.AppendComponent(renderer);
            gameObject.GetTransform()->SetPosition(Vector3f(0, 0, z));
            gameObject.QueryComponent<MeshFilter>()->SetMesh(m_Mesh);
            renderer.SetMaterialCount(1);
            renderer.SetMaterial(material.GetInstanceID(), 0);
            // Activated last, when the filter has its mesh and the renderer its material, so the
            // object enters the scene complete.
            gameObject.Activate();
            m_GameObjects.push_back(&gameObject);
        }
        m_Camera = &MakeSceneCamera();
    }
    // Takes the scene down from its users to what they use: the camera, then the objects, then the
    // mesh that both filters share.
    void TearDown() override
    {
        DestroyCamera(*m_Camera);
        for (GameObject* gameObject : m_GameObjects)
            DestroyGameObjectTree(*gameObject);
        DestroyObjectWithChecks(m_Mesh, 0);
        SetCreateGpuProgramMetalHook(nullptr);
        if (m_OwnsState)
            DestroyGlobalShaderState();
        MaterialTest::TearDown();
    }

    // The frame; the job workers only change how the cull and the draws are split.
    void RecordAndSubmitFrame(int32_t workers)
    {
        // The device outlives a single frame, so the draws of the previous worker count must go
        // before this one is counted.
        m_Device.calls.clear();
        // Each worker count gets its own value, 0.5 for none and 2.5 for two, so the second frame
        // can't pass on what the first left behind. Both are exact in a float, which lets the last
        // check compare for equality.
        const float value = 0.5f + float(workers);
        ScriptableRenderContext native;
        ScriptableRenderContext* context = &native; // the managed value's first field
        Self camera = GetOrCreateScriptingWrapper(m_Camera);

        ScriptableCullingParameters parameters{};
        ASSERT_TRUE(Call<bool (*)(Self, bool, ScriptableCullingParameters*, int32_t)>("ZerozaEngine.Camera::GetCullingParameters_Internal")(
            camera, false, &parameters, int32_t(sizeof(parameters))));
        CullingResultsHandle culled{};
        Call<void (*)(const ScriptableCullingParameters*, void*, CullingResultsHandle*)>(
            "ZerozaEngine.Rendering.ScriptableRenderContext::Internal_Cull_Injected")(&parameters, &context, &culled);
        ASSERT_NE(culled.results, nullptr);
        // The handle's second pointer leads into the results themselves, so it is good only as
        // long as they are.
        EXPECT_EQ(culled.allocationInfo, &culled.results->scriptable.allocationInfo);

        Call<void (*)(void*, Self, bool, int32_t)>("ZerozaEngine.Rendering.ScriptableRenderContext::SetupCameraProperties_Internal_Injected")(
            &context, camera, false, 0);

        // The same name index serves to write the value through the command buffer and to find it
        // again in the global state.
        const FastPropertyName frameValue("_BindingPipelineFrame");
        Self buffer = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
        // InitBuffer returns the native buffer as an integer. Storing it in a plain wrapper makes
        // that wrapper pass for the managed command buffer in the calls below.
        SetCachedPtrOnScriptingWrapper(buffer, reinterpret_cast<void*>(Call<intptr_t (*)()>("ZerozaEngine.Rendering.CommandBuffer::InitBuffer")()));
        Call<void (*)(Self, int32_t, float)>("ZerozaEngine.Rendering.CommandBuffer::SetGlobalFloat")(buffer, frameValue.index, value);
        Call<void (*)(void*, Self)>("ZerozaEngine.Rendering.ScriptableRenderContext::ExecuteCommandBuffer_Internal_Injected")(&context, buffer);
        // The buffer is emptied before the submit, as pipelines do when they reuse one. The value
        // still has to arrive, so the context can't depend on the buffer's contents after
        // ExecuteCommandBuffer.
        Call<void (*)(Self)>("ZerozaEngine.Rendering.CommandBuffer::Clear")(buffer);

        DrawingSettings drawing;
        Call<void (*)(Self, SortingSettings*)>("ZerozaEngine.Rendering.ScriptableRenderContext::InitializeSortSettings")(camera, &drawing.sorting);
        // Every slot is first set to -1 and then only slot 0 names a pass, so no leftover value
        // can select another one.
        std::fill(std::begin(drawing.shaderPassTagIDs), std::end(drawing.shaderPassTagIDs), -1);
        drawing.shaderPassTagIDs[0] = ShaderTagNameToID("ForwardBase");
        FilteringSettings filtering{0, 2500, ~0u, ~0u, 0, -32768, 32767};
        const int32_t noTag = 0;
        Call<void (*)(void*, intptr_t, const DrawingSettings*, const FilteringSettings*, const int32_t*, bool, intptr_t, intptr_t, int32_t)>(
            "ZerozaEngine.Rendering.ScriptableRenderContext::DrawRenderers_Internal_Injected")(
            &context, reinterpret_cast<intptr_t>(culled.results), &drawing, &filtering, &noTag, false, 0, 0, 0);
        Call<void (*)(void*)>("ZerozaEngine.Rendering.ScriptableRenderContext::Submit_Internal_Injected")(&context);

        EXPECT_EQ(std::count(m_Device.calls.begin(), m_Device.calls.end(), "Draw"), 2)
            << "both renderers in front of the camera, " << workers << " workers";
        GlobalShaderState& global = *GetGlobalShaderState();
        const int32_t property = global.FindPropertyIndex(frameValue, kShaderPropertyFloat);
        ASSERT_GE(property, 0);
        EXPECT_EQ(global.GetFloatAt(property), value);
        // Pairs with InitBuffer. The wrapper still exists afterwards, but its native buffer must
        // no longer be used.
        Call<void (*)(Self)>("ZerozaEngine.Rendering.CommandBuffer::ReleaseBuffer")(buffer);
    }

    DrawRecordingDevice m_Device;
    // Declared after the device it refers to, so it is destroyed first and the device is never
    // current after its own end.
    CurrentGfxDeviceScope m_DeviceScope{m_Device};
    ScreenSizeScope m_Screen{64, 48};
    Mesh* m_Mesh = nullptr;
    std::vector<GameObject*> m_GameObjects;
    Camera* m_Camera = nullptr;
    bool m_OwnsState = false;
};
} // namespace

TEST_F(RenderFrameBindingsTest, APipelineFrameCullsDrawsTheVisibleRenderersAndRunsItsCommandBuffer)
{
    ForEachJobWorkerCount({0, 2}, [&](int32_t workers) { RecordAndSubmitFrame(workers); });
}
