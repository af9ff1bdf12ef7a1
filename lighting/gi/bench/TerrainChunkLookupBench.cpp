// Looking up a terrain chunk's realtime lightmap scale and offset in a stored
// mapping whose grids all name one renderer and run over every system: one
// lookup must stay near linear in the mapping's size ("BigO" near oNLogN), not
// grids times systems.

#include <benchmark/benchmark.h>

#include "lighting/gi/EnlightenSceneMapping.h"

namespace
{
Hash128 HashOf(uint32_t value)
{
    Hash128 hash;
    hash.u64[0] = value;
    hash.u64[1] = 1;
    return hash;
}

void BM_TerrainChunkScaleOffsetOverManyGrids(benchmark::State& state)
{
    const int32_t size = static_cast<int32_t>(state.range(0));
    EnlightenSceneMapping mapping;
    mapping.m_Renderers.push_back({ 7, Vector4f(), 0, Hash128() });
    for (int32_t i = 0; i < size; ++i)
    {
        mapping.m_Systems.push_back({ 0, 1, 0, 0, 0, HashOf(uint32_t(i)), Hash128() });
        mapping.m_TerrainChunks.push_back({ 0, size, 1 });
    }
    mapping.RebuildRendererLookup();
    const Hash128 missing = HashOf(uint32_t(size));
    for (auto _ : state)
    {
        Vector4f scaleOffset;
        if (mapping.GetTerrainChunkScaleOffset(7, missing, scaleOffset))
            return state.SkipWithError("a hash no system has was found");
    }
    state.SetComplexityN(size);
}
} // namespace

BENCHMARK(BM_TerrainChunkScaleOffsetOverManyGrids)->RangeMultiplier(4)->Range(256, 16384)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
