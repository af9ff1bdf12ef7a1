// The LOD step of camera culls: every camera of a frame computes its choices
// for 16 LOD groups and then drops expired camera states, as each cull does.
// Per camera, a frame of many cameras against a frame of one camera: the same
// work per camera, so the ratio stays near 1 unless the cost grows with the
// number of cameras.

#include <benchmark/benchmark.h>

#include "core/profiler/bench/MedianNanoseconds.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/renderers/LODGroupManager.h"

namespace
{
constexpr int kGroups = 16;
constexpr double kFrameSeconds = 1.0 / 30.0;

struct Frames
{
    explicit Frames(int cameraCount) : manager(0), cameras(cameraCount)
    {
        for (int i = 0; i < kGroups; ++i)
        {
            LODGroupRecord& record = manager.GetRecord(manager.AddGroupRecord());
            record.worldReferencePoint = Vector3f(float(i), 0, float(i * 3));
            record.levelCount = 3;
            record.levelDistances[0] = 0.5f;
            record.levelDistances[1] = 0.2f;
            record.levelDistances[2] = 0.05f;
            record.cullingDistance = 0.5f;
        }
        parameters.fieldOfView = 60;
    }

    void Frame()
    {
        now += kFrameSeconds;
        for (int camera = 0; camera < cameras; ++camera)
        {
            // Ids as the object model hands them out: not in creation order.
            const int32_t id = 1000 + ((camera * 7919) % 100003) * 2;
            parameters.cameraPosition = Vector3f(0, 0, float(camera % 40));
            benchmark::DoNotOptimize(manager.ComputeCameraLODsAt(id, parameters, float(kFrameSeconds), now));
            manager.RemoveExpiredCameraStatesAt(now);
        }
    }

    LODGroupManager manager;
    LODParameters parameters;
    int cameras;
    double now = 10.0;
};

void LODCameraCullsPerCamera(benchmark::State& state)
{
    const int cameraCount = int(state.range(0));
    Frames many(cameraCount);
    Frames one(1);
    for (auto _ : state)
        many.Frame();
    const double ours = MedianNanoseconds([&] { many.Frame(); }, 50) / cameraCount;
    const double reference = MedianNanoseconds([&] { one.Frame(); }, 50 * cameraCount);
    state.counters["ours_ns"] = ours;
    state.counters["reference_ns"] = reference;
    state.counters["ratio_to_one_camera"] = ours / reference;
}
BENCHMARK(LODCameraCullsPerCamera)->Arg(4)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
