#include "core/profiler/ProfilerMarkerRegistry.h"
#include "core/profiler/ProfilerRecorder.h"

#include <benchmark/benchmark.h>

#include <chrono>

// Cost of one begin/end pair on a marker without listeners (target <= 2 ns),
// with an empty listener and with a per-frame sum recorder (target <= 50 ns).
// Each case also reports its time as a ratio to the same loop with no marker.

namespace
{
    ProfilerMarker g_BenchMarker(kProfilerCategoryScripts, "Bench.Marker");

    void Listen(const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void*) {}

    double NanosecondsPerIteration(benchmark::State& state, void (*body)())
    {
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state)
            body();
        const auto end = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(state.iterations());
    }

    void EmptyBody() { benchmark::ClobberMemory(); }

    void MarkerPair()
    {
        g_BenchMarker.Begin();
        benchmark::ClobberMemory();
        g_BenchMarker.End();
    }

    double EmptyLoopNanoseconds()
    {
        static const double nanoseconds = [] {
            constexpr int kIterations = 100000000;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kIterations; ++i)
                EmptyBody();
            const auto end = std::chrono::steady_clock::now();
            return std::chrono::duration<double, std::nano>(end - start).count() / kIterations;
        }();
        return nanoseconds;
    }

    void Report(benchmark::State& state, double nanoseconds)
    {
        state.counters["ns_per_pair"] = nanoseconds;
        state.counters["ratio_to_empty_loop"] = nanoseconds / EmptyLoopNanoseconds();
    }

    void EmptyLoop(benchmark::State& state) { Report(state, NanosecondsPerIteration(state, &EmptyBody)); }

    void DisabledMarker(benchmark::State& state)
    {
        Report(state, NanosecondsPerIteration(state, &MarkerPair));
    }

    void MarkerWithEmptyListener(benchmark::State& state)
    {
        CreateProfilerMarkerRegistry();
        ProfilerMarkerRegistry& registry = *GetProfilerMarkerRegistry();
        ProfilerMarkerEventCallbackNode node{ &Listen, nullptr };
        AddMarkerEventCallback(registry, &node, g_BenchMarker.callbacks);
        Report(state, NanosecondsPerIteration(state, &MarkerPair));
        RemoveMarkerEventCallback(registry, &node, g_BenchMarker.callbacks);
        DestroyProfilerMarkerRegistry();
    }

    void MarkerWithSumRecorder(benchmark::State& state)
    {
        CreateProfilerMarkerRegistry();
        NativeProfilerRecorder* recorder = CreateRecorderForMarker(reinterpret_cast<intptr_t>(&g_BenchMarker), 4,
            kRecorderSumAllSamplesInFrame | kRecorderOptionStartImmediately, nullptr);
        Report(state, NanosecondsPerIteration(state, &MarkerPair));
        ReleaseRecorder(recorder);
        DestroyProfilerMarkerRegistry();
    }
}

BENCHMARK(EmptyLoop);
BENCHMARK(DisabledMarker);
BENCHMARK(MarkerWithEmptyListener);
BENCHMARK(MarkerWithSumRecorder);

BENCHMARK_MAIN();
