/*
 * Checks how a RendererScene lines its nodes up with occlusion data: a sync moves static renderers
 * to the handles the data expects and fills the gaps with placeholders, and a sync with null
 * undoes this. Each test installs its own hooks in place of the occlusion system, adds renderers,
 * sets s_StaticCount and then syncs with a map of ids and indices. The hooks take the count from
 * that shared variable and the index base from the pointer handed to OnVisibilityCulled, so both
 * must be set before the scene call that needs them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rendering/camera/RendererScene.h"
#include "rendering/camera/tests/TestSceneRenderer.h"
#include "rendering/context/NodeCulling.h"
#include "rendering/context/ShadowCasterFilters.h"

namespace
{
    using StaticRenderer = TestSceneRenderer;

    // File-level because the hook that returns it captures nothing; each test sets it before
    // syncing.
    int32_t s_StaticCount = 0;

    // The occlusion system as far as the scene asks it.
    class OcclusionHooksInstalled
    {
    public:
        OcclusionHooksInstalled()
        {
            // A reference, so the assignments below change the hooks the scene itself asks; the
            // copy in m_Saved lets the destructor put the old ones back for later tests.
            RendererSceneOcclusionHooks& hooks = GetRendererSceneOcclusionHooks();
            m_Saved = hooks;
            hooks.staticRendererCount = [](const void*) { return s_StaticCount; };
            // The culling parameters are a plain int32_t here, so a cull that reaches this hook
            // must be given the address of one, not null.
            hooks.staticIndexBase = [](const void*, const void* parameters) { return *static_cast<const int32_t*>(parameters); };
        }
        ~OcclusionHooksInstalled() { GetRendererSceneOcclusionHooks() = m_Saved; }

    private:
        RendererSceneOcclusionHooks m_Saved;
    };

    // Only its address counts: it is the identity that GetOcclusionData is compared with.
    const int kOcclusionData = 0;
}

TEST(RendererSceneOcclusion, StaticRenderersMoveToTheHandlesTheDataExpectsWithPlaceholdersForMissingOnes)
{
    OcclusionHooksInstalled hooks;
    RendererScene scene;
    std::vector<StaticRenderer> renderers;
    // The nodes point at the renderers themselves, so the vector must not reallocate while it is
    // filled.
    renderers.reserve(4);
    // Ids 100 and 300 are dynamic; 200, 400 and 500 are baked into the data.
    for (int32_t id : { 100, 500, 200, 300 })
    {
        renderers.emplace_back(scene, id);
        renderers.back().AddToScene();
    }
    scene.AddNode(nullptr, 0); // an empty node is compacted away first

    OcclusionRendererMap map;
    map.occlusionData = &kOcclusionData;
    // Data order: 400 (not loaded), 200, 0 (not loaded), 500, then an index out of range.
    map.rendererIDs = { 200, 400, 500, 0 };
    // Position is the wanted handle and the value picks from rendererIDs: handle 0 takes entry 1,
    // id 400, and handle 3 takes entry 2, id 500. Entry 9 does not exist, so handle 4 becomes a
    // placeholder.
    map.rendererIndices = { 1, 0, 3, 2, 9 };
    s_StaticCount = 5;
    scene.SyncWithOcclusionData(&map);

    // Five static slots plus the dynamic renderers 100 and 300.
    ASSERT_EQ(scene.GetNodeCount(), 7);
    const int32_t expectedIDs[] = { -1, 200, -1, 500, -1 };
    for (int32_t i = 0; i < 5; ++i)
    {
        const SceneNode& node = scene.GetNode(i);
        EXPECT_EQ(node.occlusionIndex, i);
        EXPECT_EQ(node.renderer == nullptr ? -1 : node.renderer->GetInstanceID(), expectedIDs[i]) << i;
    }
    for (int32_t i = 5; i < 7; ++i)
        EXPECT_EQ(scene.GetNode(i).occlusionIndex, -1);
    for (const StaticRenderer& renderer : renderers)
        EXPECT_EQ(scene.GetNode(renderer.handle).renderer, &renderer);
    EXPECT_EQ(scene.GetOcclusionData(), &kOcclusionData);

    // Static nodes keep their place when removed, emptied of their casting and
    // LOD flags; dynamic ones compact.
    const int32_t staticHandle = renderers[1].handle;
    // Gives the node flags to lose; otherwise the zero checks below would pass even if removal
    // cleared nothing.
    scene.GetNodes()[staticHandle].flags = 2u << 30 | 7;
    scene.GetNodes()[staticHandle].cullFlags[2] = 1;
    scene.RemoveRenderer(staticHandle);
    EXPECT_EQ(scene.GetNode(staticHandle).renderer, nullptr);
    ShadowCasterTestData light;
    light.layerMask = ~0u;
    EXPECT_FALSE(ShadowCasterNodeVisible(light, scene.GetNode(staticHandle), scene.GetBounds()[staticHandle]));
    EXPECT_EQ(NodeLODGroup(scene.GetNode(staticHandle)), 0u);
    EXPECT_EQ(NodeLODMask(scene.GetNode(staticHandle)), 0);
    EXPECT_EQ(scene.GetNode(staticHandle).occlusionIndex, staticHandle);
    EXPECT_EQ(scene.GetNodeCount(), 7);
    // Renderer 100 is dynamic, so its slot is closed up and the count drops.
    scene.RemoveRenderer(renderers[0].handle);
    EXPECT_EQ(scene.GetNodeCount(), 6);

    // Static visible indices are offset by the culling system's base.
    const int32_t base = 1;
    const int32_t visible[] = { 0 };
    SceneVisibleLists lists;
    lists.staticIndices = visible;
    lists.staticCount = 1;
    scene.OnVisibilityCulled(lists, &base);
    // Index 0 plus base 1 is handle 1, the node of renderer 200.
    EXPECT_EQ(scene.GetVisibility()[1] & RendererScene::kVisibleNow, RendererScene::kVisibleNow);

    // Without data the placeholders and emptied nodes go and no index stays.
    scene.SyncWithOcclusionData(nullptr);
    // Of the six nodes, handles 0, 2, 3 and 4 hold no renderer; 200 and 300 remain.
    EXPECT_EQ(scene.GetNodeCount(), 2);
    EXPECT_EQ(scene.GetOcclusionData(), nullptr);
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(scene.GetNode(i).occlusionIndex, -1);
}

TEST(RendererSceneOcclusion, ARendererListedUnderTwoIndicesKeepsTheFirstAndTheOtherGetsAPlaceholder)
{
    OcclusionHooksInstalled hooks;
    RendererScene scene;
    std::vector<StaticRenderer> renderers;
    renderers.reserve(2);
    for (int32_t id : { 100, 200 })
    {
        renderers.emplace_back(scene, id);
        renderers.back().AddToScene();
    }

    OcclusionRendererMap map;
    map.occlusionData = &kOcclusionData;
    map.rendererIDs = { 100, 200 };
    map.rendererIndices = { 0, 0, 1 }; // a damaged map: 100 twice
    s_StaticCount = 3;
    scene.SyncWithOcclusionData(&map);

    ASSERT_EQ(scene.GetNodeCount(), 3);
    const int32_t expectedIDs[] = { 100, -1, 200 };
    for (int32_t i = 0; i < 3; ++i)
    {
        const SceneNode& node = scene.GetNode(i);
        EXPECT_EQ(node.occlusionIndex, i);
        EXPECT_EQ(node.renderer == nullptr ? -1 : node.renderer->GetInstanceID(), expectedIDs[i]) << i;
    }
    // The duplicate entry must not leave renderer 100 holding handle 1, where the placeholder
    // sits.
    for (const StaticRenderer& renderer : renderers)
        EXPECT_EQ(scene.GetNode(renderer.handle).renderer, &renderer);
    scene.SyncWithOcclusionData(nullptr); // the placeholders go while the renderers still live
}

TEST(RendererSceneOcclusion, StaticVisibleIndicesTheBaseMovesOffTheNodesAreIgnored)
{
    OcclusionHooksInstalled hooks;
    struct Case
    {
        int32_t base;
        bool firstVisible;
        bool secondVisible;
    };
    // The flags belong to the renderers, not to the indices. With base 1, index 0 lands on handle
    // 1 and shows the second renderer, while index 1 lands on 2 and is dropped. The huge bases are
    // far out of range, yet adding an index of 1 to them does not overflow.
    const Case cases[] = {
        { 0, true, true },
        { 1, false, true },      // the second index lands past the last node
        { -1, true, false },     // the first lands before the first node
        { 1 << 30, false, false },
        { -(1 << 30), false, false },
    };
    for (const Case& c : cases)
    {
        // A new scene and new renderers for each case, so the notice counters start at zero.
        RendererScene scene;
        std::vector<StaticRenderer> renderers;
        renderers.reserve(2);
        for (int32_t id : { 100, 200 })
        {
            renderers.emplace_back(scene, id);
            renderers.back().AddToScene();
        }
        OcclusionRendererMap map;
        map.occlusionData = &kOcclusionData;
        map.rendererIDs = { 100, 200 };
        map.rendererIndices = { 0, 1 };
        s_StaticCount = 2;
        scene.SyncWithOcclusionData(&map);
        ASSERT_EQ(scene.GetNodeCount(), 2);

        const int32_t visible[] = { 0, 1 };
        SceneVisibleLists lists;
        lists.staticIndices = visible;
        lists.staticCount = 2;
        scene.OnVisibilityCulled(lists, &c.base);
        EXPECT_EQ(renderers[0].becameVisible, c.firstVisible ? 1 : 0) << c.base;
        EXPECT_EQ(renderers[1].becameVisible, c.secondVisible ? 1 : 0) << c.base;
        scene.SyncWithOcclusionData(nullptr);
    }
}
