#include <benchmark/benchmark.h>

#include <string>

#include "core/profiler/bench/MedianNanoseconds.h"
#include "scripting/runtime/ScriptingStackTrace.h"

// Cleaning a managed stack trace whose 4,000 frames came on one line (a trace
// whose frames were not split by line feeds, as a script may set on an exception),
// each frame carrying "  in <filename unknown>:0", in nanoseconds, with "ratio":
// its time divided by the time of cleaning the same frames one per line, the
// floor a trace of that size stands on.

namespace
{
    constexpr int kFrames = 4000;
    constexpr int kCleans = 3;

    std::string Frames(const char* separator)
    {
        std::string text;
        for (int i = 0; i < kFrames; ++i)
            text += "Game.Recurse:Step" + std::to_string(i) + " ()  in <filename unknown>:0" + separator;
        return text;
    }

    const std::string s_OneLine = Frames(" ");
    const std::string s_Lines = Frames("\n");

    __attribute__((noinline)) void CleanOneLine()
    {
        core::string out;
        PostprocessStackTrace(s_OneLine.c_str(), out);
        benchmark::DoNotOptimize(out.size());
    }

    __attribute__((noinline)) void CleanLines()
    {
        core::string out;
        PostprocessStackTrace(s_Lines.c_str(), out);
        benchmark::DoNotOptimize(out.size());
    }
}

void OneLineStackTraceClean(benchmark::State& state)
{
    for (auto _ : state)
        CleanOneLine();
    const double ours = MedianNanoseconds(&CleanOneLine, kCleans);
    const double reference = MedianNanoseconds(&CleanLines, kCleans);
    state.counters["ours_ns"] = ours;
    state.counters["reference_ns"] = reference;
    state.counters["ratio"] = ours / reference;
}

BENCHMARK(OneLineStackTraceClean)->Unit(benchmark::kMicrosecond);
