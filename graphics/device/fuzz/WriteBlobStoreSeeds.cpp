// Writes the seed corpus of the blob store's fuzz target: sound blobs (one and
// several chunks, single-chunk table) and one damaged blob per check the store
// makes. Run: graphics_blob_store_fuzz_seeds <source folder>
#include <cstdio>
#include <string>
#include <vector>

#include "cmake/fuzz/SeedFile.h"
#include "graphics/device/tests/ChunkedBlobWriter.h"

namespace
{
// Runs of seven equal bytes, each run 13 above the last, modulo 256: with seed 1, bytes 0 to 6 are
// 1 and bytes 7 to 13 are 14.
std::vector<uint8_t> Program(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t((i / 7) * 13 + seed);
    return bytes;
}

// Two programs in chunk 0 after the table, one in chunk 1.
ChunkedBlob SoundBlob(bool singleChunk)
{
    ChunkedBlob blob;
    const std::vector<BlobEntry> entries = singleChunk ? std::vector<BlobEntry>{{40, 100, 0}, {140, 60, 0}}
                                                       : std::vector<BlobEntry>{{40, 100, 0}, {140, 60, 0}, {0, 300, 1}};
    std::vector<uint8_t> chunk0 = EntryTable(entries, singleChunk);
    // Three entries of three words take 4 + 3 * 12 = 40 bytes, two of two words only 4 + 2 * 8 =
    // 20. Padding to 40 puts the programs where entry 0 expects them in both forms; their 160
    // bytes end at 200, as entry 1 does.
    chunk0.resize(40);
    const std::vector<uint8_t> first = Program(160, 1);
    chunk0.insert(chunk0.end(), first.begin(), first.end());
    blob.AddChunk(chunk0);
    if (!singleChunk)
        blob.AddChunk(Program(300, 2));
    return blob;
}

bool Save(const std::string& folder, const char* name, const ChunkedBlob& blob, bool singleChunk)
{
    // Must stay in step with ParseBlobStoreInput: two chunks give 2 + 2 * 12 = 26 header bytes.
    // The parser takes the count modulo 9, so more than eight chunks would not read back. Sizes
    // and offsets are written unchecked, which lets the damaged ones through.
    std::vector<uint8_t> bytes = {uint8_t(singleChunk ? 1 : 0), uint8_t(blob.offsets.size())};
    for (size_t i = 0; i < blob.offsets.size(); ++i)
        for (uint32_t word : {blob.offsets[i], blob.compressedSizes[i], blob.decompressedSizes[i]})
            AppendWord(bytes, word);
    bytes.insert(bytes.end(), blob.compressed.begin(), blob.compressed.end());
    return WriteSeedFile(folder, name, bytes.data(), bytes.size());
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = CorpusFolderFromArguments(argc, argv, "graphics/device/fuzz/corpus/graphics_blob_store_fuzzer");
    if (folder.empty())
        return 2;
    bool ok = Save(folder, "chunked", SoundBlob(false), false);
    // Save comes before && ok, so one failed write does not skip the seeds after it.
    ok = Save(folder, "single-chunk", SoundBlob(true), true) && ok;

    ChunkedBlob past = SoundBlob(false);
    past.compressedSizes[1] += 9;
    ok = Save(folder, "chunk-running-past-the-blob", past, false) && ok;
    ChunkedBlob wrapping = SoundBlob(false);
    // 16 below 2^32: adding a compressed size of 16 or more wraps a 32-bit sum to a small number.
    wrapping.offsets[1] = 0xFFFFFFF0u;
    ok = Save(folder, "chunk-offset-wrapping", wrapping, false) && ok;
    ChunkedBlob ratio = SoundBlob(false);
    ratio.decompressedSizes[1] = ratio.compressedSizes[1] * 255 + 17;
    ok = Save(folder, "declared-length-beyond-LZ4-ratio", ratio, false) && ok;
    ChunkedBlob corrupt = SoundBlob(false);
    corrupt.compressed[corrupt.offsets[1]] ^= 0xFF;
    ok = Save(folder, "corrupt-LZ4-chunk", corrupt, false) && ok;
    ChunkedBlob longTable;
    longTable.AddChunk(EntryTable({{0, 4, 0}, {0, 4, 0}}, false));
    longTable.decompressedSizes[0] = 16;
    ok = Save(folder, "entry-table-longer-than-chunk-0", longTable, false) && ok;
    ChunkedBlob entryPast;
    // In 32 bits 8 + 0xFFFFFFFF wraps to 7, which looks inside the chunk; the second entry names
    // chunk 7 of a blob that has one.
    entryPast.AddChunk(EntryTable({{8, 0xFFFFFFFFu, 0}, {4, 4, 7}}, false));
    ok = Save(folder, "entries-outside-their-chunk", entryPast, false) && ok;
    return ok ? 0 : 1;
}
