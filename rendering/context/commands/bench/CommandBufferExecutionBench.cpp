// 10,000 mesh draws executed from a command buffer, against issuing the same
// draws directly: per draw the mesh's node data is taken, the world matrix set
// and the material's pass applied, then the data released. The pass has no
// programs, so the time is what surrounds each draw ("ratio_to_direct",
// target <= 1.3). One buffer draws one mesh throughout; the other alternates
// two meshes, so that execution cannot reuse a mesh record between draws.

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
#include "rendering/context/commands/CommandBufferExecution.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
constexpr int kDraws = 10000;

struct BenchScene
{
    StubGfxDevice device;
    CurrentGfxDeviceScope currentDevice{ device };
    Shader* shader = nullptr;
    GlobalShaderState* global = nullptr;
    Material* material = nullptr;
    Mesh* meshes[2] = {};
    std::vector<Matrix4x4f> matrices;
    RenderingCommandBuffer* buffers[2] = {};

    BenchScene()
    {
        shader = MakeOnePassBenchShader();
        global = CreateGlobalShaderState();
        material = Material::NewMaterialObject(MemLabelId::BaseObject);
        material->SetShader(shader);

        for (Mesh*& mesh : meshes)
        {
            mesh = static_cast<Mesh*>(Object::CreateOfType(Mesh::GetTypeInfo(), &Mesh::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
            FillTriangleMesh(*mesh);
            mesh->CreateMeshGpuBuffers();
        }
        matrices.resize(kDraws);
        for (int i = 0; i < kDraws; ++i)
            matrices[i].SetTranslate(Vector3f(float(i % 100), 0, float(i / 100)));
        for (int variant = 0; variant < 2; ++variant)
        {
            buffers[variant] = RenderingCommandBuffer::Create();
            for (int i = 0; i < kDraws; ++i)
                buffers[variant]->DrawMesh(MeshOf(variant, i), matrices[i], material, 0, 0, nullptr);
        }
    }

    // Variant 0 draws the first mesh only; variant 1 alternates the two.
    Mesh* MeshOf(int variant, int draw) const { return meshes[variant == 0 ? 0 : draw & 1]; }
};

BenchScene& Scene()
{
    static BenchScene scene;
    return scene;
}

void ExecuteBuffer(BenchScene& scene, int variant)
{
    ExecuteCommandBuffer(*scene.buffers[variant], *scene.global, true, nullptr, RenderingCommandBuffer::kGraphicsQueue, nullptr);
}

void IssueDirectly(BenchScene& scene, int variant)
{
    const int32_t subShader = scene.shader->GetActiveSubShaderIndex();
    for (int i = 0; i < kDraws; ++i)
    {
        const Matrix4x4f& matrix = scene.matrices[i];
        MeshRenderNodeData data;
        FillMeshRenderNodeData(data, *scene.MeshOf(variant, i), nullptr, nullptr);
        scene.device.SetWorldMatrix(matrix);
        benchmark::DoNotOptimize(scene.material->SetPass(0, *scene.global, subShader));
        ReleaseMeshRenderNodeData(data);
    }
}

void CommandBufferOf10000Draws(benchmark::State& state)
{
    BenchScene& scene = Scene();
    const int variant = int(state.range(0));
    for (auto _ : state)
        ExecuteBuffer(scene, variant);
    const double executed = MedianNanoseconds([&] { ExecuteBuffer(scene, variant); }, 20);
    const double direct = MedianNanoseconds([&] { IssueDirectly(scene, variant); }, 20);
    state.counters["ours_ns"] = executed;
    state.counters["reference_ns"] = direct;
    state.counters["ratio_to_direct"] = executed / direct;
}
BENCHMARK(CommandBufferOf10000Draws)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void Direct10000Draws(benchmark::State& state)
{
    BenchScene& scene = Scene();
    for (auto _ : state)
        IssueDirectly(scene, int(state.range(0)));
}
BENCHMARK(Direct10000Draws)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
