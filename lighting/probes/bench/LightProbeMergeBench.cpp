// Merging a second light probe content into the store, as a scene loaded
// additively does: the check for probes too close together must stay near
// linear in the probes ("BigO" near oNLogN, with a small RMS), whatever number
// of probes each content stores.

#include <benchmark/benchmark.h>

#include "lighting/probes/LightProbeStore.h"
#include "lighting/probes/LightProbes.h"
#include "lighting/probes/tests/LightProbeTestData.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
void BM_MergeSecondGrid(benchmark::State& state)
{
    static const bool started = (StartObjectModel(), true);
    (void)started;
    const int32_t n = static_cast<int32_t>(state.range(0));
    const LightProbeData grid = LightProbeTestData::MakeGrid(n);
    LightProbes& first = LightProbeTestData::NewLightProbes();
    LightProbes& second = LightProbeTestData::NewLightProbes();
    LightProbeTestData::Fill(first, grid, 1, 0.0f);
    LightProbeTestData::Fill(second, grid, 2, 0.0f);
    // Between the first grid's probes, none of them close to one.
    for (Vector3f& p : second.GetData().m_Positions)
        p += Vector3f(0.5f, 0.5f, 0.5f);
    for (auto _ : state)
    {
        LightProbeStore store;
        store.needsRetetrahedralization = nullptr;
        store.AddLightProbes(&first);
        store.AddLightProbes(&second);
        if (store.GetSharedData()->data.m_Positions.size() != 2 * grid.m_Positions.size())
            return state.SkipWithError("probes lost");
    }
    state.SetComplexityN(static_cast<int64_t>(grid.m_Positions.size()));
    Object::DestroyAndUnregister(&first);
    Object::DestroyAndUnregister(&second);
}

// A second content whose map of sets without cells holds its keys in falling
// order, between the first content's: the merge must stay near linear in them.
void BM_MergeNonTetrahedralizedSets(benchmark::State& state)
{
    static const bool started = (StartObjectModel(), true);
    (void)started;
    const int64_t keys = state.range(0);
    const LightProbeData simplex = LightProbeTestData::MakeSimplex();
    LightProbes& first = LightProbeTestData::NewLightProbes();
    LightProbes& second = LightProbeTestData::NewLightProbes();
    LightProbeTestData::Fill(first, simplex, 1, 0.0f);
    LightProbeTestData::Fill(second, simplex, 2, 0.0f);
    for (Vector3f& p : second.GetData().m_Positions)
        p += Vector3f(10, 0, 0);
    for (int64_t i = 0; i < keys; ++i)
    {
        Hash128 even, odd;
        even.u64[0] = uint64_t(2 * i);
        odd.u64[0] = uint64_t(2 * (keys - i) + 1);
        first.GetData().m_NonTetrahedralizedProbeSetIndexMap.push_back({ even, 0 });
        second.GetData().m_NonTetrahedralizedProbeSetIndexMap.push_back({ odd, 0 });
    }
    for (auto _ : state)
    {
        LightProbeStore store;
        store.needsRetetrahedralization = nullptr;
        store.AddLightProbes(&first);
        store.AddLightProbes(&second);
        if (store.GetSharedData()->data.m_NonTetrahedralizedProbeSetIndexMap.size() != size_t(2 * keys))
            return state.SkipWithError("sets lost");
    }
    state.SetComplexityN(keys);
    Object::DestroyAndUnregister(&first);
    Object::DestroyAndUnregister(&second);
}
} // namespace

BENCHMARK(BM_MergeSecondGrid)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);

BENCHMARK(BM_MergeNonTetrahedralizedSets)->RangeMultiplier(4)->Range(1024, 65536)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);

BENCHMARK_MAIN();
