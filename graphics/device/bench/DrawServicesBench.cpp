// Two hot paths of drawing against plain copies of the same bytes:
// - filling the instancing buffers of 10,000 instances of a six-property
//   layout, against memcpy of the filled bytes (target: at least 0.5x);
// - combining 200 small meshes for one dynamically batched draw (vertices
//   transformed, indices rebased), against copying their vertices and indices
//   (target: at least 0.5x).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "graphics/device/InstancedDrawSource.h"
#include "graphics/device/InstancingBufferFill.h"
#include "graphics/device/InstancingLayout.h"
#include "graphics/device/MeshBatching.h"
#include "graphics/shaders/FastPropertyName.h"

namespace
{
constexpr uint32_t kInstances = 10000;
constexpr uint32_t kProperties = 6;
// Each property takes 16 bytes, so an instance is 96 bytes and the whole buffer 960,000.
constexpr uint32_t kInstanceStride = kProperties * 16;

// Property arrays, their layout and the output buffer. The fill and its memcpy reference share one
// instance, so both write to the same destination.
struct InstancingScene
{
    std::vector<InstancedPropertyEntry> entries;
    std::vector<std::vector<float>> values;
    InstancedCustomDataMap custom;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(size_t(kInstances) * kInstanceStride);
    std::vector<uint8_t> copySource = std::vector<uint8_t>(size_t(kInstances) * kInstanceStride, 1);

    InstancingScene()
    {
        InitPropertyNameTable();
        static const char* const kNames[kProperties] = {"_Color", "_Emission", "_Tiling", "_Offset", "_Params", "_Extra"};
        for (uint32_t p = 0; p < kProperties; ++p)
        {
            const FastPropertyName name(kNames[p]);
            // Offsets step by 16: the last property starts at byte 80 and ends at 96, exactly the
            // stride.
            entries.push_back({name, 0, kNotBuiltinInstanced, uint8_t(kInstancedVector << 4 | kInstancedFloat), 4, uint16_t(p * 16), kInstanceStride});
            values.emplace_back(size_t(kInstances) * 4, float(p));
            // The map keeps a pointer into the inner vector. Growth of the outer vector moves the
            // inner ones without relocating their elements, so earlier pointers stay valid. Each
            // array is 10,000 * 4 floats, or 160,000 bytes.
            custom[name.index] = {uint32_t(values.back().size() * sizeof(float)), kInstances, values.back().data()};
        }
    }
};

InstancingScene& Scene()
{
    static InstancingScene scene;
    return scene;
}

void BM_InstancingFill(benchmark::State& state)
{
    InstancingScene& scene = Scene();
    // Only the custom data is replaced after the defaults are set; it points into the static
    // scene, which outlives the run.
    InstancedDrawSource source;
    source.InitDefault();
    source.customData = &scene.custom;
    void* data[1] = {scene.buffer.data()};
    for (auto _ : state)
    {
        FillInstancingBuffersFromArrays({scene.entries.data(), kProperties, data}, 0, kInstances, nullptr, source);
        // Makes the writes count as observed, so the compiler cannot drop them.
        benchmark::ClobberMemory();
    }
    // Counts the same bytes per iteration as the memcpy benchmark, so the two rates can be divided
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * kInstances * kInstanceStride);
}
BENCHMARK(BM_InstancingFill)->UseRealTime();

void BM_InstancingMemcpy(benchmark::State& state)
{
    InstancingScene& scene = Scene();
    for (auto _ : state)
    {
        std::memcpy(scene.buffer.data(), scene.copySource.data(), scene.buffer.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kInstances * kInstanceStride);
}
BENCHMARK(BM_InstancingMemcpy)->UseRealTime();

// 200 meshes of 24 vertices (position and normal in one stream, uv in a second) and 36 indices.
constexpr uint32_t kMeshes = 200;
constexpr uint32_t kMeshVertices = 24;
constexpr uint32_t kMeshIndices = 36;
constexpr uint32_t kVertexStride = 32;

// One mesh's data referenced by 200 nodes, plus outputs sized for all of them: 153,600 vertex
// bytes and 7,200 indices. The nodes point into this object's own vectors, so it has to stay alive
// while they are used.
struct BatchScene
{
    std::vector<float> vertices = std::vector<float>(kMeshVertices * kVertexStride / sizeof(float));
    std::vector<uint16_t> indices = std::vector<uint16_t>(kMeshIndices);
    std::vector<DynamicBatchNode> nodes;
    std::vector<uint8_t> vertexOut = std::vector<uint8_t>(size_t(kMeshes) * kMeshVertices * kVertexStride);
    std::vector<uint16_t> indexOut = std::vector<uint16_t>(size_t(kMeshes) * kMeshIndices);
    DynamicBatchDraw draw{};

    BatchScene()
    {
        for (uint32_t v = 0; v < kMeshVertices; ++v)
        {
            const float positionNormal[6] = {float(v), float(v % 3), 1.0f, 0.0f, 1.0f, 0.0f};
            const float uv[2] = {0.5f, 0.25f};
            std::memcpy(&vertices[v * 6], positionNormal, sizeof(positionNormal));
            // The uv stream starts after all positions and normals, at float 144 of 192; vertex 23
            // fills the last two floats.
            std::memcpy(&vertices[kMeshVertices * 6 + v * 2], uv, sizeof(uv));
        }
        for (uint32_t i = 0; i < kMeshIndices; ++i)
            indices[i] = uint16_t((i * 7) % kMeshVertices);
        for (uint32_t m = 0; m < kMeshes; ++m)
        {
            DynamicBatchNode node{};
            node.matrix.SetIdentity();
            // Gives each mesh its own x translation, so the matrices differ between nodes.
            node.matrix.Get(0, 3) = float(m);
            node.vertexData = reinterpret_cast<const uint8_t*>(vertices.data());
            node.indexData = indices.data();
            node.indexCount = kMeshIndices;
            node.vertexCount = kMeshVertices;
            node.topology = 0;
            // Has to match the arrangement written above: 24 bytes per position and normal, then
            // the uv stream at byte 576, which is float 144.
            node.packedLayout = PackBatchStreamLayout(24, kMeshVertices * 24, 8, 8);
            nodes.push_back(node);
        }
        // There is room for a single planned draw, so all nodes must fit one batch. They share
        // topology and layout, and their 4,800 vertices stay within the range of 16-bit indices.
        PlanDynamicBatches(nodes.data(), kMeshes, &draw);
    }
};

BatchScene& Batch()
{
    static BatchScene scene;
    return scene;
}

void BM_DynamicBatchBuild(benchmark::State& state)
{
    BatchScene& scene = Batch();
    for (auto _ : state)
    {
        // Planning was done in the scene's constructor, so only the build is timed here.
        benchmark::DoNotOptimize(BuildDynamicBatch(scene.nodes.data(), scene.draw, scene.vertexOut.data(), scene.indexOut.data()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DynamicBatchBuild)->UseRealTime();

// Copies what the batch build would read, without transforming or rebasing. Neither benchmark
// reports bytes, so their times per iteration are what to compare.
void BM_DynamicBatchCopy(benchmark::State& state)
{
    BatchScene& scene = Batch();
    const size_t meshVertexBytes = size_t(kMeshVertices) * kVertexStride;
    for (auto _ : state)
    {
        for (uint32_t m = 0; m < kMeshes; ++m)
        {
            std::memcpy(scene.vertexOut.data() + m * meshVertexBytes, scene.vertices.data(), meshVertexBytes);
            // indexOut advances in elements while vertexOut advances in bytes: mesh 2 starts at
            // index 72 and at vertex byte 1,536.
            std::memcpy(scene.indexOut.data() + m * kMeshIndices, scene.indices.data(), kMeshIndices * sizeof(uint16_t));
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DynamicBatchCopy)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
