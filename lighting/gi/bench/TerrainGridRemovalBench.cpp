// Unloading a scene whose stored realtime GI mapping lists many terrain chunk
// grids: the cut must stay linear in the grids ("BigO" near oN, with a small
// RMS), however many of them name the scene's systems.

#include <benchmark/benchmark.h>

#include "lighting/gi/EnlightenSceneMapping.h"

namespace
{
void BM_RemoveSceneWithTerrainGrids(benchmark::State& state)
{
    const int32_t grids = static_cast<int32_t>(state.range(0));
    EnlightenSceneMapping kept;
    kept.m_Systems.push_back({});
    kept.m_TerrainChunks.push_back({ 0, 1, 1 });
    kept.ResetSceneRanges(1);
    EnlightenSceneMapping removed;
    removed.m_Systems.push_back({});
    for (int32_t i = 0; i < grids; ++i)
        removed.m_TerrainChunks.push_back({ 0, 1, 1 });
    removed.ResetSceneRanges(2);
    for (auto _ : state)
    {
        state.PauseTiming();
        EnlightenSceneMapping merged = kept;
        merged.MergeFrom(2, removed);
        state.ResumeTiming();
        merged.RemoveScene(1);
        if (merged.m_TerrainChunks.size() != 1)
            return state.SkipWithError("grids of the kept scene lost");
    }
    state.SetComplexityN(grids);
}
} // namespace

BENCHMARK(BM_RemoveSceneWithTerrainGrids)->RangeMultiplier(4)->Range(1024, 65536)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
