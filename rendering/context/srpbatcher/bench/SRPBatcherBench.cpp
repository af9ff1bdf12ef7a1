// 5,000 mesh renderers with 10 materials of one shader, drawn through the SRP
// batcher and one by one in the same run. The shader's pass has no programs,
// so the time is the draw loops' own. The batcher's pass is taken as
// batchable with a transform and rendering-layer layout; the one-by-one
// reference applies the pass per material, sets the world matrix and issues
// one device draw per renderer. "speedup" = reference / batcher (target >= 2).

#include <benchmark/benchmark.h>

#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/device/DrawBuffersBatch.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/ShaderPassApplication.h"
#include "graphics/shaders/bench/OnePassShader.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/DrawSortRecord.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"
#include "rendering/context/srpbatcher/SRPBatcherRange.h"
#include "rendering/context/srpbatcher/SRPBatcherState.h"
#include "rendering/context/srpbatcher/bench/PerObjectReferenceDraws.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
constexpr int kRenderers = 5000;
constexpr int kMaterials = 10;

// Frees each batch's block as a device does after drawing it.
class BatchConsumingDevice : public StubGfxDevice
{
public:
    void DrawBuffersBatched(const DrawBuffersBatch& batch) override { VISTREL_FREE(MemLabelId::TempJobAlloc, batch.commands); }
};

PerDrawLayout g_Layout;

SRPBatcherPass ApplyAsBatchable(const SRPBatcherPassRequest& request, GlobalShaderState& passContext)
{
    SRPBatcherPass pass;
    pass.programIndex = ApplyMaterialPass(*request.material, passContext, request.shader, *request.pass, request.subShaderIndex, request.passIndex,
                                          nullptr, nullptr, request.stateOverride);
    pass.layout = &g_Layout;
    pass.bindingSlots[kBatchingBufferPerDraw] = (3u << 4) | (1u << 25);
    pass.batchable = true;
    return pass;
}

struct BenchScene
{
    BatchConsumingDevice device;
    CurrentGfxDeviceScope currentDevice{device};
    Shader* shader = nullptr;
    GlobalShaderState* global = nullptr;
    Material* materials[kMaterials] = {};
    Mesh* mesh = nullptr;
    std::vector<MeshRenderNodeData> meshData;
    std::vector<RenderNode> nodes;
    std::vector<DrawSortRecord> records;
    DrawRenderersRecord draw;
    SRPBatcherRange range;

    BenchScene()
    {
        shader = MakeOnePassBenchShader();
        global = CreateGlobalShaderState();
        g_Layout.blockMask = kPerDrawTransform | kPerDrawRenderingLayer;
        g_Layout.blockOffsets[0] = 0;
        g_Layout.blockSizes[0] = 160;
        g_Layout.blockOffsets[1] = 160;
        g_Layout.blockSizes[1] = 16;
        for (Material*& material : materials)
        {
            material = Material::NewMaterialObject(MemLabelId::BaseObject);
            material->SetShader(shader);
        }
        mesh = static_cast<Mesh*>(Object::CreateOfType(Mesh::GetTypeInfo(), &Mesh::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        mesh->AwakeFromLoad(0);
        const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        mesh->SetVertices(positions, 3, 0);
        const uint32_t indices[] = {0, 1, 2};
        mesh->SetIndicesUInt32(indices, 3, 0, kPrimitiveTriangles, true, 0);
        mesh->CreateMeshGpuBuffers();

        meshData.resize(kRenderers);
        nodes.resize(kRenderers);
        ShaderPass* pass = Shader::GetErrorRuntimeShader()->subShaders[0]->passes[0].pass;
        for (int i = 0; i < kRenderers; ++i)
        {
            FillMeshRenderNodeData(meshData[size_t(i)], *mesh, nullptr, nullptr);
            RenderNode& node = nodes[size_t(i)];
            node.renderData.worldMatrix.SetTranslate(Vector3f(float(i % 100), 0, float(i / 100)));
            node.renderData.flags = RendererFlags::kType.Set(0, kRendererMesh);
            node.rendererData = &meshData[size_t(i)];
            node.drawCallbacks[2] = &ReleaseMeshRenderNode;
        }
        // Sorted by material, as the draw's state-change sort leaves them.
        for (int m = 0; m < kMaterials; ++m)
            for (int i = m; i < kRenderers; i += kMaterials)
            {
                DrawSortRecord record{};
                record.shader = shader;
                record.nodeIndex = uint32_t(i);
                record.material = materials[m]->GetSharedMaterialData();
                record.pass = pass;
                record.slotWord = 1;
                records.push_back(record);
            }
        draw.drawing.useSRPBatcher = 1;
        range.records = records.data();
        range.count = records.size();
        range.nodes = nodes.data();
        range.nodeCount = uint32_t(nodes.size());
        range.draw = &draw;
    }
};

BenchScene& Scene()
{
    static BenchScene scene;
    return scene;
}

void DrawThroughBatcher(BenchScene& scene)
{
    SRPBatcherState state(scene.range, scene.device, *scene.global, scene.range.count);
    state.SetApplyPassFunction(&ApplyAsBatchable);
    DrawSRPBatcherRun(state, scene.range, scene.range.records, scene.range.count, *scene.global, scene.device);
}

void DrawOneByOne(BenchScene& scene)
{
    DrawRecordsOneByOne(scene.device, *scene.global, scene.records.data(), scene.records.size(), scene.nodes.data());
}

void SRPBatcher5000Renderers(benchmark::State& state)
{
    BenchScene& scene = Scene();
    for (auto _ : state)
        DrawThroughBatcher(scene);
    const double batcher = MedianNanoseconds([&] { DrawThroughBatcher(scene); }, 20);
    const double reference = MedianNanoseconds([&] { DrawOneByOne(scene); }, 20);
    state.counters["ours_ns"] = batcher;
    state.counters["reference_ns"] = reference;
    state.counters["speedup"] = reference / batcher;
}
BENCHMARK(SRPBatcher5000Renderers)->Unit(benchmark::kMillisecond);

void OneByOne5000Renderers(benchmark::State& state)
{
    BenchScene& scene = Scene();
    for (auto _ : state)
        DrawOneByOne(scene);
}
BENCHMARK(OneByOne5000Renderers)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
