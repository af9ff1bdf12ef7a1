// Reading a boot.config and the arguments, and asking the command line about
// them, must stay linear in their size: the complexity fits below should come
// out as O(N).
#include "core/config/BootConfig.h"
#include "core/config/CommandLine.h"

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

    // Lines ended by a lone CR, keys and values padded with blanks, the last
    // line without an end.
    void BM_ParseTextCarriageReturnLines(benchmark::State& state)
    {
        const int lines = static_cast<int>(state.range(0));
        std::string text;
        for (int i = 0; i < lines; ++i)
            text += "  key-" + std::to_string(i) + " \t=  " + std::to_string(i) + "  \r";
        text.pop_back();
        BootConfigData store;
        for (auto _ : state)
        {
            store.ParseText(text.c_str(), nullptr, 0);
            benchmark::DoNotOptimize(store.GetValue("key-0", 0));
        }
        state.SetComplexityN(lines);
    }
    BENCHMARK(BM_ParseTextCarriageReturnLines)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);

    // One line: a key of N bytes, N blanks, then a value of N bytes.
    void BM_ParseTextOneLongLine(benchmark::State& state)
    {
        const size_t length = static_cast<size_t>(state.range(0));
        const std::string text = std::string(length, 'k') + std::string(length, ' ') + "=" + std::string(length, 'v');
        BootConfigData store;
        for (auto _ : state)
        {
            store.ParseText(text.c_str(), nullptr, 0);
            benchmark::DoNotOptimize(store.GetValue("k", 0));
        }
        state.SetComplexityN(static_cast<int64_t>(length));
    }
    BENCHMARK(BM_ParseTextOneLongLine)->RangeMultiplier(4)->Range(1 << 12, 1 << 22)->Complexity(benchmark::oN);

    // Many options of their own, each with a value.
    void BM_ApplyArgumentsDistinctOptions(benchmark::State& state)
    {
        const size_t options = static_cast<size_t>(state.range(0));
        std::vector<std::string> texts;
        for (size_t i = 0; i < options; ++i)
        {
            texts.push_back("-option-" + std::to_string(i));
            texts.push_back(std::to_string(i));
        }
        std::vector<const char*> arguments;
        for (const std::string& text : texts)
            arguments.push_back(text.c_str());
        BootConfigData store;
        for (auto _ : state)
        {
            store.Clear();
            store.ApplyArguments(arguments.data(), arguments.size());
        }
        state.SetComplexityN(static_cast<int64_t>(options));
    }
    BENCHMARK(BM_ApplyArgumentsDistinctOptions)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity(benchmark::oN);

    // The start-up parse and one look-up of each kind over many arguments:
    // an option with many values and options that are absent.
    void BM_CommandLineQueries(benchmark::State& state)
    {
        const size_t values = static_cast<size_t>(state.range(0));
        std::vector<const char*> arguments = { "/path/to/host", "-forceFullStacktrace" };
        arguments.insert(arguments.end(), values, "Error");
        for (auto _ : state)
        {
            ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
            benchmark::DoNotOptimize(HasCommandLineFlag("absent"));
            benchmark::DoNotOptimize(GetFirstValueForArgument("absent").size());
            benchmark::DoNotOptimize(GetValuesForArgument("forceFullStacktrace").size());
        }
        ParseCommandLine(0, nullptr);
        state.SetComplexityN(static_cast<int64_t>(values));
    }
    BENCHMARK(BM_CommandLineQueries)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity(benchmark::oN);
}

BENCHMARK_MAIN();
