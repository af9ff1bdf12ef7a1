// core::string against std::string + snprintf: appending short pieces and
// formatting a typical log line.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/strings/FormatToString.h"
#include "core/strings/FormatWithPlaceholders.h"
#include "core/strings/String.h"

namespace
{
// An array, not a pointer, so that sizeof gives the length at compile time: 7 with the NUL, hence
// 6 bytes per append.
const char kPiece[] = "piece-";

void EngineStringAppend(benchmark::State& state)
{
    for (auto _ : state)
    {
        // A new string per iteration puts growth from empty and the release of the memory into the
        // measured time.
        core::string text(MemLabelId::String);
        for (int i = 0; i < state.range(0); ++i)
            text.Append(kPiece, sizeof(kPiece) - 1);
        // Keeps the compiler from dropping the appends as unused work.
        benchmark::DoNotOptimize(text.data());
    }
    // Counts appends, not finished strings, so the rates of different arguments can be compared.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StdStringAppend(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string text;
        for (int i = 0; i < state.range(0); ++i)
            text.append(kPiece, sizeof(kPiece) - 1);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void EngineFormatToString(benchmark::State& state)
{
    int frame = 0;
    for (auto _ : state)
    {
        // The frame number changes with each call, so the formatted text is not a constant.
        core::string text = FormatToString("Frame %d took %.3f ms on thread '%s'", ++frame, 16.667, "Job.Worker 3");
        benchmark::DoNotOptimize(text.data());
    }
}

void EngineFormatWithPlaceholders(benchmark::State& state)
{
    int frame = 0;
    for (auto _ : state)
    {
        core::string text = FormatWithPlaceholders("Frame {0} took {1:F3} ms on thread '{2}'", ++frame, 16.667f, "Job.Worker 3");
        benchmark::DoNotOptimize(text.data());
    }
}

void StdSnprintf(benchmark::State& state)
{
    int frame = 0;
    for (auto _ : state)
    {
        char buffer[256];
        const int length = std::snprintf(buffer, sizeof(buffer), "Frame %d took %.3f ms on thread '%s'", ++frame, 16.667, "Job.Worker 3");
        // The line fits the buffer, so length is what was written. Copying it into a string makes
        // this benchmark pay for an owned result like the other two.
        std::string text(buffer, static_cast<size_t>(length));
        benchmark::DoNotOptimize(text.data());
    }
}
} // namespace

// At six bytes a piece the texts end at 24, 384 and 24576 bytes.
BENCHMARK(EngineStringAppend)->Arg(4)->Arg(64)->Arg(4096);
BENCHMARK(StdStringAppend)->Arg(4)->Arg(64)->Arg(4096);
BENCHMARK(EngineFormatToString);
BENCHMARK(EngineFormatWithPlaceholders);
BENCHMARK(StdSnprintf);
