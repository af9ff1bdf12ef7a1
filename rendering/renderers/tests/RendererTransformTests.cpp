// World matrices and bounds of renderers: refreshed on demand and in bulk from
// the transform change bits, with bounds overrides, and the previous matrix
// turning over once per rendered frame.

#include <gtest/gtest.h>

#include <vector>

#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformHierarchy.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"
#include "rendering/renderers/tests/TestRenderer.h"

namespace
{
    // Off centre and with a different extent on each axis, so moving, scaling and turning each
    // give a different box. A quarter turn about y, for one, swaps the 0.5 and the 2.
    const AABB kBox(Vector3f(1, 0, 0), Vector3f(0.5f, 1, 2));

    void ExpectBox(const AABB& actual, const Vector3f& center, const Vector3f& extent, const char* what)
    {
        EXPECT_NEAR(actual.m_Center.x, center.x, 1e-5f) << what;
        EXPECT_NEAR(actual.m_Center.y, center.y, 1e-5f) << what;
        EXPECT_NEAR(actual.m_Center.z, center.z, 1e-5f) << what;
        EXPECT_NEAR(actual.m_Extent.x, extent.x, 1e-5f) << what;
        EXPECT_NEAR(actual.m_Extent.y, extent.y, 1e-5f) << what;
        EXPECT_NEAR(actual.m_Extent.z, extent.z, 1e-5f) << what;
    }

    // Copies the registry's array, so that a comparison made later is against the values of this
    // moment and not against the live bounds.
    std::vector<AABB> RegistryBounds()
    {
        RendererScene& registry = GetSceneRendererRegistry();
        return std::vector<AABB>(registry.GetBounds(), registry.GetBounds() + registry.GetNodeCount());
    }

    void RunCullingPass() { ScheduleRendererTypeJobs(GetSceneRendererRegistry()); }

    Transform& TransformOf(Renderer& renderer) { return *renderer.GetGameObjectPtr()->GetTransform(); }
}

TEST(RendererBounds, ReadsAfterAMoveSeeTheNewBoundsAndOnlyRegisteredOnesReachTheRegistry)
{
    TestRenderer& registered = MakeTestRenderer(Vector3f(0, 0, 0), kBox);
    TestRenderer& unregistered = MakeTestRenderer(Vector3f(0, 0, 0), kBox);
    // Disabled after joining the scene, so it has been through leaving it. Its transform still
    // moves, and its bounds must still be right when read.
    unregistered.SetEnabled(false);
    RunCullingPass();

    TransformOf(registered).SetPosition(Vector3f(10, 0, 0));
    TransformOf(unregistered).SetPosition(Vector3f(0, 5, 0));
    // Taken after both moves and before either renderer is read, so a difference found below could
    // only come from reading the unregistered renderer.
    const std::vector<AABB> before = RegistryBounds();
    ExpectBox(unregistered.GetWorldAABB(), Vector3f(1, 5, 0), Vector3f(0.5f, 1, 2), "unregistered");
    EXPECT_EQ(RegistryBounds(), before);

    // There is no culling pass between the move and this read: the read itself recomputes the box
    // (10 + 1 = 11 on x) and also writes it to the renderer's entry in the registry, checked next.
    ExpectBox(registered.GetWorldAABB(), Vector3f(11, 0, 0), Vector3f(0.5f, 1, 2), "registered");
    ExpectBox(GetSceneRendererRegistry().GetBounds()[registered.GetSceneHandle()], Vector3f(11, 0, 0), Vector3f(0.5f, 1, 2),
              "registry");
    DestroyTestRenderer(registered);
    DestroyTestRenderer(unregistered);
}

TEST(RendererBounds, ACullingPassRefreshesMovedRenderersAndTheirChildren)
{
    TestRenderer& parent = MakeTestRenderer(Vector3f(0, 0, 0), kBox);
    TestRenderer& child = MakeTestRenderer(Vector3f(0, 0, 3), kBox, parent.GetGameObjectPtr());
    RunCullingPass();
    ExpectBox(GetSceneRendererRegistry().GetBounds()[child.GetSceneHandle()], Vector3f(1, 0, 3), Vector3f(0.5f, 1, 2), "child");

    // The moves run in order on one parent and build on each other: the scale case still has the
    // translation to y = 2, and the rotate case keeps that too but sets the scale back to 1 first.
    struct Move
    {
        const char* what;
        void (*apply)(Transform&);
        Vector3f parentCenter, parentExtent, childCenter, childExtent;
    };
    // Scaling by 2 puts the child at 2 * (0, 0, 3) + (0, 2, 0) = (0, 2, 6) and its box centre at
    // (2, 2, 6). The rotation is 90 degrees about y, which takes (x, y, z) to (z, y, -x): the
    // child's centre (1, 0, 3) becomes (3, 0, -1), then (3, 2, -1) with the translation, and
    // extents (0.5, 1, 2) become (2, 1, 0.5).
    const Move moves[] = {
        { "translate", [](Transform& t) { t.SetPosition(Vector3f(0, 2, 0)); }, { 1, 2, 0 }, { 0.5f, 1, 2 }, { 1, 2, 3 }, { 0.5f, 1, 2 } },
        { "scale", [](Transform& t) { t.SetLocalScale(Vector3f(2, 2, 2)); }, { 2, 2, 0 }, { 1, 2, 4 }, { 2, 2, 6 }, { 1, 2, 4 } },
        { "rotate", [](Transform& t) { t.SetLocalScale(Vector3f(1, 1, 1)); t.SetRotation(Quaternionf(0, 0.70710678f, 0, 0.70710678f)); },
          { 0, 2, -1 }, { 2, 1, 0.5f }, { 3, 2, -1 }, { 2, 1, 0.5f } },
    };
    for (const Move& move : moves)
    {
        // Only the parent is touched. The child's new box has to come from the change reaching it
        // through the hierarchy.
        move.apply(TransformOf(parent));
        RunCullingPass();
        const AABB* bounds = GetSceneRendererRegistry().GetBounds();
        ExpectBox(bounds[parent.GetSceneHandle()], move.parentCenter, move.parentExtent, move.what);
        ExpectBox(bounds[child.GetSceneHandle()], move.childCenter, move.childExtent, move.what);
        ExpectBox(child.GetRenderData().worldAABB, move.childCenter, move.childExtent, move.what);
    }
    // The rotate case left the parent at scale 1, so the child's type is plain again. The child's
    // own local scale is never set here, so the non-uniform type seen below is inherited from the
    // parent.
    EXPECT_EQ(child.GetRenderData().transformType, 0);
    TransformOf(parent).SetLocalScale(Vector3f(1, 2, 1));
    RunCullingPass();
    EXPECT_EQ(child.GetRenderData().transformType, kNonUniformScale);
    // Destroys the parent's whole game object tree, the child included, so the child needs no call
    // of its own and its reference must not be used after this.
    DestroyTestRenderer(parent);
}

// The type job walks the game object's component list by recorded type: every
// renderer of its type is refreshed, wherever it sits among other components.
TEST(RendererBounds, ACullingPassRefreshesEveryRendererOfTheTypeOnAGameObject)
{
    GameObject& gameObject = MakeGameObject("Renderers");
    gameObject.AppendComponent(*NewObject<VisibilityListener>());
    TestRenderer* first = NewObject<TestRenderer>();
    first->SetBounds(kBox);
    gameObject.AppendComponent(*first);
    gameObject.AppendComponent(*NewObject<VisibilityListener>());
    TestRenderer* second = NewObject<TestRenderer>();
    // Unlike kBox in both centre and extent, so refreshing one renderer with the other's local
    // bounds would show.
    second->SetBounds(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)));
    gameObject.AppendComponent(*second);
    gameObject.Activate();
    RunCullingPass();

    // Two moves, because the second pass works only if the first left the transform still
    // following the type. The first renderer's centre goes to (5, 0, 0) and then to (5, -3, 1).
    for (const Vector3f& position : { Vector3f(4, 0, 0), Vector3f(4, -3, 1) })
    {
        gameObject.GetTransform()->SetPosition(position);
        RunCullingPass();
        const AABB* bounds = GetSceneRendererRegistry().GetBounds();
        ExpectBox(bounds[first->GetSceneHandle()], position + Vector3f(1, 0, 0), Vector3f(0.5f, 1, 2), "first");
        ExpectBox(bounds[second->GetSceneHandle()], position, Vector3f(1, 1, 1), "second");
        ExpectBox(second->GetRenderData().worldAABB, position, Vector3f(1, 1, 1), "second's own");
    }
    gameObject.Deactivate(0);
    DestroyGameObjectTree(gameObject);
}

// The game object's transform follows the type's changes while any renderer of the type on it is in the scene.
TEST(RendererBounds, ARendererOfTheTypeLeavingTheSceneLeavesItsSiblingRefreshed)
{
    // Both orders are tried, since the renderer that leaves may stand before or after its sibling
    // in the component list.
    struct Case
    {
        const char* what;
        bool firstLeaves;
    };
    for (const Case& c : { Case{ "the first leaves", true }, Case{ "the second leaves", false } })
    {
        SCOPED_TRACE(c.what);
        GameObject& gameObject = MakeGameObject("Renderers");
        TestRenderer* renderers[2] = { NewObject<TestRenderer>(), NewObject<TestRenderer>() };
        for (TestRenderer* renderer : renderers)
        {
            renderer->SetBounds(kBox);
            gameObject.AppendComponent(*renderer);
        }
        gameObject.Activate();
        RunCullingPass();
        TestRenderer& leaving = *renderers[c.firstLeaves ? 0 : 1];
        TestRenderer& staying = *renderers[c.firstLeaves ? 1 : 0];
        leaving.SetEnabled(false);

        gameObject.GetTransform()->SetPosition(Vector3f(0, 7, 0));
        RunCullingPass();
        ExpectBox(GetSceneRendererRegistry().GetBounds()[staying.GetSceneHandle()], Vector3f(1, 7, 0), Vector3f(0.5f, 1, 2), "registry");
        ExpectBox(staying.GetRenderData().worldAABB, Vector3f(1, 7, 0), Vector3f(0.5f, 1, 2), "its own");

        // Enabled before the other is disabled, so at each moment at least one renderer of the
        // type on this object is in the scene. The handle is read again below, after rejoining,
        // and not kept from before.
        leaving.SetEnabled(true);
        staying.SetEnabled(false);
        gameObject.GetTransform()->SetPosition(Vector3f(0, -2, 0));
        RunCullingPass();
        ExpectBox(GetSceneRendererRegistry().GetBounds()[leaving.GetSceneHandle()], Vector3f(1, -2, 0), Vector3f(0.5f, 1, 2), "back in");
        gameObject.Deactivate(0);
        DestroyGameObjectTree(gameObject);
    }
}

// The transform keeps following the type for the renderer in the scene, so its
// change bits say nothing of the bounds of the one beside it out of the scene.
TEST(RendererBounds, ARendererOutOfTheSceneBesideOneInItReadsItsOwnNewBounds)
{
    const AABB unit(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    struct Case
    {
        const char* what;
        // Each change touches only the renderer's own bounds. The transform stays at (5, 0, 0), so
        // no transform change bit can announce it.
        void (*change)(TestRenderer&);
        Vector3f center, extent;
    };
    // The expected centre is the local centre moved by 5 on x: (0, 2, 0) gives (5, 2, 0) and (0,
    // 0, 1) gives (5, 0, 1). After the reset, kBox counts again and gives (6, 0, 0).
    const Case cases[] = {
        { "new local bounds", [](TestRenderer& r) { r.SetBounds(AABB(Vector3f(0, 2, 0), Vector3f(3, 3, 3))); }, { 5, 2, 0 }, { 3, 3, 3 } },
        { "a local override", [](TestRenderer& r) { r.SetLocalBoundsOverride(AABB(Vector3f(0, 0, 1), Vector3f(2, 2, 2))); }, { 5, 0, 1 }, { 2, 2, 2 } },
        { "a world override reset", [](TestRenderer& r) {
              r.SetWorldBoundsOverride(AABB(Vector3f(-9, 0, 0), Vector3f(1, 1, 1)));
              r.ResetWorldBoundsOverride();
          }, { 6, 0, 0 }, { 0.5f, 1, 2 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GameObject& gameObject = MakeGameObject("Renderers");
        gameObject.GetTransform()->SetPosition(Vector3f(5, 0, 0));
        TestRenderer* inScene = NewObject<TestRenderer>();
        inScene->SetBounds(unit);
        gameObject.AppendComponent(*inScene);
        TestRenderer* outOfScene = NewObject<TestRenderer>();
        outOfScene->SetBounds(kBox);
        // Disabled before activation, so it never joins the scene. The asserts below hold the
        // setup to that, because the case means nothing if both renderers are in or both are out.
        outOfScene->SetEnabled(false);
        gameObject.AppendComponent(*outOfScene);
        gameObject.Activate();
        ASSERT_TRUE(inScene->IsInScene());
        ASSERT_FALSE(outOfScene->IsInScene());
        RunCullingPass();
        // This read brings the renderer up to date first. The read after the change then cannot
        // pass merely because an earlier update was still pending.
        ExpectBox(outOfScene->GetWorldAABB(), Vector3f(6, 0, 0), Vector3f(0.5f, 1, 2), "before");

        c.change(*outOfScene);
        ExpectBox(outOfScene->GetWorldAABB(), c.center, c.extent, "after");
        // The renderer in the scene keeps its own box: recomputing the one beside it must not
        // write over its registry entry.
        ExpectBox(GetSceneRendererRegistry().GetBounds()[inScene->GetSceneHandle()], Vector3f(5, 0, 0), unit.m_Extent, "the one in the scene");
        gameObject.Deactivate(0);
        DestroyGameObjectTree(gameObject);
    }
}

// Reading the renderer out of the scene runs the type's job over the shared
// transform and takes its change: the one in the scene must be refreshed whole.
TEST(RendererBounds, ReadingARendererOutOfTheSceneAfterAMoveRefreshesTheOneInItForTheRegistry)
{
    // The job walks the component list, so the renderer that is read is placed once before and
    // once after the one in the scene.
    for (const bool outOfSceneFirst : { true, false })
    {
        SCOPED_TRACE(outOfSceneFirst ? "out of the scene first" : "in the scene first");
        GameObject& gameObject = MakeGameObject("Renderers");
        TestRenderer* renderers[2] = { NewObject<TestRenderer>(), NewObject<TestRenderer>() };
        for (TestRenderer* renderer : renderers)
        {
            renderer->SetBounds(kBox);
            gameObject.AppendComponent(*renderer);
        }
        TestRenderer& outOfScene = *renderers[outOfSceneFirst ? 0 : 1];
        TestRenderer& inScene = *renderers[outOfSceneFirst ? 1 : 0];
        outOfScene.SetEnabled(false);
        gameObject.Activate();
        RunCullingPass();

        gameObject.GetTransform()->SetPosition(Vector3f(0, 4, 0));
        ExpectBox(outOfScene.GetWorldAABB(), Vector3f(1, 4, 0), Vector3f(0.5f, 1, 2), "read");
        // The read may have left no pending change for this pass to find, so the renderer in the
        // scene has to be right either way, in its own data and in the registry.
        RunCullingPass();
        ExpectBox(inScene.GetRenderData().worldAABB, Vector3f(1, 4, 0), Vector3f(0.5f, 1, 2), "its own");
        ExpectBox(GetSceneRendererRegistry().GetBounds()[inScene.GetSceneHandle()], Vector3f(1, 4, 0), Vector3f(0.5f, 1, 2), "registry");
        gameObject.Deactivate(0);
        DestroyGameObjectTree(gameObject);
    }
}

TEST(RendererBounds, OverridesReplaceTheComputedBoundsUntilReset)
{
    TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), kBox);
    const AABB worldOverride(Vector3f(-7, 0, 0), Vector3f(1, 1, 1));
    renderer.SetWorldBoundsOverride(worldOverride);
    // Moved while the override holds. The override is in world space and is used as it stands, so
    // neither the renderer nor the registry may show the move.
    TransformOf(renderer).SetPosition(Vector3f(0, 0, 4));
    RunCullingPass();
    ExpectBox(renderer.GetWorldAABB(), worldOverride.m_Center, worldOverride.m_Extent, "world override");
    ExpectBox(GetSceneRendererRegistry().GetBounds()[renderer.GetSceneHandle()], worldOverride.m_Center, worldOverride.m_Extent,
              "registry under world override");

    renderer.ResetWorldBoundsOverride();
    // The move made under the override is not lost: the reset goes back to kBox at the current
    // position, (1, 0, 0) + (0, 0, 4).
    ExpectBox(renderer.GetWorldAABB(), Vector3f(1, 0, 4), Vector3f(0.5f, 1, 2), "world override reset");

    renderer.SetLocalBoundsOverride(AABB(Vector3f(0, 0, 0), Vector3f(3, 3, 3)));
    // A local override takes the place of the local box only and still goes through the matrix, so
    // its centre at the origin lands on (0, 0, 4).
    ExpectBox(renderer.GetWorldAABB(), Vector3f(0, 0, 4), Vector3f(3, 3, 3), "local override");
    renderer.ResetLocalBoundsOverride();
    EXPECT_EQ(RendererFlags::kLocalBoundsOverride.Get(renderer.GetFlags()), 0u);
    DestroyTestRenderer(renderer);
}

TEST(RendererBounds, ThePreviousMatrixTurnsOverOncePerRenderedFrame)
{
    // The global table, because the renderer's updates run through it and stamp the renderer with
    // its frame counter.
    RendererTypeUpdateTable& table = *GetRendererTypeUpdateTable();
    TestRenderer& renderer = MakeTestRenderer(Vector3f(1, 0, 0), kBox);
    Transform& transform = TransformOf(renderer);
    RunCullingPass();
    // There is no earlier frame to look back to, so the previous matrix starts equal to the
    // current one and the renderer shows no motion.
    EXPECT_EQ(renderer.GetRenderData().previousWorldMatrix.GetPosition().x, 1.0f) << "first update after joining";
    EXPECT_EQ(renderer.GetLastTransformUpdateFrame(), table.GetFrameCounter());

    struct Step
    {
        bool newFrame;
        float x;
        float previousX;
    };
    // The previous matrix must hold the last position of the frame before, not the last update. In
    // the final step x goes from 4 to 5 and the previous x is 4, the end of that frame, and not 2,
    // where it began.
    const Step steps[] = {
        { true, 2, 1 },   // a new frame: the previous matrix is last frame's
        { false, 3, 1 },  // moved again within the frame: still last frame's
        { false, 4, 1 },
        { true, 5, 4 },
    };
    for (const Step& step : steps)
    {
        if (step.newFrame)
            table.AdvanceFrameCounter();
        transform.SetPosition(Vector3f(step.x, 0, 0));
        RunCullingPass();
        // The pass has already updated the renderer. This extra request within the frame must not
        // turn the previous matrix over again, which would make it equal to the current one.
        renderer.UpdateTransformInfo();
        const RendererRenderData& data = renderer.GetRenderData();
        EXPECT_EQ(data.worldMatrix.GetPosition().x, step.x);
        EXPECT_EQ(data.previousWorldMatrix.GetPosition().x, step.previousX) << step.x;
    }
    DestroyTestRenderer(renderer);
}
