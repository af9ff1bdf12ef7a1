/*
 * Times two ways of unpacking one in-memory archive and reports both rates and their quotient. The
 * archive and the output buffer are built once, on first use; the benchmark opens the archive,
 * then in each iteration decodes the listed blocks itself and afterwards reads the whole node
 * through the reader. Both passes write to the same buffer, and only the second counts as the
 * iteration's time.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <lz4.h>
#include <random>

#include "files/archives/ArchiveFormat.h"
#include "files/archives/ArchiveStorageReader.h"
#include "files/archives/ArchiveWriter.h"

// Reading a 64 MiB LZ4 archive node through the archive reader, as a ratio to
// decoding the same blocks with LZ4 directly into one buffer.
namespace
{
constexpr size_t kPayloadSize = 64u << 20;
constexpr uint32_t kBlockSize = 128u << 10;

struct Fixture
{
    dynamic_array<uint8_t> archiveBytes;
    dynamic_array<uint8_t> output;

    Fixture()
    {
        // Mesh-like data: runs of small varying values, moderately compressible.
        dynamic_array<uint8_t> payload;
        payload.resize_uninitialized(kPayloadSize);
        // The fixed seed gives every run the same payload, so compressed size and rates can be
        // compared between runs.
        std::mt19937 random(1);
        for (size_t i = 0; i < kPayloadSize; i += 4)
        {
            // On average one word in sixteen is random and the rest hold i / 64, so the 16 words
            // at offsets 64 to 127 are all 1 apart from the random ones.
            const uint32_t value = (random() % 16 == 0) ? random() : static_cast<uint32_t>(i / 64);
            std::memcpy(payload.data() + i, &value, 4);
        }
        ArchiveWriter writer;
        writer.AddNode("data", payload.data(), payload.size(), 0);
        writer.WriteToMemory(kCompressionLz4, kBlockSize, archiveBytes);
        output.resize_uninitialized(kPayloadSize);
    }
};

Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}

static void BM_ArchiveReadVsRawLz4(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    MemoryCacheReader source(fixture.archiveBytes.data(), fixture.archiveBytes.size());
    ArchiveStorageReader reader;
    if (reader.Initialize(source, 0) != ArchiveStorageReader::kOk)
    {
        state.SkipWithError("archive does not open");
        return;
    }
    const ArchiveNode& node = reader.GetNodes()[0];
    double rawSeconds = 0;
    double archiveSeconds = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        for (const ArchiveBlock& block : reader.GetBlocks())
        {
            // The offset can be applied to the archive bytes directly because the reader was
            // initialized at position 0 of the same bytes.
            const char* src = reinterpret_cast<const char*>(fixture.archiveBytes.data() + block.sourceOffset);
            char* dst = reinterpret_cast<char*>(fixture.output.data() + block.uncompressedOffset);
            if ((block.flags & archive::kBlockCompressionMask) == kCompressionNone)
                std::memcpy(dst, src, block.compressedSize);
            else
                LZ4_decompress_safe(src, dst, static_cast<int>(block.compressedSize), static_cast<int>(block.uncompressedSize));
        }
        benchmark::ClobberMemory();
        rawSeconds += Seconds(start);

        start = std::chrono::steady_clock::now();
        const bool ok = reader.Read(node.offset, fixture.output.data(), static_cast<size_t>(node.size));
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
        archiveSeconds += Seconds(start);
        // With UseManualTime this is the time shown for the benchmark, so the raw pass appears
        // only in the counters.
        state.SetIterationTime(Seconds(start));
    }
    const double bytes = static_cast<double>(node.size) * static_cast<double>(state.iterations());
    state.counters["raw_MiB_per_s"] = bytes / rawSeconds / (1 << 20);
    state.counters["archive_MiB_per_s"] = bytes / archiveSeconds / (1 << 20);
    // Seconds over seconds for equal bytes: 0.020 raw against 0.025 through the reader gives 0.8,
    // the share of raw speed that is kept.
    state.counters["archive_vs_raw"] = rawSeconds / archiveSeconds;
    state.counters["compression_ratio"] = static_cast<double>(fixture.archiveBytes.size()) / static_cast<double>(node.size);
}
BENCHMARK(BM_ArchiveReadVsRawLz4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
