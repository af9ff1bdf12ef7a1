// Stored data is outside input: forged counts, cut data and flipped bytes end
// in a clear error or in values the fields can hold, never in a crash or a
// runaway allocation.

#include <cmath>
#include <cstring>
#include <functional>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/Transfer.h"
#include "serialization/ManagedFieldTransfer.h"
#include "serialization/tests/FieldSerializationTest.h"
#include "serialization/tests/FieldTestClasses.h"
#include "sdk/runtime/Gc.h"
#include "sdk/tests/HeapWatch.h"
#include "files/serialization/tests/FirstBlockOnlySource.h"

using namespace FieldTests;

namespace
{
Everything* MakeSmallEverything()
{
    auto* e = rt::New<Everything>();
    e->title = System::String::FromUtf8("title");
    e->numbers = rt::Array<int32_t>::New(4);
    e->inners = rt::Array<Inner*>::New(2);
    e->head = rt::New<Circle>();
    e->head->next = e->head;
    e->shapes = rt::Array<Shape*>::New(1);
    e->shapes.Set(0, e->head);
    return e;
}

// The first byte where two writes of one object differ: with one array's length
// changed between them, the low byte of that array's stored count.
size_t FirstDifference(const StoredObject& a, const StoredObject& b)
{
    size_t at = 0;
    while (at < a.data.size() && at < b.data.size() && a.data[at] == b.data[at])
        ++at;
    return at;
}

void ForgeCount(StoredObject& stored, size_t at, int32_t count)
{
    std::memcpy(stored.data.data() + at, &count, sizeof(count));
}

class DamagedData : public FieldSerializationTest
{
protected:
    // `forged` is a write of the object `shorter` was written from, with one
    // array lengthened since: that array's count is set to one no data can hold.
    static void ForgeTheLengthenedCount(const StoredObject& shorter, StoredObject& forged)
    {
        const size_t countAt = FirstDifference(shorter, forged);
        ASSERT_LE(countAt + sizeof(int32_t), forged.data.size());
        ForgeCount(forged, countAt, 0x7fffffff);
    }
    static bool ReadEverything(bool typeChecked, Everything* read, const StoredObject& stored)
    {
        return typeChecked ? ReadSafe(read, Everything::StaticClass(), stored.tree, stored.data)
                           : ReadStreamed(read, Everything::StaticClass(), stored.data);
    }
    void ExpectOnlyTheForgedCountReported() const
    {
        EXPECT_EQ(CountLogsContaining("has a count past the end"), 1) << AllLogs();
        EXPECT_EQ(CountLogsContaining("missing entry"), 0) << AllLogs();
    }
};
}

TEST_F(DamagedData, ArrayCountPastTheEndIsAnErrorWithoutAllocating)
{
    auto* before = rt::New<Before>();
    before->oldName = System::String::Empty();
    before->toInt = rt::Array<int32_t>::New(1);
    StoredObject stored = Write(before, Before::StaticClass());
    // kept, removed, toFloat, toString, the empty string's length, then the array count.
    constexpr size_t kCountOffset = 5 * sizeof(int32_t);
    ForgeCount(stored, kCountOffset, 0x7fffffff);

    auto* streamed = rt::New<Before>();
    EXPECT_FALSE(ReadStreamed(streamed, Before::StaticClass(), stored.data));
    EXPECT_FALSE(streamed->toInt);
    EXPECT_EQ(CountLogsContaining("'toInt' of 'Before' has a count past the end"), 1) << AllLogs();

    auto* checked = rt::New<Before>();
    EXPECT_FALSE(ReadSafe(checked, Before::StaticClass(), stored.tree, stored.data));
    EXPECT_FALSE(checked->toInt);
    EXPECT_EQ(checked->kept, 0);
}

// Each element of these arrays takes at least four bytes, so a count as large as
// the bytes left passes a one-byte-per-element check yet cannot be real.
TEST_F(DamagedData, ArrayCountBeyondTheLeastElementSizeIsAnError)
{
    struct Case
    {
        const char* field;
        void (*addOne)(Everything*);
    };
    const Case cases[] = {
        {"inners", [](Everything* e) { e->inners = rt::Array<Inner*>::New(1); }},
        {"names", [](Everything* e) { e->names->Add(System::String::Empty()); }},
        {"points", [](Everything* e) { e->points->Add(Point{}); }},
        {"shapes", [](Everything* e) { e->shapes = rt::Array<Shape*>::New(1); }},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.field);
        auto makeEmpty = [] {
            Everything* e = MakeSmallEverything();
            e->inners = rt::Array<Inner*>::New(0);
            e->shapes = rt::Array<Shape*>::New(0);
            e->names = rt::New<System::Collections::Generic::List<System::String*>>();
            e->points = rt::New<System::Collections::Generic::List<Point>>();
            return e;
        };
        StoredObject empty = Write(makeEmpty(), Everything::StaticClass());
        Everything* withOne = makeEmpty();
        test.addOne(withOne);
        const StoredObject one = Write(withOne, Everything::StaticClass());
        const size_t countAt = FirstDifference(empty, one);
        ASSERT_LE(countAt + sizeof(int32_t), empty.data.size());
        ForgeCount(empty, countAt, static_cast<int32_t>(empty.data.size() - countAt - sizeof(int32_t)));

        const std::string refusal = std::string("'") + test.field + "' of 'Everything' has a count past the end";
        // The second read finds the element size worked out by the first.
        for (int read = 0; read < 2; ++read)
        {
            const int32_t refusalsBefore = CountLogsContaining(refusal);
            auto* streamed = rt::New<Everything>();
            EXPECT_FALSE(ReadStreamed(streamed, Everything::StaticClass(), empty.data)) << read;
            EXPECT_EQ(CountLogsContaining(refusal), refusalsBefore + 1) << read << AllLogs();
            // The fields stored before the array are kept.
            ASSERT_NE(streamed->title, nullptr);
            EXPECT_EQ(streamed->title->Length(), 5);
        }
        EXPECT_TRUE(ReadStreamed(rt::New<Everything>(), Everything::StaticClass(), one.data)) << AllLogs();
    }
}

// Past a count that cannot be right nothing tells where the later fields lie:
// they keep their values instead of taking whatever bytes follow.
TEST_F(DamagedData, FieldsAfterAForgedCountKeepTheirValues)
{
    Everything* written = MakeSmallEverything();
    const StoredObject four = Write(written, Everything::StaticClass());
    written->numbers = rt::Array<int32_t>::New(5);
    StoredObject forgedData = Write(written, Everything::StaticClass());
    ASSERT_NO_FATAL_FAILURE(ForgeTheLengthenedCount(four, forgedData));

    for (bool safe : {false, true})
    {
        SCOPED_TRACE(safe ? "type-checked" : "streamed");
        s_Logs.clear();
        auto* read = rt::New<Everything>();
        read->hidden = 77;
        read->head = rt::New<Shape>();
        read->head->id = 6;
        read->shapes = rt::Array<Shape*>::New(1);
        read->shapes.Set(0, read->head);
        EXPECT_FALSE(ReadEverything(safe, read, forgedData));
        EXPECT_EQ(read->hidden, 77);
        ASSERT_NE(read->head, nullptr);
        EXPECT_EQ(read->head->id, 6);
        ASSERT_TRUE(read->shapes);
        ASSERT_EQ(read->shapes.Length(), 1);
        EXPECT_EQ(read->shapes[0], read->head);
        ASSERT_NE(read->title, nullptr);
        EXPECT_EQ(read->title->ToUtf8(), "title");
        // Only the damaged array is reported.
        ExpectOnlyTheForgedCountReported();
    }
}

// A read that breaks off after a [SerializeReference] field never reaches the
// stored objects: the field keeps its value, as the fields after the damage do,
// and no entry is reported missing from a list that was never read.
TEST_F(DamagedData, ReferencesReadBeforeTheDamageKeepTheirValues)
{
    Everything* written = MakeSmallEverything();
    const StoredObject one = Write(written, Everything::StaticClass());
    written->shapes = rt::Array<Shape*>::New(2);
    StoredObject forgedData = Write(written, Everything::StaticClass());
    // The count of 'shapes', stored after 'head'.
    ASSERT_NO_FATAL_FAILURE(ForgeTheLengthenedCount(one, forgedData));

    for (bool safe : {false, true})
    {
        SCOPED_TRACE(safe ? "type-checked" : "streamed");
        s_Logs.clear();
        auto* read = rt::New<Everything>();
        read->head = rt::New<Shape>();
        read->head->id = 6;
        EXPECT_FALSE(ReadEverything(safe, read, forgedData));
        ASSERT_NE(read->head, nullptr);
        EXPECT_EQ(read->head->id, 6);
        ExpectOnlyTheForgedCountReported();
    }
}

TEST_F(DamagedData, EveryPrefixOfTheDataReadsSafely)
{
    const StoredObject stored = Write(MakeSmallEverything(), Everything::StaticClass());
    for (size_t keep = 0; keep < stored.data.size(); keep += 3)
    {
        dynamic_array<uint8_t> cut;
        cut.assign(stored.data.begin(), stored.data.begin() + keep);
        EXPECT_FALSE(ReadStreamed(rt::New<Everything>(), Everything::StaticClass(), cut)) << keep;
        ReadSafe(rt::New<Everything>(), Everything::StaticClass(), stored.tree, cut);
    }
}

TEST_F(DamagedData, FlippedBytesReadSafely)
{
    const StoredObject stored = Write(MakeSmallEverything(), Everything::StaticClass());
    for (size_t at = 0; at < stored.data.size(); ++at)
    {
        for (uint8_t mask : {uint8_t(0x80), uint8_t(0xff)})
        {
            dynamic_array<uint8_t> damaged = stored.data;
            damaged[at] ^= mask;
            ReadStreamed(rt::New<Everything>(), Everything::StaticClass(), damaged);
            ReadSafe(rt::New<Everything>(), Everything::StaticClass(), stored.tree, damaged);
        }
    }
}

// Nodes without bytes may sit in an element's stored class (its fields) or
// under the array's stored count: finding each element's fields and stored
// node past them must cost little, or these reads (100,000 elements past
// 20,000 fields or a count of 100,000 nodes) would not end in any test's time.
TEST_F(DamagedData, ManyElementsPastWideStoredNodesReadInLinearTime)
{
    constexpr int32_t kElements = 100000;
    const struct
    {
        const char* name;
        int padNodes;
        bool underCount;
    } cases[] = {
        {"a wide stored class", 20000, false},
        {"a wide stored count", 100000, true},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        TypeTree tree;
        tree.AddNode(0, "Base", "ArraysAfter");
        tree.Node(tree.AddNode(1, "toInners", "vector")).m_ByteSize = -1;
        const size_t array = tree.AddNode(2, "Array", "Array");
        tree.Node(array).m_TypeFlags = TypeTreeNode::kFlagIsArray;
        tree.Node(array).m_ByteSize = -1;
        tree.Node(tree.AddNode(3, "size", "int")).m_ByteSize = 4;
        if (!test.underCount)
            tree.Node(tree.AddNode(3, "data", "Inner")).m_ByteSize = -1;
        for (int i = 0; i < test.padNodes; ++i)
            tree.AddNode(4, "pad", "Empty");
        if (test.underCount)
            tree.Node(tree.AddNode(3, "data", "Inner")).m_ByteSize = -1;

        // Elements without bytes: the bytes after the count make room for them.
        dynamic_array<uint8_t> data;
        data.resize_initialized(4 + kElements, 0);
        std::memcpy(data.data(), &kElements, 4);
        auto* read = rt::New<ArraysAfter>();
        EXPECT_TRUE(ReadSafe(read, ArraysAfter::StaticClass(), tree, data)) << AllLogs();
        ASSERT_EQ(read->toInners.Length(), kElements);
        EXPECT_EQ(read->toInners[kElements - 1]->value, 5);
    }
}

// A stored count is checked against the least size of one element, worked out
// from the element's type tree. Arrays inside the elements of another array,
// of a class with [SerializeReference] fields or of one whose commands stop at
// the depth limit (neither kept in the class's cache), must not build that tree
// again for every outer element.
TEST_F(DamagedData, ElementSizesAreWorkedOutOncePerArrayField)
{
    const struct
    {
        const char* name;
        ScriptingClassPtr klass;
        std::function<ScriptingObjectPtr(int32_t)> make;
        // The last outer element's inner value as read, -1 when it is missing.
        std::function<int32_t(ScriptingObjectPtr, int32_t)> last;
    } cases[] = {
        {"parts with [SerializeReference] fields", PartGroupArray::StaticClass(),
         [](int32_t count) {
             auto* stored = rt::New<PartGroupArray>();
             stored->groups = rt::Array<PartGroup*>::New(count);
             for (int32_t i = 0; i < count; ++i)
             {
                 auto* group = rt::New<PartGroup>();
                 group->parts = rt::Array<Part*>::New(1);
                 group->parts.Set(0, rt::New<Part>());
                 group->parts[0]->weight = i;
                 group->parts[0]->shape = rt::New<Shape>();
                 group->parts[0]->shape->id = 100 + i;
                 stored->groups.Set(i, group);
             }
             return static_cast<ScriptingObjectPtr>(stored);
         },
         [](ScriptingObjectPtr object, int32_t count) {
             auto* read = static_cast<PartGroupArray*>(object);
             if (read->groups.Length() != count || read->groups[count - 1]->parts.Length() != 1)
                 return -1;
             const Part* part = read->groups[count - 1]->parts[0];
             return part->shape != nullptr && part->shape->id == 100 + part->weight ? part->weight : -1;
         }},
        {"chains to the depth limit", ChainArrayGroup::StaticClass(),
         [](int32_t count) {
             auto* stored = rt::New<ChainArrayGroup>();
             stored->holders = rt::Array<ChainArray*>::New(count);
             for (int32_t i = 0; i < count; ++i)
             {
                 auto* holder = rt::New<ChainArray>();
                 holder->chains = rt::Array<Chain*>::New(1);
                 holder->chains.Set(0, rt::New<Chain>());
                 holder->chains[0]->level = i;
                 stored->holders.Set(i, holder);
             }
             return static_cast<ScriptingObjectPtr>(stored);
         },
         [](ScriptingObjectPtr object, int32_t count) {
             auto* read = static_cast<ChainArrayGroup*>(object);
             if (read->holders.Length() != count || read->holders[count - 1]->chains.Length() != 1)
                 return -1;
             return read->holders[count - 1]->chains[0]->level;
         }},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        const auto treesBuiltReading = [&](int32_t count) {
            const StoredObject data = Write(test.make(count), test.klass);
            ScriptingObjectPtr read = test.make(0);
            const uint64_t before = ElementTypeTreesBuilt();
            EXPECT_TRUE(ReadStreamed(read, test.klass, data.data)) << AllLogs();
            const uint64_t built = ElementTypeTreesBuilt() - before;
            EXPECT_EQ(test.last(read, count), count - 1) << count;
            return built;
        };
        const uint64_t one = treesBuiltReading(1);
        EXPECT_GE(one, 1u);
        for (int32_t count : {2, 64})
            EXPECT_EQ(treesBuiltReading(count), one) << count;
    }
}

// A forged string length is damage like a forged array count: the string keeps
// its value, the damage is reported, and nothing after it is read.
TEST_F(DamagedData, StringLengthPastTheEndKeepsTheValueAndIsReported)
{
    const struct
    {
        const char* name;
        void (*lengthen)(Everything*);
        // What the streamed and the type-checked read report: the latter finds
        // the extent of a whole array, a list's strings too, before its elements.
        const char* reports[2];
        // The string the read should have left in place.
        System::String* (*kept)(Everything*);
    } cases[] = {
        {"a string field",
         [](Everything* e) { e->title = System::String::FromUtf8("titles"); },
         {"The stored string 'title' of 'Everything' has a length past the end",
          "The stored string 'title' of 'Everything' has a length past the end"},
         [](Everything* e) { return e->title; }},
        {"a string in a list",
         [](Everything* e) { e->names->set_Item(0, System::String::FromUtf8("names")); },
         {"The stored string 'names' of 'Everything' has a length past the end",
          "The stored array 'names' of 'Everything' has a count past the end"},
         nullptr},
    };
    for (const auto& test : cases)
    {
        Everything* written = MakeSmallEverything();
        written->names = rt::New<System::Collections::Generic::List<System::String*>>();
        written->names->Add(System::String::FromUtf8("name"));
        const StoredObject shorter = Write(written, Everything::StaticClass());
        test.lengthen(written);
        StoredObject forgedData = Write(written, Everything::StaticClass());
        const size_t at = FirstDifference(shorter, forgedData);
        ASSERT_LE(at + sizeof(int32_t), forgedData.data.size());
        ForgeCount(forgedData, at, 0x7fffffff);
        for (bool safe : {false, true})
        {
            SCOPED_TRACE(std::string(test.name) + (safe ? ", type-checked" : ", streamed"));
            s_Logs.clear();
            auto* read = rt::New<Everything>();
            read->title = System::String::FromUtf8("kept");
            read->hidden = 77;
            EXPECT_FALSE(ReadEverything(safe, read, forgedData));
            EXPECT_EQ(read->hidden, 77);
            if (test.kept != nullptr)
            {
                ASSERT_NE(test.kept(read), nullptr);
                EXPECT_EQ(test.kept(read)->ToUtf8(), "kept");
            }
            EXPECT_EQ(CountLogsContaining(test.reports[safe ? 1 : 0]), 1) << AllLogs();
            EXPECT_EQ(CountLogsContaining("past the end"), 1) << AllLogs();
            EXPECT_EQ(CountLogsContaining("missing entry"), 0) << AllLogs();
        }
    }
}

// Data cut short inside a value: the value was never stored whole, so the
// field keeps what it held, as the fields after it do.
TEST_F(DamagedData, AValueCutShortKeepsItsValue)
{
    const struct
    {
        const char* name;
        // Sets the field to the n-th of two values that differ in their first stored byte.
        void (*set)(Everything*, int);
        bool (*holdsTheFirst)(const Everything*);
    } cases[] = {
        {"an object reference",
         [](Everything* e, int n) { e->target = static_cast<ZerozaEngine::Object*>(EngineObjectsByInstanceID()[n == 0 ? 0x1100 : 0x1101]); },
         [](const Everything* e) { return e->target == EngineObjectsByInstanceID()[0x1100]; }},
        {"an int", [](Everything* e, int n) { e->count = n == 0 ? 0x11223344 : 0x11223355; },
         [](const Everything* e) { return e->count == 0x11223344; }},
        {"a 64-bit int", [](Everything* e, int n) { e->huge = n == 0 ? 0x1122334455667788u : 0x1122334455667799u; },
         [](const Everything* e) { return e->huge == 0x1122334455667788u; }},
        {"a double", [](Everything* e, int n) { e->precise = n == 0 ? 1.0 / 3.0 : std::nextafter(1.0 / 3.0, 1.0); },
         [](const Everything* e) { return e->precise == 1.0 / 3.0; }},
        {"a struct's field", [](Everything* e, int n) { e->point.x = n == 0 ? 0x01020304 : 0x01020305; },
         [](const Everything* e) { return e->point.x == 0x01020304; }},
    };
    MakeEngineObject(0x1100);
    MakeEngineObject(0x1101);
    for (const auto& test : cases)
    {
        Everything* written = MakeSmallEverything();
        test.set(written, 0);
        const StoredObject first = Write(written, Everything::StaticClass());
        test.set(written, 1);
        const StoredObject second = Write(written, Everything::StaticClass());
        // Cut one byte into the value.
        dynamic_array<uint8_t> cut;
        cut.assign(second.data.begin(), second.data.begin() + FirstDifference(first, second) + 1);
        for (bool safe : {false, true})
        {
            SCOPED_TRACE(std::string(test.name) + (safe ? ", type-checked" : ", streamed"));
            auto* read = rt::New<Everything>();
            test.set(read, 0);
            EXPECT_FALSE(safe ? ReadSafe(read, Everything::StaticClass(), second.tree, cut)
                              : ReadStreamed(read, Everything::StaticClass(), cut));
            EXPECT_TRUE(test.holdsTheFirst(read));
        }
    }
}

// Elements whose unstored fields make them far larger in memory than in the
// data: a count the data can hold must still not make a small file allocate
// gigabytes, while a few such elements still read.
TEST_F(DamagedData, ElementsLargeInMemoryAreMadeOnlyWithinTheReadsAllowance)
{
    const struct
    {
        const char* name;
        ScriptingClassPtr klass;
        ScriptingObjectPtr (*make)();
        // The elements read, and the stored value of the last of them (-1 without one).
        std::pair<int32_t, int32_t> (*read)(ScriptingObjectPtr);
    } cases[] = {
        {"an array of structs", SlabHolder::StaticClass(),
         [] { return static_cast<ScriptingObjectPtr>(rt::New<SlabHolder>()); },
         [](ScriptingObjectPtr object) {
             const auto& slabs = static_cast<SlabHolder*>(object)->slabs;
             const int32_t length = slabs ? slabs.Length() : 0;
             return std::pair(length, length > 0 ? slabs[length - 1].value : -1);
         }},
        {"an array of classes", SlabBoxHolder::StaticClass(),
         [] { return static_cast<ScriptingObjectPtr>(rt::New<SlabBoxHolder>()); },
         [](ScriptingObjectPtr object) {
             const auto& boxes = static_cast<SlabBoxHolder*>(object)->boxes;
             const int32_t length = boxes ? boxes.Length() : 0;
             return std::pair(length, length > 0 && boxes[length - 1] != nullptr ? boxes[length - 1]->slab.value : -1);
         }},
    };
    for (const auto& test : cases)
    {
        const TypeTree& tree = Write(test.make(), test.klass).tree;
        // Two elements fit; 16384 of 64 KB would be a gigabyte from 64 KB of data.
        for (int32_t count : {2, 16384})
        {
            dynamic_array<uint8_t> data;
            data.resize_initialized(sizeof(int32_t) * (1 + static_cast<size_t>(count)), 0);
            for (int32_t i = 0; i <= count; ++i)
            {
                const int32_t value = i == 0 ? count : i;
                std::memcpy(data.data() + sizeof(int32_t) * i, &value, sizeof(value));
            }
            for (bool safe : {false, true})
            {
                SCOPED_TRACE(std::string(test.name) + (safe ? ", type-checked, " : ", streamed, ") + std::to_string(count));
                s_Logs.clear();
                ScriptingObjectPtr read = test.make();
                const bool whole = safe ? ReadSafe(read, test.klass, tree, data) : ReadStreamed(read, test.klass, data);
                const auto [length, last] = test.read(read);
                if (count == 2)
                {
                    EXPECT_TRUE(whole) << AllLogs();
                    EXPECT_EQ(length, count);
                    EXPECT_EQ(last, count);
                }
                else
                {
                    EXPECT_EQ(length, 0);
                    EXPECT_EQ(CountLogsContaining("takes more memory than its stored data allows"), 1) << AllLogs();
                    if (!safe)
                    {
                        EXPECT_FALSE(whole);
                    }
                }
            }
        }
    }
}

// A script may already hold an array of the stored count and element class:
// the read keeps it, but its null elements still get an object each, which
// must come out of the allowance as those of a new array do.
TEST_F(DamagedData, ObjectsMadeForAKeptArraysNullElementsDrawOnTheAllowance)
{
    // 2 fit; 1024 of 64 KB would be 64 MB from 4 KB of data.
    for (int32_t count : {2, 1024})
    {
        dynamic_array<uint8_t> data;
        data.resize_initialized(sizeof(int32_t) * (1 + static_cast<size_t>(count)), 0);
        for (int32_t i = 0; i <= count; ++i)
        {
            const int32_t value = i == 0 ? count : i;
            std::memcpy(data.data() + sizeof(int32_t) * i, &value, sizeof(value));
        }
        SCOPED_TRACE(count);
        s_Logs.clear();
        auto* read = rt::New<SlabBoxHolder>();
        read->boxes = rt::Array<SlabBox*>::New(count);
        const System::Array* kept = read->boxes.get();
        SlabBox::s_Made = 0;
        const bool whole = ReadStreamed(read, SlabBoxHolder::StaticClass(), data);
        EXPECT_EQ(read->boxes.get(), kept);
        if (count == 2)
        {
            EXPECT_TRUE(whole) << AllLogs();
            EXPECT_EQ(SlabBox::s_Made, count);
            if (read->boxes[1] != nullptr)
            {
                EXPECT_EQ(read->boxes[1]->slab.value, count);
            }
        }
        else
        {
            EXPECT_FALSE(whole);
            EXPECT_EQ(SlabBox::s_Made, 0);
            EXPECT_EQ(CountLogsContaining("takes more memory than its stored data allows"), 1) << AllLogs();
        }
    }
}

namespace
{
// False when the reader ended in error.
bool ReadClaimed(bool safe, ScriptingObjectPtr object, ScriptingClassPtr klass, const StoredObject& stored, size_t claimed)
{
    FirstBlockOnlySource source(stored.data, claimed);
    if (safe)
    {
        SafeBinaryRead reader;
        reader.BeginReading(source, 0, claimed, stored.tree);
        TransferManagedObject(object, klass, reader);
        const bool ok = !reader.HasError();
        reader.EndReading();
        return ok;
    }
    StreamedBinaryRead reader;
    reader.BeginReading(source, 0, claimed);
    TransferManagedObject(object, klass, reader);
    const bool ok = !reader.HasError();
    reader.EndReading();
    return ok;
}
}

// A count or length is held to the bytes the object claims, but a source may
// claim more than it delivers: what a read holds must follow the bytes that
// arrive, not the claim, and the read fails where the bytes stop.
TEST_F(DamagedData, ClaimsPastTheDeliveredBytesHoldNoMoreThanWasRead)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    constexpr size_t kClaimed = size_t(64) << 20;
    auto emptyArrays = [] {
        auto* a = rt::New<ArraysAfter>();
        a->toTexts = rt::Array<System::String*>::New(0);
        a->toInners = rt::Array<Inner*>::New(0);
        a->toNumbers = rt::Array<int32_t>::New(0);
        a->toPoints = rt::New<System::Collections::Generic::List<Point>>();
        a->toFloats = rt::Array<float>::New(0);
        return a;
    };
    auto* inner = rt::New<Inner>();
    inner->label = System::String::Empty();
    const StoredObject innerStored = Write(inner, Inner::StaticClass());
    const StoredObject arraysStored = Write(emptyArrays(), ArraysAfter::StaticClass());
    struct Case
    {
        const char* what;
        const StoredObject* stored;
        ScriptingClassPtr klass;
        ScriptingObjectPtr (*make)();
        // Where the claimed count lies, and the fewest bytes each element it counts takes.
        size_t at;
        size_t leastElementBytes;
    };
    const Case cases[] = {
        {"a string", &innerStored, Inner::StaticClass(), [] { return ScriptingObjectPtr(rt::New<Inner>()); }, 0, 1},
        {"an array of strings", &arraysStored, ArraysAfter::StaticClass(), [] { return ScriptingObjectPtr(rt::New<ArraysAfter>()); }, 0, 4},
        {"an array of classes", &arraysStored, ArraysAfter::StaticClass(), [] { return ScriptingObjectPtr(rt::New<ArraysAfter>()); }, 4, 8},
        {"an array of numbers", &arraysStored, ArraysAfter::StaticClass(), [] { return ScriptingObjectPtr(rt::New<ArraysAfter>()); }, 8, 4},
        {"a list of structs", &arraysStored, ArraysAfter::StaticClass(), [] { return ScriptingObjectPtr(rt::New<ArraysAfter>()); }, 12, 8},
    };
    for (const Case& c : cases)
    {
        StoredObject forged = *c.stored;
        ASSERT_LE(c.at + sizeof(int32_t), forged.data.size()) << c.what;
        ForgeCount(forged, c.at, static_cast<int32_t>((kClaimed - c.at - 64) / c.leastElementBytes));
        for (const bool safe : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.what << (safe ? ", type-checked read" : ", streamed read"));
            ScriptingObjectPtr read = c.make();
            // Managed arrays and strings come from the collector's heap, not through the hooks.
            rt::Collect();
            const int64_t managedBefore = rt::UsedHeapBytes();
            ASSERT_TRUE(HeapWatch::Start());
            const bool ok = ReadClaimed(safe, read, c.klass, forged, kClaimed);
            HeapWatch::Stop();
            const int64_t managed = rt::UsedHeapBytes() - managedBefore;
            EXPECT_FALSE(ok);
            EXPECT_LT(HeapWatch::Peak(), int64_t(16) << 20);
            EXPECT_LT(managed, int64_t(16) << 20);
        }
    }
}

// A read that breaks off inside a string or a large array whose claim runs past
// the delivered bytes leaves the field as it was, not holding what was read of it.
TEST_F(DamagedData, ClaimsPastTheDeliveredBytesLeaveTheFieldAsItWas)
{
    constexpr size_t kClaimed = size_t(64) << 20;
    auto* inner = rt::New<Inner>();
    inner->label = System::String::Empty();
    const StoredObject innerStored = Write(inner, Inner::StaticClass());
    auto* empty = rt::New<ArraysAfter>();
    empty->toTexts = rt::Array<System::String*>::New(0);
    empty->toInners = rt::Array<Inner*>::New(0);
    empty->toNumbers = rt::Array<int32_t>::New(0);
    empty->toPoints = rt::New<System::Collections::Generic::List<Point>>();
    empty->toFloats = rt::Array<float>::New(0);
    const StoredObject arraysStored = Write(empty, ArraysAfter::StaticClass());

    // The object the read starts from, every field holding something.
    auto made = []() -> ScriptingObjectPtr {
        auto* a = rt::New<ArraysAfter>();
        a->toTexts = rt::Array<System::String*>::New(1);
        a->toTexts.Set(0, System::String::FromUtf8("text"));
        a->toInners = rt::Array<Inner*>::New(1);
        a->toNumbers = rt::Array<int32_t>::New(1);
        a->toNumbers[0] = 77;
        a->toPoints = rt::New<System::Collections::Generic::List<Point>>();
        a->toPoints->Add(Point{5, 0.5f});
        a->toFloats = rt::Array<float>::New(0);
        return a;
    };
    auto madeInner = []() -> ScriptingObjectPtr {
        auto* i = rt::New<Inner>();
        i->label = System::String::FromUtf8("kept");
        return i;
    };
    // The field the forged claim belongs to, as an object to compare.
    using FieldOf = System::Object* (*)(ScriptingObjectPtr);
    struct Case
    {
        const char* what;
        const StoredObject* stored;
        ScriptingClassPtr klass;
        ScriptingObjectPtr (*make)();
        size_t at;
        size_t leastElementBytes;
        FieldOf field;
    };
    const Case cases[] = {
        {"a string", &innerStored, Inner::StaticClass(), madeInner, 0, 1,
         [](ScriptingObjectPtr o) -> System::Object* { return static_cast<Inner*>(o)->label; }},
        {"an array of strings", &arraysStored, ArraysAfter::StaticClass(), made, 0, 4,
         [](ScriptingObjectPtr o) -> System::Object* { return static_cast<ArraysAfter*>(o)->toTexts.get(); }},
        {"an array of classes", &arraysStored, ArraysAfter::StaticClass(), made, 4, 8,
         [](ScriptingObjectPtr o) -> System::Object* { return static_cast<ArraysAfter*>(o)->toInners.get(); }},
        {"an array of numbers", &arraysStored, ArraysAfter::StaticClass(), made, 8, 4,
         [](ScriptingObjectPtr o) -> System::Object* { return static_cast<ArraysAfter*>(o)->toNumbers.get(); }},
        {"a list of structs", &arraysStored, ArraysAfter::StaticClass(), made, 12, 8,
         [](ScriptingObjectPtr o) -> System::Object* { return static_cast<ArraysAfter*>(o)->toPoints->_items.get(); }},
    };
    for (const Case& c : cases)
    {
        StoredObject forged = *c.stored;
        ForgeCount(forged, c.at, static_cast<int32_t>((kClaimed - c.at - 64) / c.leastElementBytes));
        for (const bool safe : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.what << (safe ? ", type-checked read" : ", streamed read"));
            ScriptingObjectPtr read = c.make();
            System::Object* before = c.field(read);
            EXPECT_FALSE(ReadClaimed(safe, read, c.klass, forged, kClaimed));
            EXPECT_EQ(c.field(read), before);
        }
    }
}

// Elements of a class with no stored fields read no bytes, so nothing a source
// fails to deliver stops them: how many a read makes must follow the bytes
// that arrived, not the bytes claimed, while counts a real object holds still read.
TEST_F(DamagedData, ElementsWithoutBytesFollowTheDeliveredBytesNotTheClaim)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    constexpr size_t kClaimed = (size_t(1) << 31) + 8;
    auto* empty = rt::New<CatalogArray>();
    empty->catalogs = rt::Array<Catalog*>::New(0);
    const StoredObject stored = Write(empty, CatalogArray::StaticClass());
    struct Case
    {
        int32_t count;
        bool reads;
    };
    const Case cases[] = {
        {1000, true},
        {100000, true},
        {int32_t(1) << 24, false},
        {0x7fffffff, false},
    };
    for (const Case& c : cases)
    {
        StoredObject forged = stored;
        ForgeCount(forged, 0, c.count);
        for (const bool safe : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.count << (safe ? ", type-checked read" : ", streamed read"));
            auto* read = rt::New<CatalogArray>();
            rt::Collect();
            const int64_t managedBefore = rt::UsedHeapBytes();
            ASSERT_TRUE(HeapWatch::Start());
            const bool ok = ReadClaimed(safe, read, CatalogArray::StaticClass(), forged, kClaimed);
            HeapWatch::Stop();
            const int64_t managed = rt::UsedHeapBytes() - managedBefore;
            EXPECT_EQ(ok, c.reads);
            if (c.reads)
            {
                ASSERT_TRUE(read->catalogs);
                EXPECT_EQ(read->catalogs.Length(), c.count);
            }
            EXPECT_LT(HeapWatch::Peak(), int64_t(16) << 20);
            EXPECT_LT(managed, int64_t(16) << 20);
        }
    }
}

namespace
{
// A stored element of one byte under a name no field of the read classes has.
struct StoredByte
{
    uint8_t elsewhere = 0;
    static const char* GetTypeString() { return "StoredByte"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TRANSFER(elsewhere); }
};

// The stored form of an object holding one array of such elements as `name`.
TypeTree StoredByteArrayTree(const char* name)
{
    dynamic_array<StoredByte> elements;
    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", "MonoBehaviour", nullptr, kNoTransferFlags);
    builder.Transfer(elements, name);
    builder.EndTransfer();
    return tree;
}
}

// Elements whose stored fields the class does not ask for are made without a
// byte of theirs being read: they must still follow the bytes that arrive, or a
// source claiming more than it delivers has every claimed one made.
TEST_F(DamagedData, ElementsReadWithoutTouchingTheirBytesFollowTheDeliveredBytes)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    constexpr size_t kClaimed = size_t(32) << 20;
    struct Case
    {
        const char* field;
        ScriptingClassPtr klass;
        ScriptingObjectPtr (*make)();
        int32_t (*length)(ScriptingObjectPtr);
    };
    const Case cases[] = {
        {"catalogs", CatalogArray::StaticClass(), [] { return ScriptingObjectPtr(rt::New<CatalogArray>()); },
         [](ScriptingObjectPtr o) { return static_cast<CatalogArray*>(o)->catalogs ? static_cast<CatalogArray*>(o)->catalogs.Length() : -1; }},
        {"flags", ArrayKinds::StaticClass(), [] { return ScriptingObjectPtr(rt::New<ArrayKinds>()); },
         [](ScriptingObjectPtr o) { return static_cast<ArrayKinds*>(o)->flags ? static_cast<ArrayKinds*>(o)->flags.Length() : -1; }},
        {"toPoints", ArraysAfter::StaticClass(), [] { return ScriptingObjectPtr(rt::New<ArraysAfter>()); },
         [](ScriptingObjectPtr o) { return static_cast<ArraysAfter*>(o)->toPoints ? static_cast<ArraysAfter*>(o)->toPoints->get_Count() : -1; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.field);
        StoredObject forged;
        forged.tree = StoredByteArrayTree(c.field);
        forged.data.resize_initialized(64, 0);
        ForgeCount(forged, 0, static_cast<int32_t>(kClaimed - 64));
        ScriptingObjectPtr read = c.make();
        const int32_t lengthBefore = c.length(read);
        rt::Collect();
        const int64_t managedBefore = rt::UsedHeapBytes();
        ASSERT_TRUE(HeapWatch::Start());
        const bool ok = ReadClaimed(true, read, c.klass, forged, kClaimed);
        HeapWatch::Stop();
        const int64_t managed = rt::UsedHeapBytes() - managedBefore;
        EXPECT_FALSE(ok);
        EXPECT_EQ(c.length(read), lengthBefore);
        // A piece of elements is made before its bytes are asked for: class elements add their objects.
        EXPECT_LT(HeapWatch::Peak(), int64_t(16) << 20);
        EXPECT_LT(managed, int64_t(16) << 20);

        // Delivered, the same elements read, piece after piece.
        constexpr int32_t kDelivered = 400000;
        StoredObject whole;
        whole.tree = forged.tree;
        whole.data.resize_initialized(sizeof(int32_t) + kDelivered, 0);
        ForgeCount(whole, 0, kDelivered);
        ScriptingObjectPtr complete = c.make();
        EXPECT_TRUE(ReadSafe(complete, c.klass, whole.tree, whole.data)) << AllLogs();
        EXPECT_EQ(c.length(complete), kDelivered);
    }
}

namespace
{
// Bytes the read classes do not ask for, then an array of one-byte elements.
struct FillerThenStoredBytes
{
    dynamic_array<uint8_t> filler;
    dynamic_array<StoredByte> elements;
    const char* name = "";
    static const char* GetTypeString() { return "MonoBehaviour"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TRANSFER(filler);
        transfer.Transfer(elements, name);
    }
};
}

// A class element costs its object as well as its place in the array: elements
// made before their bytes are asked for must be few enough that their objects,
// however large, stay near what the delivered bytes allow.
TEST_F(DamagedData, LargeClassElementsReadWithoutTouchingTheirBytesFollowTheDeliveredBytes)
{
    constexpr size_t kClaimed = size_t(32) << 20;
    // The filler leaves room in the source's one delivered block for a few elements only.
    constexpr int32_t kFiller = 4000;
    constexpr int32_t kCount = 10000;
    FillerThenStoredBytes shape;
    shape.name = "boxes";
    StoredObject forged;
    TypeTreeBuilder builder(forged.tree);
    builder.BeginTransfer("Base", "MonoBehaviour", nullptr, kNoTransferFlags);
    shape.Transfer(builder);
    builder.EndTransfer();
    forged.data.resize_initialized(sizeof(int32_t) + kFiller + sizeof(int32_t), 0);
    ForgeCount(forged, 0, kFiller);
    ForgeCount(forged, sizeof(int32_t) + kFiller, kCount);

    auto* read = rt::New<SlabBoxHolder>();
    SlabBox::s_Made = 0;
    rt::Collect();
    const int64_t managedBefore = rt::UsedHeapBytes();
    EXPECT_FALSE(ReadClaimed(true, read, SlabBoxHolder::StaticClass(), forged, kClaimed));
    const int64_t managed = rt::UsedHeapBytes() - managedBefore;
    EXPECT_FALSE(read->boxes);
    // About 90 elements lie in the delivered block; each object is 64 KB.
    EXPECT_LT(SlabBox::s_Made, 1000);
    EXPECT_LT(managed, int64_t(64) << 20);

    // Delivered, with stored bytes enough to allow their memory, they read, piece after piece.
    constexpr int32_t kPaidFiller = 12 << 20;
    constexpr int32_t kDelivered = 40;
    StoredObject whole;
    whole.tree = forged.tree;
    whole.data.resize_initialized(sizeof(int32_t) + kPaidFiller + sizeof(int32_t) + kDelivered, 0);
    ForgeCount(whole, 0, kPaidFiller);
    ForgeCount(whole, sizeof(int32_t) + kPaidFiller, kDelivered);
    auto* complete = rt::New<SlabBoxHolder>();
    EXPECT_TRUE(ReadSafe(complete, SlabBoxHolder::StaticClass(), whole.tree, whole.data)) << AllLogs();
    ASSERT_TRUE(complete->boxes);
    EXPECT_EQ(complete->boxes.Length(), kDelivered);
}

// The last piece of such elements must arrive too: the read fails where the
// delivered bytes stop though they stop only in the array's last piece, or
// inside the one piece that holds a short array whole.
TEST_F(DamagedData, TheLastPieceOfElementsReadWithoutTouchingTheirBytesMustArrive)
{
    struct Case
    {
        const char* field;
        ScriptingClassPtr klass;
        ScriptingObjectPtr (*make)();
    };
    const Case cases[] = {
        {"catalogs", CatalogArray::StaticClass(), [] { return ScriptingObjectPtr(rt::New<CatalogArray>()); }},
        {"flags", ArrayKinds::StaticClass(), [] { return ScriptingObjectPtr(rt::New<ArrayKinds>()); }},
        {"toPoints", ArraysAfter::StaticClass(), [] { return ScriptingObjectPtr(rt::New<ArraysAfter>()); }},
    };
    // A few thousand bytes past the source's one delivered block, well inside one piece.
    constexpr int32_t kClaimed = 20000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.field);
        StoredObject forged;
        forged.tree = StoredByteArrayTree(c.field);
        forged.data.resize_initialized(64, 0);
        ForgeCount(forged, 0, kClaimed);
        ScriptingObjectPtr read = c.make();
        EXPECT_FALSE(ReadClaimed(true, read, c.klass, forged, sizeof(int32_t) + kClaimed));
    }

    // Elements of 64 KB objects, a few to a piece, start so near the end of the
    // delivered block that only the last one's byte is missing: every piece
    // before the last arrives, and the field keeps its value. The claim pays
    // for the objects' memory.
    constexpr size_t kPaid = size_t(32) << 20;
    constexpr int32_t kInBlock = 40;
    constexpr int32_t kFiller = 4096 - kInBlock - 2 * int32_t(sizeof(int32_t));
    FillerThenStoredBytes shape;
    shape.name = "boxes";
    StoredObject forged;
    TypeTreeBuilder builder(forged.tree);
    builder.BeginTransfer("Base", "MonoBehaviour", nullptr, kNoTransferFlags);
    shape.Transfer(builder);
    builder.EndTransfer();
    forged.data.resize_initialized(sizeof(int32_t) + kFiller + sizeof(int32_t), 0);
    ForgeCount(forged, 0, kFiller);
    ForgeCount(forged, sizeof(int32_t) + kFiller, kInBlock + 1);
    auto* read = rt::New<SlabBoxHolder>();
    EXPECT_FALSE(ReadClaimed(true, read, SlabBoxHolder::StaticClass(), forged, kPaid));
    EXPECT_FALSE(read->boxes);

    // Delivered, the same elements read.
    forged.data.resize_initialized(kPaid, 0);
    auto* complete = rt::New<SlabBoxHolder>();
    EXPECT_TRUE(ReadSafe(complete, SlabBoxHolder::StaticClass(), forged.tree, forged.data)) << AllLogs();
    ASSERT_TRUE(complete->boxes);
    EXPECT_EQ(complete->boxes.Length(), kInBlock + 1);
}
