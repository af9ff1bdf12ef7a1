// Blits with the built-in blit materials: the materials made from their
// shaders, the material a pair of textures calls for, and the passes drawn.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/math/DrawTransformType.h"
#include "core/math/Matrix4x4f.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/math/Vector3f.h"
#include "graphics/device/HDROutputSettings.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/managers/ManagerContext.h"
#include "graphics/textures/RenderBufferManager.h"
#include "objects/gameobjects/GameObject.h"
#include "rendering/camera/CameraBlit.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/CameraScreenHooks.h"
#include "rendering/camera/tests/CameraRenderProbe.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/RenderTargetIdentifier.h"
#include "rendering/context/commands/CommandBufferExecution.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/scripts/ScriptObjectLifetime.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"

namespace
{
    // Lets the device below read the keywords of the fixture's global state; SetUp fills it in
    // before a pass is applied.
    const GlobalShaderState* s_Sheet = nullptr;

    // Its buffers take the blit quad; pass applications are counted, and the
    // stereo changes are traced with the keyword each pass is drawn with; the
    // world matrix and winding of the last pass are kept.
    class PassCountingDevice : public RenderTargetDevice
    {
    public:
        // Copies the state at the moment a pass is applied, because the blit may put it back
        // before the test looks. One entry is added to passTargets per pass, so index 3 is the
        // fourth pass.
        void IncrementSetPassCalls() override
        {
            ++passes;
            passTargets.push_back(GetActiveRenderColorSurface(0));
            worldAtPass = *GetWorldMatrix();
            flippedAtPass = flipped;
            const ShaderKeywordSet& keywords = s_Sheet->GetKeywords();
            // Instancing is asked first, so a pass with both keywords on is traced as instancing.
            trace.push_back(keywords.IsEnabled(kKeywordStereoInstancingOn) ? "pass instancing"
                            : keywords.IsEnabled(kKeywordSinglePassStereo) ? "pass double-wide"
                                                                            : "pass");
        }
        // Keeps the first colour surface and the cube face of every binding in order, which is how
        // the tests see whether and where a blit bound its target.
        void SetRenderTargets(const RenderTargetSetup& setup) override
        {
            RenderTargetDevice::SetRenderTargets(setup);
            targets.push_back({ setup.color[0], setup.cubeFace });
        }
        void SetSinglePassStereo(int32_t mode) override
        {
            // A mode equal to the current one leaves no entry, so the trace shows changes alone.
            // The comparison has to come before the base call, which stores the new mode.
            if (mode != GetSinglePassStereo())
                trace.push_back("stereo " + std::to_string(mode));
            RenderTargetDevice::SetSinglePassStereo(mode);
        }
        // Unlike the mode, the eye is traced on every call, even if it stays the same.
        void SetStereoActiveEye(int32_t eyeMask) override
        {
            trace.push_back("eye " + std::to_string(eyeMask));
            RenderTargetDevice::SetStereoActiveEye(eyeMask);
        }
        // Sub-pass 0 puts the device inside a native render pass and -1 puts it outside, with no
        // real pass begun.
        void EnterNativeRenderPass(bool inside) { m_CurrentSubPass = inside ? 0 : -1; }
        void SetFrontFaceFlip(bool flip) override { flipped = flip; }

        // Set back to 0 by PassesApplied; the lists below keep growing until a test clears them.
        int32_t passes = 0;
        bool flipped = false, flippedAtPass = false;
        Matrix4x4f worldAtPass;
        std::vector<std::pair<RenderSurfaceBase*, int32_t>> targets;
        std::vector<RenderSurfaceBase*> passTargets;
        std::vector<std::string> trace;
    };

    // The main display's HDR output as the screen layer reports it; null: no HDR display.
    HDROutputSettings* s_MainDisplayHDR = nullptr;
    // Stands in for the screen layer through the displayHDROutput hook. The surface is compared by
    // address with the current device's back buffer, so a render texture gets null whatever
    // s_MainDisplayHDR holds.
    const HDROutputSettings* MainDisplayHDR(const RenderSurfaceBase& surface)
    {
        return &surface == GetGfxDevice()->GetBackBufferColorSurface() ? s_MainDisplayHDR : nullptr;
    }

    // Each blit shader here has its own pass count, so the passes drawn tell which material ran.
    struct BlitShader
    {
        // The built-in material's index, by which GetBlitMaterial finds it and m_Registered
        // remembers it.
        int32_t index;
        const char* name;
        int32_t passes;
    };
    // The counts have to stay different from one another, or a test could not tell two materials
    // apart. Sums are used too: 3 + 5 passes are the depth copy's followed by the tone mapping's.
    const BlitShader kShaders[] = {
        { kBlitMaterialCopy, "Hidden/BlitCopy", 1 },
        { kBlitMaterialTexArraySlice, "Hidden/VR/BlitTexArraySlice", 2 },
        { kBlitMaterialCopyDepth, "Hidden/BlitCopyDepth", 3 },
        { kBlitMaterialTex2DToTexArraySlice, "Hidden/VR/BlitFromTex2DToTexArraySlice", 4 },
        { kBlitMaterialCopyHDRTonemap, "Hidden/BlitCopyHDRTonemap", 5 },
    };

    // Gives every test its own shader name registry and an empty blit material cache. The shaders
    // are not registered in SetUp, so a test can also look at blits without them.
    class CameraBlitTest : public MaterialTest
    {
    protected:
        void SetUp() override
        {
            MaterialTest::SetUp();
            // Must be asked before the state is created on the next line; TearDown destroys the
            // state just when there was none before.
            m_OwnsState = GetGlobalShaderState() == nullptr;
            m_State = CreateGlobalShaderState();
            m_Registry = &New<ShaderNameRegistry>();
            // The old registry is kept before it is replaced, so TearDown can hand it back.
            m_SavedRegistry = ManagerContextTryGet(ManagerContext::kShaderNameRegistry);
            SetManagerInContext(ManagerContext::kShaderNameRegistry, m_Registry);
            // A material cached by an earlier test would otherwise be returned in place of one
            // made from this registry.
            ResetBlitMaterialCache();
            s_Sheet = m_State;
            GetCameraScreenHooks().displayHDROutput = &MainDisplayHDR;
        }
        void TearDown() override
        {
            // Asking for a material makes it if no test has, so those of all registered shaders
            // pass through Track before the cache forgets them. Indices that were not registered
            // are skipped, since asking for one logs an error.
            for (int32_t index = 0; index < kBuiltinBlitMaterialCount; ++index)
            {
                if (m_Registered[index])
                    Track(GetBlitMaterial(index));
            }
            ResetBlitMaterialCache();
            // The textures are destroyed while the device and its scope, which are members, still
            // exist.
            for (RenderTexture* texture : m_Textures)
                Object::DestroyAndUnregister(texture);
            SetManagerInContext(ManagerContext::kShaderNameRegistry, m_SavedRegistry);
            GetCameraScreenHooks() = m_SavedScreenHooks;
            s_MainDisplayHDR = nullptr;
            if (m_OwnsState)
                DestroyGlobalShaderState();
            MaterialTest::TearDown();
        }

        // Loads each shader of the table with as many equal passes as its count says, then enters
        // its ID under the name the blit code looks for. Until this has run, GetBlitMaterial finds
        // no shader.
        void RegisterBlitShaders()
        {
            for (const BlitShader& blit : kShaders)
            {
                std::vector<SerializedPass> passes;
                for (int32_t i = 0; i < blit.passes; ++i)
                    passes.push_back(NormalPass("Copy"));
                SerializedShader parsed = Named(blit.name, { SubShaderOf(passes) });
                parsed.m_PropInfo.m_Props.push_back(Declared("_MainTex", kDeclaredTexture, {}));
                Shader& shader = LoadQuietly(parsed);
                m_Registry->SetShaderName(shader.GetInstanceID(), blit.name);
                m_Registered[blit.index] = true;
            }
        }
        // Makes an 8 by 8 texture that m_Textures keeps for TearDown to destroy. In these tests
        // dimension 2 is a flat texture, 4 a cube and 5 an array, which gets two slices so that
        // there is a slice 1 to blit into.
        RenderTexture& NewTexture(int32_t dimension, bool depthOnly = false)
        {
            auto* texture = static_cast<RenderTexture*>(Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0,
                                                                             MemLabelId::Texture, kCreateObjectDefault));
            texture->SetWidth(8);
            texture->SetHeight(8);
            texture->SetDimension(dimension);
            if (dimension == 5)
                texture->SetVolumeDepth(2);
            if (depthOnly)
            {
                // With no colour format and a depth format set, the blit takes the texture for a
                // depth source.
                texture->SetGraphicsFormat(kGraphicsFormatNone);
                texture->SetDepthStencilFormat(92);
            }
            m_Textures.push_back(texture);
            return *texture;
        }
        // Reading sets the count back to 0, so a check covers the passes since the last one.
        // Calling it twice for the same blit gives 0 the second time.
        int32_t PassesApplied()
        {
            const int32_t count = m_Device.passes;
            m_Device.passes = 0;
            return count;
        }

        PassCountingDevice m_Device;
        CurrentGfxDeviceScope m_Scope{ m_Device };
        GlobalShaderState* m_State = nullptr;
        const Vector2f m_One{ 1.0f, 1.0f };
        const Vector2f m_Zero{ 0.0f, 0.0f };

    private:
        ShaderNameRegistry* m_Registry = nullptr;
        Object* m_SavedRegistry = nullptr;
        bool m_OwnsState = false;
        // Copied while the fixture is constructed, which is before SetUp replaces the hook.
        CameraScreenHooks m_SavedScreenHooks = GetCameraScreenHooks();
        bool m_Registered[kBuiltinBlitMaterialCount] = {};
        std::vector<RenderTexture*> m_Textures;
    };
}

TEST_F(CameraBlitTest, ABlitMaterialIsMadeOnceFromItsShaderAndAgainAfterItWasDestroyed)
{
    // No shader is registered yet, so the answer is null with an error in the log. The failure is
    // not remembered: after registering, the same call succeeds.
    EXPECT_EQ(GetBlitMaterial(kBlitMaterialCopy), nullptr);
    EXPECT_EQ(m_Log.Count("Unable to blit. Shader is not yet initialized!"), 1);

    RegisterBlitShaders();
    Material* first = GetBlitMaterial(kBlitMaterialCopy);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetName(), "Hidden/BlitCopy");
    EXPECT_EQ(first->GetHideFlags(), 61u);
    // The second request returns the same object, so the material is not made anew for each blit.
    EXPECT_EQ(GetBlitMaterial(kBlitMaterialCopy), first);
    EXPECT_NE(GetBlitMaterial(kBlitMaterialCopyDepth), first);

    // Destroyed behind the cache's back: the next request has to notice and make a new material,
    // not return the dead one.
    Object::DestroyAndUnregister(first);
    Material* second = GetBlitMaterial(kBlitMaterialCopy);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetShader(), GetBlitMaterial(kBlitMaterialCopy)->GetShader());
}

TEST_F(CameraBlitTest, TheTexturesChooseTheBlitMaterial)
{
    RegisterBlitShaders();
    RenderTexture& flat = NewTexture(2);
    RenderTexture& flatTarget = NewTexture(2);
    RenderTexture& depth = NewTexture(2, true);
    RenderTexture& array = NewTexture(5);
    RenderTexture& arrayTarget = NewTexture(5);
    struct Case
    {
        const char* name;
        RenderTexture* source;
        RenderTexture* destination;
        // A source slice of -1 takes the whole texture, while 0 or more picks one slice and with
        // it the array-reading shader. On the destination side slice 1 needs the array-writing
        // shader, but slice 0 is served by the plain copy.
        int32_t sourceSlice, destinationSlice;
        int32_t passes; // of the chosen shader, 0 for no blit
    };
    const Case cases[] = {
        { "2D to 2D copies", &flat, &flatTarget, -1, 0, 1 },
        { "2D to the screen copies", &flat, nullptr, -1, 0, 1 },
        { "a depth source copies depth", &depth, &flatTarget, -1, 0, 3 },
        { "2D into a later array slice", &flat, &arrayTarget, -1, 1, 4 },
        { "2D into the first array slice copies", &flat, &arrayTarget, -1, 0, 1 },
        { "one slice of an array", &array, &flatTarget, 0, 0, 2 },
        { "a whole array copies", &array, &flatTarget, -1, 0, 1 },
        { "a texture onto itself", &flat, &flat, -1, 0, 0 },
    };
    // The count names the material: 4 passes, for instance, can come from no other shader than the
    // one writing into an array slice.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BlitTextureToTarget(*m_State, c.source, c.destination, c.sourceSlice, c.destinationSlice, m_One, m_Zero, 0);
        EXPECT_EQ(PassesApplied(), c.passes);
    }
    // Skipping the blit of a texture onto itself is silent, so the log has to be empty even after
    // that case.
    EXPECT_EQ(Logged(), "");
}

TEST_F(CameraBlitTest, EveryPassOrTheOneAskedIsDrawnAndAPassTheShaderLacksIsRefused)
{
    RegisterBlitShaders();
    Material& material = *GetBlitMaterial(kBlitMaterialCopyDepth);
    RenderTexture& source = NewTexture(2);
    RenderTexture& destination = NewTexture(2);
    // The material has passes 0 to 2. Asking for -1 draws all three, 2 draws the last one, and 3
    // is one past the end, so nothing is drawn and an error is logged.
    BlitWithMaterial(*m_State, &source, &destination, 0, material, -1, 0, -1, m_One, m_Zero);
    EXPECT_EQ(PassesApplied(), 3);
    BlitWithMaterial(*m_State, &source, &destination, 0, material, 2, 0, -1, m_One, m_Zero);
    EXPECT_EQ(PassesApplied(), 1);
    BlitWithMaterial(*m_State, &source, &destination, 0, material, 3, 0, -1, m_One, m_Zero);
    EXPECT_EQ(PassesApplied(), 0);
    EXPECT_EQ(m_Log.Count("Invalid pass number (3) for Graphics.Blit (Material \"Hidden/BlitCopyDepth\" with 3 passes)"), 1) << Logged();
}

// The quad covers the destination whatever was drawn before: it is not moved
// by the world matrix of the last draw, nor culled by that draw's mirrored winding.
TEST_F(CameraBlitTest, ABlitDrawsItsQuadUnmovedAndUnflippedAfterAMirroredDraw)
{
    RegisterBlitShaders();
    RenderTexture& source = NewTexture(2);
    RenderTexture& destination = NewTexture(2);
    Matrix4x4f mirrored;
    mirrored.SetScale(Vector3f(-1, 1, 1));
    // Adds a shift of 3 along x to the mirroring, so a quad drawn with this matrix would be both
    // moved and turned over.
    mirrored.Get(0, 3) = 3.0f;
    m_Device.SetWorldMatrixAndType(mirrored, kDrawTransformMirrored, nullptr);
    ASSERT_TRUE(m_Device.flipped);
    BlitTextureToTarget(*m_State, &source, &destination, -1, 0, m_One, m_Zero, 0);
    ASSERT_EQ(PassesApplied(), 1);
    // Read from the copies made while the pass was applied, since the device's state afterwards
    // would not show what the quad was drawn with.
    EXPECT_FALSE(m_Device.flippedAtPass);
    // The tolerance of 0 asks for exactly the identity.
    EXPECT_TRUE(m_Device.worldAtPass.IsIdentity(0.0f));
}

namespace
{
    // A script finds the hidden copy material, clears its hide flags and destroys it.
    void DestroyCopyMaterial(CameraEventProbe&)
    {
        // Asking makes the material if it is absent, so null is left for the case where it cannot
        // be made.
        Material* copy = GetBlitMaterial(kBlitMaterialCopy);
        if (copy == nullptr)
            return;
        copy->SetHideFlags(0);
        ScriptingExceptionPtr exception;
        // The exception is not looked at here; the test judges by the faces that were copied.
        ScriptingDestroyObjectImmediate(copy, exception);
    }
}

// Every face is copied, also when a face's callbacks destroyed the copy material.
TEST_F(CameraBlitTest, EachMaskedFaceOfACubeTargetIsCopiedIntoThatFace)
{
    RegisterBlitShaders();
    // The capabilities are global, so the whole struct is saved here and put back at the end.
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    FillLavapipeCaps(GetGraphicsCaps());
    GetGraphicsCaps().defaultFormats[kDefaultFormatLDR] = 8;
    const CameraRenderHooks savedHooks = GetCameraRenderHooks();
    // An empty render loop keeps the camera's callbacks running but draws no scene, so the passes
    // counted are the copies alone.
    GetCameraRenderHooks().dispatchBuiltinRenderLoops = [](Camera&, int32_t, CullResults&) {};
    CreateCameraManager();
    RenderBufferManager::Create();
    GetCoreScriptingClasses();
    // In the second round the probe destroys the copy material after each face, so the copy for
    // the next face needs a new one.
    for (const bool destroyCopy : { false, true })
    {
        SCOPED_TRACE(destroyCopy ? "each face's OnPostRender destroys the copy material" : "no script");
        ScreenSizeScope screen(64, 32);
        Camera& camera = MakeSceneCamera();
        if (destroyCopy)
            AddCameraEventProbe(camera, "probe").onPostRender = &DestroyCopyMaterial;
        RenderTexture& cube = NewTexture(4);
        m_Device.targets.clear();
        // The mask 0b100101 has bits 0, 2 and 5 set, which are the faces expected below.
        EXPECT_TRUE(camera.RenderToCubemapEye(&cube, 0b100101, 2));
        std::vector<int32_t> faces;
        // Other surfaces may be bound along the way, so just the bindings of the cube's own colour
        // surface are gathered.
        for (const auto& [color, face] : m_Device.targets)
        {
            if (color != nullptr && color == cube.GetColorSurface())
                faces.push_back(face);
        }
        EXPECT_EQ(faces, (std::vector<int32_t>{ 0, 2, 5 }));
        EXPECT_EQ(PassesApplied(), 3) << "one copy pass a face";
        DestroyCamera(camera);
    }
    RenderBufferManager::Destroy();
    DestroyCameraManager();
    GetCameraRenderHooks() = savedHooks;
    GetGraphicsCaps() = savedCaps;
}

TEST_F(CameraBlitTest, CommandBufferBlitsDrawTheirMaterialOrTheCopyTheTexturesCallFor)
{
    RegisterBlitShaders();
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    FillLavapipeCaps(GetGraphicsCaps());
    RenderTexture& source = NewTexture(2);
    RenderTexture& destination = NewTexture(2);
    RenderTexture& depth = NewTexture(2, true);
    // Type 0 with a name ID of -1 makes the identifier refer to a texture by its instance ID.
    auto target = [](const Object& object) {
        RenderTargetIdentifier identifier;
        identifier.type = 0;
        identifier.nameID = -1;
        identifier.instanceID = object.GetInstanceID();
        return identifier;
    };
    const float scale[2] = { 1, 1 }, offset[2] = { 0, 0 };
    RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create();
    // The two blits cover both ways to a material: the first brings its own with three passes, the
    // second passes null and its depth source calls for the depth copy, again three. Together that
    // is the 6 expected below.
    buffer->Blit(target(source), target(destination), GetBlitMaterial(kBlitMaterialCopyDepth), -1, scale, offset, -1, 0);
    buffer->Blit(target(depth), target(destination), nullptr, -1, scale, offset, -1, 0);
    // The blits above were only recorded; they are drawn here, which is why the buffer is released
    // afterwards and not before.
    ExecuteCommandBuffer(*buffer, *m_State, false, nullptr, RenderingCommandBuffer::kGraphicsQueue, nullptr);
    buffer->Release();
    EXPECT_EQ(PassesApplied(), 6) << "the material's three passes, then the depth copy's three";
    EXPECT_FALSE(m_Log.Contains("CommandBuffer: Blit is not available yet; the command is skipped.")) << Logged();
    GetGraphicsCaps() = savedCaps;
}

TEST_F(CameraBlitTest, ACopyToADisplayWithActiveHDROutputToneMapsWithTheDisplaysValues)
{
    RegisterBlitShaders();
    RenderTexture& source = NewTexture(2);
    RenderTexture& target = NewTexture(2);
    HDROutputSettings display;
    display.paperWhiteNits = 200.0f;
    display.activeColorGamut = 3;
    // The hook returns this very object, so changes made to it inside the loop take effect at the
    // next blit.
    s_MainDisplayHDR = &display;
    struct Case
    {
        const char* name;
        RenderTexture* destination;
        bool available, active;
        int32_t passes; // 5: the tone-mapping copy, 1: the plain copy
    };
    // Tone mapping needs three things at once: the display as destination, HDR output available
    // and HDR output active. Each case after the first lacks one of them and falls back to the
    // plain copy.
    const Case cases[] = {
        { "the display with HDR output on", nullptr, true, true, 5 },
        { "HDR available but off", nullptr, true, false, 1 },
        { "active without being available", nullptr, false, true, 1 },
        { "a render texture is no display", &target, true, true, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        display.available = c.available;
        display.active = c.active;
        BlitTextureToTarget(*m_State, &source, c.destination, -1, 0, m_One, m_Zero, 0);
        EXPECT_EQ(PassesApplied(), c.passes);
    }
    // The first case was the one blit that ran this material, so its values were set there from
    // the display's paper white and gamut.
    Material& toneMap = *GetBlitMaterial(kBlitMaterialCopyHDRTonemap);
    EXPECT_FLOAT_EQ(toneMap.GetFloat(FastPropertyName("_NitsForPaperWhite")), 200.0f);
    EXPECT_EQ(toneMap.GetInt(FastPropertyName("_ColorGamut")), 3);

    // The hook is still there but now returns null, which means a display without HDR output and
    // is no reason for a message.
    s_MainDisplayHDR = nullptr;
    BlitTextureToTarget(*m_State, &source, nullptr, -1, 0, m_One, m_Zero, 0);
    EXPECT_EQ(PassesApplied(), 1) << "a display without HDR output";
    // Now the hook itself is absent. The copy is plain as before, but this time it is logged.
    GetCameraScreenHooks().displayHDROutput = nullptr;
    // Makes sure the message can appear in this test; the two blits that follow must then log it
    // once between them.
    ClearLogMessageOnce();
    BlitTextureToTarget(*m_State, &source, nullptr, -1, 0, m_One, m_Zero, 0);
    BlitTextureToTarget(*m_State, &source, nullptr, -1, 0, m_One, m_Zero, 0);
    EXPECT_EQ(PassesApplied(), 2) << "without a screen layer every display copy is plain";
    EXPECT_EQ(m_Log.Count("Blits to a display copy without HDR tone mapping: no screen layer reports the display's HDR output."), 1)
        << Logged();
}

// A command buffer's material blit to a display with HDR output on draws into a
// temporary first, which the tone-mapping copy then brings to the display.
TEST_F(CameraBlitTest, ACommandBufferMaterialBlitToAnHDRDisplayIsToneMappedThroughATemporary)
{
    RegisterBlitShaders();
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    FillLavapipeCaps(GetGraphicsCaps());
    // A pool that already exists is used and left alone; one created here is also destroyed here.
    const bool ownsPool = GetRenderBufferManager() == nullptr;
    if (ownsPool)
        RenderBufferManager::Create();
    RenderTexture& source = NewTexture(2);
    RenderTexture& target = NewTexture(2);
    HDROutputSettings display;
    display.available = true;
    display.paperWhiteNits = 300.0f;
    display.activeColorGamut = 2;
    s_MainDisplayHDR = &display;
    auto identifier = [](const Object* object) {
        RenderTargetIdentifier id;
        id.type = 0;
        id.nameID = -1;
        // An instance ID of 0 with type 0 names no texture and stands for the screen.
        id.instanceID = object != nullptr ? object->GetInstanceID() : 0;
        return id;
    };
    struct Case
    {
        const char* name;
        RenderTexture* destination;
        bool active;
        int32_t passes; // the material's 3, then the tone-mapping copy's 5
    };
    // Tone mapping applies to the display with HDR output on and nowhere else: 3 + 5 = 8 passes
    // there. In the other cases the material's 3 passes go straight to the destination.
    const Case cases[] = {
        { "the display with HDR output on", nullptr, true, 3 + 5 },
        { "HDR output off", nullptr, false, 3 },
        { "a render texture is no display", &target, true, 3 },
    };
    const float scale[2] = { 1, 1 }, offset[2] = { 0, 0 };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Changed before the buffer is executed, as the choice depends on the display's state at
        // that time.
        display.active = c.active;
        RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create();
        buffer->Blit(identifier(&source), identifier(c.destination), GetBlitMaterial(kBlitMaterialCopyDepth), -1, scale, offset, -1, 0);
        ExecuteCommandBuffer(*buffer, *m_State, false, nullptr, RenderingCommandBuffer::kGraphicsQueue, nullptr);
        buffer->Release();
        EXPECT_EQ(PassesApplied(), c.passes);
        EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 0u) << "the temporary goes back to the pool";
    }
    // The paper white of 300 and the gamut 2 must reach the tone-mapping material by way of the
    // command buffer as well.
    Material& toneMap = *GetBlitMaterial(kBlitMaterialCopyHDRTonemap);
    EXPECT_FLOAT_EQ(toneMap.GetFloat(FastPropertyName("_NitsForPaperWhite")), 300.0f);
    EXPECT_EQ(toneMap.GetInt(FastPropertyName("_ColorGamut")), 2);
    if (ownsPool)
    {
        // A temporary that was given back may still be kept by the pool, so the pool is emptied
        // before it is destroyed.
        GetRenderBufferManager()->Cleanup();
        RenderBufferManager::Destroy();
    }
    GetGraphicsCaps() = savedCaps;
}

// The pass a command buffer asks for is its material's: the tone-mapping copy
// draws its own passes, and a pass the material lacks reaches no display.
TEST_F(CameraBlitTest, AMaterialBlitToAnHDRDisplayDrawsTheAskedPassThenTheWholeToneMappingCopy)
{
    RegisterBlitShaders();
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    FillLavapipeCaps(GetGraphicsCaps());
    const bool ownsPool = GetRenderBufferManager() == nullptr;
    if (ownsPool)
        RenderBufferManager::Create();
    RenderTexture& source = NewTexture(2);
    HDROutputSettings display;
    display.available = true;
    display.active = true;
    s_MainDisplayHDR = &display;
    RenderTargetIdentifier from;
    from.type = 0;
    from.nameID = -1;
    from.instanceID = source.GetInstanceID();
    // Differs from the source in its instance ID alone, where 0 means the screen.
    RenderTargetIdentifier screen = from;
    screen.instanceID = 0;
    struct Case
    {
        int32_t pass;
        int32_t passes; // of the three-pass material, then of the five-pass tone-mapping copy
        bool refused;
    };
    // With -1 the material draws all three passes and with 0 or 2 a single one, each time followed
    // by the five of the copy: 8 or 6. Pass 3 does not exist, so the material draws nothing and
    // the copy is left out too.
    const Case cases[] = {
        { -1, 3 + 5, false },
        { 0, 1 + 5, false },
        { 2, 1 + 5, false },
        { 3, 0, true },
    };
    const float scale[2] = { 1, 1 }, offset[2] = { 0, 0 };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pass);
        // Each case checks whether the error is there, so one logged by an earlier case must not
        // remain.
        m_Log.Clear();
        RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create();
        buffer->Blit(from, screen, GetBlitMaterial(kBlitMaterialCopyDepth), c.pass, scale, offset, -1, 0);
        ExecuteCommandBuffer(*buffer, *m_State, false, nullptr, RenderingCommandBuffer::kGraphicsQueue, nullptr);
        buffer->Release();
        EXPECT_EQ(PassesApplied(), c.passes);
        EXPECT_EQ(m_Log.Contains("Invalid pass number (3) for Graphics.Blit (Material \"Hidden/BlitCopyDepth\" with 3 passes)"), c.refused)
            << Logged();
        // The pass number was meant for the blit's own material, so no message may mention the
        // tone-mapping one.
        EXPECT_FALSE(m_Log.Contains("BlitCopyHDRTonemap")) << Logged();
        EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 0u);
    }
    if (ownsPool)
    {
        GetRenderBufferManager()->Cleanup();
        RenderBufferManager::Destroy();
    }
    GetGraphicsCaps() = savedCaps;
}

// A blit to the active target binds nothing itself; through the tone-mapping
// temporary the copy must still land on the display the blit was meant for.
TEST_F(CameraBlitTest, AMaterialBlitToTheActiveHDRDisplayToneMapsOntoTheDisplay)
{
    RegisterBlitShaders();
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    FillLavapipeCaps(GetGraphicsCaps());
    const bool ownsPool = GetRenderBufferManager() == nullptr;
    if (ownsPool)
        RenderBufferManager::Create();
    RenderTexture& source = NewTexture(2);
    HDROutputSettings display;
    display.available = true;
    display.active = true;
    s_MainDisplayHDR = &display;
    RenderTargetIdentifier from;
    from.type = 0;
    from.nameID = -1;
    from.instanceID = source.GetInstanceID();
    struct Case
    {
        const char* name;
        int32_t type; // 0 with no texture: the screen; 1: the active target
    };
    const Case cases[] = { { "the screen", 0 }, { "the active target, which is the screen", 1 } };
    const float scale[2] = { 1, 1 }, offset[2] = { 0, 0 };
    // Taken once and compared by address with the target recorded for each pass.
    RenderSurfaceBase* const screen = m_Device.GetBackBufferColorSurface();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Makes the screen the active target, so the second case, which names no target of its
        // own, has to end up there as well.
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        // Emptied so that index 0 is the first pass of this case.
        m_Device.passTargets.clear();
        RenderTargetIdentifier to = from;
        to.type = c.type;
        to.instanceID = 0;
        RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create();
        buffer->Blit(from, to, GetBlitMaterial(kBlitMaterialCopyDepth), -1, scale, offset, -1, 0);
        ExecuteCommandBuffer(*buffer, *m_State, false, nullptr, RenderingCommandBuffer::kGraphicsQueue, nullptr);
        buffer->Release();
        ASSERT_EQ(PassesApplied(), 3 + 5);
        // Compares two truth values: passes 0 to 2 must not be on the screen and passes 3 to 7
        // must be.
        for (size_t i = 0; i < m_Device.passTargets.size(); ++i)
            EXPECT_EQ(m_Device.passTargets[i] == screen, i >= 3)
                << "pass " << i << ": the material's into the temporary, the copy's onto the screen";
        EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 0u);
    }
    if (ownsPool)
    {
        GetRenderBufferManager()->Cleanup();
        RenderBufferManager::Destroy();
    }
    GetGraphicsCaps() = savedCaps;
}

TEST_F(CameraBlitTest, ABlitIntoATwoEyeTextureDrawsBothEyesAndPutsTheStereoStateBack)
{
    RegisterBlitShaders();
    Material& copy = *GetBlitMaterial(kBlitMaterialCopy);
    RenderTexture& mono = NewTexture(2);
    RenderTexture& eyeArray = NewTexture(5);
    // The eye array and the double-wide texture get the same VR usage; their dimensions, 5 and 2,
    // decide between one instanced pass and one pass for each eye.
    eyeArray.SetVRUsage(2);
    RenderTexture& doubleWide = NewTexture(2);
    doubleWide.SetVRUsage(2);
    struct Case
    {
        const char* name;
        RenderTexture* destination;
        int32_t slice;
        int32_t entryMode; // with its keyword on
        std::vector<std::string> trace;
    };
    // In the traces eye 1 and eye 2 are single eyes and 3 is both, the state each two-eye blit
    // returns to. A mono blit turns stereo off around its pass and then restores the mode it
    // found; with stereo already off it leaves no stereo entry at all.
    const Case cases[] = {
        { "an eye array, all slices: instanced once", &eyeArray, -1, 0, { "stereo 2", "pass instancing", "eye 3", "stereo 0" } },
        { "a double-wide eye texture: one eye after the other", &doubleWide, -1, 0,
          { "stereo 1", "eye 1", "pass double-wide", "eye 2", "pass double-wide", "eye 3", "stereo 0" } },
        { "a mono blit under double-wide stereo", &mono, 0, 1, { "stereo 0", "pass", "stereo 1" } },
        { "a mono blit under instancing", &mono, -1, 2, { "stereo 0", "pass", "stereo 2" } },
        { "a mono blit of one slice", &mono, 0, 0, { "pass" } },
    };
    // Indexed by stereo mode. Mode 0 has no keyword, and its -1 is not used because both uses
    // below are skipped for mode 0.
    const int32_t keywordOfMode[] = { -1, kKeywordSinglePassStereo, kKeywordStereoInstancingOn };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Device.SetSinglePassStereo(c.entryMode);
        if (c.entryMode != 0)
            m_State->GetKeywords().Enable(keywordOfMode[c.entryMode]);
        // Setting the entry mode above may itself leave an entry, so the trace is emptied just
        // before the blit.
        m_Device.trace.clear();
        BlitWithMaterial(*m_State, &mono, c.destination, c.slice, copy, -1, kBlitSetTarget, -1, m_One, m_Zero);
        EXPECT_EQ(m_Device.trace, c.trace);
        // Mode, eye and both keywords must be as they were on entry, whichever way the blit went.
        EXPECT_EQ(m_Device.GetSinglePassStereo(), c.entryMode);
        EXPECT_EQ(m_Device.GetStereoActiveEye(), 3);
        EXPECT_EQ(m_State->GetKeywords().IsEnabled(kKeywordSinglePassStereo), c.entryMode == 1);
        EXPECT_EQ(m_State->GetKeywords().IsEnabled(kKeywordStereoInstancingOn), c.entryMode == 2);
        // The keyword set and the device serve the next case too, so the entry state is undone
        // here.
        if (c.entryMode != 0)
            m_State->GetKeywords().Disable(keywordOfMode[c.entryMode]);
        m_Device.SetSinglePassStereo(0);
    }
    PassesApplied();
}

// Without a source the blit copies the current camera's rectangle of the
// active target; a script's rect far off or not finite gives nothing to copy,
// and its corner still has to become an integer.
TEST_F(CameraBlitTest, ACopyWithoutASourceTakesTheCurrentCamerasRectEvenWhenItIsNotFinite)
{
    ScreenSizeScope screen(640, 480);
    CreateCameraManager();
    CameraManager* manager = GetCameraManagerPtr();
    Camera& camera = MakeDetachedCamera();
    manager->SetCurrentCameraID(camera.GetInstanceID());
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    FillLavapipeCaps(GetGraphicsCaps());
    RenderTexture& destination = NewTexture(2);
    destination.SetWidth(640);
    destination.SetHeight(480);
    // Converting NaN, or a float beyond the range of the integer type, is undefined in C++, so
    // such corners need handling before the conversion.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        Rectf viewport;
        std::vector<RenderTargetDevice::Grab> grabs;
    };
    // On the 640 by 480 screen the first rect starts at 0.25 * 640 = 160 and 0.5 * 480 = 240 and
    // measures 320 by 240. A corner at 1e30 lies far outside the screen, so nothing is grabbed;
    // the same goes for NaN.
    const Case cases[] = {
        { "a quarter of the screen", Rectf{0.25f, 0.5f, 0.5f, 0.5f}, { { nullptr, 160, 240, 320, 240 } } },
        { "a corner far to the right", Rectf{1e30f, 0, 1, 1}, {} },
        { "a corner far above", Rectf{0, 1e30f, 1, 1}, {} },
        { "a corner that is not a number", Rectf{nan, nan, 1, 1}, {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Device.grabs.clear();
        camera.SetNormalizedViewportRect(c.viewport);
        BlitTextureToTarget(*m_State, nullptr, &destination, -1, 0, m_One, m_Zero, 0);
        // Stops here if the numbers differ, since the loop below indexes both lists together.
        ASSERT_EQ(m_Device.grabs.size(), c.grabs.size());
        for (size_t i = 0; i < c.grabs.size(); ++i)
        {
            const RenderTargetDevice::Grab& grab = m_Device.grabs[i];
            // The position and size alone are compared; the null surface in the table is a filler.
            EXPECT_EQ((std::vector<int32_t>{ grab.x, grab.y, grab.width, grab.height }),
                      (std::vector<int32_t>{ c.grabs[i].x, c.grabs[i].y, c.grabs[i].width, c.grabs[i].height }));
        }
    }
    DestroyCamera(camera);
    DestroyCameraManager();
    GetGraphicsCaps() = savedCaps;
}

TEST_F(CameraBlitTest, ABlitRecordsInItsDestinationWhetherTheImageWasTurnedUpright)
{
    RegisterBlitShaders();
    Material& copy = *GetBlitMaterial(kBlitMaterialCopy);
    RenderTexture& upright = NewTexture(2);
    RenderTexture& upsideDown = NewTexture(2);
    RenderTexture::FlipTexelSizeY(upsideDown, false);
    RenderTexture& eyeSource = NewTexture(2);
    // Adds the eye flag to those already set instead of replacing them.
    eyeSource.SetFlags(eyeSource.GetDescriptor().flags | kRTFlagEyeTexture);
    RenderTexture& destination = NewTexture(2);
    RenderTexture& eyeDestination = NewTexture(2);
    eyeDestination.SetFlags(eyeDestination.GetDescriptor().flags | kRTFlagEyeTexture);
    struct Case
    {
        const char* name;
        RenderTexture* source;
        RenderTexture* destination;
        bool sourceUnflipped;
        // In the first three cases the flag starts as the opposite of what is expected, so a blit
        // that records nothing fails. The last case uses the source of the first, which would give
        // true, but the eye destination has to stay false.
        bool before, after;
    };
    const Case cases[] = {
        { "an upside-down source is turned upright", &upsideDown, &destination, false, false, true },
        { "an upright source is copied as it is", &upright, &destination, false, true, false },
        { "an eye source passes its own state on", &eyeSource, &destination, true, false, true },
        { "an eye destination keeps its state", &upsideDown, &eyeDestination, false, false, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.source->SetUnflipped(c.sourceUnflipped);
        c.destination->SetUnflipped(c.before);
        BlitWithMaterial(*m_State, c.source, c.destination, 0, copy, -1, 0, -1, m_One, m_Zero);
        EXPECT_EQ(c.destination->IsUnflipped(), c.after);
    }
    PassesApplied();
}

TEST_F(CameraBlitTest, InsideANativeRenderPassABlitBindsItsDestinationItself)
{
    RegisterBlitShaders();
    Material& copy = *GetBlitMaterial(kBlitMaterialCopy);
    RenderTexture& source = NewTexture(2);
    RenderTexture& destination = NewTexture(2);
    // Created beforehand, so that the colour surface compared below exists before the first blit.
    destination.Create();
    for (const bool inside : { false, true })
    {
        SCOPED_TRACE(inside ? "inside a pass" : "outside");
        m_Device.EnterNativeRenderPass(inside);
        m_Device.targets.clear();
        // Flags of 0, unlike kBlitSetTarget in the stereo test, leave the binding to the caller.
        // Inside a native render pass the blit has to bind the destination all the same.
        BlitWithMaterial(*m_State, &source, &destination, 0, copy, -1, 0, -1, m_One, m_Zero);
        // The last binding is the one the quad is drawn into. The check for an empty list comes
        // first because back() needs an element.
        const bool bound = !m_Device.targets.empty() && m_Device.targets.back().first == destination.GetColorSurface();
        EXPECT_EQ(bound, inside);
    }
    m_Device.EnterNativeRenderPass(false);
    // One pass for each of the two rounds: the blit draws whether or not it bound the target
    // itself.
    EXPECT_EQ(PassesApplied(), 2);
}

TEST_F(CameraBlitTest, StereoTexturesOfTheMaterialAndTheDepthTexturesAreSampledWhole)
{
    RegisterBlitShaders();
    Material& copy = *GetBlitMaterial(kBlitMaterialCopy);
    RenderTexture& eyes = NewTexture(5);
    eyes.SetVRUsage(2);
    RenderTexture& flat = NewTexture(2);
    const FastPropertyName eyeTexture("_EyeTex"), flatTexture("_FlatTex");
    copy.SetTexture(eyeTexture, &eyes);
    // The scale and offset differ from those of a whole texture, so it shows if the material's own
    // values were carried over.
    copy.SetTextureScaleAndOffset(eyeTexture, Vector2f(2.0f, 2.0f), Vector2f(0.5f, 0.5f));
    copy.SetTexture(flatTexture, &flat);
    copy.SetTextureScaleAndOffset(flatTexture, Vector2f(3.0f, 3.0f), Vector2f(0.0f, 0.0f));
    SharedMaterialData* data = copy.AcquireSharedMaterialData();
    ASSERT_NE(data, nullptr);
    ShaderPropertySheet properties(MemLabelId::TempAlloc);
    // Fills the separate sheet from the material's properties. The shared data is released right
    // after, and from there on just the new sheet is read.
    ImageFilters::SetBlitEyeProperties(data->properties, properties);
    data->Release();

    // Scale 1 in x and y, offset 0 in z and w.
    const Vector4f whole(1.0f, 1.0f, 0.0f, 0.0f);
    // The material sets none of the four depth textures, yet their entries have to be there beside
    // that of the two-eye texture.
    for (const char* name : { "_EyeTex_ST", "_CameraDepthTexture_ST", "_CameraDepthNormalsTexture_ST", "_LastCameraDepthTexture_ST",
                              "_LastCameraDepthNormalsTexture_ST" })
    {
        SCOPED_TRACE(name);
        const int32_t index = properties.FindPropertyIndex(FastPropertyName(name), kShaderPropertyVector);
        ASSERT_GE(index, 0);
        EXPECT_EQ(properties.GetVectorAt(index), whole);
    }
    // A negative index means not found: the flat texture must get no vector, neither under its own
    // name nor as _ST.
    EXPECT_LT(properties.FindPropertyIndex(flatTexture, kShaderPropertyVector), 0);
    EXPECT_LT(properties.FindPropertyIndex(FastPropertyName("_FlatTex_ST"), kShaderPropertyVector), 0) << "a mono texture keeps the material's own";
}
