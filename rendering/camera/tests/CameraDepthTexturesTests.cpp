// The textures a camera renders before its scene: which of them, their
// passes with the command buffers around them, the global textures naming
// them, the built-in types command buffers resolve to them, and their return
// to the temporary pool.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/camera/CameraDepthTextureChoice.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/shadows/ForwardShadowHooks.h"
#include "rendering/camera/tests/CameraRenderProbe.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/scripts/ScriptObjectLifetime.h"

namespace
{
    // Passed to GetBuiltinRenderTexture; the "types 3/4" trace entries carry the same two numbers,
    // so both have to change together.
    constexpr int32_t kBuiltinDepth = 3, kBuiltinDepthNormals = 4;

    // Null gives "none", so a trace can record that a texture or target is absent.
    std::string NameOf(const Texture* texture) { return texture != nullptr ? texture->GetName() : "none"; }

    // The same list RenderTrace() hands out elsewhere, which puts the hooks' entries in one order
    // with "clear 7" and "draw Camera", entries the hooks here do not write.
    std::vector<std::string>& Trace() { return RenderTrace(); }

    // Has file scope because the shadowsEnabled hook is a lambda without captures and cannot reach
    // the fixture. The constructor resets it so no value carries over from an earlier test.
    bool s_ShadowsEnabled = false;

    // Whoever calls this has to destroy the shader with Object::DestroyAndUnregister, as the
    // fixture's destructor and the ODS test do.
    Shader* NewShader(const char* name)
    {
        auto* shader = static_cast<Shader*>(
            Object::CreateOfType(Shader::GetTypeInfo(), &Shader::GetTypeInfo(), 0, MemLabelId::Shader, kCreateObjectDefault));
        shader->SetName(name);
        return shader;
    }

    // Runs a camera against a recording device and hooks that write trace entries instead of
    // drawing. Device caps, render hooks, shadow hooks and two manager slots are process-wide, so
    // the fixture copies them in its member initialisers, changes them in the constructor body and
    // puts them back in the destructor.
    class CameraDepthTexturesTest : public testing::Test
    {
    public:
        // By the time this body runs the m_Saved members already hold the earlier globals, so
        // everything may be overwritten here. Settings, shader and camera manager are in place
        // before the camera is made at the end.
        CameraDepthTexturesTest()
        {
            FillLavapipeCaps(GetGraphicsCaps());
            GetGraphicsCaps().formatUsage[52] = kColorUsage; // the ODS world texture's float colour
            // The starting point for each test; the case table of the first test switches it off
            // for one row.
            GetGraphicsCaps().hasDepthTextures = true;
            GetGraphicsCaps().hasDeferredRendering = true;
            GetGraphicsCaps().defaultFormats[kDefaultFormatDepth] = 92;
            // An existing pool is used as it is. One made here is remembered in m_OwnsBuffers, so
            // the destructor destroys the pool just in that case.
            if (GetRenderBufferManager() == nullptr)
            {
                RenderBufferManager::Create();
                m_OwnsBuffers = true;
            }
            // A pool that was there before may have textures out already; TakenTextures()
            // subtracts this baseline.
            m_TakenBefore = GetRenderBufferManager()->GetTakenTextureCount();
            // The context now points at members of this fixture, so the destructor has to replace
            // both pointers before those members are gone.
            SetManagerInContext(ManagerContext::kQualitySettings, &m_Quality);
            SetManagerInContext(ManagerContext::kGraphicsSettings, &m_Settings);
            // Has to come before SetDepthNormalsShader, which reads this shader's instance ID.
            m_DepthNormalsShader = NewShader("DepthNormals");
            SetDepthNormalsShader(1);
            CreateCameraManager();
            // Their first lookup logs every managed class it misses; tests count their own messages only.
            GetCoreScriptingClasses();
            Trace().clear();
            s_ShadowsEnabled = false;
            CameraRenderHooks& hooks = GetCameraRenderHooks();
            // Events up to the one after the depth-normals texture are logged by number. The last
            // event logs what types 3 and 4 resolve to at that moment, because the camera has let
            // its textures go once Render returns. Events in between are dropped, which keeps the
            // expected traces short.
            hooks.executeCameraEvent = [](Camera& camera, int32_t event) {
                if (event <= kCameraEventAfterDepthNormalsTexture)
                    Trace().push_back("event " + std::to_string(event));
                else if (event == kCameraEventAfterEverything)
                    Trace().push_back("types 3/4: " + NameOf(camera.GetBuiltinRenderTexture(kBuiltinDepth)) + ", " +
                                      NameOf(camera.GetBuiltinRenderTexture(kBuiltinDepthNormals)));
            };
            // Draws nothing, but names the target bound at the time of the call. A pass run
            // without its texture bound would therefore show up under another name or as "none".
            hooks.renderDepthTexturePass = [](Camera&, CullResults&) { Trace().push_back("depth pass into " + NameOf(RenderTexture::GetActive(0))); };
            // Logs the shader it is handed as well as the target, which lets the ODS test tell its
            // own shader from the Diffuse fallback.
            hooks.renderReplacementTexturePass = [](Camera&, CullResults&, Shader& shader) {
                Trace().push_back(std::string(shader.GetName()) + " pass into " + NameOf(RenderTexture::GetActive(0)));
            };
            GetForwardShadowHooks().shadowsEnabled = [] { return s_ShadowsEnabled; };
            m_Camera = &MakeSceneCamera();
            GetCameraManagerPtr()->SetCurrentCameraID(m_Camera->GetInstanceID());
        }
        // Undoes the constructor roughly in reverse: the camera goes while its manager still
        // exists, and the hooks and caps are restored last. The body runs before any member is
        // destroyed, so the recording device is still current throughout.
        ~CameraDepthTexturesTest() override
        {
            DestroyCamera(*m_Camera);
            DestroyCameraManager();
            Object::DestroyAndUnregister(m_DepthNormalsShader);
            SetManagerInContext(ManagerContext::kGraphicsSettings, m_SavedSettings);
            SetManagerInContext(ManagerContext::kQualitySettings, m_SavedQuality);
            if (m_OwnsBuffers)
                RenderBufferManager::Destroy();
            GetForwardShadowHooks() = m_SavedShadowHooks;
            GetCameraRenderHooks() = m_SavedHooks;
            GetGraphicsCaps() = m_SavedCaps;
        }

        // Writes straight into m_Settings through the const reference, hence the cast. In the case
        // table, mode 1 lets the depth-normals texture be drawn and mode 0 turns it off.
        void SetDepthNormalsShader(int32_t mode)
        {
            BuiltinShaderSettings& settings = const_cast<BuiltinShaderSettings&>(m_Settings.GetBuiltinShaderSettings(GraphicsSettings::kDepthNormals));
            settings.mode = mode;
            settings.shader = m_DepthNormalsShader->GetInstanceID();
        }

        // Runs one complete render and returns its trace, leaving the shared list empty for the
        // next call. The cull result's shadowCasters keeps its default, which the screen-space
        // shadows case relies on to count as having casters.
        std::vector<std::string> Render()
        {
            CullResults results;
            results.valid = true;
            Trace().clear();
            m_Camera->Render(results, m_Sheet, nullptr, Camera::kSetupViewport, m_Perform, nullptr, nullptr);
            // As the loops' clear would: the camera's target is bound again before the textures go back.
            RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
            std::vector<std::string> trace;
            trace.swap(Trace());
            return trace;
        }

        // The subtraction is unsigned: falling below the baseline gives a huge number rather than
        // a negative one, so comparing with 0 still fails.
        size_t TakenTextures() const { return GetRenderBufferManager()->GetTakenTextureCount() - m_TakenBefore; }

        // Members are initialised in the order they are declared, before the constructor body.
        // These copies must stay default initialisers: taken inside the body after
        // FillLavapipeCaps, for example, they would save the test's own values.
        GraphicsCaps m_SavedCaps = GetGraphicsCaps();
        CameraRenderHooks m_SavedHooks = GetCameraRenderHooks();
        ForwardShadowHooks m_SavedShadowHooks = GetForwardShadowHooks();
        Object* m_SavedQuality = ManagerContextTryGet(ManagerContext::kQualitySettings);
        Object* m_SavedSettings = ManagerContextTryGet(ManagerContext::kGraphicsSettings);
        QualitySettings m_Quality{ MemLabelId::Default };
        GraphicsSettings m_Settings{ MemLabelId::Default };
        Shader* m_DepthNormalsShader = nullptr;
        // Declared before m_Scope, which refers to it. Destruction runs the other way round, so
        // the scope ends while the device is still alive.
        ClearRecordingDevice m_Device;
        CurrentGfxDeviceScope m_Scope{ m_Device };
        // Gives the camera its size: the global textures test expects a width of 64, and the first
        // test's limit of 2 lies below both sides.
        ScreenSizeScope m_Screen{ 64, 32 };
        GlobalShaderState m_Sheet{ MemLabelId::Shader };
        TracingPerformRender m_Perform;
        Camera* m_Camera = nullptr;
        bool m_OwnsBuffers = false;
        size_t m_TakenBefore = 0;
    };

    using Trace_t = std::vector<std::string>;
    // What the last event's hook writes when neither type resolves to a texture.
    const std::string kNoTypes = "types 3/4: none, none";
}

// Each row sets all the inputs it depends on, so nothing from the row before decides its result.
// The whole trace is compared, which checks the order of clears, events and passes as well as the
// choice of textures.
TEST_F(CameraDepthTexturesTest, TheModeThePathAndScreenSpaceShadowsChooseTheTexturesRenderedBeforeTheScene)
{
    // One block per texture: its clear, the event before the pass, the pass, then the event after
    // it. The pass stands between the events because command buffers attached there must run
    // around it.
    const Trace_t depth = { "clear 7", "event 0", "depth pass into Camera DepthTexture", "event 1" };
    const Trace_t normals = { "clear 7", "event 2", "DepthNormals pass into Camera DepthNormalsTexture", "event 3" };
    // Strings the texture blocks together in the order given, then adds the scene's draw and the
    // types line. With both blocks that is 4 + 4 + 2 = 10 entries; with none, just the last two.
    const auto join = [](std::initializer_list<Trace_t> parts, const std::string& types) {
        Trace_t trace;
        for (const Trace_t& part : parts)
            trace.insert(trace.end(), part.begin(), part.end());
        trace.push_back("draw Camera");
        trace.push_back(types);
        return trace;
    };
    struct Case
    {
        const char* name;
        // Bit 1 asks for depth and bit 2 for depth-normals, so 3 asks for both. In the path field,
        // 1 is forward and 3 is deferred.
        uint32_t mode;
        int32_t path;
        bool screenSpaceShadows;
        int32_t depthNormalsMode;
        bool depthTextures;
        bool texturesCanBeMade;
        Trace_t trace;
    };
    const Case cases[] = {
        // First, before the pool holds textures it could lend again. Drawn
        // anyway, the passes would land in the target bound before.
        { "textures that cannot be made", 3, 1, false, 1, true, false, join({}, kNoTypes) },
        { "forward, none", 0, 1, false, 1, true, true, join({}, kNoTypes) },
        { "forward, depth", 1, 1, false, 1, true, true, join({ depth }, "types 3/4: Camera DepthTexture, none") },
        { "forward, depth-normals", 2, 1, false, 1, true, true, join({ normals }, "types 3/4: none, Camera DepthNormalsTexture") },
        { "forward, both", 3, 1, false, 1, true, true, join({ depth, normals }, "types 3/4: Camera DepthTexture, Camera DepthNormalsTexture") },
        { "forward, screen-space shadows", 0, 1, true, 1, true, true, join({ depth }, "types 3/4: Camera DepthTexture, none") },
        { "deferred asking depth-normals gets depth", 2, 3, false, 1, true, true, join({ depth }, "types 3/4: Camera DepthTexture, none") },
        { "depth-normals setting disabled", 2, 1, false, 0, true, true, join({}, kNoTypes) },
        { "no depth textures on the device", 3, 1, true, 1, false, true, join({}, kNoTypes) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Camera->SetDepthTextureMode(c.mode);
        m_Camera->SetRenderingPath(c.path);
        // Cascades and the shadow hook are switched together, since the depth texture is gathered
        // for shadows only when both are on; the next test takes them apart.
        m_Settings.GetTierSettings(GetGraphicsCaps().activeTier).useCascadedShadowMaps = c.screenSpaceShadows;
        s_ShadowsEnabled = c.screenSpaceShadows;
        SetDepthNormalsShader(c.depthNormalsMode);
        GetGraphicsCaps().hasDepthTextures = c.depthTextures;
        // A limit of 2 is smaller than the 64 by 32 camera, so making its textures fails; 4096
        // leaves ample room.
        GetGraphicsCaps().maxRenderTextureSize = c.texturesCanBeMade ? 4096 : 2;
        // The camera's own clear belongs to the loops, which this render leaves out.
        EXPECT_EQ(Render(), c.trace);
        EXPECT_EQ(TakenTextures(), 0u) << "every texture went back to the pool with the render's end";
    }
}

// The first row has everything on and each later row turns one condition off. The depth mode is
// never set here, so a depth pass can come from the shadows alone.
TEST_F(CameraDepthTexturesTest, ScreenSpaceShadowsAddTheDepthTextureOnlyWhenEverySettingGathersThem)
{
    struct Case
    {
        const char* name;
        bool cascades;
        int32_t screenSpaceShadowsMode;
        uint8_t shadowCasters;
        bool shadowsEnabled;
        bool depth;
    };
    const Case cases[] = {
        { "all set", true, 1, 1, true, true },
        { "no cascades", false, 1, 1, true, false },
        { "screen-space shadows disabled", true, 0, 1, true, false },
        { "the cull has no shadow casters", true, 1, 0, true, false },
        { "shadows not drawn", true, 1, 1, false, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Settings.GetTierSettings(GetGraphicsCaps().activeTier).useCascadedShadowMaps = c.cascades;
        const_cast<BuiltinShaderSettings&>(m_Settings.GetBuiltinShaderSettings(GraphicsSettings::kScreenSpaceShadows)).mode =
            c.screenSpaceShadowsMode;
        s_ShadowsEnabled = c.shadowsEnabled;
        // Render() offers no way to set shadowCasters, so the test builds its own cull result and
        // repeats the same steps, including the unbinding afterwards.
        CullResults results;
        results.valid = true;
        results.shadowCasters = c.shadowCasters;
        Trace().clear();
        m_Camera->Render(results, m_Sheet, nullptr, Camera::kSetupViewport, m_Perform, nullptr, nullptr);
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        // Looks for the one pass instead of comparing the whole trace, as the order is covered by
        // the test above.
        const bool drawn = std::find(Trace().begin(), Trace().end(), "depth pass into Camera DepthTexture") != Trace().end();
        EXPECT_EQ(drawn, c.depth);
    }
}

// The globals outlive the camera's hold on the textures: after the render the sheet still resolves
// all four names, while the camera's own lookup gives null.
TEST_F(CameraDepthTexturesTest, TheTexturesAreGlobalAsCameraAndLastCameraTexturesAndStayBoundAfterTheRender)
{
    m_Camera->SetDepthTextureMode(3);
    Render();
    // Each texture is published under two names, and both must lead to the same texture.
    const char* const names[][2] = { { "_CameraDepthTexture", "Camera DepthTexture" },
                                     { "_LastCameraDepthTexture", "Camera DepthTexture" },
                                     { "_CameraDepthNormalsTexture", "Camera DepthNormalsTexture" },
                                     { "_LastCameraDepthNormalsTexture", "Camera DepthNormalsTexture" } };
    for (const auto& name : names)
        EXPECT_EQ(NameOf(m_Sheet.GetTexture(FastPropertyName(name[0]))), name[1]) << name[0];
    const Texture* depth = m_Sheet.GetTexture(FastPropertyName("_CameraDepthTexture"));
    // Stops the test here on null, because the lines below dereference the pointer.
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(static_cast<const RenderTexture*>(depth)->GetDescriptor().width, 64) << "the camera's size";
    EXPECT_EQ(static_cast<const RenderTexture*>(depth)->GetDescriptor().graphicsFormat, kGraphicsFormatNone) << "depth only";
    EXPECT_EQ(m_Camera->GetBuiltinRenderTexture(kBuiltinDepth), nullptr) << "the camera lets them go with the render";
}

// Forces two updates within one render. The second must return what the first took before it takes
// its own textures, or the first pair would never go back to the pool.
TEST_F(CameraDepthTexturesTest, ATextureStillHeldAtTheNextUpdateGoesBackToThePoolFirst)
{
    m_Camera->SetDepthTextureMode(3);
    // Statics, because the probe's callback captures nothing and still needs the camera and the
    // sheet.
    static Camera* s_Camera = nullptr;
    static GlobalShaderState* s_Sheet = nullptr;
    s_Camera = m_Camera;
    s_Sheet = &m_Sheet;
    // An update from inside the render, before the render's own one.
    AddCameraEventProbe(*m_Camera, "probe").onPreRender = [](CameraEventProbe&) {
        CullResults results;
        s_Camera->UpdateDepthTextures(results, *s_Sheet);
    };
    const Trace_t trace = Render();
    // One pass from the probe's update and one from the render's own.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "depth pass into Camera DepthTexture"), 2);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "DepthNormals pass into Camera DepthNormalsTexture"), 2);
    EXPECT_EQ(TakenTextures(), 0u) << "the first update's textures were handed back by the second";
}

// A script after the scene reaches the textures as the global textures naming
// them, may clear their hide flags and destroy them: the camera's later events
// find none, and the render gives none back.
TEST_F(CameraDepthTexturesTest, TexturesAScriptDestroysAfterTheSceneAreNeitherResolvedNorReturned)
{
    m_Camera->SetDepthTextureMode(3);
    static GlobalShaderState* s_Sheet = nullptr;
    s_Sheet = &m_Sheet;
    AddCameraEventProbe(*m_Camera, "probe").onPostRender = [](CameraEventProbe&) {
        // Unbinds the current target first, so that neither texture is the active one when it is
        // destroyed.
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        for (const char* name : { "_CameraDepthTexture", "_CameraDepthNormalsTexture" })
        {
            Texture* texture = s_Sheet->GetTexture(FastPropertyName(name));
            // A failure here leaves only the callback; the render around it carries on.
            ASSERT_NE(texture, nullptr) << name;
            texture->SetHideFlags(0);
            ScriptingExceptionPtr exception;
            ScriptingDestroyObjectImmediate(texture, exception);
        }
    };
    const Trace_t trace = Render();
    // The types line is written at the last event, after the callback has destroyed both textures.
    // Finding "none, none" shows the camera looks its textures up again instead of handing out
    // stale pointers.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), kNoTypes), 1);
    // Makes the pool go through what it holds before the count, so a destroyed texture wrongly
    // handed back could surface here.
    GetRenderBufferManager()->GarbageCollect(15);
    EXPECT_EQ(TakenTextures(), 0u);
}

// The keyword needs three things at once: soft particles in the quality settings, a perspective
// camera, and depth to read. That depth is either a rendered depth texture or a deferred path, as
// in the last row, where mode 0 asks for nothing. Depth-normals alone, mode 2 in forward, does not
// count.
TEST_F(CameraDepthTexturesTest, SoftParticlesReadTheDepthOfPerspectiveCamerasThatRenderOrDeferItOnly)
{
    struct Case
    {
        const char* name;
        bool orthographic;
        bool qualitySoftParticles;
        uint32_t mode;
        int32_t path;
        bool keyword;
    };
    const Case cases[] = {
        { "forward with a depth texture", false, true, 1, 1, true },
        { "forward without one", false, true, 2, 1, false },
        { "quality level without soft particles", false, false, 1, 1, false },
        { "orthographic", true, true, 1, 1, false },
        { "deferred", false, true, 0, 3, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Switched on before each row, so the rows expecting false prove that the render turns it
        // off and does not merely leave it alone.
        m_Sheet.GetKeywords().Enable(kKeywordSoftParticlesOn); // left by another camera
        m_Camera->SetOrthographic(c.orthographic);
        m_Quality.SetSoftParticles(c.qualitySoftParticles);
        m_Camera->SetDepthTextureMode(c.mode);
        m_Camera->SetRenderingPath(c.path);
        Render();
        EXPECT_EQ(m_Sheet.GetKeywords().IsEnabled(kKeywordSoftParticlesOn), c.keyword);
    }
}

// Calls the choice function directly, without a camera or the fixture, to reach combinations such
// as a deferred camera that cannot render.
TEST(CameraDepthTextureChoice, TheKeywordStaysForDeferredCamerasThatCannotRenderAndNoTextureIsChosenThen)
{
    struct Case
    {
        const char* name;
        CameraDepthTextureRequest request;
        uint32_t textures;
        bool keyword;
    };
    // The request's second value is the deferred path and its last says whether the camera can
    // render. In the last row the mode is 2 | 4 = 6: deferred turns the depth-normals request into
    // depth and drops the 4, leaving kCameraDepthTexture alone.
    const Case cases[] = {
        { "deferred, cannot render", { 3, true, true, false, false }, 0, true },
        { "forward, cannot render", { 3, false, true, true, false }, 0, false },
        { "forward, other mode bits only", { 4 | 8, false, true, false, true }, 0, false },
        { "deferred keeps other bits out", { 2 | 4, true, false, false, true }, kCameraDepthTexture, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CameraDepthTextureChoice choice = ChooseCameraDepthTextures(c.request);
        EXPECT_EQ(choice.textures, c.textures);
        EXPECT_EQ(choice.softParticlesKeyword, c.keyword);
    }
}

// With the stereo cubemap keyword on, the camera draws an ODS world texture between the same
// events, 2 and 3, as the depth-normals texture. Types 3 and 4 do not resolve to it, so each trace
// ends in kNoTypes.
TEST_F(CameraDepthTexturesTest, AStereoCubemapFaceGetsTheODSWorldTextureWithTheShaderItFindsOrDiffuse)
{
    // A registry of the test's own decides which shader names can be found. The earlier one is
    // kept so the context can be given it back at the end.
    ShaderNameRegistry registry(MemLabelId::Default);
    Object* savedRegistry = ManagerContextTryGet(ManagerContext::kShaderNameRegistry);
    SetManagerInContext(ManagerContext::kShaderNameRegistry, &registry);
    Shader* ods = NewShader("Hidden/Internal-ODSWorldTexture");
    Shader* diffuse = NewShader("Diffuse");
    const Trace_t drawnWith[2] = {
        { "clear 7", "event 2", "Hidden/Internal-ODSWorldTexture pass into Camera ODSWorldTexture", "event 3", "draw Camera", kNoTypes },
        { "clear 7", "event 2", "Diffuse pass into Camera ODSWorldTexture", "event 3", "draw Camera", kNoTypes },
    };
    struct Case
    {
        const char* name;
        bool odsRegistered;
        bool diffuseRegistered;
        const Trace_t* trace;
        // Messages logged per failed lookup of the ODS shader. Falling back to Diffuse still
        // counts as one.
        size_t errors;
    };
    const Trace_t nothing = { "draw Camera", kNoTypes };
    // The row without shaders has to come first: the sheet is shared by all rows and a global
    // texture stays bound after a render, so a later position would find the texture of an earlier
    // row.
    const Case cases[] = {
        { "no shader at all", false, false, &nothing, 1 },
        { "its own shader", true, true, &drawnWith[0], 0 },
        { "Diffuse instead", false, true, &drawnWith[1], 1 },
    };
    // Set once, and it has to hold through all six renders below.
    m_Sheet.GetKeywords().Enable(kKeywordStereoCubemapRenderOn);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh camera looks its shader up again.
        DestroyCamera(*m_Camera);
        // Stored back in m_Camera so that the fixture's destructor destroys the camera of the last
        // row.
        m_Camera = &MakeSceneCamera();
        GetCameraManagerPtr()->SetCurrentCameraID(m_Camera->GetInstanceID());
        // Registering a shader under another name hides it from the lookup while the shader itself
        // stays alive for the next rows.
        registry.SetShaderName(ods->GetInstanceID(), c.odsRegistered ? "Hidden/Internal-ODSWorldTexture" : "Other/ODS");
        registry.SetShaderName(diffuse->GetInstanceID(), c.diffuseRegistered ? "Diffuse" : "Other/Diffuse");
        LogCapture log;
        EXPECT_EQ(Render(), *c.trace);
        // A shader found by the first render is kept, so this one looks nothing up. If none was
        // found there is nothing to keep, and the lookup fails and logs again.
        EXPECT_EQ(Render(), *c.trace) << "again, with the shader it stored";
        // Two renders without any shader give 1 * 2 = 2 messages, the Diffuse fallback 1 * 1 = 1,
        // and its own shader 0. The assertion also guards the access to the first entry below.
        ASSERT_EQ(log.entries().size(), c.errors * (c.diffuseRegistered ? 1 : 2)) << "said once per lookup";
        if (c.errors != 0)
        {
            EXPECT_EQ(log.entries()[0].message, "Unable to find ODSWorldTexture shader");
        }
        // Compares two booleans that must differ: the global texture is set exactly when the row
        // expects a pass.
        EXPECT_NE(m_Sheet.GetTexture(FastPropertyName("_CameraODSWorldTexture")) != nullptr, c.trace == &nothing);
        EXPECT_EQ(TakenTextures(), 0u);
    }
    // The context must stop pointing at the local registry before it goes out of scope.
    SetManagerInContext(ManagerContext::kShaderNameRegistry, savedRegistry);
    Object::DestroyAndUnregister(ods);
    Object::DestroyAndUnregister(diffuse);
}
