// Reading a compute kernel stored with many variants, each under its own
// keyword text: the read must stay linear in the count ("BigO" near oN, with a
// small RMS), as a damaged or crafted file may store any number of them.

#include <benchmark/benchmark.h>

#include <string>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "graphics/shaders/ComputeShaderData.h"

namespace
{
dynamic_array<uint8_t> StoredKernelOfVariants(int variants)
{
    ComputeShaderKernelParent parent;
    parent.name.Init("Fill");
    for (int i = 0; i < variants; ++i)
        parent.variantMap.emplace_back().first = ("KEYWORD_" + std::to_string(i)).c_str();
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter sink(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(sink);
    parent.Transfer(write);
    write.EndWriting();
    return bytes;
}

void BM_ReadKernelOfManyVariants(benchmark::State& state)
{
    InitPropertyNameTable();
    const int variants = static_cast<int>(state.range(0));
    const dynamic_array<uint8_t> bytes = StoredKernelOfVariants(variants);
    for (auto _ : state)
    {
        MemoryCacheReader source(bytes.data(), bytes.size());
        StreamedBinaryRead read;
        read.BeginReading(source, 0, bytes.size());
        ComputeShaderKernelParent parent;
        parent.Transfer(read);
        read.EndReading();
        if (parent.variantMap.size() != static_cast<size_t>(variants))
            return state.SkipWithError("variants lost");
    }
    state.SetComplexityN(variants);
}
} // namespace

BENCHMARK(BM_ReadKernelOfManyVariants)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
