/*
 * Fills the engine's table and a standard map from the same generated keys, then times identical
 * work on both. The standard side is timed with a plain clock loop; the engine side runs under the
 * benchmark library's loop and then again under that same clock loop, and only this second timing
 * enters the ratio. A ratio below 1 means the engine's table was faster.
 */
#include "core/utilities/OpenHashTable.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

// Lookups (half hits, half misses) and insert/erase rounds on the engine's
// open-addressing table, each reported with "ratio_to_std": its time divided
// by std::unordered_map's time for the same work in the same run.

namespace
{
    // The fixed seed gives the same keys on every run. The lookup benchmarks insert only the first
    // half, so the second half supplies the misses.
    std::vector<int32_t> MakeIntKeys(size_t count)
    {
        std::mt19937 random(7);
        std::vector<int32_t> keys(count * 2);
        for (int32_t& key : keys)
            key = static_cast<int32_t>(random());
        return keys;
    }

    // Every key shares a 19-character prefix, so two keys differ only in their digits: index 2
    // gives "Component/Renderer/15838".
    std::vector<std::string> MakeStringKeys(size_t count)
    {
        std::vector<std::string> keys;
        for (size_t i = 0; i < count * 2; ++i)
            keys.push_back("Component/Renderer/" + std::to_string(i * 7919));
        return keys;
    }

    // Nanoseconds per call of `work` over a fixed number of calls.
    template<typename Work>
    double MeasureNanoseconds(Work&& work, size_t calls)
    {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < calls; ++i)
            work(i);
        const auto end = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(calls);
    }

    template<typename Work>
    void RunAgainst(benchmark::State& state, Work&& engine, double stdNanoseconds)
    {
        size_t i = 0;
        for (auto _ : state)
            engine(i++);
        const double engineNanoseconds = MeasureNanoseconds(engine, 1000000);
        state.counters["ratio_to_std"] = engineNanoseconds / stdNanoseconds;
    }

    void IntLookup(benchmark::State& state)
    {
        const size_t count = static_cast<size_t>(state.range(0));
        const std::vector<int32_t> keys = MakeIntKeys(count);
        Int32PointerHashMap table(MemLabelIdentifier::HashMap);
        std::unordered_map<int32_t, void*> reference;
        for (size_t i = 0; i < count; ++i)
        {
            table.insert_unique(keys[i], nullptr);
            reference.emplace(keys[i], nullptr);
        }
        // With 1000 entries there are 2000 keys: calls 0 to 999 hit, 1000 to 1999 miss unless a
        // random key repeats, and call 2000 starts over. DoNotOptimize keeps the compiler from
        // dropping the unused result.
        auto engine = [&](size_t i) { benchmark::DoNotOptimize(table.find(keys[i % keys.size()]) != table.end()); };
        auto standard = [&](size_t i) { benchmark::DoNotOptimize(reference.find(keys[i % keys.size()]) != reference.end()); };
        RunAgainst(state, engine, MeasureNanoseconds(standard, 1000000));
    }

    void StringLookup(benchmark::State& state)
    {
        const size_t count = static_cast<size_t>(state.range(0));
        const std::vector<std::string> keys = MakeStringKeys(count);
        // The table is given pointers into the strings of keys, which is declared first and so
        // outlives it; that vector must not change while the table is in use.
        CStringPointerHashMap table(MemLabelIdentifier::HashMap);
        std::unordered_map<std::string, void*> reference;
        for (size_t i = 0; i < count; ++i)
        {
            table.insert_unique(keys[i].c_str(), nullptr);
            reference.emplace(keys[i], nullptr);
        }
        auto engine = [&](size_t i) { benchmark::DoNotOptimize(table.find(keys[i % keys.size()].c_str()) != table.end()); };
        auto standard = [&](size_t i) { benchmark::DoNotOptimize(reference.find(keys[i % keys.size()]) != reference.end()); };
        RunAgainst(state, engine, MeasureNanoseconds(standard, 1000000));
    }

    void IntInsertErase(benchmark::State& state)
    {
        const std::vector<int32_t> keys = MakeIntKeys(2048);
        // Each call builds and destroys its own table, so that cost is timed too. MakeIntKeys
        // doubles 2048, so 4096 keys go in and out.
        auto engine = [&](size_t) {
            Int32PointerHashMap table(MemLabelIdentifier::HashMap);
            for (int32_t key : keys)
                table.insert_unique(key, nullptr);
            for (int32_t key : keys)
                table.erase(key);
        };
        auto standard = [&](size_t) {
            std::unordered_map<int32_t, void*> table;
            for (int32_t key : keys)
                table.emplace(key, nullptr);
            for (int32_t key : keys)
                table.erase(key);
        };
        size_t i = 0;
        for (auto _ : state)
            engine(i++);
        // 200 calls are enough work here, as one call already makes 4096 inserts and 4096 erases.
        state.counters["ratio_to_std"] = MeasureNanoseconds(engine, 200) / MeasureNanoseconds(standard, 200);
    }
}

BENCHMARK(IntLookup)->Arg(1000)->Arg(100000);
BENCHMARK(StringLookup)->Arg(1000)->Arg(100000);
BENCHMARK(IntInsertErase);

BENCHMARK_MAIN();
