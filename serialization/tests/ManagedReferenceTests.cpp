// [SerializeReference] objects: stored once however often they are referenced,
// restored with their own class, and damaged references reported and nulled.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "sdk/tests/HeapWatch.h"
#include "files/serialization/Transfer.h"
#include "scripting/runtime/ScriptingApi.h"
#include "serialization/ManagedFieldTransfer.h"
#include "serialization/ManagedReferenceContext.h"
#include "serialization/ManagedTransferState.h"
#include "serialization/tests/FieldSerializationTest.h"
#include "serialization/tests/FieldTestClasses.h"

using namespace FieldTests;

namespace
{
using ManagedReferences = FieldSerializationTest;

// Replaces the first occurrence of `from` in the data by `to` (same length).
bool Patch(dynamic_array<uint8_t>& data, const std::string& from, const std::string& to)
{
    const std::string bytes(data.begin(), data.end());
    const size_t at = bytes.find(from);
    if (at == std::string::npos)
        return false;
    std::copy(to.begin(), to.end(), data.begin() + at);
    return true;
}

// Replaces a stored string `from` (little-endian length, bytes, padding to 4),
// the first after `skip` others, by `to`, which may differ in length: the streamed form holds no other
// byte counts around the names of a referenced object's class.
bool ReplaceStoredString(dynamic_array<uint8_t>& data, const std::string& from, const std::string& to, size_t skip = 0)
{
    auto stored = [](const std::string& text) {
        std::string bytes(4, '\0');
        for (size_t i = 0; i < 4; ++i)
            bytes[i] = static_cast<char>((text.size() >> (8 * i)) & 0xff);
        bytes += text;
        bytes.resize((bytes.size() + 3) & ~size_t(3), '\0');
        return bytes;
    };
    const std::string bytes(data.begin(), data.end());
    const std::string old = stored(from);
    size_t at = bytes.find(old);
    for (; skip > 0 && at != std::string::npos; --skip)
        at = bytes.find(old, at + old.size());
    if (at == std::string::npos)
        return false;
    const std::string patched = bytes.substr(0, at) + stored(to) + bytes.substr(at + old.size());
    data.assign(reinterpret_cast<const uint8_t*>(patched.data()), reinterpret_cast<const uint8_t*>(patched.data()) + patched.size());
    return true;
}

// Reads the numbers of stored data in one byte order, with the streamed
// write's 4-byte alignment of strings and byte arrays.
class StoredBytes
{
public:
    StoredBytes(const dynamic_array<uint8_t>& data, bool bigEndian) : m_Data(data), m_BigEndian(bigEndian) {}

    uint64_t Number(size_t size)
    {
        uint64_t value = 0;
        for (size_t i = 0; i < size && m_At + i < m_Data.size(); ++i)
        {
            const uint64_t byte = m_Data[m_At + i];
            value |= byte << (8 * (m_BigEndian ? size - 1 - i : i));
        }
        m_At += size;
        return value;
    }
    // A string or byte array: its count, then the cursor on its bytes.
    size_t Count() { return static_cast<size_t>(Number(4)); }
    void Skip(size_t bytes) { m_At += bytes; }
    void Align() { m_At = (m_At + 3) & ~size_t(3); }
    size_t At() const { return m_At; }

private:
    const dynamic_array<uint8_t>& m_Data;
    bool m_BigEndian;
    size_t m_At = 0;
};

// An Inner[,] object. The runtime makes only single-dimension arrays, whose
// objects differ from a grid's only by the class they hold.
System::Object* NewInnerGrid()
{
    System::Array* array = System::Array::New(Inner::StaticClass(), 4);
    ScriptingFieldPtr bounds = ScriptingClassGetFieldFromName(System::Array::StaticClass(), "bounds");
    *reinterpret_cast<rt::Class**>(reinterpret_cast<char*>(array) + ScriptingFieldGetOffset(bounds)) =
        rt::ArrayClassOf(Inner::StaticClass(), 2)->Ready();
    return array;
}
}

TEST_F(ManagedReferences, AnObjectReferencingItselfIsStoredOnce)
{
    auto* e = rt::New<Everything>();
    e->head = rt::New<Shape>();
    e->head->next = e->head;
    e->head->id = 8;
    e->shapes = rt::Array<Shape*>::New(3);
    for (int i = 0; i < 3; ++i)
        e->shapes.Set(i, e->head);
    const StoredObject stored = Write(e, Everything::StaticClass());

    auto* copy = rt::New<Everything>();
    ASSERT_TRUE(ReadSafe(copy, Everything::StaticClass(), stored.tree, stored.data)) << AllLogs();
    ASSERT_NE(copy->head, nullptr);
    EXPECT_EQ(copy->head->id, 8);
    EXPECT_EQ(copy->head->next, copy->head);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(copy->shapes[i], copy->head);
    // One entry in the references list: its class name appears in its type and in its layout only.
    const std::string bytes(stored.data.begin(), stored.data.end());
    size_t occurrences = 0;
    for (size_t at = bytes.find("Shape"); at != std::string::npos; at = bytes.find("Shape", at + 1))
        ++occurrences;
    EXPECT_EQ(occurrences, 2u);
}

TEST_F(ManagedReferences, AStoredClassThatNoLongerExistsGivesNull)
{
    auto* e = rt::New<Everything>();
    e->head = rt::New<Circle>();
    StoredObject stored = Write(e, Everything::StaticClass());
    ASSERT_TRUE(Patch(stored.data, "Circle", "Cirque"));

    auto* copy = rt::New<Everything>();
    copy->head = rt::New<Shape>();
    ASSERT_TRUE(ReadStreamed(copy, Everything::StaticClass(), stored.data));
    EXPECT_EQ(copy->head, nullptr);
    EXPECT_EQ(CountLogsContaining("'FieldTests.Cirque' (assembly 'FieldTests') cannot be created"), 1) << AllLogs();
    EXPECT_EQ(CountLogsContaining("missing entry"), 0) << AllLogs();
}

TEST_F(ManagedReferences, StoredDataCannotNameACoreLibraryClass)
{
    auto* e = rt::New<Everything>();
    e->head = rt::New<Circle>();
    StoredObject stored = Write(e, Everything::StaticClass());
    // The entry's class, namespace and assembly (the last two both "FieldTests") now name System.Object.
    ASSERT_TRUE(Patch(stored.data, "Circle", "Object"));
    ASSERT_TRUE(ReplaceStoredString(stored.data, "FieldTests", "System"));
    ASSERT_TRUE(ReplaceStoredString(stored.data, "FieldTests", "mscorlib"));

    auto* copy = rt::New<Everything>();
    ASSERT_TRUE(ReadStreamed(copy, Everything::StaticClass(), stored.data));
    EXPECT_EQ(copy->head, nullptr);
    EXPECT_EQ(CountLogsContaining("of type 'System.Object' (assembly 'mscorlib') cannot be created"), 1) << AllLogs();
}

// No class has a NUL in its names: the text before it names another class, and
// the entry is refused rather than made as that one.
TEST_F(ManagedReferences, StoredNamesHoldingANulCharacterAreRefused)
{
    const struct
    {
        const char* label;
        const char* from;
        std::string to;
        size_t skip;
    } cases[] = {
        {"class", "Circle", std::string("Circle\0Evil", 11), 0},
        {"namespace", "FieldTests", std::string("FieldTests\0", 11), 0},
        // The namespace is stored before the assembly.
        {"assembly", "FieldTests", std::string("FieldTests\0.dll", 15), 1},
    };
    int32_t refused = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        auto* e = rt::New<Everything>();
        e->head = rt::New<Circle>();
        StoredObject stored = Write(e, Everything::StaticClass());
        ASSERT_TRUE(ReplaceStoredString(stored.data, c.from, c.to, c.skip));

        auto* copy = rt::New<Everything>();
        copy->head = rt::New<Shape>();
        ASSERT_TRUE(ReadStreamed(copy, Everything::StaticClass(), stored.data));
        EXPECT_EQ(copy->head, nullptr);
        EXPECT_EQ(CountLogsContaining("cannot be created: its stored names hold a NUL character"), ++refused) << AllLogs();
    }
}

// A referenced object whose class and field names are all common strings: its
// stored layout needs no strings of its own.
TEST_F(ManagedReferences, AnObjectNamedOnlyWithCommonStringsReadsBack)
{
    auto* holder = rt::New<AnyHolder>();
    auto* value = rt::New<FieldTests::pair>();
    value->second = 2.5f;
    holder->anything = value;
    const StoredObject stored = Write(holder, AnyHolder::StaticClass());

    auto* copy = rt::New<AnyHolder>();
    ASSERT_TRUE(ReadSafe(copy, AnyHolder::StaticClass(), stored.tree, stored.data)) << AllLogs();
    ASSERT_NE(copy->anything, nullptr);
    ASSERT_EQ(copy->anything->GetClass(), FieldTests::pair::StaticClass());
    EXPECT_EQ(static_cast<FieldTests::pair*>(copy->anything)->second, 2.5f);
    EXPECT_TRUE(s_Logs.empty()) << AllLogs();
}

// The entry itself is intact, the referenced object's own fields are not.
TEST_F(ManagedReferences, AnObjectWhoseFieldsCannotBeReadIsReported)
{
    auto* holder = rt::New<AnyHolder>();
    auto* inner = rt::New<Inner>();
    inner->label = System::String::FromUtf8("QQQQQQQQ");
    holder->anything = inner;
    StoredObject stored = Write(holder, AnyHolder::StaticClass());
    // The label's stored length, just before its characters, now claims far more than is left.
    const std::string forged("\xf0\xff\xff\x7fQQQQQQQQ", 12);
    ASSERT_TRUE(Patch(stored.data, std::string("\x08\0\0\0QQQQQQQQ", 12), forged));

    auto* copy = rt::New<AnyHolder>();
    ASSERT_TRUE(ReadStreamed(copy, AnyHolder::StaticClass(), stored.data));
    EXPECT_EQ(CountLogsContaining("is damaged"), 1) << AllLogs();
}

TEST_F(ManagedReferences, StoredDataNamingAGenericDefinitionIsReported)
{
    auto* holder = rt::New<AnyHolder>();
    holder->anything = rt::New<Inner>();
    StoredObject stored = Write(holder, AnyHolder::StaticClass());
    ASSERT_TRUE(Patch(stored.data, "Inner", "Box`1"));

    auto* copy = rt::New<AnyHolder>();
    ASSERT_TRUE(ReadStreamed(copy, AnyHolder::StaticClass(), stored.data));
    EXPECT_EQ(copy->anything, nullptr);
    EXPECT_EQ(CountLogsContaining("of type 'FieldTests.Box`1' (assembly 'FieldTests') cannot be created"), 1) << AllLogs();
}

// An object of a class declared inside another class is stored under the
// declaring classes' names joined by "/" (the outermost one's namespace), so
// the reader finds that very class again.
TEST_F(ManagedReferences, ObjectsOfNestedClassesReadBackAsTheirClass)
{
    struct Case
    {
        const char* storedName;
        System::Object* (*make)();
        ScriptingClassPtr klass;
    };
    const Case cases[] = {
        {"Catalog/Entry",
         [] {
             auto* entry = rt::New<CatalogEntry>();
             entry->amount = 7;
             return static_cast<System::Object*>(entry);
         },
         CatalogEntry::StaticClass()},
        {"Catalog/Entry/Detail",
         [] {
             auto* detail = rt::New<CatalogEntryDetail>();
             detail->note = System::String::FromUtf8("deep");
             return static_cast<System::Object*>(detail);
         },
         CatalogEntryDetail::StaticClass()},
    };
    for (const Case& entry : cases)
    {
        s_Logs.clear();
        auto* holder = rt::New<AnyHolder>();
        holder->anything = entry.make();
        const StoredObject stored = Write(holder, AnyHolder::StaticClass());
        const std::string bytes(stored.data.begin(), stored.data.end());
        EXPECT_NE(bytes.find(entry.storedName), std::string::npos) << entry.storedName;

        for (bool safe : {false, true})
        {
            auto* copy = rt::New<AnyHolder>();
            ASSERT_TRUE(safe ? ReadSafe(copy, AnyHolder::StaticClass(), stored.tree, stored.data)
                             : ReadStreamed(copy, AnyHolder::StaticClass(), stored.data))
                << entry.storedName;
            ASSERT_NE(copy->anything, nullptr) << entry.storedName << "\n" << AllLogs();
            ASSERT_EQ(copy->anything->GetClass(), entry.klass) << entry.storedName;
            if (entry.klass == CatalogEntry::StaticClass())
                EXPECT_EQ(static_cast<CatalogEntry*>(copy->anything)->amount, 7);
            else
                EXPECT_EQ(static_cast<CatalogEntryDetail*>(copy->anything)->note->ToUtf8(), "deep");
        }
        EXPECT_TRUE(s_Logs.empty()) << AllLogs();
    }
}

// The writer stores by reference only what the reader will create again: a
// core-library object is stored as null, with a warning when it is written.
TEST_F(ManagedReferences, OnlyObjectsTheReaderCanCreateAreStoredByReference)
{
    struct Case
    {
        const char* label;
        System::Object* (*make)();
        ScriptingClassPtr readClass;
    };
    const Case cases[] = {
        {"a script class", [] { return static_cast<System::Object*>(rt::New<Inner>()); }, Inner::StaticClass()},
        {"System.Object", [] { return rt::New<System::Object>(); }, nullptr},
        {"a string", [] { return static_cast<System::Object*>(System::String::FromUtf8("text")); }, nullptr},
        {"a core-library list", [] { return static_cast<System::Object*>(rt::New<System::Collections::Generic::List<int32_t>>()); },
         nullptr},
        // Its stored class name names the generic definition, which has no instances.
        {"an instance of a generic script class", [] { return static_cast<System::Object*>(rt::New<Box<int32_t>>()); }, nullptr},
        {"an array of a script class", [] { return static_cast<System::Object*>(rt::Array<Inner*>::New(2).get()); }, nullptr},
        {"a multidimensional array of a script class", &NewInnerGrid, nullptr},
    };
    for (const Case& entry : cases)
    {
        s_Logs.clear();
        auto* holder = rt::New<AnyHolder>();
        holder->anything = entry.make();
        const StoredObject stored = Write(holder, AnyHolder::StaticClass());
        EXPECT_EQ(CountLogsContaining("it is stored as null"), entry.readClass == nullptr ? 1 : 0) << entry.label << "\n" << AllLogs();
        // Visiting the references (the asset collector's walk, a clone's remap) stores nothing, so it warns of nothing.
        for (bool writeBack : {false, true})
        {
            RemapPPtrTransfer remap(0, writeBack);
            TransferManagedObject(holder, AnyHolder::StaticClass(), remap);
        }
        EXPECT_EQ(CountLogsContaining("it is stored as null"), entry.readClass == nullptr ? 1 : 0) << entry.label << "\n" << AllLogs();

        auto* copy = rt::New<AnyHolder>();
        ASSERT_TRUE(ReadSafe(copy, AnyHolder::StaticClass(), stored.tree, stored.data)) << entry.label;
        if (entry.readClass == nullptr)
            EXPECT_EQ(copy->anything, nullptr) << entry.label;
        else
        {
            ASSERT_NE(copy->anything, nullptr) << entry.label;
            EXPECT_EQ(copy->anything->GetClass(), entry.readClass) << entry.label;
        }
        EXPECT_EQ(CountLogsContaining("cannot be created"), 0) << entry.label << "\n" << AllLogs();
    }
}

// An element that cannot be stored by reference is warned of under its array's
// name, once per array however many of its elements are such.
TEST_F(ManagedReferences, UnstorableElementsAreWarnedOfUnderTheirArraysName)
{
    auto* holder = rt::New<AnyArrays>();
    holder->left = rt::Array<System::Object*>::New(3);
    for (int32_t i = 0; i < 3; ++i)
        holder->left.Set(i, System::String::FromUtf8("text"));
    holder->right = rt::Array<System::Object*>::New(1);
    holder->right.Set(0, rt::New<System::Collections::Generic::List<int32_t>>());
    Write(holder, AnyArrays::StaticClass());
    EXPECT_EQ(CountLogsContaining("it is stored as null"), 2) << AllLogs();
    EXPECT_EQ(CountLogsContaining("field 'left' holds a 'String'"), 1) << AllLogs();
    EXPECT_EQ(CountLogsContaining("field 'right' holds a 'List`1'"), 1) << AllLogs();
}

// The stored objects' list is a node named "references" after the fields, so a
// field of that name comes before it: each pass finds the field and the list.
TEST_F(ManagedReferences, AFieldNamedLikeTheStoredListKeepsTheReferences)
{
    auto* holder = rt::New<ReferencesNamedHolder>();
    holder->references = rt::Array<int32_t>::New(2);
    holder->references[1] = 9;
    holder->head = rt::New<Circle>();
    holder->head->id = 4;
    holder->head->next = holder->head;
    const StoredObject stored = Write(holder, ReferencesNamedHolder::StaticClass());

    for (bool safe : {false, true})
    {
        SCOPED_TRACE(safe ? "type-checked" : "streamed");
        s_Logs.clear();
        auto* copy = rt::New<ReferencesNamedHolder>();
        ASSERT_TRUE(safe ? ReadSafe(copy, ReferencesNamedHolder::StaticClass(), stored.tree, stored.data)
                         : ReadStreamed(copy, ReferencesNamedHolder::StaticClass(), stored.data));
        ASSERT_EQ(copy->references.Length(), 2);
        EXPECT_EQ(copy->references[1], 9);
        ASSERT_NE(copy->head, nullptr) << AllLogs();
        EXPECT_EQ(copy->head->GetClass(), Circle::StaticClass());
        EXPECT_EQ(copy->head->id, 4);
        EXPECT_EQ(copy->head->next, copy->head);
        EXPECT_TRUE(s_Logs.empty()) << AllLogs();
    }
}

// Objects of one class share one stored layout in a file, however many there
// are: reading past a field named like the stored list costs the data read,
// not a copy of that layout, or a file of many such objects would cost their
// count times its nodes.
TEST_F(ManagedReferences, AFieldNamedLikeTheStoredListReadsWithoutCopyingTheLayout)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    auto* holder = rt::New<ReferencesNamedHolder>();
    holder->references = rt::Array<int32_t>::New(1);
    holder->head = rt::New<Circle>();
    holder->head->id = 6;
    const StoredObject stored = Write(holder, ReferencesNamedHolder::StaticClass());

    // The stored layout widened by a last field of many nodes that take no bytes, so the data stands.
    constexpr size_t kPadding = 20000;
    TypeTree padded;
    for (size_t i = 0; i < stored.tree.NodeCount(); ++i)
    {
        const TypeTreeNode& node = stored.tree.Node(i);
        TypeTreeNode& copy = padded.Node(padded.AddNode(node.m_Level, stored.tree.FieldName(i), stored.tree.TypeName(i)));
        copy.m_Version = node.m_Version;
        copy.m_TypeFlags = node.m_TypeFlags;
        copy.m_ByteSize = node.m_ByteSize;
        copy.m_MetaFlag = node.m_MetaFlag;
    }
    padded.AddNode(1, "padding", "Padding");
    for (size_t i = 0; i < kPadding; ++i)
        padded.Node(padded.AddNode(2, "p", "Empty")).m_ByteSize = 0;

    // A first read works out the tree's layout, as the first object of a file does.
    auto* first = rt::New<ReferencesNamedHolder>();
    ASSERT_TRUE(ReadSafe(first, ReferencesNamedHolder::StaticClass(), padded, stored.data)) << AllLogs();
    auto* copy = rt::New<ReferencesNamedHolder>();
    ASSERT_TRUE(HeapWatch::Start());
    const bool read = ReadSafe(copy, ReferencesNamedHolder::StaticClass(), padded, stored.data);
    const size_t allocated = HeapWatch::Stop();
    ASSERT_TRUE(read) << AllLogs();
    ASSERT_NE(copy->head, nullptr) << AllLogs();
    EXPECT_EQ(copy->head->id, 6);
    EXPECT_LT(allocated, kPadding * sizeof(TypeTreeNode));
    EXPECT_TRUE(s_Logs.empty()) << AllLogs();
}

// Only the outermost object's stored fields stand beside the stored list: a
// field named like it inside a nested value, or inside a stored object, is that
// value's own field.
TEST_F(ManagedReferences, FieldsNamedLikeTheStoredListInsideOtherValuesKeepTheirValues)
{
    auto* outer = rt::New<ReferencesNamedOuter>();
    outer->inner = rt::New<ReferencesNamedHolder>();
    outer->inner->references = rt::Array<int32_t>::New(2);
    outer->inner->references[1] = 9;
    outer->inner->head = rt::New<Circle>();
    outer->inner->head->id = 4;
    auto* held = rt::New<ReferencesNamedHolder>();
    held->references = rt::Array<int32_t>::New(3);
    held->references[2] = 11;
    held->head = outer->inner->head;
    outer->held = held;
    const StoredObject stored = Write(outer, ReferencesNamedOuter::StaticClass());

    for (bool safe : {false, true})
    {
        SCOPED_TRACE(safe ? "type-checked" : "streamed");
        s_Logs.clear();
        auto* copy = rt::New<ReferencesNamedOuter>();
        ASSERT_TRUE(safe ? ReadSafe(copy, ReferencesNamedOuter::StaticClass(), stored.tree, stored.data)
                         : ReadStreamed(copy, ReferencesNamedOuter::StaticClass(), stored.data)) << AllLogs();
        ASSERT_NE(copy->inner, nullptr);
        ASSERT_EQ(copy->inner->references.Length(), 2);
        EXPECT_EQ(copy->inner->references[1], 9);
        ASSERT_NE(copy->inner->head, nullptr) << AllLogs();
        EXPECT_EQ(copy->inner->head->id, 4);
        ASSERT_NE(copy->held, nullptr) << AllLogs();
        ASSERT_EQ(copy->held->GetClass(), ReferencesNamedHolder::StaticClass());
        auto* heldCopy = static_cast<ReferencesNamedHolder*>(copy->held);
        ASSERT_EQ(heldCopy->references.Length(), 3);
        EXPECT_EQ(heldCopy->references[2], 11);
        EXPECT_EQ(heldCopy->head, copy->inner->head);
        EXPECT_TRUE(s_Logs.empty()) << AllLogs();
    }
}

// A field named like the stored list, added since the data was stored, finds
// the list under its name: it is no stored field of the script's.
TEST_F(ManagedReferences, AFieldNamedLikeTheStoredListAddedSinceLeavesTheListToTheReferences)
{
    auto* holder = rt::New<AnyHolder>();
    auto* shape = rt::New<Shape>();
    shape->id = 7;
    holder->anything = shape;
    const StoredObject stored = Write(holder, AnyHolder::StaticClass());

    const auto readAsClass = [&](const TypeTree& tree, const dynamic_array<uint8_t>& data) -> ScriptingObjectPtr {
        auto* copy = rt::New<ReferencesAddedAsClass>();
        copy->references = rt::New<StoredListLookalike>();
        copy->references->version = -1;
        if (!ReadSafe(copy, ReferencesAddedAsClass::StaticClass(), tree, data))
            return nullptr;
        EXPECT_EQ(copy->references->version, -1);
        return copy->anything;
    };
    const auto readAsArray = [&](const TypeTree& tree, const dynamic_array<uint8_t>& data) -> ScriptingObjectPtr {
        auto* copy = rt::New<ReferencesAddedAsArray>();
        copy->references = rt::Array<int32_t>::New(1);
        copy->references[0] = -1;
        if (!ReadSafe(copy, ReferencesAddedAsArray::StaticClass(), tree, data))
            return nullptr;
        EXPECT_EQ(copy->references.Length(), 1);
        EXPECT_EQ(copy->references[0], -1);
        return copy->anything;
    };
    const struct
    {
        const char* label;
        std::function<ScriptingObjectPtr(const TypeTree&, const dynamic_array<uint8_t>&)> read;
    } cases[] = {
        {"a class with the list's first field", readAsClass},
        {"an array", readAsArray},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.label);
        s_Logs.clear();
        ScriptingObjectPtr anything = entry.read(stored.tree, stored.data);
        ASSERT_NE(anything, nullptr) << AllLogs();
        ASSERT_EQ(anything->GetClass(), Shape::StaticClass());
        EXPECT_EQ(static_cast<Shape*>(anything)->id, 7);
        EXPECT_TRUE(s_Logs.empty()) << AllLogs();
    }
}

// Data written in the other byte order holds every number so, a stored
// object's layout and fields too: a reader that takes the data's byte order
// reads them as written.
TEST_F(ManagedReferences, StoredObjectsFollowTheByteOrderOfTheirData)
{
    auto* holder = rt::New<AnyHolder>();
    auto* shape = rt::New<Shape>();
    shape->id = 0x0A0B0C0D;
    holder->anything = shape;
    for (const bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "swapped" : "this machine's order");
        const uint32_t flags = swapped ? static_cast<uint32_t>(kSwapEndianess) : 0u;
        const StoredObject stored = Write(holder, AnyHolder::StaticClass(), flags);

        StoredBytes bytes(stored.data, swapped);
        EXPECT_EQ(bytes.Number(8), uint64_t(ManagedReferenceContext::kFirstReferenceId));
        EXPECT_EQ(bytes.Number(4), 2u);  // the list's version
        ASSERT_EQ(bytes.Number(4), 1u);  // one stored object
        EXPECT_EQ(bytes.Number(8), uint64_t(ManagedReferenceContext::kFirstReferenceId));
        for (int name = 0; name < 3; ++name)
        {
            bytes.Skip(bytes.Count());
            bytes.Align();
        }
        const size_t dataSize = bytes.Count();
        const size_t dataStart = bytes.At();
        const uint64_t nodeCount = bytes.Number(4);
        const uint64_t stringSize = bytes.Number(4);
        ASSERT_GT(nodeCount, 1u);
        ASSERT_LE(8 + nodeCount * sizeof(TypeTreeNode) + stringSize, dataSize);
        // The first node is the object's own: level 0, with no array flag, sized by the data.
        EXPECT_EQ(bytes.Number(2), 1u);  // its version
        EXPECT_EQ(bytes.Number(2), 0u);
        bytes.Skip((nodeCount - 1) * sizeof(TypeTreeNode) + sizeof(TypeTreeNode) - 4 + stringSize);
        EXPECT_EQ(bytes.Number(4), 0x0A0B0C0Du);  // the stored object's first field
        EXPECT_LE(bytes.At(), dataStart + dataSize);

        for (bool safe : {false, true})
        {
            auto* copy = rt::New<AnyHolder>();
            ASSERT_TRUE(safe ? ReadSafe(copy, AnyHolder::StaticClass(), stored.tree, stored.data, flags)
                             : ReadStreamed(copy, AnyHolder::StaticClass(), stored.data, flags)) << AllLogs();
            ASSERT_NE(copy->anything, nullptr) << AllLogs();
            EXPECT_EQ(static_cast<Shape*>(copy->anything)->id, 0x0A0B0C0D);
        }
    }
}

TEST_F(ManagedReferences, ResolutionReportsMissingAndMismatchedEntries)
{
    auto* owner = rt::New<Everything>();
    owner->head = rt::New<Shape>();
    owner->inner = rt::New<Inner>();
    ManagedReferenceContext context;
    context.AddManagedReference(1000, rt::New<Inner>());
    context.AddFieldReference(1000, owner, &owner->head, Shape::StaticClass());
    context.AddFieldReference(1001, owner, &owner->inner, Inner::StaticClass());
    context.ResolveManagedReferences(true);

    EXPECT_EQ(owner->head, nullptr);
    EXPECT_EQ(owner->inner, nullptr);
    EXPECT_EQ(CountLogsContaining("of type 'Shape' cannot hold the stored object of type 'Inner'"), 1) << AllLogs();
    EXPECT_EQ(CountLogsContaining("The serialized array of [SerializeReference] objects is missing entry for Refid 1001"), 1)
        << AllLogs();
}

// Stored entries of a class that is gone, or whose own data is damaged: each
// array element's object is one entry, and the log gets the first in full and
// a count of the others, not a line per entry.
TEST_F(ManagedReferences, ManyUnreadableEntriesAreReportedOnceWithACount)
{
    constexpr int32_t kEntries = 200;
    // An entry's class, namespace and assembly; its data's byte count and node count follow.
    const std::string names = std::string("\x06\0\0\0Circle\0\0", 12) + std::string("\x0a\0\0\0FieldTests\0\0", 16) +
                              std::string("\x0a\0\0\0FieldTests\0\0", 16);
    const struct
    {
        const char* name;
        void (*damage)(dynamic_array<uint8_t>&, size_t entry);
        const char* first;
        const char* others;
    } cases[] = {
        {"a class that is gone", [](dynamic_array<uint8_t>& data, size_t at) { std::memcpy(data.data() + at + 4, "Cirque", 6); },
         "of type 'FieldTests.Cirque' (assembly 'FieldTests') cannot be created",
         "199 more [SerializeReference] objects cannot be created"},
        {"no stored layout", [](dynamic_array<uint8_t>& data, size_t at) { std::memset(data.data() + at + 44 + 4, 0, 4); },
         "is damaged", "199 more [SerializeReference] objects have damaged stored data"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        auto* e = rt::New<Everything>();
        e->shapes = rt::Array<Shape*>::New(kEntries);
        for (int32_t i = 0; i < kEntries; ++i)
            e->shapes.Set(i, rt::New<Circle>());
        StoredObject stored = Write(e, Everything::StaticClass());
        int32_t damaged = 0;
        const std::string bytes(stored.data.begin(), stored.data.end());
        for (size_t at = bytes.find(names); at != std::string::npos; at = bytes.find(names, at + 1), ++damaged)
            test.damage(stored.data, at);
        ASSERT_EQ(damaged, kEntries);

        s_Logs.clear();
        auto* copy = rt::New<Everything>();
        ASSERT_TRUE(ReadStreamed(copy, Everything::StaticClass(), stored.data));
        EXPECT_EQ(CountLogsContaining(test.first), 1) << AllLogs();
        EXPECT_EQ(CountLogsContaining(test.others), 1) << AllLogs();
        EXPECT_EQ(static_cast<int32_t>(s_Logs.size()), 2) << AllLogs();
    }
}

// Our writer gives every stored object its own id; damaged data may store
// several under one id. The later one is what references to it get, as it
// replaces the earlier, and the repeat is reported: the first in full, the
// others counted.
TEST_F(ManagedReferences, StoredObjectsSharingAnIdAreReported)
{
    const struct
    {
        int32_t objects;
        const char* others;
    } cases[] = {{2, nullptr}, {200, "198 more stored [SerializeReference] objects repeat an id"}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.objects);
        auto* e = rt::New<Everything>();
        e->shapes = rt::Array<Shape*>::New(test.objects);
        for (int32_t i = 0; i < test.objects; ++i)
        {
            auto* shape = rt::New<Shape>();
            // Far from the ids, so that no shape's bytes read as one.
            shape->id = 1000000 + i;
            e->shapes.Set(i, shape);
        }
        StoredObject stored = Write(e, Everything::StaticClass());
        // Every id, in the array's references and in the entries alike, becomes the first one.
        const int64_t first = ManagedReferenceContext::kFirstReferenceId;
        const auto idBytes = [](int64_t id) { return std::string(reinterpret_cast<const char*>(&id), sizeof(id)); };
        std::string fields, firsts;
        for (int64_t id = first; id < first + test.objects; ++id)
        {
            fields += idBytes(id);
            firsts += idBytes(first);
        }
        ASSERT_TRUE(Patch(stored.data, fields, firsts));
        // An entry's id comes just before its class name.
        const std::string className("\x05\0\0\0Shape", 9);
        for (int64_t id = first + 1; id < first + test.objects; ++id)
        {
            ASSERT_TRUE(Patch(stored.data, idBytes(id) + className, idBytes(first) + className));
        }

        s_Logs.clear();
        auto* copy = rt::New<Everything>();
        ASSERT_TRUE(ReadStreamed(copy, Everything::StaticClass(), stored.data));
        ASSERT_EQ(copy->shapes.Length(), test.objects);
        for (int32_t i = 0; i < test.objects; ++i)
        {
            ASSERT_NE(copy->shapes[i], nullptr);
            EXPECT_EQ(copy->shapes[i]->id, 1000000 + test.objects - 1);
        }
        EXPECT_EQ(CountLogsContaining("[SerializeReference] object stored under Refid 1000 replaces an earlier one"), 1) << AllLogs();
        if (test.others != nullptr)
        {
            EXPECT_EQ(CountLogsContaining(test.others), 1) << AllLogs();
        }
        EXPECT_EQ(static_cast<int32_t>(s_Logs.size()), test.others != nullptr ? 2 : 1) << AllLogs();
    }
}

// Damaged data may name missing or unfitting entries from every element of a
// long array: each field is still set to null, but the log gets the first in
// full and a count of the others, not a line per element.
TEST_F(ManagedReferences, ManyUnresolvableFieldsAreReportedOnceWithACount)
{
    constexpr int32_t kFields = 1000;
    const struct
    {
        const char* name;
        int64_t id;
        const char* first;
        const char* others;
    } cases[] = {
        {"missing entries", 2000, "is missing entry for Refid 2000", "999 more [SerializeReference] fields name entries the stored array is missing"},
        {"unfitting entries", 1000, "of type 'Shape' cannot hold the stored object of type 'Inner'",
         "999 more [SerializeReference] fields cannot hold their stored objects"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        s_Logs.clear();
        auto* owner = rt::New<Everything>();
        owner->shapes = rt::Array<Shape*>::New(kFields);
        ManagedReferenceContext context;
        context.AddManagedReference(1000, rt::New<Inner>());
        for (int32_t i = 0; i < kFields; ++i)
        {
            owner->shapes.Set(i, rt::New<Shape>());
            context.AddFieldReference(test.id, owner, &owner->shapes[i], Shape::StaticClass());
        }
        context.ResolveManagedReferences(true);

        for (int32_t i = 0; i < kFields; ++i)
        {
            if (owner->shapes[i] != nullptr)
            {
                ADD_FAILURE() << "element " << i << " kept its object";
                break;
            }
        }
        EXPECT_EQ(CountLogsContaining(test.first), 1) << AllLogs();
        EXPECT_EQ(CountLogsContaining(test.others), 1) << AllLogs();
        EXPECT_EQ(static_cast<int32_t>(s_Logs.size()), 2) << AllLogs();
    }
}

TEST_F(ManagedReferences, WriteIdsStartAt1000AndRepeatForTheSameObject)
{
    ManagedReferenceContext context;
    auto* a = rt::New<Shape>();
    auto* b = rt::New<Shape>();
    EXPECT_EQ(context.RegisterManagedReference(nullptr), ManagedReferenceContext::kNullReferenceId);
    EXPECT_EQ(context.RegisterManagedReference(a), 1000);
    EXPECT_EQ(context.RegisterManagedReference(b), 1001);
    EXPECT_EQ(context.RegisterManagedReference(a), 1000);
    EXPECT_EQ(context.QueuedCount(), 2u);
    context.EndManagedReferenceWrite();
    EXPECT_EQ(context.QueuedCount(), 0u);
    EXPECT_EQ(context.RegisterManagedReference(b), 1000);
}

namespace
{
class OffsetIDs : public GenerateIDFunctor
{
public:
    int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags) override
    {
        seen.push_back(instanceID);
        return instanceID == 0 ? 0 : instanceID + 1;
    }
    std::vector<int32_t> seen;
};
}

TEST_F(ManagedReferences, RemapVisitsReferencesOfReferencedObjectsOnce)
{
    auto* e = rt::New<Everything>();
    e->target = static_cast<ZerozaEngine::Object*>(MakeEngineObject(10));
    MakeEngineObject(11);
    MakeEngineObject(21);
    auto* circle = rt::New<Circle>();
    circle->anchor = static_cast<ZerozaEngine::Object*>(MakeEngineObject(20));
    e->head = rt::New<Shape>();
    e->head->next = circle;
    circle->next = e->head;

    for (bool writeBack : {false, true})
    {
        OffsetIDs functor;
        RemapPPtrTransfer remap(0, writeBack);
        remap.SetGenerateIDFunctor(&functor);
        TransferManagedObject(e, Everything::StaticClass(), remap);
        EXPECT_EQ(std::count(functor.seen.begin(), functor.seen.end(), 20), 1);
    }
    EXPECT_EQ(e->target, EngineObjectsByInstanceID()[11]);
    EXPECT_EQ(circle->anchor, EngineObjectsByInstanceID()[21]);
}

// Each stored object is created whole, unstored fields too: an entry of a few
// dozen bytes naming a class of 64 KB must not let a small file make as many
// of them as it has entries.
TEST_F(ManagedReferences, ObjectsLargeInMemoryAreMadeOnlyWithinTheReadsAllowance)
{
    auto* holder = rt::New<AnyHolder>();
    holder->anything = rt::New<SlabBox>();
    static_cast<SlabBox*>(holder->anything)->slab.value = 7;
    const StoredObject one = Write(holder, AnyHolder::StaticClass());
    // The referring id, the list's version and entry count, then the one entry.
    constexpr size_t kEntriesAt = sizeof(int64_t) + 2 * sizeof(int32_t);
    ASSERT_GT(one.data.size(), kEntriesAt);
    int32_t storedCount = 0;
    std::memcpy(&storedCount, one.data.data() + kEntriesAt - sizeof(int32_t), sizeof(storedCount));
    ASSERT_EQ(storedCount, 1);
    const size_t entrySize = one.data.size() - kEntriesAt;
    ASSERT_EQ(entrySize % 4, 0u);

    // 4096 entries of 64 KB objects: a quarter of a gigabyte from well under a megabyte.
    for (int32_t count : {2, 4096})
    {
        dynamic_array<uint8_t> data;
        data.assign(one.data.begin(), one.data.begin() + kEntriesAt);
        std::memcpy(data.data() + kEntriesAt - sizeof(int32_t), &count, sizeof(count));
        for (int32_t i = 0; i < count; ++i)
        {
            const size_t at = data.size();
            data.resize_uninitialized(at + entrySize);
            std::memcpy(data.data() + at, one.data.data() + kEntriesAt, entrySize);
            // Every entry after the referred one under an id of its own.
            if (i > 0)
            {
                const int64_t rid = 1000 + i;
                std::memcpy(data.data() + at, &rid, sizeof(rid));
            }
        }
        for (bool safe : {false, true})
        {
            SCOPED_TRACE(std::to_string(count) + (safe ? " entries, type-checked" : " entries, streamed"));
            s_Logs.clear();
            SlabBox::s_Made = 0;
            auto* read = rt::New<AnyHolder>();
            if (safe)
            {
                EXPECT_TRUE(ReadSafe(read, AnyHolder::StaticClass(), one.tree, data)) << AllLogs();
            }
            else
            {
                EXPECT_TRUE(ReadStreamed(read, AnyHolder::StaticClass(), data)) << AllLogs();
            }
            // The referred object comes first and is made.
            ASSERT_NE(read->anything, nullptr);
            ASSERT_EQ(read->anything->GetClass(), SlabBox::StaticClass());
            EXPECT_EQ(static_cast<SlabBox*>(read->anything)->slab.value, 7);
            if (count == 2)
            {
                EXPECT_EQ(SlabBox::s_Made, count);
                EXPECT_TRUE(s_Logs.empty()) << AllLogs();
            }
            else
            {
                const uint64_t made = static_cast<uint64_t>(SlabBox::s_Made) * sizeof(SlabBox);
                EXPECT_LE(made, ManagedTransferState::kMemoryPerStoredByte * data.size());
                EXPECT_EQ(CountLogsContaining("takes more memory than the stored data allows"), 1) << AllLogs();
                EXPECT_EQ(CountLogsContaining("more [SerializeReference] objects take more memory"), 1) << AllLogs();
            }
        }
    }
}

// A stored list of a later version than this reader's may lay its entries out
// otherwise: none is made, and the fields that refer to them keep their values.
TEST_F(ManagedReferences, AListOfALaterVersionIsSkipped)
{
    constexpr size_t kVersionAt = sizeof(int64_t);
    for (const bool holdsObject : {true, false})
    {
        auto* holder = rt::New<AnyHolder>();
        holder->anything = holdsObject ? rt::New<Shape>() : nullptr;
        StoredObject stored = Write(holder, AnyHolder::StaticClass());
        int32_t version = 0;
        std::memcpy(&version, stored.data.data() + kVersionAt, sizeof(version));
        ASSERT_EQ(version, 2);
        version = 3;
        std::memcpy(stored.data.data() + kVersionAt, &version, sizeof(version));
        for (bool safe : {false, true})
        {
            SCOPED_TRACE(std::string(holdsObject ? "an object" : "null") + (safe ? ", type-checked" : ", streamed"));
            s_Logs.clear();
            auto* copy = rt::New<AnyHolder>();
            auto* before = rt::New<Inner>();
            copy->anything = before;
            EXPECT_TRUE(safe ? ReadSafe(copy, AnyHolder::StaticClass(), stored.tree, stored.data)
                             : ReadStreamed(copy, AnyHolder::StaticClass(), stored.data)) << AllLogs();
            EXPECT_EQ(copy->anything, before);
            EXPECT_EQ(CountLogsContaining("is from a more recent version"), 1) << AllLogs();
            EXPECT_EQ(static_cast<int32_t>(s_Logs.size()), 1) << AllLogs();
        }
    }
}

// Damaged layouts may store a reference without its id: the field was never
// stored whole, so it keeps its value as a value cut short does.
TEST_F(ManagedReferences, AStoredReferenceWithoutItsIdKeepsTheFieldsValue)
{
    TypeTree tree;
    tree.AddNode(0, "Base", "AnyHolder");
    tree.AddNode(1, "anything", "managedReference");
    dynamic_array<uint8_t> data;
    data.resize_initialized(4, 0);

    auto* read = rt::New<AnyHolder>();
    auto* before = rt::New<Inner>();
    read->anything = before;
    ASSERT_TRUE(ReadSafe(read, AnyHolder::StaticClass(), tree, data)) << AllLogs();
    EXPECT_EQ(read->anything, before);
}
