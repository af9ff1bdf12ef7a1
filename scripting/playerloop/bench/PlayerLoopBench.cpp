#include "scripting/playerloop/PlayerLoop.h"

#include <benchmark/benchmark.h>

#include "core/profiler/bench/MedianNanoseconds.h"

// One frame of the default player loop (ApplyPendingPlayerLoop and PlayerLoop)
// in nanoseconds, with "ratio_to_pointer_loop": its time divided by the time of
// a plain loop that calls 118 function pointers to an empty function, the floor
// a loop of native steps stands on. Measured with every cell empty and with
// every cell holding an empty function.

namespace
{
    constexpr int kFrameCalls = 200000;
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


    void Frame(benchmark::State& state, PlayerLoopStepFunction cellValue)
    {
        std::fill(std::begin(s_PointerLoop), std::end(s_PointerLoop), &EmptyStep);
        std::fill(std::begin(PlayerLoopStepFunctions), std::end(PlayerLoopStepFunctions), cellValue);
        DefaultFrame();
        for (auto _ : state)
            DefaultFrame();
        state.counters["ratio_to_pointer_loop"] = MedianNanoseconds(&DefaultFrame, kFrameCalls) / MedianNanoseconds(&RunPointerLoop, kFrameCalls);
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
