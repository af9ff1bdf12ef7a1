#include <benchmark/benchmark.h>

#include <vector>

#include "core/math/Vector3f.h"
#include "graphics/textures/TextureAtlasPacking.h"

// Sizes of which each fills most of a 16x16 atlas but leaves it open, as a script
// asking for a single generated atlas may pass them: with a limit of one atlas the
// answer comes at the second size, without it every size tries every open atlas.
namespace
{
void PackOpenAtlases(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    const int32_t limit = int32_t(state.range(1));
    std::vector<Vector2f> sizes(count);
    std::vector<Vector2f> positions(count);
    std::vector<int32_t> indices(count);
    for (auto _ : state)
    {
        sizes.assign(count, Vector2f(9, 9));
        int32_t atlasCount = 0;
        benchmark::DoNotOptimize(
            PackRectanglesIntoAtlases(sizes.data(), count, 16, 16, positions.data(), indices.data(), atlasCount, nullptr, 0, limit));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
}
BENCHMARK(PackOpenAtlases)->Args({2000, 1})->Args({2000, 0})->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
