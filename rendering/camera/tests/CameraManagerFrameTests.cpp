// The camera manager's frame: which cameras render in which order, what
// callbacks may change while it renders, and the display filter.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "core/math/Matrix4x4f.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/gameobjects/GameObject.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/CameraStack.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/context/CullingGroup.h"
#include "rendering/renderers/intermediate/IntermediateRenderers.h"
#include "rendering/renderers/intermediate/MeshIntermediateRenderer.h"
#include "rendering/camera/tests/CameraRenderProbe.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "scripting/scripts/ScriptObjectLifetime.h"

namespace
{
    // Drives the camera manager through whole frames on a recording device and checks which
    // cameras rendered, in which order and into which target. Tests create cameras with Make,
    // which gives each a probe that writes to the shared render trace; TakeRendered reads that
    // trace and empties it. Script behaviour is played by probe callbacks and render loop hooks
    // that capture nothing, so they exchange data with the tests through file-level statics. The
    // fixture owns the cameras and textures it hands out, and puts the global hooks and caps back
    // at the end, so a test that destroys one itself must first take it off the fixture's list.
    class CameraManagerFrameTest : public testing::Test
    {
    protected:
        CameraManagerFrameTest()
        {
            // The caps, like the hooks, were saved by the member initialisers before this line
            // overwrites them.
            FillLavapipeCaps(GetGraphicsCaps());
            CreateCameraManager();
            // Must be read before the create call, so that the destructor leaves a sheet alone
            // that was there before the test.
            m_OwnsSheet = GetGlobalShaderState() == nullptr;
            CreateGlobalShaderState();
            RenderTrace().clear();
            s_Test = this;
        }
        ~CameraManagerFrameTest() override
        {
            // Cameras go first: they may still target the textures destroyed next, and they are
            // registered with the manager destroyed after that.
            for (Camera* camera : m_Cameras)
            {
                // Forget leaves nulls behind for cameras that a test destroyed itself.
                if (camera != nullptr)
                    DestroyCamera(*camera);
            }
            for (RenderTexture* texture : m_Textures)
                Object::DestroyAndUnregister(texture);
            DestroyCameraManager();
            if (m_OwnsSheet)
                DestroyGlobalShaderState();
            GetCameraRenderHooks() = m_SavedHooks;
            GetGraphicsCaps() = m_SavedCaps;
            s_Test = nullptr;
        }

    public:
        // A camera on its own game object named `name`, with a probe of the same name.
        Camera& Make(const char* name, float depth)
        {
            Camera& camera = MakeSceneCamera();
            camera.GetGameObjectPtr()->SetName(name);
            camera.SetDepth(depth);
            AddCameraEventProbe(camera, name);
            // From here the destructor owns the camera. A test that destroys it sooner must call
            // Forget.
            m_Cameras.push_back(&camera);
            return camera;
        }

        // The fixture destroys the texture at the end. A test that destroys it itself has to take
        // it off m_Textures first.
        RenderTexture& NewTexture(int32_t width, int32_t height)
        {
            auto* texture = static_cast<RenderTexture*>(
                Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
            texture->SetWidth(width);
            texture->SetHeight(height);
            m_Textures.push_back(texture);
            return *texture;
        }

        // Relies on the probe that Make adds. A camera without one would give a null pointer to
        // dereference.
        static CameraEventProbe& ProbeOf(Camera& camera) { return *camera.GetGameObjectPtr()->QueryComponent<CameraEventProbe>(); }

        // Puts a null in the camera's place instead of erasing it, so the positions of the other
        // cameras in m_Cameras do not shift.
        void Forget(Camera& camera) { std::replace(m_Cameras.begin(), m_Cameras.end(), &camera, static_cast<Camera*>(nullptr)); }

        static CameraManager& Manager() { return *GetCameraManagerPtr(); }

        // The cameras that started rendering, in order.
        static std::vector<std::string> TakeRendered()
        {
            std::vector<std::string> rendered;
            for (const std::string& line : RenderTrace())
            {
                // A line such as "first pre" ends in the four characters looked for and yields
                // "first". The size test comes first because the subtraction would wrap around on
                // a shorter line.
                if (line.size() > 4 && line.compare(line.size() - 4, 4, " pre") == 0)
                    rendered.push_back(line.substr(0, line.size() - 4));
            }
            // Emptying the trace makes each call report just what rendered since the one before.
            // Tests also call this to discard a frame.
            RenderTrace().clear();
            return rendered;
        }

        static CameraManagerFrameTest* s_Test;

        CameraRenderHooks m_SavedHooks = GetCameraRenderHooks(); // tests change slots; the installed ones come back
        GraphicsCaps m_SavedCaps = GetGraphicsCaps();
        // Declared before the scope that makes it current, so it is still alive when that scope
        // ends.
        ClearRecordingDevice m_Device;
        CurrentGfxDeviceScope m_Scope{ m_Device };
        ScreenSizeScope m_Screen{ 64, 32 };
        std::vector<Camera*> m_Cameras;
        std::vector<RenderTexture*> m_Textures;
        bool m_OwnsSheet = false;
    };
    CameraManagerFrameTest* CameraManagerFrameTest::s_Test = nullptr;

    // The camera a callback acts on. Tests set it before the frame, as the callbacks cannot
    // capture it.
    Camera* s_Other = nullptr;
    // Lets the availability hook, which captures nothing, change its answer from one case to the
    // next.
    bool s_SecondDisplay = false;
}

// The cameras are made out of depth order, so a manager that kept them in order of creation would
// fail.
TEST_F(CameraManagerFrameTest, DisplayCamerasRenderInDepthOrderAndTheLastStaysCurrent)
{
    Make("back", 2);
    Make("front", -1);
    Camera& middle = Make("middle", 1);
    Make("same", 1);
    Manager().RenderDisplayCameras(0, nullptr, nullptr);
    const std::vector<std::string> rendered = TakeRendered();
    // Two cameras share depth 1, so the first frame is checked at its ends only and the order of
    // the tie stays open.
    ASSERT_EQ(rendered.size(), 4u);
    EXPECT_EQ(rendered[0], "front");
    EXPECT_EQ(rendered[3], "back");
    // The first camera made is "back", whose depth of 2 puts it last in the frame.
    EXPECT_EQ(Manager().GetCurrentCameraID(), m_Cameras[0]->GetInstanceID());
    EXPECT_EQ(Manager().GetCurrentStackState(), nullptr) << "the stack state lives only while its stack renders";
    EXPECT_FALSE(Manager().IsRendering());

    // With one of the two equal depths gone the order is fully determined, and the whole list can
    // be compared.
    middle.SetEnabled(false);
    Manager().RenderDisplayCameras(0, nullptr, nullptr);
    EXPECT_EQ(TakeRendered(), (std::vector<std::string>{ "front", "same", "back" }));
}

// A depth change has to refile a camera the manager lists, and merely be remembered by a disabled
// one until it is enabled.
TEST_F(CameraManagerFrameTest, ANewDepthMovesARunningCameraAndIsKeptByAnIdleOne)
{
    Camera& first = Make("first", 0);
    Make("second", 1);
    Camera& idle = Make("idle", 3);
    idle.SetEnabled(false);
    Manager().RenderDisplayCameras(0, nullptr, nullptr);
    EXPECT_EQ(TakeRendered(), (std::vector<std::string>{ "first", "second" }));
    // Going from 0 to 2 takes it past "second" at 1, so the two swap places in the next frame.
    first.SetDepth(2);
    idle.SetDepth(-1);
    EXPECT_EQ(Manager().GetAllCamerasCount(), 2) << "a disabled camera is not filed by its depth";
    Manager().RenderDisplayCameras(0, nullptr, nullptr);
    EXPECT_EQ(TakeRendered(), (std::vector<std::string>{ "second", "first" }));

    // The depth set while it was disabled counts now: -1, 1 and 2 give idle, second, first.
    idle.SetEnabled(true);
    Manager().RenderDisplayCameras(0, nullptr, nullptr);
    EXPECT_EQ(TakeRendered(), (std::vector<std::string>{ "idle", "second", "first" }));
}

TEST_F(CameraManagerFrameTest, TextureCamerasRenderInRenderCamerasAndScreenCamerasPerDisplay)
{
    Make("screen", 0);
    Camera& offscreen = Make("texture", 5);
    offscreen.SetTargetTexture(&NewTexture(16, 16));
    // Taken out and added back so that the manager files the camera while its texture target is
    // set.
    Manager().RemoveCamera(offscreen);
    Manager().AddCamera(offscreen);
    // Draws just the cameras that target a texture. The screen camera has to wait for its
    // display's pass.
    Manager().RenderCameras();
    EXPECT_EQ(TakeRendered(), std::vector<std::string>{ "texture" });
    Manager().RenderDisplayCameras(0, nullptr, nullptr);
    EXPECT_EQ(TakeRendered(), std::vector<std::string>{ "screen" });

    // The player's frame: texture cameras, then every display (one without a display list).
    RenderPlayerFrameCameras();
    EXPECT_EQ(TakeRendered(), (std::vector<std::string>{ "texture", "screen" }));
}

// On the null device a camera's target display is disregarded and everything lands on display 0.
TEST_F(CameraManagerFrameTest, OnlyTheMetalDeviceSendsCamerasToOtherDisplays)
{
    Make("main", 0);
    Make("second", 1).SetTargetDisplay(1);
    GetCameraRenderHooks().displayCount = [] { return 2; };
    // Display 0 is there in each case; the answer for the other one follows the case.
    GetCameraRenderHooks().isDisplayAvailable = [](int32_t display) { return display == 0 || s_SecondDisplay; };
    struct Case
    {
        GfxDeviceType device;
        bool secondAvailable;
        std::vector<std::string> display0, display1;
    };
    // The null device draws both cameras on display 0 and leaves display 1 empty. On Metal
    // "second" moves to display 1, and if that display is unavailable it is drawn on neither.
    const Case cases[] = {
        { kGfxRendererNull, true, { "main", "second" }, {} },
        { kGfxRendererMetal, true, { "main" }, { "second" } },
        { kGfxRendererMetal, false, { "main" }, {} },
    };
    for (const Case& c : cases)
    {
        m_Device.SetRendererType(c.device);
        s_SecondDisplay = c.secondAvailable;
        Manager().RenderDisplayCameras(0, nullptr, nullptr);
        EXPECT_EQ(TakeRendered(), c.display0) << c.device << " " << c.secondAvailable;
        Manager().RenderDisplayCameras(1, nullptr, nullptr);
        EXPECT_EQ(TakeRendered(), c.display1) << c.device << " " << c.secondAvailable;
    }
}

// Disabling a camera from its own OnPostRender only queues its leave; enabling
// it again before the loop ends cancels the leave.
TEST_F(CameraManagerFrameTest, JoinsAndLeavesFromCallbacksWaitForTheEndOfTheLoop)
{
    Camera& first = Make("first", 0);
    Make("second", 1);
    // Static so that the lambda can write it without a capture. It holds the count as seen inside
    // the loop, right after the camera was disabled.
    static int32_t s_CountDuringLoop = 0;
    s_Other = &first;
    ProbeOf(first).onPostRender = [](CameraEventProbe&) {
        s_Other->SetEnabled(false);
        s_CountDuringLoop = Manager().GetAllCamerasCount();
    };
    Manager().RenderDisplayCameras(0, nullptr, nullptr);
    EXPECT_EQ(s_CountDuringLoop, 2) << "still listed while the loop runs";
    // The queued leave was applied when the loop ended, which leaves "second" alone in the list.
    EXPECT_EQ(Manager().GetAllCamerasCount(), 1);
    EXPECT_TRUE(Manager().GetPendingRemovals().empty());
    // Discards this frame, so that the last check sees just the two frames that follow.
    TakeRendered();

    first.SetEnabled(true);
    // A leave and a join within one callback must cancel out, so the camera neither drops out nor
    // gets listed twice.
    ProbeOf(first).onPostRender = [](CameraEventProbe&) {
        s_Other->SetEnabled(false);
        s_Other->SetEnabled(true);
    };
    Manager().RenderDisplayCameras(0, nullptr, nullptr);
    EXPECT_EQ(Manager().GetAllCamerasCount(), 2);
    // The callback is still in place, so the second frame goes through the same leave and join
    // again.
    Manager().RenderDisplayCameras(0, nullptr, nullptr);
    EXPECT_EQ(TakeRendered(), (std::vector<std::string>{ "first", "second", "first", "second" }));
}

namespace
{
    // The cameras of the current case. A camera's name is its index here, which lets a rendered
    // name be turned back into its camera.
    std::vector<Camera*> s_Loop;
}

// A depth set from a callback takes effect at once, while the camera keeps its
// place in the list until the loop ends; the joins and leaves applied then must
// not take that stale place for the order. The next frame renders by depth.
TEST_F(CameraManagerFrameTest, DepthsChangedFromCallbacksOrderTheNextFrame)
{
    using Callback = void (*)(CameraEventProbe&);
    struct Case
    {
        const char* name;
        // One camera is made per entry, and the entry's index becomes its name.
        std::vector<float> depths;
        int32_t disabled; // -1: none
        Callback change;  // run once, from the first camera's OnPostRender
    };
    // In the first case cameras at 0, 2 and 3 are listed; the last moves to 1 while a fourth joins
    // at 1, so the next frame must run 0, 1, 1, 2. In the second, cameras 0 and 1 leave, and 1
    // takes depth 3 on its way out, which leaves depths 2 and 3.
    const Case cases[] = {
        { "a listed camera moves and another joins", { 0, 2, 3, 1 }, 3,
          [](CameraEventProbe& self) {
              // This camera now has depth 1 but still sits behind the one at depth 2, so the list
              // is out of order when the join below is applied.
              s_Loop[2]->SetDepth(1);
              s_Loop[3]->SetEnabled(true);
              // Once is enough: a second run would change the list again during the frame that is
              // being checked.
              self.onPostRender = nullptr;
          } },
        { "two cameras leave and one of them moves meanwhile", { 0, 1, 2, 3 }, -1,
          [](CameraEventProbe& self) {
              s_Loop[1]->SetEnabled(false);
              s_Loop[0]->SetEnabled(false);
              // Set after the leave was queued, so the camera has to be found for removal although
              // its depth no longer matches its place.
              s_Loop[1]->SetDepth(3);
              self.onPostRender = nullptr;
          } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_Loop.clear();
        for (size_t i = 0; i < c.depths.size(); ++i)
            s_Loop.push_back(&Make(std::to_string(i).c_str(), c.depths[i]));
        if (c.disabled >= 0)
            s_Loop[size_t(c.disabled)]->SetEnabled(false);
        ProbeOf(*s_Loop[0]).onPostRender = c.change;
        Manager().RenderDisplayCameras(0, nullptr, nullptr);
        // The order of the frame in which the change happened is not under test.
        TakeRendered();

        Manager().RenderDisplayCameras(0, nullptr, nullptr);
        std::vector<float> order;
        // Turns each name back into its camera and takes the depth it has now, not the one it was
        // made with.
        for (const std::string& name : TakeRendered())
            order.push_back(s_Loop[size_t(std::stoi(name))]->GetDepth());
        // Checking for sorted depths instead of names leaves the order of equal depths open.
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << testing::PrintToString(order);
        for (Camera* camera : s_Loop)
        {
            // Forget comes before the destruction, or the destructor would destroy the camera a
            // second time.
            Forget(*camera);
            DestroyCamera(*camera);
        }
    }
}

// The frame must cope with a camera that is destroyed after the loop has started and before its
// turn has come.
TEST_F(CameraManagerFrameTest, ACameraDestroyedByAnEarlierCameraIsSkippedAndDropped)
{
    Camera& first = Make("first", 0);
    Camera& doomed = Make("doomed", 1);
    Make("last", 2);
    s_Other = &doomed;
    // The callback will destroy this camera, so the fixture has to give it up beforehand.
    Forget(doomed);
    ProbeOf(first).onPostRender = [](CameraEventProbe& self) {
        // The exchange clears the static before the destruction starts, so it does not keep
        // pointing at a dead camera.
        if (s_Other != nullptr)
            DestroyCamera(*std::exchange(s_Other, nullptr));
        self.onPostRender = nullptr;
    };
    Manager().RenderDisplayCameras(0, nullptr, nullptr);
    EXPECT_EQ(TakeRendered(), (std::vector<std::string>{ "first", "last" }));
    // Two of the three remain, and no removal may stay queued for the camera that is gone.
    EXPECT_EQ(Manager().GetAllCamerasCount(), 2);
    EXPECT_TRUE(Manager().GetPendingRemovals().empty());
}

namespace
{
    // Set from the second camera's OnPreRender, the moment at which the stack state has to be
    // there again.
    bool s_StackStateSeen = false;
}

// A script's SetupCurrent(null) takes the current camera and stack state away
// while a stack renders; the stack's later cameras still render with its state.
TEST_F(CameraManagerFrameTest, SetupCurrentWithNoCameraFromACallbackLeavesTheStackToItsLaterCameras)
{
    Camera& first = Make("first", 0);
    Camera& second = Make("second", 1);
    using Callback = void (*)(CameraEventProbe&);
    const Callback clear = [](CameraEventProbe&) { Camera::SetupCurrent(nullptr); };
    // Runs the test once for each slot, by pointer to member: before the first camera has culled,
    // and after it has rendered.
    for (Callback CameraEventProbe::*callback : { &CameraEventProbe::onPreCull, &CameraEventProbe::onPostRender })
    {
        // Both slots are emptied, so that the callback of the pass before does not fire along with
        // the new one.
        ProbeOf(first).onPreCull = nullptr;
        ProbeOf(first).onPostRender = nullptr;
        ProbeOf(first).*callback = clear;
        s_StackStateSeen = false;
        // Reads the state from the inside, because it is gone again by the time the frame returns.
        ProbeOf(second).onPreRender = [](CameraEventProbe&) { s_StackStateSeen = Manager().GetCurrentStackState() != nullptr; };
        Manager().RenderDisplayCameras(0, nullptr, nullptr);
        EXPECT_EQ(TakeRendered(), (std::vector<std::string>{ "first", "second" }));
        EXPECT_TRUE(s_StackStateSeen);
        EXPECT_EQ(Manager().GetCurrentStackState(), nullptr);
        // The null set by the script does not last: the second camera became current when its turn
        // came.
        EXPECT_EQ(Manager().GetCurrentCameraID(), second.GetInstanceID());
    }
}

namespace
{
    // The texture the callback destroys, which it sets to null as it does so.
    RenderTexture* s_SharedTarget = nullptr;
}

TEST_F(CameraManagerFrameTest, ATargetDestroyedByAStackedCameraIsNotDrawnIntoByTheNextOne)
{
    RenderTexture& shared = NewTexture(16, 16);
    m_Textures.pop_back(); // destroyed by the test
    s_SharedTarget = &shared;
    Camera& first = Make("first", 0);
    Camera& second = Make("second", 1);
    // Neighbours with the same texture form one stack, so the second camera's target is the very
    // texture the first one destroys.
    first.SetTargetTexture(&shared);
    second.SetTargetTexture(&shared);
    ProbeOf(first).onPostRender = [](CameraEventProbe&) { Object::DestroyAndUnregister(std::exchange(s_SharedTarget, nullptr)); };
    Manager().RenderCameras();
    EXPECT_EQ(TakeRendered(), (std::vector<std::string>{ "first", "second" }));
    // The camera reports no target once its texture is destroyed, rather than a stale pointer.
    EXPECT_EQ(second.GetTargetTexture(), nullptr);
    EXPECT_EQ(second.GetCurrentTargetTexture(), nullptr) << "the screen, not the destroyed texture";
}

namespace
{
    // Read when the callback runs, not when it is installed, so it has to keep its value until the
    // frame.
    RenderTexture* s_NextTarget = nullptr;
    // One entry per camera drawn, holding its name and the target in effect at the draw. A null
    // target stands for the screen.
    std::vector<std::pair<std::string, RenderTexture*>> s_DrawnInto;

    // `camera` gives itself `next` in its next OnPreRender, once.
    void RetargetInItsNextPreRender(Camera& camera, RenderTexture* next)
    {
        s_NextTarget = next;
        camera.GetGameObjectPtr()->QueryComponent<CameraEventProbe>()->onPreRender = [](CameraEventProbe& self) {
            self.GetGameObjectPtr()->QueryComponent<Camera>()->SetTargetTexture(s_NextTarget);
            // Removes itself so that later frames keep the new target without setting it again.
            self.onPreRender = nullptr;
        };
    }

    // A frame of a stack of the screen draws as the display's cameras, one of a texture as the frame's.
    void DrawTheFrameOfAStackOf(RenderTexture* stackTarget)
    {
        s_DrawnInto.clear();
        // The camera is still filed by its old target when the frame starts, so that target
        // decides which pass will reach it.
        if (stackTarget == nullptr)
            GetCameraManagerPtr()->RenderDisplayCameras(0, nullptr, nullptr);
        else
            GetCameraManagerPtr()->RenderCameras();
    }
}

// A camera's target may change while another stack is rendering. The change must be stored for
// that camera without touching what the running one draws into.
TEST_F(CameraManagerFrameTest, RetargetingAnotherCameraFromACallbackLeavesTheRenderingStacksTarget)
{
    RenderTexture& own = NewTexture(16, 16);
    RenderTexture& later = NewTexture(16, 16);
    RenderTexture& next = NewTexture(16, 16);
    Camera& first = Make("first", 0);
    Camera& second = Make("second", 1);
    // Different textures put the two cameras in stacks of their own.
    first.SetTargetTexture(&own);
    second.SetTargetTexture(&later);
    s_Other = &second;
    s_NextTarget = &next;
    s_DrawnInto.clear();
    // Stands in for the render loops and notes the target at the moment of drawing. The fixture
    // puts the saved hooks back afterwards.
    GetCameraRenderHooks().dispatchBuiltinRenderLoops = [](Camera& camera, int32_t, CullResults&) {
        s_DrawnInto.emplace_back(camera.GetGameObjectPtr()->GetName(), camera.GetCurrentTargetTexture());
    };
    // A ping-pong: the first camera hands the second its next texture.
    ProbeOf(first).onPreRender = [](CameraEventProbe&) { s_Other->SetTargetTexture(s_NextTarget); };
    Manager().RenderCameras();
    // Both cameras are still drawn. What the second drew into during the frame of the change is
    // left unchecked.
    ASSERT_EQ(s_DrawnInto.size(), 2u);
    EXPECT_EQ(s_DrawnInto[0], std::make_pair(std::string("first"), &own)) << "the first camera's own target";
    EXPECT_EQ(second.GetTargetTexture(), &next);
    EXPECT_EQ(Manager().GetOffscreenCameras().ids.size(), 2u) << "both still draw into textures";
    s_DrawnInto.clear();
    // The callback runs again here but hands over the same texture, so the outcome does not
    // change.
    Manager().RenderCameras();
    ASSERT_EQ(s_DrawnInto.size(), 2u);
    EXPECT_EQ(s_DrawnInto[0], std::make_pair(std::string("first"), &own));
    EXPECT_EQ(s_DrawnInto[1], std::make_pair(std::string("second"), &next)) << "the next frame";
}

// Sharing the rendering stack's texture, in that stack or in a later one, does
// not let another camera's new target move what the rendering camera draws into.
TEST_F(CameraManagerFrameTest, RetargetingACameraThatSharesTheRenderingStacksTextureLeavesThatStacksTarget)
{
    RenderTexture& shared = NewTexture(16, 16);
    RenderTexture& between = NewTexture(16, 16);
    RenderTexture& next = NewTexture(16, 16);
    Camera& first = Make("first", 0);
    Camera& middle = Make("middle", 1);
    Camera& last = Make("last", 2);
    GetCameraRenderHooks().dispatchBuiltinRenderLoops = [](Camera& camera, int32_t, CullResults&) {
        s_DrawnInto.emplace_back(camera.GetGameObjectPtr()->GetName(), camera.GetCurrentTargetTexture());
    };
    struct Case
    {
        const char* name;
        // The middle camera's target decides the stacks, since only neighbours share one.
        RenderTexture* middleTarget;
    };
    // With its own texture the middle camera splits the three into separate stacks, though the
    // first and last share a texture. With the shared texture all three fall into one.
    const Case cases[] = {
        { "three stacks, the first and the last on one texture", &between },
        { "one stack of three", &shared },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set again for each case, because the one before left the last camera on its new texture.
        first.SetTargetTexture(&shared);
        middle.SetTargetTexture(c.middleTarget);
        last.SetTargetTexture(&shared);
        s_Other = &last;
        s_NextTarget = &next;
        ProbeOf(first).onPreRender = [](CameraEventProbe& self) {
            s_Other->SetTargetTexture(s_NextTarget);
            // Runs once, so the second frame shows the stored target and not a fresh change.
            self.onPreRender = nullptr;
        };
        s_DrawnInto.clear();
        Manager().RenderCameras();
        ASSERT_EQ(s_DrawnInto.size(), 3u);
        EXPECT_EQ(s_DrawnInto[0], std::make_pair(std::string("first"), &shared)) << "the first camera's own target";
        // The camera in between must not be affected by the change either, whether it has its own
        // stack or shares one.
        EXPECT_EQ(s_DrawnInto[1], std::make_pair(std::string("middle"), c.middleTarget));
        EXPECT_EQ(last.GetTargetTexture(), &next);
        s_DrawnInto.clear();
        Manager().RenderCameras();
        ASSERT_EQ(s_DrawnInto.size(), 3u);
        EXPECT_EQ(s_DrawnInto[0], std::make_pair(std::string("first"), &shared));
        EXPECT_EQ(s_DrawnInto[2], std::make_pair(std::string("last"), &next)) << "the next frame";
    }
}

// A camera given another target in its own OnPreRender draws into it that
// frame (a texture in place of the screen or of another texture, or the
// screen), and is filed by it for the frames after.
TEST_F(CameraManagerFrameTest, ACameraRetargetedInItsOwnPreRenderDrawsIntoItsNewTargetThatFrame)
{
    RenderTexture& before = NewTexture(16, 16);
    RenderTexture& next = NewTexture(16, 16);
    Camera& camera = Make("camera", 0);
    GetCameraRenderHooks().dispatchBuiltinRenderLoops = [](Camera& drawn, int32_t, CullResults&) {
        s_DrawnInto.emplace_back(drawn.GetGameObjectPtr()->GetName(), drawn.GetCurrentTargetTexture());
    };
    struct Case
    {
        const char* name;
        RenderTexture* target;
        RenderTexture* next;
    };
    // A null target means the screen. The cases cover both directions between screen and texture,
    // and one texture replacing another.
    const Case cases[] = {
        { "a texture from the screen", nullptr, &next },
        { "a texture from another texture", &before, &next },
        { "the screen from a texture", &before, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Puts the camera back on the case's starting target, as the case before ended on a
        // different one.
        camera.SetTargetTexture(c.target);
        RetargetInItsNextPreRender(camera, c.next);
        DrawTheFrameOfAStackOf(c.target);
        // Exactly one draw: changing the target must not make the camera render twice or drop out
        // of its frame.
        ASSERT_EQ(s_DrawnInto.size(), 1u);
        EXPECT_EQ(s_DrawnInto[0], std::make_pair(std::string("camera"), c.next));
        EXPECT_EQ(camera.GetTargetTexture(), c.next);
        EXPECT_EQ(Manager().GetOffscreenCameras().ids.size(), c.next != nullptr ? 1u : 0u) << "filed by its new target for the next frames";
    }
}

// Only the camera that retargets itself in its OnPreRender draws into its new
// target: the cameras after it in the same stack draw into their own.
TEST_F(CameraManagerFrameTest, ACameraRetargetedInItsOwnPreRenderLeavesTheTargetOfTheCamerasAfterIt)
{
    RenderTexture& shared = NewTexture(16, 16);
    RenderTexture& next = NewTexture(16, 16);
    Camera& first = Make("first", 0);
    Camera& second = Make("second", 1);
    GetCameraRenderHooks().dispatchBuiltinRenderLoops = [](Camera& drawn, int32_t, CullResults&) {
        s_DrawnInto.emplace_back(drawn.GetGameObjectPtr()->GetName(), drawn.GetCurrentTargetTexture());
    };
    struct Case
    {
        const char* name;
        RenderTexture* target;
        RenderTexture* next;
    };
    // The first camera leaves the stack's target in both directions, and the second must still
    // draw into the one they started with.
    const Case cases[] = {
        { "a stack of the screen, the first given a texture", nullptr, &next },
        { "a stack of a texture, the first given the screen", &shared, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both start on the same target, which makes them one stack. The retarget of the case
        // before is undone here.
        first.SetTargetTexture(c.target);
        second.SetTargetTexture(c.target);
        RetargetInItsNextPreRender(first, c.next);
        DrawTheFrameOfAStackOf(c.target);
        ASSERT_EQ(s_DrawnInto.size(), 2u);
        EXPECT_EQ(s_DrawnInto[0], std::make_pair(std::string("first"), c.next));
        EXPECT_EQ(s_DrawnInto[1], std::make_pair(std::string("second"), c.target)) << "the second camera's own target";
    }
}

namespace
{
    // The current camera's id as read in the middle of the draw, since checking after the render
    // would be too late.
    int32_t s_CurrentAtDraw = 0;
}

// A script render of a camera that gives itself a texture in its OnPreRender
// draws into it as the current camera: filing it again does not hand
// "current" to another camera in the middle of its render.
TEST_F(CameraManagerFrameTest, ACameraRetargetedInThePreRenderOfItsScriptRenderStaysCurrentForIt)
{
    RenderTexture& next = NewTexture(16, 16);
    Camera& camera = Make("camera", 0);
    GetCameraRenderHooks().dispatchBuiltinRenderLoops = [](Camera& drawn, int32_t, CullResults&) {
        s_DrawnInto.emplace_back(drawn.GetGameObjectPtr()->GetName(), drawn.GetCurrentTargetTexture());
        s_CurrentAtDraw = Manager().GetCurrentCameraID();
    };
    RetargetInItsNextPreRender(camera, &next);
    s_DrawnInto.clear();
    s_CurrentAtDraw = 0;
    // A render asked for by script rather than by the manager's frame, yet the change of target
    // still refiles the camera in the manager.
    camera.StandaloneRenderDefault(0, nullptr, core::string(), nullptr);
    ASSERT_EQ(s_DrawnInto.size(), 1u);
    EXPECT_EQ(s_DrawnInto[0], std::make_pair(std::string("camera"), &next));
    // If refiling had counted as leaving, the manager would have another camera or none as current
    // at this point.
    EXPECT_EQ(s_CurrentAtDraw, camera.GetInstanceID());
    EXPECT_EQ(Manager().GetOffscreenCameras().ids.size(), 1u) << "filed by its new target";
}

// Stacks are runs of neighbours with an equal target, so the same texture further along starts a
// new one.
TEST_F(CameraManagerFrameTest, StacksShareTargetsOnlyBetweenNeighbours)
{
    RenderTexture& shared = NewTexture(16, 16);
    RenderTexture& other = NewTexture(16, 16);
    Camera& a = Make("a", 0);
    Camera& b = Make("b", 1);
    Camera& c = Make("c", 2);
    struct Case
    {
        RenderTexture* targets[3];
        std::vector<size_t> sizes;
    };
    // Shared, shared, other gives sizes 2 and 1. Shared, other, shared gives three stacks of 1, as
    // the equal targets are not adjacent. Three screen cameras make one stack of 3.
    const Case cases[] = {
        { { &shared, &shared, &other }, { 2, 1 } },
        { { &shared, &other, &shared }, { 1, 1, 1 } },
        { { nullptr, nullptr, nullptr }, { 3 } },
    };
    for (const Case& test : cases)
    {
        Camera* cameras[] = { &a, &b, &c };
        dynamic_array<int32_t> ids(MemLabelId::TempAlloc);
        for (int32_t i = 0; i < 3; ++i)
        {
            cameras[i]->SetTargetTexture(test.targets[i]);
            // The ids go in by depth, the order in which a frame would present them.
            ids.push_back(cameras[i]->GetInstanceID());
        }
        dynamic_array<CameraStack> stacks(MemLabelId::TempAlloc);
        FindCameraStacks(ids, stacks);
        std::vector<size_t> sizes;
        for (const CameraStack& stack : stacks)
            sizes.push_back(stack.cameras.size());
        EXPECT_EQ(sizes, test.sizes);
    }
    // The case before left the cameras on the screen, so the drop in size can come only from
    // filtering, not from differing targets.
    b.SetEnabled(false);
    dynamic_array<int32_t> ids(MemLabelId::TempAlloc);
    ids.push_back(a.GetInstanceID());
    ids.push_back(b.GetInstanceID());
    // An id that belongs to no camera made here, as is left behind when a listed camera has been
    // destroyed.
    ids.push_back(4242424);
    dynamic_array<CameraStack> stacks(MemLabelId::TempAlloc);
    FindCameraStacks(ids, stacks);
    ASSERT_EQ(stacks.size(), 1u) << "disabled and unknown cameras are dropped";
    EXPECT_EQ(stacks[0].cameras.size(), 1u);
}

// A camera that leaves the manager while it culls or renders keeps the
// renderers queued for it until its turn ends: the render reads them as the
// loops do. Left outside rendering, it drops them at once.
TEST_F(CameraManagerFrameTest, ACameraDisabledWhileItCullsOrRendersKeepsItsQueuedRenderersUntilItsTurnEnds)
{
    // The fixture saves just the camera render hooks, so this test has to put these back itself.
    const IntermediateRendererListHooks savedListHooks = GetIntermediateRendererListHooks();
    InstallIntermediateRendererListHooks();
    InstanceRenderDataCache& lists = *GetInstanceRenderDataCache();
    // Marks the renderer queued by the test, so that the loop hook can tell it from others.
    constexpr int32_t kQueuedLayer = 7;
    static int32_t s_QueuedSeen = 0;
    // Every visible renderer of every list is touched, so a freed one shows under the sanitizers.
    GetCameraRenderHooks().dispatchBuiltinRenderLoops = [](Camera&, int32_t, CullResults& results) {
        for (int32_t list = 0; list < results.listCount; ++list)
        {
            for (int32_t index : results.visible[list])
            {
                // Lists without nodes are passed over. Reading the layer goes through the renderer
                // itself, so it has to be alive at the draw.
                if (results.sources[list].nodes != nullptr && results.sources[list].nodes[index].renderer->GetLayer() == kQueuedLayer)
                    ++s_QueuedSeen;
            }
        }
    };
    // Fires when the culling group reports a change for its camera, which disables the camera from
    // within its own culling.
    const CullingGroupEventSender savedSender =
        SetCullingGroupEventSender([](CullingGroup&, CullingGroupEvent*, int32_t) { s_Other->SetEnabled(false); });
    // Centred on the same point as the renderer queued below, so both come into the camera's view
    // together.
    BoundingSphere sphere{ Vector3f(0, 0, 10), 1 };
    struct Case
    {
        const char* name;
        void (*disable)(Camera& camera, CullingGroup& group);
        // How often the loop hook should meet the queued renderer: 1 if the camera still renders,
        // 0 if it is disabled before that.
        int32_t seen;
    };
    // Disabled beforehand, the camera is not in the frame. Disabled in OnPreRender, it has already
    // culled and finishes its turn, so its renderer is seen once. Disabled during culling, it is
    // not rendered.
    const Case cases[] = {
        { "disabled before the frame", [](Camera& camera, CullingGroup&) { camera.SetEnabled(false); }, 0 },
        { "disabled by its own OnPreRender",
          [](Camera& camera, CullingGroup&) { ProbeOf(camera).onPreRender = [](CameraEventProbe&) { s_Other->SetEnabled(false); }; }, 1 },
        // Culled, then not rendered: the list goes when the manager is done with the camera.
        { "disabled by a culling group while it culls",
          [](Camera& camera, CullingGroup& group) { group.SetTargetCamera(camera.GetInstanceID()); }, 0 },
    };
    for (const Case& c : cases)
    {
        Camera& camera = Make(c.name, 0);
        CullingGroup* group = CreateCullingGroup(nullptr);
        group->SetBoundingSpheres(nullptr, &sphere, 1);
        // Measured before the renderer is queued, so the checks hold whatever lists exist already.
        const size_t listsBefore = lists.GetListCount();
        Matrix4x4f inView;
        inView.SetTranslate(Vector3f(0, 0, 10));
        ASSERT_NE(MeshIntermediateRenderer::Create(inView, nullptr, 0, kQueuedLayer, 0, false, 0, camera.GetInstanceID()), nullptr) << c.name;
        // Queuing the first renderer for this camera brings one new list into being, whose
        // lifetime is what the test follows.
        ASSERT_EQ(lists.GetListCount(), listsBefore + 1) << c.name;
        // Must be set before the disable step and the frame, as both the callback and the event
        // sender work on it.
        s_Other = &camera;
        c.disable(camera, *group);
        s_QueuedSeen = 0;
        Manager().RenderDisplayCameras(0, nullptr, nullptr);
        EXPECT_EQ(s_QueuedSeen, c.seen) << c.name;
        // In all three cases the camera has left the manager by the end of the frame, even if it
        // was still allowed to render.
        EXPECT_EQ(Manager().GetAllCamerasCount(), 0) << c.name;
        EXPECT_EQ(lists.GetListCount(), listsBefore) << c.name << ": its list is gone once the frame ends";
        TakeRendered();
        // A further frame confirms that the camera is out for good and that dropping its list left
        // nothing behind to render.
        Manager().RenderDisplayCameras(0, nullptr, nullptr);
        EXPECT_TRUE(TakeRendered().empty()) << c.name;
        // The group and the queued renderers go before the next case, which creates its own and
        // counts lists again.
        DisposeCullingGroup(group);
        GetSceneRendererRegistry().ClearIntermediateRenderers();
    }
    // The sender and the list hooks are global and outlast the fixture, so both are put back here.
    SetCullingGroupEventSender(savedSender);
    GetIntermediateRendererListHooks() = savedListHooks;
}

// A script may render a camera again from that camera's own callbacks (a
// script render, a cube render). That render is refused or draws nothing, and
// the renderers queued for the camera stay for the render already running,
// which has not drawn them yet.
TEST_F(CameraManagerFrameTest, ARenderOfACameraFromItsOwnCallbacksLeavesItsQueuedRenderersToTheRunningRender)
{
    // Saved and restored by the test, because the fixture looks after the camera render hooks
    // alone.
    const IntermediateRendererListHooks savedListHooks = GetIntermediateRendererListHooks();
    InstallIntermediateRendererListHooks();
    // Noted so that the test destroys the temporary texture pool at the end only if it created it.
    const bool ownsBuffers = GetRenderBufferManager() == nullptr;
    if (ownsBuffers)
        RenderBufferManager::Create();
    constexpr int32_t kQueuedLayer = 7;
    static int32_t s_QueuedSeen = 0;
    // Static so that the cube callback can reach it without a capture. It is assigned again in
    // each run of the test.
    static RenderTexture* s_Cube = nullptr;
    // Every visible renderer of every list is touched, so a freed one shows under the sanitizers.
    GetCameraRenderHooks().dispatchBuiltinRenderLoops = [](Camera&, int32_t, CullResults& results) {
        for (int32_t list = 0; list < results.listCount; ++list)
        {
            for (int32_t index : results.visible[list])
            {
                if (results.sources[list].nodes != nullptr && results.sources[list].nodes[index].renderer->GetLayer() == kQueuedLayer)
                    ++s_QueuedSeen;
            }
        }
    };
    s_Cube = &NewTexture(16, 16);
    // Turned into a cube before it is used, since the callback passes it as the target of a
    // cubemap render.
    s_Cube->SetDimension(kTexDimCube);
    struct Case
    {
        const char* name;
        void (*onPreRender)(CameraEventProbe&);
    };
    // Both callbacks start a second render of the camera whose OnPreRender is running, after it
    // has culled and before it has drawn.
    const auto renderAgain = [](CameraEventProbe&) { s_Other->StandaloneRenderDefault(0, nullptr, core::string(), nullptr); };
    const auto renderCube = [](CameraEventProbe&) { s_Other->RenderToCubemapFromScript(s_Cube, 1); };
    const Case cases[] = {
        { "Camera.Render from its OnPreRender", renderAgain },
        { "RenderToCubemap from its OnPreRender", renderCube },
    };
    for (const Case& c : cases)
    {
        Camera& camera = Make(c.name, 0);
        Matrix4x4f inView;
        inView.SetTranslate(Vector3f(0, 0, 10));
        // Queued for this camera alone, and before the frame, so the outer render is the one that
        // owns it.
        ASSERT_NE(MeshIntermediateRenderer::Create(inView, nullptr, 0, kQueuedLayer, 0, false, 0, camera.GetInstanceID()), nullptr) << c.name;
        s_Other = &camera;
        s_QueuedSeen = 0;
        {
            LogCapture log;
            ProbeOf(camera).onPreRender = c.onPreRender;
            Manager().RenderDisplayCameras(0, nullptr, nullptr);
            // Taken off again, so that what follows cannot start another nested render.
            ProbeOf(camera).onPreRender = nullptr;
        }
        // One means that the outer render alone drew it. Zero would mean that the inner render had
        // dropped it, and two that the inner render had drawn it as well.
        EXPECT_EQ(s_QueuedSeen, 1) << c.name << ": the running render draws the renderer queued for it";
        TakeRendered();
        DestroyCamera(camera);
        Forget(camera);
        GetSceneRendererRegistry().ClearIntermediateRenderers();
    }
    if (ownsBuffers)
        RenderBufferManager::Destroy();
    GetIntermediateRendererListHooks() = savedListHooks;
}

namespace
{
    // What the device had bound while a camera's OnPostRender ran. The null and zero defaults make
    // a callback that did not run show up in the checks.
    struct BoundAtPostRender
    {
        RenderSurfaceBase* color = nullptr;
        RenderSurfaceBase* depth = nullptr;
        int32_t colorCount = 0;
        RectInt viewport{};
    };
    BoundAtPostRender s_Bound;

    // Asks the device rather than the camera, so the tests see what drawing would really have gone
    // into.
    void RecordBoundTargets(CameraEventProbe&)
    {
        GfxDevice& device = *GetGfxDevice();
        s_Bound = { device.GetActiveRenderColorSurface(0), device.GetActiveRenderDepthSurface(), device.GetActiveRenderTargetCount(),
                    device.GetViewport() };
    }
}

// A camera draws into the target its clear binds, whatever it clears: one
// that clears nothing must not draw into the texture the camera before it left bound.
TEST_F(CameraManagerFrameTest, ACameraDrawsIntoItsOwnTargetWhateverItClears)
{
    // Two textures of the same size, so that the surfaces and not the viewport tell which one is
    // bound.
    RenderTexture& earlier = NewTexture(16, 16);
    RenderTexture& own = NewTexture(16, 16);
    Camera& first = Make("first", 0);
    Camera& second = Make("second", 1);
    // Leaves its own texture bound when its turn ends, which is what the second camera must
    // replace.
    first.SetTargetTexture(&earlier);
    first.SetClearFlags(2);
    second.SetTargetTexture(&own);
    // Half of a 16 by 16 target gives the 8 by 8 viewport expected below, whereas a viewport left
    // over from the whole texture would be 16 by 16.
    second.SetNormalizedViewportRect(Rectf{0, 0, 0.5f, 0.5f});
    ProbeOf(second).onPostRender = &RecordBoundTargets;
    for (const uint32_t clearFlags : { 1u, 2u, 3u, 4u })
    {
        SCOPED_TRACE(clearFlags);
        second.SetClearFlags(clearFlags);
        // Cleared before the frame, so that the values of the round before cannot pass for new
        // ones.
        s_Bound = {};
        Manager().RenderCameras();
        EXPECT_EQ(s_Bound.color, own.GetColorSurface());
        EXPECT_EQ(s_Bound.depth, own.GetDepthSurface());
        EXPECT_EQ(s_Bound.viewport, (RectInt{ 0, 0, 8, 8 })) << "the camera's own rectangle";
    }
}

// A camera given buffers by script draws into them, not into the screen.
TEST_F(CameraManagerFrameTest, ACameraDrawsIntoTheBuffersScriptGaveIt)
{
    RenderTexture& colorTexture = NewTexture(16, 16);
    RenderTexture& secondColor = NewTexture(16, 16);
    RenderTexture& depthTexture = NewTexture(16, 16);
    // Created up front, because the handles built below copy the surfaces and the creation count
    // at that moment.
    for (RenderTexture* texture : { &colorTexture, &secondColor, &depthTexture })
        texture->Create();
    // A script's handle to a colour buffer: the texture's id, its creation count and its surface.
    const auto colorOf = [](RenderTexture& texture) { return ScriptingRenderBuffer{ texture.GetInstanceID(), texture.GetCreationCount(), texture.GetColorSurface() }; };
    const ScriptingRenderBuffer depth{ depthTexture.GetInstanceID(), depthTexture.GetCreationCount(), depthTexture.GetDepthSurface() };
    struct Case
    {
        const char* name;
        std::vector<ScriptingRenderBuffer> colors;
    };
    const Case cases[] = {
        { "one colour buffer", { colorOf(colorTexture) } },
        { "two colour buffers", { colorOf(colorTexture), colorOf(secondColor) } },
    };
    Camera& camera = Make("buffered", 0);
    camera.SetNormalizedViewportRect(Rectf{0, 0, 0.5f, 0.5f});
    ProbeOf(camera).onPostRender = &RecordBoundTargets;
    for (const Case& c : cases)
    {
        // One value that clears and one that does not, because the buffers have to be bound either
        // way.
        for (const uint32_t clearFlags : { 2u, 4u })
        {
            SCOPED_TRACE(std::string(c.name) + ", clear flags " + std::to_string(clearFlags));
            // The buffers are given anew in each round, and the count passed has to match the
            // array behind it.
            camera.SetTargetBuffers(int32_t(c.colors.size()), c.colors.data(), depth);
            camera.SetClearFlags(clearFlags);
            // The device keeps adding to its record, so it is emptied to count the clears of this
            // frame only.
            m_Device.clears.clear();
            s_Bound = {};
            Manager().RenderDisplayCameras(0, nullptr, nullptr);
            // Slot 0 holds the first buffer in both cases; the count that follows tells whether
            // the second was bound too.
            EXPECT_EQ(s_Bound.color, colorTexture.GetColorSurface());
            EXPECT_EQ(s_Bound.colorCount, int32_t(c.colors.size()));
            EXPECT_EQ(s_Bound.depth, depthTexture.GetDepthSurface());
            EXPECT_EQ(s_Bound.viewport, (RectInt{ 0, 0, 8, 8 }));
            // Clear flags of 4 record no clear and 2 records one. The assertion stops here on a
            // mismatch, so the index below stays within bounds.
            ASSERT_EQ(m_Device.clears.size(), clearFlags == 4 ? 0u : 1u);
            if (clearFlags != 4) {
                EXPECT_EQ(m_Device.clears[0].target, colorTexture.GetColorSurface()) << "the clear lands in the buffers";
            }
        }
    }
}

namespace
{
    constexpr int32_t kBuiltinGBuffer0 = 10;
    // The id is kept because the texture itself is gone by the time the draws are compared with
    // it.
    int32_t s_DestroyedGBufferID = 0;
    // What the camera reports for the slot after the destruction. It has to be null, not the freed
    // texture.
    RenderTexture* s_SeenAfterDestroy = nullptr;
    // Each loop's camera and the instance id of the G-buffer it was lent.
    std::vector<std::pair<std::string, int32_t>> s_GBuffers;

    // Stands in for the deferred loop: it draws into the stack's first G-buffer and leaves it bound.
    void DrawIntoStackGBuffer(Camera& camera, int32_t, CullResults&)
    {
        RenderTexture* gbuffer =
            GetCameraManagerPtr()->GetCurrentStackState()->GetTemporaryBuiltinRenderTexture(kBuiltinGBuffer0, 16, 16, 92, 8, 0, 0, 1);
        // An id of 0 records that no texture was lent, which the test rejects.
        s_GBuffers.emplace_back(camera.GetGameObjectPtr()->GetName(), gbuffer != nullptr ? gbuffer->GetInstanceID() : 0);
        if (gbuffer != nullptr)
            RenderTexture::SetActive(gbuffer, 0, -1, 0, 0);
    }

    // A script takes RenderTexture.active, clears its hide flags and destroys it.
    void DestroyActiveTexture(CameraEventProbe& self)
    {
        RenderTexture* active = RenderTexture::GetActive(0);
        if (active == nullptr)
            return;
        // Read before the destruction, after which the object can no longer be asked.
        s_DestroyedGBufferID = active->GetInstanceID();
        active->SetHideFlags(0);
        ScriptingExceptionPtr exception;
        ScriptingDestroyObjectImmediate(active, exception);
        // Asked straight after the destruction and within the same callback, while the stack is
        // still rendering.
        s_SeenAfterDestroy = self.GetGameObjectPtr()->QueryComponent<Camera>()->GetBuiltinRenderTexture(kBuiltinGBuffer0);
    }
}

// A camera's script destroys a G-buffer its stack lent the loops: a later
// camera of the stack gets a new one, command buffers no longer name the freed
// one, and the stack's end gives back only the textures that still exist.
TEST_F(CameraManagerFrameTest, ABuiltinTextureDestroyedByACameraScriptIsNotHandedOutOrGivenBack)
{
    const bool ownsBuffers = GetRenderBufferManager() == nullptr;
    if (ownsBuffers)
        RenderBufferManager::Create();
    Camera& first = Make("first", 0);
    Camera& second = Make("second", 1);
    GetCameraRenderHooks().dispatchBuiltinRenderLoops = &DrawIntoStackGBuffer;
    struct Case
    {
        const char* name;
        // The camera whose OnPostRender destroys the texture. Its place in the stack decides who
        // draws afterwards.
        Camera* destroyer;
        bool standalone;
        size_t draws;
        // Counted from the first draw: the draws below this number went into the texture that was
        // later destroyed.
        size_t drawsIntoTheDestroyed;
    };
    // Destroyed by the first camera, the texture has one draw and the second camera gets another.
    // Destroyed by the last, it has taken both draws, as the stack lends one texture to its
    // cameras. A script render has a single draw.
    const Case cases[] = {
        { "the first camera of a stack of two", &first, false, 2, 1 },
        { "the last camera of the stack", &second, false, 2, 2 },
        { "a camera rendered by script", &first, true, 1, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_GBuffers.clear();
        s_DestroyedGBufferID = 0;
        s_SeenAfterDestroy = nullptr;
        ProbeOf(*c.destroyer).onPostRender = &DestroyActiveTexture;
        if (c.standalone)
            c.destroyer->StandaloneRender(Camera::kSetupViewport, nullptr, core::string(), Camera::GetDefaultPerformRenderFunction(), nullptr);
        else
            Manager().RenderDisplayCameras(0, nullptr, nullptr);
        // Taken off so that a destroyer of one case does not act in the next, where another camera
        // may have that part.
        ProbeOf(*c.destroyer).onPostRender = nullptr;
        EXPECT_NE(s_DestroyedGBufferID, 0);
        EXPECT_EQ(s_SeenAfterDestroy, nullptr) << "the freed texture is no longer the camera's builtin G-buffer";
        EXPECT_EQ(s_GBuffers.size(), c.draws);
        // With 2 draws and 1 into the destroyed texture, draw 0 must carry the destroyed id and
        // draw 1 another id that is not 0.
        for (size_t k = 0; k < s_GBuffers.size(); ++k)
        {
            const bool intoTheDestroyed = k < c.drawsIntoTheDestroyed;
            EXPECT_NE(s_GBuffers[k].second, 0) << s_GBuffers[k].first;
            EXPECT_EQ(s_GBuffers[k].second == s_DestroyedGBufferID, intoTheDestroyed)
                << s_GBuffers[k].first << " after the destruction is lent a new one";
        }
        GetRenderBufferManager()->GarbageCollect(15);
        // Nothing may still count as lent: the destroyed texture must not linger as taken, and the
        // replacement must have been given back.
        EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 0u);
        TakeRendered();
    }
    // The pool is emptied even when it is not the test's own, so no texture made here stays in it.
    GetRenderBufferManager()->Cleanup();
    if (ownsBuffers)
        RenderBufferManager::Destroy();
}

// A texture camera that goes back to the screen in its own OnPreRender draws
// to the screen in the texture cameras' pass: the screen passes of that frame
// must not draw it again, and the frames after draw it once, on the screen.
TEST_F(CameraManagerFrameTest, ATextureCameraRetargetedToTheScreenIsDrawnOnceAFrame)
{
    Camera& camera = Make("camera", 0);
    Make("screen", 1);
    camera.SetTargetTexture(&NewTexture(16, 16));
    // Two displays give the frame two screen passes, so there are two chances to draw the camera
    // again by mistake.
    GetCameraRenderHooks().displayCount = [] { return 2; };
    // Runs in the texture pass, since the camera is still filed under its texture when the frame
    // starts.
    ProbeOf(camera).onPreRender = [](CameraEventProbe& self) {
        self.GetGameObjectPtr()->QueryComponent<Camera>()->SetTargetTexture(nullptr);
        self.onPreRender = nullptr;
    };
    RenderPlayerFrameCameras();
    // "camera" comes from the texture pass and "screen" from the display pass. A second "camera"
    // would mean that the screen pass had picked it up as well.
    EXPECT_EQ(TakeRendered(), (std::vector<std::string>{ "camera", "screen" }));
    RenderPlayerFrameCameras();
    // The list is the same, but both now come from the screen pass, where depth 0 goes before
    // depth 1.
    EXPECT_EQ(TakeRendered(), (std::vector<std::string>{ "camera", "screen" }));
}
