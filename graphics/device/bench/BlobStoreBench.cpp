// A shader's 16 MiB program blob in 64 chunks of 256 KiB (plus the entry table's
// chunk) set up in a blob store with every one of its 4,096 entries looked up,
// against decompressing the same chunks with LZ4 into buffers of their own.
// The ratio is the store's cost over the codec (target: at least 0.9x).

#include <benchmark/benchmark.h>

#include <lz4.h>

#include <cstdlib>
#include <random>
#include <string>
#include <utility>

#include "graphics/device/BlobStore.h"
#include "graphics/device/tests/ChunkedBlobWriter.h"

namespace
{
constexpr uint32_t kProgramChunks = 64;
constexpr uint32_t kProgramsPerChunk = 64;
constexpr uint32_t kProgramSize = 4096;

// Program text that compresses about as well as generated shader source.
std::vector<uint8_t> ProgramText(std::mt19937& random, size_t size)
{
    static const char* const kWords[] = {"vec4 ", "float ", "u_Color", "texture(", "s_Main", ", uv * ", "mix(", "dot(", " + ",
                                         " * ",   ");\n",   "gl_Position", " = ", "normalize(", "v_Normal", "{\n", "}\n"};
    std::string text;
    while (text.size() < size)
    {
        text += kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
        if (random() % 4 == 0)
            text += std::to_string(random() % 1000) + "." + std::to_string(random() % 100);
    }
    return std::vector<uint8_t>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

const ChunkedBlob& SharedBlob()
{
    static const ChunkedBlob blob = [] {
        std::vector<BlobEntry> entries;
        for (uint32_t chunk = 1; chunk <= kProgramChunks; ++chunk)
        {
            for (uint32_t program = 0; program < kProgramsPerChunk; ++program)
                entries.push_back({program * kProgramSize, kProgramSize, chunk});
        }
        ChunkedBlob made;
        made.AddChunk(EntryTable(entries, false));
        std::mt19937 random(46);
        for (uint32_t chunk = 1; chunk <= kProgramChunks; ++chunk)
            made.AddChunk(ProgramText(random, kProgramsPerChunk * kProgramSize));
        return made;
    }();
    return blob;
}

void BlobStoreSetupAndLookups(benchmark::State& state)
{
    const ChunkedBlob& blob = SharedBlob();
    for (auto _ : state)
    {
        // Both sides start from compressed bytes in memory; the store takes its copy over.
        state.PauseTiming();
        dynamic_array<uint8_t> compressed(MemLabelId::Shader);
        compressed.assign(blob.compressed.begin(), blob.compressed.end());
        state.ResumeTiming();
        BlobStore store(MemLabelId::Shader);
        store.Setup(std::move(compressed), blob.offsets, blob.compressedSizes, blob.decompressedSizes, false);
        uint32_t sum = 0;
        for (uint32_t entry = 0; entry < kProgramChunks * kProgramsPerChunk; ++entry)
        {
            const uint8_t* data = nullptr;
            uint32_t size = 0;
            if (store.FindEntry(entry, data, size))
                sum += data[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kProgramChunks * kProgramsPerChunk * kProgramSize);
}

void RawLz4Chunks(benchmark::State& state)
{
    const ChunkedBlob& blob = SharedBlob();
    std::vector<char*> chunks(blob.offsets.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < chunks.size(); ++i)
        {
            chunks[i] = static_cast<char*>(std::malloc(blob.decompressedSizes[i]));
            const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(blob.compressed.data()) + blob.offsets[i], chunks[i],
                                                     static_cast<int>(blob.compressedSizes[i]), static_cast<int>(blob.decompressedSizes[i]));
            benchmark::DoNotOptimize(produced);
        }
        benchmark::ClobberMemory();
        for (char* chunk : chunks)
            std::free(chunk);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kProgramChunks * kProgramsPerChunk * kProgramSize);
}
} // namespace

BENCHMARK(BlobStoreSetupAndLookups)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawLz4Chunks)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
