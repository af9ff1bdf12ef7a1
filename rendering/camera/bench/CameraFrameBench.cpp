// The camera manager's frame with 8 screen cameras over an empty scene (cull,
// callbacks, stacks, set-up, clear) against the device calls those cameras
// make, recorded directly with precomputed matrices and rectangles.

#include <benchmark/benchmark.h>

#include <vector>

#include "core/jobs/BackgroundJobQueue.h"
#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "objects/types/ObjectModelStartup.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/camera/tests/CameraTestScene.h"

namespace
{
    constexpr int kCameras = 8;

    class BenchDevice : public StubGfxDevice
    {
    public:
        void SetViewport(const RectInt& rect) override { m_Rect = rect; }
        RectInt GetViewport() const override { return m_Rect; }
        void Clear(uint32_t flags, const ColorRGBA&, float, int32_t) override { clears += flags; }
        uint32_t clears = 0;

    private:
        RectInt m_Rect{};
    };

    struct Scene
    {
        Scene()
        {
            // Culling schedules its jobs as in the player; with no workers they
            // run where they are waited for, so both sides use one thread.
            JobSystem::CreateJobQueue("Job", "Worker", 0, true);
            CreateBackgroundJobQueue();
            StartObjectModel();
            CreateCameraManager();
            CreateGlobalShaderState();
            for (int i = 0; i < kCameras; ++i)
            {
                // Cameras apart, so each has its own view matrix.
                Camera& camera = MakeSceneCamera(Vector3f(float(i), 0, -10));
                camera.SetDepth(static_cast<float>(i));
                camera.SetClearFlags(2);
                // Each camera draws its own strip, so every one is its own stack.
                camera.SetNormalizedViewportRect(Rectf(i / float(kCameras), 0, 1.0f / kCameras, 1));
                GetCameraManagerPtr()->RemoveCamera(camera);
                GetCameraManagerPtr()->AddCamera(camera);
                cameras.push_back(&camera);
            }
        }
        std::vector<Camera*> cameras;
    };

    Scene& GetScene()
    {
        static Scene scene;
        return scene;
    }

    void BM_CameraManagerFrame(benchmark::State& state)
    {
        BenchDevice device;
        CurrentGfxDeviceScope scope(device);
        ScreenSizeScope screen(640, 480);
        GetScene();
        for (auto _ : state)
        {
            GetCameraManagerPtr()->RenderCameras();
            GetCameraManagerPtr()->RenderDisplayCameras(0, nullptr, nullptr);
        }
        benchmark::DoNotOptimize(device.clears);
    }
    BENCHMARK(BM_CameraManagerFrame);

    void BM_DirectDeviceFrame(benchmark::State& state)
    {
        BenchDevice device;
        CurrentGfxDeviceScope scope(device);
        ScreenSizeScope screen(640, 480);
        struct Work
        {
            RectInt rect;
            Matrix4x4f view, projection;
        };
        std::vector<Work> work;
        for (Camera* camera : GetScene().cameras)
            work.push_back({ RoundRectfToRectInt(camera->GetPixelRect(true)), camera->GetWorldToCameraMatrix(), camera->GetProjectionMatrix() });
        for (auto _ : state)
        {
            for (const Work& w : work)
            {
                device.SetSRGBWrite(false);
                device.SetViewport(w.rect);
                device.SetProjectionMatrix(w.projection);
                device.SetViewMatrix(w.view);
                device.SetScissorRect(w.rect);
                device.Clear(7, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
                device.DisableScissor();
            }
        }
        benchmark::DoNotOptimize(device.clears);
    }
    BENCHMARK(BM_DirectDeviceFrame);
}

// The frame allocates through the memory manager as set up in the player, not
// the bootstrap allocator it uses before set-up.
int main(int argc, char** argv)
{
    SetCurrentThreadAsMainThread();
    MemoryManager::LateStaticInitialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
