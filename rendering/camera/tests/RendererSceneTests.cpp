/*
 * Exercises how RendererScene keeps its nodes packed while renderers come and go, and how it tells
 * them about visibility. A handle is an index into the nodes, so removal moves the last node into
 * the gap and must give its renderer the new handle. While the scene is locked, changes are
 * queued, and applying them runs removals before additions. A cull marks nodes and sends visible
 * notices; NotifyInvisible then sends the invisible ones and applies what the notices queued. The
 * last tests cover the ownership of intermediate renderers and the global scene's callback
 * registration.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/types/Object.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/camera/SceneRenderer.h"
#include "rendering/camera/tests/TestSceneRenderer.h"
#include "rendering/renderers/intermediate/IntermediateRenderers.h"
#include "rendering/renderers/intermediate/IntermediateRendererBase.h"

namespace
{
    using FakeRenderer = TestSceneRenderer;

    // Owns the renderers through raw pointers and deletes them in TearDown, so a test that
    // destroys one itself must null or remove its entry.
    class RendererSceneTest : public ::testing::Test
    {
    protected:
        // Each renderer is allocated separately, so the returned reference and the pointer in the
        // node stay valid when the vector grows.
        FakeRenderer& Add(int32_t id)
        {
            renderers.emplace_back(new FakeRenderer(scene, id, id % 32));
            renderers.back()->AddToScene();
            return *renderers.back();
        }
        // Stands for one camera's cull. Handles missing from the list were not seen, so an empty
        // list means that nothing was. The parameters can be null because no static indices are
        // passed.
        void Cull(std::vector<int32_t> visible)
        {
            SceneVisibleLists lists;
            lists.dynamicHandles = visible.data();
            lists.dynamicCount = static_cast<int32_t>(visible.size());
            scene.OnVisibilityCulled(lists, nullptr);
        }
        // Every node's renderer knows its own handle.
        void ExpectHandlesAgree()
        {
            // Nodes without a renderer are skipped, as nobody holds their handle.
            for (int32_t handle = 0; handle < scene.GetNodeCount(); ++handle)
            {
                if (scene.GetNode(handle).renderer != nullptr)
                {
                    EXPECT_EQ(scene.GetNode(handle).renderer->GetSceneHandle(), handle);
                }
            }
        }
        void TearDown() override
        {
            for (FakeRenderer* renderer : renderers)
                delete renderer;
        }

        RendererScene scene;
        std::vector<FakeRenderer*> renderers;
    };
}

TEST_F(RendererSceneTest, NewNodesTakeTheNextHandleWithTheirLayerAndInitialFlags)
{
    Add(3);
    FakeRenderer& second = Add(37);
    EXPECT_EQ(second.handle, 1);
    const SceneNode& node = scene.GetNode(1);
    EXPECT_EQ(node.renderer, &second);
    // The fixture takes the layer from the id: 37 % 32 is 5.
    EXPECT_EQ(node.layer, 5);
    EXPECT_EQ(node.occlusionIndex, -1);
    EXPECT_EQ(node.cullFlags[0] + node.cullFlags[1] + node.cullFlags[2], 0);
    EXPECT_EQ(node.cullFlags[3], 1);
    EXPECT_EQ(node.flags, 0u);
    EXPECT_EQ(scene.GetVisibility()[1], 0);
}

TEST_F(RendererSceneTest, RemovalMovesTheLastNodeIntoTheSlot)
{
    struct Case
    {
        int32_t removed;
        std::vector<int32_t> remainingIDs;
    };
    // Removing handle 0 brings id 12 from the end into slot 0, giving 12, 11. Removing the last
    // handle moves nothing.
    const Case cases[] = { { 0, { 12, 11 } }, { 1, { 10, 12 } }, { 2, { 10, 11 } } };
    for (const Case& c : cases)
    {
        RendererScene local;
        std::vector<FakeRenderer> made;
        made.reserve(3);
        for (int32_t id = 10; id < 13; ++id)
        {
            made.emplace_back(local, id, 0);
            made.back().AddToScene();
        }
        // Marks the last node with a centre and a visibility no other node has, so that the move
        // can be recognised afterwards.
        local.GetBounds()[2] = AABB(Vector3f(7, 0, 0), Vector3f(1, 1, 1));
        local.GetVisibility()[2] = RendererScene::kVisibleNow;
        // The renderers were added in order to an empty scene, so the position in the vector
        // equals the handle.
        EXPECT_EQ(local.RemoveRenderer(c.removed), &made[c.removed]);
        ASSERT_EQ(local.GetNodeCount(), 2) << c.removed;
        for (int32_t handle = 0; handle < 2; ++handle)
        {
            EXPECT_EQ(local.GetNode(handle).renderer->GetInstanceID(), c.remainingIDs[handle]) << c.removed;
            EXPECT_EQ(local.GetNode(handle).renderer->GetSceneHandle(), handle) << c.removed;
        }
        if (c.removed == 0)
        {
            // The bounds and visibility travel with the node.
            EXPECT_EQ(local.GetBounds()[0].m_Center.x, 7.0f);
            EXPECT_EQ(local.GetVisibility()[0], RendererScene::kVisibleNow);
        }
    }
}

TEST_F(RendererSceneTest, InvalidHandlesAreReportedAndChangeNothing)
{
    Add(1);
    Add(2);
    // With two nodes, 2 is the first handle past the end, and -1 is what a renderer outside the
    // scene holds.
    for (int32_t handle : { -1, 2, 1000 })
    {
        // The check has to come before the queueing: a bad handle accepted while locked would only
        // do its damage when the queue is applied.
        for (bool locked : { false, true })
        {
            scene.SetLocked(locked);
            // A new capture each round, so the two expected entries are one from each call below.
            LogCapture log;
            EXPECT_EQ(scene.RemoveRenderer(handle), nullptr);
            scene.RemoveNodeImmediate(handle);
            EXPECT_EQ(log.entries().size(), 2u) << handle;
            EXPECT_TRUE(log.Contains("Invalid SceneHandle"));
            EXPECT_EQ(log.entries()[0].mode & kLogError, kLogError);
            if (locked)
                scene.SetLocked(false);
        }
    }
    EXPECT_EQ(scene.GetNodeCount(), 2);
    EXPECT_EQ(scene.GetPendingRemovalCount(), 0);
}

TEST_F(RendererSceneTest, ChangesWhileLockedAreQueuedAndAppliedRemovalsFirst)
{
    for (int32_t id = 0; id < 5; ++id)
        Add(id);
    scene.SetLocked(true);
    // Out of order and one twice: applying must still remove exactly these nodes.
    for (int32_t handle : { 0, 3, 1, 3 })
        EXPECT_EQ(scene.RemoveRenderer(handle), renderers[handle]);
    EXPECT_NE(scene.GetNode(3).flags & RendererScene::kRemovalPendingFlag, 0u);
    FakeRenderer& late = Add(9);
    // A queued addition has no node yet, so the handle stays -1 until the changes are applied.
    EXPECT_EQ(late.handle, -1);
    EXPECT_EQ(scene.GetNodeCount(), 5);
    // Four calls but three entries: the second removal of handle 3 finds it already pending.
    EXPECT_EQ(scene.GetPendingRemovalCount(), 3);

    scene.ApplyPendingChanges(); // still locked: nothing happens
    EXPECT_EQ(scene.GetNodeCount(), 5);
    scene.SetLocked(false);
    scene.ApplyPendingChanges();

    ASSERT_EQ(scene.GetNodeCount(), 3);
    std::vector<int32_t> ids;
    for (int32_t handle = 0; handle < 3; ++handle)
        ids.push_back(scene.GetNode(handle).renderer->GetInstanceID());
    // The order fits removal from the highest handle down: without 3 the ids are 0, 1, 2, 4,
    // without 1 they are 0, 4, 2, and without 0 they are 2, 4; then 9 is appended. Going down, a
    // swap cannot move a node that still waits for removal.
    EXPECT_EQ(ids, (std::vector<int32_t>{ 2, 4, 9 }));
    ExpectHandlesAgree();
    EXPECT_EQ(scene.GetPendingRemovalCount(), 0);
    EXPECT_EQ(scene.GetPendingAdditionCount(), 0);
}

TEST_F(RendererSceneTest, ARendererRemovedAndAddedAgainWhileLockedEndsWithOneNode)
{
    Add(1);
    FakeRenderer& moved = Add(2);
    scene.SetLocked(true);
    // Clears the renderer's own handle at once, while the old node remains until the queue is
    // applied.
    moved.Remove();
    moved.AddToScene();
    // Adding twice must queue the renderer once, or it would end up with two nodes.
    moved.AddToScene();
    EXPECT_EQ(scene.GetPendingRemovalCount(), 1);
    EXPECT_EQ(scene.GetPendingAdditionCount(), 1);
    scene.SetLocked(false);
    scene.ApplyPendingChanges();

    ASSERT_EQ(scene.GetNodeCount(), 2);
    // The removal frees handle 1 before the addition takes the next free one, which is 1 again.
    EXPECT_EQ(moved.handle, 1);
    EXPECT_EQ(scene.GetNode(1).renderer, &moved);
}

TEST_F(RendererSceneTest, AddingAfterAnUnappliedRemovalAppliesItFirst)
{
    FakeRenderer& first = Add(1);
    Add(2);
    scene.SetLocked(true);
    first.Remove();
    scene.SetLocked(false);
    // The unlock applied nothing yet; the re-add must not leave the old node behind.
    first.AddToScene();
    // Id 2 has moved to handle 0 and the first renderer is appended at 1. With the removal still
    // waiting there would be three nodes, two of them for the same renderer.
    ASSERT_EQ(scene.GetNodeCount(), 2);
    EXPECT_EQ(scene.GetPendingRemovalCount(), 0);
    ExpectHandlesAgree();
}

TEST_F(RendererSceneTest, ACancelledAdditionIsNotApplied)
{
    scene.SetLocked(true);
    FakeRenderer& cancelled = Add(1);
    Add(2);
    scene.CancelPendingAddition(&cancelled);
    scene.SetLocked(false);
    scene.ApplyPendingChanges();
    ASSERT_EQ(scene.GetNodeCount(), 1);
    EXPECT_EQ(scene.GetNode(0).renderer->GetInstanceID(), 2);
    // No node was made for it, so no handle was ever assigned.
    EXPECT_EQ(cancelled.handle, -1);
}

TEST_F(RendererSceneTest, ARendererCancelledAndQueuedAgainHoldsOneSlot)
{
    scene.SetLocked(true);
    FakeRenderer& requeued = Add(1);
    Add(2);
    scene.CancelPendingAddition(&requeued);
    EXPECT_EQ(scene.GetPendingAdditionCount(), 1);
    requeued.AddToScene();
    EXPECT_EQ(scene.GetPendingAdditionCount(), 2);
    scene.SetLocked(false);
    scene.ApplyPendingChanges();

    ASSERT_EQ(scene.GetNodeCount(), 2);
    EXPECT_EQ(scene.GetNode(0).renderer->GetInstanceID(), 2);
    EXPECT_EQ(scene.GetNode(1).renderer, &requeued) << "queued after the other now";
    ExpectHandlesAgree();
}

TEST_F(RendererSceneTest, VisibleAndInvisibleNoticesAreSentOncePerChange)
{
    FakeRenderer& watched = Add(1);
    Add(2);
    // Frames: visible, visible, hidden, hidden, visible.
    const bool visibleInFrame[] = { true, true, false, false, true };
    // Running totals after each frame. The second visible frame adds nothing, and only the return
    // in the last frame brings the count to 2.
    const int32_t visibleAfter[] = { 1, 1, 1, 1, 2 };
    const int32_t invisibleAfter[] = { 0, 0, 1, 1, 1 };
    for (int frame = 0; frame < 5; ++frame)
    {
        Cull(visibleInFrame[frame] ? std::vector<int32_t>{ watched.handle } : std::vector<int32_t>{});
        // A second cull in the same frame (another camera) sends nothing new.
        Cull(visibleInFrame[frame] ? std::vector<int32_t>{ watched.handle } : std::vector<int32_t>{});
        // Closes the frame: a node that was visible before and was in neither cull gets its
        // invisible notice here.
        scene.NotifyInvisible();
        EXPECT_EQ(watched.becameVisible, visibleAfter[frame]) << frame;
        EXPECT_EQ(watched.becameInvisible, invisibleAfter[frame]) << frame;
    }
    // A renderer that was never seen gets no invisible notice either.
    EXPECT_EQ(renderers[1]->becameVisible + renderers[1]->becameInvisible, 0);
}

TEST_F(RendererSceneTest, ARefusedVisibleNoticeIsSentAgainOnTheNextCull)
{
    FakeRenderer& refusing = Add(1);
    refusing.acceptVisible = false;
    Cull({ 0 });
    // A refusal leaves no bit behind, so the next cull treats the node as newly visible.
    EXPECT_EQ(scene.GetVisibility()[0], 0);
    refusing.acceptVisible = true;
    Cull({ 0 });
    // The fake counts before it answers, so the refused attempt is included.
    EXPECT_EQ(refusing.becameVisible, 2);
    EXPECT_EQ(scene.GetVisibility()[0], RendererScene::kVisibleNow | RendererScene::kBecameVisibleSent);
}

TEST_F(RendererSceneTest, NoticesRunWithTheSceneLockedAndScriptMessagesRefused)
{
    FakeRenderer& leaving = Add(1);
    Add(2);
    // Static, because the notice callback is a plain function pointer and its lambda cannot
    // capture.
    static uint32_t s_FlagsSeen;
    leaving.onVisible = [](FakeRenderer& renderer) {
        s_FlagsSeen = GetObjectCallbackRestrictionFlags();
        renderer.Remove();
    };
    // Would put the renderer back if it were told it had become invisible; one node is expected at
    // the end.
    leaving.onInvisible = [](FakeRenderer& renderer) { renderer.AddToScene(); };
    const uint32_t before = GetObjectCallbackRestrictionFlags();
    Cull({ 0 });
    EXPECT_EQ(s_FlagsSeen & 2u, 2u);
    // The restriction must end with the cull, or it would stay in force for later code.
    EXPECT_EQ(GetObjectCallbackRestrictionFlags(), before);
    // Removed from inside the notice: still queued until the notify step applies it.
    EXPECT_EQ(scene.GetNodeCount(), 2);
    EXPECT_FALSE(scene.IsLocked());
    scene.NotifyInvisible();
    ASSERT_EQ(scene.GetNodeCount(), 1);
    EXPECT_EQ(scene.GetNode(0).renderer->GetInstanceID(), 2);
    ExpectHandlesAgree();
}

// A notice handler may destroy another renderer outright; its node stays until
// the unlock, and the rest of the notices must pass it by.
TEST_F(RendererSceneTest, ARendererDestroyedByANoticeGetsNoLaterNotice)
{
    // The callback cannot capture the fixture, so it reaches the renderers through this pointer.
    static std::vector<FakeRenderer*>* s_Renderers;
    s_Renderers = &renderers;
    auto destroySecond = [](FakeRenderer&) {
        // A reference to the vector's own entry, so that nulling it below prevents a second
        // delete.
        FakeRenderer*& second = (*s_Renderers)[1];
        // Must precede the delete: it queues the node for removal, which is how the scene learns
        // to pass it by.
        second->Remove();
        delete second;
        second = nullptr;
    };
    for (bool invisibleNotice : { false, true })
    {
        Add(1);
        Add(2);
        FakeRenderer& third = Add(3);
        if (invisibleNotice)
        {
            // All three must have been seen first, since only a visible renderer can become
            // invisible. The handler is set after this, so it cannot run early.
            Cull({ 0, 1, 2 });
            scene.NotifyInvisible();
            renderers[0]->onInvisible = destroySecond;
            Cull({});
        }
        else
        {
            renderers[0]->onVisible = destroySecond;
            Cull({ 0, 1, 2 });
        }
        // Applies the removal queued in the visible round; in the other round it also sends the
        // notices that set it off.
        scene.NotifyInvisible();
        EXPECT_EQ(scene.GetNodeCount(), 2) << invisibleNotice;
        EXPECT_EQ(invisibleNotice ? third.becameInvisible : third.becameVisible, 1) << invisibleNotice;
        ExpectHandlesAgree();
        // Empties the scene and the vector, so that handles and entry 1 mean the same in the
        // second round.
        for (FakeRenderer*& renderer : renderers)
        {
            if (renderer != nullptr)
                renderer->Remove();
            delete renderer;
        }
        renderers.clear();
    }
}

namespace
{
    // Counts its deletions in the test's variable, which must outlive it.
    class Counted : public IntermediateRendererBase
    {
    public:
        explicit Counted(int32_t& deleted) : m_Deleted(deleted) {}
        ~Counted() override { ++m_Deleted; }
        int32_t FillRenderNode(RenderNode*, const RenderNodeRequest&) override { return -1; }

    private:
        int32_t& m_Deleted;
    };
}

TEST_F(RendererSceneTest, ClearingIntermediateRenderersDeletesThem)
{
    int32_t deleted = 0;
    // Allocated with new because clearing the scene deletes them; the test keeps no pointer.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(scene.GetIntermediateRenderers().Add(*new Counted(deleted)));
    scene.ClearIntermediateRenderers();
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(scene.GetIntermediateRenderers().GetCount(), 0);
    // A second clear finds an empty list and must not delete anything again.
    scene.ClearIntermediateRenderers();
    EXPECT_EQ(deleted, 3);
}

TEST(RendererSceneGlobal, CullsFiredThroughTheCallbackArrayReachTheGlobalScene)
{
    RendererScene& scene = GetSceneRendererRegistry();
    EXPECT_EQ(&scene, &GetSceneRendererRegistry());
    // The global scene may already hold nodes, so the returned handle is used instead of assuming
    // 0.
    const int32_t handle = scene.AddNode(nullptr, 0);
    int32_t visible[] = { handle };
    SceneVisibleLists lists;
    lists.dynamicHandles = visible;
    lists.dynamicCount = 1;
    // Goes through the callback array instead of calling the scene, so it works only if the scene
    // has registered itself.
    GetGlobalCallbacks().cullingSetup.Invoke(&lists, nullptr);
    EXPECT_EQ(scene.GetVisibility()[handle] & RendererScene::kVisibleNow, RendererScene::kVisibleNow);

    // Other systems may be registered too, so the size is compared with its value before. An entry
    // left behind would call into a destroyed scene.
    const uint32_t registered = GetGlobalCallbacks().cullingSetup.size();
    DestroySceneRendererRegistry();
    EXPECT_EQ(GetGlobalCallbacks().cullingSetup.size(), registered - 1);
}
