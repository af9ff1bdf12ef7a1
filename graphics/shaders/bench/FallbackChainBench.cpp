// A chain of shaders each falling back to the next: every shader holds its own
// subshader and a copy of each subshader the next one holds, so a chain of N
// takes N(N-1)/2 copies. Two chain lengths show the growth; the second number
// is the passes of each subshader (a copy shares them, copying their entries).

#include <benchmark/benchmark.h>

#include <vector>

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/RuntimeShaderCompletion.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/SubShader.h"

namespace
{
void CompleteFallbackChain(benchmark::State& state)
{
    const int64_t length = state.range(0);
    const int64_t passes = state.range(1);
    ShaderPass* pass = VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal);
    int64_t copies = 0;
    for (auto _ : state)
    {
        // Completed from the end of the chain, as loading the first shader completes its fallbacks first.
        std::vector<std::vector<SubShader*>> chain(static_cast<size_t>(length));
        for (int64_t i = length - 1; i >= 0; --i)
        {
            std::vector<SubShader*>& held = chain[size_t(i)];
            SubShader* own = VISTREL_NEW(SubShader, MemLabelId::Shader)(MemLabelId::Shader);
            for (int64_t p = 0; p < passes; ++p)
            {
                ++pass->shareCount;
                own->passes.push_back({pass, -1});
            }
            held.push_back(own);
            if (i + 1 < length)
                for (const SubShader* next : chain[size_t(i + 1)])
                    held.push_back(CopySubShader(*next));
            copies += int64_t(held.size()) - 1;
        }
        state.PauseTiming();
        for (std::vector<SubShader*>& held : chain)
            for (SubShader* subShader : held)
                VISTREL_DELETE(subShader, MemLabelId::Shader);
        state.ResumeTiming();
    }
    state.counters["copies"] = benchmark::Counter(double(copies), benchmark::Counter::kAvgIterations);
    ReleaseShaderPass(pass);
}
} // namespace

BENCHMARK(CompleteFallbackChain)->Args({300, 1})->Args({3000, 1})->Args({300, 100})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
