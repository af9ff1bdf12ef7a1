// Reading a boot.config and the arguments must stay linear in their size: the
// complexity fits below should come out as O(N).
#include "core/config/BootConfig.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
    // Half the lines name a key of their own, half add a value to one shared key.
    void BM_ParseTextLines(benchmark::State& state)
    {
        const int lines = static_cast<int>(state.range(0));
        std::string text;
        for (int i = 0; i < lines; i += 2)
            text += "Key-" + std::to_string(i) + " = " + std::to_string(i) + "\nlist=" + std::to_string(i) + "\n";
        BootConfigData store;
        for (auto _ : state)
        {
            store.ParseText(text.c_str(), nullptr, 0);
            benchmark::DoNotOptimize(store.GetValue("list", 0));
        }
        state.SetComplexityN(lines);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    }
    BENCHMARK(BM_ParseTextLines)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);

    // One long option followed by many values.
    void BM_ApplyArgumentsLongOptionValues(benchmark::State& state)
    {
        const size_t values = static_cast<size_t>(state.range(0));
        const std::string option = "-" + std::string(4096, 'k');
        std::vector<const char*> arguments = { option.c_str() };
        arguments.insert(arguments.end(), values, "value");
        BootConfigData store;
        for (auto _ : state)
        {
            store.Clear();
            store.ApplyArguments(arguments.data(), arguments.size());
        }
        state.SetComplexityN(static_cast<int64_t>(values));
    }
    BENCHMARK(BM_ApplyArgumentsLongOptionValues)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity(benchmark::oN);
}

BENCHMARK_MAIN();
