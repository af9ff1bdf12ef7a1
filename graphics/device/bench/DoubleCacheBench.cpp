// Lookups of known keys in the device's double cache against a std::unordered_map
// behind a mutex, with four reader threads in both. The ratio of the two
// times is the cache's speed-up (target: at least 2x).

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "graphics/device/GfxDoubleCache.h"

namespace
{
// A 56-byte key, like a pipeline key.
struct BenchKey
{
    uint64_t words[7];
    // Compares raw bytes, which works because seven 64-bit words leave no padding.
    bool operator==(const BenchKey& other) const { return std::memcmp(words, other.words, sizeof(words)) == 0; }
};
struct BenchKeyHash
{
    size_t operator()(const BenchKey& key) const { return GfxGenericHash()(key); }
};

constexpr int kKeyCount = 64;

BenchKey MakeKey(int i)
{
    BenchKey key;
    // Equality reads all 56 bytes, so the words not set below must have a defined value.
    std::memset(&key, 0, sizeof(key));
    key.words[0] = uint64_t(i) * 0x9E3779B97F4A7C15ull;
    key.words[4] = uint64_t(i);
    return key;
}

GfxDoubleCache<BenchKey, int>& SharedDoubleCache()
{
    // The function-local static fills the cache once, even when the four benchmark threads arrive
    // together. It is held by pointer, so no destructor runs at exit.
    static GfxDoubleCache<BenchKey, int>* cache = [] {
        auto* made = new GfxDoubleCache<BenchKey, int>();
        // Stores i + 1 for key i, the same pairs as the locked map.
        for (int i = 0; i < kKeyCount; ++i)
            made->Get(MakeKey(i), [i](const BenchKey&) { return i + 1; });
        return made;
    }();
    return *cache;
}

struct LockedMap
{
    std::mutex mutex;
    std::unordered_map<BenchKey, int, BenchKeyHash> map;
};
LockedMap& SharedLockedMap()
{
    static LockedMap* locked = [] {
        auto* made = new LockedMap();
        for (int i = 0; i < kKeyCount; ++i)
            made->map.emplace(MakeKey(i), i + 1);
        return made;
    }();
    return *locked;
}

void DoubleCacheLookup(benchmark::State& state)
{
    GfxDoubleCache<BenchKey, int>& cache = SharedDoubleCache();
    BenchKey keys[kKeyCount];
    for (int i = 0; i < kKeyCount; ++i)
        keys[i] = MakeKey(i);
    // Threads start one key apart, so thread 3 reads keys 3, 4, up to 63, then 0.
    int i = state.thread_index();
    for (auto _ : state)
    {
        // The mask wraps the index only because kKeyCount is a power of two. Every key was
        // inserted beforehand, so this creator is just a required argument.
        benchmark::DoNotOptimize(cache.Get(keys[i++ & (kKeyCount - 1)], [](const BenchKey&) { return 0; }));
    }
}
BENCHMARK(DoubleCacheLookup)->Threads(4)->UseRealTime();

void LockedMapLookup(benchmark::State& state)
{
    LockedMap& locked = SharedLockedMap();
    BenchKey keys[kKeyCount];
    for (int i = 0; i < kKeyCount; ++i)
        keys[i] = MakeKey(i);
    int i = state.thread_index();
    for (auto _ : state)
    {
        // Locked inside the loop so that each lookup pays for the mutex, and held until the found
        // value has been read.
        std::lock_guard<std::mutex> guard(locked.mutex);
        benchmark::DoNotOptimize(locked.map.find(keys[i++ & (kKeyCount - 1)])->second);
    }
}
BENCHMARK(LockedMapLookup)->Threads(4)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
