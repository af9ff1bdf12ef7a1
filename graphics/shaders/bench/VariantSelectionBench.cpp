/*
 * Measures two costs of shader variants: finding the variant for a keyword state, and building a
 * shader's runtime form. The first benchmark fills a stage program with variants, resolves random
 * keyword states once, and stores the answers in two hash maps, so that the engine's lookup and
 * both reference lookups answer the same questions in the same order. The second builds and
 * destroys a runtime shader from one stored description and times only the building. Both run on a
 * stub device that names Metal as its renderer, and both call StartOnce before they touch names or
 * objects.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/tests/RuntimeShaderSourcesFake.h"
#include "objects/types/ObjectModelStartup.h"

// Variant selection of a 64-variant stage program for 1,000 keyword states
// against one hash-map lookup per state: std::unordered_map keyed by the
// state's bytes under the standard hash ("ratio_to_hash_map", target <= 2), and
// for scale keyed by the state's first word alone ("ratio_to_integer_key",
// which only states of at most 64 keywords allow). Then the time to build the runtime form of a 4-pass shader with 64 variants
// per stage ("build_microseconds").

namespace
{
constexpr int kKeywordCount = 8;
// Variants use only the first six of the eight keywords, in every combination: 1 << 6 = 64. The
// other two appear in states but in no variant, which gives lookups without an exact match.
constexpr int kVariantKeywordCount = 6;
constexpr int kVariantCount = 1 << kVariantKeywordCount;
constexpr int kStateCount = 1000;

class MetalDevice : public StubGfxDevice
{
public:
    MetalDevice() { m_Renderer = kGfxRendererMetal; }
};

// Clears the not-supported flag, so the program counts as one the device can run although it holds
// no code.
class RunnableProgram : public GpuProgram
{
public:
    RunnableProgram() { m_NotSupported = false; }
};

GpuProgram* CreateProgram(int32_t, const void*, size_t, const GpuProgramCreationData&)
{
    return VISTREL_NEW(RunnableProgram, MemLabelId::GfxDevice)();
}

// Both benchmarks call this, and the static's initializer runs once per process. The comma
// operator runs the three startup calls from left to right, and the final true is merely the value
// kept.
void StartOnce()
{
    static const bool started = (StartObjectModel(), InitPropertyNameTable(), InitShaderTags(), true);
    (void)started;
}

// Heterogeneous lookup: states are looked up by a view of their words.
struct BytesHash
{
    using is_transparent = void;
    size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>()(bytes); }
};

// The view borrows the state's words and is valid only while that state lives unchanged. The
// reference map therefore stores its keys as string copies.
std::string_view BytesOf(const LocalKeywordState& state)
{
    return {reinterpret_cast<const char*>(state.GetWords()), state.GetWordCount() * sizeof(uint64_t)};
}

// Bit n stands for keyword n: bits = 5 (binary 101) enables keywords 0 and 2. Bits from 8 upward
// are ignored.
LocalKeywordState StateOfBits(const LocalKeywordSpace& space, uint32_t bits)
{
    LocalKeywordState state(space, MemLabelId::Shader);
    for (uint16_t keyword = 0; keyword < kKeywordCount; ++keyword)
    {
        if ((bits & (1u << keyword)) != 0)
            state.Enable(keyword);
    }
    return state;
}

void FindVariantForKeywordStates(benchmark::State& state)
{
    StartOnce();
    MetalDevice device;
    CurrentGfxDeviceScope scope(device);
    // The hook must be in place before the first FindVariant, as a variant's GPU program may have
    // to be created during the lookup.
    SetCreateGpuProgramMetalHook(&CreateProgram);
    LocalKeywordSpace space(MemLabelId::Shader);
    for (int i = 0; i < kKeywordCount; ++i)
        space.AddKeyword(("_BENCH_KEYWORD_" + std::to_string(i)).c_str(), true, false);

    ShaderProgram program(MemLabelId::Shader, kVariantCount, space);
    const uint8_t code[4] = {1, 2, 3, 4};
    // Counts through the bit patterns 0 to 63, so each combination of keywords 0 to 5 gets one
    // variant, including the one with no keyword at all.
    for (uint32_t bits = 0; bits < kVariantCount; ++bits)
        program.AddSubProgram(VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(code, sizeof(code), MemLabelId::Shader), StateOfBits(space, bits));

    // States over all eight keywords, so some ask for keywords no variant has.
    std::mt19937 random(47);
    std::vector<LocalKeywordState> states;
    std::unordered_map<std::string, ShaderSubProgram*, BytesHash, std::equal_to<>> reference;
    std::unordered_map<uint64_t, ShaderSubProgram*> integerReference;
    ShaderProgramCreationRequest request;
    request.programType = kGpuProgramMetalVertex;
    for (int i = 0; i < kStateCount; ++i)
    {
        // The mask keeps the low 8 bits, so there are at most 256 different states among the 1,000
        // and many repeat. The generator's fixed seed gives the same states on each run.
        states.push_back(StateOfBits(space, random() & ((1u << kKeywordCount) - 1)));
        int32_t status = 0;
        // Resolving every state here leaves first-time work out of the timing. It also puts each
        // state into both maps, so the reference lookups can use find()->second without a check
        // for a missing key.
        ShaderSubProgram* variant = program.FindVariant(states.back(), status, request);
        reference[std::string(BytesOf(states.back()))] = variant;
        integerReference[states.back().GetWords()[0]] = variant;
    }

    // The three lookups share this index and wrap around at 1,000. Each passes a call count of
    // 100,000, a hundred rounds of the states, so all of them see the same mix.
    size_t i = 0;
    auto engine = [&] {
        int32_t status = 0;
        benchmark::DoNotOptimize(program.FindVariant(states[i++ % kStateCount], status, request));
    };
    auto plain = [&] { benchmark::DoNotOptimize(reference.find(BytesOf(states[i++ % kStateCount]))->second); };
    // Uses only the first 64-bit word as key. That identifies a state here because eight keywords
    // fit in one word.
    auto integer = [&] { benchmark::DoNotOptimize(integerReference.find(states[i++ % kStateCount].GetWords()[0])->second); };
    for (auto _ : state)
        engine();
    const double engineNanoseconds = MedianNanoseconds(engine, kStateCount * 100);
    const double hashMapNanoseconds = MedianNanoseconds(plain, kStateCount * 100);
    state.counters["ours_ns"] = engineNanoseconds;
    state.counters["reference_ns"] = hashMapNanoseconds;
    state.counters["ratio_to_hash_map"] = engineNanoseconds / hashMapNanoseconds;
    state.counters["ratio_to_integer_key"] = engineNanoseconds / MedianNanoseconds(integer, kStateCount * 100);
    // The hook is global to the process, so it is cleared before the next benchmark runs.
    SetCreateGpuProgramMetalHook(nullptr);
}
BENCHMARK(FindVariantForKeywordStates);

SerializedShader FourPassShader()
{
    SerializedShader stored;
    stored.m_Name = "Bench/FourPasses";
    SerializedSubShader subShader;
    for (int p = 0; p < 4; ++p)
    {
        SerializedPass pass;
        pass.m_State.m_Name = ("Pass" + std::to_string(p)).c_str();
        // Sets bits 1 and 2, the same two stages whose records are sized below, so the mask and
        // the records have to change together. In all the shader stores 4 * 2 * 64 = 512 variant
        // records.
        pass.m_ProgramMask = (1u << 1) | (1u << 2);
        for (int stage : {1, 2})
            pass.m_Programs[stage].m_SubPrograms.resize(kVariantCount);
        subShader.m_Passes.push_back(pass);
    }
    stored.m_SubShaders.push_back(subShader);
    return stored;
}

// Stage programs come from the stand-in builder of the tests, which makes one
// variant per stored record without reading compiled data.
void BuildFourPassShader(benchmark::State& state)
{
    StartOnce();
    MetalDevice device;
    CurrentGfxDeviceScope scope(device);
    RuntimeShaderSourcesFake sources;
    const SerializedShader stored = FourPassShader();
    // Created through the object system, so StartOnce must have run. This one shader serves as the
    // owner passed to every build and is destroyed only after the loop, when the last runtime form
    // is gone.
    Shader* shader = static_cast<Shader*>(Object::CreateOfType(Shader::GetTypeInfo(), &Shader::GetTypeInfo(), 0, MemLabelId::Shader, kCreateObjectDefault));
    std::vector<int32_t> ids;
    double totalMicroseconds = 0;
    int64_t builds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // The clock spans creation and finalizing only. Destroying the result comes after it is
        // read, so that cost shows in the framework's own time but not in build_microseconds.
        RuntimeShader* runtime = RuntimeShader::Finalize(CreateRuntimeShader(stored, ids, false, *shader), stored, ids, false, *shader);
        totalMicroseconds += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        ++builds;
        DestroyRuntimeShader(runtime);
    }
    // The mean over all builds: 3,000 microseconds for 10 builds gives 300. If the loop never ran,
    // the counter is 0 instead of a division by zero.
    state.counters["build_microseconds"] = builds > 0 ? totalMicroseconds / static_cast<double>(builds) : 0.0;
    Object::DestroyAndUnregister(shader);
}
BENCHMARK(BuildFourPassShader)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
