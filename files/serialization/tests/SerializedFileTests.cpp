/*
 * Checks that serialized files read back as written, that damaged or overclaiming ones are
 * refused, and that a failed atomic write keeps the old file. Write turns an object into bytes and
 * BuildTree into a type tree, SerializedFileWriter packs both, and a SerializedFile reads the
 * result from memory, a file system or a synthetic source. Several refusal tests overwrite fields
 * of a good file at fixed offsets, so they depend on the stored layout: a 40-byte header, 24-byte
 * tree nodes and 24-byte object entries. A change to that layout has to be followed here.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/memory/MemorySetup.h"
#include "core/utilities/tests/LogCapture.h"
#include "core/utilities/FileUtilities.h"
#include "files/filesystem/AtomicFileWrite.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "files/serialization/ByteCursor.h"
#include "files/serialization/FileCacherRead.h"
#include "files/serialization/tests/FirstBlockOnlySource.h"
#include "files/serialization/SerializedFileWriter.h"
#include "files/serialization/tests/SampleTypes.h"
#include "files/serialization/tests/ZeroFilledSource.h"
#include "sdk/tests/HeapWatch.h"
#include "sdk/tests/TempFolder.h"

using namespace sample;

namespace
{
// The tests store their objects under this one class id, so what tells two layouts apart is the
// tree and not the id.
constexpr int32_t kSampleClassID = 114;

// A file with three Sample objects (path ids 1, 5, 9) whose references point at an external file.
dynamic_array<uint8_t> MakeFile(bool bigEndian = false)
{
    SerializedFileWriter writer;
    Sample sample = MakeSample();
    TypeTree tree;
    BuildTree(sample, tree);
    const uint32_t type = writer.AddType(kSampleClassID, tree);
    EXPECT_EQ(writer.AddType(kSampleClassID, tree), type) << "an equal tree is stored once";
    // File ids of externals start at 1, and adding the same path again returns the id it already
    // has.
    EXPECT_EQ(writer.AddExternal("library/other"), 1);
    EXPECT_EQ(writer.AddExternal("library/other"), 1);
    writer.SetBigEndian(bigEndian);
    // The ids go in unsorted, yet the finished table begins with id 1 at data start 0, which
    // ObjectTableFaultsAreRefused relies on to find it.
    for (int64_t pathID : {9, 1, 5})
    {
        // The count carries the path id, so a read that lands on another object's bytes fails the
        // comparison in ExpectReadsBack.
        sample.m_Count = static_cast<int32_t>(pathID);
        // AddObject takes finished bytes, so the object data has to be swapped here to match the
        // byte order given to SetBigEndian.
        dynamic_array<uint8_t> data = Write(sample, bigEndian ? static_cast<uint32_t>(kSwapEndianess) : 0u);
        EXPECT_TRUE(writer.AddObject(pathID, type, data.data(), data.size()));
    }
    // Refused in turn are an id already in use, id 0, and a type index that AddType did not
    // return. None of them may leave an entry: ExpectReadsBack wants exactly three objects.
    EXPECT_FALSE(writer.AddObject(5, type, nullptr, 0));
    EXPECT_FALSE(writer.AddObject(0, type, nullptr, 0));
    EXPECT_FALSE(writer.AddObject(77, type + 1, nullptr, 0));
    dynamic_array<uint8_t> bytes;
    writer.WriteToMemory(bytes);
    return bytes;
}

// Reads each object twice, once with the streamed pass that trusts the layout and once with the
// pass that checks the stored tree. Both must give the same data. The file's cacher has to be
// alive still, because object bytes are fetched only now and not in InitializeRead.
void ExpectReadsBack(SerializedFile& file)
{
    ASSERT_EQ(file.ObjectCount(), 3u);
    EXPECT_EQ(file.ExternalCount(), 1u);
    EXPECT_STREQ(file.External(1).c_str(), "library/other");
    // Id 2 lies between stored ids, so a lookup that settles for the nearest entry would show
    // here.
    EXPECT_EQ(file.FindObject(2), nullptr);
    for (int64_t pathID : {1, 5, 9})
    {
        SCOPED_TRACE(pathID);
        Sample expected = MakeSample();
        expected.m_Count = static_cast<int32_t>(pathID);

        StreamedBinaryRead streamed;
        ASSERT_TRUE(file.BeginStreamedRead(pathID, streamed));
        Sample fast;
        fast.Transfer(streamed);
        EXPECT_FALSE(streamed.HasError());
        // EndReading returns the bytes consumed. Equality with the stored size proves that the
        // pass neither stopped early nor ran into the next object.
        EXPECT_EQ(streamed.EndReading(), file.FindObject(pathID)->byteSize);
        ExpectSameData(expected, fast);

        SafeBinaryRead safe;
        ASSERT_TRUE(file.BeginSafeRead(pathID, safe));
        Sample checked;
        checked.Transfer(safe);
        EXPECT_FALSE(safe.HasError());
        safe.EndReading();
        ExpectSameData(expected, checked);
    }
}
}

TEST(SerializedFile, RoundTripsThroughDiskInEitherByteOrder)
{
    const TempFolder folder;
    // Both rounds use the same path, so the second also replaces an existing file.
    for (bool bigEndian : {false, true})
    {
        SCOPED_TRACE(bigEndian);
        dynamic_array<uint8_t> bytes = MakeFile(bigEndian);
        const core::string path(folder.path("roundtrip.serialized").c_str());
        ASSERT_TRUE(WriteFileAtomically(path.c_str(), bytes.data(), bytes.size()));
        // A small block size makes object reads cross blocks.
        FileCacherRead cacher(path.c_str(), 64);
        ASSERT_TRUE(cacher.IsOpen());
        SerializedFile file;
        ASSERT_TRUE(file.InitializeRead(cacher)) << file.GetError();
        // The byte order is learned from the file itself; the reader is not told which one to
        // expect.
        EXPECT_EQ(file.IsBigEndian(), bigEndian);
        ExpectReadsBack(file);
    }
}

TEST(SerializedFile, OlderTypeTreeReadsIntoTheCurrentClass)
{
    // Only the name and the speed are set, the speed as an integer 4 that must arrive as the float
    // 4.0.
    SampleV1 old;
    old.m_Name = "v1";
    old.m_Speed = 4;
    TypeTree oldTree;
    BuildTree(old, oldTree);
    SerializedFileWriter writer;
    const uint32_t type = writer.AddType(kSampleClassID, oldTree);
    dynamic_array<uint8_t> data = Write(old);
    ASSERT_TRUE(writer.AddObject(3, type, data.data(), data.size()));
    dynamic_array<uint8_t> bytes;
    writer.WriteToMemory(bytes);

    MemoryCacheReader cacher(bytes.data(), bytes.size());
    SerializedFile file;
    ASSERT_TRUE(file.InitializeRead(cacher));
    Sample current;
    TypeTree currentTree;
    BuildTree(current, currentTree);
    // Makes sure the two trees really differ; with equal trees the read below would not exercise
    // any conversion.
    EXPECT_FALSE(file.TypeOf(*file.FindObject(3)).typeTree.Equals(currentTree));
    SafeBinaryRead safe;
    ASSERT_TRUE(file.BeginSafeRead(3, safe));
    current.Transfer(safe);
    EXPECT_FALSE(safe.HasError());
    EXPECT_STREQ(current.m_Name.c_str(), "v1");
    EXPECT_EQ(current.m_Speed, 4.0f);
    // The old tree has no m_Added, so the member keeps the -1 of its initializer.
    EXPECT_EQ(current.m_Added, -1);
    // Set at the end of Sample::Transfer, which shows that the stored version reached the
    // transfer.
    EXPECT_TRUE(current.m_ConvertedFromV1);
}

TEST(SerializedFile, OneClassStoredWithTwoLayoutsKeepsEachObjectsOwnTree)
{
    // Script components of different scripts share a class id but not a layout.
    SampleV1 old;
    old.m_Name = "old";
    old.m_Speed = 2;
    Sample current = MakeSample();
    TypeTree oldTree;
    TypeTree currentTree;
    BuildTree(old, oldTree);
    BuildTree(current, currentTree);
    SerializedFileWriter writer;
    const uint32_t oldType = writer.AddType(kSampleClassID, oldTree);
    const uint32_t currentType = writer.AddType(kSampleClassID, currentTree);
    // Equal trees share a type, as MakeFile checks, but the same class id with another tree has to
    // get a type of its own.
    EXPECT_NE(oldType, currentType);
    const dynamic_array<uint8_t> oldData = Write(old);
    const dynamic_array<uint8_t> currentData = Write(current);
    ASSERT_TRUE(writer.AddObject(1, oldType, oldData.data(), oldData.size()));
    ASSERT_TRUE(writer.AddObject(2, currentType, currentData.data(), currentData.size()));
    dynamic_array<uint8_t> bytes;
    writer.WriteToMemory(bytes);

    MemoryCacheReader cacher(bytes.data(), bytes.size());
    SerializedFile file;
    ASSERT_TRUE(file.InitializeRead(cacher)) << file.GetError();
    // Merging by class id would leave one type here, and one of the two objects would then be read
    // with the wrong tree.
    ASSERT_EQ(file.TypeCount(), 2u);
    EXPECT_TRUE(file.TypeOf(*file.FindObject(1)).typeTree.Equals(oldTree));
    EXPECT_TRUE(file.TypeOf(*file.FindObject(2)).typeTree.Equals(currentTree));
    for (int64_t pathID : {1, 2})
    {
        Sample read;
        SafeBinaryRead safe;
        ASSERT_TRUE(file.BeginSafeRead(pathID, safe));
        read.Transfer(safe);
        EXPECT_FALSE(safe.HasError()) << pathID;
        // Object 1 goes through the conversion from the old layout and object 2 through its own
        // tree, both from one open file.
        EXPECT_STREQ(read.m_Name.c_str(), pathID == 1 ? "old" : current.m_Name.c_str()) << pathID;
    }
}

TEST(SerializedFile, RefusesBrokenFiles)
{
    const dynamic_array<uint8_t> good = MakeFile();
    // Returns a changed copy, so each case starts from the same good bytes and differs from them
    // in one place.
    auto patch = [&](size_t offset, const void* value, size_t size) {
        dynamic_array<uint8_t> bytes(good);
        std::memcpy(bytes.data() + offset, value, size);
        return bytes;
    };
    const uint32_t huge = 0x7fffffff;
    // The value is 0xFFFFFFFFFFFFFFF7. Adding the 40 header bytes wraps around to 31, so a bounds
    // check that merely adds would let it pass. Its low four bytes, 0xFFFFFFF7, serve as the name
    // offset in the last case.
    const uint64_t hugeOffset = ~uint64_t(0) - 8;
    const uint8_t badLevel = 9;
    const uint8_t badOrder = 7;
    // The first type's first node begins at 40 + 4 + 12; its level byte is 2 further.
    const size_t firstNode = SerializedFile::kHeaderSize + 4 + 12;
    struct Case
    {
        const char* what;
        dynamic_array<uint8_t> bytes;
    };
    dynamic_array<uint8_t> truncated(good);
    // One byte less than the file size recorded in the header, with everything else intact.
    truncated.resize_uninitialized(good.size() - 1);
    const uint32_t one = 1;
    // Gives node `to` the field name of node `from` (the type name with `fromType`).
    auto rename = [&](size_t to, size_t from, bool fromType) {
        // A node holds its type name offset at +4 and its field name offset at +8. rename(3, 4,
        // false) copies the four bytes at 56 + 96 + 8 = 160 to 56 + 72 + 8 = 136, so the size
        // child is called data. Copying an offset that is already in the file keeps it valid, so
        // only the name is wrong.
        return patch(firstNode + to * 24 + 8, good.data() + firstNode + from * 24 + (fromType ? 4 : 8), 4);
    };
    dynamic_array<uint8_t> nulInExternal(good);
    uint8_t* external = static_cast<uint8_t*>(memmem(nulInExternal.data(), nulInExternal.size(), "library/other", 13));
    ASSERT_NE(external, nullptr);
    // Index 7 is the slash. The stored length stays 13, so the path still fits and only its
    // content is at fault.
    external[7] = 0;
    // The header offsets used here are 12 for the byte order, 13 to 15 for reserved bytes, 16 for
    // the metadata size and 24 for the data offset. The metadata starts at 40 with the type count;
    // the first type's node count follows at 48 and its string size at 52.
    const Case cases[] = {
        {"reserved header byte set", patch(13, &one, 1)},
        {"last reserved header byte set", patch(15, &one, 1)},
        {"reserved word of a node set", patch(firstNode + 20, &one, 4)},
        // Nodes: Base, m_Name, its Array, size, data.
        {"root not named Base", rename(0, 0, true)},
        {"array size child misnamed", rename(3, 4, false)},
        {"array data child misnamed", rename(4, 3, false)},
        {"NUL inside an external path", nulInExternal},
        {"wrong signature", patch(0, "XSERIAL", 7)},
        {"unknown byte order", patch(12, &badOrder, 1)},
        {"metadata size past the end", patch(16, &hugeOffset, 8)},
        {"data offset past the end", patch(24, &hugeOffset, 8)},
        {"file size mismatch", truncated},
        {"type count past the end", patch(40, &huge, 4)},
        {"node count past the end", patch(40 + 8, &huge, 4)},
        {"string size past the end", patch(40 + 12, &huge, 4)},
        {"node level jumps", patch(firstNode + 24 + 2, &badLevel, 1)},
        {"name offset outside the strings", patch(firstNode + 8, &huge, 4)},
        {"common name offset outside the table", patch(firstNode + 4, &hugeOffset, 4)},
    };
    // A refusal must also give a reason and leave no objects behind, even where parsing had
    // already got past the header.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MemoryCacheReader cacher(c.bytes.data(), c.bytes.size());
        SerializedFile file;
        EXPECT_FALSE(file.InitializeRead(cacher));
        EXPECT_STRNE(file.GetError(), "");
        EXPECT_EQ(file.ObjectCount(), 0u);
    }
    // Every prefix is refused.
    for (size_t keep = 0; keep < good.size(); keep += 7)
    {
        MemoryCacheReader cacher(good.data(), keep);
        SerializedFile file;
        EXPECT_FALSE(file.InitializeRead(cacher)) << keep;
    }
}

// A refused file answers as one never read: its byte order comes neither from
// the refused header nor from the file read before.
TEST(SerializedFile, RefusedFileLeavesNoByteOrderBehind)
{
    // Big-endian, because a byte order left behind by mistake would look the same as the default
    // for a little-endian file.
    const dynamic_array<uint8_t> good = MakeFile(true);
    dynamic_array<uint8_t> broken(good);
    // Far too many types in either byte order: swapped, the value reads as 0xFFFFFF7F. The header
    // before it stays valid, so the refusal comes after the byte order could be read.
    const uint32_t hugeTypeCount = 0x7fffffff;
    std::memcpy(broken.data() + SerializedFile::kHeaderSize, &hugeTypeCount, 4);
    MemoryCacheReader goodCacher(good.data(), good.size());
    MemoryCacheReader brokenCacher(broken.data(), broken.size());
    SerializedFile fresh;
    SerializedFile reused;
    ASSERT_TRUE(reused.InitializeRead(goodCacher));
    ASSERT_TRUE(reused.IsBigEndian());
    // The fresh file could only pick up the order from the refused header, the reused one also
    // from its earlier successful read.
    for (SerializedFile* file : {&fresh, &reused})
    {
        EXPECT_FALSE(file->InitializeRead(brokenCacher));
        EXPECT_FALSE(file->IsBigEndian());
        EXPECT_EQ(file->ReadFlags(), 0u);
    }
}

TEST(SerializedFile, ObjectTableFaultsAreRefused)
{
    const dynamic_array<uint8_t> good = MakeFile();
    MemoryCacheReader goodCacher(good.data(), good.size());
    SerializedFile parsed;
    // The unpatched file has to parse first, otherwise the refusals below would prove nothing.
    ASSERT_TRUE(parsed.InitializeRead(goodCacher));
    // Find the object table: the first entry holds path id 1 at data start 0.
    size_t table = 0;
    // An entry is the path id (8 bytes), data start (8), size (4) and type index (4). The search
    // moves byte by byte and copies with memcpy, since the position need not be aligned for a
    // 64-bit load.
    for (size_t at = 0; at + 16 <= good.size(); ++at)
    {
        int64_t pathID;
        uint64_t start;
        std::memcpy(&pathID, good.data() + at, 8);
        std::memcpy(&start, good.data() + at + 8, 8);
        if (pathID == 1 && start == 0)
        {
            table = at;
            break;
        }
    }
    // Zero stands for not found. It cannot be a real position, as the header is there.
    ASSERT_NE(table, 0u);
    struct Case
    {
        const char* what;
        size_t offset;
        uint64_t value;
        size_t size;
    };
    // Offsets are relative to the first entry, so table + 24 is the second entry's path id,
    // changed from 5 to 1. Type index 1 is out of range because the file has a single type. A size
    // of 0 marks the last case, whose offset and value are not used.
    const Case cases[] = {
        {"duplicate path id", table + 24, 1, 8},
        {"zero path id", table, 0, 8},
        {"misaligned data start", table + 8, 3, 8},
        {"data past the end", table + 8, 1 << 20, 8},
        {"size past the end", table + 16, 0xffffffff, 4},
        {"type index out of range", table + 20, 1, 4},
        {"external count past the end", good.size() - 1, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        dynamic_array<uint8_t> bytes(good);
        if (c.size != 0)
            std::memcpy(bytes.data() + c.offset, &c.value, c.size);
        else
        {
            // Point the external count at a length that runs past the metadata.
            const uint32_t count = 1000;
            // Three entries of 24 bytes put the external count 72 bytes after the start of the
            // table.
            size_t at = table + 3 * 24;
            std::memcpy(bytes.data() + at, &count, 4);
        }
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        SerializedFile file;
        EXPECT_FALSE(file.InitializeRead(cacher));
    }
}

// Every object's bytes are its own: a table whose entries shared bytes let a
// file make as many objects as it had entries from the same data, reading and
// holding far more than the file's size. Objects without bytes share none.
TEST(SerializedFile, ObjectsSharingDataBytesAreRefused)
{
    // Path ids 1, 2 and 3 of 16, 0 and 16 bytes: written at 0, 16 and 16.
    SerializedFileWriter writer;
    Sample sample = MakeSample();
    TypeTree tree;
    BuildTree(sample, tree);
    const uint32_t type = writer.AddType(kSampleClassID, tree);
    // The contents do not matter, because the test never reads an object, only the table.
    const uint8_t data[16] = {};
    ASSERT_TRUE(writer.AddObject(1, type, data, sizeof(data)));
    // An object without bytes takes no room, so object 3 starts at 16, the same place as object 2.
    ASSERT_TRUE(writer.AddObject(2, type, data, 0));
    ASSERT_TRUE(writer.AddObject(3, type, data, sizeof(data)));
    dynamic_array<uint8_t> good;
    ASSERT_TRUE(writer.WriteToMemory(good));
    // The table follows the type; its first entry holds path id 1 at data start 0.
    size_t table = 0;
    // The size is compared as well here, and the loop ends at the first match because table is
    // then no longer 0.
    for (size_t at = 0; at + 20 <= good.size() && table == 0; ++at)
    {
        int64_t pathID;
        uint64_t start;
        uint32_t size;
        std::memcpy(&pathID, good.data() + at, 8);
        std::memcpy(&start, good.data() + at + 8, 8);
        std::memcpy(&size, good.data() + at + 16, 4);
        if (pathID == 1 && start == 0 && size == 16)
            table = at;
    }
    ASSERT_NE(table, 0u);
    struct Case
    {
        const char* what;
        uint64_t starts[3];
        bool refused;
    };
    // Starts are listed for ids 1, 2 and 3, with sizes 16, 0 and 16. In "second half shared"
    // object 1 covers 0 to 16 and object 3 covers 8 to 24, so they share 8 to 16. In "stored in
    // another order" they cover 16 to 32 and 0 to 16 and share nothing. No range passes the 32
    // bytes of data, so overlap is the one possible reason to refuse.
    const Case cases[] = {
        {"as written", {0, 16, 16}, false},
        {"empty object inside another", {0, 8, 16}, false},
        {"empty object at the start of another", {0, 0, 16}, false},
        {"stored in another order", {16, 8, 0}, false},
        {"second half shared", {0, 16, 8}, true},
        {"same bytes", {0, 16, 0}, true},
        {"first moved onto the last", {16, 16, 16}, true},
        {"in another order, sharing", {8, 16, 0}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        dynamic_array<uint8_t> bytes(good);
        for (size_t entry = 0; entry < 3; ++entry)
            std::memcpy(bytes.data() + table + 24 * entry + 8, &c.starts[entry], 8);
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        SerializedFile file;
        LogCapture log;
        EXPECT_EQ(file.InitializeRead(cacher), !c.refused) << file.GetError();
        // The message is checked too, so a refusal for another reason, such as alignment, does not
        // pass as this one.
        EXPECT_EQ(log.Contains("objects sharing data bytes"), c.refused);
        EXPECT_EQ(file.ObjectCount(), c.refused ? 0u : 3u);
    }
}

// Zeros are valid metadata (no types, objects or externals) of any size, so only
// a limit stops a small archive from making the reader hold half a gigabyte of
// it: a claim past the limit is refused before a byte of it is read.
TEST(SerializedFile, MetadataPastTheLimitIsRefusedUnread)
{
    struct Case
    {
        uint64_t metadataSize;
        bool refused;
    };
    // The first two cases pin the limit to the byte: the exact size is accepted and one more is
    // refused.
    const Case cases[] = {
        {SerializedFile::kMaxMetadataSize, false},
        {SerializedFile::kMaxMetadataSize + 1, true},
        {512ull << 20, true},
        {uint64_t(1) << 40, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "metadata " << c.metadataSize);
        // Rounds the end of the metadata up to a multiple of 16. With 10 bytes of metadata, (40 +
        // 10 + 15) / 16 * 16 gives 64. The same value serves as the file size, since there is no
        // object data.
        const uint64_t dataOffset = (SerializedFile::kHeaderSize + c.metadataSize + 15) / 16 * 16;
        const dynamic_array<uint8_t> header = MakeSerializedFileHeader(c.metadataSize, dataOffset, dataOffset);
        ZeroFilledSource source(header.data(), SerializedFile::kHeaderSize, static_cast<size_t>(dataOffset));
        LogCapture log;
        SerializedFile file;
        EXPECT_EQ(file.InitializeRead(source), !c.refused) << file.GetError();
        if (c.refused)
        {
            EXPECT_TRUE(log.Contains("metadata larger than the reader's limit"));
            // Only the header was delivered, so the claim was judged before any metadata was
            // requested or held.
            EXPECT_EQ(source.Delivered(), SerializedFile::kHeaderSize);
        }
        else
        {
            // The padding up to the data offset is not read either.
            EXPECT_EQ(source.Delivered(), SerializedFile::kHeaderSize + c.metadataSize);
        }
    }
}

// The reader refuses a whole file for one external path with a NUL byte, so the
// writer gives such a path no file id and what it writes stays readable.
TEST(SerializedFile, ExternalPathsTheReaderRefusesGetNoFileID)
{
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL bytes, where a plain C string would end at the first one. The
    // lengths are 1, 14 and 14.
    for (const std::string_view path : {"\0"sv, "library/\0other"sv, "library/other\0"sv})
    {
        SCOPED_TRACE(testing::Message() << "length " << path.size());
        SerializedFileWriter writer;
        EXPECT_EQ(writer.AddExternal("library/kept"), 1);
        // A negative result is the refusal. The next path still gets id 2, so the refused one used
        // up no number.
        EXPECT_LT(writer.AddExternal(core::string_ref(path.data(), path.size())), 0);
        EXPECT_EQ(writer.AddExternal("library/next"), 2);
        dynamic_array<uint8_t> bytes;
        writer.WriteToMemory(bytes);
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        SerializedFile file;
        ASSERT_TRUE(file.InitializeRead(cacher)) << file.GetError();
        ASSERT_EQ(file.ExternalCount(), 2u);
        EXPECT_STREQ(file.External(1).c_str(), "library/kept");
        EXPECT_STREQ(file.External(2).c_str(), "library/next");
    }
}

// The writer refuses what the reader would refuse as a whole, rather than
// write a file that cannot be read back: metadata past the reader's limit (here
// one external path of that size) and a type tree the reader cannot take.
TEST(SerializedFile, FilesTheReaderWouldRefuseAreNotWritten)
{
    // Type, object and external counts and the path's length take 16 bytes.
    constexpr size_t kAtLimit = static_cast<size_t>(SerializedFile::kMaxMetadataSize) - 16;
    struct Case
    {
        const char* what;
        size_t externalLength;
        int treeDepth; // 0: no type; -1: a type with no nodes
        bool written;
    };
    // The depth is the level of the deepest node, so depth 64 is a chain of 65 nodes with levels 0
    // to 64.
    const Case cases[] = {
        {"metadata at the limit", kAtLimit, 0, true},
        {"metadata one byte past the limit", kAtLimit + 1, 0, false},
        {"a type with no nodes", 1, -1, false},
        {"a type nested as deep as a reader takes", 1, 64, true},
        {"a type nested deeper than a reader takes", 1, 65, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SerializedFileWriter writer;
        EXPECT_EQ(writer.AddExternal(std::string(c.externalLength, 'x').c_str()), 1);
        if (c.treeDepth != 0)
        {
            TypeTree tree;
            // With a depth of -1 the loop does not run and the tree stays without nodes.
            for (int level = 0; level <= c.treeDepth; ++level)
                tree.AddNode(static_cast<uint8_t>(level), level == 0 ? "Base" : "m_Inner", "Nested");
            // The type and the object are accepted even with an unreadable tree; the refusal comes
            // only from WriteToMemory.
            ASSERT_TRUE(writer.AddObject(1, writer.AddType(kSampleClassID, tree), nullptr, 0));
        }
        LogCapture log;
        dynamic_array<uint8_t> bytes;
        EXPECT_EQ(writer.WriteToMemory(bytes), c.written);
        if (!c.written)
        {
            // A refused write hands back no partial file.
            EXPECT_TRUE(bytes.empty());
            EXPECT_TRUE(log.Contains("Cannot write serialized file"));
            continue;
        }
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        SerializedFile file;
        ASSERT_TRUE(file.InitializeRead(cacher)) << file.GetError();
        EXPECT_EQ(file.External(1).size(), c.externalLength);
    }
}

namespace
{
// This struct and the two after it have a single field that begins with a count, so the four bytes
// stored by MakeClaimingFile are read as exactly that count.
struct ClaimedText
{
    DECLARE_SERIALIZE(ClaimedText)
    core::string text;
};
template<class TransferFunction>
void ClaimedText::Transfer(TransferFunction& transfer)
{
    TRANSFER(text);
}

struct ClaimedNumbers
{
    DECLARE_SERIALIZE(ClaimedNumbers)
    dynamic_array<int32_t> numbers;
};
template<class TransferFunction>
void ClaimedNumbers::Transfer(TransferFunction& transfer)
{
    TRANSFER(numbers);
}

struct ClaimedItems
{
    DECLARE_SERIALIZE(ClaimedItems)
    dynamic_array<Inner> items;
};
template<class TransferFunction>
void ClaimedItems::Transfer(TransferFunction& transfer)
{
    TRANSFER(items);
}

// A file whose one object claims `claimed` bytes and stores only a count of
// `count` at its start; the rest of the claim is not there to be read.
template<class T>
dynamic_array<uint8_t> MakeClaimingFile(uint32_t claimed, int32_t count, TypeTree& tree)
{
    T object;
    BuildTree(object, tree);
    SerializedFileWriter writer;
    const uint32_t type = writer.AddType(kSampleClassID, tree);
    // The object really holds only the four bytes of the count; the larger claim is patched in
    // afterwards.
    EXPECT_TRUE(writer.AddObject(1, type, &count, sizeof(count)));
    dynamic_array<uint8_t> bytes;
    EXPECT_TRUE(writer.WriteToMemory(bytes));
    uint64_t metadataSize = 0;
    uint64_t dataOffset = 0;
    std::memcpy(&metadataSize, bytes.data() + 16, 8);
    std::memcpy(&dataOffset, bytes.data() + 24, 8);
    // The object table's one entry lies before the external count that ends the metadata.
    const size_t entry = static_cast<size_t>(SerializedFile::kHeaderSize + metadataSize) - 4 - 24;
    // The size field lies at +16 of the entry.
    std::memcpy(bytes.data() + entry + 16, &claimed, 4);
    // The header's file size has to grow with the claim, or InitializeRead would refuse the file
    // as a mismatch before any object is read.
    const uint64_t fileSize = dataOffset + claimed;
    std::memcpy(bytes.data() + 32, &fileSize, 8);
    return bytes;
}
}

// A count is held to the bytes its object claims, but a source may claim more
// than it delivers: what a read holds must follow the bytes that arrive, not
// the count, and the read fails where the bytes stop.
TEST(SerializedFile, CountsPastTheDeliveredBytesHoldNoMoreThanWasRead)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    constexpr uint32_t kClaimed = 256u << 20;
    struct Case
    {
        const char* what;
        // Builds the claiming file for one of the structs and fills in its tree.
        dynamic_array<uint8_t> (*make)(uint32_t, int32_t, TypeTree&);
        // Reads object 1 and answers whether the read failed, which is the wanted result here.
        bool (*read)(const SerializedFile&, bool safe);
        int32_t count;
    };
    // The argument is used only for its type. The inner lambda captures nothing, so the unary plus
    // can turn it into the plain function pointer that Case stores.
    auto readAs = [](auto object) {
        return +[](const SerializedFile& file, bool safe) {
            decltype(object) read;
            if (safe)
            {
                SafeBinaryRead transfer;
                EXPECT_TRUE(file.BeginSafeRead(1, transfer));
                read.Transfer(transfer);
                const bool failed = transfer.HasError();
                transfer.EndReading();
                return failed;
            }
            StreamedBinaryRead transfer;
            EXPECT_TRUE(file.BeginStreamedRead(1, transfer));
            read.Transfer(transfer);
            const bool failed = transfer.HasError();
            transfer.EndReading();
            return failed;
        };
    };
    // The counts are as large as the claim permits: 268435452 characters, 67108863 numbers and
    // 16777215 structs. They fit the claimed bytes, so the check against the object's size lets
    // them through and the read has to fail later.
    const Case cases[] = {
        {"string", &MakeClaimingFile<ClaimedText>, readAs(ClaimedText()), static_cast<int32_t>(kClaimed - 4)},
        {"array of numbers", &MakeClaimingFile<ClaimedNumbers>, readAs(ClaimedNumbers()), static_cast<int32_t>((kClaimed - 4) / 4)},
        {"array of structs", &MakeClaimingFile<ClaimedItems>, readAs(ClaimedItems()), static_cast<int32_t>((kClaimed - 4) / 16)},
    };
    for (const Case& c : cases)
    {
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = c.make(kClaimed, c.count, tree);
        // The source must report the size the patched header states, not the number of bytes that
        // exist.
        uint64_t claimedFileSize = 0;
        std::memcpy(&claimedFileSize, bytes.data() + 32, 8);
        FirstBlockOnlySource source(bytes, static_cast<size_t>(claimedFileSize));
        SerializedFile file;
        ASSERT_TRUE(file.InitializeRead(source)) << c.what << ": " << file.GetError();
        for (const bool safe : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.what << (safe ? ", type-checked read" : ", streamed read"));
            // Watching starts after the file is built and opened, so the peak counts the object
            // read alone.
            ASSERT_TRUE(HeapWatch::Start());
            const bool failed = c.read(file, safe);
            // Stopped before the checks, whose own allocations should not count.
            HeapWatch::Stop();
            EXPECT_TRUE(failed);
            // The bound is 16 MiB against a claim of 256 MiB. Making room for the whole count up
            // front would go far beyond it.
            EXPECT_LT(HeapWatch::Peak(), int64_t(16) << 20);
        }
    }
}

TEST(AtomicFileWrite, FailedWriteKeepsTheOldFile)
{
    const TempFolder folder;
    const core::string path(folder.path("atomic.bin").c_str());
    ASSERT_TRUE(WriteFileAtomically(path.c_str(), "good", 4));
    // A file-size limit below the new content makes the write fail, for root too.
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit drops, to 2 bytes, so the 4 new bytes cannot be written. The hard limit
    // keeps its value, because an unprivileged process could not raise it again.
    const struct rlimit tight{ 2, limit.rlim_max };
    // The default action of SIGXFSZ ends the process; ignored, the write fails with an error
    // instead.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool written = WriteFileAtomically(path.c_str(), "bad!", 4);
    // The limit is lifted before the result is checked, so that reporting a failure is not cut
    // short by it.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    core::string content;
    ASSERT_TRUE(ReadFileToString(content, path));
    // Old and new content are both 4 bytes long, so the text is compared and not the size.
    EXPECT_STREQ(content.c_str(), "good");
}

// A path a mounted storage owns is written through that storage, beside its
// final name and moved over it, never onto the local disk; a failed write keeps
// the old file and leaves no temporary one behind.
TEST(AtomicFileWrite, MountedPathsAreWrittenThroughTheirStorage)
{
    MemoryFileSystemHandler::EnsureMounted();
    FileSystemEntry("mem:/atomic").CreateAsDirectory();
    const char* path = "mem:/atomic/level.serialized";
    const dynamic_array<uint8_t> bytes = MakeFile(false);
    // The first write creates the file and the second replaces it, so both ways through the
    // storage are covered.
    ASSERT_TRUE(WriteFileAtomically(path, "old", 3));
    ASSERT_TRUE(WriteFileAtomically(path, bytes.data(), bytes.size()));
    const auto filesInFolder = [] {
        dynamic_array<core::string> found;
        GetFileSystem().Enumerate("mem:/atomic", found, kEnumerateFiles);
        std::vector<std::string> files;
        for (const core::string& file : found)
            files.emplace_back(file.c_str());
        return files;
    };
    // The target is the only file in the folder, so no temporary file outlived the successful
    // writes.
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{path});
    FileCacherRead cacher(path, 64);
    ASSERT_TRUE(cacher.IsOpen());
    SerializedFile file;
    ASSERT_TRUE(file.InitializeRead(cacher)) << file.GetError();
    ExpectReadsBack(file);

    // The content is taken from the large buffer below, so a case gives only its path and length.
    struct Failure
    {
        const char* path;
        size_t size;
    };
    // A machine of 1 MiB: the storage refuses the temporary's 2 MiB once it exists.
    SetPhysicalMemoryMBForTests(1);
    const std::vector<uint8_t> large(2u << 20, 0xbd);
    // Takes up the name beside the target with a directory, which the failing write must neither
    // use nor remove.
    FileSystemEntry besideTarget("mem:/atomic/level.serialized.tmp");
    ASSERT_TRUE(besideTarget.CreateAsDirectory());
    // The two cases fail for different reasons: the first is too large for the storage, the second
    // is only 4 bytes but its folder does not exist.
    for (const Failure& failure : {Failure{path, large.size()}, Failure{"mem:/no-folder/level", 4}})
    {
        SCOPED_TRACE(failure.path);
        EXPECT_FALSE(WriteFileAtomically(failure.path, large.data(), failure.size));
    }
    SetPhysicalMemoryMBForTests(0);
    EXPECT_TRUE(besideTarget.Delete(false)) << "what lies beside the target is no temporary file to remove";
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{path});
    // The size is still that of the earlier file and not the 2 MiB of the failed write.
    EXPECT_EQ(FileSystemEntry(path).Size(), static_cast<int64_t>(bytes.size()));
    EXPECT_FALSE(FileSystemEntry("mem:/no-folder/level.tmp").Exists());
    // A path treated as local would have needed an entry called mem: in the working directory.
    EXPECT_NE(::access("mem:", F_OK), 0) << "nothing was written to the local disk";
}
