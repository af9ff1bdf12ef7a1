// One camera's render: the order of its callbacks and its drawing, the guard
// against rendering a camera from its own callbacks, and its clear.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "core/utilities/tests/LogCapture.h"
#include "core/math/Rectf.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/GrabPass.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/RenderBufferManagerHooks.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/tests/CameraRenderProbe.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/ScriptableRenderContextHooks.h"
#include "objects/managers/ManagerContext.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/ScriptObjectLifetime.h"
#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/String.h"

namespace
{
    // Each test starts with a new camera manager, an empty trace and a recording device as the
    // current one. Probe callbacks, the perform function and the hooks that tests install append
    // strings to the shared RenderTrace, so one vector shows their order. Tests drive a camera and
    // compare what TakeTrace returns.
    class CameraRenderTest : public testing::Test
    {
    public:
        CameraRenderTest()
        {
            // The manager has to exist before any camera is made, and the destructor keeps the
            // mirrored order: cameras first, then the manager.
            CreateCameraManager();
            RenderTrace().clear();
            // Their first lookup logs every managed class it misses; tests count their own messages only.
            GetCoreScriptingClasses();
        }
        ~CameraRenderTest() override
        {
            // A destructor body runs before the members are destroyed, so m_Scope still keeps
            // m_Device current while the cameras go.
            for (Camera* camera : m_Cameras)
                DestroyCamera(*camera);
            DestroyCameraManager();
            GetCameraRenderHooks() = m_SavedHooks;
        }

        // The fixture owns what this returns and destroys it at the end, so a test must not
        // destroy such a camera itself. The name matters, because it appears in the "draw Main"
        // trace entries and in the expected log messages.
        Camera& Make(const char* name)
        {
            Camera& camera = MakeSceneCamera();
            camera.GetGameObjectPtr()->SetName(name);
            m_Cameras.push_back(&camera);
            return camera;
        }

        // Calls Camera::Render directly with results that are only marked valid, without any
        // culling and without the saving and restoring of a standalone render. A replacementShader
        // of 0 stands for no replacement.
        void Render(Camera& camera, uint32_t flags = Camera::kSetupViewport, int32_t replacementShader = 0)
        {
            CullResults results;
            results.valid = true;
            results.replacementShader = replacementShader;
            camera.Render(results, m_Sheet, nullptr, flags, m_Perform, nullptr, nullptr);
        }

        // Swapping rather than copying empties the shared trace, so the next expectation in the
        // same test sees only what was recorded since this call.
        std::vector<std::string> TakeTrace()
        {
            std::vector<std::string> trace;
            trace.swap(RenderTrace());
            return trace;
        }

        // Initialised before the constructor body runs, so the copy holds the slots as they were
        // before the test touched them.
        CameraRenderHooks m_SavedHooks = GetCameraRenderHooks(); // tests change slots; the installed ones come back
        ClearRecordingDevice m_Device;
        // Must stay below m_Device: members are destroyed in reverse order, so the scope ends
        // before the device it refers to is gone.
        CurrentGfxDeviceScope m_Scope{ m_Device };
        // The pixel numbers in the tests follow from this 64 by 32 screen. A normalized x of 0.5,
        // for example, is pixel 32.
        ScreenSizeScope m_Screen{ 64, 32 };
        GlobalShaderState m_Sheet{ MemLabelId::Shader };
        TracingPerformRender m_Perform;
        std::vector<Camera*> m_Cameras;
    };

    // The callbacks capture nothing and reach their camera and fixture through these pointers.
    // They are valid only within the test that assigned them, so each test that uses one sets it
    // first.
    Camera* s_Camera = nullptr;
    CameraRenderTest* s_Test = nullptr;
    // A non-null marker, not a real material. It serves to answer whether there is a sky and must
    // never be dereferenced, so tests returning it ask only for clear modes and colours and do not
    // draw.
    Material* s_Sky = reinterpret_cast<Material*>(0x1);
}

TEST_F(CameraRenderTest, PreRenderThenDrawingThenPostRenderUnlessTheFlagSkipsTheMessages)
{
    Camera& camera = Make("Main");
    AddCameraEventProbe(camera, "probe");
    Render(camera);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{ "probe pre", "draw Main", "probe post" }));
    // The second render drops both probe entries yet still draws, so the flag silences the
    // messages and not the render.
    Render(camera, Camera::kRenderSkipPrePostMessages);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{ "draw Main" }));
    EXPECT_FALSE(camera.IsRendering());
}

TEST_F(CameraRenderTest, TheCamerasCommandBuffersRunAroundTheFlaresAndAfterEverythingUnlessItIsDisabled)
{
    // Puts each camera event into the same trace as the probe and the drawing, which makes their
    // relative order part of the comparison.
    GetCameraRenderHooks().executeCameraEvent = [](Camera&, int32_t event) { RenderTrace().push_back("event " + std::to_string(event)); };
    Camera& camera = Make("Main");
    AddCameraEventProbe(camera, "probe");
    Shader* replacement = NewObject<Shader>();
    const int32_t replacementID = replacement->GetInstanceID();
    Shader* gone = NewObject<Shader>();
    const int32_t goneID = gone->GetInstanceID();
    // The ID is read before the shader is destroyed and afterwards names no object. Rendering with
    // it must act like rendering with no replacement, so the flare events come back.
    Object::DestroyAndUnregister(gone);
    const std::vector<std::string> drawn = { "probe pre", "draw Main", "probe post" };
    // Comparing this list with the one for a replacement shader shows which events depend on it:
    // 23 and 24 drop out, while 20 still runs last.
    const std::vector<std::string> withEvents = { "probe pre", "draw Main", "probe post", "event 23", "event 24", "event 20" };
    // A replacement-shader render gets no flare events over what it drew.
    const std::vector<std::string> replaced = { "probe pre", "draw Main", "probe post", "event 20" };
    struct Case
    {
        const char* name;
        bool enabled;
        uint32_t flags;
        int32_t replacementShader;
        // A reference, so the expected vectors have to outlive the table. They are declared above
        // it for that reason.
        const std::vector<std::string>& trace;
    };
    // The enabled state changes only the events here: a disabled camera handed straight to Render
    // still sends its callbacks and draws. Adding kRenderEvenIfDisabled brings all three events
    // back.
    const Case cases[] = {
        { "enabled", true, Camera::kSetupViewport, 0, withEvents },
        { "disabled", false, Camera::kSetupViewport, 0, drawn },
        { "disabled, rendered on demand", false, Camera::kSetupViewport | Camera::kRenderEvenIfDisabled, 0, withEvents },
        { "with a replacement shader", true, Camera::kSetupViewport, replacementID, replaced },
        { "with a replacement shader that is gone", true, Camera::kSetupViewport, goneID, withEvents },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        camera.SetEnabled(c.enabled);
        Render(camera, c.flags, c.replacementShader);
        EXPECT_EQ(TakeTrace(), c.trace);
    }
    camera.SetEnabled(true);
    // Destroyed only after the loop, because the replacement case needs its ID to resolve to a
    // living shader.
    Object::DestroyAndUnregister(replacement);
}

TEST_F(CameraRenderTest, NothingRendersForInvalidResultsOrAViewportWithoutArea)
{
    Camera& camera = Make("Main");
    AddCameraEventProbe(camera, "probe");
    // Default-made results are not valid, and the render must stop on them before the pre-render
    // callback, since the probe would otherwise leave an entry.
    CullResults invalid;
    camera.Render(invalid, m_Sheet, nullptr, 0, m_Perform, nullptr, nullptr);
    // On the 64 pixel wide screen this width is 0.00064 of a pixel, so the rectangle has no usable
    // area although its width is above zero.
    camera.SetNormalizedViewportRect(Rectf{0, 0, 0.00001f, 1});
    Render(camera);
    EXPECT_TRUE(TakeTrace().empty());
}

TEST_F(CameraRenderTest, ACameraGivenAClipPlaneOrSizeThatIsNotFiniteIsNotRendered)
{
    // The setters store what script gives; the camera then never builds its projection of NaN.
    struct Case
    {
        const char* name;
        void (*change)(Camera&);
    };
    const Case cases[] = {
        { "infinite far", [](Camera& c) { c.SetFar(std::numeric_limits<float>::infinity()); } },
        { "NaN far", [](Camera& c) { c.SetFar(std::numeric_limits<float>::quiet_NaN()); } },
        { "orthographic NaN near", [](Camera& c) { c.SetOrthographic(true); c.SetNear(std::numeric_limits<float>::quiet_NaN()); } },
        { "orthographic infinite size",
          [](Camera& c) { c.SetOrthographic(true); c.SetOrthographicSize(std::numeric_limits<float>::infinity()); } },
    };
    for (const Case& c : cases)
    {
        // Every case gets a new camera, so a bad value from one case cannot make the next one
        // pass. They all live until the fixture is destroyed.
        Camera& camera = Make("Main");
        AddCameraEventProbe(camera, "probe");
        c.change(camera);
        // Checked apart from the render below: the camera must report itself as unfit, and Render
        // must also obey that and skip even the callbacks.
        EXPECT_FALSE(camera.IsValidToRender()) << c.name;
        Render(camera);
        EXPECT_TRUE(TakeTrace().empty()) << c.name;
    }
}

TEST_F(CameraRenderTest, ACameraGivenAViewportThatIsNotFiniteIsNotRendered)
{
    // The script's rect and pixelRect setters store what they are given; the camera then draws nothing.
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        Rectf viewport;
        bool inPixels;
    };
    // The row with two infinities is there because its right edge is minus infinity plus infinity,
    // which is NaN. The last row goes through the pixel setter, with the other three numbers
    // matching the full screen, so only the NaN can cause the refusal.
    const Case cases[] = {
        { "NaN x", Rectf{kNaN, 0, 1, 1}, false },
        { "NaN width", Rectf{0, 0, kNaN, 1}, false },
        { "infinite height", Rectf{0, 0, 1, kInfinity}, false },
        { "minus infinite y", Rectf{0, -kInfinity, 1, 1}, false },
        { "minus infinite x, infinite width", Rectf{-kInfinity, 0, kInfinity, 1}, false },
        { "NaN pixel y", Rectf{0, kNaN, 64, 32}, true },
    };
    for (const Case& c : cases)
    {
        Camera& camera = Make("Main");
        AddCameraEventProbe(camera, "probe");
        if (c.inPixels)
            camera.SetPixelRect(c.viewport);
        else
            camera.SetNormalizedViewportRect(c.viewport);
        EXPECT_FALSE(camera.IsValidToRender()) << c.name;
        Render(camera);
        EXPECT_TRUE(TakeTrace().empty()) << c.name;
    }
}

TEST_F(CameraRenderTest, AViewportMadeNotFiniteByOnPostRenderStillGivesAnIntegerViewportToTheScreen)
{
    // The validity check is behind: binding the screen asks the rendering camera for its rect anew.
    Camera& camera = Make("Main");
    s_Camera = &camera;
    // Binding the screen looks up the current camera, so the test names it by hand before
    // rendering.
    GetCameraManagerPtr()->SetCurrentCameraID(camera.GetInstanceID());
    AddCameraEventProbe(camera, "probe").onPostRender = [](CameraEventProbe&) {
        // The rectangle turns bad only after the drawing is done, when the render has already
        // accepted the camera. Binding the screen on the next statement then has to turn a NaN
        // into integers.
        s_Camera->SetNormalizedViewportRect(Rectf{std::numeric_limits<float>::quiet_NaN(), 0, 1, 1});
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
    };
    Render(camera);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{ "probe pre", "draw Main", "probe post" }));
    // The NaN x gives 0 and the width collapses to 0, while the height is still the full 32 pixels
    // of the screen.
    EXPECT_EQ(m_Device.viewport, (RectInt{ 0, 0, 0, 32 })) << "no width, as the camera's pixel rect has none";
}

TEST_F(CameraRenderTest, RenderingACameraFromItsOwnPreRenderIsRefusedWithAWarning)
{
    Camera& camera = Make("Main");
    s_Camera = &camera;
    s_Test = this;
    // The callback stays installed during the inner call, so without the guard each render would
    // start another one without end. The guard has to refuse before the pre-render message is
    // sent.
    AddCameraEventProbe(camera, "probe").onPreRender = [](CameraEventProbe&) { s_Test->Render(*s_Camera); };
    LogCapture log;
    Render(camera);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{ "probe pre", "draw Main", "probe post" })) << "the inner render did nothing";
    // Exactly one warning also shows that the outer render completed without a complaint of its
    // own.
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Attempting to render from camera 'Main' that is currently being used to render. Create a copy of "
                                        "the camera (Camera.CopyFrom) if you wish to do this.");
    EXPECT_EQ(log.entries()[0].instanceID, camera.GetInstanceID());
}

// A pre-render callback that leaves the camera unable to draw ends the render;
// the camera must still render once it is valid again.
TEST_F(CameraRenderTest, ACameraMadeInvalidByItsPreRenderRendersAgainOnceValid)
{
    Camera& camera = Make("Main");
    s_Camera = &camera;
    CameraEventProbe& probe = AddCameraEventProbe(camera, "probe");
    // The camera is valid when Render starts and has an empty rectangle when the callback returns.
    // This needs a second validity check after pre-render, which ends the render before the
    // drawing and the post-render message.
    probe.onPreRender = [](CameraEventProbe&) { s_Camera->SetNormalizedViewportRect(Rectf{0, 0, 0, 0}); };
    LogCapture log;
    Render(camera);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{ "probe pre" }));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "After executing OnPreRender callback, Camera 'Main' is no longer valid to use for rendering.");

    // The callback has to go before the second render, or it would empty the rectangle again.
    probe.onPreRender = nullptr;
    camera.SetNormalizedViewportRect(Rectf{0, 0, 1, 1});
    Render(camera);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{ "probe pre", "draw Main", "probe post" }));
    // The early exit must also clear the mark that the camera is rendering. If it stayed set, the
    // second render would be refused and a second message logged.
    EXPECT_EQ(log.entries().size(), 1u) << "no re-entrancy warning";
}

namespace
{
    // The managed runtime manager without a runtime: the pipeline loop runs its
    // native steps (the velocity step stands for the pipeline's drawing) and calls nothing managed.
    class BareScriptingManager : public MonoManager
    {
    public:
        BareScriptingManager() : MonoManager(MemLabelId::Manager) {}
        ~BareScriptingManager() override
        {
            // Another manager may hold the slot: one made first keeps it.
            if (ManagerContextTryGet(ManagerContext::kMonoManager) == this)
                SetManagerInContext(ManagerContext::kMonoManager, nullptr);
        }
    };

    // Asks for one nested pipeline render. It is used up by the first call that sees it.
    bool s_RenderAgainFromPipeline = false;

    // Installed in the velocity slot of the context hooks, it records that the pipeline reached
    // its drawing and, when asked, starts a render of the same camera from within.
    void TracePipelineRender(Camera& camera)
    {
        RenderTrace().push_back(std::string("pipeline ") + camera.GetName());
        if (s_RenderAgainFromPipeline)
        {
            // Cleared before the nested call, so a guard that let the call through would yield one
            // extra trace entry and not an endless recursion.
            s_RenderAgainFromPipeline = false;
            camera.RenderWithScriptableRenderPipeline(nullptr, nullptr, nullptr);
        }
    }
}

TEST_F(CameraRenderTest, APipelineRenderOfACameraFromInsideItsOwnIsRefusedAndTheGuardIsClearedAfterEveryRender)
{
    BareScriptingManager scripting;
    // The fixture restores only the camera render hooks, so this test saves the context hooks
    // itself and puts them back at its end.
    const ScriptableRenderContextHooks savedContextHooks = GetScriptableRenderContextHooks();
    GetScriptableRenderContextHooks().updateCameraVelocity = &TracePipelineRender;
    GetCameraRenderHooks().executeCameraEvent = [](Camera&, int32_t event) { RenderTrace().push_back("event " + std::to_string(event)); };
    Camera& camera = Make("Main");
    LogCapture log;

    s_RenderAgainFromPipeline = true;
    camera.RenderWithScriptableRenderPipeline(nullptr, nullptr, nullptr);
    // An inner render that got through would have added its own "pipeline Main" and "event 20".
    // One of each means it was turned away before its first step.
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{ "pipeline Main", "event 20" })) << "the inner render did nothing";
    ASSERT_EQ(log.entries().size(), 1u);
    // The pipeline path refuses with a sentence of its own, different from the one for a plain
    // Render, so each test compares its own text.
    EXPECT_EQ(log.entries()[0].message, "Attempting to render from camera 'Main' that is current being used for rendering. Create a copy of "
                                        "the camera (Camera.CopyFrom) if you wish to do this.");
    EXPECT_EQ(log.entries()[0].instanceID, camera.GetInstanceID());
    EXPECT_FALSE(camera.IsRendering());

    // The flag is already used up, so this is a plain render. It succeeds only if the first one
    // cleared the guard.
    camera.RenderWithScriptableRenderPipeline(nullptr, nullptr, nullptr);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{ "pipeline Main", "event 20" })) << "renders again";
    // With an empty rectangle the pipeline render leaves early, without drawing or events, and
    // must still leave the camera unmarked.
    camera.SetNormalizedViewportRect(Rectf{0, 0, 0, 0});
    camera.RenderWithScriptableRenderPipeline(nullptr, nullptr, nullptr);
    EXPECT_TRUE(TakeTrace().empty());
    EXPECT_FALSE(camera.IsRendering());
    EXPECT_EQ(log.entries().size(), 1u);
    GetScriptableRenderContextHooks() = savedContextHooks;
}

TEST_F(CameraRenderTest, ClearFlagsChooseWhatIsClearedWithAndWithoutASky)
{
    Camera& camera = Make("Main");
    struct Case
    {
        uint32_t clearFlags;
        bool sky;
        uint32_t mode, colorOnlyMode;
    };
    // In every row the colour-only mode is the full mode with just its lowest bit kept: 7 gives 1,
    // 6 gives 0 and 0 gives 0. The sky matters for clear flags 1, where it removes that bit, but
    // not for clear flags 2, which give 7 either way. Values outside the known ones, such as 0 and
    // 9, clear nothing.
    const Case cases[] = {
        { 1, false, 7, 1 }, { 1, true, 6, 0 }, { 2, false, 7, 1 }, { 2, true, 7, 1 },
        { 3, false, 6, 0 }, { 4, false, 0, 0 }, { 0, false, 0, 0 }, { 9, false, 0, 0 },
    };
    for (const Case& c : cases)
    {
        // An empty slot means there is no sky. The unary plus turns the lambda into a function
        // pointer, which gives the conditional a common type with nullptr.
        GetCameraRenderHooks().skyboxMaterial = c.sky ? +[](const Camera&) { return s_Sky; } : nullptr;
        camera.SetClearFlags(c.clearFlags);
        EXPECT_EQ(camera.GetClearMode(false), c.mode) << "flags " << c.clearFlags << " sky " << c.sky;
        EXPECT_EQ(camera.GetClearMode(true), c.colorOnlyMode) << "flags " << c.clearFlags << " sky " << c.sky;
    }
}

TEST_F(CameraRenderTest, TheClearHitsTheCameraRectangleOnlyAndNothingForClearFlagsNothing)
{
    Camera& camera = Make("Main");
    // On the 64 by 32 screen this is x 0.25 * 64 = 16, y 0.5 * 32 = 16, width 0.5 * 64 = 32 and
    // height 0.5 * 32 = 16, the rectangle expected below for both scissor and viewport.
    camera.SetNormalizedViewportRect(Rectf{0.25f, 0.5f, 0.5f, 0.5f});
    camera.SetClearFlags(2);
    camera.SetBackgroundColor(ColorRGBA(0.2f, 0.4f, 0.6f, 0.5f));
    camera.Clear(false);
    ASSERT_EQ(m_Device.clears.size(), 1u);
    // Refers into the device's vector, so it may be read only until another clear is recorded.
    const ClearRecordingDevice::ClearRecord& clear = m_Device.clears[0];
    EXPECT_EQ(clear.flags, 7u);
    EXPECT_TRUE(clear.scissorOn);
    EXPECT_EQ(clear.scissor, (RectInt{ 16, 16, 32, 16 }));
    EXPECT_EQ(clear.viewport, (RectInt{ 16, 16, 32, 16 }));
    EXPECT_EQ(clear.color, ColorRGBA(0.2f, 0.4f, 0.6f, 0.5f)) << "a gamma target keeps the colour";
    EXPECT_FALSE(m_Device.scissorOn) << "the scissor is switched off afterwards";

    // Clear flags 4 give mode 0, and the device must then not be called at all, so the record
    // count stays at 1.
    camera.SetClearFlags(4);
    camera.Clear(false);
    EXPECT_EQ(m_Device.clears.size(), 1u);
}

TEST_F(CameraRenderTest, ALinearTargetGetsTheBackgroundConvertedAndASkyCameraClearsToTransparentBlack)
{
    Camera& camera = Make("Main");
    camera.SetClearFlags(2);
    // Turning sRGB writing on is what makes the device count as a linear target. The camera itself
    // is not told.
    m_Device.srgbWrite = true;
    struct Case
    {
        float gamma, linear;
    };
    // The rows cover each branch of the conversion. 0.04 lies on the straight part near black and
    // is divided by 12.92, about 0.0031. 0.5 lies on the sRGB curve and gives about 0.214. 2.0 is
    // beyond the curve's range and uses a plain power of 2.2, about 4.59.
    const Case cases[] = { { 0.0f, 0.0f }, { 0.04f, 0.04f / 12.92f }, { 0.5f, 0.21404114f }, { 1.0f, 1.0f }, { 2.0f, std::pow(2.0f, 2.2f) } };
    for (const Case& c : cases)
    {
        camera.SetBackgroundColor(ColorRGBA(c.gamma, c.gamma, c.gamma, 0.5f));
        const ColorRGBA color = camera.GetClearColor();
        EXPECT_NEAR(color.r, c.linear, 1e-5f) << c.gamma;
        EXPECT_NEAR(color.b, c.linear, 1e-5f) << c.gamma;
        // Compared exactly, unlike the colour channels, because alpha must pass through without
        // any conversion.
        EXPECT_EQ(color.a, 0.5f) << "alpha stays";
    }
    camera.SetClearFlags(1);
    GetCameraRenderHooks().skyboxMaterial = [](const Camera&) { return s_Sky; };
    // The last background set in the loop was 2 with alpha 0.5, so a result of all zeros shows
    // that the sky case ignores the background colour.
    EXPECT_EQ(camera.GetClearColor(), ColorRGBA(0, 0, 0, 0));
}

TEST_F(CameraRenderTest, TheDefaultFunctionDrawsThroughTheBuiltinLoopsAndSaysSoWithoutThem)
{
    Camera& camera = Make("Main");
    camera.SetClearFlags(1);
    CullResults results;
    results.valid = true;
    // Held by reference, because the function object is shared by every caller and not made anew.
    Camera::PerformRenderFunction& perform = Camera::GetDefaultPerformRenderFunction();
    EXPECT_EQ(&perform, &Camera::GetDefaultPerformRenderFunction()) << "one instance";
    // An empty slot stands for the built-in loops being absent. The default function must cope
    // with that when a full render calls it.
    GetCameraRenderHooks().dispatchBuiltinRenderLoops = nullptr;
    camera.Render(results, m_Sheet, nullptr, Camera::kSetupViewport, perform, nullptr, nullptr);
    EXPECT_TRUE(m_Device.clears.empty()) << "without the loops nothing is drawn";
    static int32_t s_Dispatches = 0;
    static int32_t s_Path = 0;
    // The statics outlive the test body, so they are reset here in case the test is repeated
    // within one process.
    s_Dispatches = 0;
    GetCameraRenderHooks().dispatchBuiltinRenderLoops = [](Camera&, int32_t path, CullResults&) { ++s_Dispatches, s_Path = path; };
    // Calls the function object directly, without Camera::Render and its checks in front, so only
    // its own handling of null arguments is tested.
    perform(&camera, 1, nullptr);
    perform(nullptr, 1, &results);
    EXPECT_EQ(s_Dispatches, 0) << "null camera or results draw nothing";
    // The path number must reach the loops unchanged, so a value different from the earlier 1 is
    // used.
    perform(&camera, 3, &results);
    EXPECT_EQ(s_Dispatches, 1);
    EXPECT_EQ(s_Path, 3);
}

TEST_F(CameraRenderTest, MotionVectorsWithoutDepthAddTheDepthFlagWithAWarning)
{
    Camera& camera = Make("Main");
    LogCapture log;
    camera.SetDepthTextureMode(4);
    // 4 | 1 = 5: the requested bit stays and the depth bit is added to it.
    EXPECT_EQ(camera.GetDepthTextureMode(), 5u);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Motion vectors require depth texture for camera with name 'Main'. Adding this flag to depthTextureMode.");
    // A mode without the motion vector bit is stored as given, and the log still holds only the
    // earlier warning.
    camera.SetDepthTextureMode(2);
    EXPECT_EQ(camera.GetDepthTextureMode(), 2u);
    EXPECT_EQ(log.entries().size(), 1u);
}

// Graphics code asks for the camera rendering now: camera-relative temporaries
// take its pixel size and grab passes its viewport; none outside its render.
TEST_F(CameraRenderTest, GraphicsSeesTheCurrentCameraOnlyWhileItRenders)
{
    Camera& camera = Make("Main");
    camera.SetNormalizedViewportRect(Rectf{0, 0, 0.5f, 1});
    // Set before the render and still set after it. The last two checks fail to find a camera all
    // the same, so being named current is not enough: the camera must also be rendering.
    GetCameraManagerPtr()->SetCurrentCameraID(camera.GetInstanceID());
    static std::vector<int32_t> s_Seen;
    s_Seen.clear();
    const auto look = [](CameraEventProbe&) {
        int32_t width = -1, height = -1;
        // Packs both sizes into one number, with -1 for no camera. Half of 64 and all of 32 give
        // 32 * 1000 + 32 = 32032.
        s_Seen.push_back(GetRenderBufferManagerHooks().getCurrentCameraPixelSize(width, height) ? width * 1000 + height : -1);
        GrabCameraView view;
        s_Seen.push_back(GetGrabPassHooks().describeCurrentCamera(view) ? static_cast<int32_t>(view.viewportPixels.width) : -1);
    };
    AddCameraEventProbe(camera, "probe").onPreRender = look;
    Render(camera);
    EXPECT_EQ(s_Seen, (std::vector<int32_t>{ 32032, 32 }));
    int32_t width = 0, height = 0;
    EXPECT_FALSE(GetRenderBufferManagerHooks().getCurrentCameraPixelSize(width, height));
    GrabCameraView view;
    EXPECT_FALSE(GetGrabPassHooks().describeCurrentCamera(view));
}

namespace
{
    // A standalone render on the process's built-in sheet, as script renders make them.
    class CameraStandaloneRenderTest : public CameraRenderTest
    {
    public:
        // The base constructor has already made the recording device current, and this destructor
        // runs before the base one, so the sheet exists only while that device and the cameras do.
        CameraStandaloneRenderTest() { CreateGlobalShaderState(); }
        ~CameraStandaloneRenderTest() override { DestroyGlobalShaderState(); }
    };

    // Renders its camera again from inside its own drawing.
    class NestingPerformRender : public Camera::PerformRenderFunction
    {
    public:
        // Passes itself to the nested render, so a nested render that got through would raise the
        // count to 2. Only the camera's guard ends the recursion.
        void operator()(Camera* camera, int32_t, CullResults*) override
        {
            ++draws;
            camera->StandaloneRender(Camera::kSetupViewport, nullptr, core::string(), *this, nullptr);
        }
        int32_t draws = 0;
    };
}

TEST_F(CameraStandaloneRenderTest, AStandaloneRenderDrawsOnceAndPutsBackTheStateItFound)
{
    Camera& camera = Make("Probe");
    camera.SetNormalizedViewportRect(Rectf{ 0.5f, 0.0f, 0.5f, 1.0f });
    Camera& current = Make("Current");
    GetCameraManagerPtr()->SetCurrentCameraID(current.GetInstanceID());
    // Values that neither camera's own set-up would produce, so finding them again can only mean
    // they were restored.
    m_Device.SetViewport(RectInt{ 1, 2, 3, 4 });
    m_Device.SetSRGBWrite(true);

    NestingPerformRender perform;
    camera.StandaloneRender(Camera::kSetupViewport, nullptr, core::string(), perform, nullptr);
    EXPECT_EQ(perform.draws, 1) << "the nested render returned at once";
    EXPECT_EQ(GetCameraManagerPtr()->GetCurrentCameraID(), current.GetInstanceID());
    EXPECT_EQ(GetCameraManagerPtr()->GetCurrentStackState(), nullptr);

    // The current camera's own set-up comes back, then the saved viewport over it.
    const RectInt viewport = m_Device.GetViewport();
    EXPECT_EQ(viewport.x, 1);
    EXPECT_EQ(viewport.width, 3);
    EXPECT_TRUE(m_Device.GetSRGBWrite());

    m_Device.SetViewport(RectInt{ 1, 2, 3, 4 });
    // This flag leaves the device state as the render set it, so x is 0.5 * 64 = 32 and not the
    // saved 1. The current camera is restored regardless.
    camera.StandaloneRender(Camera::kSetupViewport | Camera::kRenderDontRestore, nullptr, core::string(), perform, nullptr);
    // One more than before: the second render drew once and its nested call was refused again.
    EXPECT_EQ(perform.draws, 2);
    EXPECT_EQ(m_Device.GetViewport().x, 32) << "left as the camera's render set it: the right half";
    EXPECT_EQ(GetCameraManagerPtr()->GetCurrentCameraID(), current.GetInstanceID()) << "the current camera comes back anyway";
}

TEST_F(CameraStandaloneRenderTest, ADeviceThatCannotStartAFrameDrawsNothingAndTheCameraRendersOnceItCan)
{
    struct NotReadyDevice : public ClearRecordingDevice
    {
        bool IsReadyToBeginFrame() override { return ready; }
        bool ready = false;
    } device;
    // Declared after the device, so it ends first and the fixture's own device is current again
    // when the cameras are destroyed.
    CurrentGfxDeviceScope scope(device);
    Camera& camera = Make("Probe");
    AddCameraEventProbe(camera, "probe");
    Camera& current = Make("Current");
    GetCameraManagerPtr()->SetCurrentCameraID(current.GetInstanceID());
    camera.StandaloneRender(Camera::kSetupViewport, nullptr, core::string(), m_Perform, nullptr);
    EXPECT_TRUE(TakeTrace().empty());
    // The refusal has to come without opening a frame, and with the current camera and stack state
    // as they were.
    EXPECT_FALSE(device.IsInsideFrame());
    EXPECT_EQ(GetCameraManagerPtr()->GetCurrentCameraID(), current.GetInstanceID());
    EXPECT_EQ(GetCameraManagerPtr()->GetCurrentStackState(), nullptr);

    device.ready = true;
    // The same camera is used again, because a guard left set by the refused attempt would block
    // this render.
    camera.StandaloneRender(Camera::kSetupViewport, nullptr, core::string(), m_Perform, nullptr);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{ "probe pre", "draw Probe", "probe post" })) << "not left marked as rendering";
}

TEST_F(CameraStandaloneRenderTest, ScriptRendersAreRefusedWhileObjectsAreValidated)
{
    Camera& camera = Make("Probe");
    AddCameraEventProbe(camera, "probe");
    LogCapture log;
    const uint32_t saved = SetObjectCallbackRestrictionFlags(4);
    // The refusal comes before any callback, so the probe records nothing. The flags are put back
    // at once to leave the second call unrestricted.
    camera.RenderFromScript();
    SetObjectCallbackRestrictionFlags(saved);
    EXPECT_TRUE(log.Contains("Camera rendering during OnValidate is not allowed."));
    EXPECT_TRUE(TakeTrace().empty());

    camera.RenderFromScript();
    // RenderFromScript takes no perform function, so m_Perform does not record a draw here and
    // only the presence of entries is checked.
    const std::vector<std::string> trace = TakeTrace();
    EXPECT_FALSE(trace.empty()) << "rendered once the validation is over";
}

// A script rendering a camera from its Awake: the camera's own cull and render
// notices are the engine's, not the script's SendMessage, and raise no warning.
TEST_F(CameraStandaloneRenderTest, ACameraRenderedDuringAwakeLogsNoSendMessageWarning)
{
    Camera& camera = Make("Probe");
    AddCameraEventProbe(camera, "probe");
    LogCapture log;
    const uint32_t saved = SetObjectCallbackRestrictionFlags(kObjectCallbackRestrictedDuringAwake);
    camera.RenderFromScript();
    SetObjectCallbackRestrictionFlags(saved);
    const std::vector<std::string> trace = TakeTrace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), "probe pre") << "the callbacks still run";
    EXPECT_EQ(trace.back(), "probe post") << "the callbacks still run";
    // Once-only notes of systems not linked in may come; no SendMessage warning does.
    for (const LogCapture::Entry& entry : log.entries())
        EXPECT_EQ(entry.message.find("SendMessage"), std::string::npos) << entry.message;
}

namespace CameraRenderTests
{
    constinit rt::Image gImage{ "CameraRenderTests", "CameraRenderTests.dll" };

    // The managed pipeline manager's type query and type-change event: the type
    // reads `s_Type`, and the event counts itself, destroys `s_Doomed` and renders
    // `s_Rendered` from script, as a listener may.
    class PipelineTypeEvents final : public System::Object
    {
        RT_CLASS(PipelineTypeEvents, System::Object)

    public:
        static System::String* CurrentType() { return System::String::FromUtf8(s_Type); }
        // The exchange clears the pointer before the destroy call, so a later event does not try
        // again and a test can tell from the null that the listener ran. Rendering comes last and
        // may lead back here from the check at the end of that render, which the counter would
        // reveal.
        static void TypeChanged()
        {
            ++s_Changes;
            ScriptingExceptionPtr exception;
            if (s_Doomed != nullptr)
                ScriptingDestroyObjectImmediate(std::exchange(s_Doomed, nullptr), exception);
            if (s_Rendered != nullptr)
                s_Rendered->RenderFromScript();
        }

        static inline const char* s_Type = "";
        // The leading colons are needed: inside this class a plain Object means the managed base,
        // not the engine's object.
        static inline ::Object* s_Doomed = nullptr;
        static inline Camera* s_Rendered = nullptr;
        static inline int32_t s_Changes = 0;
    };
}

RT_REFLECT(CameraRenderTests::PipelineTypeEvents)
{
    b.Describe("CameraRenderTests", "PipelineTypeEvents", CameraRenderTests::gImage, rt::kTypePublic | rt::kTypeSealed);
    // The names given here are what the tests pass to ScriptingFindMethod, so both sides must
    // change together.
    b.Method("CurrentType", &CameraRenderTests::PipelineTypeEvents::CurrentType);
    b.Method("TypeChanged", &CameraRenderTests::PipelineTypeEvents::TypeChanged);
}

// The type-change check at the end of a script render runs managed listeners,
// which may ask to destroy the camera the render still reads.
TEST_F(CameraStandaloneRenderTest, TheCameraOfAScriptRenderIsNotDestroyedByAPipelineTypeChangeListener)
{
    using Events = CameraRenderTests::PipelineTypeEvents;
    BareScriptingManager scripting;
    CoreScriptingClasses& classes = *GetCoreScriptingClasses();
    // The class table is shared by the whole process, so all of it is copied here and written back
    // before the test ends.
    const CoreScriptingClasses saved = classes;
    classes.renderPipelineManager_GetCurrentPipelineAssetType = ScriptingFindMethod(Events::StaticClass(), "CurrentType", 0);
    classes.renderPipelineManager_OnActiveRenderPipelineTypeChanged = ScriptingFindMethod(Events::StaticClass(), "TypeChanged", 0);
    ASSERT_NE(classes.renderPipelineManager_OnActiveRenderPipelineTypeChanged, nullptr);
    // Made without Make, because this test destroys the camera itself and the fixture would
    // otherwise destroy it a second time.
    Camera& camera = MakeSceneCamera();
    const int32_t cameraID = camera.GetInstanceID();
    LogCapture log;
    // The first type seen only arms the check.
    Events::s_Type = "first pipeline";
    camera.RenderFromScript();

    Events::s_Type = "second pipeline";
    // The listener is asked to destroy the very camera whose render raises the event.
    Events::s_Doomed = &camera;
    camera.RenderFromScript();
    EXPECT_EQ(Events::s_Doomed, nullptr) << "the listener ran";
    // The destroy request must be refused with a logged message and not just delayed, so the ID
    // still finds the same camera after the render.
    EXPECT_EQ(Object::IDToPointer(cameraID), &camera);
    EXPECT_TRUE(log.Contains("Destroying object \"Camera\" is not allowed at this time."));
    EXPECT_FALSE(camera.IsRendering());
    classes = saved;
    // The same camera can be destroyed now, which shows that the protection ended with the render.
    DestroyCamera(camera);
    EXPECT_EQ(Object::IDToPointer(cameraID), nullptr) << "destroyable once the render is over";
}

// A listener of the type change may render another camera from script, whose
// own check at its end must not announce the same change a second time.
TEST_F(CameraStandaloneRenderTest, APipelineTypeChangeIsAnnouncedOnceWhenItsListenerRendersAnotherCamera)
{
    using Events = CameraRenderTests::PipelineTypeEvents;
    BareScriptingManager scripting;
    CoreScriptingClasses& classes = *GetCoreScriptingClasses();
    const CoreScriptingClasses saved = classes;
    classes.renderPipelineManager_GetCurrentPipelineAssetType = ScriptingFindMethod(Events::StaticClass(), "CurrentType", 0);
    classes.renderPipelineManager_OnActiveRenderPipelineTypeChanged = ScriptingFindMethod(Events::StaticClass(), "TypeChanged", 0);
    Camera& camera = Make("Main");
    Camera& other = Make("Other");
    Events::s_Type = "first pipeline";
    camera.RenderFromScript();
    // The first two renders put the check into a known state, with "second pipeline" as the last
    // type seen, whatever an earlier test left behind.
    Events::s_Type = "second pipeline";
    camera.RenderFromScript();

    // Reset after the preparation, so only the change to the third type is counted.
    Events::s_Changes = 0;
    Events::s_Rendered = &other;
    Events::s_Type = "third pipeline";
    // The outer render finds the new type and calls the listener, which counts 1 and renders the
    // other camera. That render's own check must find the type already noted, which requires it to
    // be stored before the listener is called.
    camera.RenderFromScript();
    // Cleared so that a later event, here or in another test, does not render a camera that may be
    // gone.
    Events::s_Rendered = nullptr;
    EXPECT_EQ(Events::s_Changes, 1);
    camera.RenderFromScript();
    EXPECT_EQ(Events::s_Changes, 1) << "the type stays the same";
    classes = saved;
}

namespace
{
    RenderTexture* s_DoomedActive = nullptr;
}

// A script render's callbacks may destroy the texture that was active before
// it: the render then leaves the back buffer active instead of that texture.
TEST_F(CameraStandaloneRenderTest, ATextureActiveBeforeTheRenderAndDestroyedDuringItIsNotMadeActiveAgain)
{
    auto* texture = static_cast<RenderTexture*>(
        Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    texture->SetWidth(16);
    texture->SetHeight(16);
    texture->Create();
    RenderTexture::SetActive(texture, 0, -1, 0, 0);
    // Makes sure the texture really is the active one, since the test would prove nothing
    // otherwise.
    ASSERT_EQ(RenderTexture::GetActive(0), texture);
    s_DoomedActive = texture;
    Camera& camera = Make("Probe");
    AddCameraEventProbe(camera, "probe").onPostRender = [](CameraEventProbe&) {
        // The exchange leaves null behind, which the test reads afterwards as the sign that the
        // callback ran.
        Object::DestroyAndUnregister(std::exchange(s_DoomedActive, nullptr));
    };
    camera.StandaloneRender(Camera::kSetupViewport, nullptr, core::string(), m_Perform, nullptr);
    EXPECT_EQ(s_DoomedActive, nullptr) << "the callback ran";
    EXPECT_EQ(RenderTexture::GetActive(0), nullptr);
    // Looks at the device too: the render target record and the surface actually bound must both
    // have gone back to the screen.
    EXPECT_EQ(m_Device.GetActiveRenderColorSurface(0), m_Device.GetBackBufferColorSurface());
}

namespace
{
    // The caller owns the texture and has to destroy it with DestroyAndUnregister. Create is
    // called here because the tests need its surfaces at once.
    RenderTexture* NewCreatedTexture()
    {
        auto* texture = static_cast<RenderTexture*>(
            Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        texture->SetWidth(16);
        texture->SetHeight(16);
        texture->Create();
        return texture;
    }

    // The index into this list is also the index into the inner and outer texture arrays below.
    const char* const kDepthTextureNames[2] = { "_CameraDepthTexture", "_CameraDepthNormalsTexture" };

    // Binds under one name only. The other three entries of the set are left as default names.
    void BindGlobal(int32_t index, Texture* texture)
    {
        TextureNameSet names{ FastPropertyName(kDepthTextureNames[index]), FastPropertyName(), FastPropertyName(), FastPropertyName() };
        GetGlobalShaderState()->SetTexture(names, texture);
    }

    // The inner textures stand for those a render binds itself, the outer ones for those bound
    // before it started. They are static so that the probe's callback can reach them.
    RenderTexture* s_InnerDepth[2] = {};
    RenderTexture* s_OuterDepth[2] = {};
    bool s_DestroyOuterDepth = false;
}

// The render's own depth textures (set here by its post-render callback) must
// not stay bound for the shaders of the render it was made from.
TEST_F(CameraStandaloneRenderTest, TheDepthTexturesBoundBeforeTheRenderAreBoundAgainAfterIt)
{
    struct Case
    {
        const char* name;
        bool boundBefore;
        bool destroyedDuring;
    };
    const Case cases[] = {
        { "bound before", true, false },
        { "none before", false, false },
        { "destroyed during the render", true, true },
    };
    Camera& camera = Make("Probe");
    // Added once for all cases, since it reads the statics anew at every render. It binds over the
    // outer textures first and then destroys them if the case asks for it.
    AddCameraEventProbe(camera, "probe").onPostRender = [](CameraEventProbe&) {
        for (int32_t i = 0; i < 2; ++i)
        {
            BindGlobal(i, s_InnerDepth[i]);
            if (s_DestroyOuterDepth)
                Object::DestroyAndUnregister(std::exchange(s_OuterDepth[i], nullptr));
        }
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new sheet for each case, so a texture bound in the case before is not mistaken for one
        // bound before this render.
        DestroyGlobalShaderState();
        CreateGlobalShaderState();
        for (int32_t i = 0; i < 2; ++i)
        {
            s_InnerDepth[i] = NewCreatedTexture();
            s_OuterDepth[i] = NewCreatedTexture();
            if (c.boundBefore)
                BindGlobal(i, s_OuterDepth[i]);
        }
        s_DestroyOuterDepth = c.destroyedDuring;
        camera.StandaloneRender(Camera::kSetupViewport, nullptr, core::string(), m_Perform, nullptr);
        EXPECT_EQ(TakeTrace(), (std::vector<std::string>{ "probe pre", "draw Probe", "probe post" })) << "the callback ran";
        for (int32_t i = 0; i < 2; ++i)
        {
            // Only the first case expects the outer texture back. With none bound before, or with
            // the earlier one destroyed, the name must end up unbound and not keep the inner
            // texture.
            const Texture* expected = c.boundBefore && !c.destroyedDuring ? s_OuterDepth[i] : nullptr;
            EXPECT_EQ(GetGlobalShaderState()->GetTexture(FastPropertyName(kDepthTextureNames[i])), expected) << kDepthTextureNames[i];
            Object::DestroyAndUnregister(s_InnerDepth[i]);
            // The callback has already destroyed and cleared this entry in the last case, so
            // destroying it is skipped there.
            if (s_OuterDepth[i] != nullptr)
                Object::DestroyAndUnregister(s_OuterDepth[i]);
        }
    }
}

// A script may render a camera from the callbacks of one drawing into several
// buffers, or into a texture's colour with another depth: the render must give
// back that whole set, not just the texture of its first colour buffer.
TEST_F(CameraStandaloneRenderTest, TheWholeTargetSetBoundBeforeTheRenderIsBoundAgainAfterIt)
{
    RenderTexture* first = NewCreatedTexture();
    RenderTexture* second = NewCreatedTexture();
    RenderTexture* depthOwner = NewCreatedTexture();
    // The camera's own target, which belongs to none of the tested sets, so the render has to
    // replace the binding and cannot pass by leaving it alone.
    RenderTexture* drawnInto = NewCreatedTexture();
    struct Case
    {
        const char* name;
        int32_t count;
        bool screenColor;
        RenderTexture* depth;
    };
    // Each set holds something that restoring one texture would lose: a second colour buffer, a
    // depth from another texture, or a depth beside the screen's own colour.
    const Case cases[] = {
        { "two colour buffers", 2, false, first },
        { "a texture's colour with another depth", 1, false, depthOwner },
        { "the screen's colour with a texture's depth", 1, true, depthOwner },
    };
    Camera& camera = Make("Probe");
    camera.SetTargetTexture(drawnInto);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The array always has two entries, and the count of the case decides how many of them are
        // bound and compared.
        RenderSurfaceBase* colors[] = { c.screenColor ? m_Device.GetBackBufferColorSurface() : first->GetColorSurface(),
                                        second->GetColorSurface() };
        RenderTexture::SetActiveMultiple(c.count, colors, c.depth->GetDepthSurface(), c.screenColor ? nullptr : first, 0, -1, 0, 0);
        camera.StandaloneRender(Camera::kSetupViewport, nullptr, core::string(), m_Perform, nullptr);
        EXPECT_EQ(m_Device.GetActiveRenderTargetCount(), c.count);
        for (int32_t i = 0; i < c.count; ++i)
            EXPECT_EQ(m_Device.GetActiveRenderColorSurface(i), colors[i]) << i;
        EXPECT_EQ(m_Device.GetActiveRenderDepthSurface(), c.depth->GetDepthSurface());
    }
    // The camera must let go of its target before that texture is destroyed.
    camera.SetTargetTexture(nullptr);
    for (RenderTexture* texture : { first, second, depthOwner, drawnInto })
        Object::DestroyAndUnregister(texture);
}

// A script may render a camera while it draws into one mip level or cube face
// of a texture: the render binds that texture again at the same one, not at
// its first level and no face.
TEST_F(CameraStandaloneRenderTest, TheMipAndFaceBoundBeforeTheRenderAreBoundAgainAfterIt)
{
    struct Case
    {
        const char* name;
        int32_t dimension;
        int32_t mip, face;
    };
    // The texture is 16 pixels wide, so level 2 exists and is 4 wide (16, 8, 4). A face of -1
    // means none, and each case leaves the other setting at its default.
    const Case cases[] = {
        { "a mip level", kTexDim2D, 2, -1 },
        { "a cube face", kTexDimCube, 0, 3 },
    };
    RenderTexture* drawnInto = NewCreatedTexture();
    Camera& camera = Make("Probe");
    camera.SetTargetTexture(drawnInto);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* texture = static_cast<RenderTexture*>(
            Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        texture->SetWidth(16);
        texture->SetHeight(16);
        // The dimension and the mip setting have to be in place before Create, which makes the
        // surfaces from them.
        texture->SetDimension(c.dimension);
        texture->SetUseMipMap(true);
        texture->Create();
        RenderTexture::SetActive(texture, c.mip, c.face, 0, 0);
        // Both values are checked before the render, since finding them afterwards means nothing
        // if they were never set.
        ASSERT_EQ(m_Device.GetActiveMipLevel(), c.mip);
        ASSERT_EQ(m_Device.GetActiveCubeFace(), c.face);
        camera.StandaloneRender(Camera::kSetupViewport, nullptr, core::string(), m_Perform, nullptr);
        EXPECT_EQ(m_Device.GetActiveRenderColorSurface(0), texture->GetColorSurface());
        EXPECT_EQ(m_Device.GetActiveMipLevel(), c.mip);
        EXPECT_EQ(m_Device.GetActiveCubeFace(), c.face);
        // Unbinds the texture before it is destroyed, so the next case starts from the screen.
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        Object::DestroyAndUnregister(texture);
    }
    camera.SetTargetTexture(nullptr);
    Object::DestroyAndUnregister(drawnInto);
}

namespace
{
    // Releases and makes again a texture while the camera draws.
    class RemakingPerformRender : public Camera::PerformRenderFunction
    {
    public:
        explicit RemakingPerformRender(RenderTexture& texture) : m_Texture(texture) {}
        // The texture object stays the same and only its surfaces are replaced, so surface
        // pointers saved before the drawing no longer describe it.
        void operator()(Camera*, int32_t, CullResults*) override
        {
            m_Texture.Release();
            m_Texture.Create();
        }

    private:
        RenderTexture& m_Texture;
    };
}

// A texture made again while the camera draws may get its new surfaces at the
// addresses of its old ones, its depth where its colour was: what was bound
// before is not bound again from those addresses, the texture is bound whole.
TEST_F(CameraStandaloneRenderTest, ATextureMadeAgainDuringTheRenderIsBoundByItsNewSurfacesAfterIt)
{
    RecyclingSurfacesDevice device;
    // The textures have to be made after this and destroyed before it ends, so that their surfaces
    // come from and go back to this device.
    CurrentGfxDeviceScope scope(device);
    RenderTexture* remade = NewCreatedTexture();
    RenderTexture* depthOwner = NewCreatedTexture();
    RenderTexture* drawnInto = NewCreatedTexture();
    Camera& camera = Make("Probe");
    camera.SetTargetTexture(drawnInto);
    RenderSurfaceBase* color = remade->GetColorSurface();
    // Binds a mixed pair on purpose, the colour of one texture with the depth of another, as in
    // the test of whole target sets.
    RenderTexture::SetActiveMultiple(1, &color, depthOwner->GetDepthSurface(), remade, 0, -1, 0, 0);

    RemakingPerformRender perform(*remade);
    camera.StandaloneRender(Camera::kSetupViewport, nullptr, core::string(), perform, nullptr);
    ASSERT_EQ(device.GetActiveRenderTargetCount(), 1);
    // Asks the texture for its surface again, because the pointer taken before the render may now
    // be the address of its depth.
    EXPECT_EQ(device.GetActiveRenderColorSurface(0), remade->GetColorSurface());
    // The depth expected is the remade texture's own and not the one bound before. Once its
    // surfaces have changed, the mixed pair is given up and the texture is bound with both of its
    // own.
    EXPECT_EQ(device.GetActiveRenderDepthSurface(), remade->GetDepthSurface());
    camera.SetTargetTexture(nullptr);
    for (RenderTexture* texture : { remade, depthOwner, drawnInto })
        Object::DestroyAndUnregister(texture);
}
