// The camera manager's lists: depth order, lazy sorting, and the queue of
// joins and leaves while it renders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "graphics/textures/streaming/TextureStreamingManager.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/tests/CameraTestScene.h"

namespace
{
    class CameraManagerTest : public testing::Test
    {
    protected:
        void SetUp() override { CreateCameraManager(); }
        void TearDown() override
        {
            for (Camera* camera : m_Cameras)
                DestroyCamera(*camera);
            DestroyCameraManager();
        }
        Camera& Make(float depth)
        {
            Camera& camera = MakeDetachedCamera();
            camera.SetDepth(depth);
            m_Cameras.push_back(&camera);
            return camera;
        }
        CameraManager& Manager() { return *GetCameraManagerPtr(); }

        std::vector<Camera*> m_Cameras;
    };
}

TEST_F(CameraManagerTest, CamerasComeOutInDepthOrderAndAddingTwiceKeepsOneEntry)
{
    Camera& back = Make(5.0f);
    Camera& front = Make(-1.0f);
    Camera& middle = Make(2.0f);
    for (Camera* camera : { &back, &front, &middle, &back })
        Manager().AddCamera(*camera);
    EXPECT_FALSE(Manager().GetOnscreenCameras().sorted);
    dynamic_array<int32_t> ids;
    ASSERT_EQ(Manager().GetAllCameras(ids), 3);
    EXPECT_EQ(ids[0], front.GetInstanceID());
    EXPECT_EQ(ids[1], middle.GetInstanceID());
    EXPECT_EQ(ids[2], back.GetInstanceID());
    EXPECT_TRUE(Manager().GetOnscreenCameras().sorted);
}

// A NaN depth has no place among numbers; it must not break the order of
// the others nor leave the sort without a consistent ordering.
TEST_F(CameraManagerTest, NaNDepthsRenderAfterEveryNumberAndKeepTheOthersInOrder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<float>> cases = {
        { 2.0f, nan, 1.0f },
        { 1.0f, nan, 0.5f },
        { nan, 1.0f, 0.0f },
        { nan, nan, -3.0f, 4.0f },
        // Long enough for the sort to partition rather than only insert.
        { 9, nan, 3, 17, nan, 0, 12, 5, nan, 21, 8, 1, nan, 14, 6, 19, 2, nan, 11, 7, 4, 16, nan, 10 },
    };
    for (const std::vector<float>& depths : cases)
    {
        std::vector<Camera*> cameras;
        for (float depth : depths)
        {
            cameras.push_back(&Make(depth));
            Manager().AddCamera(*cameras.back());
        }
        dynamic_array<int32_t> ids;
        ASSERT_EQ(Manager().GetAllCameras(ids), static_cast<int32_t>(depths.size()));
        std::vector<float> numbers;
        size_t firstNaN = ids.size();
        for (size_t i = 0; i < ids.size(); ++i)
        {
            const float depth = dynamic_instanceID_cast<Camera>(ids[i])->GetDepth();
            if (std::isnan(depth))
                firstNaN = std::min(firstNaN, i);
            else
                numbers.push_back(depth);
        }
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << testing::PrintToString(depths);
        EXPECT_EQ(firstNaN, numbers.size()) << testing::PrintToString(depths);
        for (Camera* camera : cameras)
            Manager().RemoveCamera(*camera);
    }
}

TEST_F(CameraManagerTest, SortedFlagFollowsAppendsAndSwapRemovals)
{
    Camera& a = Make(1.0f);
    Camera& b = Make(2.0f);
    Camera& c = Make(3.0f);
    Camera& d = Make(0.5f);
    SortedCameraList list;
    list.sorted = true;
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    EXPECT_TRUE(list.sorted);
    // Removing the first moves the deepest camera into its slot: order lost.
    list.Remove(a.GetInstanceID());
    EXPECT_FALSE(list.sorted);
    list.Sort();
    list.Add(&d);
    EXPECT_FALSE(list.sorted);
    list.Remove(42424242);
    EXPECT_EQ(list.ids.size(), 3u);
}

TEST_F(CameraManagerTest, JoinsAndLeavesWhileRenderingAreQueued)
{
    Camera& a = Make(0.0f);
    Camera& b = Make(1.0f);
    Manager().AddCamera(a);
    Manager().SetRendering(true);
    Manager().AddCamera(b);
    Manager().RemoveCamera(a);
    EXPECT_EQ(Manager().GetAllCamerasCount(), 1);
    ASSERT_EQ(Manager().GetPendingAdditions().size(), 1u);
    EXPECT_EQ(Manager().GetPendingAdditions()[0], b.GetInstanceID());
    ASSERT_EQ(Manager().GetPendingRemovals().size(), 1u);
    // Leaving again cancels the queued join.
    Manager().RemoveCamera(b);
    EXPECT_TRUE(Manager().GetPendingAdditions().empty());
    Manager().SetRendering(false);
}

TEST_F(CameraManagerTest, RemovingTheCurrentCameraHandsOverToTheFrontmost)
{
    Camera& a = Make(3.0f);
    Camera& b = Make(1.0f);
    Camera& c = Make(2.0f);
    for (Camera* camera : { &a, &b, &c })
        Manager().AddCamera(*camera);
    Manager().SetCurrentCameraID(a.GetInstanceID());
    Manager().RemoveCamera(a);
    EXPECT_EQ(Manager().GetCurrentCameraID(), b.GetInstanceID());
    Manager().RemoveCamera(c);
    EXPECT_EQ(Manager().GetCurrentCameraID(), b.GetInstanceID());
}

// Texture streaming sees every listed camera with its view.
TEST_F(CameraManagerTest, StreamingSeesEveryListedCamera)
{
    ASSERT_NE(GetTextureStreamingCameraHooks().gatherCameras, nullptr);
    Camera& wide = Make(0.0f);
    Camera& narrow = Make(1.0f);
    wide.SetFieldOfView(90.0f);
    narrow.SetFieldOfView(30.0f);
    Manager().AddCamera(wide);
    Manager().AddCamera(narrow);
    dynamic_array<StreamingCamera> cameras(MemLabelId::TempAlloc);
    GetTextureStreamingCameraHooks().gatherCameras(cameras);
    ASSERT_EQ(cameras.size(), 2u);
    std::vector<float> fields = {cameras[0].fieldOfView, cameras[1].fieldOfView};
    std::sort(fields.begin(), fields.end());
    EXPECT_EQ(fields, (std::vector<float> {30.0f, 90.0f}));
    EXPECT_EQ(cameras[0].mipBias, 0.0f);
    Manager().RemoveCamera(narrow);
    cameras.clear();
    GetTextureStreamingCameraHooks().gatherCameras(cameras);
    EXPECT_EQ(cameras.size(), 1u);
}

// Streaming picks mips for the view a camera draws: a lens camera's fitted
// field of view, not the one its sensor height alone gives.
TEST_F(CameraManagerTest, StreamingSeesTheFieldOfViewACameraDrawsWith)
{
    const struct
    {
        const char* what;
        bool lens;
        int32_t gateFit;
    } cases[] = {
        { "plain camera", false, 2 },
        { "lens fitted to the width", true, 2 },
        { "lens fitted to the height", true, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Camera& camera = Make(0.0f);
        camera.SetFieldOfView(40.0f);
        camera.SetAspect(16.0f / 9.0f);
        camera.SetGateFitMode(c.gateFit);
        camera.SetUsePhysicalProperties(c.lens);
        Manager().AddCamera(camera);
        dynamic_array<StreamingCamera> cameras(MemLabelId::TempAlloc);
        GetTextureStreamingCameraHooks().gatherCameras(cameras);
        ASSERT_EQ(cameras.size(), 1u);
        // The vertical field of view of the projection the camera draws with.
        const float drawn = 2.0f * std::atan(1.0f / camera.GetProjectionMatrix().Get(1, 1)) * 57.29578f;
        EXPECT_NEAR(cameras[0].fieldOfView, drawn, 1e-3f);
        Manager().RemoveCamera(camera);
    }
}

// Joins and leaves find a camera by its slot, which sorting and swap removals
// move: after any mix of them the lists hold exactly the cameras still in,
// each once, in depth order.
TEST_F(CameraManagerTest, LeavesAfterSortsAndSwapsTakeOutExactlyTheirCamera)
{
    struct Case
    {
        std::vector<float> depths;
        std::vector<int> leaving; // indices into depths, in leaving order
    };
    const Case cases[] = {
        { { 3, 1, 2 }, { 1 } },
        { { 5, 4, 3, 2, 1, 0 }, { 0, 5, 2 } },
        { { 7, 2, 9, 4, 1, 8, 3, 6, 0, 5 }, { 9, 0, 4, 7, 1 } },
        { { 1, 1, 1, 1 }, { 3, 2, 1, 0 } },
    };
    for (const Case& c : cases)
    {
        std::vector<Camera*> cameras;
        for (float depth : c.depths)
        {
            cameras.push_back(&Make(depth));
            Manager().AddCamera(*cameras.back());
        }
        dynamic_array<int32_t> ids;
        Manager().GetAllCameras(ids); // sorts: every slot moves
        std::vector<bool> in(cameras.size(), true);
        for (int leaving : c.leaving)
        {
            Manager().RemoveCamera(*cameras[leaving]);
            in[leaving] = false;
            // Joining again a camera still in must not list it twice.
            for (size_t i = 0; i < cameras.size(); ++i)
                if (in[i])
                    Manager().AddCamera(*cameras[i]);
            std::vector<float> expected;
            for (size_t i = 0; i < cameras.size(); ++i)
                if (in[i])
                    expected.push_back(c.depths[i]);
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(Manager().GetAllCameras(ids), static_cast<int32_t>(expected.size())) << testing::PrintToString(c.depths);
            std::vector<float> listed;
            for (int32_t id : ids)
                listed.push_back(dynamic_instanceID_cast<Camera>(id)->GetDepth());
            EXPECT_EQ(listed, expected) << testing::PrintToString(c.depths);
            for (size_t i = 0; i < cameras.size(); ++i)
                EXPECT_EQ(std::count(ids.begin(), ids.end(), cameras[i]->GetInstanceID()), in[i] ? 1 : 0);
        }
        for (size_t i = 0; i < cameras.size(); ++i)
            if (in[i])
                Manager().RemoveCamera(*cameras[i]);
        ASSERT_EQ(Manager().GetAllCamerasCount(), 0);
    }
}

// Refiles, leaves and joins queued while the manager renders find their queue
// entries by slot, which earlier cancelled entries moved: applied, the lists
// hold each camera still in once, in its new depth order, and the queues are empty.
TEST_F(CameraManagerTest, QueuedRefilesLeavesAndJoinsApplyToExactlyTheirCameras)
{
    struct Op
    {
        int camera;
        bool join;
    };
    struct Case
    {
        std::vector<float> depthsBefore;
        std::vector<float> depthsAfter;
        std::vector<Op> ops; // while rendering, in order
    };
    const Case cases[] = {
        // Every camera refiled (a leave and a join each).
        { { 0, 1, 2 }, { 2, 1, 0 }, { { 0, false }, { 0, true }, { 1, false }, { 1, true }, { 2, false }, { 2, true } } },
        // Leaves queued, then joins cancelling them in another order: each cancel moves the last leave.
        { { 0, 1, 2, 3 }, { 5, 1, 4, 0 }, { { 0, false }, { 1, false }, { 2, false }, { 3, false }, { 0, true }, { 3, true }, { 1, true } } },
        { { 4, 3, 2, 1, 0 }, { 1, 6, 2, 8, 3 }, { { 0, false }, { 1, false }, { 2, false }, { 0, true }, { 2, true }, { 0, false }, { 3, true }, { 3, true }, { 4, false } } },
    };
    for (const Case& c : cases)
    {
        std::vector<Camera*> cameras;
        for (float depth : c.depthsBefore)
        {
            cameras.push_back(&Make(depth));
            Manager().AddCamera(*cameras.back());
        }
        dynamic_array<int32_t> ids;
        Manager().GetAllCameras(ids);
        Manager().SetRendering(true);
        for (size_t i = 0; i < cameras.size(); ++i)
            cameras[i]->SetDepth(c.depthsAfter[i]);
        std::vector<bool> in(cameras.size(), true);
        for (const Op& op : c.ops)
        {
            if (op.join)
                Manager().AddCamera(*cameras[op.camera]);
            else
                Manager().RemoveCamera(*cameras[op.camera]);
            in[op.camera] = op.join;
        }
        Manager().SetRendering(false);
        Manager().ApplyPendingChanges();
        EXPECT_TRUE(Manager().GetPendingAdditions().empty());
        EXPECT_TRUE(Manager().GetPendingRemovals().empty());
        std::vector<float> expected;
        for (size_t i = 0; i < cameras.size(); ++i)
            if (in[i])
                expected.push_back(c.depthsAfter[i]);
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(Manager().GetAllCameras(ids), static_cast<int32_t>(expected.size())) << testing::PrintToString(c.depthsAfter);
        std::vector<float> listed;
        for (int32_t id : ids)
            listed.push_back(dynamic_instanceID_cast<Camera>(id)->GetDepth());
        EXPECT_EQ(listed, expected) << testing::PrintToString(c.depthsAfter);
        for (Camera* camera : cameras)
            Manager().RemoveCamera(*camera);
        ASSERT_EQ(Manager().GetAllCamerasCount(), 0);
    }
}
