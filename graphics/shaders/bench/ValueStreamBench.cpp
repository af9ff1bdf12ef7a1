// Building a value stream of 40 entries (scalars, vectors and matrices found
// in the material's sheet, the rest in the global sheet) against copying the
// bytes of the finished stream (the ratio is build time / copy time).

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/memory/MemoryManager.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/GpuProgramValueStream.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
constexpr int32_t kScalars = 10;
constexpr int32_t kVectors = 24;
constexpr int32_t kMatrices = 6;

struct StreamFixture
{
    GpuProgramParamBlock* block = nullptr;
    ShaderPropertySheet* own = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
    ShaderPropertySheet* global = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);

    StreamFixture()
    {
        InitPropertyNameTable();
        NewGpuProgramParamBlock(&block);
        Matrix4x4f identity;
        identity.SetIdentity();
        const float vector[4] = {1, 2, 3, 4};
        for (int32_t i = 0; i < kScalars + kVectors + kMatrices; ++i)
        {
            const std::string name = "_Property" + std::to_string(i);
            ShaderPropertySheet& sheet = i % 4 == 3 ? *global : *own;
            const FastPropertyName id(name.c_str());
            if (i < kScalars)
            {
                AddVectorParam(*block, name.c_str(), 4 * i, 0, kGpuDataFloat, 1, -1, -1, nullptr);
                sheet.SetFloat(id, 0, float(i));
            }
            else if (i < kScalars + kVectors)
            {
                AddVectorParam(*block, name.c_str(), 16 * i, 0, kGpuDataFloat, 4, -1, -1, nullptr);
                sheet.SetVector(id, vector, 0);
            }
            else
            {
                AddMatrixParam(*block, name.c_str(), 64 * i, 0, kGpuDataFloat, 4, 4, -1, -1, nullptr);
                sheet.SetMatrix(id, identity, 0);
            }
        }
        FinalizeParamBlock(*block);
    }
    ~StreamFixture()
    {
        own->Release();
        global->Release();
        DeleteGpuProgramParamBlock(block);
    }
};

void BuildFortyEntryValueStream(benchmark::State& state)
{
    StreamFixture fixture;
    dynamic_array<uint8_t> stream(MemLabelId::TempAlloc);
    stream.reserve(fixture.block->valueStreamSize);
    for (auto _ : state)
    {
        stream.resize_uninitialized(0);
        BuildValueStream(*fixture.block, fixture.own, fixture.global, nullptr, stream, nullptr);
        benchmark::DoNotOptimize(stream.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BuildFortyEntryValueStream);

void CopyFortyEntryValueStream(benchmark::State& state)
{
    StreamFixture fixture;
    dynamic_array<uint8_t> built(MemLabelId::TempAlloc);
    BuildValueStream(*fixture.block, fixture.own, fixture.global, nullptr, built, nullptr);
    std::vector<uint8_t> copy(built.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(built.data());
        std::memcpy(copy.data(), built.data(), built.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(CopyFortyEntryValueStream);
}  // namespace

BENCHMARK_MAIN();
