/*
 * Builds chunked LZ4 blobs in memory, sound or damaged in one place, and checks what BlobStore
 * makes of them. Setup decompresses the chunks, and FindEntry then resolves an index through the
 * entry table at the start of chunk 0. A damaged chunk is expected to stay empty and be logged
 * while the others remain usable; only faults in the chunk lists as a whole make Setup fail. A
 * damaged table shows up later, when a lookup finds nothing. One test also bounds the memory Setup
 * may take for a chunk whose declared length is false.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/BlobStore.h"
#include "graphics/device/tests/ChunkedBlobWriter.h"
#include "sdk/tests/HeapWatch.h"

namespace
{
// Chunk 0: the table and 40 program bytes; chunks 1 and 2: 300 and 64 bytes.
struct ThreeChunkBlob
{
    // Entry 0 starts right after the table, so its offset is known only once the table has been
    // built. The table is therefore encoded twice: first to measure it, then with the offset
    // filled in. The offset does not change the length: 4 + 7 * 12 = 88 bytes both times.
    ThreeChunkBlob()
    {
        std::vector<uint8_t> first = EntryTable(entries, false);
        tableSize = static_cast<uint32_t>(first.size());
        entries[0].offset = tableSize;
        first = EntryTable(entries, false);
        const std::vector<uint8_t> program = ProgramBytes(40, 0);
        first.insert(first.end(), program.begin(), program.end());
        chunks = {first, ProgramBytes(300, 1), ProgramBytes(64, 2)};
        for (const auto& chunk : chunks)
            blob.AddChunk(chunk);
    }

    bool Setup(BlobStore& store) const
    {
        return store.Setup(blob.compressed, blob.offsets, blob.compressedSizes, blob.decompressedSizes, false);
    }

    // Tests refer to these by index. Entries 0, 1 and 2 must stay in chunks 0, 1 and 2, because
    // the damage test uses a chunk's number as the index of an entry in it.
    std::vector<BlobEntry> entries = {
        {0, 40, 0},   // after the table, filled in above
        {10, 290, 1}, // ends at the chunk's end
        {0, 64, 2},
        {0, 0, 1},    // empty but inside
        {290, 11, 1}, // one byte past the chunk
        {0, 4, 3},    // no such chunk
        {64, 0, 2},   // starts at the chunk's end
    };
    uint32_t tableSize = 0;
    // The chunks before compression, to compare with what the store decompresses.
    std::vector<std::vector<uint8_t>> chunks;
    ChunkedBlob blob;
};

TEST(BlobStoreTest, EntriesPointIntoTheirDecompressedChunks)
{
    ThreeChunkBlob source;
    BlobStore store(MemLabelId::Shader);
    ASSERT_TRUE(source.Setup(store));
    ASSERT_EQ(store.GetChunkCount(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::vector<uint8_t>(store.GetChunk(i).begin(), store.GetChunk(i).end()), source.chunks[i]) << i;

    struct Case
    {
        uint32_t index;
        bool found;
    };
    // Entry 3 is empty but starts inside its chunk, so it is found; entry 6 is empty too but
    // starts at 64 in a chunk of 64 bytes, so it is not. Index 7 is one past the table, and ~0u
    // would overflow a 32-bit table position.
    for (const Case& c : std::vector<Case>{{0, true}, {1, true}, {2, true}, {3, true}, {4, false}, {5, false}, {6, false}, {7, false}, {~0u, false}})
    {
        // Neither null nor zero beforehand, so the checks below show that a failed lookup clears
        // both outputs.
        const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
        uint32_t size = 99;
        EXPECT_EQ(store.FindEntry(c.index, data, size), c.found) << "entry " << c.index;
        if (!c.found)
        {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
            continue;
        }
        const BlobEntry& entry = source.entries[c.index];
        EXPECT_EQ(size, entry.size);
        // Compares addresses, not bytes: an entry is a view into the store's own chunk, not a
        // copy.
        EXPECT_EQ(data, store.GetChunk(entry.chunk).data() + entry.offset);
    }
}

TEST(BlobStoreTest, SingleChunkEntriesAreTwoWordsIntoChunkZero)
{
    // The count and two entries of two words take 4 + 2 * 8 = 20 bytes, so the program lies at 20
    // to 28 and entry 1 covers its last four bytes.
    std::vector<uint8_t> chunk = EntryTable({{20, 8, 0}, {24, 4, 0}}, true);
    ASSERT_EQ(chunk.size(), 20u);
    const std::vector<uint8_t> program = ProgramBytes(8, 5);
    chunk.insert(chunk.end(), program.begin(), program.end());
    ChunkedBlob blob;
    blob.AddChunk(chunk);
    BlobStore store(MemLabelId::Shader);
    ASSERT_TRUE(store.Setup(blob.compressed, blob.offsets, blob.compressedSizes, blob.decompressedSizes, true));
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(store.FindEntry(1, data, size));
    EXPECT_EQ(data, store.GetChunk(0).data() + 24);
    EXPECT_EQ(size, 4u);
    // The eight program bytes lie exactly where a third entry would, so only the count tells that
    // index 2 is not one.
    EXPECT_FALSE(store.FindEntry(2, data, size));
}

// Damaged blobs, each with the chunk it leaves empty (or -1 when the store keeps no
// chunks at all) and what the log says.
struct DamagedBlobCase
{
    const char* name;
    // Applied to a freshly built blob for each case, before Setup sees it.
    std::function<void(ChunkedBlob&)> damage;
    // Also decides the expected result of Setup: true for a chunk number, false for -1.
    int emptiedChunk;
    const char* message;
};

TEST(BlobStoreTest, DamagedChunksStayEmptyAndAreLogged)
{
    // In the wrapping case 8 + 0xFFFFFFFC is 0x100000004, which cut to 32 bits is 4 and would seem
    // to lie inside the blob. The declared length must be exact: one byte more or less than the
    // block yields, 301 for 300 or 63 for 64, empties the chunk.
    const std::vector<DamagedBlobCase> cases = {
        {"compressed bytes run past the blob", [](ChunkedBlob& b) { b.compressedSizes[2] += 1; }, 2, "lies outside the blob"},
        {"offset past the blob", [](ChunkedBlob& b) { b.offsets[1] = 0xFFFFFFF0u; }, 1, "lies outside the blob"},
        {"length wrapping past 4 GiB", [](ChunkedBlob& b) { b.offsets[1] = 8, b.compressedSizes[1] = 0xFFFFFFFCu; }, 1, "lies outside the blob"},
        {"corrupt LZ4 block", [](ChunkedBlob& b) { b.compressed[b.offsets[1]] = 0xFF, b.compressed[b.offsets[1] + 1] = 0xFF; }, 1,
         "does not decompress"},
        {"declared length beyond LZ4's ratio", [](ChunkedBlob& b) { b.decompressedSizes[2] = b.compressedSizes[2] * 255 + 17; }, 2,
         "declares"},
        {"declared length longer than the block", [](ChunkedBlob& b) { b.decompressedSizes[1] += 1; }, 1, "does not decompress"},
        {"declared length shorter than the block", [](ChunkedBlob& b) { b.decompressedSizes[2] -= 1; }, 2, "does not decompress"},
        // Chunks sharing bytes would let one small blob decompress to as many copies as its lists name.
        {"chunk reusing another's compressed bytes",
         [](ChunkedBlob& b) { b.offsets[2] = b.offsets[1], b.compressedSizes[2] = b.compressedSizes[1], b.decompressedSizes[2] = b.decompressedSizes[1]; }, -1,
         "sharing the same compressed bytes"},
        {"lists of different lengths", [](ChunkedBlob& b) { b.decompressedSizes.pop_back(); }, -1, "chunk offsets"},
    };
    for (const DamagedBlobCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ThreeChunkBlob source;
        c.damage(source.blob);
        LogCapture log;
        BlobStore store(MemLabelId::Shader);
        EXPECT_EQ(source.Setup(store), c.emptiedChunk >= 0);
        EXPECT_TRUE(log.Contains(c.message));
        if (c.emptiedChunk < 0)
        {
            EXPECT_EQ(store.GetChunkCount(), 0u);
            continue;
        }
        ASSERT_EQ(store.GetChunkCount(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(store.GetChunk(i).size(), i == c.emptiedChunk ? 0u : source.chunks[i].size()) << i;
        // Entries into the emptied chunk are missing.
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        // The chunk's number serves as the entry index here. The cases empty only chunk 1 or 2, so
        // the table in chunk 0 is still readable and the lookup fails because of the missing
        // chunk.
        EXPECT_FALSE(store.FindEntry(c.emptiedChunk, data, size));
    }
}

// A chunk may declare up to 255 bytes per compressed byte, as LZ4 can honestly
// produce; a claim its bytes do not back must be refused before the store
// sets aside the declared length, or a 64 KiB blob takes 16 MiB to refuse.
TEST(BlobStoreTest, ClaimsTheBlockDoesNotBackAreRefusedBeforeAllocating)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    constexpr size_t kBlockBytes = 64 * 1024;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> block;
    };
    // A real block of 64 KiB of program text, declared at its bytes times 255.
    ChunkedBlob honest;
    honest.AddChunk(ProgramBytes(kBlockBytes, 3));
    std::vector<uint8_t> unmatched(honest.compressed.begin(), honest.compressed.end());
    // Each block is declared at exactly 255 times its size, which the ratio check lets pass; one
    // of 64 KiB claims 16,711,680 bytes. The refusal has to come from reading the block itself,
    // hence the message expected below. In the first case each 0xFF extends the literal length and
    // asks for another length byte.
    const std::vector<Case> cases = {
        {"run of literal-length bytes that never ends", std::vector<uint8_t>(kBlockBytes, 0xFF)},
        {"honest block declaring the LZ4 ratio's most", unmatched},
        {"honest block cut short", std::vector<uint8_t>(unmatched.begin(), unmatched.begin() + unmatched.size() / 2)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChunkedBlob blob;
        // A valid chunk 0, so that the block under test is chunk 1 and the only one refused.
        blob.AddChunk(EntryTable({{0, 1, 1}}, false));
        const uint32_t offset = static_cast<uint32_t>(blob.compressed.size());
        for (uint8_t byte : c.block)
            blob.compressed.push_back(byte);
        blob.offsets.push_back(offset);
        blob.compressedSizes.push_back(static_cast<uint32_t>(c.block.size()));
        // Widened first, so that the product is computed in 64 bits.
        const uint64_t declared = uint64_t(c.block.size()) * 255;
        blob.decompressedSizes.push_back(static_cast<uint32_t>(declared));

        BlobStore store(MemLabelId::Shader);
        LogCapture log;
        HeapWatch::Start();
        const bool setUp = store.Setup(std::move(blob.compressed), blob.offsets, blob.compressedSizes, blob.decompressedSizes, false);
        HeapWatch::Stop();
        EXPECT_TRUE(setUp);
        EXPECT_TRUE(log.Contains("does not decompress"));
        ASSERT_EQ(store.GetChunkCount(), 2u);
        EXPECT_TRUE(store.GetChunk(1).empty());
        // For a 64 KiB block the limit is 1,044,480 bytes: room for the compressed data and small
        // allocations, but far below the declared length.
        EXPECT_LT(HeapWatch::Peak(), int64_t(declared / 16)) << "declared " << declared;
    }

    // A block that honestly comes near the ratio still decompresses.
    ChunkedBlob zeros;
    zeros.AddChunk(EntryTable({{0, 1, 1}}, false));
    zeros.AddChunk(std::vector<uint8_t>(1 << 20, 0));
    // Makes sure the zeros really compress to better than 200 to 1; otherwise the test would say
    // nothing about blocks near the limit.
    ASSERT_GT(zeros.decompressedSizes[1], zeros.compressedSizes[1] * 200);
    BlobStore store(MemLabelId::Shader);
    ASSERT_TRUE(store.Setup(std::move(zeros.compressed), zeros.offsets, zeros.compressedSizes, zeros.decompressedSizes, false));
    EXPECT_EQ(store.GetChunk(1).size(), size_t(1) << 20);
}

TEST(BlobStoreTest, TableMustLieWhollyInChunkZero)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> chunk0;
    };
    // 28 bytes cut to 27. Entry 0 is still complete at bytes 4 to 15, yet its lookup must fail,
    // because the whole table has to fit.
    std::vector<uint8_t> truncated = EntryTable({{0, 4, 0}, {0, 4, 0}}, false);
    truncated.resize(truncated.size() - 1);
    std::vector<uint8_t> huge = EntryTable({{0, 4, 0}}, false);
    // In 32 bits 0x40000001 * 12 wraps to 12, and with the count that is 16, just the size of this
    // chunk. The table's length must be computed in wider arithmetic or checked by division.
    huge[3] = 0x40; // count 0x40000001: the table would run 12 GiB
    const std::vector<Case> cases = {
        {"table one byte short", truncated},
        {"count far beyond the chunk", huge},
        {"chunk shorter than the count", {1, 0}},
    };
    for (const Case& c : cases)
    {
        ChunkedBlob blob;
        blob.AddChunk(c.chunk0);
        BlobStore store(MemLabelId::Shader);
        ASSERT_TRUE(store.Setup(blob.compressed, blob.offsets, blob.compressedSizes, blob.decompressedSizes, false));
        // The chunk did decompress in full, so the failed lookup is due to the table and not to an
        // empty chunk.
        ASSERT_EQ(store.GetChunk(0).size(), c.chunk0.size()) << c.name;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        EXPECT_FALSE(store.FindEntry(0, data, size)) << c.name;
    }
}

TEST(BlobStoreTest, ZeroLengthChunksAndEmptyStoresFindNothing)
{
    ThreeChunkBlob source;
    // The declared length stays 64. A chunk with no compressed bytes counts as empty, not as
    // damaged: nothing is logged, and entries in other chunks are still found.
    source.blob.compressedSizes[2] = 0;
    BlobStore store(MemLabelId::Shader);
    LogCapture log;
    ASSERT_TRUE(source.Setup(store));
    EXPECT_TRUE(log.entries().empty());
    EXPECT_TRUE(store.GetChunk(2).empty());
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_FALSE(store.FindEntry(2, data, size));
    EXPECT_TRUE(store.FindEntry(1, data, size));

    // Setup is never called on this store, so there is no chunk 0 to read a table from.
    BlobStore empty(MemLabelId::Shader);
    EXPECT_FALSE(empty.FindEntry(0, data, size));
}
} // namespace
