// A frame of 1,000 draws on the render-thread client: called as a recorded
// display list whose global and builtin values are patched per call, against
// recording the same draws afresh (each draw builds its constants from the
// material, the global sheet and the builtins, then records its commands).
// Only the main thread's work is timed; the worker drains the frame untimed.
// Target: the list at least 3x faster.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/device/ThreadedDisplayList.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
constexpr int kDraws = 1000;
constexpr uint32_t kConstantBytes = 256;

class EmptyDevice : public StubGfxDevice
{
public:
    void UpdateConstantBuffer(ConstantBufferHandle*, const void*, uint32_t) override {}
    void DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange*, int32_t,
                     VertexDeclaration*) override
    {
    }
};

struct Scene
{
    Scene() : globals(MemLabelId::Default)
    {
        InitPropertyNameTable();
        tint = FastPropertyName("_BenchGlobalTint");
        viewProjection.index = static_cast<int32_t>(FastPropertyName::kBuiltinMatrixTag | kBuiltinMatrixViewProjection);
        const float values[4] = {0.5f, 0.25f, 1, 1};
        globals.SetVector(FastPropertyName("_BenchGlobalFog"), values, 0);
        globals.SetVector(tint, values, 0);
        globals.SetFloat(FastPropertyName("_BenchGlobalTime"), 0, 1.5f);
        material.assign(kConstantBytes, 3);
        world.SetIdentity();
        client.SetRealDevice(&device);
        client.GetWorker().StartGfxDeviceWorkerThread();
        GfxBufferDesc desc;
        desc.size = 4096;
        vertices = client.CreateBuffer(desc);
    }
    ~Scene()
    {
        client.ReleaseBuffer(vertices);
        client.FinishCommands();
    }

    // One draw as a program binding records it; inside a display list the
    // global and builtin values of its constants become patches.
    void RecordDraw(int draw, const BuiltinShaderParamValues& builtins)
    {
        uint8_t constants[kConstantBytes];
        std::memcpy(constants, material.data(), kConstantBytes);
        const int32_t index = globals.FindPropertyIndex(tint, kShaderPropertyVector);
        std::memcpy(constants, globals.GetValueData() + ShaderPropertyDescriptor::Offset(globals.GetDescriptor(index)), 16);
        std::memcpy(constants + 16, &builtins.matrices[kBuiltinMatrixViewProjection], 64);
        world.Get(0, 3) = float(draw);
        client.SetWorldMatrix(world);
        GfxTextureBinding binding;
        binding.texture = draw + 1;
        client.SetTextures(0, 1, &binding);
        client.UpdateConstantBuffer(nullptr, constants, kConstantBytes);
        if (client.IsRecordingDisplayList())
            AddPatches(client.GetCurrentRecordingContext().stream->GetCurrentSize());
        const VertexStreamSource streams[1] = {{vertices}};
        DrawBuffersRange range;
        range.vertexCount = 36;
        client.DrawBuffers(nullptr, 0, streams, nullptr, 1, &range, 1, nullptr);
    }

    void AddPatches(uint32_t constantsEnd)
    {
        ValueStreamPatchList& patches = client.GetCurrentRecordingContext().patches;
        ValueStreamPatch patch;
        patch.declaredCount = 1;
        patch.position = constantsEnd - kConstantBytes;
        patch.name = tint.index;
        patches.vectors.push_back(patch);
        ++patches.vectorTotal;
        patch.position += 16;
        patch.name = viewProjection.index;
        patches.matrices.push_back(patch);
        ++patches.matrixTotal;
    }

    // The worker runs the frame while the clock is stopped.
    void DrainUntimed(benchmark::State& state)
    {
        client.SubmitCommands();
        state.PauseTiming();
        client.FinishCommands();
        state.ResumeTiming();
    }

    EmptyDevice device;
    GfxDeviceClient client{true, GfxDeviceClient::kWorkerStreamSize};
    ShaderPropertySheet globals;
    FastPropertyName tint, viewProjection;
    std::vector<uint8_t> material;
    Matrix4x4f world;
    GfxBuffer* vertices = nullptr;
};

void BM_DrawsRecordedEachFrame(benchmark::State& state)
{
    Scene scene;
    const BuiltinShaderParamValues& builtins = scene.client.GetTransformState().builtins;
    for (auto _ : state)
    {
        for (int draw = 0; draw < kDraws; ++draw)
            scene.RecordDraw(draw, builtins);
        scene.DrainUntimed(state);
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_DrawsRecordedEachFrame)->Unit(benchmark::kMicrosecond);

void BM_DrawsFromDisplayList(benchmark::State& state)
{
    Scene scene;
    const BuiltinShaderParamValues& builtins = scene.client.GetTransformState().builtins;
    scene.client.BeginDisplayListRecording();
    for (int draw = 0; draw < kDraws; ++draw)
        scene.RecordDraw(draw, builtins);
    ThreadedDisplayList* list = nullptr;
    scene.client.EndDisplayListRecording(&list, &scene.globals);
    for (auto _ : state)
    {
        list->Call(&scene.globals);
        scene.DrainUntimed(state);
    }
    list->Release();
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_DrawsFromDisplayList)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
