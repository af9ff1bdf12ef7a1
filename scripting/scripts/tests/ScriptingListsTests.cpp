#include <gtest/gtest.h>

#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/scripts/ScriptingLists.h"
#include "sdk/runtime/Array.h"
#include "sdk/runtime/corlib/List.h"

namespace
{
using ByteList = System::Collections::Generic::List<uint8_t>;
using IntList = System::Collections::Generic::List<int32_t>;
using FloatList = System::Collections::Generic::List<float>;
using ObjectList = System::Collections::Generic::List<System::Object*>;

class ScriptingListsTest : public ScriptingTest
{
};

template<typename List>
ScriptingObjectPtr Object(List* list)
{
    return reinterpret_cast<ScriptingObjectPtr>(list);
}

// Scripts hand lists in as plain objects: one that is not a list, or whose
// items are smaller than the caller's elements, must be neither read nor
// written past its item array.
TEST_F(ScriptingListsTest, ObjectsThatAreNotListsOfTheElementsAreLeftAlone)
{
    auto* bytes = rt::New<ByteList>(4);
    for (uint8_t value : {1, 2, 3, 4})
        bytes->Add(value);
    auto* ints = rt::New<IntList>(2);
    ints->Add(7);
    ints->Add(8);
    const struct
    {
        const char* what;
        ScriptingObjectPtr list;
        size_t elementSize;
    } cases[] = {
        {"not a list", reinterpret_cast<ScriptingObjectPtr>(rt::New<System::Object>()), sizeof(int32_t)},
        {"bytes as ints", Object(bytes), sizeof(int32_t)},
        {"bytes as words", Object(bytes), sizeof(void*)},
        {"ints as words", Object(ints), sizeof(void*)},
    };
    const int32_t bytesVersion = bytes->_version;
    const int32_t intsVersion = ints->_version;
    for (const auto& c : cases)
    {
        size_t count = 5;
        EXPECT_EQ(ScriptingListElements(c.list, c.elementSize, count), nullptr) << c.what;
        EXPECT_EQ(count, 0u) << c.what;
        EmptyScriptingList(c.list, c.elementSize);
        EXPECT_EQ(ResizeScriptingList(c.list, nullptr, c.elementSize, 1), nullptr) << c.what;
    }
    EXPECT_EQ(bytes->_size, 4);
    EXPECT_EQ(bytes->_version, bytesVersion);
    EXPECT_EQ(bytes->_items[3], 4);
    EXPECT_EQ(ints->_size, 2);
    EXPECT_EQ(ints->_version, intsVersion);
    EXPECT_EQ(ints->_items[1], 8);
}

// Same size, wrong elements: a list of references is no list of plain values,
// and a List<float> must not receive the raw bits of ints.
TEST_F(ScriptingListsTest, ElementsOfTheSameSizeButAnotherClassAreRefused)
{
    auto* objects = rt::New<ObjectList>(1);
    objects->Add(rt::New<System::Object>());
    size_t count = 5;
    EXPECT_EQ(ScriptingListElements(Object(objects), sizeof(void*), count), nullptr);
    EXPECT_EQ(count, 0u);

    auto* floats = rt::New<FloatList>(2);
    floats->Add(1.5f);
    const int32_t version = floats->_version;
    EXPECT_EQ(ResizeScriptingList(Object(floats), GetMonoManagerCommonClasses().int32, sizeof(int32_t), 2), nullptr);
    EXPECT_EQ(floats->_size, 1);
    EXPECT_EQ(floats->_version, version);
    EXPECT_EQ(floats->_items[0], 1.5f);

    ScriptingArrayPtr items = ResizeScriptingList(Object(floats), GetMonoManagerCommonClasses().single, sizeof(float), 2);
    ASSERT_NE(items, nullptr) << "a list of its own class is refilled";
    EXPECT_EQ(floats->_size, 2);
}

// A caller filling a List<object> with strings names the string class; the
// new item array must still be the list's own, or the list would refuse
// (or mistake) the objects a script adds next.
TEST_F(ScriptingListsTest, ANewItemArrayIsOfTheListsOwnElementClass)
{
    auto* objects = rt::New<ObjectList>(0);
    ScriptingArrayPtr items = ResizeScriptingList(Object(objects), GetMonoManagerCommonClasses().string, sizeof(void*), 3);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(objects->_items.get(), items);
    EXPECT_EQ(objects->_size, 3);
    EXPECT_EQ(items->ElementClass(), rt::ClassOf<System::Object>());
}
// Elements left past the count must read as zeros: a list emptied or cut and
// grown again in place must not bring back old values, whatever the element size.
TEST_F(ScriptingListsTest, ItemsPastTheCountAreZeroedWhateverTheirSize)
{
    const SystemClassesRecord& classes = GetMonoManagerCommonClasses();
    const struct
    {
        const char* what;
        int32_t length;
        size_t shrinkTo;  // SIZE_MAX: emptied
    } cases[] = {
        {"one int emptied", 1, SIZE_MAX},
        {"three ints emptied", 3, SIZE_MAX},
        {"four ints emptied", 4, SIZE_MAX},
        {"three ints cut to one", 3, 1},
    };
    for (const auto& c : cases)
    {
        auto* ints = rt::New<IntList>(c.length);
        for (int32_t i = 0; i < c.length; ++i)
            ints->Add(100 + i);
        if (c.shrinkTo == SIZE_MAX)
            EmptyScriptingList(Object(ints), sizeof(int32_t));
        else
            ResizeScriptingList(Object(ints), classes.int32, sizeof(int32_t), c.shrinkTo);
        const size_t kept = c.shrinkTo == SIZE_MAX ? 0 : c.shrinkTo;
        ASSERT_EQ(ResizeScriptingList(Object(ints), classes.int32, sizeof(int32_t), size_t(c.length)), ints->_items.get()) << c.what;
        for (int32_t i = 0; i < c.length; ++i)
            EXPECT_EQ(ints->_items[i], size_t(i) < kept ? 100 + i : 0) << c.what << ", item " << i;
    }

    auto* bytes = rt::New<ByteList>(5);
    for (uint8_t value : {1, 2, 3, 4, 5})
        bytes->Add(value);
    EmptyScriptingList(Object(bytes), sizeof(uint8_t));
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(bytes->_items[i], 0) << "byte " << i;
}
} // namespace
