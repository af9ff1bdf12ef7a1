#include "graphics/shaders/FastPropertyName.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Looking up names that are already interned, the path every use site takes
// when it resolves a name at run time, with one and with four threads.
// "ratio_to_std" is its single-thread time divided by the time of the same
// lookups in a std::unordered_map under a std::shared_mutex, in the same run.

namespace
{
    constexpr int kNames = 1000;

    const std::vector<std::string>& Texts()
    {
        static const std::vector<std::string> texts = [] {
            std::vector<std::string> result;
            for (int i = 0; i < kNames; ++i)
                result.push_back("_BenchProperty" + std::to_string(i * 7919));
            return result;
        }();
        return texts;
    }

    // Once, whichever benchmark thread comes first.
    void InternTexts()
    {
        static const bool interned = [] {
            InitPropertyNameTable();
            for (const std::string& text : Texts())
                FastPropertyName name(text.c_str());
            return true;
        }();
        (void)interned;
    }

    int32_t EngineLookup(size_t i)
    {
        return FastPropertyName(Texts()[i % kNames].c_str()).index;
    }

    int32_t StdLookup(size_t i)
    {
        static std::shared_mutex lock;
        static const std::unordered_map<std::string_view, int32_t> values = [] {
            std::unordered_map<std::string_view, int32_t> result;
            for (int k = 0; k < kNames; ++k)
                result.emplace(Texts()[k], k);
            return result;
        }();
        std::shared_lock<std::shared_mutex> read(lock);
        return values.find(Texts()[i % kNames].c_str())->second;
    }

    template<typename Lookup>
    double NanosecondsPerLookup(Lookup lookup)
    {
        constexpr size_t kCalls = 1000000;
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < kCalls; ++i)
            benchmark::DoNotOptimize(lookup(i));
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        return elapsed.count() / kCalls;
    }

    void InternedLookup(benchmark::State& state)
    {
        InternTexts();
        size_t i = static_cast<size_t>(state.thread_index()) * 97;
        for (auto _ : state)
            benchmark::DoNotOptimize(EngineLookup(i++));
        if (state.threads() == 1)
            state.counters["ratio_to_std"] = NanosecondsPerLookup(&EngineLookup) / NanosecondsPerLookup(&StdLookup);
    }

    void BuiltinLookup(benchmark::State& state)
    {
        InternTexts();
        for (auto _ : state)
        {
            const FastPropertyName name("glstate_light1_position");
            benchmark::DoNotOptimize(name.index);
        }
    }
}

BENCHMARK(InternedLookup)->Threads(1)->Threads(4);
BENCHMARK(BuiltinLookup);
BENCHMARK_MAIN();
