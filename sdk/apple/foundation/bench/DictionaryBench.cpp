// Filling a dictionary key by key, looking every key up and comparing it with
// a copy built in the other order, against the same work on a hash map of the
// same keys: the ratio stays flat as the key count grows when keys are found
// by index.
#include "sdk/apple/foundation/PlistValue.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

std::vector<std::string> keysOf(std::int64_t count)
{
    std::vector<std::string> keys;
    for (std::int64_t key = 0; key < count; ++key)
        keys.push_back("key" + std::to_string(key));
    return keys;
}

void PlistDictionary(benchmark::State& state)
{
    const std::vector<std::string> keys = keysOf(state.range(0));
    for (auto _ : state) {
        PlistValue forward = PlistValue::dictionary();
        PlistValue backward = PlistValue::dictionary();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            forward.setObject(static_cast<long long>(i), keys[i]);
            backward.setObject(static_cast<long long>(keys.size() - 1 - i), keys[keys.size() - 1 - i]);
        }
        long long sum = 0;
        for (const std::string& key : keys)
            sum += forward.objectForKey(key)->longLongValue();
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(forward == backward);
    }
    state.SetComplexityN(state.range(0));
}

void HashMap(benchmark::State& state)
{
    const std::vector<std::string> keys = keysOf(state.range(0));
    for (auto _ : state) {
        std::unordered_map<std::string, long long> forward;
        std::unordered_map<std::string, long long> backward;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            forward.emplace(keys[i], static_cast<long long>(i));
            backward.emplace(keys[keys.size() - 1 - i], static_cast<long long>(keys.size() - 1 - i));
        }
        long long sum = 0;
        for (const std::string& key : keys)
            sum += forward.find(key)->second;
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(forward == backward);
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(PlistDictionary)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity(benchmark::oN);
BENCHMARK(HashMap)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
