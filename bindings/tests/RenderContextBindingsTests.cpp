// The render context as the managed pipeline reaches it: the context carried in
// a managed value, camera members, renderer-list handles, command buffers
// executed as copies, culling results with the shadow views of a cull's
// lights, the global keywords and the splash state.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bindings/tests/BindingTestSupport.h"
#include "bindings/tests/GlobalShaderStateScope.h"
#include "bindings/tests/RenderingManagedTypes.h"
#include "core/math/AABB.h"
#include "core/math/ColorRGBA.h"
#include "core/memory/MemoryManager.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/jobs/JobSystem.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/tests/DeclarationRecordingDevice.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/ShadowDrawingSettings.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/SplashScreen.h"
#include "rendering/context/commands/RendererLists.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/context/culling/CullingResultsArrays.h"
#include "rendering/context/culling/ScriptableCullingParameters.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/corlib/List.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
using Self = ScriptingObjectPtr;

// The managed ScriptableRenderContext value: the native context in its first field.
struct ManagedContext
{
    // Null is what a default managed value holds. The pointer does not own the context, so it can
    // outlive it, and the members have to notice that.
    ScriptableRenderContext* native;
};

// Adds the rendering namespace to the name; members elsewhere, such as those of Camera, go through
// InternalCall directly. The caller states the signature, which must match the registered
// function. The temporary string lives until the lookup returns.
template<typename Function>
Function Call(const char* name)
{
    return InternalCall<Function>((std::string("ZerozaEngine.Rendering.") + name).c_str());
}

// Gives each test its own native context, recording device, screen size and camera with a managed
// wrapper. Tests call the members as scripts do, then inspect the native context or the exception
// caught.
class RenderContextBindingsTest : public ScriptingTest
{
protected:
    void SetUp() override
    {
        ScriptingTest::SetUp();
        // Messages logged once per process would otherwise stay silent in a test that runs after
        // another one has triggered them.
        ClearLogMessageOnce();
        m_Camera = &MakeSceneCamera();
        m_ManagedCamera = GetOrCreateScriptingWrapper(m_Camera);
    }
    void TearDown() override
    {
        // Tests may release a buffer themselves; those wrappers have lost their native pointer and
        // are skipped, so no buffer is released twice. This and the camera's destruction come
        // before the scripting environment is torn down, because both have wrappers in it.
        for (Self buffer : m_Buffers)
            if (GetCachedPtrFromScriptingWrapper(buffer) != nullptr)
                Call<void (*)(Self)>("CommandBuffer::ReleaseBuffer")(buffer);
        DestroyCamera(*m_Camera);
        ScriptingTest::TearDown();
    }

    Self NewBuffer()
    {
        // A plain engine object serves as the managed command buffer, since the members find the
        // native one through the wrapper's cached pointer. Remembering it in m_Buffers hands its
        // release to TearDown.
        Self managed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
        SetCachedPtrOnScriptingWrapper(managed, reinterpret_cast<void*>(Call<intptr_t (*)()>("CommandBuffer::InitBuffer")()));
        m_Buffers.push_back(managed);
        return managed;
    }
    // A camera whose native object is gone.
    static Self Destroyed() { return ScriptingObjectNew(ZerozaEngine::Object::StaticClass()); }

    GlobalShaderStateScope m_ShaderState;
    DeclarationRecordingDevice m_Device;
    // Must be declared after m_Device, which it makes current: members are built in declaration
    // order and destroyed in reverse, so the scope ends while the device still exists.
    CurrentGfxDeviceScope m_DeviceScope{m_Device};
    ScreenSizeScope m_Screen{64, 48};
    ScriptableRenderContext m_Native;
    // Holds the address of m_Native, so it is declared after it.
    ManagedContext m_Context{&m_Native};
    Camera* m_Camera = nullptr;
    Self m_ManagedCamera = nullptr;
    std::vector<Self> m_Buffers;
};
} // namespace

TEST_F(RenderContextBindingsTest, CameraMembersRaiseTheBareNullReferenceForMissingCamerasAndRecordOnlyForLiveOnes)
{
    using CameraCall = std::function<void(Self)>;
    // Every entry takes the camera as its one parameter, so the same call can be made with a null,
    // a destroyed and a live camera and only the camera differs.
    const std::pair<const char*, CameraCall> members[] = {
        {"SetupCameraProperties",
         [&](Self c) { Call<void (*)(ManagedContext*, Self, bool, int32_t)>("ScriptableRenderContext::SetupCameraProperties_Internal_Injected")(&m_Context, c, false, 0); }},
        {"StereoEndRender",
         [&](Self c) { Call<void (*)(ManagedContext*, Self, int32_t, bool)>("ScriptableRenderContext::StereoEndRender_Internal_Injected")(&m_Context, c, 0, true); }},
        {"StartMultiEye", [&](Self c) { Call<void (*)(ManagedContext*, Self, int32_t)>("ScriptableRenderContext::StartMultiEye_Internal_Injected")(&m_Context, c, 0); }},
        {"StopMultiEye", [&](Self c) { Call<void (*)(ManagedContext*, Self)>("ScriptableRenderContext::StopMultiEye_Internal_Injected")(&m_Context, c); }},
        {"DrawSkybox", [&](Self c) { Call<void (*)(ManagedContext*, Self)>("ScriptableRenderContext::DrawSkybox_Internal_Injected")(&m_Context, c); }},
        {"DrawUIOverlay", [&](Self c) { Call<void (*)(ManagedContext*, Self)>("ScriptableRenderContext::DrawUIOverlay_Internal_Injected")(&m_Context, c); }},
        {"DrawGizmos", [&](Self c) { Call<void (*)(ManagedContext*, Self, int32_t)>("ScriptableRenderContext::DrawGizmos_Internal_Injected")(&m_Context, c, 0); }},
        {"DrawWireOverlay", [&](Self c) { Call<void (*)(ManagedContext*, Self)>("ScriptableRenderContext::DrawWireOverlay_Impl_Injected")(&m_Context, c); }},
        {"InitializeSortSettings",
         [&](Self c) {
             SortingSettings sorting;
             Call<void (*)(Self, SortingSettings*)>("ScriptableRenderContext::InitializeSortSettings")(c, &sorting);
         }},
        {"EmitGeometryForCamera", [&](Self c) { Call<void (*)(Self)>("ScriptableRenderContext::EmitGeometryForCamera")(c); }},
    };
    for (const auto& member : members)
    {
        const auto& name = member.first;
        const auto& call = member.second;
        for (Self missing : {Self(nullptr), Destroyed()})
        {
            // An unset reference and a wrapper whose native object is gone must look alike to a
            // script: the same exception class, with no message.
            const RaisedException raised = CatchManaged([&] { call(missing); });
            EXPECT_EQ(raised.className, "NullReferenceException") << name;
            EXPECT_EQ(raised.message, "") << name;
        }
        // An empty class name means that nothing was raised.
        EXPECT_EQ(CatchManaged([&] { call(m_ManagedCamera); }).className, "") << name;
    }
    // Ten members ran with a live camera and four of them record nothing, which leaves six
    // commands. The count also shows that the twenty refused calls before them recorded none.
    EXPECT_EQ(m_Native.GetCommands().size(), 6u) << "gizmos, wire overlays, sorting and geometry record nothing";
}

// A default value, and one a script kept after its frame's context ended.
TEST_F(RenderContextBindingsTest, AContextValueNotGivenOrEndedIsRefusedByEveryMember)
{
    // The optional lets the context be destroyed at a chosen moment while its address stays in the
    // second value. That address has to be taken before the reset.
    std::optional<ScriptableRenderContext> ended(std::in_place);
    ManagedContext values[] = {{nullptr}, {&*ended}};
    ended.reset();
    for (ManagedContext& value : values)
    {
        // The calls cover both ways a context arrives: inside the managed value, and as a bare
        // native address for EndRenderPass_Internal. Camera and buffer are live, so the context is
        // the only reason to refuse.
        const std::function<void()> calls[] = {
            [&] { Call<void (*)(ManagedContext*)>("ScriptableRenderContext::Submit_Internal_Injected")(&value); },
            [&] { Call<void (*)(ManagedContext*, Self)>("ScriptableRenderContext::DrawSkybox_Internal_Injected")(&value, m_ManagedCamera); },
            [&] { Call<void (*)(intptr_t)>("ScriptableRenderContext::EndRenderPass_Internal")(reinterpret_cast<intptr_t>(value.native)); },
            [&] { Call<void (*)(ManagedContext*, Self)>("ScriptableRenderContext::ExecuteCommandBuffer_Internal_Injected")(&value, NewBuffer()); },
        };
        for (const auto& call : calls)
        {
            const RaisedException raised = CatchManaged(call);
            EXPECT_EQ(raised.className, "ArgumentException") << (value.native != nullptr ? "ended" : "default");
            EXPECT_EQ(raised.message, "Invalid ScriptableRenderContext: it was not given by the render pipeline.");
        }
    }
}

TEST_F(RenderContextBindingsTest, SortSettingsFollowTheCamerasTransparencySortMode)
{
    struct Case
    {
        bool orthographic;
        int32_t mode;
        int32_t metric;
    };
    // Mode 0 follows the projection: metric 0 for perspective, 1 for orthographic. The other modes
    // ignore it: mode 1 gives 0 even on an orthographic camera, and modes 2 and 3 give 1 and 2 on
    // a perspective one.
    const Case cases[] = {{false, 0, 0}, {true, 0, 1}, {true, 1, 0}, {false, 2, 1}, {false, 3, 2}};
    for (const Case& c : cases)
    {
        m_Camera->SetOrthographic(c.orthographic);
        // As a script sets it: the camera's own mode then replaces the default settings.
        InternalCall<void (*)(Self, int32_t)>("ZerozaEngine.Camera::set_transparencySortMode")(m_ManagedCamera, c.mode);
        SortingSettings sorting;
        // A value the call must overwrite; reading 0 afterwards shows that the criteria are set
        // and not left as the caller had them.
        sorting.criteria = 77;
        Call<void (*)(Self, SortingSettings*)>("ScriptableRenderContext::InitializeSortSettings")(m_ManagedCamera, &sorting);
        EXPECT_EQ(sorting.distanceMetric, c.metric) << c.orthographic << " " << c.mode;
        EXPECT_EQ(sorting.criteria, 0u);
    }
}

// While the camera uses the default settings (as made, or after a script reset
// them), its own stored mode and axis are not the ones in force.
TEST_F(RenderContextBindingsTest, SortSettingsFollowTheGraphicsSettingsWhileTheCameraUsesTheDefaults)
{
    const auto setMode = InternalCall<void (*)(Self, int32_t)>("ZerozaEngine.Camera::set_transparencySortMode");
    const auto setAxis = InternalCall<void (*)(Self, const Vector3f*)>("ZerozaEngine.Camera::set_transparencySortAxis_Injected");
    const auto reset = InternalCall<void (*)(Self)>("ZerozaEngine.Camera::ResetTransparencySortSettings");
    Object* settingsObject =
        Object::CreateOfType(GraphicsSettings::GetTypeInfo(), &GraphicsSettings::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault);
    auto& settings = static_cast<GraphicsSettings&>(*settingsObject);
    // A reference into the manager table, so assigning to it changes the graphics settings the
    // whole process sees. The old entry is kept to be put back at the end.
    Object*& slot = GetManagerContext().managers[ManagerContext::kGraphicsSettings];
    Object* const saved = slot;
    struct Case
    {
        const char* what;
        bool withSettings;
        int32_t settingsMode;
        Vector3f settingsAxis;
        int32_t metric;
        Vector3f axis;
    };
    // The last case still stores mode 3 and the x axis in the settings object but takes it out of
    // the table, so the expected metric 0 and z axis can only be the built-in fallback.
    const Case cases[] = {
        {"the settings' custom axis", true, 3, Vector3f(1, 0, 0), 2, Vector3f(1, 0, 0)},
        {"the settings' orthographic mode", true, 2, Vector3f(0, 0, 1), 1, Vector3f(0, 0, 1)},
        {"the settings' default mode on a perspective camera", true, 0, Vector3f(0, 0, 1), 0, Vector3f(0, 0, 1)},
        {"no settings: the default mode and axis", false, 3, Vector3f(1, 0, 0), 0, Vector3f(0, 0, 1)},
    };
    const Vector3f up(0, 1, 0);
    for (const Case& c : cases)
    {
        settings.m_TransparencySortMode = c.settingsMode;
        settings.m_TransparencySortAxis = c.settingsAxis;
        slot = c.withSettings ? settingsObject : nullptr;
        m_Camera->SetOrthographic(false);
        // Gives the camera a mode and axis of its own before the reset. Were they still in force,
        // the axis would read (0, 1, 0), which no case expects, so a reset that did nothing would
        // fail every case.
        setMode(m_ManagedCamera, 2);
        setAxis(m_ManagedCamera, &up);
        reset(m_ManagedCamera);
        SortingSettings sorting;
        Call<void (*)(Self, SortingSettings*)>("ScriptableRenderContext::InitializeSortSettings")(m_ManagedCamera, &sorting);
        EXPECT_EQ(sorting.distanceMetric, c.metric) << c.what;
        EXPECT_EQ(sorting.customAxis, c.axis) << c.what;
    }
    // The table entry is restored before the settings object is destroyed, so the table never
    // points at a dead object.
    slot = saved;
    Object::DestroyAndUnregister(settingsObject);
}

TEST_F(RenderContextBindingsTest, RendererListsOfAnotherContextOrAnEarlierSubmitAreRefused)
{
    ScriptableRenderContext other;
    // Both handles are well formed and differ in the context that made them, which is what the
    // calls below have to notice.
    const RendererListHandle foreign = CreateRendererList(other, DrawRenderersRecord{});
    const RendererListHandle own = CreateRendererList(m_Native, DrawRenderersRecord{});
    const auto isValid = InternalCall<bool (*)(const RendererListHandle*)>("ZerozaEngine.Rendering.RendererUtils.RendererList::get_isValid_Injected");
    const auto status = Call<int32_t (*)(ManagedContext*, const RendererListHandle*)>("ScriptableRenderContext::QueryRendererListStatus_Internal_Injected");
    EXPECT_TRUE(isValid(&own));
    // A status query answers with the invalid state for a foreign handle, whereas preparing one
    // raises.
    EXPECT_EQ(status(&m_Context, &foreign), kRendererListInvalid);

    using ManagedHandle = ZerozaEngine::Rendering::RendererUtils::RendererList;
    auto* lists = rt::New<System::Collections::Generic::List<ManagedHandle>>();
    // Copies each handle field by field into its managed form. The foreign one is second, at
    // position 1, and that is the number the message quotes.
    for (const RendererListHandle& handle : {own, foreign})
        lists->Add(ManagedHandle{reinterpret_cast<int64_t>(handle.context), handle.index, handle.generation});
    const auto prepare = Call<void (*)(ManagedContext*, Self)>("ScriptableRenderContext::PrepareRendererListsAsync_Internal_Injected");
    const RaisedException raised = CatchManaged([&] { prepare(&m_Context, lists); });
    EXPECT_EQ(raised.className, "ArgumentException");
    EXPECT_EQ(raised.message, "Renderer list 1 belongs to another render context.");
    // The valid handle comes first in the list, so preparing entries one by one would already have
    // changed its state. It is still as recorded, which means the whole list is checked before any
    // work starts.
    EXPECT_EQ(m_Native.GetDrawRenderersRecords()[own.index].state, DrawRenderersRecord::kRecorded) << "nothing was prepared";
    EXPECT_EQ(CatchManaged([&] { prepare(&m_Context, nullptr); }).paramName, "rendererLists");

    // The handle passed the same validity check before this submit, so the submit alone makes it
    // stale.
    Call<void (*)(ManagedContext*)>("ScriptableRenderContext::Submit_Internal_Injected")(&m_Context);
    EXPECT_FALSE(isValid(&own)) << "a handle of an earlier submit";
}

// The lists arrive as a plain object: a list of other values is no list of
// handles, even when its first bytes spell one of this context's.
TEST_F(RenderContextBindingsTest, ListsThatHoldNoRendererListsAreRefused)
{
    const RendererListHandle own = CreateRendererList(m_Native, DrawRenderersRecord{});
    // Two 64-bit words reproduce the memory of one handle: the context address, then the index in
    // the low 32 bits and the generation in the high 32. Index 2 with generation 1 would be
    // 4294967298. Only the list's element type can show that these are not handles.
    auto* words = rt::New<System::Collections::Generic::List<int64_t>>(2);
    words->Add(reinterpret_cast<int64_t>(own.context));
    words->Add(int64_t(own.index) | int64_t(own.generation) << 32);
    auto* plain = rt::New<System::Object>();
    const auto prepare = Call<void (*)(ManagedContext*, Self)>("ScriptableRenderContext::PrepareRendererListsAsync_Internal_Injected");
    // The second object is not a list at all, and it must be refused with the same message.
    for (Self lists : {Self(words), Self(plain)})
    {
        const RaisedException raised = CatchManaged([&] { prepare(&m_Context, lists); });
        EXPECT_EQ(raised.className, "ArgumentException");
        EXPECT_EQ(raised.message, "rendererLists is not a list of renderer lists.");
    }
    EXPECT_EQ(m_Native.GetDrawRenderersRecords()[own.index].state, DrawRenderersRecord::kRecorded) << "nothing was prepared";
}

TEST_F(RenderContextBindingsTest, DrawsOfCullingResultsTheContextDidNotMakeAreRefused)
{
    CullResults stranger;
    DrawingSettings drawing;
    FilteringSettings filtering;
    const int32_t tag = 0;
    const auto draw = Call<void (*)(ManagedContext*, intptr_t, const DrawingSettings*, const FilteringSettings*, const int32_t*, bool, intptr_t,
                                    intptr_t, int32_t)>("ScriptableRenderContext::DrawRenderers_Internal_Injected");
    // Zero stands for culling results never filled in; the other is the address of a real
    // CullResults that was never added to this context. Both get the same answer.
    for (intptr_t results : {intptr_t(0), reinterpret_cast<intptr_t>(&stranger)})
    {
        const RaisedException raised = CatchManaged([&] { draw(&m_Context, results, &drawing, &filtering, &tag, false, 0, 0, 0); });
        EXPECT_EQ(raised.message, "The culling results were not made by this render context.");
    }
    // A refused draw must leave no record behind, or Submit would later work on results the
    // context does not hold.
    EXPECT_TRUE(m_Native.GetDrawRenderersRecords().empty());
}

TEST_F(RenderContextBindingsTest, DeadCommandBuffersAreRefusedAndLiveOnesExecuteAsRecordedWhenExecuted)
{
    const auto execute = Call<void (*)(ManagedContext*, Self)>("ScriptableRenderContext::ExecuteCommandBuffer_Internal_Injected");
    const auto executeAsync =
        Call<void (*)(ManagedContext*, Self, int32_t)>("ScriptableRenderContext::ExecuteCommandBufferAsync_Internal_Injected");
    // Released through the script call, this wrapper stays in m_Buffers, where TearDown skips it
    // because its pointer is gone.
    Self released = NewBuffer();
    Call<void (*)(Self)>("CommandBuffer::ReleaseBuffer")(released);
    for (Self dead : {Self(nullptr), released})
    {
        // Both the immediate and the async form name the parameter, so a null reference and a
        // released buffer are reported as argument errors.
        EXPECT_EQ(CatchManaged([&] { execute(&m_Context, dead); }).paramName, "commandBuffer");
        EXPECT_EQ(CatchManaged([&] { executeAsync(&m_Context, dead, 1); }).paramName, "commandBuffer");
    }

    GlobalShaderState& global = *GetGlobalShaderState();
    const FastPropertyName name("_BindingFrameValue");
    Self buffer = NewBuffer();
    Call<void (*)(Self, int32_t, float)>("CommandBuffer::SetGlobalFloat")(buffer, name.index, 7.0f);
    // The buffer is recorded with 7, executed, cleared and recorded again with 9, all before
    // Submit. If the context kept a reference to the buffer, the submit would set 9; reading 7
    // shows that the commands were copied at this call.
    execute(&m_Context, buffer);
    Call<void (*)(Self)>("CommandBuffer::Clear")(buffer);
    Call<void (*)(Self, int32_t, float)>("CommandBuffer::SetGlobalFloat")(buffer, name.index, 9.0f);
    Call<void (*)(ManagedContext*)>("ScriptableRenderContext::Submit_Internal_Injected")(&m_Context);
    const int32_t property = global.FindPropertyIndex(name, kShaderPropertyFloat);
    // Stops the test when the property was never set, since a negative index must not reach
    // GetFloatAt.
    ASSERT_GE(property, 0);
    EXPECT_EQ(global.GetFloatAt(property), 7.0f) << "the copy taken at the call runs at Submit";
}

TEST_F(RenderContextBindingsTest, CameraListsAreFilledFromTheRenderLoopAndANullListIsOnlyWarnedAbout)
{
    const auto getCameras = Call<void (*)(ManagedContext*, Self, Self)>("ScriptableRenderContext::GetCameras_Internal_Injected");
    dynamic_array<Camera*> running(MemLabelId::TempAlloc);
    running.push_back(m_Camera);
    // The context is given the address of a local array, so the last line of the test clears it
    // again before the array goes out of scope.
    m_Native.SetRenderLoop(&running, nullptr, nullptr);
    auto* list = rt::New<System::Collections::Generic::List<System::Object*>>();
    // Three unrelated objects fill the list beforehand, so the single camera found afterwards
    // shows that the contents are replaced and not appended to.
    for (int i = 0; i < 3; ++i)
        list->Add(ScriptingObjectNew(ZerozaEngine::Object::StaticClass()));
    getCameras(&m_Context, ScriptingClassToSystemType(ZerozaEngine::Object::StaticClass()), list);
    ASSERT_EQ(list->get_Count(), 1);
    EXPECT_EQ(list->get_Item(0), m_ManagedCamera);
    // Read from the backing array because position 1 is now past the count. A reference left there
    // would keep the old object reachable.
    EXPECT_EQ(list->_items[1], nullptr) << "items past the count are cleared";

    // A missing list is logged and no exception is raised, unlike the null list of renderer lists.
    getCameras(&m_Context, ScriptingClassToSystemType(ZerozaEngine::Object::StaticClass()), nullptr);
    EXPECT_EQ(CountLogs("Can't get cameras with uninitialized list"), 1);
    m_Native.SetRenderLoop(nullptr, nullptr, nullptr);
}

TEST_F(RenderContextBindingsTest, CullingResultsRefuseShortIndexMapsAndDefaultValues)
{
    // Members read only results a live context holds: the context frees them.
    CullResults* results = VISTREL_NEW(CullResults, MemLabelId::TempJobAlloc)();
    // The map holds 0, 1 and 2, so each element equals its own position and the size the members
    // must report is 3.
    for (int32_t i = 0; i < 3; ++i)
        results->lights.lightIndexMap.push_back(i);
    m_Native.AddCullResults(results);
    const intptr_t native = reinterpret_cast<intptr_t>(results);
    ASSERT_EQ(Call<int32_t (*)(intptr_t)>("CullingResults::GetLightIndexMapSize")(native), 3);
    // The value -9 cannot come from the native map, so it shows whether a refused call wrote
    // anything.
    int32_t map[3] = {-9, -9, -9};
    const auto fill = Call<void (*)(intptr_t, intptr_t, int32_t)>("CullingResults::FillLightIndexMap");
    const auto set = Call<void (*)(intptr_t, intptr_t, int32_t)>("CullingResults::SetLightIndexMap");
    // The length passed is one short of the three entries. The call must refuse before the first
    // write and not fill what fits.
    EXPECT_EQ(CatchManaged([&] { fill(native, reinterpret_cast<intptr_t>(map), 2); }).message,
              "Array 'lightIndexMap' holds 2 elements, but 3 are needed.");
    EXPECT_EQ(map[0], -9) << "nothing written";
    EXPECT_EQ(CatchManaged([&] { set(native, reinterpret_cast<intptr_t>(map), 1); }).message,
              "Array 'lightIndexMap' holds 1 elements, but 3 are needed.");
    // The length is right here, so the null address is the only fault and the parameter is named.
    EXPECT_EQ(CatchManaged([&] { fill(native, 0, 3); }).paramName, "lightIndexMap");
    fill(native, reinterpret_cast<intptr_t>(map), 3);
    EXPECT_EQ(map[2], 2);
    EXPECT_EQ(CatchManaged([&] { Call<int32_t (*)(intptr_t)>("CullingResults::GetLightIndexCount")(0); }).message,
              "Invalid CullingResults: they were not made by a cull.");
}

// A script may keep a CullingResults value after the context that made them
// ended (a field set in one frame, read in the next); the context freed them.
TEST_F(RenderContextBindingsTest, CullingResultsKeptPastTheirContextAreRefusedByEveryMember)
{
    // Held in an optional so that the context, and with it the culling results it owns, can be
    // destroyed partway through the test.
    std::optional<ScriptableRenderContext> context(std::in_place);
    CullResults* culled = VISTREL_NEW(CullResults, MemLabelId::TempJobAlloc)();
    culled->lights.lightIndexMap.push_back(0);
    context->AddCullResults(culled);
    // Kept as a bare number, the way a script's value keeps it. After the context ends it must not
    // be turned back into a pointer and read here.
    const intptr_t kept = reinterpret_cast<intptr_t>(culled);
    const auto mapSize = Call<int32_t (*)(intptr_t)>("CullingResults::GetLightIndexMapSize");
    context->ExecuteCommands();
    ASSERT_EQ(mapSize(kept), 1) << "results live on past a Submit, until their context ends";
    // From here on the address refers to freed memory, so each member has to recognise it without
    // reading through it.
    context.reset();

    int32_t map[1] = {0};
    AABB bounds;
    Matrix4x4f view, projection;
    ShadowSplitData split;
    const Vector3f ratios(0.25f, 0.5f, 0.75f);
    const auto address = reinterpret_cast<intptr_t>(map);
    // The output arguments all point at real storage and the light index is 0, which leaves the
    // ended context as the reason the calls are refused. The one null buffer, for
    // FillLightAndReflectionProbeIndices, must not be reported ahead of it.
    const std::pair<const char*, std::function<void()>> members[] = {
        {"GetLightIndexCount", [&] { Call<int32_t (*)(intptr_t)>("CullingResults::GetLightIndexCount")(kept); }},
        {"GetReflectionProbeIndexCount", [&] { Call<int32_t (*)(intptr_t)>("CullingResults::GetReflectionProbeIndexCount")(kept); }},
        {"GetLightIndexMapSize", [&] { mapSize(kept); }},
        {"FillLightIndexMap", [&] { Call<void (*)(intptr_t, intptr_t, int32_t)>("CullingResults::FillLightIndexMap")(kept, address, 1); }},
        {"SetLightIndexMap", [&] { Call<void (*)(intptr_t, intptr_t, int32_t)>("CullingResults::SetLightIndexMap")(kept, address, 1); }},
        {"GetShadowCasterBounds", [&] { Call<bool (*)(intptr_t, int32_t, AABB*)>("CullingResults::GetShadowCasterBounds")(kept, 0, &bounds); }},
        {"FillLightAndReflectionProbeIndices",
         [&] { Call<void (*)(intptr_t, Self)>("CullingResults::FillLightAndReflectionProbeIndices")(kept, nullptr); }},
        {"ComputeSpotShadowMatricesAndCullingPrimitives",
         [&] {
             Call<bool (*)(intptr_t, int32_t, Matrix4x4f*, Matrix4x4f*, ShadowSplitData*)>(
                 "CullingResults::ComputeSpotShadowMatricesAndCullingPrimitives")(kept, 0, &view, &projection, &split);
         }},
        {"ComputePointShadowMatricesAndCullingPrimitives",
         [&] {
             Call<bool (*)(intptr_t, int32_t, int32_t, float, Matrix4x4f*, Matrix4x4f*, ShadowSplitData*)>(
                 "CullingResults::ComputePointShadowMatricesAndCullingPrimitives")(kept, 0, 0, 0, &view, &projection, &split);
         }},
        {"ComputeDirectionalShadowMatricesAndCullingPrimitives_Injected",
         [&] {
             Call<bool (*)(intptr_t, int32_t, int32_t, int32_t, const Vector3f*, int32_t, float, Matrix4x4f*, Matrix4x4f*, ShadowSplitData*)>(
                 "CullingResults::ComputeDirectionalShadowMatricesAndCullingPrimitives_Injected")(kept, 0, 0, 1, &ratios, 1024, 0, &view,
                                                                                                   &projection, &split);
         }},
    };
    for (const auto& [name, call] : members)
    {
        const RaisedException raised = CatchManaged(call);
        EXPECT_EQ(raised.className, "ArgumentException") << name;
        // The wording differs from the one for a zero handle, so a script can tell results that
        // expired from results never made.
        EXPECT_EQ(raised.message, "Invalid CullingResults: the render context that made them has ended.") << name;
    }
}

TEST_F(RenderContextBindingsTest, GlobalKeywordsAreCreatedOnceAndNamesNotFoundAnswerMinusOne)
{
    // Two managed classes expose the same three members, and both must behave alike.
    for (const char* owner : {"GlobalKeyword", "ShaderKeyword"})
    {
        const std::string prefix = std::string(owner) + "::";
        const auto count = Call<int32_t (*)()>((prefix + "GetGlobalKeywordCount").c_str());
        const auto index = Call<int32_t (*)(ScriptingStringPtr)>((prefix + "GetGlobalKeywordIndex").c_str());
        const auto create = Call<void (*)(ScriptingStringPtr)>((prefix + "CreateGlobalKeyword").c_str());
        const std::string keyword = NewKeywordName((std::string("BINDING_CONTEXT_") + owner).c_str());
        EXPECT_EQ(index(ScriptingStringNew(keyword.c_str())), -1);
        EXPECT_EQ(index(nullptr), -1);
        // Keywords are global and other tests may have created some, so the count is compared with
        // its earlier value and not with a fixed number.
        const int32_t before = count();
        create(ScriptingStringNew(keyword.c_str()));
        // Creating the same name again must find the existing keyword; a second entry would make
        // the count grow by two.
        create(ScriptingStringNew(keyword.c_str()));
        EXPECT_EQ(count(), before + 1) << owner;
        EXPECT_GE(index(ScriptingStringNew(keyword.c_str())), 0);
    }
}

TEST_F(RenderContextBindingsTest, AmbientLightIsAddedToTheConstantCoefficientOfEachChannel)
{
    // Three channels of nine coefficients each, one channel after another, so the constant terms
    // sit at 0, 9 and 18.
    float coefficients[27] = {};
    // A value in a slot other than a constant term, which must come through unchanged.
    coefficients[1] = 5;
    // The alpha of 9 has no channel to go to; it differs from the other parts, so it would stand
    // out if it reached a checked coefficient.
    const ColorRGBA color(0.25f, 0.5f, 0.75f, 9);
    Call<void (*)(float*, const ColorRGBA*)>("SphericalHarmonicsL2::AddAmbientLight_Injected")(coefficients, &color);
    EXPECT_EQ(coefficients[0], 0.25f);
    EXPECT_EQ(coefficients[9], 0.5f);
    EXPECT_EQ(coefficients[18], 0.75f);
    EXPECT_EQ(coefficients[1], 5.0f);
}

namespace
{
// Each state the splash-state callbacks were told of.
std::vector<uint32_t> g_SplashStates;
// The callback receives only the state, so it records into a variable at namespace level, which
// each case clears before asking.
void RecordSplashState(uint32_t state) { g_SplashStates.push_back(state); }
} // namespace

TEST_F(RenderContextBindingsTest, TheSplashFinishesAtOnceAndIsOnlyReportedWhenTheSettingsAskForOne)
{
    const auto isFinished = MemberCall<bool (*)()>("ZerozaEngine.Rendering.SplashScreen", "get_isFinished");
    const char* const kCannotDraw = "start-up splash screen, which this player cannot draw";
    struct Case
    {
        const char* what;
        bool settings;
        bool showSplash;
        int32_t reported;
    };
    // In all three cases the splash ends at once; they differ only in whether the missing splash
    // is reported, which needs settings that are present and ask for one.
    const Case cases[] = {
        {"no player settings", false, false, 0},
        {"settings without a splash", true, false, 0},
        {"settings asking for a splash", true, true, 1},
    };
    // The player settings are a process-wide manager, so the current ones are kept and put back
    // after the last case.
    Object* saved = ManagerContextTryGet(ManagerContext::kPlayerSettings);
    GetGlobalCallbacks().splashScreenStateChanged.Register(RecordSplashState);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PlayerSettings settings(MemLabelId::Default);
        settings.GetSplashScreenSettings().m_ShowZovovoZuradeScreen = c.showSplash;
        SetManagerInContext(ManagerContext::kPlayerSettings, c.settings ? &settings : nullptr);
        // The state outlives a case, so it is set back to not started; otherwise later cases would
        // find the splash already done and see no change. Clearing the once-only messages likewise
        // lets each case report.
        SetSplashScreenState(kSplashNotStarted);
        ClearLogMessageOnce();
        g_SplashStates.clear();
        LogCapture log;
        EXPECT_TRUE(isFinished());
        // The second query must not change the state again, so the list below still holds a single
        // entry.
        EXPECT_TRUE(isFinished()) << "and stays finished";
        EXPECT_EQ(g_SplashStates, std::vector<uint32_t>{3}) << "one change, to done";
        EXPECT_EQ(log.Count(kCannotDraw), c.reported);
    }
    GetGlobalCallbacks().splashScreenStateChanged.Unregister(RecordSplashState);
    // Each case's settings object is a local of the loop body, so the manager entry must not be
    // left on the last one.
    SetManagerInContext(ManagerContext::kPlayerSettings, saved);
}

namespace
{
// A spot, a point and a directional light given to culling, each casting
// shadows; casters fill the box every shadowed light gets.
std::vector<CullingLightRecord> g_ShadowLights;
// Counts the references held on each light: gathering and retaining add one, releasing takes one
// away. When culling has let go of everything, each count is back at zero.
std::map<SharedLightData*, int> g_ShadowLightReferences;

struct ShadowLightScene
{
    ShadowLightScene()
    {
        struct Light
        {
            int32_t type;
            Vector3f position;
            float range, shadowNearPlane;
        };
        // The three lights have different ranges and near planes, so a shadow view computed from
        // the wrong light shows up in the numbers.
        const Light lights[] = {{kCulledLightSpot, {0, 0, 2}, 20, 0.05f}, {kCulledLightPoint, {0, 1, 8}, 5, 0.3f}, {kCulledLightDirectional, {}, 10, 0.2f}};
        for (const Light& l : lights)
        {
            CullingLightRecord& record = g_ShadowLights.emplace_back();
            // Made-up addresses that serve as identities and are never read through here. The
            // record is already in the vector when its size is taken, so they are 0x1010, 0x1020
            // and 0x1030.
            record.light = reinterpret_cast<SharedLightData*>(uintptr_t(0x1000 + 16 * g_ShadowLights.size()));
            record.instanceID = 700 + l.type;
            record.type = l.type;
            record.shadowType = 1;
            record.range = l.range;
            record.shadowNearPlane = l.shadowNearPlane;
            record.spotAngle = 60;
            // The spot angle is the full cone, so the cotangent is taken of half of it: 60 degrees
            // gives cot 30, about 1.732.
            record.spotCotangent = 1 / std::tan(30 * 3.14159265f / 180);
            record.localToWorld.SetTranslate(l.position);
        }
        LightCullingHooks& hooks = GetLightCullingHooks();
        hooks.gatherLights = [](dynamic_array<CullingLightRecord>& out) {
            for (const CullingLightRecord& light : g_ShadowLights)
            {
                // Handing a light to culling gives it a reference that culling has to release
                // later.
                ++g_ShadowLightReferences[light.light];
                out.push_back(light);
            }
        };
        hooks.countLights = [] { return int32_t(g_ShadowLights.size()); };
        hooks.retainLight = [](SharedLightData* light) { ++g_ShadowLightReferences[light]; };
        hooks.releaseLight = [](SharedLightData* light) { --g_ShadowLightReferences[light]; };
        // Does its work at once and schedules no job. It touches only the lights from first up to
        // first + count, the share it was asked for.
        hooks.scheduleShadowCasterCulling = [](const LightCullingView&, LightCullingResults& results, int32_t first, int32_t count) {
            for (int32_t i = first; i < first + count; ++i)
            {
                ShadowedLightCullingRecord& record = results.shadowedLights[size_t(i)];
                // Two opposite corners grow the bounds to a box from (-1, -1, 5) to (1, 1, 15),
                // and the count of 1 marks the light as having a caster.
                record.casterBounds.Encapsulate(Vector3f(-1, -1, 5));
                record.casterBounds.Encapsulate(Vector3f(1, 1, 15));
                record.casterCount = 1;
            }
        };
    }
    ~ShadowLightScene()
    {
        // The default hooks are put back first, so culling in a later test no longer reaches the
        // light list that is emptied next.
        GetLightCullingHooks() = LightCullingHooks();
        g_ShadowLights.clear();
        // A positive count is a reference nobody released and a negative one a release too many.
        // The check is only meaningful once the culling results are gone, so the scene has to
        // outlive the context.
        for (const auto& [light, count] : g_ShadowLightReferences)
            EXPECT_EQ(count, 0) << "unbalanced references of light " << light;
        g_ShadowLightReferences.clear();
    }
};

// Culling schedules its light jobs: a job system of no workers, whose jobs run where they are waited for.
struct JobQueueScope
{
    JobQueueScope() { JobSystem::CreateJobQueue("Job", "Worker", 0, true); }
    ~JobQueueScope()
    {
        JobSystem::CleanupBeforeShutdown();
        JobSystem::Shutdown();
    }
};

// Returns a position in the culled list, which is the index the shadow members take. Culling
// decides that order, so the order in which the scene made its lights cannot be used. A type that
// is not there gives -1.
int32_t ActiveLightOfType(const CullResults& results, int32_t type)
{
    for (size_t i = 0; i < results.lights.activeLights.size(); ++i)
        if (results.lights.activeLights[i].type == type)
            return int32_t(i);
    return -1;
}

// Describes the answer of a refused shadow call: two identity matrices, no culling planes and a
// sphere whose w is negative, which a computed split never shows in these tests.
bool IsDefault(const Matrix4x4f& view, const Matrix4x4f& projection, const ShadowSplitData& split)
{
    return view.IsIdentity(0) && projection.IsIdentity(0) && split.cullingPlaneCount == 0 && split.cullingSphere.w < 0;
}
} // namespace

TEST_F(RenderContextBindingsTest, ShadowViewsOfACullFollowItsSpotPointAndDirectionalLights)
{
    // The order of these three locals matters because they are destroyed in reverse: the context
    // frees its culling results, then the job system shuts down, and the scene checks its
    // reference counts last.
    ShadowLightScene scene;
    JobQueueScope jobs;
    ScriptableRenderContext context; // its cull results go before the job system
    ManagedContext managedContext{&context};
    ScriptableCullingParameters parameters{};
    // The camera fills in the parameters, so the test culls with real view data and changes only
    // what shadows need.
    ASSERT_TRUE(InternalCall<bool (*)(Self, bool, ScriptableCullingParameters*, int32_t)>("ZerozaEngine.Camera::GetCullingParameters_Internal")(
        m_ManagedCamera, false, &parameters, int32_t(sizeof(parameters))));
    // The option is added to those the camera chose. The distance of 40 is the limit the cascade
    // sphere is held against further down.
    parameters.cullingOptions |= kCullingOptionShadowCasters;
    parameters.shadowDistance = 40;
    CullingResultsHandle handle{};
    Call<void (*)(const ScriptableCullingParameters*, ManagedContext*, CullingResultsHandle*)>("ScriptableRenderContext::Internal_Cull_Injected")(
        &parameters, &managedContext, &handle);
    ASSERT_NE(handle.results, nullptr);
    CullResults& results = *handle.results;
    const intptr_t native = reinterpret_cast<intptr_t>(handle.results);
    // The indices are looked up by type, and the test stops if any light was culled away, since -1
    // would turn the checks below into refusals.
    const int32_t spot = ActiveLightOfType(results, kCulledLightSpot);
    const int32_t point = ActiveLightOfType(results, kCulledLightPoint);
    const int32_t directional = ActiveLightOfType(results, kCulledLightDirectional);
    ASSERT_GE(spot, 0);
    ASSERT_GE(point, 0);
    ASSERT_GE(directional, 0);

    const auto spotCall = Call<bool (*)(intptr_t, int32_t, Matrix4x4f*, Matrix4x4f*, ShadowSplitData*)>(
        "CullingResults::ComputeSpotShadowMatricesAndCullingPrimitives");
    const auto pointCall = Call<bool (*)(intptr_t, int32_t, int32_t, float, Matrix4x4f*, Matrix4x4f*, ShadowSplitData*)>(
        "CullingResults::ComputePointShadowMatricesAndCullingPrimitives");
    const auto directionalCall =
        Call<bool (*)(intptr_t, int32_t, int32_t, int32_t, const Vector3f*, int32_t, float, Matrix4x4f*, Matrix4x4f*, ShadowSplitData*)>(
            "CullingResults::ComputeDirectionalShadowMatricesAndCullingPrimitives_Injected");
    Matrix4x4f view, projection;
    ShadowSplitData split;

    // The spot's own range and shadow near plane (range 20: near max(0.05, min(0.2, 0.1))).
    ASSERT_TRUE(spotCall(native, spot, &view, &projection, &split));
    Matrix4x4f expected;
    // Built independently from the light's own values: cotangent of the half angle, near 0.1 and
    // far 20. Each of the 16 elements is compared, with a small tolerance for rounding.
    expected.SetPerspectiveCotan(1 / std::tan(30 * 3.14159265f / 180), 0.1f, 20);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(projection.m_Data[i], expected.m_Data[i], 1e-4f) << "spot projection element " << i;
    EXPECT_LT(Magnitude(view.MultiplyPoint3(Vector3f(0, 0, 2))), 1e-5f) << "the view sits at the light";
    // One unit ahead of the light comes out at z = -1, because view space looks down its negative
    // z axis.
    EXPECT_NEAR(view.MultiplyPoint3(Vector3f(0, 0, 3)).z, -1, 1e-5f) << "and looks along its forward axis";
    EXPECT_FLOAT_EQ(split.splitNearDistance, 0.1f);

    // The point light: its shadow near plane, far 1% past its range, six face planes.
    ASSERT_TRUE(pointCall(native, point, 0, 0, &view, &projection, &split));
    EXPECT_FLOAT_EQ(split.splitNearDistance, 0.3f);
    EXPECT_EQ(split.cullingPlaneCount, 6);
    EXPECT_LT(Magnitude(view.MultiplyPoint3(Vector3f(0, 1, 8))), 1e-5f);
    // Range 5 plus 1% gives 5.05. The depth term is then -(5.05 + 0.3) / (5.05 - 0.3), about
    // -1.126, which matches only if both planes are right.
    const float far = 5.05f, near = 0.3f;
    EXPECT_NEAR(projection.Get(2, 2), -(far + near) / (far - near), 1e-4f);

    // The directional cascade covers the camera's view from its projection near plane.
    const Vector3f ratios(0.25f, 0.5f, 0.75f);
    // Asks for split 0 of 2, the one nearest the camera, which is why its near distance is the
    // camera's own projection near plane.
    ASSERT_TRUE(directionalCall(native, directional, 0, 2, &ratios, 1024, 0, &view, &projection, &split));
    EXPECT_NEAR(split.splitNearDistance, parameters.cameraProperties.projectionNear, 1e-5f);
    EXPECT_GT(split.cullingSphere.w, 0);
    EXPECT_LT(split.cullingSphere.w, 40) << "within the shadow distance";
    EXPECT_GT(split.cullingSphere.z, 0) << "in front of the camera";
    // The planes are stored by active light index, so the array has a slot for lights that were
    // never asked about too.
    EXPECT_EQ(results.scriptable.shadowSplitPlanes.size(), results.lights.activeLights.size()) << "split planes kept per active light";

    // Lights that do not fit answer false with the defaults.
    struct Refusal
    {
        const char* what;
        std::function<bool()> call;
    };
    // Half of these give an index just or far outside its range: faces run from 0 to 5, and splits
    // from 0 to the count minus one, so split 2 of 2 is refused. The others name a light that
    // exists but is of another type.
    const Refusal refusals[] = {
        {"spot before the lights", [&] { return spotCall(native, -1, &view, &projection, &split); }},
        {"spot past the lights", [&] { return spotCall(native, int32_t(results.lights.activeLights.size()), &view, &projection, &split); }},
        {"spot of a point light", [&] { return spotCall(native, point, &view, &projection, &split); }},
        {"point of a spot light", [&] { return pointCall(native, spot, 0, 0, &view, &projection, &split); }},
        {"point face 6", [&] { return pointCall(native, point, 6, 0, &view, &projection, &split); }},
        {"directional of a spot light", [&] { return directionalCall(native, spot, 0, 1, &ratios, 1024, 0, &view, &projection, &split); }},
        {"directional split past its count", [&] { return directionalCall(native, directional, 2, 2, &ratios, 1024, 0, &view, &projection, &split); }},
        {"directional past the lights", [&] { return directionalCall(native, 99, 0, 1, &ratios, 1024, 0, &view, &projection, &split); }},
    };
    for (const Refusal& r : refusals)
    {
        // An all-zero view is not the identity, so the check below passes only if the refused call
        // itself wrote the default and did not leave the output alone.
        view.SetZero();
        EXPECT_FALSE(r.call()) << r.what;
        EXPECT_TRUE(IsDefault(view, projection, split)) << r.what;
    }
    // A light that does not fit is an ordinary false, but results that were never made raise, even
    // when the light index is a good one.
    EXPECT_EQ(CatchManaged([&] { spotCall(0, spot, &view, &projection, &split); }).message, "Invalid CullingResults: they were not made by a cull.");
}
