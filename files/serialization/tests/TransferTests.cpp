#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/mman.h>

#include "sdk/tests/HeapWatch.h"
#include "files/serialization/GUIDSerialization.h"
#include "files/serialization/FieldRenames.h"
#include "files/serialization/PPtrArrayTransfer.h"
#include "files/serialization/StreamingInfo.h"
#include "files/serialization/tests/SampleTypes.h"
#include "files/serialization/tests/FirstBlockOnlySource.h"

using namespace sample;

namespace
{
// One layout stored, another wanted: the same field names with other types.
template<class Number, class Flag>
struct Value
{
    Number number = 0;
    Flag flag = 0;
    static const char* GetTypeString() { return "Value"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TRANSFER(number);
        TRANSFER(flag);
    }
};
using Stored = Value<float, uint8_t>;
using Wanted = Value<int32_t, bool>;

struct Streamed
{
    StreamingInfo info;
    int32_t after = 0;
    static const char* GetTypeString() { return "Streamed"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferStreamingInfo(transfer, info, "info");
        TRANSFER(after);
    }
};

// A reference array between fields that leave it unaligned.
struct Targets
{
    uint8_t flag = 0;
    dynamic_array<int32_t> targets;
    int32_t after = 0;
    static const char* GetTypeString() { return "Targets"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TRANSFER(flag);
        TransferPPtrArray(transfer, targets, "targets");
        TRANSFER(after);
    }
};

struct Ids
{
    GUID guid;
    static const char* GetTypeString() { return "Ids"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TRANSFER(guid);
    }
};

// Arrays whose elements take at least 4 bytes (strings) or 12 (a float, an aligned bool, a count).
struct Lists
{
    dynamic_array<core::string> names;
    dynamic_array<Inner> items;
    static const char* GetTypeString() { return "Lists"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TRANSFER(names);
        TRANSFER(items);
    }
};

// An element that asks for a field the stored one lacks and one it has last.
struct Probe
{
    int32_t missing = 0;
    int32_t last = 0;
    static const char* GetTypeString() { return "Probe"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TRANSFER(missing);
        TRANSFER(last);
    }
};

struct Probes
{
    dynamic_array<Probe> probes;
    static const char* GetTypeString() { return "Probes"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TRANSFER(probes); }
};

// The stored layout of Probes whose elements are of `elementType`, of
// `elementByteSize` each; the element's fields are for the caller to add.
TypeTree StoredProbesTree(const char* elementType, int32_t elementByteSize)
{
    TypeTree tree;
    tree.AddNode(0, "Base", "Probes");
    tree.Node(tree.AddNode(1, "probes", "vector")).m_ByteSize = -1;
    const size_t array = tree.AddNode(2, "Array", "Array");
    tree.Node(array).m_TypeFlags = TypeTreeNode::kFlagIsArray;
    tree.Node(array).m_ByteSize = -1;
    tree.Node(tree.AddNode(3, "size", "int")).m_ByteSize = 4;
    tree.Node(tree.AddNode(3, "data", elementType)).m_ByteSize = elementByteSize;
    return tree;
}

// A class with no serialized fields: its elements take no bytes.
struct Mark
{
    static const char* GetTypeString() { return "Mark"; }
    template<class TransferFunction>
    void Transfer(TransferFunction&) {}
};

struct Marks
{
    dynamic_array<Mark> marks;
    int32_t after = 0;
    static const char* GetTypeString() { return "Marks"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TRANSFER(marks);
        TRANSFER(after);
    }
};

// Groups of marks: every group takes four bytes (its count), its marks none.
struct MarkGroups
{
    dynamic_array<Marks> groups;
    static const char* GetTypeString() { return "MarkGroups"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TRANSFER(groups); }
};

int FindNode(const TypeTree& tree, const char* name)
{
    for (size_t i = 0; i < tree.NodeCount(); ++i)
    {
        if (std::strcmp(tree.FieldName(i), name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}
}

TEST(StreamedTransfer, RoundTripsAcrossBlockSizes)
{
    Sample original = MakeSample();
    for (size_t blockSize : {size_t(1), size_t(3), size_t(7), size_t(4096)})
    {
        SCOPED_TRACE(blockSize);
        dynamic_array<uint8_t> bytes = Write(original, 0, blockSize);
        // Read back through blocks of another size than the writer's.
        const size_t readBlock = blockSize == 4096 ? 5 : blockSize;
        dynamic_array<const uint8_t*> blocks;
        for (size_t at = 0; at < bytes.size(); at += readBlock)
            blocks.push_back(bytes.data() + at);
        MemoryCacherReadBlocks cacher(blocks.data(), bytes.size(), readBlock);
        StreamedBinaryRead read;
        read.BeginReading(cacher, 0, bytes.size());
        Sample copy;
        copy.m_Added = 0;
        copy.Transfer(read);
        EXPECT_FALSE(read.HasError());
        EXPECT_EQ(read.EndReading(), bytes.size());
        ExpectSameData(original, copy);
    }
}

TEST(StreamedTransfer, StringLayoutIsLengthBytesPadding)
{
    core::string text("abcde");
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    write.Transfer(text, "text");
    ASSERT_TRUE(write.EndWriting());
    const uint8_t expected[] = {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0};
    ASSERT_EQ(bytes.size(), sizeof(expected));
    EXPECT_EQ(std::memcmp(bytes.data(), expected, sizeof(expected)), 0);
}

namespace
{
// Takes any number of bytes into one block it hands out again and again.
class DiscardingWriter : public CacheWriterBase
{
public:
    bool LockCacheBlock(size_t, uint8_t** start, uint8_t** end) override
    {
        *start = m_Block;
        *end = m_Block + sizeof(m_Block);
        return true;
    }
    void UnlockCacheBlock(size_t) override {}
    bool CompleteWriting(size_t) override { return true; }
    size_t GetCacheSize() const override { return sizeof(m_Block); }
    const char* GetPathName() const override { return "discarded"; }

private:
    uint8_t m_Block[65536];
};
}

// Counts are stored in 32 signed bits: a string or an array with more items
// cannot be stored, and the write fails instead of storing a count that wraps
// to a negative one, which every reader refuses.
TEST(StreamedTransfer, CountsPastThirtyTwoBitsFailTheWrite)
{
    const size_t size = size_t(1) << 31;
    void* region = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    uint8_t* bytes = static_cast<uint8_t*>(region);
    {
        DiscardingWriter sink;
        StreamedBinaryWrite write;
        write.BeginWriting(sink);
        write.TransferStringBytes(reinterpret_cast<const char*>(bytes), size);
        EXPECT_FALSE(write.EndWriting()) << "a string";
    }
    {
        dynamic_array<uint8_t> items;
        items.AssignExternal(bytes, bytes + size);
        DiscardingWriter sink;
        StreamedBinaryWrite write;
        write.BeginWriting(sink);
        write.Transfer(items, "items");
        EXPECT_FALSE(write.EndWriting()) << "an array";
    }
    ::munmap(region, size);
}

TEST(StreamedTransfer, ForgedCountsAndTruncationFailWithoutAllocating)
{
    Sample original = MakeSample();
    dynamic_array<uint8_t> bytes = Write(original);
    struct Case
    {
        const char* what;
        size_t patchOffset;
        int32_t patchValue;
        size_t keep;
    };
    const Case cases[] = {
        {"huge string length", 0, 0x7fffffff, bytes.size()},
        {"negative string length", 0, -5, bytes.size()},
        {"truncated in the middle", 0, 0, bytes.size() / 2},
        {"truncated to nothing", 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        dynamic_array<uint8_t> broken(bytes);
        if (c.patchValue != 0)
            std::memcpy(broken.data() + c.patchOffset, &c.patchValue, 4);
        MemoryCacheReader cacher(broken.data(), c.keep);
        StreamedBinaryRead read;
        read.BeginReading(cacher, 0, c.keep);
        Sample copy;
        copy.Transfer(read);
        EXPECT_TRUE(read.HasError());
        EXPECT_LE(copy.m_Name.size(), c.keep);
    }
}

// A stored count is held against the fewest bytes its elements take, in both
// readers: a forged count is refused before anything is allocated for it.
TEST(Transfer, CountsBeyondWhatElementsCouldOccupyAreRefusedBeforeAllocating)
{
    Lists lists;
    TypeTree tree;
    BuildTree(lists, tree);
    struct Case
    {
        const char* what;
        int32_t names;
        int32_t items;
        bool refused;
    };
    // 404 zero bytes follow the first count: room for 101 empty strings, or for 33 empty items after an empty name list.
    const Case cases[] = {
        {"strings that fit", 100, 0, false},
        {"one string more than fits", 102, 0, true},
        {"a byte per string", 400, 0, true},
        {"items that fit", 0, 33, false},
        {"an item per four bytes", 0, 100, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        dynamic_array<uint8_t> bytes;
        bytes.resize_initialized(8 + 400, 0);
        std::memcpy(bytes.data(), &c.names, 4);
        if (!c.refused || c.items != 0)
            std::memcpy(bytes.data() + 4 + 4 * c.names, &c.items, 4);
        {
            MemoryCacheReader cacher(bytes.data(), bytes.size());
            StreamedBinaryRead read;
            read.BeginReading(cacher, 0, bytes.size());
            Lists copy;
            copy.Transfer(read);
            EXPECT_EQ(read.HasError(), c.refused);
            if (c.refused)
            {
                EXPECT_EQ(copy.names.capacity() + copy.items.capacity(), 0u);
            }
            read.EndReading();
        }
        Lists copy;
        const bool finished = SafeRead(bytes, tree, copy);
        if (c.refused)
        {
            EXPECT_FALSE(finished);
            EXPECT_EQ(copy.names.capacity() + copy.items.capacity(), 0u);
        }
        else
        {
            EXPECT_EQ(copy.names.size(), static_cast<size_t>(c.names));
            EXPECT_EQ(copy.items.size(), static_cast<size_t>(c.items));
        }
    }
}

namespace
{
struct Large
{
    dynamic_array<uint8_t> bytes;
    dynamic_array<int32_t> numbers;
    dynamic_array<Inner> items;
    core::string text;
    static const char* GetTypeString() { return "Large"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TRANSFER(bytes);
        TRANSFER(numbers);
        TRANSFER(items);
        TRANSFER(text);
    }
};
}

// Arrays and strings over a megabyte are made a piece at a time as their bytes
// arrive; once read they hold their elements and no more, as loaded objects
// keep them. Each is two and a half pieces, where doubling would leave 4.
TEST(Transfer, LargeArraysReadHoldNoMoreThanTheirElements)
{
    const size_t piece = CachedReader::kGrowthPiece;
    Large original;
    original.bytes.resize_initialized(piece * 5 / 2, 7);
    original.numbers.resize_initialized(piece / sizeof(int32_t) * 5 / 2, 0);
    for (size_t i = 0; i < original.numbers.size(); ++i)
        original.numbers[i] = static_cast<int32_t>(i);
    original.items.resize(piece / sizeof(Inner) * 5 / 2);
    original.items.back().weight = 3;
    const std::string text(piece * 5 / 2, 'x');
    original.text = core::string(text.data(), text.size());
    TypeTree tree;
    BuildTree(original, tree);
    const dynamic_array<uint8_t> stored = Write(original);

    struct Field
    {
        const char* what;
        size_t (*size)(const Large&);
        size_t (*capacity)(const Large&);
    };
    const Field fields[] = {
        {"bytes", [](const Large& l) { return l.bytes.size(); }, [](const Large& l) { return l.bytes.capacity(); }},
        {"numbers", [](const Large& l) { return l.numbers.size(); }, [](const Large& l) { return l.numbers.capacity(); }},
        {"structs", [](const Large& l) { return l.items.size(); }, [](const Large& l) { return l.items.capacity(); }},
        {"string", [](const Large& l) { return l.text.size(); }, [](const Large& l) { return l.text.capacity(); }},
    };
    for (const bool safe : {false, true})
    {
        SCOPED_TRACE(safe ? "type-checked read" : "streamed read");
        Large copy;
        if (safe)
            ASSERT_TRUE(SafeRead(stored, tree, copy));
        else
        {
            MemoryCacheReader cacher(stored.data(), stored.size());
            StreamedBinaryRead read;
            read.BeginReading(cacher, 0, stored.size());
            copy.Transfer(read);
            ASSERT_FALSE(read.HasError());
            read.EndReading();
        }
        for (const Field& f : fields)
        {
            SCOPED_TRACE(f.what);
            EXPECT_EQ(f.size(copy), f.size(original));
            EXPECT_EQ(f.capacity(copy), f.size(original));
        }
        EXPECT_EQ(copy.bytes.back(), 7);
        EXPECT_EQ(copy.numbers.back(), original.numbers.back());
        EXPECT_EQ(copy.items.back().weight, 3);
        EXPECT_EQ(copy.text.back(), 'x');
    }
}

namespace
{
// A raw block then a field, the block read as a test case asks.
struct TypelessBlock
{
    enum class Into { kArray, kGrownStorage, kStorageRefusedPastAPiece };
    std::vector<uint8_t> written;
    Into into = Into::kArray;
    dynamic_array<uint8_t> read;
    bool complete = false;
    int32_t after = 0;
    static const char* GetTypeString() { return "TypelessBlock"; }
    static uint8_t* Grow(void* context, size_t end, size_t)
    {
        auto& self = *static_cast<TypelessBlock*>(context);
        if (self.into == Into::kStorageRefusedPastAPiece && end > CachedReader::kGrowthPiece)
            return nullptr;
        self.read.resize_uninitialized(end);
        return self.read.data();
    }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        uint32_t size = static_cast<uint32_t>(written.size());
        transfer.TransferTypeless(&size, "block");
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead> || std::is_same_v<TransferFunction, StreamedBinaryRead>)
        {
            if (into == Into::kArray)
            {
                transfer.TransferTypelessData(size, read);
                complete = !transfer.HasError();
            }
            else
                complete = transfer.TransferTypelessData(size, &TypelessBlock::Grow, this);
        }
        else
            transfer.TransferTypelessData(size, written.data());
        TRANSFER(after);
    }
};
}

// Raw blocks over a megabyte, made a piece at a time as their bytes arrive, read
// back whole, exactly sized, with the fields after them in place; storage the caller
// refuses stops the block without failing the read.
TEST(Transfer, LargeRawBlocksReadWholeIntoGrowingStorage)
{
    const size_t size = CachedReader::kGrowthPiece * 5 / 2 + 3;
    TypelessBlock original;
    original.written.resize(size);
    for (size_t i = 0; i < size; ++i)
        original.written[i] = static_cast<uint8_t>(i * 13 + 5);
    original.after = 77;
    TypeTree tree;
    BuildTree(original, tree);
    const dynamic_array<uint8_t> stored = Write(original);
    struct Case
    {
        const char* what;
        TypelessBlock::Into into;
        bool complete;
    };
    const Case cases[] = {
        {"byte array", TypelessBlock::Into::kArray, true},
        {"storage grown by the caller", TypelessBlock::Into::kGrownStorage, true},
        {"storage refused past a piece", TypelessBlock::Into::kStorageRefusedPastAPiece, false},
    };
    for (const Case& c : cases)
    {
        for (const bool safe : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.what << (safe ? ", type-checked read" : ", streamed read"));
            TypelessBlock copy;
            copy.written.resize(size);
            copy.into = c.into;
            if (safe)
                ASSERT_TRUE(SafeRead(stored, tree, copy));
            else
            {
                MemoryCacheReader cacher(stored.data(), stored.size());
                StreamedBinaryRead read;
                read.BeginReading(cacher, 0, stored.size());
                copy.Transfer(read);
                ASSERT_FALSE(read.HasError());
                EXPECT_EQ(read.EndReading(), stored.size());
            }
            EXPECT_EQ(copy.complete, c.complete);
            EXPECT_EQ(copy.after, 77);
            if (c.complete)
            {
                EXPECT_TRUE(std::equal(copy.read.begin(), copy.read.end(), original.written.begin(), original.written.end()));
                if (c.into == TypelessBlock::Into::kArray)
                {
                    EXPECT_EQ(copy.read.capacity(), size);
                }
            }
        }
    }
}

// Elements that take no bytes hold no count against the bytes left: the
// writer's arrays of them read back in both readers, however few bytes follow.
TEST(Transfer, ArraysOfElementsWithoutBytesRoundTrip)
{
    for (int32_t count : {1, 4, 5, 1000, static_cast<int32_t>(ElementsWithoutBytes::kLeastAllowance)})
    {
        SCOPED_TRACE(count);
        Marks original;
        original.marks.resize(static_cast<size_t>(count));
        original.after = 77;
        dynamic_array<uint8_t> bytes = Write(original);
        ASSERT_EQ(bytes.size(), 8u);
        TypeTree tree;
        BuildTree(original, tree);

        MemoryCacheReader cacher(bytes.data(), bytes.size());
        StreamedBinaryRead read;
        read.BeginReading(cacher, 0, bytes.size());
        Marks streamed;
        streamed.Transfer(read);
        EXPECT_FALSE(read.HasError());
        EXPECT_EQ(read.EndReading(), bytes.size());
        EXPECT_EQ(streamed.marks.size(), static_cast<size_t>(count));
        EXPECT_EQ(streamed.after, 77);

        Marks safe;
        EXPECT_TRUE(SafeRead(bytes, tree, safe));
        EXPECT_EQ(safe.marks.size(), static_cast<size_t>(count));
        EXPECT_EQ(safe.after, 77);
    }
}

// Forged counts of elements without bytes are held to one allowance for the
// whole object, however their arrays nest.
TEST(Transfer, ElementsWithoutBytesShareOneAllowancePerObject)
{
    constexpr int32_t kAllowance = static_cast<int32_t>(ElementsWithoutBytes::kLeastAllowance);
    struct Case
    {
        const char* what;
        dynamic_array<int32_t> counts;
        bool refused;
    };
    const Case cases[] = {
        {"the whole allowance in one group", {kAllowance}, false},
        {"one past it", {kAllowance + 1}, true},
        {"the largest count", {0x7fffffff}, true},
        {"groups that share it", {kAllowance / 4, kAllowance / 4, kAllowance / 2}, false},
        {"groups that pass it together", {kAllowance / 2, kAllowance / 2, 1}, true},
        {"a negative count", {-1}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A group count, then per group its marks' count and its after field.
        dynamic_array<int32_t> words;
        words.push_back(static_cast<int32_t>(c.counts.size()));
        for (int32_t count : c.counts)
        {
            words.push_back(count);
            words.push_back(0);
        }
        dynamic_array<uint8_t> bytes;
        bytes.resize_uninitialized(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        MarkGroups groups;
        TypeTree tree;
        BuildTree(groups, tree);

        MemoryCacheReader cacher(bytes.data(), bytes.size());
        StreamedBinaryRead read;
        read.BeginReading(cacher, 0, bytes.size());
        MarkGroups streamed;
        streamed.Transfer(read);
        EXPECT_EQ(read.HasError(), c.refused);
        read.EndReading();

        MarkGroups safe;
        EXPECT_EQ(SafeRead(bytes, tree, safe), !c.refused);
        for (const MarkGroups* copy : {&streamed, &safe})
        {
            size_t marks = 0;
            for (const Marks& group : copy->groups)
                marks += group.marks.capacity();
            EXPECT_LE(marks, ElementsWithoutBytes::kLeastAllowance);
        }
    }
}

// A source may claim far more bytes than it delivers, and elements without
// bytes read none that would find that out: their allowance follows the bytes
// read to reach them, not the claim, yet leaves room for what real objects hold.
TEST(Transfer, ElementsWithoutBytesAreHeldToTheBytesReadNotTheClaim)
{
    constexpr size_t kClaimed = size_t(64) << 20;
    // The count is the first four bytes: that many are read when it is taken.
    constexpr int32_t kMost = static_cast<int32_t>(ElementsWithoutBytes::kBeyondRead + 4);
    struct Case
    {
        int32_t count;
        bool refused;
    };
    const Case cases[] = {
        {1000, false},
        {kMost, false},
        {kMost + 1, true},
        {static_cast<int32_t>(kClaimed - 8), true},
        {0x7fffffff, true},
    };
    Marks original;
    TypeTree tree;
    BuildTree(original, tree);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        const int32_t words[] = {c.count, 77};
        dynamic_array<uint8_t> bytes;
        bytes.resize_uninitialized(sizeof(words));
        std::memcpy(bytes.data(), words, sizeof(words));
        for (const bool safe : {false, true})
        {
            SCOPED_TRACE(safe ? "type-checked read" : "streamed read");
            FirstBlockOnlySource source(bytes, kClaimed);
            Marks read;
            bool ok = false;
            if (safe)
            {
                SafeBinaryRead reader;
                reader.BeginReading(source, 0, kClaimed, tree);
                read.Transfer(reader);
                ok = !reader.HasError();
                reader.EndReading();
            }
            else
            {
                StreamedBinaryRead reader;
                reader.BeginReading(source, 0, kClaimed);
                read.Transfer(reader);
                ok = !reader.HasError();
                reader.EndReading();
            }
            EXPECT_EQ(ok, !c.refused);
            if (c.refused)
                EXPECT_LE(read.marks.capacity(), static_cast<size_t>(kMost));
            else
            {
                EXPECT_EQ(read.marks.size(), static_cast<size_t>(c.count));
                EXPECT_EQ(read.after, 77);
            }
        }
    }
}

// Two groups of marks apart, with stored bytes between them to pay for both.
struct MarksApart
{
    dynamic_array<Mark> early;
    dynamic_array<uint8_t> between;
    dynamic_array<Mark> late;
    static const char* GetTypeString() { return "MarksApart"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TRANSFER(early);
        TRANSFER(between);
        TRANSFER(late);
    }
};

// The same groups asked for the other way round.
struct MarksLateFirst
{
    dynamic_array<Mark> late;
    dynamic_array<Mark> early;
    static const char* GetTypeString() { return "MarksApart"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TRANSFER(late);
        TRANSFER(early);
    }
};

// The allowance follows the furthest the read has reached, not where its cursor
// is: a class may ask for its fields in another order than they are stored.
TEST(SafeBinaryRead, ElementsWithoutBytesReadOutOfStoredOrderKeepTheAllowanceReached)
{
    constexpr int32_t kHalf = static_cast<int32_t>(ElementsWithoutBytes::kBeyondRead / 2 + 1000);
    constexpr size_t kBetween = size_t(3) << 20;
    struct Case
    {
        const char* what;
        int32_t early;
        int32_t late;
        bool refused;
    };
    const Case cases[] = {
        {"together more than a read beyond the early group", kHalf, kHalf, false},
        {"together all the object's bytes", kHalf, static_cast<int32_t>(kBetween) + 12 - kHalf, false},
        {"together more than the object's bytes", kHalf, static_cast<int32_t>(kBetween) + 12 - kHalf + 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MarksApart stored;
        stored.early.resize(static_cast<size_t>(c.early));
        stored.between.resize_initialized(kBetween, 5);
        stored.late.resize(static_cast<size_t>(c.late));
        const dynamic_array<uint8_t> bytes = Write(stored);
        TypeTree tree;
        BuildTree(stored, tree);

        MarksApart inOrder;
        EXPECT_EQ(SafeRead(bytes, tree, inOrder), !c.refused);
        MarksLateFirst outOfOrder;
        EXPECT_EQ(SafeRead(bytes, tree, outOfOrder), !c.refused);
        if (!c.refused)
        {
            EXPECT_EQ(outOfOrder.late.size(), static_cast<size_t>(c.late));
            EXPECT_EQ(outOfOrder.early.size(), static_cast<size_t>(c.early));
        }
    }
}

// Elements whose size depends on where they start: an aligned byte pads to the
// next multiple of four, and one more byte after it leaves every next element
// starting one past.
struct AlignedByte
{
    uint8_t value = 0;
    static const char* GetTypeString() { return "AlignedByte"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(value, "value", kAlignBytesFlag); }
};

struct AlignedByteThenByte
{
    uint8_t value = 0;
    uint8_t tail = 0;
    static const char* GetTypeString() { return "AlignedByteThenByte"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value, "value", kAlignBytesFlag);
        TRANSFER(tail);
    }
};

// A byte puts the array's count, and so its first element, off alignment.
template<class Element>
struct ShiftedElements
{
    uint8_t flag = 0;
    dynamic_array<Element> items;
    int32_t after = 0;
    static const char* GetTypeString() { return "ShiftedElements"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TRANSFER(flag);
        TRANSFER(items);
        TRANSFER(after);
    }
};

// Reads back `count` elements of `Element` after a byte, and the field after them.
template<class Element>
void ExpectShiftedElementsRoundTrip(size_t count)
{
    SCOPED_TRACE(Element::GetTypeString());
    SCOPED_TRACE(count);
    ShiftedElements<Element> stored;
    stored.flag = 3;
    stored.items.resize(count);
    for (size_t i = 0; i < count; ++i)
        stored.items[i].value = static_cast<uint8_t>(i + 1);
    stored.after = 0x1234567;
    const dynamic_array<uint8_t> bytes = Write(stored);
    TypeTree tree;
    BuildTree(stored, tree);
    ShiftedElements<Element> read;
    ASSERT_TRUE(SafeRead(bytes, tree, read));
    ASSERT_EQ(read.items.size(), count);
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(read.items[i].value, static_cast<uint8_t>(i + 1));
    EXPECT_EQ(read.after, 0x1234567);
}

// The end of an array of elements of fixed fields is found without visiting each
// of them: a source that claims gigabytes it never delivers may count that many.
TEST(SafeBinaryRead, ArraysOfElementsSizedByTheirStartAreCrossedInOneStep)
{
    for (const size_t count : {0, 1, 2, 3, 4, 5, 9})
    {
        ExpectShiftedElementsRoundTrip<AlignedByte>(count);
        ExpectShiftedElementsRoundTrip<AlignedByteThenByte>(count);
    }

    constexpr size_t kClaimed = size_t(2) << 30;
    ShiftedElements<AlignedByte> shape;
    TypeTree tree;
    BuildTree(shape, tree);
    dynamic_array<uint8_t> bytes;
    bytes.resize_initialized(122, 0);
    // The count claims as many elements as the claimed bytes hold.
    const int32_t count = static_cast<int32_t>((kClaimed - 8) / 4);
    std::memcpy(bytes.data() + 1, &count, 4);
    FirstBlockOnlySource source(bytes, kClaimed);
    const auto start = std::chrono::steady_clock::now();
    SafeBinaryRead reader;
    reader.BeginReading(source, 0, kClaimed, tree);
    ShiftedElements<AlignedByte> read;
    read.Transfer(reader);
    EXPECT_TRUE(reader.HasError());
    reader.EndReading();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    EXPECT_LT(read.items.capacity(), size_t(8) << 20);
}

// Stored elements of bytes the class asks nothing of: a wrapped byte read as
// an element of other fields, or as a character it cannot be converted to.
struct WrappedByte
{
    uint8_t value = 0;
    static const char* GetTypeString() { return "WrappedByte"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TRANSFER(value); }
};

struct OtherFields
{
    int32_t other = 0;
    static const char* GetTypeString() { return "OtherFields"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TRANSFER(other); }
};

template<class Element>
struct ClaimedElements
{
    Element items;
    static const char* GetTypeString() { return "ClaimedElements"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TRANSFER(items); }
};

// Elements whose stored bytes the read never touches are still held to the bytes
// that arrive: else a source claiming more than it delivers has them all made.
TEST(SafeBinaryRead, ElementsReadWithoutTouchingTheirBytesAreHeldToTheBytesThatArrive)
{
    constexpr size_t kClaimed = size_t(256) << 20;
    ClaimedElements<dynamic_array<WrappedByte>> stored;
    TypeTree tree;
    BuildTree(stored, tree);
    dynamic_array<uint8_t> bytes;
    bytes.resize_initialized(64, 0);
    const int32_t count = static_cast<int32_t>(kClaimed - 4);
    std::memcpy(bytes.data(), &count, 4);
    auto read = [&](auto& object) {
        FirstBlockOnlySource source(bytes, kClaimed);
        SafeBinaryRead reader;
        reader.BeginReading(source, 0, kClaimed, tree);
        object.Transfer(reader);
        const bool failed = reader.HasError();
        reader.EndReading();
        return failed;
    };
    {
        SCOPED_TRACE("elements of other fields");
        ClaimedElements<dynamic_array<OtherFields>> object;
        EXPECT_TRUE(read(object));
        EXPECT_LT(object.items.capacity(), size_t(4) << 20);
    }
    {
        SCOPED_TRACE("characters");
        ClaimedElements<core::string> object;
        EXPECT_TRUE(read(object));
        EXPECT_LT(object.items.capacity(), size_t(4) << 20);
    }

    // Delivered, they read as before.
    stored.items.resize(10);
    const dynamic_array<uint8_t> whole = Write(stored);
    ClaimedElements<dynamic_array<OtherFields>> others;
    EXPECT_TRUE(SafeRead(whole, tree, others));
    EXPECT_EQ(others.items.size(), 10u);
    ClaimedElements<core::string> text;
    EXPECT_TRUE(SafeRead(whole, tree, text));
    EXPECT_EQ(text.items.size(), 10u);
}

// The last piece of such elements is held to the bytes that arrive as well: a
// claim that fits in one piece (a megabyte) but not in the source's one
// delivered block of 4096 bytes fails.
TEST(SafeBinaryRead, TheLastPieceOfElementsReadWithoutTouchingTheirBytesMustArrive)
{
    ClaimedElements<dynamic_array<WrappedByte>> stored;
    TypeTree tree;
    BuildTree(stored, tree);
    constexpr int32_t kCount = 20000;
    dynamic_array<uint8_t> bytes;
    bytes.resize_initialized(64, 0);
    std::memcpy(bytes.data(), &kCount, 4);
    constexpr size_t kClaimed = 4 + kCount;
    auto failed = [&](auto& object) {
        FirstBlockOnlySource source(bytes, kClaimed);
        SafeBinaryRead reader;
        reader.BeginReading(source, 0, kClaimed, tree);
        object.Transfer(reader);
        const bool result = reader.HasError();
        reader.EndReading();
        return result;
    };
    ClaimedElements<dynamic_array<OtherFields>> others;
    EXPECT_TRUE(failed(others)) << "elements of other fields";
    ClaimedElements<core::string> text;
    EXPECT_TRUE(failed(text)) << "characters";
}

// Elements of no size let a small object hold many of them, and a stored
// element type may have many fields: each lookup must cost little, or this
// read (100,000 elements of 20,000 fields) would not end in any test's time.
TEST(SafeBinaryRead, ManyZeroSizeElementsOfAWideStoredTypeReadInLinearTime)
{
    constexpr int kFields = 20000;
    constexpr int32_t kElements = 100000;
    TypeTree tree = StoredProbesTree("Probe", -1);
    for (int i = 0; i < kFields; ++i)
        tree.AddNode(4, i + 1 == kFields ? "last" : "pad", "Empty");

    dynamic_array<uint8_t> bytes;
    bytes.resize_initialized(4 + kElements, 0);
    std::memcpy(bytes.data(), &kElements, 4);
    Probes probes;
    SafeRead(bytes, tree, probes);
    EXPECT_EQ(probes.probes.size(), static_cast<size_t>(kElements));
}

TEST(StreamedTransfer, ByteSwappedDataRoundTrips)
{
    Sample original = MakeSample();
    dynamic_array<uint8_t> swapped = Write(original, kSwapEndianess);
    dynamic_array<uint8_t> native = Write(original);
    ASSERT_EQ(swapped.size(), native.size());
    EXPECT_NE(std::memcmp(swapped.data(), native.data(), native.size()), 0);
    MemoryCacheReader cacher(swapped.data(), swapped.size());
    StreamedBinaryRead read(kSwapEndianess);
    read.BeginReading(cacher, 0, swapped.size());
    Sample copy;
    copy.Transfer(read);
    EXPECT_FALSE(read.HasError());
    ExpectSameData(original, copy);
}

TEST(TypeTreeBuilder, DescribesFieldsSizesArraysAndAlignment)
{
    Sample sample;
    TypeTree tree;
    BuildTree(sample, tree);
    ASSERT_FALSE(tree.Empty());
    EXPECT_STREQ(tree.FieldName(0), "Base");
    EXPECT_STREQ(tree.TypeName(0), "Sample");
    EXPECT_EQ(tree.Node(0).m_Version, 2);
    EXPECT_EQ(tree.Node(0).m_ByteSize, -1);

    struct Expected
    {
        const char* name;
        const char* type;
        int32_t byteSize;
        uint8_t level;
        bool aligned;
    };
    const Expected expected[] = {
        {"m_Name", "string", -1, 1, false},
        {"m_Count", "int", 4, 1, false},
        {"m_Speed", "float", 4, 1, false},
        {"m_Flag", "UInt8", 1, 1, true},
        {"m_Big", "SInt64", 8, 1, false},
        {"m_Items", "vector", -1, 1, false},
        {"weight", "float", 4, 4, false},
        {"enabled", "bool", 1, 4, true},
        {"values", "vector", -1, 4, false},
        {"m_Refs", "vector", -1, 1, false},
        {"m_FileID", "int", 4, 4, false},
        {"m_PathID", "SInt64", 8, 4, false},
        {"m_Added", "double", 8, 1, false},
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.name);
        const int index = FindNode(tree, e.name);
        ASSERT_GE(index, 0);
        const TypeTreeNode& node = tree.Node(static_cast<size_t>(index));
        EXPECT_STREQ(tree.TypeName(static_cast<size_t>(index)), e.type);
        EXPECT_EQ(node.m_ByteSize, e.byteSize);
        EXPECT_EQ(node.m_Level, e.level);
        EXPECT_EQ((node.m_MetaFlag & kAlignBytesFlag) != 0, e.aligned);
    }

    // A vector is an "Array" node (array flag, size -1) with "size" (int, 4) and one "data" element.
    const int items = FindNode(tree, "m_Items");
    TypeTreeCursor array = TypeTreeCursor(&tree, items).FirstChild();
    ASSERT_TRUE(array.IsValid());
    EXPECT_STREQ(array.Name(), "Array");
    EXPECT_TRUE(array.GetNode().IsArray());
    EXPECT_EQ(array.GetNode().m_ByteSize, -1);
    TypeTreeCursor size = array.FirstChild();
    EXPECT_STREQ(size.Name(), "size");
    EXPECT_EQ(size.GetNode().m_ByteSize, 4);
    TypeTreeCursor data = size.Next();
    EXPECT_STREQ(data.Name(), "data");
    EXPECT_STREQ(data.Type(), "Inner");
    EXPECT_FALSE(data.Next().IsValid());
    EXPECT_EQ(data.Parent().Index(), array.Index());

    // The string's char array is aligned and marks its owner.
    TypeTreeCursor name(&tree, FindNode(tree, "m_Name"));
    EXPECT_TRUE(name.FirstChild().GetNode().m_MetaFlag & kAlignBytesFlag);
    EXPECT_TRUE(name.GetNode().m_MetaFlag & kAnyChildUsesAlignBytesFlag);
    EXPECT_STREQ(TypeTreeCursor(&tree, FindNode(tree, "m_Refs")).FirstChild().FirstChild().Next().Type(), "PPtr<Object>");
}

TEST(TypeTreeBuilder, ChildrenInheritAndPushedMetaFlags)
{
    TypeTree tree;
    TypeTreeBuilder builder(tree);
    int32_t a = 0, b = 0, c = 0;
    builder.BeginTransfer("Base", "Thing", nullptr, kNoTransferFlags);
    builder.BeginTransfer("outer", "Outer", nullptr, kHideInEditorMask);
    builder.Transfer(a, "a");
    builder.EndTransfer();
    builder.PushMetaFlags(kTransferAsVector3Mask);
    builder.Transfer(b, "b");
    builder.PopMetaFlags();
    builder.Transfer(c, "c");
    builder.EndTransfer();
    EXPECT_TRUE(tree.Node(static_cast<size_t>(FindNode(tree, "a"))).m_MetaFlag & kHideInEditorMask);
    EXPECT_TRUE(tree.Node(static_cast<size_t>(FindNode(tree, "b"))).m_MetaFlag & kTransferAsVector3Mask);
    EXPECT_EQ(tree.Node(static_cast<size_t>(FindNode(tree, "c"))).m_MetaFlag, 0u);
    // Fixed-size children give a fixed-size parent.
    EXPECT_EQ(tree.Node(0).m_ByteSize, 12);
}

TEST(SafeBinaryRead, ReadsCurrentDataLikeTheStreamedPass)
{
    Sample original = MakeSample();
    dynamic_array<uint8_t> bytes = Write(original);
    TypeTree tree;
    BuildTree(original, tree);
    Sample copy;
    ASSERT_TRUE(SafeRead(bytes, tree, copy));
    ExpectSameData(original, copy);
    EXPECT_FALSE(copy.m_ConvertedFromV1);
}

TEST(SafeBinaryRead, ReadsAnOlderLayout)
{
    SampleV1 old;
    old.m_Name = "old";
    old.m_Number = 9;
    old.m_Speed = 3;
    old.m_Flag = 1;
    old.m_Big = -77;
    old.m_Items.resize(1);
    old.m_Items[0].values.push_back(5);
    old.m_Refs.resize(1);
    old.m_Refs[0].instanceID = 31;
    dynamic_array<uint8_t> bytes = Write(old);
    TypeTree oldTree;
    BuildTree(old, oldTree);

    Sample current;
    current.m_Count = 1234;
    ASSERT_TRUE(SafeRead(bytes, oldTree, current));
    EXPECT_STREQ(current.m_Name.c_str(), "old");
    // Not stored under this name: keeps its value.
    EXPECT_EQ(current.m_Count, 1234);
    // Stored as int, converted to float.
    EXPECT_EQ(current.m_Speed, 3.0f);
    EXPECT_EQ(current.m_Flag, 1);
    EXPECT_EQ(current.m_Big, -77);
    ASSERT_EQ(current.m_Items.size(), 1u);
    ASSERT_EQ(current.m_Items[0].values.size(), 1u);
    EXPECT_EQ(current.m_Items[0].values[0], 5);
    ASSERT_EQ(current.m_Refs.size(), 1u);
    EXPECT_EQ(current.m_Refs[0].instanceID, 31);
    // Absent in the old data.
    EXPECT_EQ(current.m_Added, -1);
    EXPECT_TRUE(current.m_ConvertedFromV1);

    // With the rename registered, the old name fills the new field.
    RegisterFieldRename("Sample", "m_Number", "m_Count");
    Sample renamed;
    ASSERT_TRUE(SafeRead(bytes, oldTree, renamed));
    EXPECT_EQ(renamed.m_Count, 9);
    ClearFieldRenames();
}

namespace
{
// Registered before the child's first rename, so that it runs once the objects
// made after it are gone, as a loading thread still reading does when the
// process ends.
void LookUpARenameAtExit()
{
    bool found = false;
    VisitFieldRenames(
        "Sample", "m_Count",
        [](const char* oldName, void* context) { return *static_cast<bool*>(context) = std::strcmp(oldName, "m_Number") == 0; },
        &found);
    std::_Exit(found ? 0 : 3);
}
}

// Reads of older data look renames up until the process ends.
TEST(FieldRenamesDeathTest, RenamesAreKeptUntilTheProcessEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(&LookUpARenameAtExit);
            RegisterFieldRename("Sample", "m_Number", "m_Count");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A field the stored tree lacks is looked up among the renames of the stored
// class, whose name comes from the data: a lookup must not cost that name's
// length, or many small objects of one stored class with a long name would
// cost their count times it.
TEST(SafeBinaryRead, LookingUpRenamesCostsNoCopyOfTheStoredClassName)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    constexpr int32_t kElements = 1000;
    const std::string longName(64 * 1024, 'P');
    TypeTree tree = StoredProbesTree(longName.c_str(), 0);
    tree.Layout();
    dynamic_array<uint8_t> bytes;
    bytes.resize_initialized(4, 0);
    std::memcpy(bytes.data(), &kElements, 4);

    RegisterFieldRename("Probe", "m_Missing", "missing");
    Probes probes;
    probes.probes.reserve(kElements);
    ASSERT_TRUE(HeapWatch::Start());
    const bool read = SafeRead(bytes, tree, probes);
    const size_t allocated = HeapWatch::Stop();
    ClearFieldRenames();
    ASSERT_TRUE(read);
    EXPECT_EQ(probes.probes.size(), static_cast<size_t>(kElements));
    EXPECT_LT(allocated, longName.size());
}

TEST(SafeBinaryRead, FieldsReadInAnotherOrderAndAbsentFieldsReportNotRead)
{
    Sample original = MakeSample();
    dynamic_array<uint8_t> bytes = Write(original);
    TypeTree tree;
    BuildTree(original, tree);
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    SafeBinaryRead read;
    read.BeginReading(cacher, 0, bytes.size(), tree);
    double added = 0;
    int64_t big = 0;
    int32_t missing = 5;
    read.Transfer(added, "m_Added");
    EXPECT_TRUE(read.DidReadLastProperty());
    read.Transfer(big, "m_Big");
    read.Transfer(missing, "m_Missing");
    EXPECT_FALSE(read.DidReadLastProperty());
    EXPECT_FALSE(read.HasError());
    read.EndReading();
    EXPECT_EQ(added, original.m_Added);
    EXPECT_EQ(big, original.m_Big);
    EXPECT_EQ(missing, 5);
}

namespace
{
// A class and its base that both store a field named "value", with or
// without another field between them.
template<bool kFieldBetween>
struct Layered
{
    int32_t baseValue = 0;
    int32_t between = 0;
    int32_t ownValue = 0;
    static const char* GetTypeString() { return "Layered"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(baseValue, "value");
        if (kFieldBetween)
            TRANSFER(between);
        transfer.Transfer(ownValue, "value");
    }
};

template<bool kFieldBetween>
void ExpectEachLevelReadsItsOwnValue()
{
    Layered<kFieldBetween> stored;
    stored.baseValue = 11;
    stored.between = 22;
    stored.ownValue = 33;
    TypeTree tree;
    BuildTree(stored, tree);
    dynamic_array<uint8_t> bytes = Write(stored);
    Layered<kFieldBetween> copy;
    ASSERT_TRUE(SafeRead(bytes, tree, copy));
    EXPECT_EQ(copy.baseValue, 11);
    EXPECT_EQ(copy.between, kFieldBetween ? 22 : 0);
    EXPECT_EQ(copy.ownValue, 33);
}
}

TEST(SafeBinaryRead, SameNamedFieldsOfAClassAndItsBaseReadTheirOwnValues)
{
    ExpectEachLevelReadsItsOwnValue<false>();
    ExpectEachLevelReadsItsOwnValue<true>();
}

TEST(SafeBinaryRead, ConversionsSaturateAndBoolsNormalise)
{
    struct Case
    {
        float stored;
        uint8_t storedFlag;
        int32_t expected;
    };
    const Case cases[] = {
        {1e30f, 2, INT32_MAX},
        {-1e30f, 0, INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), 255, 0},
        {-7.9f, 1, -7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Stored stored{c.stored, c.storedFlag};
        TypeTree tree;
        BuildTree(stored, tree);
        dynamic_array<uint8_t> bytes = Write(stored);
        Wanted wanted;
        ASSERT_TRUE(SafeRead(bytes, tree, wanted));
        EXPECT_EQ(wanted.number, c.expected);
        EXPECT_EQ(wanted.flag, c.storedFlag != 0);
    }
}

namespace
{
template<class To, class From>
To ReadStoredNumberAs(From storedNumber)
{
    Value<From, uint8_t> stored{storedNumber, 0};
    TypeTree tree;
    BuildTree(stored, tree);
    dynamic_array<uint8_t> bytes = Write(stored);
    Value<To, uint8_t> wanted;
    EXPECT_TRUE(SafeRead(bytes, tree, wanted));
    return wanted.number;
}
}

// A whole number out of the wanted type's range saturates rather than keeping
// its low bits; a change of signedness alone keeps the stored bits.
TEST(SafeBinaryRead, WholeNumberConversionsSaturate)
{
    EXPECT_EQ((ReadStoredNumberAs<uint8_t, int32_t>(300)), 255);
    EXPECT_EQ((ReadStoredNumberAs<uint8_t, int32_t>(-3)), 0);
    EXPECT_EQ((ReadStoredNumberAs<int8_t, int32_t>(-300)), -128);
    EXPECT_EQ((ReadStoredNumberAs<int16_t, uint32_t>(70000)), INT16_MAX);
    EXPECT_EQ((ReadStoredNumberAs<int32_t, int64_t>(int64_t{1} << 40)), INT32_MAX);
    EXPECT_EQ((ReadStoredNumberAs<int32_t, int64_t>(-(int64_t{1} << 40))), INT32_MIN);
    EXPECT_EQ((ReadStoredNumberAs<uint64_t, int8_t>(-1)), 0u);
    EXPECT_EQ((ReadStoredNumberAs<int64_t, uint64_t>(UINT64_MAX)), -1);
    EXPECT_EQ((ReadStoredNumberAs<uint32_t, int32_t>(-1)), UINT32_MAX);
    EXPECT_EQ((ReadStoredNumberAs<uint8_t, uint16_t>(200)), 200);
    EXPECT_EQ((ReadStoredNumberAs<int64_t, int16_t>(-5)), -5);
}

// A stored tree may give a basic node fewer bytes than its type takes: the value
// cannot be read from it, so the field keeps its value and the next field still
// reads from where the tree places it.
TEST(SafeBinaryRead, ABasicNodeSmallerThanItsTypeIsNotReadPastItsEnd)
{
    struct Case
    {
        const char* storedType;
        int32_t storedSize;
    };
    const Case cases[] = {
        {"int", 1},     // the field's own type: read directly
        {"int", 3},
        {"double", 1},  // another type: converted
        {"SInt64", 2},
        {"float", 0},
    };
    const uint8_t data[] = {0x07, 0x01, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x11, 0x22, 0x33};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.storedType << " of " << c.storedSize << " bytes");
        TypeTree tree;
        tree.AddNode(0, "Base", "Value");
        tree.Node(0).m_ByteSize = -1;
        const size_t number = tree.AddNode(1, "number", c.storedType);
        tree.Node(number).m_ByteSize = c.storedSize;
        const size_t flag = tree.AddNode(1, "flag", "UInt8");
        tree.Node(flag).m_ByteSize = 1;
        dynamic_array<uint8_t> bytes;
        bytes.assign(data, data + sizeof(data));
        bytes[static_cast<size_t>(c.storedSize)] = 1;
        Wanted wanted;
        wanted.number = -5;
        SafeRead(bytes, tree, wanted);
        EXPECT_EQ(wanted.number, -5);
        EXPECT_TRUE(wanted.flag);
    }
}

TEST(SafeBinaryRead, ByteSwappedData)
{
    Sample original = MakeSample();
    dynamic_array<uint8_t> bytes = Write(original, kSwapEndianess);
    TypeTree tree;
    BuildTree(original, tree);
    Sample copy;
    ASSERT_TRUE(SafeRead(bytes, tree, copy, kSwapEndianess));
    ExpectSameData(original, copy);
}

TEST(SafeBinaryRead, CorruptDataFailsCleanly)
{
    Sample original = MakeSample();
    dynamic_array<uint8_t> bytes = Write(original);
    TypeTree tree;
    BuildTree(original, tree);
    // Every truncation and every forged 32-bit word at each aligned offset.
    for (size_t keep = 0; keep < bytes.size(); keep += 3)
    {
        dynamic_array<uint8_t> cut(bytes);
        cut.resize_uninitialized(keep);
        Sample copy;
        EXPECT_FALSE(SafeRead(cut, tree, copy)) << keep;
    }
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4)
    {
        for (int32_t forged : {-1, 0x7fffffff, 0x10000})
        {
            dynamic_array<uint8_t> broken(bytes);
            std::memcpy(broken.data() + at, &forged, 4);
            Sample copy;
            SafeRead(broken, tree, copy);
            EXPECT_LE(copy.m_Items.size(), bytes.size());
            EXPECT_LE(copy.m_Name.size(), bytes.size());
        }
    }
}

TEST(RemapPPtrTransfer, MapsEveryReferenceAndWritesBackOnlyWhenReading)
{
    struct AddHundred : GenerateIDFunctor
    {
        int calls = 0;
        int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override
        {
            ++calls;
            return id + 100;
        }
    } functor;
    Sample sample = MakeSample();

    RemapPPtrTransfer collect(0, false);
    collect.SetGenerateIDFunctor(&functor);
    sample.Transfer(collect);
    EXPECT_EQ(functor.calls, 2);
    EXPECT_EQ(sample.m_Refs[0].instanceID, 12);

    RemapPPtrTransfer remap(0, true);
    remap.SetGenerateIDFunctor(&functor);
    TestReference single{5};
    remap.Transfer(single, "ref");
    EXPECT_TRUE(remap.DidReadLastPPtrProperty());
    EXPECT_EQ(single.instanceID, 105);
    int32_t plain = 0;
    remap.Transfer(plain, "plain");
    EXPECT_FALSE(remap.DidReadLastPPtrProperty());
    sample.Transfer(remap);
    EXPECT_EQ(sample.m_Refs[0].instanceID, 112);
    EXPECT_EQ(sample.m_Refs[1].instanceID, 92);
}

TEST(PPtrTransfer, UsesTheFileResolverForSerializedFiles)
{
    struct Resolver : PPtrFileResolver
    {
        void InstanceIDToFileAndPathID(int32_t id, LocalSerializedObjectIdentifier& out) override
        {
            out.localSerializedFileIndex = 1;
            out.localIdentifierInFile = int64_t(id) * 1000;
        }
        void FileAndPathIDToInstanceID(const LocalSerializedObjectIdentifier& in, int32_t& id) override
        {
            id = in.localSerializedFileIndex == 1 ? static_cast<int32_t>(in.localIdentifierInFile / 1000) + 1 : 0;
        }
    } resolver;
    TestReference ref{7};
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter writer(bytes);
    StreamedBinaryWrite write(kReadWriteFromSerializedFile);
    write.SetPPtrFileResolver(&resolver);
    write.BeginWriting(writer);
    write.Transfer(ref, "ref");
    ASSERT_TRUE(write.EndWriting());
    ASSERT_EQ(bytes.size(), 12u);
    int64_t pathID;
    std::memcpy(&pathID, bytes.data() + 4, 8);
    EXPECT_EQ(pathID, 7000);

    MemoryCacheReader cacher(bytes.data(), bytes.size());
    StreamedBinaryRead read(kReadWriteFromSerializedFile);
    read.SetPPtrFileResolver(&resolver);
    read.BeginReading(cacher, 0, bytes.size());
    TestReference back;
    read.Transfer(back, "ref");
    EXPECT_EQ(back.instanceID, 8);
}

TEST(GUIDSerialization, FourUnsignedWords)
{
    Ids ids;
    ids.guid.data[0] = 1;
    ids.guid.data[2] = 0xdeadbeef;
    TypeTree tree;
    BuildTree(ids, tree);
    EXPECT_STREQ(tree.TypeName(static_cast<size_t>(FindNode(tree, "guid"))), "GUID");
    EXPECT_EQ(tree.Node(static_cast<size_t>(FindNode(tree, "guid"))).m_ByteSize, 16);
    EXPECT_STREQ(tree.TypeName(static_cast<size_t>(FindNode(tree, "data[3]"))), "unsigned int");
    dynamic_array<uint8_t> bytes = Write(ids);
    ASSERT_EQ(bytes.size(), 16u);
    uint32_t third;
    std::memcpy(&third, bytes.data() + 8, 4);
    EXPECT_EQ(third, 0xdeadbeefu);
    Ids back;
    ASSERT_TRUE(SafeRead(bytes, tree, back));
    EXPECT_TRUE(back.guid == ids.guid);
}

TEST(StreamingInfoSerialization, VersionTwoOffsetSizePathPadded)
{
    Streamed streamed;
    streamed.info.offset = 0x123456789aULL;
    streamed.info.size = 77;
    streamed.info.path = core::string("archive:/CAB-1/CAB-1.resS");
    streamed.after = -5;
    TypeTree tree;
    BuildTree(streamed, tree);
    const TypeTreeCursor info(&tree, FindNode(tree, "info"));
    EXPECT_STREQ(info.Type(), "StreamingInfo");
    EXPECT_EQ(info.GetNode().m_Version, 2);
    const TypeTreeCursor offset = info.FirstChild();
    EXPECT_STREQ(offset.Name(), "offset");
    EXPECT_STREQ(offset.Type(), "UInt64");
    EXPECT_EQ(offset.GetNode().m_ByteSize, 8);
    EXPECT_STREQ(offset.Next().Type(), "unsigned int");
    EXPECT_STREQ(offset.Next().Next().Name(), "path");
    EXPECT_STREQ(offset.Next().Next().Type(), "string");

    // 8-byte offset, 4-byte size, 4-byte length, 25 characters padded to 28, then the next field.
    const dynamic_array<uint8_t> bytes = Write(streamed);
    ASSERT_EQ(bytes.size(), 8u + 4u + 4u + 28u + 4u);
    int32_t after = 0;
    std::memcpy(&after, bytes.data() + 44, 4);
    EXPECT_EQ(after, -5);

    for (bool safe : {false, true})
    {
        SCOPED_TRACE(safe);
        Streamed back;
        if (safe)
            ASSERT_TRUE(SafeRead(bytes, tree, back));
        else
        {
            MemoryCacheReader cacher(bytes.data(), bytes.size());
            StreamedBinaryRead read;
            read.BeginReading(cacher, 0, bytes.size());
            back.Transfer(read);
            EXPECT_FALSE(read.HasError());
            EXPECT_EQ(read.EndReading(), bytes.size());
        }
        EXPECT_EQ(back.info.offset, streamed.info.offset);
        EXPECT_EQ(back.info.size, 77u);
        EXPECT_STREQ(back.info.path.c_str(), "archive:/CAB-1/CAB-1.resS");
        EXPECT_EQ(back.after, -5);
    }
}

TEST(PPtrArrayTransfer, CountReferencesPaddingInEveryPass)
{
    Targets targets;
    targets.flag = 9;
    targets.targets = { 4, -6, 10 };
    targets.after = 0x11223344;

    TypeTree tree;
    BuildTree(targets, tree);
    const TypeTreeCursor array(&tree, FindNode(tree, "targets"));
    EXPECT_STREQ(array.Type(), "vector");
    EXPECT_NE(array.GetNode().m_MetaFlag & kAlignBytesFlag, 0u);
    const TypeTreeCursor element(&tree, FindNode(tree, "data"));
    EXPECT_STREQ(element.Type(), "PPtr<Object>");
    EXPECT_STREQ(element.FirstChild().Name(), "m_FileID");
    EXPECT_STREQ(element.FirstChild().Next().Name(), "m_PathID");

    // Flag at 0, count at 1, three 12-byte references to 41, padded to 44, then `after`.
    dynamic_array<uint8_t> bytes = Write(targets);
    ASSERT_EQ(bytes.size(), 48u);
    int32_t count = 0, after = 0;
    std::memcpy(&count, bytes.data() + 1, 4);
    std::memcpy(&after, bytes.data() + 44, 4);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(after, 0x11223344);

    Targets streamed;
    {
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        StreamedBinaryRead read;
        read.BeginReading(cacher, 0, bytes.size());
        streamed.Transfer(read);
        EXPECT_FALSE(read.HasError());
        read.EndReading();
    }
    Targets safe;
    safe.targets = { 99 };
    ASSERT_TRUE(SafeRead(bytes, tree, safe));
    for (const Targets* back : { &streamed, &safe })
    {
        ASSERT_EQ(back->targets.size(), 3u);
        EXPECT_EQ(back->targets[1], -6);
        EXPECT_EQ(back->after, 0x11223344);
    }

    struct Negate : GenerateIDFunctor
    {
        int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override { return -id; }
    } negate;
    for (bool writeBack : { false, true })
    {
        RemapPPtrTransfer remap(0, writeBack);
        remap.SetGenerateIDFunctor(&negate);
        Targets remapped = targets;
        remapped.Transfer(remap);
        EXPECT_EQ(remapped.targets[0], writeBack ? -4 : 4);
        EXPECT_EQ(remapped.targets[2], writeBack ? -10 : 10);
    }
}

// The stored byte count of typeless data is what its reader allocates: a count
// the object's bytes cannot hold fails, whatever size the stored tree gives
// its elements (one of no bytes lets any count past the array's own checks).
TEST(SafeBinaryRead, TypelessByteCountsPastTheDataAreRefused)
{
    struct Case
    {
        int32_t elementSize;
        uint32_t count;
        bool refused;
    };
    const Case cases[] = {
        {1, 8, false},
        {1, 9, true},
        {0, 8, false},
        {0, 9, true},
        {0, 0x7fffffff, true},
        {4, 2, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.count << " elements of " << c.elementSize << " bytes");
        TypeTree tree;
        tree.AddNode(0, "Base", "Holder");
        tree.Node(0).m_ByteSize = -1;
        const size_t blob = tree.AddNode(1, "blob", "TypelessData");
        tree.Node(blob).m_TypeFlags = TypeTreeNode::kFlagIsArray;
        tree.Node(blob).m_ByteSize = -1;
        const size_t size = tree.AddNode(2, "size", "int");
        tree.Node(size).m_ByteSize = 4;
        const size_t data = tree.AddNode(2, "data", "UInt8");
        tree.Node(data).m_ByteSize = c.elementSize;

        dynamic_array<uint8_t> bytes;
        bytes.resize_initialized(4 + 8, 0x5a);
        std::memcpy(bytes.data(), &c.count, 4);
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        SafeBinaryRead read;
        read.BeginReading(cacher, 0, bytes.size(), tree);
        uint32_t byteSize = 0;
        read.TransferTypeless(&byteSize, "blob");
        EXPECT_EQ(byteSize, c.refused ? 0u : c.count);
        EXPECT_EQ(read.HasError(), c.refused);
        ASSERT_LE(byteSize, bytes.size());
        dynamic_array<uint8_t> copy;
        copy.resize_initialized(byteSize, 0);
        read.TransferTypelessData(byteSize, copy.data());
        EXPECT_EQ(read.HasError(), c.refused);
        for (uint8_t byte : copy)
            EXPECT_EQ(byte, 0x5a);
        read.EndReading();
    }
}
