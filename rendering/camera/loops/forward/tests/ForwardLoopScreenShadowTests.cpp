// The forward loop's screen-space shadow keyword: a shadowed node's plain,
// grab and vertex-lit passes draw with SHADOWS_SCREEN as its base pass's light
// does, and a node that takes no shadows, or a main light whose map was never
// made, draws them without it. Screen shadows sample the main light's map,
// not one a previous camera left bound.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/BuildSettings.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/lighting/tests/LightSetupTestLights.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/depth/tests/PassDrawFixture.h"
#include "rendering/camera/loops/forward/ForwardShaderRenderLoop.h"
#include "rendering/camera/shadows/CachedShadowMap.h"
#include "rendering/camera/shadows/ForwardShadowHooks.h"
#include "rendering/context/culling/ObjectLightLists.h"
#include "rendering/renderers/RendererTypes.h"

namespace
{
    // The job's pass context, handed to a callback node that runs before the first draw.
    GlobalShaderState* s_PassContext = nullptr;
    // Read by the shadowsEnabled hook. Its address also serves as the non-null handle that
    // prepareShadowCasters returns.
    bool s_ShadowsEnabled = true;
    RenderTexture* s_Map = nullptr; // what the shadow-map renderer makes; null: it fails
    std::map<std::string, bool> s_ScreenShadows; // "node 1 pass 2": SHADOWS_SCREEN at its draw
    std::map<std::string, Texture*> s_BoundMaps;  // and its _ShadowMapTexture

    // Shadows on, a main light whose casters are culled and render s_Map, kept in a cache.
    class ForwardLoopScreenShadowTest : public PassDrawTest
    {
    protected:
        void SetUp() override
        {
            PassDrawTest::SetUp();
            GetBuiltinRenderLoopHooks().executeCameraEvent = nullptr;
            m_SavedShadowHooks = GetForwardShadowHooks();
            ForwardShadowHooks& hooks = GetForwardShadowHooks();
            // Starts from default hooks, so nothing installed earlier stays active next to the
            // ones set here.
            hooks = ForwardShadowHooks();
            hooks.shadowsEnabled = [] { return s_ShadowsEnabled; };
            // A non-null result tells the loop that there are casters to render. The other hooks
            // ignore the pointer, and releasing it does nothing because nothing was allocated.
            hooks.prepareShadowCasters = [](CullResults&, const ActiveLight&, const MinMaxAABB&) -> void* { return &s_ShadowsEnabled; };
            hooks.releaseShadowCasters = [](void*) {};
            // With s_Map null it hands out no map and returns false, which is how a test makes the
            // rendering fail.
            hooks.renderShadowMap = [](void*, GlobalShaderState&, CachedShadowMap& out) {
                out.shadowMap = s_Map;
                return s_Map != nullptr;
            };
            hooks.storeShadowMap = [](void*, const CachedShadowMap&, int32_t) {};
            m_Map = static_cast<RenderTexture*>(Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0,
                                                                     MemLabelId::Texture, kCreateObjectDefault));
            m_Map->SetWidth(256);
            m_Map->SetHeight(256);
            // A second texture that differs from m_Map by pointer, so a draw that samples the
            // leftover map can be told from one that samples the new one.
            m_Stale = static_cast<RenderTexture*>(Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0,
                                                                       MemLabelId::Texture, kCreateObjectDefault));
            m_Stale->SetWidth(64);
            m_Stale->SetHeight(64);
            // Found by their ids as created textures are.
            m_Map->RegisterTextureID();
            m_Stale->RegisterTextureID();
        }
        void TearDown() override
        {
            GetForwardShadowHooks() = m_SavedShadowHooks;
            // A test may have left m_Stale bound in the global state. The name is unbound before
            // the textures are destroyed, so the state does not keep a dead texture.
            if (GlobalShaderState* global = GetGlobalShaderState())
            {
                // The set takes four names, and only the first is used here. The rest are default
                // names.
                TextureNameSet names{ FastPropertyName("_ShadowMapTexture"), FastPropertyName(), FastPropertyName(), FastPropertyName() };
                global->SetTexture(names, nullptr);
            }
            Object::DestroyAndUnregister(m_Map);
            Object::DestroyAndUnregister(m_Stale);
            s_Map = nullptr;
            s_PassContext = nullptr;
            s_ScreenShadows.clear();
            PassDrawTest::TearDown();
        }

        ForwardShadowHooks m_SavedShadowHooks;
        RenderTexture* m_Map = nullptr;
        RenderTexture* m_Stale = nullptr; // what an earlier camera's shadows left bound
    };
}

// Two nodes under one shadowed directional light are drawn once per case. Each draw records the
// keyword and the bound map under a key made of node and pass, and the passes that have no light
// of their own are then checked against the case.
TEST_F(ForwardLoopScreenShadowTest, PassesWithoutTheirOwnLightTakeTheScreenShadowKeywordOfAShadowedNode)
{
    // Node 0 draws base (kind 1), plain (2) and grab (3) passes; node 1 has no
    // forward base pass and draws vertex-lit (1) and plain (2) ones.
    Material& lit = MaterialFor(RunnableShader(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }),
                                                                            NormalPass("Plain", { { "LightMode", "Always" } }),
                                                                            NormalPass("Grab", { { "LightMode", "GrabPass" } }) }) })));
    Material& vertexLit = MaterialFor(RunnableShader(Named("VertexLit", { SubShaderOf({ NormalPass("Vertex", { { "LightMode", "Vertex" } }),
                                                                                        NormalPass("Plain", { { "LightMode", "Always" } }) }) })));
    for (Material* material : { &lit, &vertexLit })
    {
        RenderNode& node = m_Nodes[AddNode({ material }, -5.0f)];
        node.drawCallbacks[0] = [](const RenderNode& drawn, void* device) {
            // The keys must match the strings in kUnlitDraws letter for letter, so they depend on
            // the nodes having the instance IDs 0 and 1 in the order they are added here.
            const std::string name = "node " + std::to_string(drawn.instanceID) + " pass " + std::to_string(static_cast<PassDrawDevice*>(device)->kind);
            // Keyword and map are read at the time of the draw, because later passes may change
            // the same context.
            s_ScreenShadows[name] = s_PassContext != nullptr && s_PassContext->GetKeywords().IsEnabled(kKeywordShadowsScreen);
            s_BoundMaps[name] = s_PassContext != nullptr ? s_PassContext->GetTexture(FastPropertyName("_ShadowMapTexture")) : nullptr;
        };
    }
    // The base pass of node 0 is recorded too but left out here, since the test is about the
    // passes that follow its light.
    const char* const kUnlitDraws[] = { "node 0 pass 2", "node 0 pass 3", "node 1 pass 1", "node 1 pass 2" };

    RenderLoopCallbackNode capture;
    capture.queue = 1000;
    capture.kind = 2;
    capture.render = [](const RenderLoopCallbackNode&, void* passContext) { s_PassContext = static_cast<GlobalShaderState*>(passContext); };
    RenderLoopContext& context = CameraContext();
    m_Scene.callbacks = &capture;
    m_Scene.callbackCount = 1;
    CullResults results;
    results.shadowDistance = 50;
    results.shadowCulling.sphericalShadowCulling = 1;
    results.shadowCulling.shadowSphere = BoundingSphere{ Vector3f(0, 0, 0), 30 };
    context.cullResults = &results;
    // The fixture's hooks ignore their pointer arguments, so the address of a plain int is enough
    // for a cache that is present.
    int cache = 0;
    context.shadowMapCache = &cache;

    TestLightSource source;
    LightCullingResults lights;
    ActiveLight active = source.Activate(source.Add(kLightSetupDirectional, Vector3f(0, 0, 0), 10, ColorRGBA(1, 1, 1, 1)));
    active.cullingMask = -1;
    // The light itself asks for shadows in every case. Whether they appear then depends only on
    // the three switches of the case.
    active.shadowType = 1;
    active.shadowsVisible = 1;
    lights.activeLights.push_back(active);
    lights.hasMainLight = 1;
    PerObjectLists lists; // both nodes under the one light
    // Node 0 owns entry 0 and node 1 owns entry 1, and both entries name light 0. The final 2
    // closes the second range.
    lists.lightOffsets = { 0, 1, 2 };
    lists.lightEntries = { { 0, 1.0f }, { 0, 1.0f } };

    // The first case turns everything on, and each of the others turns off exactly one condition,
    // so a failure points at the condition that was not respected.
    const struct Case
    {
        const char* name;
        bool shadowsEnabled;
        bool receives;
        bool mapMade;
        bool expected;
    } cases[] = {
        { "shadowed nodes", true, true, true, true },
        { "nodes that receive no shadows", true, false, true, false },
        { "shadows off", false, true, true, false },
        // No map: the base pass draws unshadowed, and there is no mask to sample.
        { "a main light whose map was not made", true, true, false, false },
    };
    for (const Case& c : cases)
    {
        // The hooks read these statics while the loop runs, so they are set before
        // DoForwardRenderLoop.
        s_ShadowsEnabled = c.shadowsEnabled;
        s_Map = c.mapMade ? m_Map : nullptr;
        // Set starts from 0, so the node is left with this flag alone or with none. The narrowing
        // to 16 bits works because the flag lies in the low half of the flags.
        for (RenderNode& node : m_Nodes)
            node.nodeFlagsLow = uint16_t(RendererFlags::kReceiveShadows.Set(0, c.receives ? 1 : 0));
        Scene();
        m_Scene.lights = &lights;
        m_Scene.perObjectLists = &lists;
        // Records of the previous case would otherwise satisfy the count check below even if a
        // pass no longer drew.
        s_ScreenShadows.clear();
        s_BoundMaps.clear();
        s_PassContext = nullptr;
        ASSERT_NE(GetGlobalShaderState(), nullptr);
        TextureNameSet names{ FastPropertyName("_ShadowMapTexture"), FastPropertyName(), FastPropertyName(), FastPropertyName() };
        // Bound again before each loop, as a loop may have replaced it. A draw that still finds
        // m_Stale afterwards shows that the loop did not bind its own map.
        GetGlobalShaderState()->SetTexture(names, m_Stale);
        dynamic_array<RenderObjectData> objects = Objects();
        for (RenderObjectData& object : objects)
            object.renderQueue = 2000;
        ForwardLoopOptions options;
        options.opaque = true;
        DoForwardRenderLoop(context, objects, options);
        for (const char* draw : kUnlitDraws)
        {
            // Checked before the lookup with operator[], which would insert false for a missing
            // key and let an undrawn pass meet the cases that expect no keyword.
            ASSERT_EQ(s_ScreenShadows.count(draw), 1u) << c.name << ": " << draw;
            EXPECT_EQ(s_ScreenShadows[draw], c.expected) << c.name << ": " << draw;
            // The bound map matters only to a draw that samples screen shadows, so it is not
            // compared in the other cases.
            if (c.expected)
            {
                EXPECT_EQ(s_BoundMaps[draw], m_Map) << c.name << ": " << draw;
            }
        }
    }
    // The results, cache, lights and lists are locals, while the context and m_Scene outlive them,
    // so every pointer to them is cleared before they go.
    context.cullResults = nullptr;
    context.shadowMapCache = nullptr;
    m_Scene.lights = nullptr;
    m_Scene.perObjectLists = nullptr;
    m_Scene.callbacks = nullptr;
    m_Scene.callbackCount = 0;
    for (ActiveLight& light : lights.activeLights)
        light.light = nullptr;
}

// An additive light's shadow keywords end with its pass: the node's plain pass
// drawn next takes none of them.
TEST_F(ForwardLoopScreenShadowTest, APlainPassAfterAShadowedAdditiveLightTakesNoneOfItsShadowKeywords)
{
    // The build settings are a local object installed as the manager, so the previous ones have to
    // be back in the slot before this test returns.
    BuildSettings build{ MemLabelId::Default };
    build.hasLocalLightShadows = true;
    Object* savedBuild = ManagerContextTryGet(ManagerContext::kBuildSettings);
    SetManagerInContext(ManagerContext::kBuildSettings, &build);
    // With a map to hand out, the renderShadowMap hook succeeds for the spot light.
    s_Map = m_Map;
    // Passes draw with kind 1 (base), 2 (add) and 3 (plain).
    Shader& shader = RunnableShader(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }),
                                                                 NormalPass("Add", { { "LightMode", "ForwardAdd" } }),
                                                                 NormalPass("Plain", { { "LightMode", "Always" } }) }) }));
    // Set on the runtime subshader directly, because the passes built above do not carry it.
    shader.GetRuntimeShader()->subShaders[0]->forwardAddShadows = true; // its additive pass samples shadows
    // One entry per draw, so the record shows how often a pass kind drew as well as the state of
    // the keyword. It is static because the callback captures nothing, and so it is cleared before
    // use.
    static std::map<int32_t, std::vector<bool>> s_DepthShadows; // pass kind: SHADOWS_DEPTH at each draw
    s_DepthShadows.clear();
    RenderNode& node = m_Nodes[AddNode({ &MaterialFor(shader) }, -5.0f)];
    // The node has to receive shadows, or the additive pass would have no shadow keywords that
    // could leak into the next pass.
    node.nodeFlagsLow = uint16_t(RendererFlags::kReceiveShadows.Set(0, 1));
    node.drawCallbacks[0] = [](const RenderNode&, void* device) {
        s_DepthShadows[static_cast<PassDrawDevice*>(device)->kind].push_back(s_PassContext != nullptr &&
                                                                              s_PassContext->GetKeywords().IsEnabled(kKeywordShadowsDepth));
    };
    RenderLoopCallbackNode capture;
    capture.queue = 1000;
    capture.kind = 2;
    capture.render = [](const RenderLoopCallbackNode&, void* passContext) { s_PassContext = static_cast<GlobalShaderState*>(passContext); };
    RenderLoopContext& context = CameraContext();
    m_Scene.callbacks = &capture;
    m_Scene.callbackCount = 1;
    CullResults results;
    results.shadowDistance = 50;
    context.cullResults = &results;
    int cache = 0;
    context.shadowMapCache = &cache;

    TestLightSource source;
    LightCullingResults lights;
    ActiveLight active = source.Activate(source.Add(kLightSetupSpot, Vector3f(0, 0, -4), 10, ColorRGBA(1, 1, 1, 1)));
    active.cullingMask = -1;
    active.shadowType = 1;
    active.shadowsVisible = 1;
    lights.activeLights.push_back(active);
    lights.hasMainLight = 0; // the spot light lights the node in its additive pass
    PerObjectLists lists;
    // A single node that owns entry 0, which names the spot light.
    lists.lightOffsets = { 0, 1 };
    lists.lightEntries = { { 0, 1.0f } };
    Scene();
    m_Scene.lights = &lights;
    m_Scene.perObjectLists = &lists;
    dynamic_array<RenderObjectData> objects = Objects();
    objects[0].renderQueue = 2000;
    ForwardLoopOptions options;
    options.opaque = true;
    DoForwardRenderLoop(context, objects, options);

    // Comparing whole vectors checks the number of draws too. A pass that never drew yields an
    // empty vector, which equals neither { true } nor { false }.
    EXPECT_EQ(s_DepthShadows[2], std::vector<bool>{ true }) << "the additive pass samples the spot light's map";
    // The check above proves that the keyword was on for the additive pass, so false here means
    // that it was turned off again and not that it was never set.
    EXPECT_EQ(s_DepthShadows[3], std::vector<bool>{ false }) << "the plain pass";

    // Done while the local build settings still exist, so the manager slot does not outlast the
    // object it points to.
    SetManagerInContext(ManagerContext::kBuildSettings, savedBuild);
    context.cullResults = nullptr;
    context.shadowMapCache = nullptr;
    m_Scene.lights = nullptr;
    m_Scene.perObjectLists = nullptr;
    m_Scene.callbacks = nullptr;
    m_Scene.callbackCount = 0;
    for (ActiveLight& light : lights.activeLights)
        light.light = nullptr;
}
