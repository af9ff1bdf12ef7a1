// Vertex data read from its own compressed file: only a file that holds the
// layout's exact block fills the record.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/archives/Decompressor.h"
#include "graphics/meshes/VertexChannels.h"
#include "graphics/meshes/VertexData.h"
#include "sdk/tests/HeapWatch.h"
#include "sdk/tests/TempFolder.h"

namespace
{
// The low byte holds the format and the high byte the component count; the shift binds before the
// or, so this is Float with 0x300 added.
constexpr uint16_t kFloat3 = kVertexFormatFloat | 3 << 8;

// Four corners of a unit square: 12 floats, 48 bytes, exactly what four Float x3 vertices need.
std::vector<float> Positions()
{
    return {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
}

// The header's sizes are given, so tests can forge them.
std::string WriteFile(const std::string& path, uint32_t uncompressed, const std::vector<uint8_t>& block, int64_t compressedSizeAdjust = 0)
{
    // The uncompressed size comes first, then the compressed one. The sum is made in 64 bits, so
    // an adjustment near 4 GB still lands on the intended 32-bit value.
    const uint32_t sizes[2] = {uncompressed, static_cast<uint32_t>(static_cast<int64_t>(block.size()) + compressedSizeAdjust)};
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(sizes, sizeof(sizes), 1, file);
    std::fwrite(block.data(), 1, block.size(), file);
    std::fclose(file);
    return path;
}

std::vector<uint8_t> Compress(const std::vector<float>& values)
{
    dynamic_array<uint8_t> out;
    // The function returns a value, so a fatal ASSERT cannot be used here; a failure is recorded
    // and the caller goes on.
    EXPECT_TRUE(CompressBlock(kCompressionLz4HC, values.data(), values.size() * sizeof(float), out));
    return std::vector<uint8_t>(out.begin(), out.end());
}
} // namespace

TEST(VertexDataFile, FillsTheBlockOfTheLayout)
{
    const TempFolder folder;
    VertexData vertices;
    vertices.InitSingleChannel(4, kVertexAttributePosition, kFloat3);
    const std::string path = WriteFile(folder.path("vertex-data-good.lz4"), 48, Compress(Positions()));
    ASSERT_TRUE(vertices.ReadCompressedFile(path.c_str()));
    ASSERT_NE(vertices.GetDataPtr(), nullptr);
    EXPECT_EQ(vertices.GetDataSize(), 48u);
    EXPECT_EQ(std::memcmp(vertices.GetDataPtr(), Positions().data(), 48), 0);
    const uint8_t tail[16] = {};
    // These 16 bytes lie past GetDataSize(), so they are compared apart from the 48 bytes of
    // positions.
    EXPECT_EQ(std::memcmp(vertices.GetDataPtr() + 48, tail, 16), 0) << "the zero tail past the block";
}

TEST(VertexDataFile, BrokenFilesLeaveNoBlock)
{
    const TempFolder folder;
    const std::vector<uint8_t> good = Compress(Positions());
    std::vector<uint8_t> corrupt = good;
    // Half of the block is cut before WriteFile measures it, so the header agrees with the file
    // and only decompression can show the damage.
    corrupt.resize(corrupt.size() / 2);
    std::vector<float> shorter = Positions();
    // Nine floats are three vertices, 36 bytes, against the 48 the layout needs.
    shorter.resize(9);
    struct Case
    {
        const char* what;
        std::string path;
    };
    // The last two rows hold the same 36-byte block. One header admits to 36, which differs from
    // the layout; the other claims 48, which matches the layout but not what decompression yields.
    const Case cases[] = {
        {"missing file", folder.path("vertex-data-none.lz4")},
        {"sizes past the file", WriteFile(folder.path("vertex-data-long.lz4"), 48, good, 4096)},
        {"truncated block", WriteFile(folder.path("vertex-data-cut.lz4"), 48, corrupt)},
        {"block of another size", WriteFile(folder.path("vertex-data-short.lz4"), 36, Compress(shorter))},
        {"size claimed but not produced", WriteFile(folder.path("vertex-data-lie.lz4"), 48, Compress(shorter))},
    };
    for (const Case& test : cases)
    {
        VertexData vertices;
        vertices.InitSingleChannel(4, kVertexAttributePosition, kFloat3);
        EXPECT_FALSE(vertices.ReadCompressedFile(test.path.c_str())) << test.what;
        EXPECT_EQ(vertices.GetDataPtr(), nullptr) << test.what;
        // The size follows from the layout, 4 * 12, so it stays 48 although there is no block.
        EXPECT_EQ(vertices.GetDataSize(), 48u) << test.what;
    }
}

// The header is the file's own claim: a compressed size past the file's bytes
// must be refused before anything is sized by it.
TEST(VertexDataFile, UntrueCompressedSizesCostNoMemory)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    const TempFolder folder;
    const std::vector<uint8_t> good = Compress(Positions());
    const int64_t block = static_cast<int64_t>(good.size());
    struct Case
    {
        const char* what;
        int64_t adjust;
    };
    // Subtracting the block's length cancels the length WriteFile adds: the second row stores
    // 0xFFFFFFFF and the third 0xFFFFFFF0.
    const Case cases[] = {
        {"one byte past the file", 1},
        {"the largest size", int64_t(UINT32_MAX) - block},
        {"just below 4 GB", int64_t(UINT32_MAX) - 15 - block},
    };
    for (const Case& test : cases)
    {
        const std::string path = WriteFile(folder.path("vertex-data-claim.lz4"), 48, good, test.adjust);
        VertexData vertices;
        vertices.InitSingleChannel(4, kVertexAttributePosition, kFloat3);
        // The file and the layout are made before the watch starts, so the peak covers the read
        // alone.
        ASSERT_TRUE(HeapWatch::Start());
        const bool read = vertices.ReadCompressedFile(path.c_str());
        HeapWatch::Stop();
        EXPECT_FALSE(read) << test.what;
        // The limit is 1 MiB, far below the nearly 4 GB that the last two rows claim.
        EXPECT_LT(HeapWatch::Peak(), int64_t(1) << 20) << test.what;
        EXPECT_EQ(vertices.GetDataPtr(), nullptr) << test.what;
    }
}
