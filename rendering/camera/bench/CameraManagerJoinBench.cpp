// 20,000 cameras joining the camera manager and leaving it again (the last
// joined first, as a scene's teardown goes), and the same cameras all filed
// again while the manager renders (a script moving every camera's depth from
// a render callback) with the queue applied after, against the same ids pushed
// into a vector with a hash map of their slots and swap-erased through it: the
// manager's joins, leaves and queued refiles must stay constant work per camera.

#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "objects/types/ObjectModelStartup.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/tests/CameraTestScene.h"

namespace
{
    constexpr int kCameras = 20000;

    std::vector<Camera*>& Cameras()
    {
        static std::vector<Camera*> cameras = [] {
            StartObjectModel();
            CreateCameraManager();
            std::vector<Camera*> made;
            for (int i = 0; i < kCameras; ++i)
            {
                made.push_back(&MakeDetachedCamera());
                made.back()->SetDepth(static_cast<float>(i));
            }
            return made;
        }();
        return cameras;
    }

    void BM_CameraManagerJoinLeave(benchmark::State& state)
    {
        std::vector<Camera*>& cameras = Cameras();
        CameraManager& manager = *GetCameraManagerPtr();
        for (auto _ : state)
        {
            for (Camera* camera : cameras)
                manager.AddCamera(*camera);
            for (auto camera = cameras.rbegin(); camera != cameras.rend(); ++camera)
                manager.RemoveCamera(**camera);
            benchmark::DoNotOptimize(manager.GetAllCamerasCount());
        }
    }
    BENCHMARK(BM_CameraManagerJoinLeave);

    void BM_CameraManagerRefileWhileRendering(benchmark::State& state)
    {
        std::vector<Camera*>& cameras = Cameras();
        CameraManager& manager = *GetCameraManagerPtr();
        for (Camera* camera : cameras)
            manager.AddCamera(*camera);
        for (auto _ : state)
        {
            manager.SetRendering(true);
            for (Camera* camera : cameras)
            {
                manager.RemoveCamera(*camera);
                manager.AddCamera(*camera);
            }
            manager.SetRendering(false);
            manager.ApplyPendingChanges();
            benchmark::DoNotOptimize(manager.GetAllCamerasCount());
        }
        for (Camera* camera : cameras)
            manager.RemoveCamera(*camera);
    }
    BENCHMARK(BM_CameraManagerRefileWhileRendering);

    void BM_HashedVectorJoinLeave(benchmark::State& state)
    {
        std::vector<int32_t> ids;
        for (Camera* camera : Cameras())
            ids.push_back(camera->GetInstanceID());
        std::vector<int32_t> listed;
        std::unordered_map<int32_t, size_t> slots;
        for (auto _ : state)
        {
            for (int32_t id : ids)
            {
                if (slots.emplace(id, listed.size()).second)
                    listed.push_back(id);
            }
            for (auto id = ids.rbegin(); id != ids.rend(); ++id)
            {
                const auto found = slots.find(*id);
                const size_t index = found->second;
                slots.erase(found);
                if (index + 1 != listed.size())
                {
                    listed[index] = listed.back();
                    slots[listed[index]] = index;
                }
                listed.pop_back();
            }
            benchmark::DoNotOptimize(listed.size());
        }
    }
    BENCHMARK(BM_HashedVectorJoinLeave);
}
