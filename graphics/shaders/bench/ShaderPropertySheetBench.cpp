// A material-sized sheet: lookups and sets, against the block copies that carry
// a whole sheet (copy construction, hashing, flattening).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "graphics/shaders/SerializedProperties.h"
#include "graphics/shaders/ShaderDeclaredDefaults.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
    // Holds 24 properties: 12 floats, 8 vectors and 4 textures. The names of the floats and
    // vectors are kept so that the benchmarks can ask for existing properties without building a
    // name inside the timed loop.
    struct MaterialSheet
    {
        ShaderPropertySheet sheet{ MemLabelId::Shader };
        std::vector<FastPropertyName> floats, vectors;

        MaterialSheet()
        {
            // Has to run before the first FastPropertyName is made from text. The two name vectors
            // are still empty at this point, so the members' own construction needs no table.
            InitPropertyNameTable();
            const float vector[4] = { 1, 2, 3, 4 };
            for (int i = 0; i < 12; ++i)
                floats.emplace_back(("_Float" + std::to_string(i)).c_str());
            for (int i = 0; i < 8; ++i)
                vectors.emplace_back(("_Vector" + std::to_string(i)).c_str());
            for (FastPropertyName name : floats)
                sheet.SetFloat(name, 0, 0.5f);
            for (FastPropertyName name : vectors)
                sheet.SetVector(name, vector, 0);
            for (int i = 0; i < 4; ++i)
                sheet.AddProperty(FastPropertyName(("_Tex" + std::to_string(i)).c_str()), kShaderPropertyTexture, 1);
        }
    };

    // Built on first use and shared by the benchmarks that call it. SetExistingFloat changes one
    // value in it but adds no property, so the others find the same layout in whatever order they
    // run.
    MaterialSheet& Sheet()
    {
        static MaterialSheet material;
        return material;
    }

    // Asks for the vector added last, which a walk in order of addition would reach after the
    // other seven.
    void LookupLastVector(benchmark::State& state)
    {
        const MaterialSheet& material = Sheet();
        for (auto _ : state)
            benchmark::DoNotOptimize(material.sheet.GetPropertyOffset(material.vectors.back(), kShaderPropertyVector));
    }
    BENCHMARK(LookupLastVector);

    void SetExistingFloat(benchmark::State& state)
    {
        MaterialSheet& material = Sheet();
        float value = 0.0f;
        // The name is already in the sheet, so this times finding and overwriting a value, not
        // adding a property.
        for (auto _ : state)
            benchmark::DoNotOptimize(material.sheet.SetFloat(material.floats.back(), 0, value += 1.0f));
    }
    BENCHMARK(SetExistingFloat);

    void CopyConstruct(benchmark::State& state)
    {
        const ShaderPropertySheet& sheet = Sheet().sheet;
        for (auto _ : state)
        {
            // The copy is destroyed at the end of each iteration, so the time covers both its
            // construction and its destruction.
            ShaderPropertySheet copy(MemLabelId::Shader, sheet);
            benchmark::DoNotOptimize(copy.GetValueData());
        }
    }
    BENCHMARK(CopyConstruct);

    void ComputeHash(benchmark::State& state)
    {
        ShaderPropertySheet& sheet = Sheet().sheet;
        for (auto _ : state)
            benchmark::DoNotOptimize(sheet.ComputeHash());
    }
    BENCHMARK(ComputeHash);

    void FlatRoundTrip(benchmark::State& state)
    {
        const ShaderPropertySheet& sheet = Sheet().sheet;
        // The block is counted in 32-bit words and its size turned back into bytes for reading:
        // 400 bytes make 100 words, and 100 * 4 is 400 again. This relies on the flat size being a
        // multiple of 4.
        std::vector<uint32_t> block(sheet.GetFlatSize() / 4);
        // One sheet takes in every read, so from the second iteration on ReadFlat works on a sheet
        // that is already filled.
        ShaderPropertySheet read(MemLabelId::Shader);
        for (auto _ : state)
        {
            sheet.WriteFlat(block.data());
            benchmark::DoNotOptimize(read.ReadFlat(block.data(), block.size() * 4));
        }
    }
    BENCHMARK(FlatRoundTrip);

    // `count` ints, then as many floats, each float added ahead of every int:
    // the order a stored list may declare them in. Two sizes show the growth.
    void AddIntsThenFloats(benchmark::State& state)
    {
        InitPropertyNameTable();
        const int32_t count = int32_t(state.range(0));
        // The first half of the names becomes ints and the second half floats. They are made
        // outside the loop, so neither text formatting nor name creation is timed.
        std::vector<FastPropertyName> names;
        for (int32_t i = 0; i < 2 * count; ++i)
            names.emplace_back(("_Added" + std::to_string(i)).c_str());
        for (auto _ : state)
        {
            // A fresh sheet each time, as the properties would otherwise already exist. Both
            // reserves are for the full count at 4 bytes a value, which keeps buffer growth out of
            // the result.
            ShaderPropertySheet sheet(MemLabelId::Shader);
            sheet.Reserve(names.size());
            sheet.ReserveValueBytes(names.size() * 4);
            for (int32_t i = 0; i < count; ++i)
                sheet.AddProperty(names[size_t(i)], kShaderPropertyInt, 1);
            for (int32_t i = count; i < 2 * count; ++i)
                sheet.AddProperty(names[size_t(i)], kShaderPropertyFloat, 1);
            benchmark::DoNotOptimize(sheet.GetValueData());
        }
        // Counts both halves: an argument of 10000 gives 20000 items per iteration. If adding is
        // linear, the item rate stays about the same at ten times the count; moving every int for
        // each float would cut it to about a tenth.
        state.SetItemsProcessed(state.iterations() * 2 * count);
    }
    BENCHMARK(AddIntsThenFloats)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

    // The same order through the stored path: a shader declaring `count` ints,
    // then as many floats, built into its default sheet.
    void BuildDeclaredIntsThenFloats(benchmark::State& state)
    {
        InitPropertyNameTable();
        const int32_t count = int32_t(state.range(0));
        dynamic_array<SerializedProperty> declared;
        for (int32_t i = 0; i < 2 * count; ++i)
        {
            SerializedProperty property;
            property.m_Name = ("_Declared" + std::to_string(i)).c_str();
            property.m_Type = i < count ? 5 : 2; // int, then float
            declared.push_back(property);
        }
        // The declared list is built once and only read here, so an iteration times just the
        // building of the default sheet and its destruction.
        for (auto _ : state)
        {
            ShaderPropertySheet sheet(MemLabelId::Shader);
            BuildDeclaredDefaultSheet(declared, sheet);
            benchmark::DoNotOptimize(sheet.GetValueData());
        }
        state.SetItemsProcessed(state.iterations() * 2 * count);
    }
    BENCHMARK(BuildDeclaredIntsThenFloats)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
