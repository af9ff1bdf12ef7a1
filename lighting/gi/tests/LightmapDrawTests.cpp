// The forward loop drawing renderers of a scene with lightmap settings: the
// loop takes the settings' data through the rendering slot this code fills,
// binds a lightmapped renderer's own textures with its scale-offsets and
// keywords, holds the data while it draws and sets the decode vectors.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/shaders/FastPropertyName.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/Texture2D.h"
#include "lighting/gi/LightmapSettings.h"
#include "objects/managers/ManagerContext.h"
#include "rendering/camera/drawing/LightmapDataHooks.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/depth/tests/PassDrawFixture.h"
#include "rendering/camera/loops/forward/ForwardShaderRenderLoop.h"
#include "rendering/camera/loops/forward/tests/LightmapVariantShader.h"
#include "rendering/context/tests/JobWorkerCounts.h"

namespace
{
// What the device held when a node was drawn.
struct SeenDraw
{
    // The node's instance ID, which the tests use as an index to match a draw to the node they
    // added.
    int32_t node;
    int32_t keywords; // LightmapVariantBits
    TextureID lightmap, lightmapInd, dynamicLightmap, dynamicDirectionality;
    Vector4f lightmapST, dynamicST;
    // Sampled during the draw, because the count has dropped again by the time the loop returns.
    int32_t references; // of the settings' data
};

// The draw callback is a plain function pointer and cannot capture a test's state, so it records
// here. The list outlives each test, which is why SetUp clears it.
std::vector<SeenDraw>& SeenDraws()
{
    static std::vector<SeenDraw> draws;
    return draws;
}
// Must be set before anything is drawn: RecordDraw reads its reference count without a null check.
const LightmapRenderData* g_Watched = nullptr;

// Runs in place of a node's draw and copies what is bound at that moment. The recorder's kind is
// an offset from kLightmapVariantKind, so subtracting that leaves the keyword bits of the chosen
// variant.
void RecordDraw(const RenderNode& node, void* device)
{
    auto& recorder = *static_cast<PassDrawDevice*>(device);
    const BuiltinShaderParamValues& b = recorder.GetTransformState().builtins;
    const auto bound = [&](int32_t slot) { return TextureID(b.textures[slot].texture); };
    SeenDraws().push_back({ node.instanceID, recorder.kind - kLightmapVariantKind, bound(kPerDrawLightmap), bound(kPerDrawLightmapInd),
                            bound(kPerDrawDynamicLightmap), bound(kPerDrawDynamicDirectionality), b.vectors[kPerDrawLightmapST],
                            b.vectors[kPerDrawDynamicLightmapST], g_Watched->referenceCount.load() });
}

Vector4f GlobalVector(const char* name)
{
    const GlobalShaderState& global = *GetGlobalShaderState();
    const int32_t index = global.FindPropertyIndex(FastPropertyName(name), kShaderPropertyVector);
    // A missing property gives -1 in each component, so it cannot be mistaken for the zero vector
    // that a test writes beforehand.
    return index >= 0 ? global.GetVectorAt(index) : Vector4f(-1, -1, -1, -1);
}

// Compares exactly, without a tolerance: the values are expected to be copied, not recalculated.
void ExpectVector(const Vector4f& actual, const Vector4f& expected, const char* what)
{
    EXPECT_TRUE(actual.x == expected.x && actual.y == expected.y && actual.z == expected.z && actual.w == expected.w)
        << what << ": " << actual.x << " " << actual.y << " " << actual.z << " " << actual.w;
}

class LightmapForwardLoopTest : public PassDrawTest
{
protected:
    void SetUp() override
    {
        PassDrawTest::SetUp();
        // The settings manager and the hooks are global; both are saved here because tests replace
        // them.
        m_SavedSettings = GetManagerPtrFromContext(ManagerContext::kLightmapSettings);
        m_SavedHooks = GetLightmapDataHooks();
        SeenDraws().clear();
    }
    void TearDown() override
    {
        // The saved manager goes back before the owned objects are destroyed, so the context never
        // points at deleted settings.
        SetManagerInContext(ManagerContext::kLightmapSettings, m_SavedSettings);
        GetLightmapDataHooks() = m_SavedHooks;
        for (int32_t id : m_Owned)
            Object::DestroyByInstanceID(id);
        PassDrawTest::TearDown();
    }

    template<class T>
    T& NewObject()
    {
        // The object's ID is kept in m_Owned and TearDown destroys it, so tests must not destroy
        // these objects themselves.
        Object* object = Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault);
        m_Owned.push_back(object->GetInstanceID());
        return *static_cast<T*>(object);
    }

    // A node of the lightmap-variant shader with these indices; it records its draw.
    void AddLightmappedNode(uint16_t baked, uint16_t realtime, const Vector4f& st, const Vector4f& dynamicST)
    {
        // m_Material must be set first. The scale-offsets are stored even for nodes without a
        // lightmap, which lets a test see that the loop ignores them.
        RenderNode& node = m_Nodes[AddNode({ m_Material })];
        node.renderData.lightmapIndex = baked;
        node.renderData.dynamicLightmapIndex = realtime;
        node.renderData.lightmapST = st;
        node.renderData.dynamicLightmapST = dynamicST;
        node.drawCallbacks[0] = &RecordDraw;
    }

    void DrawOpaque()
    {
        const BuiltinRenderLoopHooks saved = GetBuiltinRenderLoopHooks();
        // Cleared while drawing so that no camera event hook runs, then restored from the saved
        // copy below.
        GetBuiltinRenderLoopHooks().executeCameraEvent = nullptr;
        RenderLoopContext& context = CameraContext();
        dynamic_array<RenderObjectData> objects = Objects();
        ForwardLoopOptions options;
        options.opaque = true;
        // A single worker count means the loop runs once and each node is recorded once. Listing
        // more counts would multiply the draws and break the size checks in the tests.
        ForEachJobWorkerCount({ 2 }, [&](int32_t) { DoForwardRenderLoop(context, objects, options); });
        GetBuiltinRenderLoopHooks() = saved;
    }

    Material* m_Material = nullptr;
    Object* m_SavedSettings = nullptr;
    LightmapDataHooks m_SavedHooks;
    std::vector<int32_t> m_Owned;
};

TEST_F(LightmapForwardLoopTest, ALightmappedRendererDrawsWithItsSettingsTexturesScaleOffsetsAndKeywordsWhileTheLoopHoldsTheData)
{
    Shader& shader = RunnableShader(WithLightmapKeywords(Named("Lightmapped", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    GiveLightmapVariants(shader);
    m_Material = &MaterialFor(shader);

    LightmapSettings& settings = NewObject<LightmapSettings>();
    // Placed at index 1 behind a different texture, so a loop that used the first entry regardless
    // of the node's index would fail.
    const LightmapData baked{ NewObject<Texture2D>().GetInstanceID(), NewObject<Texture2D>().GetInstanceID(), 0 };
    dynamic_array<LightmapData> lightmaps;
    lightmaps.push_back({ NewObject<Texture2D>().GetInstanceID(), 0, 0 });
    lightmaps.push_back(baked);
    settings.SetLightmaps(lightmaps);
    settings.SetLightmapsMode(1);
    // Realtime entries hold texture IDs directly, while baked entries hold instance IDs. That is
    // why only the baked ones go through textureOf below.
    const LightmapEntry realtime[] = { { NewObject<Texture2D>().GetTextureID(), NewObject<Texture2D>().GetTextureID(), 0 } };
    settings.SetRealtimeLightmapTextures(realtime, 1);
    SetManagerInContext(ManagerContext::kLightmapSettings, &settings);
    // Taken after the last setter, because changing the settings can move them to a new data block
    // and leave this pointer on the old one.
    g_Watched = &settings.GetRenderData();
    const auto textureOf = [](int32_t id) { return static_cast<Texture2D*>(Object::IDToPointer(id))->GetTextureID(); };

    const Vector4f st(0.5f, 0.25f, 0.125f, 0.0625f), dynamicST(0.75f, 0.5f, 0.25f, 0.125f);
    // Three cases: baked index 1 with realtime index 0, neither, and baked only. Both 0xFFFF and
    // 0xFFFE must count as having no realtime lightmap.
    AddLightmappedNode(1, 0, st, dynamicST);
    AddLightmappedNode(0xFFFF, 0xFFFF, st, dynamicST);
    AddLightmappedNode(1, 0xFFFE, st, dynamicST);
    // Overwrites decode vectors left from earlier work, so the final checks pass only if this loop
    // sets them.
    const Vector4f zero(0, 0, 0, 0);
    for (const char* name : { "zeroza_Lightmap_HDR", "zeroza_DynamicLightmap_HDR" })
        GetGlobalShaderState()->SetVector(FastPropertyName(name), &zero.x, 0);
    DrawOpaque();

    const int32_t all = kVariantLightmapOn | kVariantDirLightmapCombined | kVariantDynamicLightmapOn;
    ASSERT_EQ(SeenDraws().size(), 3u);
    // Draws are sorted back by node ID, so the test does not rely on the order in which they were
    // recorded. This needs the IDs to be 0, 1 and 2 in the order the nodes were added.
    std::vector<SeenDraw> byNode(3);
    for (const SeenDraw& draw : SeenDraws())
        byNode[size_t(draw.node)] = draw;
    const SeenDraw& lit = byNode[0];
    EXPECT_EQ(lit.keywords, all);
    EXPECT_EQ(lit.lightmap, textureOf(baked.m_Lightmap));
    EXPECT_EQ(lit.lightmapInd, textureOf(baked.m_DirLightmap));
    EXPECT_EQ(lit.dynamicLightmap, realtime[0].color);
    EXPECT_EQ(lit.dynamicDirectionality, realtime[0].directional);
    ExpectVector(lit.lightmapST, st, "scale-offset");
    ExpectVector(lit.dynamicST, dynamicST, "realtime scale-offset");
    // One reference belongs to the settings and one to the loop.
    EXPECT_EQ(lit.references, 2) << "the loop holds the settings' data while it draws";

    const SeenDraw& unlit = byNode[1];
    EXPECT_EQ(unlit.keywords, 0);
    // Scale 1 and offset 0, although the node was given st: without a lightmap its own
    // scale-offset must not be used.
    ExpectVector(unlit.lightmapST, Vector4f(1, 1, 0, 0), "unlit scale-offset");

    const SeenDraw& bakedOnly = byNode[2];
    // The unusable realtime index removes only the realtime keyword; the baked and directional
    // ones stay.
    EXPECT_EQ(bakedOnly.keywords, kVariantLightmapOn | kVariantDirLightmapCombined);
    EXPECT_EQ(bakedOnly.lightmap, textureOf(baked.m_Lightmap));

    EXPECT_EQ(settings.GetRenderData().referenceCount.load(), 1) << "released after the draws";
    ExpectVector(GlobalVector("zeroza_Lightmap_HDR"), settings.GetLightmapDecodeValues(), "baked decode");
    ExpectVector(GlobalVector("zeroza_DynamicLightmap_HDR"), LightmapSettings::GetRealtimeLightmapDecodeValues(), "realtime decode");
}

// Each draw job starts from the default 2D texture in every lightmap slot,
// whatever the device held before the loop.
TEST_F(LightmapForwardLoopTest, AJobStartsWithTheDefaultTexturesInTheLightmapSlots)
{
    Shader& shader = RunnableShader(WithLightmapKeywords(Named("Unlit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    GiveLightmapVariants(shader);
    m_Material = &MaterialFor(shader);
    LightmapSettings& settings = NewObject<LightmapSettings>();
    SetManagerInContext(ManagerContext::kLightmapSettings, &settings);
    // This test does not check the reference count, but the callback reads it on each draw.
    g_Watched = &settings.GetRenderData();
    const TextureID stale = NewObject<Texture2D>().GetTextureID();
    // Puts a recognisable wrong texture in the four slots before the loop starts.
    for (int32_t slot : { kPerDrawLightmap, kPerDrawLightmapInd, kPerDrawDynamicLightmap, kPerDrawDynamicDirectionality })
        WriteBuiltinTexture(m_Device.GetTransformState().builtins, slot, stale, kTexDim2D);

    // A node without lightmaps gives the loop nothing to bind, so the draw sees whatever the job
    // put in the slots at its start.
    AddLightmappedNode(0xFFFF, 0xFFFF, Vector4f(1, 1, 0, 0), Vector4f(1, 1, 0, 0));
    DrawOpaque();

    ASSERT_EQ(SeenDraws().size(), 1u);
    const SeenDraw& draw = SeenDraws()[0];
    const TextureID fallback = GetDefaultTextureIDForDimension(kTexDim2D);
    // If the two IDs were equal, the comparisons below would pass even with the slots left
    // untouched.
    EXPECT_NE(fallback, stale);
    EXPECT_EQ(draw.lightmap, fallback);
    EXPECT_EQ(draw.lightmapInd, fallback);
    EXPECT_EQ(draw.dynamicLightmap, fallback);
    EXPECT_EQ(draw.dynamicDirectionality, fallback);
}

TEST_F(LightmapForwardLoopTest, TheDataTakenIsTheSettingsAsTheyWereAndOutlivesTheirChange)
{
    EXPECT_EQ(AcquireLightmapData().owner, nullptr) << "no settings: nothing held";

    LightmapSettings& settings = NewObject<LightmapSettings>();
    const LightmapEntry realtime[] = { { NewObject<Texture2D>().GetTextureID(), 0, 0 } };
    settings.SetRealtimeLightmapTextures(realtime, 1);
    SetManagerInContext(ManagerContext::kLightmapSettings, &settings);
    // Taking the data adds a reference and keeps a snapshot of the tables together with the decode
    // vectors.
    HeldLightmapData held = AcquireLightmapData();
    ASSERT_EQ(held.owner, &settings.GetRenderData());
    EXPECT_EQ(settings.GetRenderData().referenceCount.load(), 2);
    EXPECT_EQ(held.snapshot.realtimeCount, 1);
    ExpectVector(held.bakedDecode, settings.GetLightmapDecodeValues(), "baked decode");
    ExpectVector(held.realtimeDecode, LightmapSettings::GetRealtimeLightmapDecodeValues(), "realtime decode");

    // A change copies the settings' block: the held tables stay as taken.
    settings.SetRealtimeLightmapTextures(nullptr, 0);
    // The settings already show the empty table while the held snapshot still has its one entry. A
    // loop in progress thus keeps consistent data when the settings change under it.
    EXPECT_EQ(settings.GetRenderData().realtimeCount, 0);
    EXPECT_EQ(held.snapshot.realtimeCount, 1);
    EXPECT_EQ(held.snapshot.Realtime(0).color, realtime[0].color);
    ReleaseLightmapData(held);
    // Releasing also clears the owner, which marks the holder as empty.
    EXPECT_EQ(held.owner, nullptr);
}
TEST_F(LightmapForwardLoopTest, WithoutTheSlotNothingIsHeldAndThatIsSaidOnce)
{
    LightmapSettings& settings = NewObject<LightmapSettings>();
    SetManagerInContext(ManagerContext::kLightmapSettings, &settings);
    // Empties the slot even though valid settings are current, so the missing hook is the only
    // reason for getting no data. TearDown restores it.
    GetLightmapDataHooks() = LightmapDataHooks();
    // The message may already have been logged earlier in the process and would then be
    // suppressed, so the record of messages is reset first.
    ClearLogMessageOnce();
    LogCapture log;
    // The second pass shows that the message is not repeated. Each pass also releases an empty
    // holder, which must be allowed.
    for (int i = 0; i < 2; ++i)
    {
        HeldLightmapData held = AcquireLightmapData();
        EXPECT_EQ(held.owner, nullptr);
        EXPECT_EQ(held.snapshot.bakedCount, 0);
        ReleaseLightmapData(held);
    }
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_TRUE(log.Contains("Lightmap data is not available yet"));
    // Still only the settings' own reference: neither the failed acquires nor the releases changed
    // the count.
    EXPECT_EQ(settings.GetRenderData().referenceCount.load(), 1);
}
} // namespace
