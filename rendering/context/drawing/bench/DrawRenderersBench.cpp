// Preparing a DrawRenderers over 20,000 render nodes (selection of each node's
// material pass and the sort of the records), against std::sort of the same
// records alone on one thread ("ratio_to_std_sort", target <= 1.5). The
// argument is the job worker count; the reference copies the unsorted records
// in first, as the preparation fills its list.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/jobs/JobBatch.h"
#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/bench/OnePassShader.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderSceneSnapshot.h"
#include "rendering/context/drawing/PreparedDraw.h"

namespace
{
// The same mask drives the preparation and the reference comparator below, so both sides of the
// ratio produce the same order.
constexpr uint32_t kNodes = 20000;
constexpr uint32_t kCriteria = kSortBySortingLayer | kSortByRenderQueue | kSortQuantizedFrontToBack | kSortOptimizeStateChanges;

// Built once and shared by every run of the benchmark; nothing here is released.
struct BenchScene
{
    CullResults* results = nullptr;
    Material* materials[4] = {};
    DrawRenderersRecord record;

    BenchScene()
    {
        Shader* shader = MakeOnePassBenchShader();
        // The tag is appended to the lists of the shared error shader, so the constructor must run
        // once per process: a second run would append the tag again.
        SubShader& subShader = *Shader::GetErrorRuntimeShader()->subShaders[0];
        const int32_t tag = ShaderTagNameToID("ForwardBase");
        subShader.lightModeValues.push_back(int16_t(tag));
        subShader.lightModeFirstPass.push_back(0);
        for (Material*& material : materials)
        {
            material = Material::NewMaterialObject(MemLabelId::BaseObject);
            material->SetShader(shader);
        }

        results = VISTREL_NEW(CullResults, MemLabelId::TempJobAlloc)();
        results->snapshot = VISTREL_NEW(RenderSceneSnapshot, MemLabelId::TempJobAlloc)(MemLabelId::TempJobAlloc);
        RenderNodeQueue& queue = results->snapshot->mainQueue;
        queue.GetNodes().resize_initialized(kNodes, RenderNode());
        // Sized up front and static, because the nodes keep pointers into it for as long as the
        // scene lives.
        static std::vector<RenderNodeMaterial> slots(kNodes);
        // A fixed seed gives the same positions, and so the same sorting work, in every run.
        std::mt19937 engine(7);
        std::uniform_real_distribution<float> coordinate(-100, 100);
        for (uint32_t i = 0; i < kNodes; ++i)
        {
            RenderNode& node = queue.GetNodes()[i];
            const Vector3f position(coordinate(engine), coordinate(engine), coordinate(engine));
            node.renderData.worldMatrix.SetTranslate(position);
            node.renderData.worldAABB = AABB(position, Vector3f(1, 1, 1));
            // The mesh repeats every 50 nodes and the material every 4, so the pairs repeat every
            // 100: 100 different pairs of 200 nodes each.
            node.meshIndex = i % 50;
            SharedMaterialData* shared = materials[i % 4]->GetSharedMaterialData();
            // One reference for each slot that names the shared data, 5,000 per material.
            shared->Retain();
            slots[i] = { shared, -1 };
            node.materials = &slots[i];
            node.materialCount = 1;
        }
        queue.SetNodeCount(kNodes);

        // Unused tag slots hold -1; the one tag asked for goes into the first.
        for (int32_t& id : record.drawing.shaderPassTagIDs)
            id = -1;
        record.drawing.shaderPassTagIDs[0] = tag;
        record.drawing.sorting.worldToCameraMatrix.SetIdentity();
        record.drawing.sorting.criteria = kCriteria;
        record.cullResults = results;
        record.filtering = { 0, 5000, ~0u, ~0u, 0, -32768, 32767 };
    }
};

// Built at the first call, which comes after the benchmark has created its job queue, and then
// reused for the other worker count.
BenchScene& Scene()
{
    static BenchScene scene;
    return scene;
}

// keep and keys go together: keys is written whenever keep is given.
void Prepare(BenchScene& scene, dynamic_array<DrawSortRecord>* keep = nullptr, dynamic_array<DrawSortNodeKeys>* keys = nullptr)
{
    JobBatch batch;
    ScriptableRenderContextArg* draw = PrepareDrawRenderers(scene.record, batch);
    JobBatchKick(batch);
    // Asked before the lists are read or the draw is released, so the timing covers the finished
    // selection and sort.
    benchmark::DoNotOptimize(PreparedDrawHasDraws(*draw));
    if (keep != nullptr)
    {
        // Copied out, as the draw is released right after.
        keep->assign(draw->records.begin(), draw->records.end());
        keys->assign(draw->nodeKeys.begin(), draw->nodeKeys.end());
    }
    ReleaseDrawRenderers(draw);
}

// Each call creates the job system and shuts it down again, so a run with 0 workers and one with 8
// do not share a queue.
void PrepareDrawRenderersOf20000Nodes(benchmark::State& state)
{
    JobSystem::CreateJobQueue("Job", "Worker", int32_t(state.range(0)), true);
    BenchScene& scene = Scene();
    for (auto _ : state)
        Prepare(scene);

    // The same records in selection order: node order.
    dynamic_array<DrawSortRecord> selected(MemLabelId::TempJobAlloc);
    dynamic_array<DrawSortNodeKeys> keys(MemLabelId::TempJobAlloc);
    Prepare(scene, &selected, &keys);
    // Undoes the sort of the preparation; otherwise the reference would be timed on input that is
    // already in order.
    std::sort(selected.begin(), selected.end(), [](const DrawSortRecord& a, const DrawSortRecord& b) { return a.nodeIndex < b.nodeIndex; });
    const DrawSortCriteria criteria{ keys.data(), kCriteria };
    // Allocated before the timing, so that the reference pays for the copy and the sort but not
    // for memory.
    std::vector<DrawSortRecord> records(selected.size());
    const double prepared = MedianNanoseconds([&] { Prepare(scene); }, 20);
    const double sorted = MedianNanoseconds(
        [&] {
            std::copy(selected.begin(), selected.end(), records.begin());
            std::sort(records.begin(), records.end(),
                      [&](const DrawSortRecord& a, const DrawSortRecord& b) { return DrawSortRecordGoesBefore(a, b, criteria); });
            benchmark::DoNotOptimize(records.data());
        },
        20);
    state.counters["ours_ns"] = prepared;
    state.counters["reference_ns"] = sorted;
    // For example 3 ms against 2 ms gives 1.5, the limit of the target.
    state.counters["ratio_to_std_sort"] = prepared / sorted;
    JobSystem::CleanupBeforeShutdown();
    JobSystem::Shutdown();
}
// Real time, because work done on the worker threads would not show in the CPU time of the calling
// thread.
BENCHMARK(PrepareDrawRenderersOf20000Nodes)->Arg(0)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
