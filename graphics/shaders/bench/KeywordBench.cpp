/*
 * Measures keyword code by timing pairs of operations and reporting counters beside the library's
 * own time. The lookup and scoring benchmarks use spaces of their own, run the engine's lambda in
 * the library's loop, then time it and a plain equivalent through MedianNanoseconds. The
 * new-keyword benchmark works on the global keyword space instead and rebuilds it for each
 * measurement, so nothing that refers to that space may be kept across one. It ends with the remap
 * functions set to null and the global space cleaned up.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/shaders/GlobalShaderKeywords.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "graphics/shaders/ShaderKeywordSpace.h"

// Keyword lookup by name against std::unordered_map over the same names
// ("ratio_to_std"), variant scoring of in-place local states against a
// plain two-word loop ("ratio_to_words"), and a new global keyword in a space of
// 8,000 names ("ours_ns") against one in a space of a hundred ("reference_ns").

namespace
{
    // For the two cheap benchmarks only; NewGlobalKeyword has a far smaller count, as each of its
    // calls adds a name to the space.
    constexpr int kCalls = 200000;

    void GlobalKeywordLookup(benchmark::State& state)
    {
        ShaderKeywordSpace space;
        std::vector<std::string> names;
        for (int i = 0; i < 1000; ++i)
            names.push_back("_PROJECT_KEYWORD_" + std::to_string(i));
        // The keys are views into the strings of `names`, so the vector is filled first: growing
        // it afterwards could move the strings and leave the keys dangling.
        std::unordered_map<std::string_view, uint32_t> reference;
        for (const std::string& name : names)
            reference.emplace(name, space.FindOrAddKeyword(std::string_view(name)));

        // Both lambdas advance this one index and wrap at 1,000 names, so call 1,003 looks up
        // names[3].
        size_t i = 0;
        auto engine = [&] { benchmark::DoNotOptimize(space.FindKeyword(std::string_view(names[i++ % names.size()]))); };
        auto plain = [&] { benchmark::DoNotOptimize(reference.find(names[i++ % names.size()])->second); };
        for (auto _ : state)
            engine();
        state.counters["ratio_to_std"] = MedianNanoseconds(engine, kCalls) / MedianNanoseconds(plain, kCalls);
    }
    BENCHMARK(GlobalKeywordLookup);

    void LocalStateMatchScore(benchmark::State& state)
    {
        // A hundred keywords need two 64-bit words, which is why the plain side copies and loops
        // over exactly two. Raising the count past 128 means changing both.
        LocalKeywordSpace space(MemLabelId::Shader);
        for (int i = 0; i < 100; ++i)
            space.FindOrAddKeyword(std::string_view("_K" + std::to_string(i)), false);
        LocalKeywordState wanted(space, MemLabelId::Shader);
        LocalKeywordState candidate(space, MemLabelId::Shader);
        for (uint16_t i = 0; i < 100; i += 3)
            wanted.Enable(i);
        for (uint16_t i = 0; i < 100; i += 5)
            candidate.Enable(i);
        const uint64_t a[2] = { wanted.GetWords()[0], wanted.GetWords()[1] };
        const uint64_t b[2] = { candidate.GetWords()[0], candidate.GetWords()[1] };

        auto engine = [&] { benchmark::DoNotOptimize(wanted.MatchScore(candidate)); };
        auto plain = [&] {
            int32_t score = 0;
            // A keyword in both states adds 1, one only the candidate has costs 16, and one only
            // `wanted` has costs nothing. Here 7 multiples of 15 are shared and 13 of the
            // candidate's 20 are not wanted: 7 - 16 * 13 = -201.
            for (int w = 0; w < 2; ++w)
                score += __builtin_popcountll(a[w] & b[w]) - 16 * __builtin_popcountll(b[w] & ~a[w]);
            benchmark::DoNotOptimize(score);
        };
        for (auto _ : state)
            engine();
        state.counters["ratio_to_words"] = MedianNanoseconds(engine, kCalls) / MedianNanoseconds(plain, kCalls);
    }
    BENCHMARK(LocalStateMatchScore);

    // Nanoseconds per new global keyword, in a fresh global space first filled to `names`.
    double NewGlobalKeywordNanoseconds(int names, int calls)
    {
        CleanupGlobalShaderKeywordSpace();
        InitGlobalShaderKeywordSpace();
        // Made after the space it points to, and destroyed on return, before another call cleans
        // that space up.
        ShaderKeywordSet set(GetGlobalShaderKeywordSpace(), MemLabelId::Shader);
        int next = 0;
        // The rising number makes each name new, so a call never merely finds an existing keyword.
        auto create = [&] { CreateGlobalKeyword(std::string_view("_RUNTIME_KEYWORD_" + std::to_string(next++)), set); };
        // Fills by the space's own count, so keywords already there after the init are included.
        // The timed calls then grow the space beyond `names`.
        while (int(GetGlobalShaderKeywordSpace()->GetKeywordCount()) < names)
            create();
        return MedianNanoseconds(create, calls);
    }

    void NewGlobalKeyword(benchmark::State& state)
    {
        constexpr int kNewKeywords = 200;
        // The remapping reads the names as loaded shaders do.
        SetGlobalKeywordRemapFunctions([](const dynamic_array<core::string>& names) { benchmark::DoNotOptimize(names.back().size()); }, nullptr);
        // The library's time for this loop includes filling the space with 8,000 names; the cost
        // per keyword is in the counters.
        for (auto _ : state)
            benchmark::DoNotOptimize(NewGlobalKeywordNanoseconds(8000, kNewKeywords));
        state.counters["ours_ns"] = NewGlobalKeywordNanoseconds(8000, kNewKeywords);
        state.counters["reference_ns"] = NewGlobalKeywordNanoseconds(100, kNewKeywords);
        SetGlobalKeywordRemapFunctions(nullptr, nullptr);
        CleanupGlobalShaderKeywordSpace();
    }
    BENCHMARK(NewGlobalKeyword)->Iterations(1);
}

BENCHMARK_MAIN();
