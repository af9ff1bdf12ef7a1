/*
 * Builds archives in memory with ArchiveWriter, feeds them to ArchiveStorageConverter whole or in
 * pieces, and checks what it reports, holds and writes out again. Good archives go round: the
 * decoded stream's CRC is compared with that of the source nodes, and files made by
 * WriteArchiveFile are opened with ArchiveStorageReader and compared byte for byte. Damaged,
 * oversized or refused archives must give a negative Feed result, and several tests also look for
 * the logged reason. Sizes, block counts and heap peaks are checked too, so that a declared size
 * alone cannot make the converter hold much memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/utilities/Crc32.h"
#include "cmake/fuzz/SourceFile.h"
#include "core/utilities/tests/LogCapture.h"
#include "files/archives/ArchiveFormat.h"
#include "files/archives/ArchiveStorageConverter.h"
#include "files/archives/ArchiveWriter.h"
#include "files/serialization/ByteCursor.h"
#include "files/serialization/FileCacherRead.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "sdk/tests/HeapWatch.h"
#include "sdk/tests/TempFolder.h"

namespace
{
    // One file to put into an archive; the tests compare what they read back with these bytes.
    struct NodeData
    {
        const char* path;
        std::vector<uint8_t> bytes;
    };

    // The same nodes on each call, since the generator has a fixed seed. Tests rely on that when
    // they build an archive from one call and compare it with nodes of the same content. The third
    // node stays empty to cover a node of zero bytes.
    std::vector<NodeData> MakeNodes()
    {
        std::mt19937 random(11);
        std::vector<NodeData> nodes = { { "CAB-main", {} }, { "CAB-main.resS", {} }, { "empty", {} } };
        // Each 300 bytes are 200 of repeating text and 100 of noise, so codecs have something to
        // shrink, yet about 50,000 bytes stay incompressible and the stored blocks do not become
        // trivially small.
        for (size_t i = 0; i < 150000; ++i)
            nodes[0].bytes.push_back(i % 300 < 200 ? static_cast<uint8_t>("serialized "[i % 11]) : static_cast<uint8_t>(random()));
        for (size_t i = 0; i < 40000; ++i)
            nodes[1].bytes.push_back(static_cast<uint8_t>(i * 7));
        return nodes;
    }

    // Blocks are cut at 32 KiB, so the 150,000-byte node needs at least five of them and decoding
    // has to cross block boundaries. The checks are EXPECT because gtest's ASSERT macros return
    // without a value and cannot be used in a function that returns one.
    dynamic_array<uint8_t> MakeArchive(const std::vector<NodeData>& nodes, int compression, bool isProtected = false)
    {
        ArchiveWriter writer;
        writer.SetProtected(isProtected);
        for (const NodeData& node : nodes)
            EXPECT_TRUE(writer.AddNode(node.path, node.bytes.data(), node.bytes.size(), node.path[0] == 'C' ? 4u : 0u));
        dynamic_array<uint8_t> bytes;
        EXPECT_TRUE(writer.WriteToMemory(compression, 32 * 1024, bytes));
        return bytes;
    }

    // Records what the converter tells; refuses at the step it is told to.
    struct RecordingListener : ArchiveStorageConverterListener
    {
        // Kept in the order they came and compared as a whole list, so a step told twice, too
        // early or not at all fails the test.
        std::vector<std::string> calls;
        uint64_t headerSize = 0;
        bool refuseHeader = false;
        bool refuseDirectory = false;

        bool OnHeaderKnown(ArchiveStorageConverter&, uint64_t archiveSize) override
        {
            calls.push_back("header");
            headerSize = archiveSize;
            return !refuseHeader;
        }
        bool OnDirectoryKnown(ArchiveStorageConverter& converter) override
        {
            // The node count goes into the text, which shows that the nodes can already be read
            // when the directory is announced.
            calls.push_back("directory " + std::to_string(converter.GetNodes().size()));
            return !refuseDirectory;
        }
    };

    // Feeds the bytes in pieces of `piece`; answers the first negative result, else 0.
    int FeedInPieces(ArchiveStorageConverter& converter, const uint8_t* data, size_t size, size_t piece)
    {
        // The last piece is cut to what is left: 10 bytes in pieces of 4 go in as 4, 4 and 2.
        for (size_t at = 0; at < size; at += piece)
        {
            const int result = converter.Feed(data + at, std::min(piece, size - at));
            if (result < 0)
                return result;
        }
        return 0;
    }

    // One CRC over the nodes back to back in archive order, the value Finish gives for the decoded
    // stream. An empty node adds nothing to it, and swapping two nodes with content would change
    // it.
    uint32_t CrcOfNodes(const std::vector<NodeData>& nodes)
    {
        uint32_t crc = Crc32Begin();
        for (const NodeData& node : nodes)
            crc = Crc32Update(crc, node.bytes.data(), node.bytes.size());
        return Crc32Finish(crc);
    }
}

// Covers each compression with each piece size, then converts each archive to LZ4 and reads that
// back.
TEST(ArchiveStorageConverter, ArchivesFedInPiecesDecodeAndWriteAgain)
{
    const std::vector<NodeData> nodes = MakeNodes();
    const TempFolder folder;
    const std::string path = folder.path("converted");
    for (int compression : { kCompressionNone, kCompressionLzma, kCompressionLz4, kCompressionLz4HC })
    {
        const dynamic_array<uint8_t> archive = MakeArchive(nodes, compression);
        // Single bytes split each header field and the LZMA properties, 13 falls out of step with
        // the field sizes, and the archive's own size hands over all blocks in one call.
        for (size_t piece : { size_t(1), size_t(13), size_t(4096), archive.size() })
        {
            // A byte at a time is slow for the whole archive: the small pieces cover its first 70 KB.
            const size_t fed = piece == 1 ? std::min<size_t>(archive.size(), 70000) : archive.size();
            SCOPED_TRACE(testing::Message() << "compression " << compression << ", piece " << piece);
            RecordingListener listener;
            ArchiveStorageConverter converter(&listener);
            ASSERT_EQ(FeedInPieces(converter, archive.data(), fed, piece), 0);
            // Both steps are told exactly once, even when only a part of the archive was fed.
            EXPECT_EQ(listener.calls, (std::vector<std::string>{ "header", "directory 3" }));
            EXPECT_EQ(listener.headerSize, archive.size());
            EXPECT_EQ(converter.GetArchiveSize(), archive.size());
            if (fed < archive.size())
            {
                // Starts at 1 so that the 0 below proves Finish wrote it, and was not just left
                // alone.
                uint32_t crc = 1;
                EXPECT_FALSE(converter.Finish(crc));
                EXPECT_EQ(crc, 0u);
                EXPECT_LT(converter.GetProgress(), 1.0f);
                continue;
            }
            EXPECT_EQ(converter.GetProgress(), 1.0f);
            uint32_t crc = 0;
            ASSERT_TRUE(converter.Finish(crc));
            EXPECT_EQ(crc, CrcOfNodes(nodes));
            // The nodes hold 150,000 + 40,000 bytes, and the estimate may not fall below them even
            // if the archive came in smaller.
            EXPECT_GE(converter.GetEstimatedConvertedSize(), 190000u);
            // LZ4HC counts as different from LZ4 here, although both decode the same way.
            EXPECT_EQ(converter.CompressionDiffers(kCompressionLz4), compression != kCompressionLz4);
        }

        // Written again as LZ4, it reads back node for node.
        ArchiveStorageConverter converter;
        ASSERT_EQ(converter.Feed(archive.data(), archive.size()), 0);
        // Blocks of 64 KiB replace the 32 KiB ones that came in, so the writer has to cut the
        // stream anew. The path is shared by all four rounds, so later rounds also replace an
        // existing file.
        ASSERT_TRUE(WriteArchiveFile(converter, path.c_str(), kCompressionLz4, 64 * 1024));
        FileCacherRead file(path.c_str());
        ArchiveStorageReader reader;
        ASSERT_EQ(reader.Initialize(file, 0), ArchiveStorageReader::kOk);
        for (const NodeData& node : nodes)
        {
            const ArchiveNode* stored = reader.FindNode(node.path);
            ASSERT_NE(stored, nullptr) << node.path;
            EXPECT_EQ(stored->flags, node.path[0] == 'C' ? 4u : 0u);
            // For the empty node this is a read of zero bytes, which must succeed as well.
            std::vector<uint8_t> back(node.bytes.size());
            ASSERT_TRUE(reader.Read(stored->offset, back.data(), back.size()));
            EXPECT_EQ(back, node.bytes);
        }
    }
}

namespace
{
    // The entries directly in the folder, without going into subfolders. They are sorted because
    // readdir promises no order and the tests compare whole lists. A folder that cannot be opened
    // gives an empty list.
    std::vector<std::string> NamesIn(const std::string& folder)
    {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str()))
        {
            while (const dirent* entry = ::readdir(dir))
            {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.push_back(entry->d_name);
            }
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    bool WriteText(const std::string& path, const char* text)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        const bool ok = file != nullptr && std::fwrite(text, 1, std::strlen(text), file) == std::strlen(text);
        // The file is closed before `ok` is looked at, so a short write does not leak it. A
        // failing fclose counts as a failed write, because buffered bytes may reach the disk only
        // then.
        return file != nullptr && std::fclose(file) == 0 && ok;
    }
}

// Another writer of the same output (another download converting the same
// bundle) keeps its half-written temporary file; a failed write leaves none.
TEST(ArchiveStorageConverter, WritersOfOneOutputUseTemporaryFilesOfTheirOwn)
{
    const TempFolder scratch;
    const std::string folder = scratch.path();
    const std::string path = folder + "/out";
    // The plain temporary name next to the output, taken before the converter writes. A writer
    // that used this fixed name would overwrite or remove the file.
    const std::string others = path + ".tmp";
    const char inProgress[] = "another writer's bytes";
    ASSERT_TRUE(WriteText(others, inProgress));
    const dynamic_array<uint8_t> archive = MakeArchive(MakeNodes(), kCompressionLz4);
    ArchiveStorageConverter converter;
    ASSERT_EQ(converter.Feed(archive.data(), archive.size()), 0);

    ASSERT_TRUE(WriteArchiveFile(converter, path.c_str(), kCompressionNone, 64 * 1024));
    // The output has arrived and the only other name is the foreign file, so the converter's own
    // temporary file is gone.
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{ "out", "out.tmp" }));
    char back[sizeof(inProgress)] = {};
    FILE* file = std::fopen(others.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Asks for one byte more than the text has: 22 bytes back from a buffer of 23 shows that the
    // file did not grow, and the last zero stays as the terminator for the string compare.
    EXPECT_EQ(std::fread(back, 1, sizeof(back), file), sizeof(back) - 1);
    std::fclose(file);
    EXPECT_STREQ(back, inProgress);

    // The output is a folder that holds a file: the rename fails and the temporary file goes.
    const std::string blocked = folder + "/blocked";
    ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
    ASSERT_TRUE(WriteText(blocked + "/inside", "x"));
    {
        LogCapture log;
        EXPECT_FALSE(WriteArchiveFile(converter, blocked.c_str(), kCompressionNone, 64 * 1024));
        EXPECT_TRUE(log.Contains("Cannot write archive"));
    }
    // The failed write added no name. The file inside `blocked` is not listed, since only the top
    // level is read.
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{ "blocked", "out", "out.tmp" }));
}

// A bundle converted into a mounted storage lands there, as the same bytes a
// local write gives, and leaves no temporary file beside it.
TEST(ArchiveStorageConverter, ArchivesWrittenToAMountedStorageGoThroughIt)
{
    const TempFolder scratch;
    const std::string local = scratch.path("out");
    const dynamic_array<uint8_t> archive = MakeArchive(MakeNodes(), kCompressionLz4);
    ArchiveStorageConverter converter;
    ASSERT_EQ(converter.Feed(archive.data(), archive.size()), 0);
    ASSERT_TRUE(WriteArchiveFile(converter, local.c_str(), kCompressionLz4, 64 * 1024));
    FILE* file = std::fopen(local.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Larger than the output can get, as the nodes hold 190,000 bytes; the resize then trims it to
    // what was read.
    std::vector<uint8_t> expected(1 << 20);
    expected.resize(std::fread(expected.data(), 1, expected.size(), file));
    std::fclose(file);

    MemoryFileSystemHandler storage("convert-mem:/");
    GetFileSystem().MountHandler(storage);
    // Results are kept in variables and checked after RemoveHandler. A failing ASSERT returns from
    // the test at once and would leave `storage`, a local object, mounted after its end.
    const bool written = WriteArchiveFile(converter, "convert-mem:/out", kCompressionLz4, 64 * 1024);
    // One spare byte, so a stored file that is longer than the local one reads back longer and the
    // comparison fails, where an exact buffer would hide the extra bytes.
    std::vector<uint8_t> stored(expected.size() + 1);
    size_t read = 0;
    FileAccessor back;
    const bool opened = back.OpenPath("convert-mem:/out", kFileOpenRead);
    if (opened)
    {
        EXPECT_TRUE(back.Read(stored.size(), stored.data(), &read));
    }
    back.Close();
    dynamic_array<core::string> names;
    EXPECT_TRUE(GetFileSystem().Enumerate("convert-mem:/", names, kEnumerateFiles));
    GetFileSystem().RemoveHandler(storage);

    EXPECT_TRUE(written);
    ASSERT_TRUE(opened);
    stored.resize(read);
    EXPECT_EQ(stored, expected);
    // A single name means that no temporary file stayed in the storage either.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names[0].c_str(), "convert-mem:/out");
}

// Compression 42 is not one of the known types, so the write fails in the codec choice and not in
// a system call; the log must give that reason.
TEST(ArchiveStorageConverter, AWriteFailingWithoutASystemErrorSaysWhy)
{
    const TempFolder scratch;
    const std::string folder = scratch.path();
    const std::string path = folder + "/out";
    const dynamic_array<uint8_t> archive = MakeArchive(MakeNodes(), kCompressionLz4);
    ArchiveStorageConverter converter;
    ASSERT_EQ(converter.Feed(archive.data(), archive.size()), 0);
    {
        LogCapture log;
        // An error left over from earlier calls must not be reported as the cause.
        errno = ENOTTY;
        EXPECT_FALSE(WriteArchiveFile(converter, path.c_str(), 42, 64 * 1024));
        EXPECT_TRUE(log.Contains("cannot be compressed with compression 42"));
        EXPECT_FALSE(log.Contains(std::strerror(ENOTTY)));
    }
    // Neither an output nor a temporary file is left behind.
    EXPECT_TRUE(NamesIn(folder).empty());
}

// Each case damages a fresh copy of a good archive in one place, so the failure can be put down to
// that change.
TEST(ArchiveStorageConverter, DamagedArchivesFailWithoutDecodingPastThem)
{
    const std::vector<NodeData> nodes = MakeNodes();
    struct Case
    {
        const char* name;
        int compression;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*damage)(dynamic_array<uint8_t>& archive);
    };
    // The offsets follow the header: the archive size is the 8 bytes at 16, the directory size the
    // 4 bytes at 24, and the directory starts at 32 with its block count. The byte 100 before the
    // end lies in the stored data of the last block.
    const Case cases[] = {
        { "signature", kCompressionLz4, [](dynamic_array<uint8_t>& a) { a[1] ^= 0x5a; } },
        { "archive size smaller than the header", kCompressionLz4,
          [](dynamic_array<uint8_t>& a) { const uint64_t size = 10; std::memcpy(a.data() + 16, &size, 8); } },
        { "directory larger than the archive", kCompressionLz4,
          [](dynamic_array<uint8_t>& a) { const uint32_t size = 0xfffffff0u; std::memcpy(a.data() + 24, &size, 4); } },
        // Gathered whole before it is read: as large as the converter would spool, it waits for no bytes.
        { "directory larger than the converter holds", kCompressionLz4,
          [](dynamic_array<uint8_t>& a) {
              // The archive claims 1 TiB so that the directory still fits inside it. Otherwise the
              // case would fail for a directory larger than the archive and not reach the
              // converter's own limit.
              const uint64_t archiveSize = uint64_t{1} << 40;
              const uint32_t directorySize = static_cast<uint32_t>(kMaxConvertedArchiveBytes + 1);
              std::memcpy(a.data() + 16, &archiveSize, 8);
              std::memcpy(a.data() + 24, &directorySize, 4);
          } },
        { "block count past the directory", kCompressionLz4,
          [](dynamic_array<uint8_t>& a) { const uint32_t count = 0x10000000u; std::memcpy(a.data() + 32, &count, 4); } },
        { "lz4 block", kCompressionLz4, [](dynamic_array<uint8_t>& a) { a[a.size() - 100] ^= 0x5a; } },
        { "lzma block", kCompressionLzma, [](dynamic_array<uint8_t>& a) { a[a.size() - 100] ^= 0x5a; } },
        { "trailing byte", kCompressionLz4, [](dynamic_array<uint8_t>& a) { a.push_back(0); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dynamic_array<uint8_t> archive = MakeArchive(nodes, c.compression);
        c.damage(archive);
        LogCapture log;
        ArchiveStorageConverter converter;
        EXPECT_LT(FeedInPieces(converter, archive.data(), archive.size(), 1000), 0);
        EXPECT_TRUE(log.Contains("Cannot convert archive"));
        // Once failed it stays failed.
        EXPECT_LT(converter.Feed(archive.data(), 1), 0);
        uint32_t crc = 0;
        EXPECT_FALSE(converter.Finish(crc));
        // A failed converter must not write at all; the folder does not exist, so nothing could be
        // left on disk.
        EXPECT_FALSE(WriteArchiveFile(converter, "/nonexistent/never-written", kCompressionLz4, 1024));
    }

    const dynamic_array<uint8_t> archive = MakeArchive(nodes, kCompressionLz4);
    // Refusing the header must end the feed before the directory is announced, hence one call. In
    // the second round the header is accepted and the directory refused, hence two.
    for (bool refuseHeader : { true, false })
    {
        RecordingListener listener;
        listener.refuseHeader = refuseHeader;
        listener.refuseDirectory = true;
        LogCapture log;
        ArchiveStorageConverter converter(&listener);
        EXPECT_LT(converter.Feed(archive.data(), archive.size()), 0);
        EXPECT_EQ(listener.calls.size(), refuseHeader ? 1u : 2u);
    }
}

// Bytes the archive's size covers after its last block are ignored by the
// reader, so the converter takes them too (an archive padded by its writer).
TEST(ArchiveStorageConverter, PaddingAfterTheLastBlockConvertsAsItReads)
{
    const std::vector<NodeData> nodes = MakeNodes();
    // The 5000 bytes are longer than the 1000-byte pieces below, so some calls bring nothing but
    // padding.
    for (size_t padding : { size_t(1), size_t(15), size_t(5000) })
    {
        dynamic_array<uint8_t> archive = MakeArchive(nodes, kCompressionLz4);
        archive.resize(archive.size() + padding, 0);
        const uint64_t archiveSize = archive.size();
        // The header has to cover the padding; without this the extra bytes would lie past the
        // archive's size and be refused, as in the trailing byte case.
        std::memcpy(archive.data() + 16, &archiveSize, 8);
        for (size_t piece : { size_t(1000), archive.size() })
        {
            SCOPED_TRACE(testing::Message() << "padding " << padding << ", piece " << piece);
            ArchiveStorageReader reader;
            MemoryCacheReader memory(archive.data(), archive.size());
            // The reader is the measure here: it opens the same bytes, so the converter has to
            // take them too.
            ASSERT_EQ(reader.Initialize(memory, 0), ArchiveStorageReader::kOk);

            ArchiveStorageConverter converter;
            ASSERT_EQ(FeedInPieces(converter, archive.data(), archive.size(), piece), 0);
            uint32_t crc = 0;
            ASSERT_TRUE(converter.Finish(crc));
            EXPECT_EQ(crc, CrcOfNodes(nodes));
            // Still no byte past the size the header gives.
            EXPECT_LT(converter.Feed(archive.data(), 1), 0);
        }
    }
}

// 307 KB of LZMA whose directory declares 2 GiB: refused before a block is decoded.
TEST(ArchiveStorageConverter, ArchivesDeclaringMoreThanTheLimitAreRefused)
{
    const std::string bomb = ReadSourceFile("files/fuzz/repro/files_archive_fuzzer/arc_lzma_bomb_2GiB.bin");
    ASSERT_FALSE(bomb.empty());
    LogCapture log;
    ArchiveStorageConverter converter;
    EXPECT_LT(FeedInPieces(converter, reinterpret_cast<const uint8_t*>(bomb.data()), bomb.size(), 4096), 0);
    EXPECT_TRUE(log.Contains("larger than the converter holds"));
    // The estimate is known from the directory and stays readable after the refusal.
    EXPECT_GT(converter.GetEstimatedConvertedSize(), kMaxConvertedArchiveBytes);
    // Zero means that no block buffer was ever set up, so the refusal came before any decoding.
    EXPECT_EQ(converter.GetLargestBlockBuffer(), 0u);
}

// The same 2 GiB bomb, as the heap sees it: the converter refuses it holding
// little more than its directory, and a reader opening it reads its node a
// block at a time, holding one decoded block and its decoder whatever the node claims.
TEST(ArchiveStorageConverter, TheBombHoldsAtMostABlockConvertedOrRead)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    const std::string bomb = ReadSourceFile("files/fuzz/repro/files_archive_fuzzer/arc_lzma_bomb_2GiB.bin");
    ASSERT_FALSE(bomb.empty());
    {
        LogCapture log;
        ArchiveStorageConverter converter;
        ASSERT_TRUE(HeapWatch::Start());
        EXPECT_LT(FeedInPieces(converter, reinterpret_cast<const uint8_t*>(bomb.data()), bomb.size(), 4096), 0);
        HeapWatch::Stop();
        // Under 1 MiB, although the input claims 2 GiB and is itself about 307 KB.
        EXPECT_LT(HeapWatch::Peak(), int64_t{1} << 20);
    }
    MemoryCacheReader source(bomb.data(), bomb.size());
    ArchiveStorageReader reader;
    ASSERT_EQ(reader.Initialize(source, 0), ArchiveStorageReader::kOk);
    ASSERT_EQ(reader.GetNodes().size(), 1u);
    ArchiveNodeCacher cacher(reader, reader.GetNodes()[0]);
    std::vector<uint8_t> piece(64 * 1024);
    ASSERT_TRUE(HeapWatch::Start());
    // Three blocks, read as a serialized file reads: in pieces, across block boundaries.
    bool read = true;
    // Stops at the first failed read through `read` instead of an ASSERT, which would leave the
    // test with the heap watch still running.
    for (uint64_t at = 0; read && at < 3 * uint64_t{archive::kMaxBlockSize}; at += piece.size())
        read = cacher.DirectRead(piece.data(), static_cast<size_t>(at), piece.size());
    HeapWatch::Stop();
    EXPECT_TRUE(read);
    // Room for two blocks of the largest size, one decoded and one for the decoder's memory, plus
    // 1 MiB for the rest. The bound does not depend on the size the node claims.
    EXPECT_LT(HeapWatch::Peak(), 2 * int64_t{archive::kMaxBlockSize} + (int64_t{1} << 20));
}

// No LZ4 block that decodes to 1 KiB takes more than LZ4_compressBound(1 KiB)
// stored bytes; one declaring 64 MiB would have them all held until its last
// byte arrives. It is refused once the directory is read, before its bytes.
TEST(ArchiveStorageConverter, Lz4BlocksStoredLargerThanTheyCanBeAreRefused)
{
    // 64 MiB, against the 1024 + 1024 / 255 + 16 = 1044 bytes that LZ4_compressBound allows for 1
    // KiB.
    constexpr uint32_t kStored = 64u << 20;
    for (int compression : { kCompressionLz4, kCompressionLz4HC })
    {
        SCOPED_TRACE(compression);
        dynamic_array<uint8_t> directory;
        ByteAppender dir(directory);
        // Written by hand, since the writer compresses real data and would not produce such sizes.
        // First comes one block entry of 1024 decoded and kStored stored bytes, then one node of
        // 1024 bytes at offset 0 named "a": 16 + 29 = 45 bytes in all.
        dir.Write(uint32_t(1));
        dir.Write(uint32_t(1024));
        dir.Write(kStored);
        dir.Write(uint16_t(compression));
        dir.Write(uint16_t(0));
        dir.Write(uint32_t(1));
        dir.Write(uint64_t(0));
        dir.Write(uint64_t(1024));
        dir.Write(uint32_t(0));
        dir.Write(uint32_t(1));
        dir.WriteBytes("a", 1);
        dynamic_array<uint8_t> head;
        ByteAppender file(head);
        file.WriteBytes(archive::kSignature, 8);
        file.Write(archive::kFormatVersion);
        file.Write(uint32_t(0));
        // Counts the stored bytes that are never supplied, so the sizes agree with each other and
        // only the LZ4 bound is left to refuse the archive.
        file.Write(uint64_t(archive::kHeaderSize + directory.size() + kStored));
        file.Write(uint32_t(directory.size()));
        file.Write(uint32_t(0));
        file.WriteBytes(directory.data(), directory.size());

        LogCapture log;
        ArchiveStorageConverter converter;
        // Just the header and directory are fed, so the refusal cannot depend on block data.
        EXPECT_LT(converter.Feed(head.data(), head.size()), 0);
        // Bytes that would belong to the block; the converter has already failed and must not
        // begin to gather them.
        const std::vector<uint8_t> stored(4096, 0x11);
        EXPECT_LT(converter.Feed(stored.data(), stored.size()), 0);
        EXPECT_TRUE(log.Contains("Cannot convert archive"));
    }
}

// Each block costs a directory entry and a table entry of every reader (and of
// the converter as it writes), so a block size of 1 turned 64 KiB into 65,536
// blocks (256 MiB into 268 million). Blocks below the writers' floor are cut
// at the floor; sizes above it are kept.
TEST(ArchiveStorageConverter, TinyBlockSizesAreRaisedToTheWritersFloor)
{
    constexpr size_t kSize = 64 * 1024;
    const std::vector<NodeData> nodes = { { "CAB-main", std::vector<uint8_t>(kSize, 7) } };
    const TempFolder folder;
    const std::string path = folder.path("converted");
    // Below the floor, just below it, exactly at it, and a free size that does not divide 64 KiB
    // evenly.
    for (const uint32_t blockSize : { 1u, archive::kMinWrittenBlockSize - 1, archive::kMinWrittenBlockSize, 1000u })
    {
        SCOPED_TRACE(blockSize);
        const size_t cut = std::max(blockSize, archive::kMinWrittenBlockSize);
        // Rounds up, so a last partial block counts: cut at 1000, (65536 + 999) / 1000 gives 66,
        // which is 65 full blocks and one of 536 bytes.
        const size_t expectedBlocks = (kSize + cut - 1) / cut;

        ArchiveWriter writer;
        ASSERT_TRUE(writer.AddNode(nodes[0].path, nodes[0].bytes.data(), kSize, 4u));
        dynamic_array<uint8_t> written;
        ASSERT_TRUE(writer.WriteToMemory(kCompressionLz4, blockSize, written));
        MemoryCacheReader writtenSource(written.data(), written.size());
        ArchiveStorageReader writtenReader;
        ASSERT_EQ(writtenReader.Initialize(writtenSource, 0), ArchiveStorageReader::kOk);
        EXPECT_EQ(writtenReader.GetBlocks().size(), expectedBlocks);

        ArchiveStorageConverter converter;
        ASSERT_EQ(converter.Feed(written.data(), written.size()), 0);
        // The floor is checked a second time here, because WriteArchiveFile is given the block
        // size by its caller just as ArchiveWriter is.
        ASSERT_TRUE(WriteArchiveFile(converter, path.c_str(), kCompressionNone, blockSize));
        FileCacherRead file(path.c_str());
        ArchiveStorageReader reader;
        ASSERT_EQ(reader.Initialize(file, 0), ArchiveStorageReader::kOk);
        EXPECT_EQ(reader.GetBlocks().size(), expectedBlocks);
        std::vector<uint8_t> back(kSize);
        ASSERT_TRUE(reader.Read(0, back.data(), back.size()));
        EXPECT_TRUE(back == nodes[0].bytes);
    }
}

// Bytes no compression shrinks, packed in few large blocks: written again in
// smaller blocks, stored or compressed, the archive lists more blocks than
// it did, and the estimate still bounds its size.
TEST(ArchiveStorageConverter, EstimatesBoundWhatIsWrittenInAnyBlockSize)
{
    std::mt19937 random(5);
    std::vector<uint8_t> bytes(64 * 1024);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddNode("CAB-noise", bytes.data(), bytes.size(), 4u));
    dynamic_array<uint8_t> written;
    ASSERT_TRUE(writer.WriteToMemory(kCompressionNone, archive::kMaxBlockSize, written));
    ArchiveStorageConverter converter;
    // Fed once and then written eight times below: writing does not use up the decoded stream.
    ASSERT_EQ(converter.Feed(written.data(), written.size()), 0);

    const TempFolder folder;
    const std::string path = folder.path("converted");
    for (const int compression : { kCompressionNone, kCompressionLz4 })
    {
        for (const uint32_t blockSize : { 1u, archive::kMinWrittenBlockSize, 4096u, archive::kMaxBlockSize })
        {
            SCOPED_TRACE(testing::Message() << "compression " << compression << ", block size " << blockSize);
            ASSERT_TRUE(WriteArchiveFile(converter, path.c_str(), compression, blockSize));
            struct stat status;
            ASSERT_EQ(::stat(path.c_str(), &status), 0);
            // The estimate takes neither block size nor compression, so one number has to bound
            // all eight files, including those with the most directory entries.
            EXPECT_LE(static_cast<uint64_t>(status.st_size), converter.GetEstimatedConvertedSize());
        }
    }
}

// A 24 MiB stream in 64 KiB blocks: the converter holds one block at a time,
// whatever the archive's size, and still writes the whole stream out again.
TEST(ArchiveStorageConverter, MemoryStaysBoundedByOneBlock)
{
    constexpr uint32_t kBlockSize = 64 * 1024;
    std::vector<uint8_t> bytes(24u << 20);
    std::mt19937 random(5);
    // In each 64 bytes, 48 repeat one value and 16 are noise. Blocks shrink but not to nothing,
    // and the repeated value changes every 4096 bytes, so misplaced blocks would show.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 64 < 48 ? static_cast<uint8_t>(i / 4096) : static_cast<uint8_t>(random());
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddNode("CAB-large", bytes.data(), bytes.size(), 4u));
    dynamic_array<uint8_t> archive;
    ASSERT_TRUE(writer.WriteToMemory(kCompressionLz4, kBlockSize, archive));

    ArchiveStorageConverter converter;
    // Pieces of 100,000 bytes do not line up with the blocks, so a call may end one block and
    // start others.
    ASSERT_EQ(FeedInPieces(converter, archive.data(), archive.size(), 100000), 0);
    uint32_t crc = 0;
    ASSERT_TRUE(converter.Finish(crc));
    EXPECT_EQ(crc, Crc32Finish(Crc32Update(Crc32Begin(), bytes.data(), bytes.size())));
    EXPECT_GE(converter.GetLargestBlockBuffer(), kBlockSize);
    // Twice the block size leaves room for a buffer that grows in steps, yet is far below the 384
    // blocks of the stream.
    EXPECT_LE(converter.GetLargestBlockBuffer(), 2 * kBlockSize);
    uint8_t tail[2] = {};
    // The last two bytes are the furthest valid read; starting one byte later, the same length
    // runs past the end and must fail.
    EXPECT_TRUE(converter.ReadDecoded(bytes.size() - 2, tail, 2));
    EXPECT_EQ(tail[1], bytes.back());
    EXPECT_FALSE(converter.ReadDecoded(bytes.size() - 1, tail, 2));
    // Offset plus size wraps to 0 here, so a range check on the plain sum would let it through.
    EXPECT_FALSE(converter.ReadDecoded(UINT64_MAX, tail, 1));

    // Written again in other blocks, every byte reads back.
    const TempFolder folder;
    const std::string path = folder.path("converted");
    ASSERT_TRUE(WriteArchiveFile(converter, path.c_str(), kCompressionLz4HC, 1u << 20));
    FileCacherRead file(path.c_str());
    ArchiveStorageReader reader;
    ASSERT_EQ(reader.Initialize(file, 0), ArchiveStorageReader::kOk);
    // 24 MiB cut at 1 MiB gives 24 blocks in place of the 384 that were fed.
    EXPECT_EQ(reader.GetBlocks().size(), 24u);
    const ArchiveNode* stored = reader.FindNode("CAB-large");
    ASSERT_NE(stored, nullptr);
    std::vector<uint8_t> back(bytes.size());
    ASSERT_TRUE(reader.Read(stored->offset, back.data(), back.size()));
    EXPECT_TRUE(back == bytes);
}
