// Taking in use-passes spread among a subshader's own passes, one pass found by
// each: the work must stay linear in the passes ("BigO" near oN, with a small
// RMS), as a file may hold up to the 32,768 passes a subshader can.

#include <benchmark/benchmark.h>

#include <vector>

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/SubShader.h"

namespace
{
void BM_InsertUsePassesAmongOwnPasses(benchmark::State& state)
{
    const size_t own = size_t(state.range(0));
    ShaderPass pass(MemLabelId::Shader, kShaderPassKindNormal);
    dynamic_array<SubShaderPassEntry> one(MemLabelId::Shader);
    one.push_back({&pass, 0});
    // One use-pass after each own pass.
    std::vector<const dynamic_array<SubShaderPassEntry>*> found(own, &one);
    for (auto _ : state)
    {
        state.PauseTiming();
        SubShader subShader(MemLabelId::Shader);
        for (size_t i = 0; i < own; ++i)
        {
            subShader.passes.push_back({&pass, -1});
            subShader.pendingUsePasses.push_back({uint16_t(i), uint16_t(i + 1)});
        }
        state.ResumeTiming();
        InsertUsedPasses(subShader, found.data(), found.size());
        benchmark::DoNotOptimize(subShader.passes.data());
        state.PauseTiming();
        // The entries hold no references of the stack pass.
        subShader.passes.clear();
        state.ResumeTiming();
    }
    state.SetComplexityN(int64_t(own));
}
} // namespace

BENCHMARK(BM_InsertUsePassesAmongOwnPasses)->Arg(2048)->Arg(4096)->Arg(8192)->Arg(16384)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
