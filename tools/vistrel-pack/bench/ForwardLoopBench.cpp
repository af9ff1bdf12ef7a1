// 2,000 lit, textured cubes under four lights (one directional, three point
// lights; four pixel lights allowed), drawn into a 320x180 target on the
// Metal device (over lavapipe) by the camera manager through the built-in
// forward loop, against the same scene drawn through DrawRenderers' standard
// path (cull through the context, one "ForwardBase" pass per object), in the
// same run. Every frame ends as a player's does and waits for the device.
// "cpu_ratio" is forward / DrawRenderers in process CPU time per frame, every thread counted
// (target <= 1.3); "main_thread_cpu_ratio" counts the main thread only (the
// engine's own work without the rasteriser's and the workers' threads);
// "real_ratio" compares real time. The standard path is given what the forward
// loop gives its draws: the same batching (dynamic batching as the build
// settings allow, instancing on) and per-object lighting data (light probes,
// lightmaps, shadow masks, each object's lights). The forward loop also draws
// a "ForwardAdd" pass per extra pixel light, which the standard path has no
// counterpart for: "forward_draws" and "draw_renderers_draws" show both sides'
// device draws per frame.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/textures/RenderTargetClear.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/settings/BuildSettings.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/context/CullThroughContext.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/DrawSortRecord.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "tools/vistrel-pack/DataFolderPacker.h"
#include "tools/vistrel-pack/SceneDescription.h"
#include "tools/vistrel-pack/bench/PackedBenchScene.h"
#include "tools/vistrel-pack/tests/MetalDrawCount.h"
#include "tools/vistrel-pack/tests/OpaqueDrawRecord.h"

namespace
{
namespace fs = std::filesystem;

constexpr int kColumns = 50, kRows = 40; // 2,000 objects
constexpr int32_t kWidth = 320, kHeight = 180;
constexpr int kFramesPerRun = 10;
constexpr uint32_t kDynamicBatching = 1u, kInstancing = 2u; // drawing settings' draw flags

std::string Vector(float x, float y, float z)
{
    return "[" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) + "]";
}

// A wall of cubes 20 to 23 units in front of the camera, four materials of the lit sample shader.
std::string BenchScene()
{
    std::string objects;
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column)
        {
            const int i = row * kColumns + column;
            objects += "{\"name\": \"Cube" + std::to_string(i) + "\", \"position\": " +
                       Vector(-14.7f + 0.6f * float(column), -8.8f + 0.45f * float(row), 20.0f + 0.5f * float(i % 7)) +
                       ", \"scale\": [0.3, 0.3, 0.3], \"mesh\": \"Box\", \"renderer\": {\"materials\": [\"Lit" + std::to_string(i % 4) + "\"]}},\n";
        }
    const char* const colours[] = { "[1, 1, 1, 1]", "[1, 0.6, 0.4, 1]", "[0.5, 0.8, 1, 1]", "[0.7, 1, 0.5, 1]" };
    std::string materials;
    for (int m = 0; m < 4; ++m)
        materials += std::string(m == 0 ? "" : ",") + "{\"name\": \"Lit" + std::to_string(m) +
                     "\", \"shader\": \"Sample/Lit\", \"properties\": {\"_Color\": " + colours[m] + ", \"_MainTex\": {\"texture\": \"Checker\"}}}";
    std::string lights;
    const float pointX[] = { -9, 0, 9 };
    for (int l = 0; l < 3; ++l)
        lights += ",{\"name\": \"Point" + std::to_string(l) + "\", \"position\": " + Vector(pointX[l], 0, 18) +
                  ", \"light\": {\"type\": \"point\", \"color\": [1, 0.9, 0.8, 1], \"intensity\": 1.5, \"range\": 6, \"shadows\": \"none\"}}";
    return R"({
  "quality": { "levels": [ { "name": "Bench", "pixelLightCount": 4 } ], "current": 0 },
  "textures": [ { "name": "Checker", "image": "checker.png" } ],
  "meshes": [ { "name": "Box", "primitive": "cube" } ],
  "shaders": [ {
    "name": "Sample/Lit", "source": "lit.glsl", "keywords": [["_", "POINT", "SPOT"]],
    "properties": [ { "name": "_Color", "type": "color", "default": [1, 1, 1, 1] }, { "name": "_MainTex", "type": "texture", "default": "white" } ],
    "tags": { "RenderType": "Opaque" },
    "passes": [
      { "name": "FORWARDBASE", "vertex": "litVertex", "fragment": "litFragment", "tags": { "LightMode": "ForwardBase" } },
      { "name": "FORWARDADD", "vertex": "litVertex", "fragment": "litAddFragment", "tags": { "LightMode": "ForwardAdd" }, "zWrite": false, "blend": { "src": "one", "dst": "one" } }
    ] } ],
  "materials": [ )" + materials + R"( ],
  "scenes": [ { "name": "Wall", "renderSettings": { "ambientMode": "flat", "ambientSky": [0.2, 0.2, 0.25, 1] }, "objects": [
)" + objects + R"(
    { "name": "Main Camera", "tag": "MainCamera", "camera": { "clear": "color", "background": [0.1, 0.12, 0.16, 1], "renderingPath": "forward", "fieldOfView": 50, "near": 0.3, "far": 100 } },
    { "name": "Sun", "rotation": [0.42261826, 0, 0, 0.90630779], "light": { "type": "directional", "intensity": 1, "shadows": "none" } })" +
           lights + R"(
  ] } ]
})";
}

// Where the scene is packed: one folder for the run, removed at its end.
const fs::path& BenchFolder()
{
    static const fs::path folder = PackedBenchFolder("vistrel-forward-bench");
    return folder;
}

struct BenchPlayer
{
    const fs::path application = BenchFolder();
    Camera* camera = nullptr;
    RenderTexture* target = nullptr;
    std::string error;

    BenchPlayer()
    {
        error = StartPackedBenchScene(BenchScene(), std::string(VISTREL_SAMPLE_FOLDER) + "/bench.json", application, kWidth, kHeight, camera,
                                      target);
    }

    void ForwardFrame()
    {
        GfxDevice& device = *GetGfxDevice();
        device.BeginFrame();
        GetCameraManagerPtr()->RenderCameras();
        EndFrame(device);
    }

    // The frame ends as a player's does, so the device reuses its per-frame memory.
    static void EndFrame(GfxDevice& device)
    {
        device.EndFrame();
        device.PresentFrame();
        FinishGfxDeviceWork();
    }

    void DrawRenderersFrame()
    {
        GfxDevice& device = *GetGfxDevice();
        device.BeginFrame();
        RenderTexture::SetActive(target, 0, -1, 0, 0);
        device.SetViewport(RectInt{ 0, 0, kWidth, kHeight });
        ClearRenderTarget(kClearColor | kClearDepth, ColorRGBA(0.1f, 0.12f, 0.16f, 1), 1.0f, 0, nullptr);
        ScriptableRenderContext context;
        context.SetupCameraProperties(camera, false, 0);
        DrawRenderersRecord record = OpaqueForwardBaseRecord(CullThroughContext(context, *camera));
        record.drawing.drawFlags = kInstancing | (GetBuildSettings().enableDynamicBatching ? kDynamicBatching : 0u);
        record.drawing.perObjectData = kPerObjectLightProbe | kPerObjectLightmaps | kPerObjectShadowMask | kPerObjectLightData | kPerObjectLightIndices;
        if (record.cullResults != nullptr)
            context.DrawRenderers(record);
        context.ExecuteCommands();
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        EndFrame(device);
    }
};

BenchPlayer& Player()
{
    static BenchPlayer player;
    return player;
}

void ForwardLoopAndDrawRenderersOf2000Objects(benchmark::State& state)
{
    BenchPlayer& player = Player();
    if (!player.error.empty())
    {
        state.SkipWithError(player.error.c_str());
        return;
    }
    for (auto _ : state)
        player.ForwardFrame();
    const int64_t beforeForward = CurrentMetalDrawCount();
    player.ForwardFrame();
    const int64_t beforeStandard = CurrentMetalDrawCount();
    player.DrawRenderersFrame();
    state.counters["forward_draws"] = double(beforeStandard - beforeForward);
    state.counters["draw_renderers_draws"] = double(CurrentMetalDrawCount() - beforeStandard);
    const FrameCost forward = MedianFrameCost(kFramesPerRun, [&](BenchClocks& start, BenchClocks& end) {
        start.Read();
        player.ForwardFrame();
        end.Read();
    });
    const FrameCost standard = MedianFrameCost(kFramesPerRun, [&](BenchClocks& start, BenchClocks& end) {
        start.Read();
        player.DrawRenderersFrame();
        end.Read();
    });
    state.counters["forward_cpu_ns"] = forward.cpu;
    state.counters["draw_renderers_cpu_ns"] = standard.cpu;
    state.counters["cpu_ratio"] = forward.cpu / standard.cpu;
    state.counters["main_thread_cpu_ratio"] = forward.mainThreadCpu / standard.mainThreadCpu;
    state.counters["real_ratio"] = forward.real / standard.real;
}
BENCHMARK(ForwardLoopAndDrawRenderersOf2000Objects)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    RunPackedBenchmarks(argc, argv, BenchFolder());
}
