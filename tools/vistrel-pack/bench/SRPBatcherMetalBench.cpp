// 5,000 textured cubes with 10 materials of the batcher-compatible lit shader,
// drawn into a 320x180 target on the Metal device (over lavapipe) through the
// render context as a pipeline draws them: cull through the context, a
// command buffer that binds and clears the camera's target and sets the light
// and ambient globals, DrawRenderers of the opaque ForwardBase passes, one
// ExecuteCommands. The same frame is drawn with the SRP batcher on and off in
// the same run; every frame is presented and ends by waiting for the device. The timed part is
// ExecuteCommands (draw preparation jobs, the setup buffer and the draws):
// "ours_ns"/"reference_ns" are its process CPU time per frame, every thread
// counted, with the batcher on/off; "speedup" = off / on (target >= 2).
// "*main_thread_ns" and "main_thread_speedup" count the main thread only,
// "real_speedup" real time.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/textures/RenderTargetClear.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "rendering/camera/Camera.h"
#include "rendering/context/CullThroughContext.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/RenderTargetIdentifier.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/context/culling/SRPBatcherActivity.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "tools/vistrel-pack/DataFolderPacker.h"
#include "tools/vistrel-pack/SceneDescription.h"
#include "tools/vistrel-pack/bench/PackedBenchScene.h"
#include "tools/vistrel-pack/tests/BatchableLitShader.h"
#include "tools/vistrel-pack/tests/OpaqueDrawRecord.h"

namespace
{
namespace fs = std::filesystem;

constexpr int kColumns = 100, kRows = 50; // 5,000 renderers
constexpr int kMaterials = 10;
constexpr int32_t kWidth = 320, kHeight = 180;
constexpr int kFramesPerRun = 10;
// What the pipeline asks of every drawn object: light probes, lightmaps and its lights.
constexpr uint32_t kPerObjectData = 0x01 | 0x08 | 0x10;

std::string Vector(float x, float y, float z)
{
    return "[" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) + "]";
}

// A wall of cubes 20 to 23 units in front of the camera, under one directional light.
std::string BenchScene()
{
    std::string objects;
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column)
        {
            const int i = row * kColumns + column;
            objects += "{\"name\": \"Cube" + std::to_string(i) + "\", \"position\": " +
                       Vector(-14.85f + 0.3f * float(column), -7.35f + 0.3f * float(row), 20.0f + 0.5f * float(i % 7)) +
                       ", \"scale\": [0.15, 0.15, 0.15], \"mesh\": \"Box\", \"renderer\": {\"materials\": [\"Lit" +
                       std::to_string(i % kMaterials) + "\"]}},\n";
        }
    std::string materials;
    for (int m = 0; m < kMaterials; ++m)
        materials += std::string(m == 0 ? "" : ",") + "{\"name\": \"Lit" + std::to_string(m) +
                     "\", \"shader\": \"Sample/LitBatched\", \"properties\": {\"_Color\": [1, " + std::to_string(0.1f * float(m)) + ", " +
                     std::to_string(1 - 0.1f * float(m)) + ", 1], \"_MainTex\": {\"texture\": \"Checker\"}}}";
    return R"({
  "textures": [ { "name": "Checker", "image": "checker.png" } ],
  "meshes": [ { "name": "Box", "primitive": "cube" } ],
  "shaders": [ )" + std::string(kBatchableLitShader) + R"( ],
  "materials": [ )" + materials + R"( ],
  "scenes": [ { "name": "Wall", "renderSettings": { "ambientMode": "flat", "ambientSky": [0.2, 0.2, 0.25, 1] }, "objects": [
)" + objects + R"(
    { "name": "Main Camera", "tag": "MainCamera", "camera": { "clear": "color", "background": [0.1, 0.12, 0.16, 1], "fieldOfView": 50, "near": 0.3, "far": 100 } },
    { "name": "Sun", "rotation": [0.42261826, 0, 0, 0.90630779], "light": { "type": "directional", "intensity": 1, "shadows": "none" } }
  ] } ]
})";
}

// Where the scene is packed: one folder for the run, removed at its end.
const fs::path& BenchFolder()
{
    static const fs::path folder = PackedBenchFolder("vistrel-srp-batcher-bench");
    return folder;
}

// The description's files: the sample's checker and the batchable shader's source.
std::string WriteSources(const fs::path& sources)
{
    std::error_code failed;
    fs::create_directories(sources, failed);
    fs::copy_file(fs::path(VISTREL_SAMPLE_FOLDER) / "checker.png", sources / "checker.png", fs::copy_options::overwrite_existing, failed);
    if (failed)
        return "cannot copy the sample's checker: " + failed.message();
    std::ofstream(sources / kBatchableLitFile) << kBatchableLitSource;
    return {};
}

int32_t NameID(const char* name)
{
    return FastPropertyName(name).index;
}

struct BenchPlayer
{
    const fs::path application = BenchFolder();
    Camera* camera = nullptr;
    RenderTexture* target = nullptr;
    std::string error;

    BenchPlayer()
    {
        const fs::path sources = application / "sources";
        error = WriteSources(sources);
        if (error.empty())
            error = StartPackedBenchScene(BenchScene(), sources / "bench.json", application, kWidth, kHeight, camera, target);
    }

    // One frame; `executeStart`/`executeEnd` read the clocks around ExecuteCommands.
    void Frame(bool srpBatcher, BenchClocks& executeStart, BenchClocks& executeEnd)
    {
        SetUseScriptableRenderPipelineBatching(srpBatcher);
        RefreshSRPBatcherActive();
        GfxDevice& device = *GetThreadOrMainGfxDevice();
        device.BeginFrame();
        ScriptableRenderContext context;
        CullResults* cull = CullThroughContext(context, *camera);
        if (cull == nullptr)
        {
            device.EndFrame();
            return;
        }
        context.SetupCameraProperties(camera, false, 0);
        RenderingCommandBuffer* setup = RenderingCommandBuffer::Create();
        RenderTargetIdentifier cameraTarget;
        cameraTarget.type = kRenderTargetCamera;
        setup->SetRenderTarget(cameraTarget, kRenderLoadLoad, kRenderStoreStore, kRenderLoadLoad, kRenderStoreStore, 0, -1, 0);
        setup->ClearRenderTarget(kClearColor | kClearDepth, camera->GetBackgroundColor(), 1.0f, 0);
        setup->SetGlobalVector(NameID("_WorldSpaceLightPos0"), Vector4f(0, 0.64f, -0.77f, 0));
        setup->SetGlobalVector(NameID("_LightColor0"), Vector4f(1, 1, 1, 1));
        setup->SetGlobalVector(NameID("zeroza_AmbientSky"), Vector4f(0.2f, 0.2f, 0.25f, 1));
        context.ExecuteCommandBuffer(*setup);
        setup->Release();
        DrawRenderersRecord record = OpaqueForwardBaseRecord(cull);
        record.drawing.perObjectData = kPerObjectData;
        record.drawing.mainLightIndex = 0;
        record.drawing.sorting.worldToCameraMatrix = camera->GetWorldToCameraMatrix();
        record.drawing.sorting.cameraPosition = camera->GetPosition();
        context.DrawRenderers(record);
        executeStart.Read();
        context.ExecuteCommands();
        executeEnd.Read();
        // The frame ends as a player's does, so the device reuses its per-frame memory.
        device.EndFrame();
        device.PresentFrame();
        FinishGfxDeviceWork();
    }
};

BenchPlayer& Player()
{
    static BenchPlayer player;
    return player;
}

// ExecuteCommands' cost per frame.
FrameCost MedianExecuteCost(BenchPlayer& player, bool srpBatcher)
{
    return MedianFrameCost(kFramesPerRun, [&](BenchClocks& start, BenchClocks& end) { player.Frame(srpBatcher, start, end); });
}

void SRPBatcherOnMetal5000Renderers(benchmark::State& state)
{
    BenchPlayer& player = Player();
    if (!player.error.empty())
    {
        state.SkipWithError(player.error.c_str());
        return;
    }
    BenchClocks ignoredStart, ignoredEnd;
    for (auto _ : state)
        player.Frame(true, ignoredStart, ignoredEnd);
    const FrameCost batcher = MedianExecuteCost(player, true);
    const FrameCost standard = MedianExecuteCost(player, false);
    state.counters["ours_ns"] = batcher.cpu;
    state.counters["reference_ns"] = standard.cpu;
    state.counters["speedup"] = standard.cpu / batcher.cpu;
    state.counters["ours_main_thread_ns"] = batcher.mainThreadCpu;
    state.counters["reference_main_thread_ns"] = standard.mainThreadCpu;
    state.counters["main_thread_speedup"] = standard.mainThreadCpu / batcher.mainThreadCpu;
    state.counters["real_speedup"] = standard.real / batcher.real;
}
BENCHMARK(SRPBatcherOnMetal5000Renderers)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    RunPackedBenchmarks(argc, argv, BenchFolder());
}
