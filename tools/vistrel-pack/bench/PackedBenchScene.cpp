/*
 * Packs a scene into a folder, plays it from there and times its frames. StartPackedBenchScene
 * hands back the camera and target that the caller's frame callback then draws with.
 * MedianFrameCost keeps only the differences between the two clock readings that callback takes,
 * so set-up outside them costs nothing. RunPackedBenchmarks must come last, as it deletes the
 * folder and does not return.
 */
#include "tools/vistrel-pack/bench/PackedBenchScene.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "graphics/textures/RenderTexture.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "sdk/tests/TempFolder.h"
#include "tools/vistrel-pack/DataFolderPacker.h"
#include "tools/vistrel-pack/SceneDescription.h"
#include "tools/vistrel-pack/tests/PackedPlayerProcess.h"

namespace fs = std::filesystem;

std::string StartPackedBenchScene(const std::string& description, const fs::path& descriptionPath, const fs::path& application, int32_t width,
                                  int32_t height, Camera*& camera, RenderTexture*& target)
{
    std::string error = InChildProcess([&] {
        SceneDescription scene;
        std::string problem;
        // An empty string means success to the caller, so a failure without a message still gets
        // one.
        if (!ParseSceneDescription(description, descriptionPath.string(), scene, problem) ||
            !PackDataFolder(scene, (application / "Data").string(), problem))
            return problem.empty() ? std::string("packing failed") : problem;
        return std::string();
    });
    if (!error.empty())
        return error;
    error = StartPackedPlayer(application, true, "force-gfx-direct");
    if (!error.empty())
        return error;
    // One turn of the loop runs before the main camera is looked up.
    ApplyPendingPlayerLoop();
    PlayerLoop();
    camera = dynamic_cast<Camera*>(FindMainCamera());
    target = static_cast<RenderTexture*>(
        Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    target->SetWidth(width);
    target->SetHeight(height);
    target->SetGraphicsFormat(8); // RGBA8 UNorm
    if (camera == nullptr || !target->Create())
        return "no camera or no target";
    camera->SetTargetTexture(target);
    return std::string();
}

fs::path PackedBenchFolder(const char* name)
{
    const std::string folder = MakeUniqueFolder(TestFilesRoot(), name);
    if (folder.empty())
    {
        std::perror("cannot make the benchmark's folder");
        std::exit(1);
    }
    return folder;
}

void BenchClocks::Read()
{
    const clockid_t clocks[3] = { CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID };
    for (int c = 0; c < 3; ++c)
    {
        timespec now{};
        clock_gettime(clocks[c], &now);
        // The index order here, real, process, thread, is the order of FrameCost's fields.
        seconds[c] = double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }
}

FrameCost MedianFrameCost(int32_t framesPerRun, const std::function<void(BenchClocks& start, BenchClocks& end)>& frame)
{
    constexpr int kRuns = 5;
    double runs[3][kRuns] = {};
    for (int run = 0; run < kRuns; ++run)
        for (int32_t i = 0; i < framesPerRun; ++i)
        {
            BenchClocks start, end;
            frame(start, end);
            // Each frame adds its share of the run's mean: ten frames of 2 ms add 200,000 ns each,
            // giving 2,000,000.
            for (int c = 0; c < 3; ++c)
                runs[c][run] += (end.seconds[c] - start.seconds[c]) * 1e9 / framesPerRun;
        }
    // Each clock is sorted by itself, so the three medians may come from different runs.
    for (double* clock : runs)
        std::sort(clock, clock + kRuns);
    return { runs[0][kRuns / 2], runs[1][kRuns / 2], runs[2][kRuns / 2] };
}

void RunPackedBenchmarks(int argc, char** argv, const fs::path& folder)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    // _exit skips static destructors and stdio's own flush, so buffered results would be lost
    // without this.
    std::fflush(nullptr);
    _exit(0);
}
