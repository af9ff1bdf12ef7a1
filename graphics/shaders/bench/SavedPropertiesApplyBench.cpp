// A material's saved values applied to its shader's sheet, at two sizes: the
// time per property should stay flat as the count grows tenfold.

#include <benchmark/benchmark.h>

#include <string>

#include "graphics/shaders/SavedMaterialProperties.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
// `count` floats declared by the shader and saved by the material.
struct SavedFloats
{
    ShaderPropertySheet sheet{MemLabelId::Shader};
    ZerozaPropertySheet saved;

    explicit SavedFloats(int32_t count)
    {
        InitPropertyNameTable();
        sheet.Reserve(size_t(count));
        sheet.ReserveValueBytes(size_t(count) * sizeof(float));
        for (int32_t i = 0; i < count; ++i)
        {
            const FastPropertyName name(("_Saved" + std::to_string(i)).c_str());
            sheet.SetFloat(name, kShaderPropertyAppendWithoutLookup, 0.0f);
            saved.m_Floats[name] = float(i);
        }
    }
};

void ApplySavedFloats(benchmark::State& state)
{
    SavedFloats material(int32_t(state.range(0)));
    for (auto _ : state)
    {
        material.saved.ApplyTo(material.sheet);
        benchmark::DoNotOptimize(material.sheet.GetValueData());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ApplySavedFloats)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
