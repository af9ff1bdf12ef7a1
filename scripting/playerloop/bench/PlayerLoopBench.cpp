#include "scripting/playerloop/PlayerLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

// One frame of the default player loop (ApplyPendingPlayerLoop and PlayerLoop)
// in nanoseconds, with "ratio_to_pointer_loop": its time divided by the time of
// a plain loop that calls 118 function pointers to an empty function, the floor
// a loop of native steps stands on. Measured with every cell empty and with
// every cell holding an empty function.

namespace
{
    __attribute__((noinline)) void EmptyStep()
    {
        benchmark::ClobberMemory();
    }

    PlayerLoopStepFunction s_PointerLoop[kPlayerLoopStepCount];

    __attribute__((noinline)) void RunPointerLoop()
    {
        for (PlayerLoopStepFunction step : s_PointerLoop)
            step();
    }

    void DefaultFrame()
    {
        ApplyPendingPlayerLoop();
        PlayerLoop();
    }

    // Median nanoseconds per call over five runs.
    template<typename Work>
    double MedianNanoseconds(Work work)
    {
        constexpr int kRuns = 5;
        constexpr int kCalls = 200000;
        double runs[kRuns];
        for (double& run : runs)
        {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kCalls; ++i)
                work();
            const auto end = std::chrono::steady_clock::now();
            run = std::chrono::duration<double, std::nano>(end - start).count() / kCalls;
        }
        std::sort(runs, runs + kRuns);
        return runs[kRuns / 2];
    }

    void Frame(benchmark::State& state, PlayerLoopStepFunction cellValue)
    {
        std::fill(std::begin(s_PointerLoop), std::end(s_PointerLoop), &EmptyStep);
        std::fill(std::begin(PlayerLoopStepFunctions), std::end(PlayerLoopStepFunctions), cellValue);
        DefaultFrame();
        for (auto _ : state)
            DefaultFrame();
        state.counters["ratio_to_pointer_loop"] = MedianNanoseconds(&DefaultFrame) / MedianNanoseconds(&RunPointerLoop);
        std::fill(std::begin(PlayerLoopStepFunctions), std::end(PlayerLoopStepFunctions), nullptr);
        CleanupPlayerLoop();
    }

    void EmptyCells(benchmark::State& state)
    {
        Frame(state, nullptr);
    }

    void EmptyFunctions(benchmark::State& state)
    {
        Frame(state, &EmptyStep);
    }

    void PointerLoop(benchmark::State& state)
    {
        std::fill(std::begin(s_PointerLoop), std::end(s_PointerLoop), &EmptyStep);
        for (auto _ : state)
            RunPointerLoop();
    }
}

BENCHMARK(EmptyCells);
BENCHMARK(EmptyFunctions);
BENCHMARK(PointerLoop);
BENCHMARK_MAIN();
