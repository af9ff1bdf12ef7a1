#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <lz4.h>
#include <lzma.h>

#include "core/memory/MemoryManager.h"
#include "core/utilities/FileUtilities.h"
#include "core/utilities/tests/LogCapture.h"
#include "files/archives/ArchiveFileSystem.h"
#include "files/archives/ArchiveStorageConverter.h"
#include "files/archives/ArchiveStorageReader.h"
#include "files/archives/ArchiveWriter.h"
#include "files/archives/StreamedBlockDecoder.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "files/serialization/ByteCursor.h"
#include "files/serialization/SerializedFileWriter.h"
#include "files/serialization/tests/SampleTypes.h"
#include "files/serialization/tests/ZeroFilledSource.h"
#include "sdk/tests/HeapWatch.h"
#include "sdk/tests/TempFolder.h"

using namespace sample;

namespace
{
// Half compressible text, half noise.
dynamic_array<uint8_t> MakePayload(size_t size, uint32_t seed)
{
    dynamic_array<uint8_t> bytes;
    bytes.resize_uninitialized(size);
    std::mt19937 random(seed);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = i % 512 < 256 ? static_cast<uint8_t>("the quick brown fox "[i % 20]) : static_cast<uint8_t>(random());
    return bytes;
}

struct DecompressorDeleter
{
    void operator()(IDecompressor* d) const { VISTREL_DELETE(d, MemLabelId::File); }
};
using DecompressorPtr = std::unique_ptr<IDecompressor, DecompressorDeleter>;

// An LZMA block as other writers store it: no end marker, the size alone ends it.
dynamic_array<uint8_t> CompressLzmaWithoutEndMarker(const dynamic_array<uint8_t>& payload)
{
    lzma_options_lzma options;
    EXPECT_FALSE(lzma_lzma_preset(&options, 6));
    options.ext_flags = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    dynamic_array<uint8_t> out;
    out.resize_uninitialized(5 + payload.size() * 2 + 4096);
    lzma_filter classic[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    EXPECT_EQ(lzma_properties_encode(&classic[0], out.data()), LZMA_OK);
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
    stream.next_in = payload.data();
    stream.avail_in = payload.size();
    stream.next_out = out.data() + 5;
    stream.avail_out = out.size() - 5;
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK)
        result = lzma_code(&stream, LZMA_FINISH);
    EXPECT_EQ(result, LZMA_STREAM_END);
    out.resize_uninitialized(5 + static_cast<size_t>(stream.total_out));
    lzma_end(&stream);
    return out;
}

dynamic_array<uint8_t> MakeSerializedFile()
{
    Sample sample = MakeSample();
    TypeTree tree;
    BuildTree(sample, tree);
    SerializedFileWriter writer;
    const uint32_t type = writer.AddType(114, tree);
    dynamic_array<uint8_t> data = Write(sample);
    EXPECT_TRUE(writer.AddObject(1, type, data.data(), data.size()));
    dynamic_array<uint8_t> bytes;
    writer.WriteToMemory(bytes);
    return bytes;
}
}

TEST(Decompressor, BlocksRoundTripAndCorruptBlocksFail)
{
    for (int type : {kCompressionLzma, kCompressionLz4, kCompressionLz4HC})
    {
        SCOPED_TRACE(type);
        DecompressorPtr decompressor(CreateDecompressor(type, MemLabelId::File));
        ASSERT_NE(decompressor, nullptr);
        for (size_t size : {size_t(1), size_t(100), size_t(70000)})
        {
            SCOPED_TRACE(size);
            dynamic_array<uint8_t> payload = MakePayload(size, 7);
            dynamic_array<uint8_t> compressed;
            ASSERT_TRUE(CompressBlock(type, payload.data(), payload.size(), compressed));
            dynamic_array<uint8_t> decoded;
            decoded.resize_uninitialized(size);
            size_t sourceSize = compressed.size();
            size_t decodedSize = size;
            ASSERT_TRUE(decompressor->Decompress(compressed.data(), &sourceSize, decoded.data(), &decodedSize));
            ASSERT_EQ(decodedSize, size);
            EXPECT_EQ(std::memcmp(decoded.data(), payload.data(), size), 0);

            // Cut short, or damaged: no success with the full size, no overrun (ASan watches).
            for (size_t cut : {compressed.size() / 2, size_t(0)})
            {
                size_t shortSource = cut;
                size_t out = size;
                const bool ok = decompressor->Decompress(compressed.data(), &shortSource, decoded.data(), &out);
                EXPECT_FALSE(ok && out == size && size > 1) << cut;
            }
            dynamic_array<uint8_t> damaged(compressed);
            for (size_t i = 0; i < damaged.size(); i += 3)
                damaged[i] ^= 0x5a;
            size_t damagedSource = damaged.size();
            size_t out = size;
            decompressor->Decompress(damaged.data(), &damagedSource, decoded.data(), &out);
            EXPECT_LE(out, size);
        }
    }
    // A forged dictionary size in the LZMA properties does not stop a small block from decoding.
    {
        dynamic_array<uint8_t> payload = MakePayload(3000, 5);
        dynamic_array<uint8_t> compressed;
        ASSERT_TRUE(CompressBlock(kCompressionLzma, payload.data(), payload.size(), compressed));
        const uint32_t forged = 0xfffffff0u;
        std::memcpy(compressed.data() + 1, &forged, 4);
        LzmaDecompressor lzma;
        dynamic_array<uint8_t> decoded;
        decoded.resize_uninitialized(payload.size());
        size_t sourceSize = compressed.size();
        size_t decodedSize = decoded.size();
        ASSERT_TRUE(lzma.Decompress(compressed.data(), &sourceSize, decoded.data(), &decodedSize));
        EXPECT_EQ(std::memcmp(decoded.data(), payload.data(), payload.size()), 0);
    }
    EXPECT_EQ(CreateDecompressor(kCompressionNone, MemLabelId::File), nullptr);
    EXPECT_EQ(CreateDecompressor(9, MemLabelId::File), nullptr);

    Lz4Decompressor lz4;
    uint8_t byte = 0;
    size_t tooLarge = size_t(2147483647);
    size_t one = 1;
    EXPECT_FALSE(lz4.Decompress(&byte, &tooLarge, &byte, &one));
}

// A block declaring fewer bytes than its data decodes to is damaged, whatever
// its codec: the decoders fail it rather than hand out the first bytes.
TEST(Decompressor, BlocksDecodingPastTheirDeclaredSizeFail)
{
    const dynamic_array<uint8_t> payload = MakePayload(5000, 4);
    for (int type : {kCompressionLzma, kCompressionLz4, kCompressionLz4HC})
    {
        dynamic_array<uint8_t> stored;
        ASSERT_TRUE(CompressBlock(type, payload.data(), payload.size(), stored));
        DecompressorPtr decompressor(CreateDecompressor(type, MemLabelId::File));
        for (size_t declared : {payload.size() - 1, payload.size() / 2, size_t(1)})
        {
            SCOPED_TRACE(testing::Message() << "type " << type << " declared " << declared);
            dynamic_array<uint8_t> out;
            out.resize_initialized(declared, 0);
            size_t sourceSize = stored.size();
            size_t outSize = declared;
            EXPECT_FALSE(decompressor->Decompress(stored.data(), &sourceSize, out.data(), &outSize));
            for (size_t piece : {size_t(1), size_t(777), stored.size()})
            {
                SCOPED_TRACE(testing::Message() << "piece " << piece);
                // Refused at the start (LZ4 bytes past what the size allows) or as the bytes come.
                StreamedBlockDecoder decoder;
                bool ok = decoder.Begin(type, static_cast<uint32_t>(stored.size()), out.data(), static_cast<uint32_t>(declared));
                for (size_t at = 0; at < stored.size() && ok; at += piece)
                    ok = decoder.Feed(stored.data() + at, std::min(piece, stored.size() - at));
                EXPECT_FALSE(ok);
                EXPECT_FALSE(decoder.IsComplete());
            }
        }
    }
}

// The LZMA encoder's tables grow with its dictionary, which never needs to
// exceed the block: a block of a few hundred bytes (the last of a stream, or
// every block of small block sizes) took the preset's 8 MiB dictionary and
// about 95 MB of tables, 70 times what a 4 KiB block takes.
TEST(Decompressor, LzmaEncodingMemoryFollowsTheBlockSize)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    for (size_t size : {size_t(1), size_t(255), size_t(4095), size_t(4096), size_t(65536)})
    {
        SCOPED_TRACE(size);
        const dynamic_array<uint8_t> payload = MakePayload(size, 3);
        dynamic_array<uint8_t> compressed;
        ASSERT_TRUE(HeapWatch::Start());
        const bool encoded = CompressBlock(kCompressionLzma, payload.data(), payload.size(), compressed);
        HeapWatch::Stop();
        ASSERT_TRUE(encoded);
        EXPECT_LT(HeapWatch::Peak(), int64_t{4} << 20);

        LzmaDecompressor lzma;
        dynamic_array<uint8_t> decoded;
        decoded.resize_uninitialized(size);
        size_t sourceSize = compressed.size();
        size_t decodedSize = size;
        ASSERT_TRUE(lzma.Decompress(compressed.data(), &sourceSize, decoded.data(), &decodedSize));
        ASSERT_EQ(decodedSize, size);
        EXPECT_EQ(std::memcmp(decoded.data(), payload.data(), size), 0);
    }
}

// An LZMA block decodes the same whole or fed in pieces, with or without an end
// marker: it fills its declared size, and one declaring less than it holds is refused.
TEST(StreamedBlockDecoder, LzmaBlocksEndAtTheirSizeAsWholeBlocksDo)
{
    const dynamic_array<uint8_t> payload = MakePayload(20000, 7);
    dynamic_array<uint8_t> withMarker;
    ASSERT_TRUE(CompressBlock(kCompressionLzma, payload.data(), payload.size(), withMarker));
    const dynamic_array<uint8_t> withoutMarker = CompressLzmaWithoutEndMarker(payload);
    ASSERT_LT(withoutMarker.size(), withMarker.size());
    struct Case
    {
        const char* name;
        const dynamic_array<uint8_t>* stored;
        size_t declared;
        bool accepted;
    };
    const Case cases[] = {
        {"marker, full size", &withMarker, payload.size(), true},
        {"no marker, full size", &withoutMarker, payload.size(), true},
        {"marker, one byte short", &withMarker, payload.size() - 1, false},
        {"no marker, one byte short", &withoutMarker, payload.size() - 1, false},
        {"no marker, half", &withoutMarker, payload.size() / 2, false},
    };
    DecompressorPtr decompressor(CreateDecompressor(kCompressionLzma, MemLabelId::File));
    for (const Case& c : cases)
    {
        const dynamic_array<uint8_t>& stored = *c.stored;
        dynamic_array<uint8_t> out;
        out.resize_initialized(c.declared, 0);
        size_t sourceSize = stored.size();
        size_t outSize = c.declared;
        EXPECT_EQ(decompressor->Decompress(stored.data(), &sourceSize, out.data(), &outSize), c.accepted) << c.name;
        for (size_t piece : {size_t(1), size_t(3), size_t(777), stored.size() - 1, stored.size()})
        {
            SCOPED_TRACE(testing::Message() << c.name << ", piece " << piece);
            std::fill(out.begin(), out.end(), 0);
            StreamedBlockDecoder decoder;
            bool ok = decoder.Begin(kCompressionLzma, static_cast<uint32_t>(stored.size()), out.data(), static_cast<uint32_t>(c.declared));
            for (size_t at = 0; at < stored.size() && ok; at += piece)
                ok = decoder.Feed(stored.data() + at, std::min(piece, stored.size() - at));
            EXPECT_EQ(ok && decoder.IsComplete(), c.accepted);
            if (c.accepted)
            {
                EXPECT_EQ(std::memcmp(out.data(), payload.data(), payload.size()), 0);
            }
        }
    }
}

// Block 0 is declared 24 bytes short and the second node as many bytes
// shorter, so the directory still adds up: reading from block 0 fails.
TEST(Archive, BlockDeclaredShorterThanItDecodesFailsToRead)
{
    const dynamic_array<uint8_t> payload = MakePayload(5000, 6);
    for (int type : {kCompressionLzma, kCompressionLz4})
    {
        SCOPED_TRACE(type);
        ArchiveWriter writer;
        ASSERT_TRUE(writer.AddNode("a", payload.data(), 1000, 0));
        ASSERT_TRUE(writer.AddNode("b", payload.data() + 1000, 4000, 0));
        dynamic_array<uint8_t> bytes;
        ASSERT_TRUE(writer.WriteToMemory(type, 1024, bytes));
        const size_t firstBlock = archive::kHeaderSize + 4;
        uint32_t blockCount = 0;
        std::memcpy(&blockCount, bytes.data() + archive::kHeaderSize, 4);
        ASSERT_EQ(bytes[firstBlock + 8] & archive::kBlockCompressionMask, type);
        const uint32_t shortBlock = 1000;
        std::memcpy(bytes.data() + firstBlock, &shortBlock, 4);
        // Node "b" follows node "a" (24 bytes and its 1-byte path); its size is 8 bytes in.
        const size_t secondNode = firstBlock + blockCount * archive::kStoredBlockSize + 4 + 25;
        const uint64_t shortNode = 4000 - 24;
        std::memcpy(bytes.data() + secondNode + 8, &shortNode, 8);

        MemoryCacheReader source(bytes.data(), bytes.size());
        ArchiveStorageReader reader;
        ASSERT_EQ(reader.Initialize(source, 0), ArchiveStorageReader::kOk);
        ASSERT_NE(reader.FindNode("b"), nullptr);
        ASSERT_EQ(reader.FindNode("b")->size, shortNode);
        // The whole block straight into the destination, and a part of it through the block cache.
        dynamic_array<uint8_t> first;
        first.resize_uninitialized(1000);
        EXPECT_FALSE(reader.Read(0, first.data(), first.size()));
        EXPECT_FALSE(reader.Read(10, first.data(), 10));
    }
}

TEST(Archive, NodesRoundTripWithEveryCompression)
{
    const dynamic_array<uint8_t> big = MakePayload(300000, 3);
    const dynamic_array<uint8_t> serialized = MakeSerializedFile();
    for (int type : {kCompressionNone, kCompressionLzma, kCompressionLz4, kCompressionLz4HC})
    {
        SCOPED_TRACE(type);
        ArchiveWriter writer;
        ASSERT_TRUE(writer.AddNode("CAB-main", serialized.data(), serialized.size(), archive::kNodeSerializedFile));
        ASSERT_TRUE(writer.AddNode("CAB-main.resS", big.data(), big.size(), 0));
        ASSERT_TRUE(writer.AddNode("empty", nullptr, 0, 0));
        EXPECT_FALSE(writer.AddNode("empty", nullptr, 0, 0));
        writer.SetProtected(type == kCompressionLz4);
        dynamic_array<uint8_t> bytes;
        ASSERT_TRUE(writer.WriteToMemory(type, 64 * 1024, bytes));

        // The archive sits after some other data in its file.
        dynamic_array<uint8_t> file(MakePayload(100, 1));
        for (uint8_t b : bytes)
            file.push_back(b);
        MemoryCacheReader source(file.data(), file.size());
        ArchiveStorageReader reader;
        ASSERT_EQ(reader.Initialize(source, 100), ArchiveStorageReader::kOk);
        EXPECT_TRUE(reader.IsDirectoryRead());
        EXPECT_EQ(reader.IsProtected(), type == kCompressionLz4);
        ASSERT_EQ(reader.GetNodes().size(), 3u);
        if (type != kCompressionNone)
        {
            EXPECT_NE(reader.GetBlocks()[0].flags & archive::kBlockCompressionMask, kCompressionNone);
        }

        const ArchiveNode* resource = reader.FindNode("CAB-main.resS");
        ASSERT_NE(resource, nullptr);
        dynamic_array<uint8_t> back;
        back.resize_uninitialized(big.size());
        ASSERT_TRUE(reader.Read(resource->offset, back.data(), back.size()));
        EXPECT_EQ(std::memcmp(back.data(), big.data(), big.size()), 0);
        // A range across a block boundary, read piecewise.
        uint8_t piece[100];
        ASSERT_TRUE(reader.Read(resource->offset + 65500, piece, sizeof(piece)));
        EXPECT_EQ(std::memcmp(piece, big.data() + 65500, sizeof(piece)), 0);
        EXPECT_FALSE(reader.Read(reader.GetUncompressedSize() - 1, piece, 2));

        // The serialized file inside reads its object back.
        const ArchiveNode* main = reader.FindNode("CAB-main");
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->flags, archive::kNodeSerializedFile);
        ArchiveNodeCacher cacher(reader, *main, 256);
        SerializedFile serializedFile;
        ASSERT_TRUE(serializedFile.InitializeRead(cacher));
        SafeBinaryRead read;
        ASSERT_TRUE(serializedFile.BeginSafeRead(1, read));
        Sample sample;
        sample.Transfer(read);
        EXPECT_FALSE(read.HasError());
        ExpectSameData(MakeSample(), sample);
    }
}

// The reader refuses a whole archive for one node path with a NUL byte or longer
// than any file path, so the writer refuses such a path and what it writes stays
// readable.
TEST(Archive, NodePathsTheReaderRefusesAreRefusedAtWrite)
{
    using namespace std::string_view_literals;
    const dynamic_array<uint8_t> payload = MakePayload(100, 2);
    const std::string tooLong(FileSystemEntry::kMaxPathLength + 1, 'x');
    for (const std::string_view path : {"\0"sv, "CAB\0main"sv, "CAB-main\0"sv, "\0CAB-main"sv, ""sv, std::string_view(tooLong)})
    {
        SCOPED_TRACE(testing::Message() << "length " << path.size());
        ArchiveWriter writer;
        ASSERT_TRUE(writer.AddNode("kept", payload.data(), payload.size(), 0));
        EXPECT_FALSE(writer.AddNode(core::string_ref(path.data(), path.size()), payload.data(), payload.size(), 0));
        dynamic_array<uint8_t> bytes;
        ASSERT_TRUE(writer.WriteToMemory(kCompressionLz4, 1024, bytes));
        MemoryCacheReader source(bytes.data(), bytes.size());
        ArchiveStorageReader reader;
        ASSERT_EQ(reader.Initialize(source, 0), ArchiveStorageReader::kOk);
        ASSERT_EQ(reader.GetNodes().size(), 1u);
        EXPECT_EQ(reader.GetNodes()[0].size, payload.size());
    }
}

TEST(Archive, RefusesBrokenArchives)
{
    const dynamic_array<uint8_t> payload = MakePayload(5000, 9);
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddNode("node", payload.data(), payload.size(), 0));
    dynamic_array<uint8_t> good;
    ASSERT_TRUE(writer.WriteToMemory(kCompressionLz4, 1024, good));
    auto patch = [&](size_t offset, uint64_t value, size_t size) {
        dynamic_array<uint8_t> bytes(good);
        std::memcpy(bytes.data() + offset, &value, size);
        return bytes;
    };
    const size_t firstBlock = archive::kHeaderSize + 4;
    uint32_t directorySize = 0;
    std::memcpy(&directorySize, good.data() + 24, 4);
    const size_t lastPathByte = archive::kHeaderSize + directorySize - 1;
    struct Case
    {
        const char* what;
        dynamic_array<uint8_t> bytes;
        ArchiveStorageReader::Result expected;
    };
    dynamic_array<uint8_t> headerOnly(good);
    headerOnly.resize_uninitialized(10);
    const Case cases[] = {
        {"short header", headerOnly, ArchiveStorageReader::kErrorReadingHeader},
        {"wrong signature", patch(0, 0x41, 1), ArchiveStorageReader::kErrorWrongSignature},
        {"unknown version", patch(8, 99, 4), ArchiveStorageReader::kErrorUnsupportedVersion},
        {"archive size past the file", patch(16, good.size() + 1, 8), ArchiveStorageReader::kErrorCorruptDirectory},
        {"directory past the archive", patch(24, 0x7fffffff, 4), ArchiveStorageReader::kErrorCorruptDirectory},
        {"block count past the directory", patch(archive::kHeaderSize, 0x7fffffff, 4), ArchiveStorageReader::kErrorCorruptDirectory},
        {"block larger than the limit", patch(firstBlock, archive::kMaxBlockSize + 1, 4), ArchiveStorageReader::kErrorCorruptDirectory},
        {"stored size past the file", patch(firstBlock + 4, 0x7fffffff, 4), ArchiveStorageReader::kErrorCorruptDirectory},
        {"unknown compression", patch(firstBlock + 8, 9, 2), ArchiveStorageReader::kErrorCorruptDirectory},
        {"reserved header word set", patch(28, 1, 4), ArchiveStorageReader::kErrorCorruptDirectory},
        {"reserved block half-word set", patch(firstBlock + 10, 1, 2), ArchiveStorageReader::kErrorCorruptDirectory},
        {"NUL inside a node path", patch(lastPathByte, 0, 1), ArchiveStorageReader::kErrorCorruptDirectory},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MemoryCacheReader source(c.bytes.data(), c.bytes.size());
        ArchiveStorageReader reader;
        EXPECT_EQ(reader.Initialize(source, 0), c.expected);
        EXPECT_FALSE(reader.IsDirectoryRead());
        EXPECT_TRUE(reader.GetNodes().empty());
        uint8_t byte;
        EXPECT_FALSE(reader.Read(0, &byte, 1));
    }

    // A damaged block is found when read, not before; other blocks still read.
    ArchiveStorageReader probe;
    MemoryCacheReader goodSource(good.data(), good.size());
    ASSERT_EQ(probe.Initialize(goodSource, 0), ArchiveStorageReader::kOk);
    const ArchiveBlock& second = probe.GetBlocks()[1];
    ASSERT_EQ(second.flags & archive::kBlockCompressionMask, kCompressionLz4);
    dynamic_array<uint8_t> damaged(good);
    for (uint32_t i = 0; i < second.compressedSize; ++i)
        damaged[second.sourceOffset + i] = 0xff;
    MemoryCacheReader source(damaged.data(), damaged.size());
    ArchiveStorageReader reader;
    ASSERT_EQ(reader.Initialize(source, 0), ArchiveStorageReader::kOk);
    dynamic_array<uint8_t> out;
    out.resize_uninitialized(payload.size());
    EXPECT_FALSE(reader.Read(0, out.data(), out.size()));
    EXPECT_TRUE(reader.Read(0, out.data(), 1024));
    EXPECT_EQ(std::memcmp(out.data(), payload.data(), 1024), 0);

    // Every prefix of the archive is refused or reads nothing past its end.
    for (size_t keep = 0; keep < good.size(); keep += 11)
    {
        MemoryCacheReader cut(good.data(), keep);
        ArchiveStorageReader partial;
        EXPECT_NE(partial.Initialize(cut, 0), ArchiveStorageReader::kOk) << keep;
    }
}

namespace
{
// Header and directory of one block of `compression` and a node over it at each path.
dynamic_array<uint8_t> MakeOneBlockHead(int compression, uint32_t uncompressed, uint32_t stored,
                                        std::initializer_list<std::string_view> paths = {"a"})
{
    dynamic_array<uint8_t> directory;
    ByteAppender dir(directory);
    dir.Write(uint32_t(1));
    dir.Write(uncompressed);
    dir.Write(stored);
    dir.Write(uint16_t(compression));
    dir.Write(uint16_t(0));
    dir.Write(uint32_t(paths.size()));
    for (const std::string_view path : paths)
    {
        dir.Write(uint64_t(0));
        dir.Write(uint64_t(uncompressed));
        dir.Write(uint32_t(0));
        dir.Write(uint32_t(path.size()));
        dir.WriteBytes(path.data(), path.size());
    }
    dynamic_array<uint8_t> head;
    ByteAppender file(head);
    file.WriteBytes(archive::kSignature, 8);
    file.Write(archive::kFormatVersion);
    file.Write(uint32_t(0));
    file.Write(uint64_t(archive::kHeaderSize + directory.size() + stored));
    file.Write(uint32_t(directory.size()));
    file.Write(uint32_t(0));
    file.WriteBytes(directory.data(), directory.size());
    return head;
}

struct OneNodeRead
{
    ArchiveStorageReader::Result result;
    size_t nodes;
};

// What the reader makes of an archive of one stored byte in a node at each path.
OneNodeRead ReadOneByteNodes(std::initializer_list<std::string_view> paths)
{
    dynamic_array<uint8_t> bytes = MakeOneBlockHead(kCompressionNone, 1, 1, paths);
    bytes.push_back('x');
    MemoryCacheReader source(bytes.data(), bytes.size());
    ArchiveStorageReader reader;
    const ArchiveStorageReader::Result result = reader.Initialize(source, 0);
    return {result, reader.GetNodes().size()};
}

OneNodeRead ReadOneByteNode(std::string_view path)
{
    return ReadOneByteNodes({path});
}
}

// No LZ4 block that decodes to 1 KiB is stored in more than LZ4_compressBound(1 KiB)
// bytes: one claiming 64 MiB had them all read into memory to decode 1 KiB. It is
// refused with the directory, as the converter refuses it; the zeros of the
// honest-sized one are no LZ4 data and fail to read.
TEST(Archive, Lz4BlocksStoredLargerThanTheyCanBeAreRefused)
{
    constexpr uint32_t kUncompressed = 1024;
    const uint32_t bound = static_cast<uint32_t>(LZ4_compressBound(static_cast<int>(kUncompressed)));
    struct Case
    {
        int compression;
        uint32_t stored;
        bool refused;
    };
    const Case cases[] = {
        {kCompressionLz4, 64u << 20, true},
        {kCompressionLz4HC, 64u << 20, true},
        {kCompressionLz4, bound + 1, true},
        {kCompressionLz4, bound, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "compression " << c.compression << ", stored " << c.stored);
        const dynamic_array<uint8_t> head = MakeOneBlockHead(c.compression, kUncompressed, c.stored);
        ZeroFilledSource source(head.data(), head.size(), head.size() + c.stored);
        LogCapture log;
        ArchiveStorageReader reader;
        EXPECT_EQ(reader.Initialize(source, 0), c.refused ? ArchiveStorageReader::kErrorCorruptDirectory : ArchiveStorageReader::kOk);
        uint8_t node[kUncompressed];
        EXPECT_FALSE(reader.Read(0, node, sizeof(node)));
        // Nothing past what a block of its size can take is read for it.
        EXPECT_LE(source.LargestRead(), std::max<size_t>(head.size(), bound));
        if (c.refused)
        {
            EXPECT_TRUE(log.Contains("stored larger than LZ4 allows"));
        }
    }
}

// A recursive listing names each folder a node path implies by its full path,
// so one 64 KiB path "a/a/.../a" would list 2 GiB of names. No file path is
// longer than the file systems take, so a longer node path is refused with the
// directory.
TEST(Archive, NodePathsLongerThanAnyFilePathAreRefused)
{
    std::string deep;
    while (deep.size() < (64u << 10))
        deep += "a/";
    deep += "a";
    struct Case
    {
        std::string path;
        bool refused;
    };
    const Case cases[] = {
        {deep, true},
        {std::string(FileSystemEntry::kMaxPathLength + 1, 'x'), true},
        {std::string(FileSystemEntry::kMaxPathLength, 'x'), false},
        {deep.substr(deep.size() - (FileSystemEntry::kMaxPathLength - 1)), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "length " << c.path.size());
        LogCapture log;
        const OneNodeRead read = ReadOneByteNode(c.path);
        EXPECT_EQ(read.result, c.refused ? ArchiveStorageReader::kErrorCorruptDirectory : ArchiveStorageReader::kOk);
        EXPECT_EQ(read.nodes, c.refused ? 0u : 1u);
        if (c.refused)
        {
            EXPECT_TRUE(log.Contains("node path longer than any file path"));
        }
    }
}

// The writer refuses a node path with an empty component (no lookup could open
// it); the reader refuses an archive holding one, as it refuses other paths the
// writer would not store.
TEST(Archive, NodePathsWithAnEmptyComponentAreRefused)
{
    struct Case
    {
        std::string_view path;
        bool refused;
    };
    const Case cases[] = {
        {"a/", true}, {"a//b", true}, {"/a", true}, {"/", true}, {"//", true}, {"a/b/", true},
        {"a/b", false}, {"./a", false}, {"a.b/c", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        LogCapture log;
        const OneNodeRead read = ReadOneByteNode(c.path);
        EXPECT_EQ(read.result, c.refused ? ArchiveStorageReader::kErrorCorruptDirectory : ArchiveStorageReader::kOk);
        EXPECT_EQ(read.nodes, c.refused ? 0u : 1u);
        EXPECT_EQ(log.Contains("node path with an empty component"), c.refused);
        ArchiveWriter writer;
        EXPECT_EQ(writer.AddNode(core::string_ref(c.path.data(), c.path.size()), "x", 1, 0), !c.refused);
    }
}

// A file and a folder of one name ("a" beside "a/b") were written and read:
// the mount then answered "a" as file and folder at once and listed it twice,
// which no other storage can hold or copy. The writer refuses the second node
// whichever comes first, and the reader refuses an archive holding both.
TEST(Archive, NodeNamedLikeAFolderOfAnotherIsRefused)
{
    struct Case
    {
        std::string_view first;
        std::string_view second;
        bool refused;
    };
    const Case cases[] = {
        {"a", "a/b", true},       {"a/b", "a", true},       {"a", "a/b/c", true},  {"a/b/c", "a", true},
        {"a/b", "a/b/c", true},   {"a/b/c", "a/b", true},   {"a", "ab", false},    {"a", "a-b/c", false},
        {"a/b", "a/c", false},    {"a.b", "a/b", false},    {"a", "b/a", false},   {"a/b", "a/bc/d", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.first) + " then " + std::string(c.second));
        LogCapture log;
        ArchiveWriter writer;
        ASSERT_TRUE(writer.AddNode(core::string_ref(c.first.data(), c.first.size()), "x", 1, 0));
        EXPECT_EQ(writer.AddNode(core::string_ref(c.second.data(), c.second.size()), "x", 1, 0), !c.refused);
        const OneNodeRead read = ReadOneByteNodes({c.first, c.second});
        EXPECT_EQ(read.result, c.refused ? ArchiveStorageReader::kErrorCorruptDirectory : ArchiveStorageReader::kOk);
        EXPECT_EQ(read.nodes, c.refused ? 0u : 2u);
        EXPECT_EQ(log.Contains("also a folder of another node"), c.refused);
    }
}

// An empty block is never decoded when its archive is read, so bytes stored for
// it cannot be checked: an LZMA one of 1-4 bytes (not even its properties) was
// taken by both reader and converter, others only by the reader. Both now
// refuse any empty block with stored bytes and take one without.
TEST(Archive, EmptyBlocksWithStoredBytesAreRefusedByReaderAndConverterAlike)
{
    struct Case
    {
        int compression;
        uint32_t stored;
    };
    const Case cases[] = {
        {kCompressionNone, 0}, {kCompressionLzma, 0}, {kCompressionLz4, 0}, {kCompressionLzma, 1},
        {kCompressionLzma, 4}, {kCompressionLzma, 5}, {kCompressionLz4, 1}, {kCompressionLz4HC, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "compression " << c.compression << ", stored " << c.stored);
        const bool refused = c.stored != 0;
        dynamic_array<uint8_t> bytes = MakeOneBlockHead(c.compression, 0, c.stored);
        for (uint32_t i = 0; i < c.stored; ++i)
            bytes.push_back(0);
        LogCapture log;
        MemoryCacheReader source(bytes.data(), bytes.size());
        ArchiveStorageReader reader;
        EXPECT_EQ(reader.Initialize(source, 0), refused ? ArchiveStorageReader::kErrorCorruptDirectory : ArchiveStorageReader::kOk);
        EXPECT_EQ(reader.FindNode("a") != nullptr, !refused);

        ArchiveStorageConverter converter;
        uint32_t crc = 0;
        EXPECT_EQ(converter.Feed(bytes.data(), bytes.size()) == 0 && converter.Finish(crc), !refused);

        if (c.compression == kCompressionLzma && c.stored != 0 && c.stored < 5)
        {
            StreamedBlockDecoder decoder;
            EXPECT_FALSE(decoder.Begin(c.compression, c.stored, nullptr, 0));
            EXPECT_FALSE(decoder.IsComplete());
        }
    }
}

// LZMA bounds no stored size by the decoded one, so a 1 KiB block may claim
// 64 MiB of a large file: its bytes are decoded as they are read, never held
// whole. An honest block of many pieces still reads back.
TEST(Archive, LzmaBlocksAreReadInPiecesWhateverTheyClaimToStore)
{
    constexpr size_t kPieceLimit = 1u << 20;
    const dynamic_array<uint8_t> payload = MakePayload(2u << 20, 4);
    dynamic_array<uint8_t> stored;
    ASSERT_TRUE(CompressBlock(kCompressionLzma, payload.data(), payload.size(), stored));
    ASSERT_GT(stored.size(), kPieceLimit);
    struct Case
    {
        const char* what;
        uint32_t uncompressed;
        uint32_t claimed;
        bool reads;
    };
    const Case cases[] = {
        {"1 KiB claiming 64 MiB", 1024, 64u << 20, false},
        {"2 MiB honest", static_cast<uint32_t>(payload.size()), static_cast<uint32_t>(stored.size()), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        dynamic_array<uint8_t> file = MakeOneBlockHead(kCompressionLzma, c.uncompressed, c.claimed);
        const size_t headSize = file.size();
        if (c.reads)
        {
            file.resize_uninitialized(headSize + stored.size());
            std::memcpy(file.data() + headSize, stored.data(), stored.size());
        }
        ZeroFilledSource source(file.data(), file.size(), headSize + c.claimed);
        LogCapture log;
        ArchiveStorageReader reader;
        ASSERT_EQ(reader.Initialize(source, 0), ArchiveStorageReader::kOk);
        dynamic_array<uint8_t> node;
        node.resize_uninitialized(c.uncompressed);
        EXPECT_EQ(reader.Read(0, node.data(), node.size()), c.reads);
        EXPECT_LE(source.LargestRead(), kPieceLimit);
        if (c.reads)
            EXPECT_EQ(std::memcmp(node.data(), payload.data(), payload.size()), 0);
        else
            EXPECT_TRUE(log.Contains("block 0 does not decode"));
    }
}

// A refused archive leaves the reader as an uninitialised one: nothing of the
// refused header (protection, data size) or of an earlier good archive answers.
TEST(Archive, RefusedArchiveLeavesNoHeaderBehind)
{
    const dynamic_array<uint8_t> payload = MakePayload(3000, 6);
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddNode("node", payload.data(), payload.size(), 0));
    writer.SetProtected(true);
    dynamic_array<uint8_t> good;
    ASSERT_TRUE(writer.WriteToMemory(kCompressionLz4, 1024, good));
    MemoryCacheReader goodSource(good.data(), good.size());
    ArchiveStorageReader probe;
    ASSERT_EQ(probe.Initialize(goodSource, 0), ArchiveStorageReader::kOk);
    ASSERT_TRUE(probe.IsProtected());
    const size_t firstNode = archive::kHeaderSize + 4 + probe.GetBlocks().size() * archive::kStoredBlockSize + 4;
    auto patch = [&](size_t offset, uint64_t value, size_t size) {
        dynamic_array<uint8_t> bytes(good);
        std::memcpy(bytes.data() + offset, &value, size);
        return bytes;
    };
    const struct
    {
        const char* what;
        dynamic_array<uint8_t> bytes;
    } cases[] = {
        {"unknown compression", patch(archive::kHeaderSize + 4 + 8, 9, 2)},
        {"node outside the data", patch(firstNode, payload.size() + 1, 8)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MemoryCacheReader source(c.bytes.data(), c.bytes.size());
        ArchiveStorageReader fresh;
        ArchiveStorageReader reused;
        ASSERT_EQ(reused.Initialize(goodSource, 0), ArchiveStorageReader::kOk);
        for (ArchiveStorageReader* reader : {&fresh, &reused})
        {
            EXPECT_EQ(reader->Initialize(source, 0), ArchiveStorageReader::kErrorCorruptDirectory);
            EXPECT_FALSE(reader->IsProtected());
            EXPECT_EQ(reader->GetUncompressedSize(), 0u);
            EXPECT_TRUE(reader->GetBlocks().empty());
        }
    }
}

TEST(ArchiveFileSystem, MountedArchiveNodesReadThroughTheFileSystem)
{
    const dynamic_array<uint8_t> payload = MakePayload(10000, 4);
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddNode("data/level0", payload.data(), payload.size(), 0));
    ASSERT_TRUE(writer.AddNode("top", "abc", 3, 0));
    dynamic_array<uint8_t> bytes;
    ASSERT_TRUE(writer.WriteToMemory(kCompressionLz4, 4096, bytes));
    MemoryCacheReader source(bytes.data(), bytes.size());
    ArchiveStorageReader reader;
    ASSERT_EQ(reader.Initialize(source, 0), ArchiveStorageReader::kOk);

    ArchiveFileSystem archives;
    GetFileSystem().MountHandler(archives);
    ASSERT_TRUE(archives.MountArchive("bundle", reader));
    EXPECT_FALSE(archives.MountArchive("bundle", reader));

    FileSystemEntry level("archive:/bundle/data/level0");
    EXPECT_EQ(level.Handler(), &archives);
    EXPECT_TRUE(level.IsFile());
    EXPECT_EQ(level.Size(), 10000);
    EXPECT_TRUE(FileSystemEntry("archive:/bundle/data").IsDirectory());
    EXPECT_FALSE(FileSystemEntry("archive:/other/top").Exists());
    EXPECT_FALSE(level.Delete(false));
    EXPECT_EQ(level.LastError(), kFileSystemErrorReadOnly);

    FileAccessor file;
    EXPECT_FALSE(file.Open(level, kFileOpenWrite));
    ASSERT_TRUE(file.Open(level, kFileOpenRead));
    dynamic_array<uint8_t> back;
    back.resize_uninitialized(20000);
    size_t read = 0;
    ASSERT_TRUE(file.ReadAt(5000, back.size(), back.data(), &read));
    ASSERT_EQ(read, 5000u);
    EXPECT_EQ(std::memcmp(back.data(), payload.data() + 5000, read), 0);
    file.Close();

    dynamic_array<core::string> found;
    ASSERT_TRUE(GetFileSystem().Enumerate("archive:/bundle", found, kEnumerateFiles));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].c_str(), "archive:/bundle/top");
    found.clear();
    ASSERT_TRUE(GetFileSystem().Enumerate("archive:/bundle", found, kEnumerateFiles | kEnumerateRecursive));
    EXPECT_EQ(found.size(), 2u);

    EXPECT_TRUE(archives.UnmountArchive("bundle"));
    EXPECT_FALSE(level.IsFile());
    GetFileSystem().RemoveHandler(archives);
}

// An uncompressed archive of one-byte nodes, mounted as "archive:/<name>" for one test.
class MountedArchiveTest : public ::testing::Test
{
protected:
    void Mount(const char* name, std::initializer_list<const char*> nodes)
    {
        ArchiveWriter writer;
        for (const char* node : nodes)
            ASSERT_TRUE(writer.AddNode(node, "x", 1, 0));
        MountWritten(name, writer);
    }
    void MountWritten(const char* name, const ArchiveWriter& writer)
    {
        ASSERT_TRUE(writer.WriteToMemory(kCompressionNone, 4096, m_Bytes));
        m_Source = std::make_unique<MemoryCacheReader>(m_Bytes.data(), m_Bytes.size());
        ASSERT_EQ(m_Reader.Initialize(*m_Source, 0), ArchiveStorageReader::kOk);
        GetFileSystem().MountHandler(m_Archives);
        ASSERT_TRUE(m_Archives.MountArchive(name, m_Reader));
        m_Name = name;
    }
    void TearDown() override
    {
        if (m_Name.empty())
            return;
        EXPECT_TRUE(m_Archives.UnmountArchive(m_Name.c_str()));
        GetFileSystem().RemoveHandler(m_Archives);
    }
    // The names a listing of `path` gives, sorted, each without its first `cut` characters.
    static std::vector<std::string> SortedListing(const char* path, uint32_t flags, size_t cut = 0)
    {
        dynamic_array<core::string> found;
        EXPECT_TRUE(GetFileSystem().Enumerate(path, found, flags));
        std::vector<std::string> names;
        for (const core::string& name : found)
            names.push_back(std::string(name.c_str()).substr(cut));
        std::sort(names.begin(), names.end());
        return names;
    }

    ArchiveFileSystem m_Archives;

private:
    dynamic_array<uint8_t> m_Bytes;
    std::unique_ptr<MemoryCacheReader> m_Source;
    ArchiveStorageReader m_Reader;
    std::string m_Name;
};

// A folder is what some node lies below, never a name that nodes only begin
// with and that sorts beside them.
TEST_F(MountedArchiveTest, FoldersAreNeverNamesThatNodesOnlyBeginWith)
{
    Mount("bundle", {"a.b/x", "a-b/y", "a0/z", "ab", "d/a/e", "d/a+/f"});
    struct Case
    {
        const char* path;
        bool isDirectory;
    };
    const Case cases[] = {
        {"archive:/bundle/a", false},     {"archive:/bundle/a.b", true}, {"archive:/bundle/a-b", true}, {"archive:/bundle/a0", true},
        {"archive:/bundle/ab", false},    {"archive:/bundle/d/a", true}, {"archive:/bundle/d/a+", true}, {"archive:/bundle/d/a/e", false},
        {"archive:/bundle/d/", true},     {"archive:/bundle/d/b", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileSystemEntry(c.path).IsDirectory(), c.isDirectory);
    }
    EXPECT_FALSE(FileSystemEntry("archive:/bundle/a").Exists());
}

// A folder of an archive answers with or without a trailing separator, as a
// folder on disk or in memory does; a listing of what is no folder fails.
TEST_F(MountedArchiveTest, FoldersAnswerWithATrailingSeparator)
{
    Mount("bundle", {"data/level0", "data/deep/level1", "top"});
    struct Case
    {
        const char* path;
        bool isDirectory;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"archive:/bundle", true, {"archive:/bundle/data/deep/level1", "archive:/bundle/data/level0", "archive:/bundle/top"}},
        {"archive:/bundle/", true, {"archive:/bundle/data/deep/level1", "archive:/bundle/data/level0", "archive:/bundle/top"}},
        {"archive:/bundle/data", true, {"archive:/bundle/data/deep/level1", "archive:/bundle/data/level0"}},
        {"archive:/bundle/data/", true, {"archive:/bundle/data/deep/level1", "archive:/bundle/data/level0"}},
        {"archive:/bundle/data//", true, {"archive:/bundle/data//deep/level1", "archive:/bundle/data//level0"}},
        {"archive:/bundle/data/deep/", true, {"archive:/bundle/data/deep/level1"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileSystemEntry(c.path).IsDirectory(), c.isDirectory);
        EXPECT_TRUE(FileSystemEntry(c.path).Exists());
        EXPECT_EQ(SortedListing(c.path, kEnumerateFiles | kEnumerateRecursive), c.listed);
    }
    struct NotFolder
    {
        const char* path;
        int32_t error;
    };
    for (const NotFolder& c : {NotFolder{"archive:/bundle/top", kFileSystemErrorNotDirectory},
                               NotFolder{"archive:/bundle/missing", kFileSystemErrorNotFound},
                               NotFolder{"archive:/bundle/dat", kFileSystemErrorNotFound}})
    {
        SCOPED_TRACE(c.path);
        FileSystemEntry entry(c.path);
        EXPECT_FALSE(entry.IsDirectory());
        dynamic_array<core::string> found;
        EXPECT_FALSE(m_Archives.Enumerate(entry, found, kEnumerateFiles));
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(entry.LastError(), c.error);
    }
}

// A trailing separator names a folder only, as on disk and in memory: the
// archive took "top/" for the node "top", found, sized and opened it.
TEST_F(MountedArchiveTest, TrailingSeparatorNamesNoNode)
{
    Mount("bundle", {"data/level0", "top"});
    for (const char* path : {"archive:/bundle/top/", "archive:/bundle/top//", "archive:/bundle/data/level0/"})
    {
        SCOPED_TRACE(path);
        FileSystemEntry entry(path);
        EXPECT_FALSE(entry.IsFile());
        EXPECT_FALSE(entry.IsDirectory());
        EXPECT_FALSE(entry.Exists());
        EXPECT_EQ(entry.Size(), -1);
        FileAccessor file;
        EXPECT_FALSE(file.Open(entry, kFileOpenRead));
        EXPECT_EQ(file.LastError(), kFileSystemErrorNotDirectory);
    }
    FileSystemEntry node("archive:/bundle/top");
    EXPECT_TRUE(node.IsFile());
    FileAccessor file;
    EXPECT_TRUE(file.Open(node, kFileOpenRead));
}

// A read of a node into no buffer fails, as it does on disk, rather than crash the archive that copies.
TEST_F(MountedArchiveTest, ReadsWithoutABufferFail)
{
    Mount("bundle", {"top"});
    FileAccessor file;
    ASSERT_TRUE(file.OpenPath("archive:/bundle/top", kFileOpenRead));
    size_t read = 99;
    EXPECT_FALSE(file.ReadAt(0, 1, nullptr, &read));
    EXPECT_EQ(read, 0u);
    char byte = 0;
    EXPECT_TRUE(file.ReadAt(0, 1, &byte, &read));
    EXPECT_EQ(byte, 'x');
}

// Opening what is no node tells why as disk and memory do: a folder of the
// archive, and a name below a node, were said to be missing.
TEST_F(MountedArchiveTest, OpeningWhatIsNoNodeFailsWithTheDisksError)
{
    Mount("bundle", {"data/level0", "top"});
    struct Case
    {
        const char* path;
        int32_t error;
    };
    const Case cases[] = {
        {"archive:/bundle", kFileSystemErrorIsDirectory},
        {"archive:/bundle/", kFileSystemErrorIsDirectory},
        {"archive:/bundle/data", kFileSystemErrorIsDirectory},
        {"archive:/bundle/data/", kFileSystemErrorIsDirectory},
        {"archive:/bundle/top/", kFileSystemErrorNotDirectory},
        {"archive:/bundle/top/x", kFileSystemErrorNotDirectory},
        {"archive:/bundle/data/level0/x/y", kFileSystemErrorNotDirectory},
        {"archive:/bundle/missing", kFileSystemErrorNotFound},
        {"archive:/bundle/data/missing/x", kFileSystemErrorNotFound},
        {"archive:/other/top", kFileSystemErrorNotFound},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        FileAccessor file;
        EXPECT_FALSE(file.Open(FileSystemEntry(c.path), kFileOpenRead));
        EXPECT_EQ(file.LastError(), c.error);
    }
}

// A doubled separator in a lookup names the node of single ones, as on disk and
// in memory: "data//level0" found no node, though "data/level0" was one.
TEST_F(MountedArchiveTest, DoubledSeparatorsInLookupsNameTheNodeOfSingleOnes)
{
    Mount("spelled", {"data/level0", "data/deep/level1"});
    for (const char* path : {"archive:/spelled/data//level0", "archive:/spelled//data/level0", "archive://spelled/data/level0",
                             "archive:/spelled/data///deep//level1"})
    {
        SCOPED_TRACE(path);
        FileSystemEntry entry(path);
        EXPECT_TRUE(entry.IsFile());
        EXPECT_FALSE(entry.IsDirectory());
        EXPECT_EQ(entry.Size(), 1);
        FileAccessor file;
        ASSERT_TRUE(file.Open(entry, kFileOpenRead));
        char byte = 0;
        size_t read = 0;
        EXPECT_TRUE(file.ReadAt(0, 1, &byte, &read));
        EXPECT_EQ(byte, 'x');
    }
    for (const char* path : {"archive:/spelled//data", "archive://spelled/data/", "archive:/spelled/data//deep"})
    {
        SCOPED_TRACE(path);
        EXPECT_TRUE(FileSystemEntry(path).IsDirectory());
        EXPECT_FALSE(FileSystemEntry(path).IsFile());
        EXPECT_FALSE(SortedListing(path, kEnumerateFiles | kEnumerateRecursive).empty());
    }
}

// Lookups drop a trailing separator, so a node path with an empty component is
// refused when written; every path the writer takes opens by that path.
TEST_F(MountedArchiveTest, NodePathsThatCouldNotBeOpenedAreRefusedAtWrite)
{
    for (const char* path : {"a/", "a//b", "/a", "/", "//", "a/b/", "a/b//c"})
    {
        SCOPED_TRACE(path);
        ArchiveWriter writer;
        LogCapture log;
        EXPECT_FALSE(writer.AddNode(path, "x", 1, 0));
        EXPECT_TRUE(log.Contains("a path component is empty"));
    }
    const char* const taken[] = {"a.b", "a/b", "a/b.c/d", "./e", "f/../g"};
    Mount("paths", {taken[0], taken[1], taken[2], taken[3], taken[4]});
    for (const char* path : taken)
    {
        SCOPED_TRACE(path);
        FileSystemEntry entry((std::string("archive:/paths/") + path).c_str());
        FileAccessor file;
        EXPECT_TRUE(file.Open(entry, kFileOpenRead));
    }
}

// Listings name the folders the node paths imply as well as the nodes, by the
// kinds and depth asked for, as a listing on disk does.
TEST_F(MountedArchiveTest, ListingsNameFoldersAndNodesByKindAndDepth)
{
    Mount("kinds", {"data/level0", "data/deep/level1", "data/deep/level2", "top"});
    struct Case
    {
        const char* path;
        uint32_t flags;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"archive:/kinds", kEnumerateFiles, {"top"}},
        {"archive:/kinds", kEnumerateDirectories, {"data"}},
        {"archive:/kinds", kEnumerateFiles | kEnumerateDirectories, {"data", "top"}},
        {"archive:/kinds", kEnumerateDirectories | kEnumerateRecursive, {"data", "data/deep"}},
        {"archive:/kinds", kEnumerateFiles | kEnumerateDirectories | kEnumerateRecursive,
         {"data", "data/deep", "data/deep/level1", "data/deep/level2", "data/level0", "top"}},
        {"archive:/kinds/data", kEnumerateDirectories, {"data/deep"}},
        {"archive:/kinds/data/deep", kEnumerateDirectories | kEnumerateRecursive, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(c.flags));
        EXPECT_EQ(SortedListing(c.path, c.flags, std::strlen("archive:/kinds/")), c.listed);
    }
}

// Many nodes deep in one folder chain ("a/a/.../a/n<i>") listed recursively
// named every folder above each node again, each a copy and a set lookup of its
// full path: about 250 MB copied to list 1.3 MB of names here, minutes for a
// directory of a few megabytes. Each folder now costs the listing once.
TEST_F(MountedArchiveTest, DeepFoldersSharedByManyNodesListOnce)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    constexpr int kNodes = 1000;
    std::string chain;
    while (chain.size() + 16 < FileSystemEntry::kMaxPathLength)
        chain += "a/";
    std::vector<std::string> paths;
    for (int i = 0; i < kNodes; ++i)
        paths.push_back(chain + "n" + std::to_string(i));
    ArchiveWriter writer;
    for (const std::string& path : paths)
        ASSERT_TRUE(writer.AddNode(path.c_str(), "x", 1, 0));
    MountWritten("deep", writer);

    dynamic_array<core::string> found;
    found.reserve(2 * kNodes);
    ASSERT_TRUE(HeapWatch::Start());
    const bool listedAll = GetFileSystem().Enumerate("archive:/deep", found, kEnumerateFiles | kEnumerateDirectories | kEnumerateRecursive);
    const size_t allocated = HeapWatch::Stop();
    ASSERT_TRUE(listedAll);
    size_t listedBytes = 0;
    std::vector<std::string> listed;
    for (const core::string& name : found)
    {
        listedBytes += name.size();
        listed.push_back(std::string(name.c_str()).substr(std::strlen("archive:/deep/")));
    }
    EXPECT_LT(allocated, 8 * listedBytes);

    std::sort(listed.begin(), listed.end());
    const size_t folders = chain.size() / 2;
    ASSERT_EQ(listed.size(), folders + kNodes);
    std::string folder = "a";
    for (size_t depth = 0; depth < folders; ++depth, folder += "/a")
        EXPECT_TRUE(std::binary_search(listed.begin(), listed.end(), folder)) << depth;
    std::sort(paths.begin(), paths.end());
    EXPECT_TRUE(std::includes(listed.begin(), listed.end(), paths.begin(), paths.end()));
}

TEST(Archive, ManyNodesOpenInLinearTimeAndADuplicatePathIsRefused)
{
    // Comparing every pair of paths would take minutes here.
    constexpr int kNodes = 200000;
    ArchiveWriter writer;
    char path[16];
    for (int i = 0; i < kNodes; ++i)
    {
        std::snprintf(path, sizeof(path), "n%07d", i);
        ASSERT_TRUE(writer.AddNode(path, path, 8, 0));
    }
    dynamic_array<uint8_t> good;
    ASSERT_TRUE(writer.WriteToMemory(kCompressionNone, 1 << 20, good));
    MemoryCacheReader source(good.data(), good.size());
    ArchiveStorageReader reader;
    ASSERT_EQ(reader.Initialize(source, 0), ArchiveStorageReader::kOk);
    const ArchiveNode* last = reader.FindNode("n0199999");
    ASSERT_NE(last, nullptr);
    char stored[8];
    ASSERT_TRUE(reader.Read(last->offset, stored, sizeof(stored)));
    EXPECT_EQ(std::memcmp(stored, "n0199999", 8), 0);

    // The last node's path becomes the first one's.
    dynamic_array<uint8_t> duplicate(good);
    uint8_t* lastPath = static_cast<uint8_t*>(memmem(duplicate.data(), duplicate.size(), "n0199999", 8));
    ASSERT_NE(lastPath, nullptr);
    std::memcpy(lastPath, "n0000000", 8);
    MemoryCacheReader duplicateSource(duplicate.data(), duplicate.size());
    ArchiveStorageReader refused;
    EXPECT_EQ(refused.Initialize(duplicateSource, 0), ArchiveStorageReader::kErrorCorruptDirectory);
}

TEST(Archive, NodeCacherKeepsItsNodeWhenTheArchiveIsReadAgain)
{
    const dynamic_array<uint8_t> payload = MakePayload(3000, 5);
    ArchiveWriter many;
    char path[16];
    for (int i = 0; i < 64; ++i)
    {
        std::snprintf(path, sizeof(path), "node%d", i);
        ASSERT_TRUE(many.AddNode(path, payload.data(), payload.size(), 0));
    }
    ArchiveWriter one;
    ASSERT_TRUE(one.AddNode("only", payload.data(), 10, 0));
    dynamic_array<uint8_t> manyBytes, oneBytes;
    ASSERT_TRUE(many.WriteToMemory(kCompressionLz4, 4096, manyBytes));
    ASSERT_TRUE(one.WriteToMemory(kCompressionNone, 4096, oneBytes));
    MemoryCacheReader manySource(manyBytes.data(), manyBytes.size());
    MemoryCacheReader oneSource(oneBytes.data(), oneBytes.size());

    ArchiveStorageReader reader;
    ASSERT_EQ(reader.Initialize(oneSource, 0), ArchiveStorageReader::kOk);
    ArchiveNodeCacher cacher(reader, *reader.FindNode("only"), 512);
    // The node list is rebuilt larger, in new memory: the cacher must not look into the old one.
    ASSERT_EQ(reader.Initialize(manySource, 0), ArchiveStorageReader::kOk);
    EXPECT_STREQ(cacher.GetPathName(), "only");
    EXPECT_EQ(cacher.GetFileLength(), 10u);
    // A damaged archive empties the list; the cacher's reads are refused, not made elsewhere.
    MemoryCacheReader cut(manyBytes.data(), 40);
    EXPECT_NE(reader.Initialize(cut, 0), ArchiveStorageReader::kOk);
    EXPECT_STREQ(cacher.GetPathName(), "only");
    uint8_t byte;
    EXPECT_FALSE(cacher.DirectRead(&byte, 0, 1));
}

TEST(ArchiveFileSystem, NodesOpenedBeforeUnmountFailToReadAfterIt)
{
    const dynamic_array<uint8_t> payload = MakePayload(5000, 6);
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddNode("level0", payload.data(), payload.size(), 0));
    dynamic_array<uint8_t> bytes;
    ASSERT_TRUE(writer.WriteToMemory(kCompressionLz4, 1024, bytes));
    MemoryCacheReader source(bytes.data(), bytes.size());
    auto reader = std::make_unique<ArchiveStorageReader>();
    ASSERT_EQ(reader->Initialize(source, 0), ArchiveStorageReader::kOk);

    ArchiveFileSystem archives;
    GetFileSystem().MountHandler(archives);
    ASSERT_TRUE(archives.MountArchive("gone", *reader));
    FileAccessor file;
    ASSERT_TRUE(file.OpenPath("archive:/gone/level0", kFileOpenRead));
    uint8_t back[100];
    size_t read = 0;
    ASSERT_TRUE(file.ReadAt(0, sizeof(back), back, &read));
    EXPECT_EQ(std::memcmp(back, payload.data(), sizeof(back)), 0);

    // The owner destroys the archive once it is unmounted; the open node must not touch it.
    ASSERT_TRUE(archives.UnmountArchive("gone"));
    reader.reset();
    EXPECT_FALSE(file.ReadAt(0, sizeof(back), back, &read));
    file.Close();
    EXPECT_FALSE(file.OpenPath("archive:/gone/level0", kFileOpenRead));
    GetFileSystem().RemoveHandler(archives);
}

// Mount names come from bundle files; a missing or malformed one is refused
// by mounting and unmounting alike, and leaves the mounted archive in place.
TEST(ArchiveFileSystem, MalformedMountNamesAreRefused)
{
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddNode("top", "x", 1, 0));
    dynamic_array<uint8_t> bytes;
    ASSERT_TRUE(writer.WriteToMemory(kCompressionNone, 4096, bytes));
    MemoryCacheReader source(bytes.data(), bytes.size());
    ArchiveStorageReader reader;
    ASSERT_EQ(reader.Initialize(source, 0), ArchiveStorageReader::kOk);

    ArchiveFileSystem archives;
    GetFileSystem().MountHandler(archives);
    ASSERT_TRUE(archives.MountArchive("kept", reader));
    struct Case
    {
        const char* name;
        bool mountable;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"a/b", false}, Case{"/", false}, Case{"missing", true}})
    {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        if (!c.mountable)
        {
            EXPECT_FALSE(archives.MountArchive(c.name, reader));
        }
        EXPECT_FALSE(archives.UnmountArchive(c.name));
        EXPECT_TRUE(FileSystemEntry("archive:/kept/top").IsFile());
    }
    EXPECT_TRUE(archives.UnmountArchive("kept"));
    GetFileSystem().RemoveHandler(archives);
}

TEST(StreamedBlockDecoder, BlocksFedInPiecesDecodeLikeWholeBlocks)
{
    const dynamic_array<uint8_t> payload = MakePayload(50000, 11);
    for (int type : {kCompressionNone, kCompressionLzma, kCompressionLz4, kCompressionLz4HC})
    {
        dynamic_array<uint8_t> stored;
        ASSERT_TRUE(CompressBlock(type, payload.data(), payload.size(), stored));
        for (size_t piece : {size_t(1), size_t(4), size_t(777), stored.size()})
        {
            SCOPED_TRACE(testing::Message() << "type " << type << " piece " << piece);
            dynamic_array<uint8_t> out;
            out.resize_initialized(payload.size(), 0);
            StreamedBlockDecoder decoder;
            ASSERT_TRUE(decoder.Begin(type, static_cast<uint32_t>(stored.size()), out.data(), static_cast<uint32_t>(out.size())));
            size_t lastProduced = 0;
            for (size_t at = 0; at < stored.size(); at += piece)
            {
                EXPECT_FALSE(decoder.IsComplete());
                ASSERT_TRUE(decoder.Feed(stored.data() + at, std::min(piece, stored.size() - at)));
                EXPECT_GE(decoder.Produced(), lastProduced);
                lastProduced = decoder.Produced();
            }
            EXPECT_TRUE(decoder.IsComplete());
            EXPECT_EQ(std::memcmp(out.data(), payload.data(), payload.size()), 0);
            // Bytes past the block are refused.
            EXPECT_FALSE(decoder.Feed(stored.data(), 1));
        }
        if (type == kCompressionNone)
            continue;
        // Damaged data fails and the decoder stays failed.
        dynamic_array<uint8_t> damaged(stored);
        for (size_t i = 6; i < damaged.size(); i += 5)
            damaged[i] ^= 0xa5;
        dynamic_array<uint8_t> out;
        out.resize_initialized(payload.size(), 0);
        StreamedBlockDecoder decoder;
        ASSERT_TRUE(decoder.Begin(type, static_cast<uint32_t>(damaged.size()), out.data(), static_cast<uint32_t>(out.size())));
        bool ok = true;
        for (size_t at = 0; at < damaged.size() && ok; at += 100)
            ok = decoder.Feed(damaged.data() + at, std::min<size_t>(100, damaged.size() - at));
        EXPECT_FALSE(ok && decoder.IsComplete() && std::memcmp(out.data(), payload.data(), payload.size()) == 0);
    }
}

// A decoder asked for a compression it does not know refuses the block for
// good: its bytes are not taken as some other compression's, nor an empty
// block as complete.
TEST(StreamedBlockDecoder, UnknownCompressionLeavesTheDecoderFailed)
{
    const dynamic_array<uint8_t> payload = MakePayload(3000, 5);
    dynamic_array<uint8_t> lzma;
    ASSERT_TRUE(CompressBlock(kCompressionLzma, payload.data(), payload.size(), lzma));
    for (int type : {-1, kCompressionLz4HC + 1, 63})
    {
        SCOPED_TRACE(testing::Message() << "type " << type);
        dynamic_array<uint8_t> out;
        out.resize_initialized(payload.size(), 0);
        StreamedBlockDecoder decoder;
        EXPECT_FALSE(decoder.Begin(type, static_cast<uint32_t>(lzma.size()), out.data(), static_cast<uint32_t>(out.size())));
        EXPECT_FALSE(decoder.Feed(lzma.data(), lzma.size()));
        EXPECT_FALSE(decoder.IsComplete());

        StreamedBlockDecoder empty;
        EXPECT_FALSE(empty.Begin(type, 0, out.data(), 0));
        EXPECT_FALSE(empty.IsComplete());
    }
}

// An archive's directory declares its stream's size, and a node can claim a
// terabyte of it from a few stored bytes per block. A serialized file in such a
// node whose header claims that much metadata must fail, past the limit on the
// claim and within it on the bytes that do not decode, not allocate the claim
// first (which ends the process).
TEST(Archive, SerializedFileClaimingMoreThanItsBlocksHoldIsRefused)
{
    constexpr uint32_t kForgedBlocks = 65536;
    constexpr uint64_t kNodeSize = SerializedFile::kHeaderSize + uint64_t(kForgedBlocks) * archive::kMaxBlockSize;
    struct Case
    {
        uint64_t metadataSize;
        const char* error;
    };
    const Case cases[] = {
        {kNodeSize - SerializedFile::kHeaderSize - 8, "metadata larger than the reader's limit"},
        {SerializedFile::kMaxMetadataSize, "cannot read the metadata"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        const dynamic_array<uint8_t> header = MakeSerializedFileHeader(c.metadataSize, kNodeSize - 8, kNodeSize);

        dynamic_array<uint8_t> directory;
        ByteAppender dir(directory);
        dir.Write(kForgedBlocks + 1);
        dir.Write(uint32_t(header.size()));
        dir.Write(uint32_t(header.size()));
        dir.Write(uint32_t(kCompressionNone));
        for (uint32_t i = 0; i < kForgedBlocks; ++i)
        {
            dir.Write(archive::kMaxBlockSize);
            dir.Write(uint32_t(1));
            dir.Write(uint32_t(kCompressionLz4));
        }
        dir.Write(uint32_t(1));
        dir.Write(uint64_t(0));
        dir.Write(kNodeSize);
        dir.Write(archive::kNodeSerializedFile);
        dir.Write(uint32_t(4));
        dir.WriteBytes("CAB1", 4);

        dynamic_array<uint8_t> bytes;
        ByteAppender file(bytes);
        file.WriteBytes(archive::kSignature, 8);
        file.Write(archive::kFormatVersion);
        file.Write(uint32_t(0));
        file.Write(uint64_t(archive::kHeaderSize + directory.size() + header.size() + kForgedBlocks));
        file.Write(uint32_t(directory.size()));
        file.Write(uint32_t(0));
        file.WriteBytes(directory.data(), directory.size());
        file.WriteBytes(header.data(), header.size());
        for (uint32_t i = 0; i < kForgedBlocks; ++i)
            file.Write(uint8_t(0xff));

        MemoryCacheReader source(bytes.data(), bytes.size());
        ArchiveStorageReader reader;
        ASSERT_EQ(reader.Initialize(source, 0), ArchiveStorageReader::kOk);
        const ArchiveNode* node = reader.FindNode("CAB1");
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->size, kNodeSize);
        ArchiveNodeCacher cacher(reader, *node, 4096);
        SerializedFile serialized;
        EXPECT_FALSE(serialized.InitializeRead(cacher));
        EXPECT_STREQ(serialized.GetError(), c.error);
    }
}

// A folder listed relative to itself names what lies below it on every storage,
// however the caller spelled the folder: callers strip their own spelling off
// what a listing answers.
TEST_F(MountedArchiveTest, FoldersListRelativeToThemselvesHoweverSpelled)
{
    Mount("spelled", {"d/e", "d/f/g"});
    MemoryFileSystemHandler::EnsureMounted();
    const TempFolder folder;
    const std::string roots[] = {"archive:/spelled", "mem:/listing-spelled", folder.path("listing-spelled")};
    for (const std::string& root : roots)
    {
        if (root.starts_with("archive:"))
            continue;
        DeleteFileOrDirectory(core::string_ref(root.c_str(), root.size()));
        ASSERT_TRUE(CreateDirectoryRecursive(core::string_ref((root + "/d/f").c_str())));
        ASSERT_TRUE(EnsureFileCreated(core::string_ref((root + "/d/e").c_str())));
        ASSERT_TRUE(EnsureFileCreated(core::string_ref((root + "/d/f/g").c_str())));
    }
    for (const std::string& root : roots)
    {
        for (const char* spelling : {"/d", "//d", "/d/", "/d//", "//d//"})
        {
            const std::string path = root + spelling;
            SCOPED_TRACE(path);
            const core::string_ref ref(path.c_str(), path.size());
            std::set<core::string> listed;
            ASSERT_TRUE(ListDirectory(ref, kListFiles | kListDirectories | kListRecursive, listed, kListRelativeToBase, ref));
            std::vector<std::string> names;
            for (const core::string& name : listed)
                names.emplace_back(name.c_str());
            EXPECT_EQ(names, (std::vector<std::string>{"e", "f", "f/g"}));
        }
    }
    EXPECT_TRUE(DeleteFileOrDirectory(core::string_ref("mem:/listing-spelled")));
}
