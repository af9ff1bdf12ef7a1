// 5,000 mesh renderers with 10 materials of one shader, drawn through the SRP
// batcher and through the standard per-object path in the same run. The
// shader's pass has programs the stub device takes without work, so the time
// is the draw loops' own: the per-draw device work the batcher saves (constant
// uploads and bindings) is not in it. The batcher's pass is taken as batchable
// with a transform and rendering-layer layout; the standard path applies the
// pass per material and draws every renderer with its own world matrix.
// "speedup" = standard / batcher (target >= 2).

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
#include "graphics/shaders/tests/PassTestPrograms.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/DrawSortRecord.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"
#include "rendering/context/srpbatcher/SRPBatcherRange.h"
#include "rendering/context/srpbatcher/SRPBatcherState.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/context/drawing/StandardDrawPath.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
constexpr int kRenderers = 5000;
// 5,000 renderers over 10 materials give 500 neighbouring records per material, so a run changes
// material only 10 times.
constexpr int kMaterials = 10;

// Frees each batch's block as a device does after drawing it; counts the draws both paths issue.
class BatchConsumingDevice : public StubGfxDevice
{
public:
    void DrawBuffersBatched(const DrawBuffersBatch& batch) override
    {
        // A batch counts as the number of draws it holds, which makes the total comparable with
        // the one-per-call count of DrawBuffers. It is read before the batch is finished and its
        // block given up.
        draws += batch.drawCount;
        FinishDrawBuffersBatch(batch);
    }
    void DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange*, int32_t,
                     VertexDeclaration*) override
    {
        // Counts calls, not ranges: the check against kRenderers holds only while the standard
        // path issues one call per renderer.
        ++draws;
    }
    int64_t draws = 0;
};

// Global because a pass keeps only the layout's address; the BenchScene constructor fills it
// before the first draw.
PerDrawLayout g_Layout;

// Takes the place of ApplySRPBatcherPass through SetApplyPassFunction. The material pass is still
// really applied, so its cost stays in the timing, but the sub-shader and binding checks are
// skipped and the layout and slots are fixed by hand.
SRPBatcherPass ApplyAsBatchable(const SRPBatcherPassRequest& request, GlobalShaderState& passContext)
{
    SRPBatcherPass pass;
    pass.programIndex = ApplyMaterialPass(*request.material, passContext, request.shader, *request.pass, request.subShaderIndex, request.passIndex,
                                          nullptr, nullptr, request.stateOverride);
    pass.layout = &g_Layout;
    // Slot 3 in stage 1, the vertex stage, with its presence bit: 0x30 | 0x02000000 = 0x02000030,
    // in the format PackBatchingBindSlots writes.
    pass.bindingSlots[kBatchingBufferPerDraw] = (3u << 4) | (1u << 25);
    pass.batchable = true;
    return pass;
}

struct BenchScene
{
    // Members are built in this order and destroyed in reverse, so the device exists before
    // currentDevice refers to it and outlives the members below.
    BatchConsumingDevice device;
    CurrentGfxDeviceScope currentDevice{device};
    Shader* shader = nullptr;
    GlobalShaderState* global = nullptr;
    Material* materials[kMaterials] = {};
    Mesh* mesh = nullptr;
    std::vector<MeshRenderNodeData> meshData;
    std::vector<RenderNode> nodes;
    std::vector<DrawBatchNode> batchNodes;
    std::vector<DrawSortRecord> records;
    DrawRenderersRecord draw;
    SRPBatcherRange range;

    BenchScene()
    {
        shader = MakeOnePassBenchShader();
        SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
        ShaderPass& benchPass = *Shader::GetErrorRuntimeShader()->subShaders[0]->passes[0].pass;
        for (int32_t stage : {1, 2})
            benchPass.state.SetStageProgram(stage, SingleVariantProgram(stage, shader->GetKeywordSpace(), 0));
        global = CreateGlobalShaderState();
        // Two blocks laid end to end: the first takes bytes 0 to 159, the second 160 to 175, so
        // each draw has 176 bytes of constants.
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

        // Both arrays get their final size before the loop, because nodes keep the addresses of
        // meshData elements and a later resize could move them.
        meshData.resize(kRenderers);
        nodes.resize(kRenderers);
        ShaderPass* pass = Shader::GetErrorRuntimeShader()->subShaders[0]->passes[0].pass;
        for (int i = 0; i < kRenderers; ++i)
        {
            FillMeshRenderNodeData(meshData[size_t(i)], *mesh, nullptr, nullptr);
            RenderNode& node = nodes[size_t(i)];
            // Lays the renderers out in a grid 100 wide and 50 deep: renderer 250 stands at x =
            // 50, z = 2.
            node.renderData.worldMatrix.SetTranslate(Vector3f(float(i % 100), 0, float(i / 100)));
            node.renderData.flags = RendererFlags::kType.Set(0, kRendererMesh);
            node.rendererData = &meshData[size_t(i)];
            node.drawCallbacks[2] = &ReleaseMeshRenderNode;
        }
        batchNodes.resize(kRenderers);
        // Runs after the loop because the batch nodes are filled from the finished render nodes.
        FillDrawBatchNodes(nodes.data(), uint32_t(nodes.size()), batchNodes.data());
        // Sorted by material, as the draw's state-change sort leaves them.
        for (int m = 0; m < kMaterials; ++m)
            for (int i = m; i < kRenderers; i += kMaterials)
            {
                // Value-initialised, so the fields not set below, such as the sub-shader, pass and
                // sub-mesh indices, are zero.
                DrawSortRecord record{};
                record.shader = shader;
                // For m = 3 the nodes are 3, 13, 23 up to 4993, so neighbouring records never name
                // neighbouring nodes.
                record.nodeIndex = uint32_t(i);
                record.material = materials[m]->GetSharedMaterialData();
                record.pass = pass;
                record.slotWord = 1;
                records.push_back(record);
            }
        draw.drawing.useSRPBatcher = 1;
        // The pointer is taken only after the last push_back, since growing the vector would move
        // the records.
        range.records = records.data();
        range.count = records.size();
        range.nodes = nodes.data();
        range.nodeCount = uint32_t(nodes.size());
        range.draw = &draw;
    }
};

BenchScene& Scene()
{
    // Built on the first call and shared by both benchmarks. They call this ahead of their timing
    // loops, so the setup is not measured.
    static BenchScene scene;
    return scene;
}

void DrawThroughBatcher(BenchScene& scene)
{
    // A new state per call, so reserving a queue of 5,000 draws is part of the measured time.
    SRPBatcherState state(scene.range, scene.device, *scene.global, scene.range.count);
    // Must come before the run, as the constructor installs ApplySRPBatcherPass.
    state.SetApplyPassFunction(&ApplyAsBatchable);
    DrawSRPBatcherRun(state, scene.range, scene.range.records, scene.range.count, *scene.global, scene.device);
}

void DrawStandard(BenchScene& scene)
{
    const StandardDrawRun run{scene.records.data(), scene.records.size(), scene.nodes.data(), scene.batchNodes.data(), uint32_t(scene.nodes.size()),
                              &scene.draw};
    DrawStandardRun(run, *scene.global, scene.device);
}

// Both paths must draw every renderer, or the ratio compares nothing.
bool DrawsEveryRenderer(BenchScene& scene, void (*draw)(BenchScene&))
{
    // The device lives as long as the scene and its count keeps growing, so it starts from zero
    // for each check.
    scene.device.draws = 0;
    draw(scene);
    return scene.device.draws == kRenderers;
}

void SRPBatcher5000Renderers(benchmark::State& state)
{
    BenchScene& scene = Scene();
    // Also runs each path once before the timing starts, so first-use work does not fall into the
    // measured loop.
    if (!DrawsEveryRenderer(scene, &DrawThroughBatcher) || !DrawsEveryRenderer(scene, &DrawStandard))
    {
        state.SkipWithError("a path did not draw every renderer");
        return;
    }
    for (auto _ : state)
        DrawThroughBatcher(scene);
    // The loop above times the batcher alone for the benchmark's own report. The counters come
    // from these two medians instead, measured one after the other in the same process on the same
    // scene.
    const double batcher = MedianNanoseconds([&] { DrawThroughBatcher(scene); }, 20);
    const double reference = MedianNanoseconds([&] { DrawStandard(scene); }, 20);
    state.counters["ours_ns"] = batcher;
    state.counters["reference_ns"] = reference;
    // A reference of 2.0 ms against 0.8 ms for the batcher gives 2.5; above 1 the batcher is
    // faster.
    state.counters["speedup"] = reference / batcher;
}
BENCHMARK(SRPBatcher5000Renderers)->Unit(benchmark::kMillisecond);

// Reports the standard path's time by itself on the shared scene; the draw count is checked only
// in the other benchmark.
void Standard5000Renderers(benchmark::State& state)
{
    BenchScene& scene = Scene();
    for (auto _ : state)
        DrawStandard(scene);
}
BENCHMARK(Standard5000Renderers)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
