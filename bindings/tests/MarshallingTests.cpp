/*
 * Passes strings, arrays, lists, keyword records, player loop systems and native pointers between
 * managed and native form and checks both the values and the memory they end up in. Most tests
 * build a managed object, hand it to a converter or to a holder with a limited scope, and then
 * read the managed side again. Holders are closed in an inner block first, because their work may
 * finish only in the destructor. A large share of the cases concerns input that does not fit:
 * null, too short, of another element type, or holding objects of another class.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bindings/frame/ScriptingArguments.h"
#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/ScriptingRecordArrays.h"
#include "bindings/tests/RecordManagedTypes.h"
#include "bindings/tests/RenderingManagedTypes.h"
#include "objects/gameobjects/GameObject.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/tests/ScriptComponentTest.h"
#include "scripting/scripts/tests/ScriptTestClasses.h"
#include "sdk/runtime/Array.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/corlib/List.h"

namespace
{
class MarshallingTest : public ScriptComponentTest
{
protected:
    // Builds a managed int array of exactly the listed length; an empty list gives an array of
    // length zero, not null.
    static ScriptingArrayPtr Ints(std::initializer_list<int32_t> values)
    {
        auto array = rt::Array<int32_t>::New(static_cast<int64_t>(values.size()));
        int64_t i = 0;
        for (int32_t value : values)
            array[i++] = value;
        return array.get();
    }
    // Copies the elements out, so the result can be compared after the managed array has changed.
    static std::vector<int32_t> Values(ScriptingArrayPtr array)
    {
        auto typed = rt::Array<int32_t>(array);
        return std::vector<int32_t>(typed.begin(), typed.end());
    }
    // Tells whether the characters lie within the bytes of the string object itself, which means
    // the text needed no separate allocation.
    static bool IsInPlace(const core::string& text)
    {
        const char* self = reinterpret_cast<const char*>(&text);
        return text.c_str() >= self && text.c_str() < self + sizeof(core::string);
    }
};

TEST_F(MarshallingTest, StringArgumentsConvertOnceToUtf8)
{
    struct Case
    {
        const char* utf8;
        bool inPlace;
    };
    const std::string longAscii(600, 'a');
    // The limit for text kept in place is 24 bytes of UTF-8: the second text has exactly 24, the
    // third 25. It is bytes that are counted, so the fifth text, with four characters, takes 2 + 1
    // + 3 = 6 of them.
    const Case cases[] = {
        {"", true},
        {"exactly twenty-four char", true},
        {"twenty-five characters!!!", false},
        {longAscii.c_str(), false},
        {"\xCF\x80 \xE2\x9C\x93", true},
        {"gr\xC3\xBC\xC3\x9F dich \xE2\x9C\x93 \xF0\x9F\x98\x80 und noch mehr", false},
    };
    for (const Case& c : cases)
    {
        ScriptingStringArgument argument(ScriptingStringNew(c.utf8));
        // Construction alone converts nothing; the first EnsureConverted does the work.
        EXPECT_FALSE(argument.IsConverted());
        const core::string& converted = argument.EnsureConverted();
        EXPECT_STREQ(converted.c_str(), c.utf8);
        EXPECT_EQ(IsInPlace(converted), c.inPlace) << c.utf8;
        // The same address on the second call shows that the stored result is handed out again, so
        // a reference taken earlier still holds.
        EXPECT_EQ(&argument.EnsureConverted(), &converted);
    }
    ScriptingStringArgument null(nullptr);
    EXPECT_TRUE(null.IsNull());
    EXPECT_STREQ(null.EnsureConverted().c_str(), "");

    ScriptingStringArgument reused(ScriptingStringNew(longAscii.c_str()));
    reused.EnsureConverted();
    // Assigning another string must discard the earlier conversion, or the long text would be
    // returned for "next".
    reused.Assign(ScriptingStringNew("next"));
    EXPECT_FALSE(reused.IsConverted());
    EXPECT_STREQ(reused.EnsureConverted().c_str(), "next");
}

TEST_F(MarshallingTest, StringOutArgumentWritesTheTextOrAnEmptyString)
{
    ScriptingStringPtr filled = nullptr;
    ScriptingStringPtr untouched = nullptr;
    {
        // The slots are read only after this block, when the destructors have run; the text is set
        // after construction, so it cannot be stored any earlier than that assignment.
        ScriptingStringOutArgument a(&filled);
        a.GetString() = "\xC3\xA9t\xC3\xA9";
        ScriptingStringOutArgument b(&untouched);
        // Without a slot there is nowhere to store the text; the holder still has to accept it and
        // drop it at the end.
        ScriptingStringOutArgument noSlot(nullptr);
        noSlot.GetString() = "dropped";
    }
    EXPECT_EQ(ScriptingStringToCoreString(filled), "\xC3\xA9t\xC3\xA9");
    // The argument was never given a text, yet its slot must hold an empty string, so managed code
    // does not receive null.
    ASSERT_NE(untouched, nullptr);
    EXPECT_EQ(ScriptingStringToCoreString(untouched), "");
}

TEST_F(MarshallingTest, BorrowedArraysViewTheManagedMemory)
{
    ScriptingArrayPtr managed = Ints({1, 2, 3});
    {
        dynamic_array<int32_t> borrowed(MemLabelId::TempAlloc);
        DynamicArrayFromManaged(borrowed, managed);
        // Equal addresses prove that nothing was copied; the 4 is the size of one int32_t element.
        EXPECT_EQ(borrowed.data(), ScriptingArrayElementPtr(managed, 4, 0));
        EXPECT_EQ(borrowed.size(), 3u);
        // The view must not own the memory, since its destructor would otherwise free storage that
        // belongs to the managed heap.
        EXPECT_FALSE(borrowed.owns_data());
        borrowed[1] = 20;
    }
    EXPECT_EQ(Values(managed), (std::vector<int32_t>{1, 20, 3})) << "written in place, never freed";

    // A null array and one of length zero look the same to native code: both give an empty view.
    for (ScriptingArrayPtr empty : {ScriptingArrayPtr(nullptr), Ints({})})
    {
        dynamic_array<int32_t> view(MemLabelId::TempAlloc);
        DynamicArrayFromManaged(view, empty);
        EXPECT_TRUE(view.empty());
    }
}

TEST_F(MarshallingTest, ShortBorrowedArraysAreRefusedWithArgumentException)
{
    struct Case
    {
        ScriptingArrayPtr array;
        uint64_t required;
        bool accepted;
    };
    // A longer array than needed is accepted. Null counts as length zero, so it passes when 0
    // elements are required and fails when 1 is.
    const Case cases[] = {
        {Ints({1, 2, 3}), 3, true}, {Ints({1, 2, 3}), 0, true}, {Ints({1, 2, 3}), 4, false},
        {nullptr, 1, false},        {nullptr, 0, true},
    };
    for (const Case& c : cases)
    {
        ScriptingExceptionPtr exception;
        EXPECT_EQ(CheckManagedArrayLength(c.array, c.required, "distances", exception), c.accepted);
        // The exception is set exactly when the check refuses, so a caller may go by either of the
        // two.
        EXPECT_EQ(exception.IsEmpty(), c.accepted);
    }
    ScriptingExceptionPtr exception;
    CheckManagedArrayLength(Ints({1}), 32, "distances", exception);
    auto* managed = static_cast<System::Exception*>(exception.managed);
    EXPECT_STREQ(ScriptingClassGetName(ScriptingObjectGetClass(exception.managed)), "ArgumentException");
    EXPECT_EQ(ScriptingStringToCoreString(managed->_message), "Array 'distances' holds 1 elements, but 32 are needed.");
}

TEST_F(MarshallingTest, InOutArraysWriteBackNoMoreThanTheManagedArrayHolds)
{
    ScriptingArrayPtr inPlace = Ints({1, 2, 3, 4});
    {
        ScriptingExceptionPtr exception;
        ScriptingArrayInOutArgument<int32_t> holder(inPlace, exception);
        // As long as the native array is not replaced, it is the managed memory, and this write
        // needs no copying back.
        holder.GetNative()[0] = 10;
    }
    EXPECT_EQ(Values(inPlace), (std::vector<int32_t>{10, 2, 3, 4}));

    ScriptingArrayPtr fewer = Ints({1, 2, 3, 4});
    ScriptingArrayPtr more = Ints({1, 2});
    // The copy back is limited by the shorter side: 2 values into 4 elements leave 3 and 4
    // standing, and 5 values into 2 elements store only 100 and 101.
    for (auto [array, produced] : {std::pair{fewer, 2}, std::pair{more, 5}})
    {
        ScriptingExceptionPtr exception;
        ScriptingArrayInOutArgument<int32_t> holder(array, exception);
        dynamic_array<int32_t> replacement(MemLabelId::TempAlloc);
        for (int32_t i = 0; i < produced; ++i)
            replacement.push_back(100 + i);
        // Moving in another array ends the borrowing: the holder now has storage of its own, and
        // its contents must be copied to the managed array when the holder ends.
        holder.GetNative() = std::move(replacement);
    }
    EXPECT_EQ(Values(fewer), (std::vector<int32_t>{100, 101, 3, 4}));
    EXPECT_EQ(Values(more), (std::vector<int32_t>{100, 101}));
}

// An array of smaller elements is lent as none; what the operation produced
// instead, copied back by the array's length, would run past its end.
TEST_F(MarshallingTest, InOutArraysOfAnotherElementSizeGetNothingWrittenBack)
{
    // Four elements of one byte each: four int32_t values copied here would take 16 bytes where 4
    // exist. The replacement is -1, all bits set, so even a single stray byte would show against
    // the values 1 to 4.
    auto bytes = rt::Array<uint8_t>::New(4);
    for (int64_t i = 0; i < 4; ++i)
        bytes[i] = uint8_t(1 + i);
    {
        ScriptingExceptionPtr exception;
        ScriptingArrayInOutArgument<int32_t> holder(bytes.get(), exception);
        EXPECT_TRUE(holder.GetNative().empty());
        dynamic_array<int32_t> replacement(MemLabelId::TempAlloc);
        for (int32_t i = 0; i < 4; ++i)
            replacement.push_back(-1);
        holder.GetNative() = std::move(replacement);
    }
    for (int64_t i = 0; i < 4; ++i)
        EXPECT_EQ(bytes[i], uint8_t(1 + i));
}

TEST_F(MarshallingTest, NativeArraysBecomeNewManagedArrays)
{
    dynamic_array<int32_t> ints(MemLabelId::TempAlloc);
    ints.push_back(7);
    ints.push_back(-8);
    // The element class is passed in, as the native array of plain integers does not carry a
    // managed one.
    EXPECT_EQ(Values(NativeArrayToScriptingArray(GetMonoManagerCommonClasses().int32, ints)), (std::vector<int32_t>{7, -8}));

    dynamic_array<core::string> strings(MemLabelId::TempAlloc);
    ScriptingArrayPtr none = NativeStringArrayToScriptingArray(strings);
    ASSERT_NE(none, nullptr) << "an empty native array gives an empty managed one";
    EXPECT_EQ(ScriptingArrayLength(none), 0u);

    strings.emplace_back("alpha", MemLabelId::TempAlloc);
    strings.emplace_back("\xCF\x80", MemLabelId::TempAlloc);
    ScriptingArrayPtr managed = NativeStringArrayToScriptingArray(strings);
    dynamic_array<core::string> back(MemLabelId::TempAlloc);
    ScriptingStringArrayToCoreStrings(back, managed);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_STREQ(back[0].c_str(), "alpha");
    EXPECT_STREQ(back[1].c_str(), "\xCF\x80");
}

// The runtime gives no array when the element class is missing: the copies then write nothing.
TEST_F(MarshallingTest, NoManagedArrayGivesNullAndCopiesNothing)
{
    dynamic_array<int32_t> ints(MemLabelId::TempAlloc);
    ints.push_back(7);
    EXPECT_EQ(NativeArrayToScriptingArray(nullptr, ints), nullptr);

    dynamic_array<core::string> strings(MemLabelId::TempAlloc);
    strings.emplace_back("alpha", MemLabelId::TempAlloc);
    // This is a reference to the shared entry, so the assignment below changes what every user of
    // the common classes sees.
    ScriptingClassPtr& stringClass = GetMonoManagerCommonClasses().string;
    ScriptingClassPtr const kept = stringClass;
    stringClass = nullptr;
    ScriptingArrayPtr managed = NativeStringArrayToScriptingArray(strings);
    // The class is put back before the result is checked, so that whatever runs next, including
    // the rest of this test, finds it again.
    stringClass = kept;
    EXPECT_EQ(managed, nullptr);
}

TEST_F(MarshallingTest, ObjectArraysTravelAsInstanceIDs)
{
    GameObject& gameObject = MakeGameObject("Held");
    auto objects = rt::Array<System::Object*>::New(3);
    objects.Set(0, GetOrCreateScriptingWrapper(&gameObject));
    // Element 1 is skipped and stays null, which puts a gap between two valid wrappers and shows
    // that positions are kept.
    objects.Set(2, GetOrCreateScriptingWrapper(&gameObject));

    dynamic_array<int32_t> ids(MemLabelId::TempAlloc);
    ScriptingObjectArrayToInstanceIDs(ids, objects.get());
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], gameObject.GetInstanceID());
    EXPECT_EQ(ids[1], 0) << "null element";

    dynamic_array<Object*> pointers(MemLabelId::TempAlloc);
    // Only 2 of the 3 elements are asked for, and the null one gives a null pointer instead of
    // being left out.
    ScriptingObjectArrayToNativePointers(pointers, 2, objects.get());
    EXPECT_EQ(pointers[0], &gameObject);
    EXPECT_EQ(pointers[1], nullptr);

    auto restored = rt::Array<System::Object*>::New(4);
    // A marker in the slot after the last id: three ids go into four elements, so this one must
    // survive.
    restored.Set(3, objects[0]);
    // The count is 3 although the middle id is 0, so it tells how many ids were handled, not how
    // many objects were found.
    EXPECT_EQ(InstanceIDsToScriptingObjectArray(restored.get(), ids, 0), 3u);
    EXPECT_EQ(restored[0], GetOrCreateScriptingWrapper(&gameObject));
    EXPECT_EQ(restored[1], nullptr);
    EXPECT_EQ(restored[3], objects[0]) << "elements after the last id keep their values";
}

// Arrays are covariant: the Camera[] or Material[] a caller passes may be an
// array of a class derived from it, whose readers would take an engine wrapper
// for that class.
TEST_F(MarshallingTest, ObjectArraysOfADerivedClassGetNullForWrappersTheyCannotHold)
{
    GameObject& gameObject = MakeGameObject("Held");
    ScriptingObjectPtr wrapper = GetOrCreateScriptingWrapper(&gameObject);
    // The test means something only if a GameObject's wrapper really cannot be held by a Walker
    // array, so this is established first.
    ASSERT_FALSE(rt::IsAssignableTo(ScriptingObjectGetClass(wrapper), ScriptTests::Walker::StaticClass()));
    dynamic_array<int32_t> ids(MemLabelId::TempAlloc);
    ids.push_back(gameObject.GetInstanceID());

    auto walkers = rt::Array<ScriptTests::Walker*>::New(2);
    // The element still counts as handled although null is stored in place of the wrapper.
    EXPECT_EQ(InstanceIDsToScriptingObjectArray(walkers.get(), ids, 1), 1u);
    EXPECT_EQ(walkers[1], nullptr);

    auto objects = rt::Array<ZerozaEngine::Object*>::New(1);
    InstanceIDsToScriptingObjectArray(objects.get(), ids, 0);
    EXPECT_EQ(objects[0], wrapper) << "an array of a base class holds it";
}

TEST_F(MarshallingTest, FillScriptingListKeepsALongEnoughItemArray)
{
    using IntList = System::Collections::Generic::List<int32_t>;
    // Room for ten items with eight in use, so the first fill below fits into the present item
    // array and the second does not.
    auto* list = rt::New<IntList>(10);
    for (int32_t i = 0; i < 8; ++i)
        list->Add(i + 1);
    System::Array* items = list->_items.get();
    const int32_t version = list->_version;
    dynamic_array<int32_t> native(MemLabelId::TempAlloc);
    for (int32_t value : {40, 50, 60})
        native.push_back(value);

    FillScriptingList(list, GetMonoManagerCommonClasses().int32, native);
    EXPECT_EQ(list->_items.get(), items);
    EXPECT_EQ(list->_size, 3);
    // The version goes up by one for a fill, however many items it stores; enumerators of a List
    // compare it to notice a change.
    EXPECT_EQ(list->_version, version + 1);
    // Items 3 to 7 held 4 to 8 before and must be cleared, not merely cut off by the smaller
    // count.
    EXPECT_EQ(Values(items), (std::vector<int32_t>{40, 50, 60, 0, 0, 0, 0, 0, 0, 0}));

    // These eight are appended to the three already there, which makes 11 items and exceeds the
    // capacity of ten; the last value 8 therefore lands at index 10.
    for (int32_t value : {1, 2, 3, 4, 5, 6, 7, 8})
        native.push_back(value);
    FillScriptingList(list, GetMonoManagerCommonClasses().int32, native);
    EXPECT_NE(list->_items.get(), items) << "too short: a new item array";
    EXPECT_EQ(list->_size, 11);
    EXPECT_EQ(list->_items[10], 8);
}

TEST_F(MarshallingTest, FillScriptingListWithoutANewItemArrayLeavesTheListEmpty)
{
    using IntList = System::Collections::Generic::List<int32_t>;
    auto* list = rt::New<IntList>(2);
    list->Add(1);
    list->Add(2);
    const int32_t version = list->_version;
    dynamic_array<int32_t> native(MemLabelId::TempAlloc);
    for (int32_t value : {40, 50, 60})
        native.push_back(value);

    // Without an element class no larger item array can be made, and three values do not fit the
    // present capacity of two.
    FillScriptingList(list, nullptr, native);
    ASSERT_NE(list->_items.get(), nullptr);
    EXPECT_EQ(list->_size, 0) << "the count never runs past the item array";
    // The version changes here too, since the two former items are gone.
    EXPECT_EQ(list->_version, version + 1);
    // Starts at 1 so that the check below proves the call wrote a zero.
    size_t count = 1;
    EXPECT_EQ(ScriptingListElements(list, sizeof(int32_t), count), nullptr);
    EXPECT_EQ(count, 0u);
}

// Lists reach the fillers as plain objects: a list of another reference class
// must not receive strings, which its readers would take for that class.
TEST_F(MarshallingTest, FillScriptingListStoresStringsOnlyInListsThatHoldThem)
{
    dynamic_array<core::string> names(MemLabelId::TempAlloc);
    names.emplace_back("_MainTex");
    using ExceptionList = System::Collections::Generic::List<System::Exception*>;
    auto* foreign = rt::New<ExceptionList>();
    // One null item gives the list a count that a refused fill must leave as it is.
    foreign->Add(nullptr);
    const int32_t version = foreign->_version;
    FillScriptingList(foreign, names);
    EXPECT_EQ(foreign->_size, 1);
    EXPECT_EQ(foreign->_items[0], nullptr);
    // An unchanged version shows that the refusal comes before anything in the list is touched.
    EXPECT_EQ(foreign->_version, version);

    using ObjectList = System::Collections::Generic::List<System::Object*>;
    using StringList = System::Collections::Generic::List<System::String*>;
    auto* objects = rt::New<ObjectList>();
    auto* strings = rt::New<StringList>();
    FillScriptingList(objects, names);
    FillScriptingList(strings, names);
    ASSERT_EQ(objects->_size, 1) << "a string is an object";
    ASSERT_EQ(strings->_size, 1);
    EXPECT_EQ(std::string(ScriptingStringToCoreString(strings->_items[0]).c_str()), "_MainTex");
}

TEST_F(MarshallingTest, FillScriptingListStoresObjectWrappers)
{
    using ObjectList = System::Collections::Generic::List<System::Object*>;
    GameObject& gameObject = MakeGameObject("Listed");
    auto* list = rt::New<ObjectList>();
    // Two items are stored first, so the fill with one object leaves an old slot behind it. That
    // slot must become null, as a reference left there would keep its object alive.
    list->Add(rt::New<System::Object>());
    list->Add(rt::New<System::Object>());
    dynamic_array<Object*> native(MemLabelId::TempAlloc);
    native.push_back(&gameObject);
    FillScriptingList(list, ScriptingObjectGetClass(GetOrCreateScriptingWrapper(&gameObject)), native);
    EXPECT_EQ(list->_size, 1);
    EXPECT_EQ(list->_items[0], GetOrCreateScriptingWrapper(&gameObject));
    EXPECT_EQ(list->_items[1], nullptr);
}
}

namespace
{
using ManagedGlobalKeyword = ZerozaEngine::Rendering::GlobalKeyword;
using ManagedLocalKeyword = ZerozaEngine::Rendering::LocalKeyword;
using ManagedLoopSystem = ZerozaEngine::LowLevel::PlayerLoopSystemInternal;

// Gives a reference into the managed array itself, so a test can also write through it. Nothing
// here checks the type: the array's elements must have the size and layout of Managed, or the
// address is wrong.
template<typename Managed>
Managed& Element(ScriptingArrayPtr array, int64_t index)
{
    return *static_cast<Managed*>(ScriptingArrayElementPtr(array, sizeof(Managed), index));
}

// A null string becomes "(null)", which keeps it apart from an empty one in a comparison.
std::string Text(System::String* text)
{
    return text != nullptr ? ScriptingStringToCoreString(reinterpret_cast<ScriptingStringPtr>(text)).c_str() : "(null)";
}

TEST_F(MarshallingTest, KeywordRecordsBecomeManagedArraysAndComeBack)
{
    dynamic_array<GlobalKeywordRecord> none(MemLabelId::TempAlloc);
    ScriptingArrayPtr empty = GlobalKeywordsToScriptingArray(none);
    ASSERT_NE(empty, nullptr) << "an empty array, never null";
    EXPECT_EQ(ScriptingArrayLength(empty), 0u);

    dynamic_array<GlobalKeywordRecord> globals(MemLabelId::TempAlloc);
    globals.push_back({core::string("_FOG"), 3});
    // This name is longer than the 24 bytes a string keeps in place, so the pair covers both kinds
    // of string storage.
    globals.push_back({core::string("_A_KEYWORD_NAME_LONGER_THAN_TWENTY_FOUR"), 70});
    ScriptingArrayPtr managedGlobals = GlobalKeywordsToScriptingArray(globals);
    ASSERT_EQ(ScriptingArrayLength(managedGlobals), 2u);
    EXPECT_EQ(Text(Element<ManagedGlobalKeyword>(managedGlobals, 0).name), "_FOG");
    EXPECT_EQ(Element<ManagedGlobalKeyword>(managedGlobals, 0).index, 3);
    EXPECT_EQ(Text(Element<ManagedGlobalKeyword>(managedGlobals, 1).name), "_A_KEYWORD_NAME_LONGER_THAN_TWENTY_FOUR");
    EXPECT_EQ(Element<ManagedGlobalKeyword>(managedGlobals, 1).index, 70);

    // Just an address to recognise again: the test compares the pointer and never reads a keyword
    // space through it.
    const auto* space = reinterpret_cast<const LocalKeywordSpace*>(&globals);
    dynamic_array<LocalKeywordRecord> locals(MemLabelId::TempAlloc);
    locals.push_back({space, core::string("_NORMALMAP"), 1});
    locals.push_back({space, core::string("_EMISSION"), 4});
    ScriptingArrayPtr managedLocals = LocalKeywordsToScriptingArray(locals);
    ASSERT_EQ(ScriptingArrayLength(managedLocals), 2u);
    EXPECT_EQ(Element<ManagedLocalKeyword>(managedLocals, 1).space, space);
    // Writes into the managed array, so the way back meets a record whose name is null.
    Element<ManagedLocalKeyword>(managedLocals, 1).name = nullptr;

    dynamic_array<LocalKeywordRecord> back(MemLabelId::TempAlloc);
    ScriptingArrayToLocalKeywords(managedLocals, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].space, space);
    EXPECT_STREQ(back[0].name.c_str(), "_NORMALMAP");
    EXPECT_EQ(back[0].index, 1);
    EXPECT_TRUE(back[1].name.empty()) << "a null name is the empty name";
    EXPECT_EQ(back[1].index, 4);
    // A null array leaves the output alone: the two records from the previous call are still
    // there, not cleared.
    ScriptingArrayToLocalKeywords(nullptr, back);
    EXPECT_EQ(back.size(), 2u);

    core::string name("kept");
    // A null name on its own leaves the target text unchanged, unlike a null name within a record,
    // which becomes empty.
    ConvertKeywordName(nullptr, name);
    EXPECT_STREQ(name.c_str(), "kept");
    ConvertKeywordName(ScriptingStringNew("_ON"), name);
    EXPECT_STREQ(name.c_str(), "_ON");
}

void LoopStep() {}

TEST_F(MarshallingTest, PlayerLoopSystemsCrossWithTheirTypesAndDelegates)
{
    // An ordinary object serves as the delegate, because the test only follows its identity and
    // never invokes it.
    ScriptingObjectPtr updateDelegate = ScriptingObjectNew(LifeTests::Lifecycle::StaticClass());
    dynamic_array<PlayerLoopSystemInternal> systems(MemLabelId::TempAlloc);
    PlayerLoopSystemInternal& group = systems.emplace_back();
    // Native code holds the class while managed code holds its System.Type, so the conversion has
    // to translate in both directions; a missing class stays null both ways.
    group.type = LifeTests::Lifecycle::StaticClass();
    group.subSystemCount = 1;
    PlayerLoopSystemInternal& step = systems.emplace_back();
    step.delegate = updateDelegate;
    // The record stores the address of a function pointer, not the function's own address, hence a
    // variable to point to.
    static PlayerLoopStepFunction function = &LoopStep;
    step.updateFunction = &function;

    ScriptingArrayPtr managed = PlayerLoopSystemsToScriptingArray(systems);
    ASSERT_EQ(ScriptingArrayLength(managed), 2u);
    EXPECT_EQ(reinterpret_cast<ScriptingObjectPtr>(Element<ManagedLoopSystem>(managed, 0).type),
              ScriptingClassToSystemType(LifeTests::Lifecycle::StaticClass()));
    EXPECT_EQ(Element<ManagedLoopSystem>(managed, 0).subSystemCount, 1);
    EXPECT_EQ(Element<ManagedLoopSystem>(managed, 1).type, nullptr) << "no class, no type";
    EXPECT_EQ(reinterpret_cast<ScriptingObjectPtr>(Element<ManagedLoopSystem>(managed, 1).updateDelegate), updateDelegate);
    EXPECT_EQ(Element<ManagedLoopSystem>(managed, 1).updateFunction, static_cast<void*>(&function));

    dynamic_array<PlayerLoopSystemInternal> back(MemLabelId::TempAlloc);
    ScriptingArrayToPlayerLoopSystems(managed, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].type, LifeTests::Lifecycle::StaticClass());
    EXPECT_EQ(back[0].subSystemCount, 1);
    EXPECT_EQ(back[1].type, nullptr);
    EXPECT_EQ(back[1].delegate, updateDelegate);
    EXPECT_EQ(back[1].updateFunction, &function);
}

TEST_F(MarshallingTest, NativePeersGetNewManagedHoldersAndNullStaysNull)
{
    // Only the addresses of these two integers matter; they play the native objects that the
    // managed holders keep as their cached pointers.
    int peers[2] = {};
    dynamic_array<void*> switches(MemLabelId::TempAlloc);
    switches.push_back(&peers[0]);
    switches.push_back(nullptr);
    ScriptingArrayPtr managed = DiagnosticSwitchesToScriptingArray(switches);
    ASSERT_EQ(ScriptingArrayLength(managed), 2u);
    ScriptingObjectPtr first = Element<ScriptingObjectPtr>(managed, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ScriptingObjectGetClass(first), ZerozaEngine::DiagnosticSwitch::StaticClass());
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(first), &peers[0]);
    EXPECT_EQ(Element<ScriptingObjectPtr>(managed, 1), nullptr);

    // The slot starts with an unrelated object, so the null found after the next call must have
    // been written by it.
    ScriptingObjectPtr slot = ScriptingObjectNew(LifeTests::Lifecycle::StaticClass());
    CreateGraphicsBufferWrapper(&slot, nullptr);
    EXPECT_EQ(slot, nullptr);
    CreateGraphicsBufferWrapper(&slot, &peers[1]);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(ScriptingObjectGetClass(slot), ZerozaEngine::GraphicsBuffer::StaticClass());
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(slot), &peers[1]);
}
}

TEST_F(MarshallingTest, ArraysOfAnotherElementTypeGiveNoRecordsStringsOrObjects)
{
    // Twelve ints: read as records or references they would give pointers made of the numbers and run past the array.
    ScriptingArrayPtr ints = Ints({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // These elements are as large as a 64-bit reference, so a check of the element size alone
    // would let them through; the element type has to be looked at.
    auto longs = rt::Array<int64_t>::New(3);
    for (int64_t i = 0; i < 3; ++i)
        longs[i] = 0x1000 + i * 8; // pointer-sized values that are no references
    for (ScriptingArrayPtr values : {ints, ScriptingArrayPtr(longs.get())})
    {
        dynamic_array<core::string> strings(MemLabelId::TempAlloc);
        ScriptingStringArrayToCoreStrings(strings, values);
        EXPECT_TRUE(strings.empty());
        dynamic_array<int32_t> ids(MemLabelId::TempAlloc);
        ScriptingObjectArrayToInstanceIDs(ids, values);
        EXPECT_TRUE(ids.empty());
        dynamic_array<Object*> pointers(MemLabelId::TempAlloc);
        // Unlike the two readers above, this one keeps the requested length, 12 and then 3, and
        // fills it with null pointers.
        ScriptingObjectArrayToNativePointers(pointers, ScriptingArrayLength(values), values);
        EXPECT_EQ(pointers.size(), size_t(ScriptingArrayLength(values)));
        for (Object* pointer : pointers)
            EXPECT_EQ(pointer, nullptr);
    }
    dynamic_array<LocalKeywordRecord> keywords(MemLabelId::TempAlloc);
    ScriptingArrayToLocalKeywords(ints, keywords);
    EXPECT_TRUE(keywords.empty());
    dynamic_array<PlayerLoopSystemInternal> systems(MemLabelId::TempAlloc);
    ScriptingArrayToPlayerLoopSystems(ints, systems);
    EXPECT_TRUE(systems.empty());
}

// An array of another structure of the very size of a record: its numbers, read
// as the record's type and delegate, would be taken for references.
TEST_F(MarshallingTest, RecordArraysOfAnotherStructureOfTheirSizeGiveNoRecords)
{
    using Target = ZerozaEngine::Rendering::RenderTargetIdentifier;
    // If the two sizes ever differ, a comparison of sizes would be enough to refuse the array and
    // the test would no longer cover the type check.
    static_assert(sizeof(Target) == sizeof(ZerozaEngine::LowLevel::PlayerLoopSystemInternal));
    auto targets = rt::Array<Target>::New(2);
    for (int32_t i = 0; i < 2; ++i)
        targets[i] = Target{ 0x1000 + i, 0x2000, 0x3000, 0x4000, 0, 0, 0 };
    dynamic_array<PlayerLoopSystemInternal> systems(MemLabelId::TempAlloc);
    ScriptingArrayToPlayerLoopSystems(targets.get(), systems);
    EXPECT_TRUE(systems.empty());
}

// An object[] may reach the string reader too: an element that is no string,
// read as one, would take its fields for a length and characters.
TEST_F(MarshallingTest, ObjectArraysGiveEmptyStringsForElementsThatAreNoStrings)
{
    GameObject& gameObject = MakeGameObject("Held");
    // Element 3 is never set, so the null case is read along with the objects of the wrong class.
    auto objects = rt::Array<System::Object*>::New(4);
    objects.Set(0, GetOrCreateScriptingWrapper(&gameObject));
    objects.Set(1, reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNew("kept")));
    objects.Set(2, rt::New<System::Object>());
    dynamic_array<core::string> strings(MemLabelId::TempAlloc);
    ScriptingStringArrayToCoreStrings(strings, objects.get());
    // Unsuitable elements turn into empty strings instead of being dropped, so index 1 in the
    // managed array is still index 1 here.
    ASSERT_EQ(strings.size(), 4u);
    EXPECT_EQ(strings[0], "");
    EXPECT_EQ(strings[1], "kept");
    EXPECT_EQ(strings[2], "");
    EXPECT_EQ(strings[3], "") << "null element";
}

// Nor may the object readers take any object of an object[] for an engine
// object's wrapper: what follows its header is no native pointer.
TEST_F(MarshallingTest, ObjectArraysGiveNoEngineObjectsForElementsThatAreNoWrappers)
{
    GameObject& gameObject = MakeGameObject("Held");
    auto objects = rt::Array<System::Object*>::New(3);
    // The string and the plain object come before the wrapper, so the result also shows that
    // refusing them neither ends the reading nor shifts the GameObject from index 2.
    objects.Set(0, reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNew("not an engine object")));
    objects.Set(1, rt::New<System::Object>());
    objects.Set(2, GetOrCreateScriptingWrapper(&gameObject));
    dynamic_array<int32_t> ids(MemLabelId::TempAlloc);
    ScriptingObjectArrayToInstanceIDs(ids, objects.get());
    // The id 0 stands for no object, just as it does for a null element.
    EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.end()), (std::vector<int32_t>{ 0, 0, gameObject.GetInstanceID() }));
    dynamic_array<Object*> pointers(MemLabelId::TempAlloc);
    ScriptingObjectArrayToNativePointers(pointers, 3, objects.get());
    EXPECT_EQ(std::vector<Object*>(pointers.begin(), pointers.end()), (std::vector<Object*>{ nullptr, nullptr, &gameObject }));
}
