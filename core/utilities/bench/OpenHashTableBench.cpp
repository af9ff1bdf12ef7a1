#include "core/utilities/OpenHashTable.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

// Lookups in a table of N entries, half hits and half misses, against
// std::unordered_map with the same keys. Compare the pairs' times for the ratio.

namespace
{
    std::vector<int32_t> MakeIntKeys(size_t count)
    {
        std::mt19937 random(7);
        std::vector<int32_t> keys(count * 2);
        for (int32_t& key : keys)
            key = static_cast<int32_t>(random());
        return keys;
    }

    std::vector<std::string> MakeStringKeys(size_t count)
    {
        std::vector<std::string> keys;
        for (size_t i = 0; i < count * 2; ++i)
            keys.push_back("Component/Renderer/" + std::to_string(i * 7919));
        return keys;
    }

    void IntOpenHash(benchmark::State& state)
    {
        const size_t count = static_cast<size_t>(state.range(0));
        const std::vector<int32_t> keys = MakeIntKeys(count);
        Int32PointerHashMap table(MemLabelIdentifier::HashMap);
        for (size_t i = 0; i < count; ++i)
            table.insert_unique(keys[i], nullptr);
        size_t i = 0;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(table.find(keys[i]) != table.end());
            i = i + 1 == keys.size() ? 0 : i + 1;
        }
    }

    void IntUnorderedMap(benchmark::State& state)
    {
        const size_t count = static_cast<size_t>(state.range(0));
        const std::vector<int32_t> keys = MakeIntKeys(count);
        std::unordered_map<int32_t, void*> table;
        for (size_t i = 0; i < count; ++i)
            table.emplace(keys[i], nullptr);
        size_t i = 0;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(table.find(keys[i]) != table.end());
            i = i + 1 == keys.size() ? 0 : i + 1;
        }
    }

    void StringOpenHash(benchmark::State& state)
    {
        const size_t count = static_cast<size_t>(state.range(0));
        const std::vector<std::string> keys = MakeStringKeys(count);
        CStringPointerHashMap table(MemLabelIdentifier::HashMap);
        for (size_t i = 0; i < count; ++i)
            table.insert_unique(keys[i].c_str(), nullptr);
        size_t i = 0;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(table.find(keys[i].c_str()) != table.end());
            i = i + 1 == keys.size() ? 0 : i + 1;
        }
    }

    void StringUnorderedMap(benchmark::State& state)
    {
        const size_t count = static_cast<size_t>(state.range(0));
        const std::vector<std::string> keys = MakeStringKeys(count);
        std::unordered_map<std::string, void*> table;
        for (size_t i = 0; i < count; ++i)
            table.emplace(keys[i], nullptr);
        size_t i = 0;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(table.find(keys[i]) != table.end());
            i = i + 1 == keys.size() ? 0 : i + 1;
        }
    }

    void IntInsertEraseOpenHash(benchmark::State& state)
    {
        const std::vector<int32_t> keys = MakeIntKeys(4096);
        for (auto _ : state)
        {
            Int32PointerHashMap table(MemLabelIdentifier::HashMap);
            for (int32_t key : keys)
                table.insert_unique(key, nullptr);
            for (int32_t key : keys)
                table.erase(key);
        }
    }

    void IntInsertEraseUnorderedMap(benchmark::State& state)
    {
        const std::vector<int32_t> keys = MakeIntKeys(4096);
        for (auto _ : state)
        {
            std::unordered_map<int32_t, void*> table;
            for (int32_t key : keys)
                table.emplace(key, nullptr);
            for (int32_t key : keys)
                table.erase(key);
        }
    }
}

BENCHMARK(IntOpenHash)->Arg(1000)->Arg(100000);
BENCHMARK(IntUnorderedMap)->Arg(1000)->Arg(100000);
BENCHMARK(StringOpenHash)->Arg(1000)->Arg(100000);
BENCHMARK(StringUnorderedMap)->Arg(1000)->Arg(100000);
BENCHMARK(IntInsertEraseOpenHash);
BENCHMARK(IntInsertEraseUnorderedMap);

BENCHMARK_MAIN();
