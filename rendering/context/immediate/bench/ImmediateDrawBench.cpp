// 1,000 DrawMeshNow calls after one SetPass, against the same draws issued
// directly to the device (the mesh's node data taken, the world matrix set,
// one draw call, the data released); "ratio_to_direct", target <= 1.3. The
// device is a stub, so the time is what surrounds each draw.

#include <benchmark/benchmark.h>

#include <vector>

#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/tests/TriangleMesh.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/bench/OnePassShader.h"
#include "rendering/context/immediate/ImmediateMeshDraw.h"
#include "rendering/context/immediate/ImmediateSetPass.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
constexpr int kDraws = 1000;
constexpr uint32_t kPositions = 1;

struct BenchScene
{
    StubGfxDevice device;
    CurrentGfxDeviceScope currentDevice{ device };
    GlobalShaderState* global = nullptr;
    Material* material = nullptr;
    Mesh* mesh = nullptr;
    std::vector<Matrix4x4f> matrices;

    BenchScene()
    {
        Shader* shader = MakeOnePassBenchShader();
        global = CreateGlobalShaderState();
        material = Material::NewMaterialObject(MemLabelId::BaseObject);
        material->SetShader(shader);
        mesh = static_cast<Mesh*>(Object::CreateOfType(Mesh::GetTypeInfo(), &Mesh::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        FillTriangleMesh(*mesh);
        mesh->CreateMeshGpuBuffers();
        matrices.resize(kDraws);
        for (int i = 0; i < kDraws; ++i)
            matrices[i].SetTranslate(Vector3f(float(i % 100), 0, float(i / 100)));
        // The bench pass has no programs: the record stands for a SetPass that succeeded,
        // made with the sign of the translations drawn.
        GetLastSetPass() = LastSetPassRecord{ int32_t(kPositions), material->GetInstanceID(), 0, 1.0f };
    }
};

BenchScene& Scene()
{
    static BenchScene scene;
    return scene;
}

void DrawNow(BenchScene& scene)
{
    for (int i = 0; i < kDraws; ++i)
        DrawMeshNow(*scene.mesh, 0, scene.matrices[i]);
}

void IssueDirectly(BenchScene& scene)
{
    for (int i = 0; i < kDraws; ++i)
    {
        MeshRenderNodeData data;
        FillMeshRenderNodeData(data, *scene.mesh, nullptr, nullptr);
        scene.device.SetWorldMatrix(scene.matrices[i]);
        DrawMeshSubMesh(scene.device, data, kPositions, 0, 0);
        ReleaseMeshRenderNodeData(data);
    }
}

void DrawMeshNowOf1000Draws(benchmark::State& state)
{
    BenchScene& scene = Scene();
    for (auto _ : state)
        DrawNow(scene);
    const double ours = MedianNanoseconds([&] { DrawNow(scene); }, 20);
    const double direct = MedianNanoseconds([&] { IssueDirectly(scene); }, 20);
    state.counters["ours_ns"] = ours;
    state.counters["reference_ns"] = direct;
    state.counters["ratio_to_direct"] = ours / direct;
}
BENCHMARK(DrawMeshNowOf1000Draws)->Unit(benchmark::kMicrosecond);

void Direct1000Draws(benchmark::State& state)
{
    BenchScene& scene = Scene();
    for (auto _ : state)
        IssueDirectly(scene);
}
BENCHMARK(Direct1000Draws)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
