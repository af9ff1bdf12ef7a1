// A material property write followed by SetPass, with and without another
// holder of its shared data. The unshared write is reported as a ratio to the
// same write on a plain property sheet ("ratio_to_sheet_set", target <= 2); the
// shared one pays for the copy. The pass has no programs: the time is the
// material's side of applying it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/bench/OnePassShader.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShader.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
constexpr int kCalls = 200000;

// A material of the error shader, given one pass, with a material-sized sheet:
// 12 floats, 8 vectors, 4 textures.
struct BenchMaterial
{
    StubGfxDevice device;
    CurrentGfxDeviceScope currentDevice{device};
    GlobalShaderState global{MemLabelId::Shader};
    Material* material = nullptr;
    std::vector<FastPropertyName> floats;
    std::vector<FastPropertyName> textures;

    BenchMaterial()
    {
        Shader* shader = MakeOnePassBenchShader();
        material = Material::NewMaterialObject(MemLabelId::BaseObject);
        material->SetShader(shader);
        for (int i = 0; i < 12; ++i)
            floats.emplace_back(("_Float" + std::to_string(i)).c_str());
        for (int i = 0; i < 4; ++i)
            textures.emplace_back(("_Tex" + std::to_string(i)).c_str());
        // Saved entries as a shader declaring these properties leaves them.
        ZerozaPropertySheet& saved = material->GetSavedProperties();
        for (FastPropertyName name : floats)
            saved.m_Floats[name] = 0.5f;
        for (FastPropertyName name : textures)
            saved.m_TexEnvs[name] = ZerozaTexEnv();
        for (FastPropertyName name : floats)
            material->SetFloat(name, 0.5f);
        for (int i = 0; i < 8; ++i)
            material->SetVector(FastPropertyName(("_Vector" + std::to_string(i)).c_str()), Vector4f{1, 2, 3, 4});
        for (FastPropertyName name : textures)
            material->SetTexture(name, nullptr);
    }
};

BenchMaterial& Bench()
{
    static BenchMaterial bench;
    return bench;
}

void SetPass(BenchMaterial& bench)
{
    benchmark::DoNotOptimize(bench.material->SetPass(0, bench.global, 0));
}

void SetFloatThenSetPass(benchmark::State& state)
{
    BenchMaterial& bench = Bench();
    Material& material = *bench.material;
    const FastPropertyName name = bench.floats.back();
    ShaderPropertySheet sheet(MemLabelId::Shader, material.GetSharedMaterialData()->properties);
    float value = 0.0f;
    for (auto _ : state)
    {
        material.SetFloat(name, value += 1.0f);
        SetPass(bench);
    }
    const double materialSet = MedianNanoseconds([&] { material.SetFloat(name, value += 1.0f); }, kCalls);
    const double sheetSet = MedianNanoseconds([&] { benchmark::DoNotOptimize(sheet.SetFloat(name, 0, value += 1.0f)); }, kCalls);
    state.counters["ours_ns"] = materialSet;
    state.counters["reference_ns"] = sheetSet;
    state.counters["ratio_to_sheet_set"] = materialSet / sheetSet;
}
BENCHMARK(SetFloatThenSetPass);

void SetTextureThenSetPass(benchmark::State& state)
{
    BenchMaterial& bench = Bench();
    Material& material = *bench.material;
    const FastPropertyName name = bench.textures.back();
    for (auto _ : state)
    {
        material.SetTexture(name, nullptr);
        SetPass(bench);
    }
}
BENCHMARK(SetTextureThenSetPass);

// A renderer still holds the previous shared data: each write copies it.
void SetFloatWhileSharedThenSetPass(benchmark::State& state)
{
    BenchMaterial& bench = Bench();
    Material& material = *bench.material;
    const FastPropertyName name = bench.floats.back();
    float value = 0.0f;
    for (auto _ : state)
    {
        SharedMaterialData* holder = material.AcquireSharedMaterialData();
        material.SetFloat(name, value += 1.0f);
        SetPass(bench);
        holder->Release();
    }
}
BENCHMARK(SetFloatWhileSharedThenSetPass);

void SetTextureWhileSharedThenSetPass(benchmark::State& state)
{
    BenchMaterial& bench = Bench();
    Material& material = *bench.material;
    const FastPropertyName name = bench.textures.back();
    for (auto _ : state)
    {
        SharedMaterialData* holder = material.AcquireSharedMaterialData();
        material.SetTexture(name, nullptr);
        SetPass(bench);
        holder->Release();
    }
}
BENCHMARK(SetTextureWhileSharedThenSetPass);

// `count` names "<prefix>NNNNNNNN", from the highest number down.
std::vector<core::string> NumberedNames(const char* prefix, int count)
{
    std::vector<core::string> names;
    for (int i = count; i-- > 0;)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "%s%08d", prefix, i);
        names.emplace_back(name);
    }
    return names;
}

// Enables each name by its own call, then clears them outside the timing.
void EnableEachInTurn(benchmark::State& state, const std::vector<core::string>& names)
{
    Material& material = *Bench().material;
    for (auto _ : state)
    {
        for (const core::string& name : names)
            material.EnableKeyword(name);
        state.PauseTiming();
        material.SetShaderKeywords(dynamic_array<core::string>(MemLabelId::TempAlloc));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(names.size()) * state.iterations());
}

// A script enabling many keywords its material's shader does not know, one call
// each, in falling order so each lands first among those kept. The time per
// call (the inverse of "items_per_second") must not grow with the count.
void EnableUnknownKeywords(benchmark::State& state)
{
    EnableEachInTurn(state, NumberedNames("_UNKNOWN_", static_cast<int>(state.range(0))));
}
BENCHMARK(EnableUnknownKeywords)->Arg(1 << 10)->Arg(1 << 13)->Arg(1 << 16)->Unit(benchmark::kMillisecond);

// The same calls for keywords the shader knows, as a shader stored with many
// keywords offers them (up to 65,535); the time per call must not grow either.
void EnableKnownKeywords(benchmark::State& state)
{
    const std::vector<core::string> names = NumberedNames("_KNOWN_", static_cast<int>(state.range(0)));
    LocalKeywordSpace& space = const_cast<LocalKeywordSpace&>(BenchShaderSlot()->GetKeywordSpace());
    for (const core::string& name : names)
        space.FindOrAddKeyword(name.c_str(), true);
    EnableEachInTurn(state, names);
}
BENCHMARK(EnableKnownKeywords)->Arg(1 << 10)->Arg(1 << 13)->Arg(1 << 15)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
