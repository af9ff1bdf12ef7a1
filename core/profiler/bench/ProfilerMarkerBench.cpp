#include "core/profiler/ProfilerMarkerRegistry.h"
#include "core/profiler/ProfilerRecorder.h"

#include <benchmark/benchmark.h>

#include <chrono>

// Cost of one begin/end pair on a marker without listeners (target <= 2 ns),
// with an empty listener (target <= 50 ns) and with a per-frame sum recorder,
// which reads the platform clock twice. Each case also reports its time as a
// ratio to the same loop with no marker.

namespace
{
    ProfilerMarker g_BenchMarker(kProfilerCategoryScripts, "Bench.Marker");

    void Listen(const ProfilerMarker*, uint16_t, uint16_t, const ProfilerMetadataItem*, void*) {}

    // The body is a template argument so that it is inlined into the loop, as
    // a marker is into the code it measures.
    template<void (*body)()>
    double NanosecondsPerIteration(benchmark::State& state)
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

    // Measured by the first benchmark, the loop the others are compared with.
    double g_EmptyLoopNanoseconds = 0;

    void Report(benchmark::State& state, double nanoseconds)
    {
        state.counters["ns_per_pair"] = nanoseconds;
        if (g_EmptyLoopNanoseconds > 0)
            state.counters["ratio_to_empty_loop"] = nanoseconds / g_EmptyLoopNanoseconds;
    }

    void EmptyLoop(benchmark::State& state)
    {
        g_EmptyLoopNanoseconds = NanosecondsPerIteration<&EmptyBody>(state);
        Report(state, g_EmptyLoopNanoseconds);
    }

    void DisabledMarker(benchmark::State& state)
    {
        Report(state, NanosecondsPerIteration<&MarkerPair>(state));
    }

    void MarkerWithEmptyListener(benchmark::State& state)
    {
        CreateProfilerMarkerRegistry();
        ProfilerMarkerRegistry& registry = *GetProfilerMarkerRegistry();
        ProfilerMarkerEventCallbackNode node{ &Listen, nullptr };
        AddMarkerEventCallback(registry, &node, g_BenchMarker.callbacks);
        Report(state, NanosecondsPerIteration<&MarkerPair>(state));
        RemoveMarkerEventCallback(registry, &node, g_BenchMarker.callbacks);
        DestroyProfilerMarkerRegistry();
    }

    void MarkerWithSumRecorder(benchmark::State& state)
    {
        CreateProfilerMarkerRegistry();
        NativeProfilerRecorder* recorder = CreateRecorderForMarker(reinterpret_cast<intptr_t>(&g_BenchMarker), 4,
            kRecorderSumAllSamplesInFrame | kRecorderOptionStartImmediately, nullptr);
        Report(state, NanosecondsPerIteration<&MarkerPair>(state));
        ReleaseRecorder(recorder);
        DestroyProfilerMarkerRegistry();
    }
}

BENCHMARK(EmptyLoop);
BENCHMARK(DisabledMarker);
BENCHMARK(MarkerWithEmptyListener);
BENCHMARK(MarkerWithSumRecorder);

BENCHMARK_MAIN();
