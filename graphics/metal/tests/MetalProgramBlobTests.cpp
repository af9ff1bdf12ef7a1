/*
 * Builds shader program blobs byte by byte and checks how the parser splits them into header,
 * entry name and source. One form starts with a magic word and a versioned header, the legacy form
 * with just the source offset. The accepted blobs carry filler that tells which offset each field
 * was read from, and the rejected ones are mostly made by cutting or patching a good blob.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/metal/MetalProgramBlob.h"

namespace
{
// Stores the value lowest byte first and grows the vector with zeros when the word does not fit.
// Other bytes stay as they are, so a finished blob can be patched in place.
void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    if (bytes.size() < offset + 4)
        bytes.resize(offset + 4);
    for (int32_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A magic-form blob: header of `version`, then entry name and source.
std::vector<uint8_t> MagicBlob(uint32_t version, size_t headerSize, const std::string& entry, const std::string& source)
{
    std::vector<uint8_t> bytes(headerSize, 0);
    // Each word after the first four holds 0x100 plus its own offset, so a field read from the
    // wrong place shows: the word at 32 is 0x120.
    for (size_t offset = 16; offset + 4 <= headerSize; offset += 4)
        PutWord(bytes, offset, 0x100 + static_cast<uint32_t>(offset));
    PutWord(bytes, 0, kMetalProgramBlobMagic);
    PutWord(bytes, 4, static_cast<uint32_t>(headerSize));
    PutWord(bytes, 8, version);
    // The source follows the entry name and its NUL: with a 48-byte header and "frag" it starts at
    // 48 + 4 + 1 = 53.
    PutWord(bytes, 12, static_cast<uint32_t>(headerSize + entry.size() + 1));
    bytes.insert(bytes.end(), entry.begin(), entry.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), source.begin(), source.end());
    return bytes;
}

// Parses a heap copy of exactly the blob's size, so that an over-read is
// caught; the copy lives as long as the parser so its views stay valid.
struct Parser
{
    std::unique_ptr<uint8_t[]> exact;
    MetalProgramBlob blob;

    MetalProgramBlobStatus operator()(const std::vector<uint8_t>& bytes)
    {
        exact.reset(new uint8_t[bytes.size()]);
        std::memcpy(exact.get(), bytes.data(), bytes.size());
        return ParseMetalProgramBlob(exact.get(), bytes.size(), blob);
    }
};
}  // namespace

TEST(MetalProgramBlob, LegacyFormHasSourceOffsetFirstAndEveryHeaderFieldZero)
{
    std::vector<uint8_t> bytes;
    // The source offset: 4 bytes for this word, 4 for "main" and 1 for its NUL make 9.
    PutWord(bytes, 0, 9);
    // The length is given because the literal contains a NUL, where the string would otherwise
    // end: 4 + 1 + 14 = 19 bytes.
    const std::string rest("main\0void main() {}", 19);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    Parser parse;
    ASSERT_EQ(parse(bytes), MetalProgramBlobStatus::kOk);
    const MetalProgramBlob& blob = parse.blob;
    EXPECT_EQ(blob.entryName, "main");
    EXPECT_EQ(blob.source, "void main() {}");
    EXPECT_EQ(blob.header.headerVersion, 0u);
    EXPECT_EQ(blob.header.flags, 0u);
    EXPECT_EQ(blob.header.maxTessFactor, 0u);
    EXPECT_EQ(blob.header.outputMask, ~0u);
}

TEST(MetalProgramBlob, FieldsAfterTheHeaderVersionReadAsZeroAndTheOutputMaskAsAllOnes)
{
    struct Case
    {
        uint32_t version;
        size_t headerSize;
        uint32_t firstFreeBufferSlot, flags, outputMask;
        // These are the two 16-bit halves of the word at 44. Its filler is 0x0000012c, so the
        // first reads 0x12c and the second 0.
        uint16_t inputControlPoints, vertexOutputSize;
    } cases[] = {
        {1, 32, 0, 0, ~0u, 0, 0},
        {2, 36, 0x120, 0, ~0u, 0, 0},
        {3, 40, 0x120, 0x124, ~0u, 0, 0},
        {4, 44, 0x120, 0x124, 0x128, 0, 0},
        {5, 48, 0x120, 0x124, 0x128, 0x12c, 0},
        {7, 48, 0x120, 0x124, 0x128, 0x12c, 0},
    };
    for (const Case& c : cases)
    {
        Parser parse;
        ASSERT_EQ(parse(MagicBlob(c.version, c.headerSize, "vert", "body")), MetalProgramBlobStatus::kOk) << c.version;
        const MetalProgramBlob& blob = parse.blob;
        const MetalProgramBlobHeader& header = blob.header;
        EXPECT_EQ(header.headerVersion, c.version);
        EXPECT_EQ(header.tessPartitionMode, 0x110u);
        EXPECT_EQ(header.tessWindingOrder, 0x114u);
        EXPECT_EQ(header.maxTessFactor, 0x118u);
        EXPECT_EQ(header.patchesPerThreadgroup, 0x11cu);
        EXPECT_EQ(header.firstFreeBufferSlot, c.firstFreeBufferSlot) << c.version;
        EXPECT_EQ(header.flags, c.flags) << c.version;
        EXPECT_EQ(header.outputMask, c.outputMask) << c.version;
        EXPECT_EQ(header.inputControlPoints, c.inputControlPoints) << c.version;
        EXPECT_EQ(header.vertexOutputSize, c.vertexOutputSize) << c.version;
        EXPECT_EQ(blob.entryName, "vert");
        EXPECT_EQ(blob.source, "body");
    }
}

TEST(MetalProgramBlob, MalformedBlobsAreRejectedWithoutReadingPastTheEnd)
{
    const std::vector<uint8_t> good = MagicBlob(5, 48, "frag", "body");
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"legacy word cut short", {1, 0, 0}});
    cases.push_back({"magic without version", std::vector<uint8_t>(good.begin(), good.begin() + 12)});
    // Byte 46 is in the middle of the word at 44, the last one a version 5 header has.
    cases.push_back({"header cut inside version 5 fields", std::vector<uint8_t>(good.begin(), good.begin() + 46)});
    std::vector<uint8_t> sourcePastEnd = good;
    // The blob's size, 57, is one past its last byte, so no source would be left.
    PutWord(sourcePastEnd, 12, static_cast<uint32_t>(good.size()));
    cases.push_back({"source offset at the end", sourcePastEnd});
    PutWord(sourcePastEnd, 12, 0xFFFFFFF0u);
    cases.push_back({"source offset far past the end", sourcePastEnd});
    std::vector<uint8_t> entryPastEnd = good;
    PutWord(entryPastEnd, 4, 0x7FFFFFFFu);
    cases.push_back({"entry offset past the end", entryPastEnd});
    std::vector<uint8_t> noNul = MagicBlob(5, 48, "frag", "");
    noNul.pop_back();
    // Offset 48 lies inside the 52 bytes that remain, so the source offset is in range and the
    // entry name without its end is the reason to reject.
    PutWord(noNul, 12, 48);
    cases.push_back({"entry name without NUL", noNul});
    std::vector<uint8_t> legacyNoNul;
    PutWord(legacyNoNul, 0, 4);
    legacyNoNul.push_back('x');
    cases.push_back({"legacy entry name without NUL", legacyNoNul});

    for (const Case& c : cases)
    {
        Parser parse;
        EXPECT_EQ(parse(c.bytes), MetalProgramBlobStatus::kMalformed) << c.what;
    }
    MetalProgramBlob blob;
    // No input at all has a status of its own, distinct from a malformed blob.
    EXPECT_EQ(ParseMetalProgramBlob(nullptr, 0, blob), MetalProgramBlobStatus::kEmpty);
}
