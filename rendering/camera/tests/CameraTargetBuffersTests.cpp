// Explicit target buffers: what SetTargetBuffers refuses and with which
// message, releasing a texture a camera draws into, the HDR colour format and
// the buffer warnings.

#include <gtest/gtest.h>

#include <chrono>

#include "core/utilities/GlobalCallbacks.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "objects/managers/ManagerContext.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraStack.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/camera/tests/CameraTestScene.h"

namespace
{
    class CameraTargetBuffersTest : public RenderTextureTest
    {
    protected:
        // The manager has to exist before Make adds a camera, and stays until the cameras are
        // gone.
        CameraTargetBuffersTest() { CreateCameraManager(); }
        ~CameraTargetBuffersTest() override
        {
            // Cameras are destroyed before their manager and before the base's destructor runs. A
            // test that destroys a camera itself must not get it from Make, or it would be
            // destroyed twice here.
            for (Camera* camera : m_Cameras)
                DestroyCamera(*camera);
            DestroyCameraManager();
        }
        Camera& Make()
        {
            Camera& camera = MakeSceneCamera();
            m_Cameras.push_back(&camera);
            return camera;
        }
        // Gives what a script would hold for the texture's colour buffer. Create comes first so
        // that the creation count and the surface belong to the made texture; for a texture
        // without a size the surface stays null.
        ScriptingRenderBuffer ColorOf(RenderTexture& texture)
        {
            texture.Create();
            return { texture.GetInstanceID(), texture.GetCreationCount(), texture.GetColorSurface() };
        }
        ScriptingRenderBuffer DepthOf(RenderTexture& texture)
        {
            texture.Create();
            return { texture.GetInstanceID(), texture.GetCreationCount(), texture.GetDepthSurface() };
        }

        ScreenSizeScope m_Screen{ 64, 32 };
        std::vector<Camera*> m_Cameras;
    };
}

TEST_F(CameraTargetBuffersTest, RefusedBufferSetsLogWhyAndLeaveTheCameraAsItWas)
{
    Camera& camera = Make();
    RenderTexture& big = NewTexture(256, 256);
    RenderTexture& bigToo = NewTexture(256, 256);
    RenderTexture& small = NewTexture(128, 128);
    // A default buffer names no texture, which SetTargetBuffers takes to mean the screen.
    const ScriptingRenderBuffer screen;
    struct Case
    {
        std::vector<ScriptingRenderBuffer> colors;
        // Passed separately from the vector, so the first case can claim 0 buffers while its array
        // holds one.
        int32_t count;
        ScriptingRenderBuffer depth;
        const char* error;
    };
    // Counts of 0 and 9 are refused, then a size mismatch among colours and between colour and
    // depth. The last two mix the screen with a texture, and the message depends on whether it is
    // the depth or a second colour that differs.
    const Case cases[] = {
        { { ColorOf(big) }, 0, DepthOf(big), "Invalid color buffer count for SetTargetBuffers" },
        { std::vector<ScriptingRenderBuffer>(9, ColorOf(big)), 9, DepthOf(big), "Invalid color buffer count for SetTargetBuffers" },
        { { ColorOf(big), ColorOf(small) }, 2, DepthOf(big), "Camera.SetTargetBuffers can only accept RenderBuffers with same size." },
        { { ColorOf(big) }, 1, DepthOf(small), "Camera.SetTargetBuffers can only accept RenderBuffers with same size." },
        { { screen }, 1, DepthOf(big), "You're trying to mix color and depth buffers from RenderTexture and from screen." },
        { { ColorOf(big), screen }, 2, DepthOf(big), "You're trying to mix color buffers from RenderTexture and from screen." },
    };
    for (const Case& c : cases)
    {
        // Emptied per case, so the comparison below also proves that one refusal logs one message
        // and no more.
        m_Log.Clear();
        camera.SetTargetBuffers(c.count, c.colors.data(), c.depth);
        EXPECT_EQ(Messages(), std::vector<std::string>{ c.error }) << c.count;
        EXPECT_FALSE(camera.HasExplicitTargetBuffers());
        // A camera on the screen counts one colour buffer with a null surface; these are the
        // values from before the refused call.
        EXPECT_EQ(camera.GetTargetColorBufferCount(), 1);
        EXPECT_EQ(camera.GetTargetColorBuffer(), nullptr);
    }

    m_Log.Clear();
    // Two textures of one size with a depth of that size pass the checks, on the same camera that
    // was refused six times.
    const ScriptingRenderBuffer colors[] = { ColorOf(big), ColorOf(bigToo) };
    camera.SetTargetBuffers(2, colors, DepthOf(big));
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(camera.HasExplicitTargetBuffers());
    EXPECT_EQ(camera.GetTargetColorBufferCount(), 2);
    // The single-buffer getter answers with the first of the two colours.
    EXPECT_EQ(camera.GetTargetColorBuffer(), big.GetColorSurface());
    EXPECT_EQ(camera.GetTargetDepthBuffer(), big.GetDepthSurface());
}

TEST_F(CameraTargetBuffersTest, ReleasingATextureACameraDrawsIntoPutsTheCameraBackOnTheScreen)
{
    Camera& buffered = Make();
    Camera& disabled = Make();
    Camera& targeted = Make();
    RenderTexture& texture = NewTexture(64, 64);
    RenderTexture& target = NewTexture(32, 32);
    // Both cameras share colour and depth of one texture, so one release concerns both.
    for (Camera* camera : { &buffered, &disabled })
    {
        const ScriptingRenderBuffer color = ColorOf(texture);
        camera->SetTargetBuffers(1, &color, DepthOf(texture));
    }
    // Disabled after it took the buffers, so it still refers to the texture but should be left out
    // of the warnings.
    disabled.SetEnabled(false);
    targeted.SetTargetTexture(&target);
    m_Log.Clear();

    // Nothing is called on the cameras here; the release itself has to find those that use its
    // surfaces.
    texture.Release();
    // One warning per enabled camera that drew into it through its buffers.
    EXPECT_EQ(Messages(), std::vector<std::string>(1, "Releasing a render texture which is being used as a camera target (via "
                                                      "Camera.SetTargetBuffers) for camera with name 'Camera'."));
    // The disabled camera is sent back as well, though it caused no warning. Its buffers would
    // otherwise name surfaces that are gone.
    for (Camera* camera : { &buffered, &disabled })
    {
        EXPECT_EQ(camera->GetTargetColorBuffer(), nullptr);
        EXPECT_EQ(camera->GetTargetDepthBuffer(), nullptr);
        EXPECT_EQ(camera->GetTargetColorBufferCount(), 1);
    }
    EXPECT_EQ(targeted.GetTargetTexture(), &target) << "cameras on other textures keep them";

    m_Log.Clear();
    // Calls the notification directly, without releasing the texture, to check the target texture
    // path on its own.
    Camera::OnTargetTextureReleased(target);
    EXPECT_EQ(targeted.GetTargetTexture(), nullptr);
    EXPECT_EQ(Messages(), std::vector<std::string>{ "Releasing render texture that is set as Camera.targetTexture!" });
    EXPECT_EQ(GetCameraManagerPtr()->GetOffscreenCameras().ids.size(), 0u) << "it joins the screen cameras";
}

// A released buffer sends the whole set back to the screen: no colour buffer
// past the first may stay behind to split the camera from the screen's stack.
TEST_F(CameraTargetBuffersTest, ReleasingOneBufferOfASetLeavesNoneOfTheSetBehind)
{
    Camera& screen = Make();
    // The key of a plain screen camera, against which the cameras below are compared.
    const CameraStackKey screenKey = CameraStackKey::Of(screen);
    // Index 0 and 1 release a colour buffer and 2 releases the depth, so each place in the set
    // takes its turn.
    for (int32_t released = 0; released < 3; ++released)
    {
        Camera& camera = Make();
        // Three separate textures, so that releasing one leaves the other two valid; the camera
        // must let go of them all the same.
        RenderTexture* textures[] = { &NewTexture(32, 32), &NewTexture(32, 32), &NewTexture(32, 32) };
        const ScriptingRenderBuffer colors[] = { ColorOf(*textures[0]), ColorOf(*textures[1]) };
        camera.SetTargetBuffers(2, colors, DepthOf(*textures[2]));
        textures[released]->Release();

        const CameraStackKey key = CameraStackKey::Of(camera);
        EXPECT_EQ(camera.GetTargetColorBufferCount(), 1) << released;
        // A count left over here would make the key differ from the screen's even with a null
        // first colour.
        EXPECT_EQ(key.offscreenColorCount, 0) << released;
        EXPECT_TRUE(key.SameTarget(screenKey)) << released;
        dynamic_array<CameraStack> stacks(MemLabelId::TempAlloc);
        dynamic_array<int32_t> ids(MemLabelId::TempAlloc);
        ids.push_back(screen.GetInstanceID());
        ids.push_back(camera.GetInstanceID());
        // Two cameras go in and one stack must come out. With a differing key the camera would get
        // a stack of its own.
        FindCameraStacks(ids, stacks);
        EXPECT_EQ(stacks.size(), 1u) << released << ": it draws with the screen cameras";
    }
}

TEST_F(CameraTargetBuffersTest, ReleasingATargetTextureSendsItsCamerasBackToTheScreen)
{
    Camera& enabled = Make();
    Camera& disabled = Make();
    Camera& elsewhere = Make();
    // Destroyed by the test, so not one of the fixture's.
    RenderTexture& target = *static_cast<RenderTexture*>(Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0,
                                                                              MemLabelId::Texture, kCreateObjectDefault));
    target.SetWidth(32);
    target.SetHeight(32);
    RenderTexture& other = NewTexture(16, 16);
    RenderTexture& unused = NewTexture(8, 8);
    for (Camera* camera : { &enabled, &disabled })
        camera->SetTargetTexture(&target);
    // Disabling comes after the target is set, so the camera still holds the texture when it is
    // released.
    disabled.SetEnabled(false);
    elsewhere.SetTargetTexture(&other);
    m_Log.Clear();

    // Released first, while the cameras hold other textures, to show that a release touches just
    // the cameras on that texture.
    unused.Release();
    EXPECT_TRUE(Messages().empty()) << "a texture no camera draws into tells no one";
    EXPECT_EQ(enabled.GetTargetTexture(), &target);
    EXPECT_EQ(elsewhere.GetTargetTexture(), &other);

    // From here the two cameras on it lose the target texture, the current target and the surface
    // together. One of the three left behind would still lead to the released texture.
    target.Release();
    // Only the enabled camera complains; both draw to the screen from now on.
    EXPECT_EQ(Messages(), std::vector<std::string>{ "Releasing render texture that is set as Camera.targetTexture!" });
    for (Camera* camera : { &enabled, &disabled })
    {
        EXPECT_EQ(camera->GetTargetTexture(), nullptr);
        EXPECT_EQ(camera->GetCurrentTargetTexture(), nullptr);
        EXPECT_EQ(camera->GetTargetColorBuffer(), nullptr);
    }
    EXPECT_EQ(elsewhere.GetTargetTexture(), &other);
    // The list holds the one enabled camera that still has a texture; the disabled camera does not
    // appear in it either.
    const dynamic_array<int32_t>& offscreen = GetCameraManagerPtr()->GetOffscreenCameras().ids;
    EXPECT_EQ(std::vector<int32_t>(offscreen.begin(), offscreen.end()), std::vector<int32_t>{ elsewhere.GetInstanceID() })
        << "the enabled camera joins the screen cameras";

    // Nothing of the texture is left in the cameras once it is gone.
    Object::DestroyAndUnregister(&target);
    // Setting the rectangle reads the camera's current target, so a pointer kept past the
    // destruction would be followed here.
    enabled.SetPixelRect(Rectf{ 0, 0, 16, 16 });
    EXPECT_EQ(enabled.GetPixelRect(true).width, 16);
}

namespace
{
    // A log handler that destroys a camera when another one reports.
    struct DestroyOnReport
    {
        // Compared with the instance ID in the log entry, so messages about other objects do not
        // trigger the handler.
        int32_t reporterID;
        // Set back to null once used, which the test also reads as proof that the handler ran.
        Camera* doomed;
    };

    // Runs inside the log call of the camera that reports, so it destroys a camera while the
    // release is still walking through them.
    void DestroyWhenReported(const void* userData, const LogEntry& entry, int32_t, bool)
    {
        // The callback hands its data over as const, but the hook has to be changed to note that
        // it has fired.
        DestroyOnReport& hook = *static_cast<DestroyOnReport*>(const_cast<void*>(userData));
        if (hook.doomed == nullptr || entry.instanceID != hook.reporterID)
            return;
        Camera* doomed = hook.doomed;
        // Cleared before the camera is destroyed: a message logged during that destruction would
        // enter this handler again, and then returns at the check above.
        hook.doomed = nullptr;
        DestroyCamera(*doomed);
    }
}

// The release reports through the log, whose handlers may destroy cameras: every
// camera drawing into the texture still goes back to the screen.
TEST_F(CameraTargetBuffersTest, ACameraDestroyedByAHandlerOfTheReleasesReportLeavesNoOtherOnTheTexture)
{
    struct Case
    {
        const char* name;
        int32_t reporter; // the camera whose report runs the handler
        int32_t doomed;   // the camera it destroys
    };
    // The numbers are places in the creation order. They cover a camera that goes after its turn,
    // one that goes during its own report, and one that goes before it is reached.
    const Case cases[] = {
        { "the second reports and the first goes", 1, 0 },
        { "the first reports and goes itself", 0, 0 },
        { "the first reports and the second goes", 0, 1 },
    };
    for (const Case& c : cases)
    {
        RenderTexture& target = NewTexture(32, 32);
        // After the release one of these pointers is dangling, so the checks below go through the
        // IDs instead.
        Camera* cameras[3];
        int32_t ids[3];
        for (int32_t i = 0; i < 3; ++i)
        {
            cameras[i] = &MakeSceneCamera();
            cameras[i]->SetTargetTexture(&target);
            ids[i] = cameras[i]->GetInstanceID();
        }
        // Lives on the stack of this case, so it is registered just around the release.
        DestroyOnReport hook{ cameras[c.reporter]->GetInstanceID(), cameras[c.doomed] };
        GetGlobalCallbacks().log.Register(&DestroyWhenReported, &hook);
        target.Release();
        // Takes the same function and data pair as Register. It has to come before the hook goes
        // out of scope, or later messages would reach a dead object.
        GetGlobalCallbacks().log.Unregister(&DestroyWhenReported, &hook);
        EXPECT_EQ(hook.doomed, nullptr) << c.name << ": the handler ran";
        for (int32_t i = 0; i < 3; ++i)
        {
            // Looks the camera up by ID and gives null for the destroyed one, without touching the
            // old pointer.
            Camera* camera = dynamic_instanceID_cast<Camera>(ids[i]);
            // Exactly the doomed camera may be gone; the other two must have survived the release.
            EXPECT_EQ(camera == nullptr, i == c.doomed) << c.name << ": camera " << i;
            if (camera == nullptr)
                continue;
            EXPECT_EQ(camera->GetTargetTexture(), nullptr) << c.name << ": camera " << i;
            EXPECT_EQ(camera->GetTargetColorBuffer(), nullptr) << c.name << ": camera " << i;
            // Survivors join the fixture's list and are destroyed with it. A doomed camera that is
            // still alive has failed the check above and is destroyed here.
            if (i != c.doomed)
                m_Cameras.push_back(camera);
            else
                DestroyCamera(*camera);
        }
    }
}

// Its own target is released as the camera goes; that is no misuse to report.
// Every released texture is looked for in every camera: among thousands of
// cameras a release must stay one pass over them, not one pass a camera.
TEST_F(CameraTargetBuffersTest, ReleasingATextureAmongManyCamerasLooksAtEachCameraOnce)
{
    std::vector<Camera*> many;
    // None of these cameras draws into the texture; they are there to make a search through the
    // cameras expensive.
    for (int32_t i = 0; i < 8000; ++i)
        many.push_back(&MakeDetachedCamera());
    Camera& drawing = Make();
    RenderTexture& texture = NewTexture(8, 8);
    m_Log.Clear();
    const auto begin = std::chrono::steady_clock::now();
    // Ten releases at one pass each look at about 80,000 cameras. A pass for each of the 8,001
    // cameras would come to about 640 million.
    for (int32_t i = 0; i < 10; ++i)
    {
        // Set again in each round, because the release before it sent the camera back to the
        // screen.
        drawing.SetTargetTexture(&texture);
        texture.Release();
    }
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    // A wide bound on wall-clock time: it is meant to catch the quadratic case, not to measure the
    // linear one.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    // One message per round also shows that the quick search still finds the one camera concerned.
    EXPECT_EQ(Messages().size(), 10u) << "the camera drawing into it still hears of every release";
    EXPECT_EQ(drawing.GetTargetTexture(), nullptr);
    // They were never added to m_Cameras, so the test has to destroy them itself.
    for (Camera* camera : many)
        DestroyCamera(*camera);
}

TEST_F(CameraTargetBuffersTest, ADestroyedCameraReleasesItsTargetQuietly)
{
    RenderTexture& target = NewTexture(32, 32);
    // Not taken from Make, since the test destroys this camera and the fixture would do it a
    // second time.
    Camera& doomed = MakeSceneCamera();
    doomed.SetTargetTexture(&target);
    // Setting the target has made its surfaces. Without this check, finding it not created at the
    // end would prove nothing.
    ASSERT_TRUE(target.IsCreated());
    m_Log.Clear();
    DestroyCamera(doomed);
    // No other camera uses the texture, so it goes with the camera. The texture object itself
    // remains and belongs to the fixture.
    EXPECT_FALSE(target.IsCreated());
    EXPECT_TRUE(Messages().empty());
}

// A texture another camera still draws into is not the destroyed camera's to
// release: the release would send that camera back to the screen for good.
TEST_F(CameraTargetBuffersTest, ADestroyedCameraLeavesATextureAnotherCameraDrawsIntoToThatCamera)
{
    // How the surviving camera refers to the texture; the search for other users has to recognise
    // each of these ways.
    enum Use { kTarget, kDisabledTarget, kBuffers, kDepthBuffer };
    const struct
    {
        const char* name;
        Use use;
    } cases[] = {
        { "its target texture", kTarget },
        { "the target texture of a disabled camera", kDisabledTarget },
        { "the buffers script gave it", kBuffers },
        { "only the depth of the buffers script gave it", kDepthBuffer },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderTexture& target = NewTexture(32, 32);
        RenderTexture& colorTexture = NewTexture(32, 32);
        Camera& doomed = MakeSceneCamera();
        doomed.SetTargetTexture(&target);
        Camera& other = Make();
        if (c.use == kBuffers || c.use == kDepthBuffer)
        {
            // In the depth case the colour comes from a second texture, so the target is held
            // through its depth surface alone. A search that compared colours only would miss it.
            const ScriptingRenderBuffer colorBuffer = ColorOf(c.use == kBuffers ? target : colorTexture);
            other.SetTargetBuffers(1, &colorBuffer, DepthOf(target));
        }
        else
            other.SetTargetTexture(&target);
        // A disabled camera may be enabled again later, so its hold on the texture counts too.
        if (c.use == kDisabledTarget)
            other.SetEnabled(false);
        // Noted before the destruction, to check afterwards that the other camera still has these
        // very surfaces.
        RenderSurfaceBase* const color = c.use == kDepthBuffer ? colorTexture.GetColorSurface() : target.GetColorSurface();
        RenderSurfaceBase* const depth = target.GetDepthSurface();
        m_Log.Clear();
        DestroyCamera(doomed);
        EXPECT_TRUE(Messages().empty());
        EXPECT_TRUE(target.IsCreated());
        // Buffers set by script leave the target texture null, so for those two cases null is the
        // right answer and not a loss.
        EXPECT_EQ(other.GetTargetTexture(), c.use == kBuffers || c.use == kDepthBuffer ? nullptr : &target);
        EXPECT_EQ(other.GetTargetColorBuffer(), color);
        if (c.use == kBuffers || c.use == kDepthBuffer)
        {
            EXPECT_EQ(other.GetTargetDepthBuffer(), depth);
        }
        // The camera stays in the fixture's list until the end, so it is enabled and taken off
        // this case's textures before the next case begins.
        other.SetEnabled(true);
        other.SetTargetTexture(nullptr);
    }
}

TEST_F(CameraTargetBuffersTest, ACurrentTargetWhoseSurfacesGoIsForgotten)
{
    // The surfaces go in two ways: by a release, after which the texture object lives on, and by
    // destroying the object itself.
    for (bool destroy : { false, true })
    {
        Camera& camera = Make();
        auto* texture = static_cast<RenderTexture*>(Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0,
                                                                         MemLabelId::Texture, kCreateObjectDefault));
        texture->SetWidth(32);
        texture->SetHeight(16);
        camera.SetTargetTexture(texture);
        // Setting the target also makes it the current one, a second pointer that has to be
        // cleared along with the first.
        ASSERT_EQ(camera.GetCurrentTargetTexture(), texture);
        if (destroy)
            Object::DestroyAndUnregister(texture);
        else
            texture->Release();
        EXPECT_EQ(camera.GetCurrentTargetTexture(), nullptr) << destroy;
        // Reads the current target's scaling: nothing may be left of a destroyed one.
        camera.SetPixelRect(Rectf{ 0, 0, 16, 16 });
        // After a plain release the object still exists and is destroyed here; in the other case
        // it is already gone.
        if (!destroy)
            Object::DestroyAndUnregister(texture);
    }
}

// A script may take the buffers of a texture that could not make its surfaces
// (they read as the screen's) and hand them to a camera; the camera names the
// texture with them, and no surface of its release tells it the texture went.
TEST_F(CameraTargetBuffersTest, ABufferTextureWithoutTheCamerasSurfacesIsNotKeptPastItsDestruction)
{
    for (bool createdLater : { false, true })
    {
        SCOPED_TRACE(createdLater ? "created after the buffers were taken" : "never created");
        Camera& camera = Make();
        auto* texture = static_cast<RenderTexture*>(Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0,
                                                                         MemLabelId::Texture, kCreateObjectDefault));
        // With a size of 0 Create makes nothing, so the buffers below carry the texture's instance
        // ID and a null surface.
        texture->SetWidth(0);
        texture->SetHeight(0);
        const ScriptingRenderBuffer color = ColorOf(*texture), depth = DepthOf(*texture);
        ASSERT_EQ(color.surface, nullptr) << "a texture without a size makes no surfaces";
        camera.SetTargetBuffers(1, &color, depth);
        // The set is accepted although its surfaces are null, so from now on the camera depends on
        // the texture by name.
        ASSERT_TRUE(camera.HasExplicitTargetBuffers());
        // Now the texture does own surfaces, but the camera took its buffers earlier and holds
        // none of them, so matching by surface cannot find the camera.
        if (createdLater)
        {
            texture->SetWidth(32);
            texture->SetHeight(32);
            ASSERT_TRUE(texture->Create());
        }
        // The camera has to forget the texture by its identity in both rows, as no surface
        // connects the two.
        Object::DestroyAndUnregister(texture);

        // Another target is bound, so the camera's clear binds its buffers again.
        RenderTexture& other = NewTexture(16, 16);
        ASSERT_TRUE(other.Create());
        RenderTexture::SetActive(&other, 0, -1, 0, 0);
        camera.Clear(false);
        EXPECT_EQ(m_Device.GetActiveRenderColorSurface(0), m_Device.GetBackBufferColorSurface()) << "the camera draws to the screen";
    }
}

TEST_F(CameraTargetBuffersTest, HDRColorFormatFollowsTheTierAndWhatTheDeviceRendersTo)
{
    // The slot is shared by the whole process; whatever was in it is put back at the end of the
    // test.
    Object* savedSlot = GetManagerContext().managers[ManagerContext::kGraphicsSettings];
    auto* settings = static_cast<GraphicsSettings*>(
        Object::CreateOfType(GraphicsSettings::GetTypeInfo(), &GraphicsSettings::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    GetManagerContext().managers[ManagerContext::kGraphicsSettings] = settings;
    GraphicsCaps& caps = GetGraphicsCaps();
    // A reference into the settings object, so the changes made per case are what
    // GetCameraHDRColorFormat reads.
    TierGraphicsSettings& tier = settings->GetTierSettings(caps.activeTier);
    struct Case
    {
        bool useHDR;
        int32_t hdrMode;
        // The first flag is the camera's wish for HDR, the second is the last argument of the
        // call, and the others say which formats the device can render to.
        bool hdr, skipExtra, render74, render48, render75;
        GraphicsFormat expected;
    };
    const GraphicsFormat ldr = caps.defaultFormats[kDefaultFormatLDR];
    // Mode 2 picks 74 and mode 1 picks 48. Mode 2 without 74 falls to 48, and without both it
    // falls to the LDR format even though 75 is available. Format 75 comes up with the tier's HDR
    // off and skipExtra false. A camera that does not want HDR gets the LDR format whatever the
    // tier says.
    const Case cases[] = {
        { true, 2, true, true, true, true, true, 74 },   { true, 1, true, true, true, true, true, 48 },
        { true, 2, true, true, false, true, true, 48 },  { false, 2, true, false, true, true, true, 75 },
        { true, 2, false, true, true, true, true, ldr }, { true, 2, true, true, false, false, true, ldr },
    };
    const uint32_t saved[] = { caps.formatUsage[74], caps.formatUsage[48], caps.formatUsage[75] };
    for (const Case& c : cases)
    {
        tier.useHDR = c.useHDR;
        tier.hdrMode = c.hdrMode;
        // Overwrites the whole usage mask, so for the length of a case the format has the render
        // usage or none at all.
        caps.formatUsage[74] = c.render74 ? uint32_t(kUsageMaskRender) : 0u;
        caps.formatUsage[48] = c.render48 ? uint32_t(kUsageMaskRender) : 0u;
        caps.formatUsage[75] = c.render75 ? uint32_t(kUsageMaskRender) : 0u;
        EXPECT_EQ(GetCameraHDRColorFormat(c.hdr, false, c.skipExtra), c.expected) << c.useHDR << c.hdrMode << c.hdr << c.skipExtra;
    }
    caps.formatUsage[74] = saved[0];
    caps.formatUsage[48] = saved[1];
    caps.formatUsage[75] = saved[2];
    // The old pointer returns to the slot before the settings are destroyed, so the slot does not
    // point at a dead object in between.
    GetManagerContext().managers[ManagerContext::kGraphicsSettings] = savedSlot;
    Object::DestroyAndUnregister(settings);
}

TEST_F(CameraTargetBuffersTest, BufferWarningsNameWhatTheCameraCannotHave)
{
    Camera& camera = Make();
    const std::string noQualityMSAA = "MSAA is requested by the camera but not enabled in quality settings. This camera will render "
                                      "without MSAA buffers. If you want MSAA enable it in the quality settings.";
    const std::string noHDRFormat = "HDR RenderTexture format is not supported on this platform. This camera will render without HDR buffers.";
    GraphicsCaps& caps = GetGraphicsCaps();
    // With 48 as the default HDR format no HDR warning is expected; the same camera gets one
    // further down, once the default is 8.
    caps.defaultFormats[kDefaultFormatHDR] = 48;
    // Asks the camera anew at each call and copies the texts out, so each check sees the settings
    // as they are at that moment.
    auto warnings = [&] {
        std::vector<std::string> out;
        for (const core::string& text : camera.GetCameraBufferWarnings())
            out.emplace_back(text.c_str());
        return out;
    };
    EXPECT_EQ(warnings(), std::vector<std::string>{ noQualityMSAA }) << "no quality settings: no MSAA";
    caps.defaultFormats[kDefaultFormatHDR] = 8;
    // The order is part of the check: the MSAA text comes before the HDR one.
    EXPECT_EQ(warnings(), (std::vector<std::string>{ noQualityMSAA, noHDRFormat }));
    // A camera that does not ask for MSAA has nothing to be warned about there, which leaves the
    // HDR text alone.
    camera.SetAllowMSAA(false);
    EXPECT_EQ(warnings(), std::vector<std::string>{ noHDRFormat });

    RenderTexture& target = NewTexture(16, 16);
    // The flag asks for a texture with multisampled binding, which conflicts with the camera's
    // MSAA having just been turned off.
    target.SetBindTextureMS(true);
    camera.SetTargetTexture(&target);
    // This warning is appended after the others, so it is read from the end of the list.
    EXPECT_EQ(warnings().back(), "The camera's render texture was created with the 'bind multisampled' flag, but MSAA is disabled by either "
                                 "the camera or the quality settings. The results will be undefined.");
    camera.SetAllowMSAA(true);
    camera.SetHDR(false);
    // With MSAA allowed again the flag's text gives way to the quality settings one. The HDR text
    // depends on the default format, so it stays with the camera's HDR off.
    EXPECT_EQ(warnings(), (std::vector<std::string>{ noQualityMSAA, noHDRFormat }));
}

// A copy takes the other camera's target but keeps the texture it drew into
// last as its current one. That texture, one that could make no surfaces, is
// then destroyed: no surface release names it, and the camera must not keep it.
TEST_F(CameraTargetBuffersTest, ACurrentTargetWithoutSurfacesIsForgottenWhenItIsDestroyed)
{
    Camera& camera = Make();
    Camera& source = Make();
    auto* texture = static_cast<RenderTexture*>(
        Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    // A size of 0 keeps the texture from having surfaces, so nothing announces a surface going
    // away when it is destroyed.
    texture->SetWidth(0);
    texture->SetHeight(0);
    camera.SetTargetTexture(texture);
    ASSERT_EQ(texture->GetColorSurface(), nullptr) << "a texture without a size makes no surfaces";
    // Even without surfaces the texture became the current target, which is the pointer under
    // test.
    ASSERT_EQ(camera.GetCurrentTargetTexture(), texture);
    // The source has no target, so the camera's target becomes null while its current one still
    // names the texture. The two pointers now differ, and a search by target texture alone would
    // pass this camera over.
    camera.CopyFrom(&source);
    ASSERT_EQ(camera.GetTargetTexture(), nullptr);

    Object::DestroyAndUnregister(texture);
    EXPECT_EQ(camera.GetCurrentTargetTexture(), nullptr);
    // Reads the current target's scaling: nothing may be left of the destroyed one.
    camera.SetPixelRect(Rectf{ 0, 0, 16, 16 });
    // The camera now works against the 64x32 screen, so the width of 16 just set comes back
    // unchanged.
    EXPECT_EQ(camera.GetPixelRect(true).width, 16);
}

// A copy of a camera that draws into buffers set by script draws into them too.
TEST_F(CameraTargetBuffersTest, ACopyOfACameraWithScriptBuffersDrawsIntoThem)
{
    Camera& source = Make();
    RenderTexture& target = NewTexture(32, 32);
    const ScriptingRenderBuffer color = ColorOf(target);
    source.SetTargetBuffers(1, &color, DepthOf(target));
    ASSERT_TRUE(source.HasExplicitTargetBuffers());
    Camera& copy = Make();
    // The copy has to take over the buffers themselves and not just the flag that says they were
    // set.
    copy.CopyFrom(&source);
    EXPECT_TRUE(copy.HasExplicitTargetBuffers());

    RenderTexture& other = NewTexture(16, 16);
    ASSERT_TRUE(other.Create());
    // Binds something else first, so the surfaces found after the clear can only have been bound
    // by the copy.
    RenderTexture::SetActive(&other, 0, -1, 0, 0);
    copy.Clear(false);
    EXPECT_EQ(m_Device.GetActiveRenderColorSurface(0), target.GetColorSurface());
    EXPECT_EQ(m_Device.GetActiveRenderDepthSurface(), target.GetDepthSurface());
}

// What the camera before left bound may share the first colour surface with
// this camera's target and still differ: its clear must bind the target whole,
// or it draws into the other camera's second buffer or depth.
TEST_F(CameraTargetBuffersTest, AClearBindsItsTargetWholeAfterABindingSharingItsFirstColour)
{
    RenderTexture& target = NewTexture(32, 32);
    RenderTexture& other = NewTexture(32, 32);
    struct Case
    {
        const char* name;
        // Binds two colours at once, the camera's own and one of the other texture.
        bool secondColor;
        // Pairs the camera's first colour with the depth of the other texture.
        bool otherDepth;
        // Gives the camera no target, so the first colour and the expected depth are those of the
        // back buffer.
        bool toScreen;
    };
    // In each row the first colour surface is already the right one. A clear that compared just
    // that surface would take the binding as its own and skip the bind.
    const Case cases[] = {
        { "a second colour buffer after the target's", true, false, false },
        { "the target's colour with another depth", false, true, false },
        { "the screen's colour with a texture's depth", false, true, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Camera& camera = Make();
        if (!c.toScreen)
            camera.SetTargetTexture(&target);
        // Made explicitly because the surfaces are read just below, and in the screen case no
        // camera has the target set.
        target.Create();
        other.Create();
        RenderSurfaceBase* colors[] = { c.toScreen ? m_Device.GetBackBufferColorSurface() : target.GetColorSurface(),
                                        other.GetColorSurface() };
        RenderSurfaceBase* depth = c.otherDepth ? other.GetDepthSurface() : target.GetDepthSurface();
        // With a count of 1 the second entry of the array is left out, so both kinds of binding
        // can use the same array.
        RenderTexture::SetActiveMultiple(c.secondColor ? 2 : 1, colors, depth, c.toScreen ? nullptr : &target, 0, -1, 0, 0);

        camera.Clear(false);
        // The count must fall back to one: in the first row a second colour still bound would be
        // drawn into as well.
        EXPECT_EQ(m_Device.GetActiveRenderTargetCount(), 1);
        EXPECT_EQ(m_Device.GetActiveRenderColorSurface(0), colors[0]);
        // The depth is compared with the camera's own and not with the one bound above, which
        // belongs to the other texture in the last two rows.
        EXPECT_EQ(m_Device.GetActiveRenderDepthSurface(), c.toScreen ? m_Device.GetBackBufferDepthSurface() : target.GetDepthSurface());
    }
}

// A script that drew into another mip level or slice of the camera's texture
// leaves the same surfaces bound: the clear must still bind the camera's own
// level and slice, or the camera draws into the script's image.
TEST_F(CameraTargetBuffersTest, AClearBindsItsTargetAgainAfterAnotherLevelOrSliceOfIt)
{
    struct Case
    {
        const char* name;
        int32_t dimension;
        int32_t mip;
        // The value -1 binds the whole array at once, which also differs from the single slice 0 a
        // camera draws into.
        int32_t slice;
    };
    const Case cases[] = {
        { "a lower mip level", kTexDim2D, 2, 0 },
        { "another slice of an array", kTexDim2DArray, 0, 2 },
        { "every slice of an array", kTexDim2DArray, 0, -1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderTexture& target = NewTexture(32, 32);
        // The shape is settled before the camera takes the texture, since setting a target creates
        // its surfaces.
        target.SetDimension(c.dimension);
        // Four slices, so that slice 2 of the second row exists.
        if (c.dimension == kTexDim2DArray)
            target.SetVolumeDepth(4);
        // Mip levels are needed in the first row alone: 32 pixels halve to 16 and then to 8 at
        // level 2.
        target.SetUseMipMap(c.mip > 0);
        Camera& camera = Make();
        camera.SetTargetTexture(&target);
        target.Create();
        // The script's binding. It uses the same surface objects as the camera's, so comparing
        // surfaces cannot tell them apart; level and slice have to be compared too.
        ASSERT_TRUE(RenderTexture::SetActive(&target, c.mip, -1, c.slice, 0));
        ASSERT_EQ(m_Device.GetActiveMipLevel(), c.mip);

        camera.Clear(false);
        EXPECT_EQ(m_Device.GetActiveRenderColorSurface(0), target.GetColorSurface());
        // The camera draws into level 0, no cube face and slice 0. In each row the level or the
        // slice differed from that before the clear.
        EXPECT_EQ(m_Device.GetActiveMipLevel(), 0);
        EXPECT_EQ(m_Device.GetActiveCubeFace(), -1);
        EXPECT_EQ(m_Device.GetActiveDepthSlice(), 0);
    }
}
