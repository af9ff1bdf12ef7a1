// Incremental tetrahedron searches: renderers that move a little each frame start
// from last frame's cell in a 20 x 20 x 20 probe grid (48,000 cells). The
// reference finds the same cells by testing every cell in turn.

#include <benchmark/benchmark.h>

#include <vector>

#include "lighting/probes/TetrahedronSearch.h"
#include "lighting/probes/tests/LightProbeTestData.h"

namespace
{
constexpr int32_t kGrid = 20;
constexpr int kPathLength = 4096;

struct Walk
{
    LightProbeData grid;
    std::vector<Vector3f> path;

    Walk() : grid(LightProbeTestData::MakeGrid(kGrid))
    {
        for (int i = 0; i < kPathLength; ++i)
        {
            const float t = float(i) / float(kPathLength);
            path.push_back(Vector3f(1.0f + 17.5f * t, 2.0f + 15.0f * t * t, 10.0f + 8.0f * t * (1.0f - t)));
        }
    }
};

const Walk& GetWalk()
{
    static const Walk walk;
    return walk;
}

void BM_IncrementalSearch(benchmark::State& state)
{
    const Walk& walk = GetWalk();
    int32_t cell = -1;
    int64_t visits = 0;
    for (auto _ : state)
    {
        for (const Vector3f& position : walk.path)
        {
            TetrahedronWeights weights;
            visits += FindTetrahedron(walk.grid, position, cell, weights);
            benchmark::DoNotOptimize(weights);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPathLength);
    state.counters["cells_per_search"] = double(visits) / double(state.iterations() * kPathLength);
}

// Damaged links send every search round a ring of three cells that never holds the
// position: renderers each look up their cell every frame.
void BM_SearchRoundARing(benchmark::State& state)
{
    LightProbeData grid = LightProbeTestData::MakeGrid(kGrid);
    dynamic_array<Tetrahedron>& cells = grid.m_Tetrahedralization.m_Tetrahedra;
    for (int32_t i = 0; i < 3; ++i)
    {
        for (int k = 0; k < 4; ++k)
            cells[size_t(i)].neighbors[k] = (i + 1) % 3;
    }
    int64_t visits = 0;
    for (auto _ : state)
    {
        int32_t cell = 0;
        TetrahedronWeights weights;
        visits += FindTetrahedron(grid, Vector3f(15.5f, 12.25f, 9.75f), cell, weights);
        benchmark::DoNotOptimize(weights);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["cells_per_search"] = double(visits) / double(state.iterations());
}

// Every cell tested from the first until one holds the position.
void BM_ReferenceScan(benchmark::State& state)
{
    const Walk& walk = GetWalk();
    const dynamic_array<Tetrahedron>& cells = walk.grid.m_Tetrahedralization.m_Tetrahedra;
    for (auto _ : state)
    {
        for (const Vector3f& position : walk.path)
        {
            int32_t found = -1;
            for (int32_t i = 0; i < int32_t(cells.size()) && found < 0; ++i)
            {
                const Tetrahedron& c = cells[size_t(i)];
                const Vector3f d = position - walk.grid.m_Positions[size_t(c.indices[3])];
                float w[3];
                for (int r = 0; r < 3; ++r)
                    w[r] = c.matrix.Get(r, 0) * d.x + c.matrix.Get(r, 1) * d.y + c.matrix.Get(r, 2) * d.z;
                if (w[0] >= 0 && w[1] >= 0 && w[2] >= 0 && 1.0f - w[0] - w[1] - w[2] >= 0)
                    found = i;
            }
            benchmark::DoNotOptimize(found);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPathLength);
}
} // namespace

BENCHMARK(BM_IncrementalSearch);
BENCHMARK(BM_SearchRoundARing);
BENCHMARK(BM_ReferenceScan)->Iterations(2);
BENCHMARK_MAIN();
