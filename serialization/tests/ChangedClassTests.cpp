// Data written by an older version of a class reads into the current one by
// field name: added fields keep their initial values, removed ones are skipped,
// numbers convert between types, renamed fields are found under their former
// name, and a value of another shape leaves the field as it is, with a warning.

#include <cstring>

#include "serialization/tests/FieldSerializationTest.h"
#include "serialization/tests/FieldTestClasses.h"

using namespace FieldTests;

namespace
{
class ChangedClass : public FieldSerializationTest
{
protected:
    StoredObject WriteBefore()
    {
        auto* before = rt::New<Before>();
        before->kept = 11;
        before->removed = 12;
        before->toFloat = 13;
        before->toString = 14;
        before->oldName = System::String::FromUtf8("renamed");
        before->toInt = rt::Array<int32_t>::New(2);
        before->toArray = 16;
        before->toNumber = rt::New<Inner>();
        return Write(before, Before::StaticClass());
    }
};
}

TEST_F(ChangedClass, FieldsFollowTheRulesForAddedRemovedRenamedAndRetypedFields)
{
    const StoredObject stored = WriteBefore();
    auto* after = rt::New<After>();
    ASSERT_TRUE(ReadSafe(after, After::StaticClass(), stored.tree, stored.data)) << AllLogs();

    EXPECT_EQ(after->kept, 11);
    EXPECT_EQ(after->toFloat, 13.0f);
    EXPECT_EQ(after->newName->ToUtf8(), "renamed");
    EXPECT_EQ(after->added, 42);

    // Shapes that do not convert keep the field's value and say so.
    EXPECT_EQ(after->toString->ToUtf8(), "default");
    EXPECT_EQ(after->toInt, -1);
    EXPECT_FALSE(after->toArray);
    EXPECT_EQ(after->toNumber, 0);
    for (const char* field : {"'toString'", "'toInt'", "'toArray'", "'toNumber'"})
        EXPECT_EQ(CountLogsContaining(field), 1) << field << "\n" << AllLogs();
}

TEST_F(ChangedClass, DataOfTheSameClassReadsWithoutWarnings)
{
    const StoredObject stored = WriteBefore();
    auto* copy = rt::New<Before>();
    ASSERT_TRUE(ReadSafe(copy, Before::StaticClass(), stored.tree, stored.data));
    EXPECT_EQ(copy->removed, 12);
    EXPECT_EQ(copy->oldName->ToUtf8(), "renamed");
    ASSERT_NE(copy->toNumber, nullptr);
    EXPECT_EQ(copy->toNumber->value, 5);
    EXPECT_TRUE(s_Logs.empty()) << AllLogs();
}

// An array whose element type changed to one of another shape is not read: the
// field keeps its value, as a single field of another shape does; numbers still convert.
TEST_F(ChangedClass, ArraysOfAnotherElementShapeKeepTheirValue)
{
    auto* before = rt::New<ArraysBefore>();
    before->toTexts = rt::Array<int32_t>::New(3);
    before->toInners = rt::Array<int32_t>::New(2);
    before->toNumbers = rt::Array<System::String*>::New(2);
    before->toPoints = rt::New<System::Collections::Generic::List<int32_t>>();
    before->toPoints->Add(1);
    before->toPoints->Add(2);
    before->toFloats = rt::Array<int32_t>::New(2);
    before->toFloats[1] = 3;
    const StoredObject stored = Write(before, ArraysBefore::StaticClass());

    auto* after = rt::New<ArraysAfter>();
    ASSERT_TRUE(ReadSafe(after, ArraysAfter::StaticClass(), stored.tree, stored.data)) << AllLogs();
    ASSERT_EQ(after->toTexts.Length(), 1);
    EXPECT_EQ(after->toTexts[0]->ToUtf8(), "kept");
    EXPECT_EQ(after->toInners.Length(), 0);
    ASSERT_EQ(after->toNumbers.Length(), 1);
    EXPECT_EQ(after->toNumbers[0], 7);
    ASSERT_EQ(after->toPoints->get_Count(), 1);
    EXPECT_EQ(after->toPoints->get_Item(0).x, 7);
    ASSERT_EQ(after->toFloats.Length(), 2);
    EXPECT_EQ(after->toFloats[1], 3.0f);
    for (const char* field : {"'toTexts'", "'toInners'", "'toNumbers'", "'toPoints'"})
        EXPECT_EQ(CountLogsContaining(field), 1) << field << "\n" << AllLogs();
}

// Stored elements whose class has since gained fields: each element read is a
// new one, so the fields the data lacks hold the element's initial values, not
// those of the element that was at that index before the read.
TEST_F(ChangedClass, FieldsStoredArrayElementsLackTakeTheElementsInitialValues)
{
    // ArrayKinds as stored: two "Inner" and two "Flags" elements without fields.
    TypeTree tree;
    tree.AddNode(0, "Base", "ArrayKinds");
    tree.Node(0).m_ByteSize = -1;
    for (const char* field : {"innerList", "flags"})
    {
        const size_t vector = tree.AddNode(1, field, "vector");
        tree.Node(vector).m_ByteSize = -1;
        const size_t array = tree.AddNode(2, "Array", "Array");
        tree.Node(array).m_TypeFlags = TypeTreeNode::kFlagIsArray;
        tree.Node(array).m_ByteSize = -1;
        tree.Node(tree.AddNode(3, "size", "int")).m_ByteSize = 4;
        tree.Node(tree.AddNode(3, "data", std::strcmp(field, "flags") == 0 ? "Flags" : "Inner")).m_ByteSize = 0;
    }
    const int32_t counts[] = {2, 2};
    dynamic_array<uint8_t> data;
    data.resize_uninitialized(sizeof(counts));
    std::memcpy(data.data(), counts, sizeof(counts));

    auto* kinds = rt::New<ArrayKinds>();
    kinds->innerList = rt::New<System::Collections::Generic::List<Inner*>>();
    kinds->flags = rt::Array<Flags>::New(2);
    for (int32_t i = 0; i < 2; ++i)
    {
        auto* inner = rt::New<Inner>();
        inner->value = 9;
        kinds->innerList->Add(inner);
        kinds->flags[i].level = 9;
        kinds->flags[i].code = 9;
    }
    ASSERT_TRUE(ReadSafe(kinds, ArrayKinds::StaticClass(), tree, data)) << AllLogs();
    ASSERT_EQ(kinds->innerList->get_Count(), 2);
    ASSERT_EQ(kinds->flags.Length(), 2);
    for (int32_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_NE(kinds->innerList->get_Item(i), nullptr);
        EXPECT_EQ(kinds->innerList->get_Item(i)->value, 5);
        EXPECT_EQ(kinds->flags[i].level, 0);
        EXPECT_EQ(kinds->flags[i].code, 0);
    }
}

// Older data may name its integers "short", "unsigned short", "SInt32" or "UInt32";
// each is a number and converts into the int field like "SInt16" does.
TEST_F(ChangedClass, EveryStoredIntegerTypeNameReadsAsANumber)
{
    const struct
    {
        const char* type;
        int32_t size;
        int32_t bits;
        int32_t expected;
    } cases[] = {
        {"SInt16", 2, 0xFFF9, -7}, {"short", 2, 0xFFF9, -7},   {"unsigned short", 2, 0xFFF9, 65529},
        {"SInt32", 4, -7, -7},     {"UInt32", 4, 1234567, 1234567},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        TypeTree tree;
        tree.AddNode(0, "Base", "Inner");
        tree.Node(0).m_ByteSize = -1;
        tree.Node(tree.AddNode(1, "value", c.type)).m_ByteSize = c.size;
        dynamic_array<uint8_t> data;
        data.resize_uninitialized(size_t(c.size));
        std::memcpy(data.data(), &c.bits, size_t(c.size));

        s_Logs.clear();
        auto* inner = rt::New<Inner>();
        ASSERT_TRUE(ReadSafe(inner, Inner::StaticClass(), tree, data)) << AllLogs();
        EXPECT_EQ(inner->value, c.expected);
        EXPECT_TRUE(s_Logs.empty()) << AllLogs();
    }
}

// Both levels store a field "value": each reads its own, whatever its type.
TEST_F(ChangedClass, SameNamedFieldsOfAClassAndItsBaseReadTheirOwnValues)
{
    auto* stored = rt::New<LayerDerived>();
    stored->LayerBase::value = 7;
    stored->between = 8;
    stored->value = System::String::FromUtf8("own");
    const StoredObject written = Write(stored, LayerDerived::StaticClass());
    auto* copy = rt::New<LayerDerived>();
    ASSERT_TRUE(ReadSafe(copy, LayerDerived::StaticClass(), written.tree, written.data)) << AllLogs();
    EXPECT_EQ(copy->LayerBase::value, 7);
    EXPECT_EQ(copy->between, 8);
    ASSERT_NE(copy->value, nullptr) << AllLogs();
    EXPECT_EQ(copy->value->ToUtf8(), "own");
    EXPECT_EQ(AllLogs(), "");
}

// The warning names the stored type, which comes from the data. Objects of a
// file share their stored layout, so each of them may warn with the same
// stored name: the warning quotes at most the start of it, or a file of many
// tiny objects would log their count times a name of any length.
TEST_F(ChangedClass, AWarningQuotesAtMostTheStartOfALongStoredTypeName)
{
    struct Case
    {
        const char* what;
        size_t nameLength;
        // Whether the warning holds the whole stored name.
        bool whole;
    };
    const Case cases[] = {
        {"a short name", 40, true},
        {"a name of 1 KB", 1024, true},
        {"a name of 256 KB", 256 * 1024, false},
    };
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        s_Logs.clear();
        const std::string typeName(entry.nameLength, 'Q');
        TypeTree tree;
        tree.AddNode(0, "Base", "pair");
        tree.Node(tree.AddNode(1, "first", typeName.c_str())).m_ByteSize = 4;
        tree.Node(tree.AddNode(1, "second", "float")).m_ByteSize = 4;
        dynamic_array<uint8_t> data;
        data.resize_initialized(8, 0);
        const float second = 2.5f;
        std::memcpy(data.data() + 4, &second, 4);

        auto* read = rt::New<FieldTests::pair>();
        read->first = 7;
        ASSERT_TRUE(ReadSafe(read, FieldTests::pair::StaticClass(), tree, data)) << AllLogs();
        EXPECT_EQ(read->first, 7);
        EXPECT_EQ(read->second, 2.5f);
        ASSERT_EQ(CountLogsContaining("Field 'first' of 'pair' was serialized as a class ('QQQQ"), 1) << AllLogs().substr(0, 200);
        EXPECT_EQ(CountLogsContaining("('" + typeName + "')"), entry.whole ? 1 : 0);
        EXPECT_LT(AllLogs().size(), 4096u);
    }
}

// Fields of different classes may share a name: each one stored with another
// shape is warned of, while the objects of one class warn once between them.
TEST_F(ChangedClass, SameNamedFieldsOfDifferentClassesAreEachWarnedOf)
{
    TypeTree tree;
    tree.AddNode(0, "Base", "SameNamedFields");
    tree.AddNode(1, "inner", "Inner");
    tree.AddNode(2, "value", "Odd");
    tree.AddNode(1, "layer", "LayerBase");
    tree.AddNode(2, "value", "Odd");
    tree.Node(tree.AddNode(2, "between", "int")).m_ByteSize = 4;
    dynamic_array<uint8_t> data;
    data.resize_initialized(4, 0);
    const int32_t between = 8;
    std::memcpy(data.data(), &between, 4);

    auto* read = rt::New<SameNamedFields>();
    ASSERT_TRUE(ReadSafe(read, SameNamedFields::StaticClass(), tree, data)) << AllLogs();
    ASSERT_NE(read->inner, nullptr);
    ASSERT_NE(read->layer, nullptr);
    EXPECT_EQ(read->inner->value, 5);
    EXPECT_EQ(read->layer->between, 8);
    EXPECT_EQ(CountLogsContaining("Field 'value' of 'Inner' was serialized as a class"), 1) << AllLogs();
    EXPECT_EQ(CountLogsContaining("Field 'value' of 'LayerBase' was serialized as a class"), 1) << AllLogs();
}
