#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "files/archives/ArchiveStorageReader.h"
#include "files/archives/ArchiveWriter.h"
#include "scripting/streams/ManagedStreamFile.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "sdk/runtime/corlib/IO.h"

namespace StreamTests
{
constinit rt::Image gImage{"StreamTests", "StreamTests.dll"};

// A stream that reads but cannot seek.
class ForwardOnlyStream final : public System::IO::MemoryStream {
  RT_CLASS(ForwardOnlyStream, System::IO::MemoryStream)

 public:
  bool get_CanSeek() override { return false; }
};

// A script's stream that answers a length no stream has.
class NegativeLengthStream final : public System::IO::MemoryStream {
  RT_CLASS(NegativeLengthStream, System::IO::MemoryStream)

 public:
  int64_t get_Length() override { return -5; }
};

// A script's stream that answers every read in full without looking at the buffer.
class UncheckedStream final : public System::IO::MemoryStream {
  RT_CLASS(UncheckedStream, System::IO::MemoryStream)

 public:
  int32_t Read(rt::Array<uint8_t>, int32_t, int32_t count) override { return count; }
};
}

RT_REFLECT(StreamTests::ForwardOnlyStream) {
  b.Describe("StreamTests", "ForwardOnlyStream", StreamTests::gImage, rt::kTypePublic | rt::kTypeSealed);
}
RT_REFLECT(StreamTests::NegativeLengthStream) {
  b.Describe("StreamTests", "NegativeLengthStream", StreamTests::gImage, rt::kTypePublic | rt::kTypeSealed);
}
RT_REFLECT(StreamTests::UncheckedStream) {
  b.Describe("StreamTests", "UncheckedStream", StreamTests::gImage, rt::kTypePublic | rt::kTypeSealed);
}

namespace
{
    using ManagedStreamFileTest = ScriptingTest;

    template<class Stream = System::IO::MemoryStream>
    Stream* NewStream(const std::vector<uint8_t>& bytes)
    {
        rt::Array<uint8_t> array = rt::Array<uint8_t>::New(static_cast<int64_t>(bytes.size()));
        if (!bytes.empty())
            std::memcpy(array.begin(), bytes.data(), bytes.size());
        Stream* stream = rt::New<Stream>();
        stream->_ctor(array);
        return stream;
    }

    std::vector<uint8_t> Pattern(size_t size)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 31 + i / 256);
        return bytes;
    }
}

TEST_F(ManagedStreamFileTest, ReadsRangesThroughASmallBuffer)
{
    const std::vector<uint8_t> bytes = Pattern(1000);
    ManagedStreamFile file(NewStream(bytes), 7);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetFileLength(), 1000u);
    struct Range
    {
        size_t position;
        size_t size;
    };
    for (const Range& range : { Range{ 0, 1 }, Range{ 3, 20 }, Range{ 990, 10 }, Range{ 0, 1000 }, Range{ 500, 0 } })
    {
        SCOPED_TRACE(range.position);
        std::vector<uint8_t> read(range.size + 1, 0xcc);
        ASSERT_TRUE(file.DirectRead(read.data(), range.position, range.size));
        EXPECT_EQ(std::memcmp(read.data(), bytes.data() + range.position, range.size), 0);
        EXPECT_EQ(read[range.size], 0xcc);
    }
    uint8_t past[4];
    EXPECT_FALSE(file.DirectRead(past, 998, 4));
    EXPECT_FALSE(file.DirectRead(past, 1001, 0));
}

TEST_F(ManagedStreamFileTest, AnArchiveReadsFromAStream)
{
    const std::vector<uint8_t> payload = Pattern(50000);
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddNode("CAB-stream", payload.data(), payload.size(), 4));
    dynamic_array<uint8_t> archive;
    ASSERT_TRUE(writer.WriteToMemory(kCompressionLz4, 16 * 1024, archive));

    ManagedStreamFile file(NewStream(std::vector<uint8_t>(archive.begin(), archive.end())), 4096);
    ArchiveStorageReader reader;
    ASSERT_EQ(reader.Initialize(file, 0), ArchiveStorageReader::kOk);
    const ArchiveNode* node = reader.FindNode("CAB-stream");
    ASSERT_NE(node, nullptr);
    std::vector<uint8_t> back(payload.size());
    ASSERT_TRUE(reader.Read(node->offset, back.data(), back.size()));
    EXPECT_EQ(back, payload);
}

TEST_F(ManagedStreamFileTest, StreamsTheHelpersRefuseDoNotOpen)
{
    ManagedStreamFile none(nullptr);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_EQ(CountLogs("ArgumentNullException: Value cannot be null."), 1);

    ManagedStreamFile forwardOnly(NewStream<StreamTests::ForwardOnlyStream>(Pattern(10)));
    EXPECT_FALSE(forwardOnly.IsOpen());
    EXPECT_EQ(CountLogs("ArgumentException: Stream doesn't support seeking. Load the data into a stream that supports seeking."), 1);
    uint8_t byte = 0;
    EXPECT_FALSE(forwardOnly.DirectRead(&byte, 0, 1));

    // Refused without an exception: the error says why nothing opened.
    ManagedStreamFile negative(NewStream<StreamTests::NegativeLengthStream>(Pattern(10)));
    EXPECT_FALSE(negative.IsOpen());
    EXPECT_EQ(CountLogs("Cannot read a managed stream: it reports a length of -5"), 1);
    EXPECT_FALSE(negative.DirectRead(&byte, 0, 1));
}

// Without its read buffer (no byte class, or a full managed heap) the file does
// not open: the stream would be read into nothing and the bytes copied from null.
TEST_F(ManagedStreamFileTest, AFileWithoutItsReadBufferDoesNotOpen)
{
    ScriptingClassPtr& byteClass = GetMonoManagerCommonClasses().byte;
    ScriptingClassPtr const kept = byteClass;
    byteClass = nullptr;
    ManagedStreamFile file(NewStream<StreamTests::UncheckedStream>(Pattern(16)));
    byteClass = kept;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(CountLogs("Cannot read a managed stream: no read buffer of 16 bytes"), 1);
    uint8_t bytes[4] = {};
    EXPECT_FALSE(file.DirectRead(bytes, 0, sizeof(bytes)));
}

// The read buffer is the caller's to size (a script passes its own), but no
// piece read is longer than the stream: a huge size reads a short stream
// through a buffer no longer than the stream, in one block like the file's own.
TEST_F(ManagedStreamFileTest, AReadBufferLargerThanTheStreamShrinksToIt)
{
    const std::vector<uint8_t> bytes = Pattern(100);
    struct Case
    {
        size_t requested;
        size_t stream;
        size_t buffer;
    };
    const Case cases[] = {
        {SIZE_MAX, 100, 100},
        {size_t(INT32_MAX) + 1, 100, 100},
        {4096, 100, 100},
        {7, 100, 7},
        {0, 100, 1},
        {SIZE_MAX, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.requested);
        ManagedStreamFile file(NewStream(std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.stream)), c.requested);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(file.GetCacheSize(), c.buffer);
        if (c.stream == 0)
            continue;
        const uint8_t* start = nullptr;
        const uint8_t* end = nullptr;
        ASSERT_TRUE(file.LockCacheBlock(0, &start, &end));
        ASSERT_EQ(static_cast<size_t>(end - start), c.buffer);
        EXPECT_EQ(std::memcmp(start, bytes.data(), c.buffer), 0);
        file.UnlockCacheBlock(0);
    }
}

// A file opened on a stream may still be read (by the loading thread) after the
// scripting manager has closed its assemblies; the stream and the runtime are
// still there, and the callbacks it opened with still read it.
TEST_F(ManagedStreamFileTest, AFileOpenedOnAStreamReadsItAfterTheAssembliesClose)
{
    const std::vector<uint8_t> bytes = Pattern(300);
    ManagedStreamFile file(NewStream(bytes), 64);
    ASSERT_TRUE(file.IsOpen());
    s_Logs.clear();
    CloseScriptingAssemblies(Assemblies());
    std::vector<uint8_t> read(200, 0);
    const bool ok = file.DirectRead(read.data(), 50, read.size());
    const size_t logged = s_Logs.size();
    ReopenDefaultAssemblies();
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::memcmp(read.data(), bytes.data() + 50, read.size()), 0);
    EXPECT_EQ(logged, 0u);
}
