// Building a value stream of 40 entries (scalars, vectors and matrices found
// in the material's sheet, the rest in the global sheet) against copying the
// bytes of the finished stream into a warm destination of the same size (the
// ratio is build time / copy time). One benchmark runs both sides, so their
// ratio does not follow the machine's state from one run to the next.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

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
// Streams each side builds or copies in turn: long enough that the clock's
// cost is small, short enough that both sides see the same machine.
constexpr int32_t kStreamsPerTurn = 256;

// The copy's source and destination: the halves of one page. Apart from
// that, the heap places them, and where it puts them a few bytes apart
// modulo 4096, every load waits for the store before it that shares its low
// address bits, and the copy takes twice its time.
struct alignas(4096) CopyPage
{
    uint8_t source[2048];
    uint8_t destination[2048];
};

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

// Builds a turn's streams, then copies the finished stream as often, the first
// side alternating: both sides see the same machine, whose state drifts over
// the seconds a run takes.
void FortyEntryValueStreamBuildAndCopy(benchmark::State& state)
{
    StreamFixture fixture;
    dynamic_array<uint8_t> stream(MemLabelId::TempAlloc);
    stream.reserve(fixture.block->valueStreamSize);
    dynamic_array<uint8_t> built(MemLabelId::TempAlloc);
    BuildValueStream(*fixture.block, fixture.own, fixture.global, nullptr, built, nullptr);
    const std::unique_ptr<CopyPage> page(new CopyPage);
    if (built.size() > sizeof(page->source))
    {
        state.SkipWithError("the stream outgrows the copy's page");
        return;
    }
    std::memcpy(page->source, built.data(), built.size());
    using Clock = std::chrono::steady_clock;
    double ours = 0.0, reference = 0.0;
    bool oursFirst = true;
    for (auto _ : state)
    {
        for (int32_t side = 0; side < 2; ++side)
        {
            const Clock::time_point start = Clock::now();
            if ((side == 0) == oursFirst)
            {
                for (int32_t i = 0; i < kStreamsPerTurn; ++i)
                {
                    stream.resize_uninitialized(0);
                    BuildValueStream(*fixture.block, fixture.own, fixture.global, nullptr, stream, nullptr);
                    benchmark::DoNotOptimize(stream.data());
                    benchmark::ClobberMemory();
                }
                ours += std::chrono::duration<double>(Clock::now() - start).count();
            }
            else
            {
                for (int32_t i = 0; i < kStreamsPerTurn; ++i)
                {
                    benchmark::DoNotOptimize(page->source);
                    std::memcpy(page->destination, page->source, built.size());
                    benchmark::ClobberMemory();
                }
                reference += std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        oursFirst = !oursFirst;
    }
    // Per stream of each side.
    state.counters["ours_ns"] = benchmark::Counter(ours * 1e9 / kStreamsPerTurn, benchmark::Counter::kAvgIterations);
    state.counters["reference_ns"] = benchmark::Counter(reference * 1e9 / kStreamsPerTurn, benchmark::Counter::kAvgIterations);
}
BENCHMARK(FortyEntryValueStreamBuildAndCopy);
}  // namespace

BENCHMARK_MAIN();
