/*
 * Checks the scripting API wrappers on the BridgeTests classes and on corlib types, from method
 * search and internal calls to GC handles, strings and arrays. The tests take a class by
 * StaticClass or by name, pass it through a wrapper and compare the answer with fixed expectations
 * or with a second wrapper that should agree. Internal-call listeners report into the shared list
 * gHeard and stay attached for the whole process, so the test that reads the list clears it first.
 * One internal call is declared at namespace scope, so that it exists before the tests run.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/strings/UTF8.h"
#include "sdk/runtime/Array.h"
#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/InternalCallRegistration.h"
#include "core/scripting/ManagedGCHandle.h"
#include "sdk/runtime/InternalCalls.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
using ScriptingApiTest = ScriptingTest;

ScriptingTypePtr IntType()
{
    return ScriptingClassGetType(ScriptingClassFromName(ScriptingGetCorlib(), "System", "Int32"));
}

TEST_F(ScriptingApiTest, MethodSearchHonoursCountsTypesFlagsAndBaseClasses)
{
    ScriptingClassPtr derived = BridgeTests::Derived::StaticClass();
    ScriptingTypePtr intType = IntType();
    ScriptingTypePtr stringType = ScriptingClassGetType(ScriptingClassFromName(ScriptingGetCorlib(), "System", "String"));
    // One search and its expected answer. A count of -1 accepts any number of parameters, and a
    // null type leaves parameter types out of the search. A null declaredIn means that nothing may
    // be found, and then the last two fields are not read.
    struct Case
    {
        const char* name;
        int32_t count;
        int32_t flags;
        ScriptingTypePtr type;
        ScriptingClassPtr declaredIn;
        bool instance;
        int32_t parameters;
    };
    ScriptingClassPtr base = BridgeTests::Base::StaticClass();
    // The search starts in Derived and moves to Base only when Derived has no match. Asking for
    // "Greet" with 0 parameters passes over Derived's one-parameter overloads and ends at Base's.
    // With kFindNoBaseClasses added, the parameterless search has nowhere left to go and gives
    // null.
    const Case cases[] = {
        {"Greet", -1, 0, nullptr, derived, true, 1},                        // first of any count
        {"Greet", 0, 0, nullptr, base, true, 0},                            // overloads with parameters skipped
        {"Greet", 1, kFindStaticMethods, nullptr, derived, false, 1},
        {"Greet", 1, kFindInstanceMethods, nullptr, derived, true, 1},
        {"Greet", -1, kFindParameterlessMethods, nullptr, base, true, 0},
        {"Greet", -1, kFindParameterlessMethods | kFindNoBaseClasses, nullptr, nullptr, false, 0},
        {"Pick", 1, 0, intType, derived, true, 1},
        {"Pick", 1, 0, stringType, derived, true, 1},
        {"OnlyInBase", 1, 0, stringType, base, false, 1},                   // types do not constrain the base class
        {"OnlyInBase", 1, kFindNoBaseClasses, nullptr, nullptr, false, 0},
    };
    for (const Case& c : cases)
    {
        // One entry is enough, because the rows that name a type all ask for exactly one
        // parameter. A row without a type passes a null list, not a list holding a null type.
        ScriptingTypePtr types[] = {c.type};
        ScriptingMethodPtr method = ScriptingFindMethodWithOptions(derived, c.name, c.count, c.flags, c.type ? types : nullptr);
        SCOPED_TRACE(std::string(c.name) + " count " + std::to_string(c.count) + " flags " + std::to_string(c.flags));
        if (c.declaredIn == nullptr)
        {
            EXPECT_EQ(method, nullptr);
            continue;
        }
        // This must stop the test on null, since the lines below read the method.
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(ScriptingMethodGetClass(method), c.declaredIn);
        EXPECT_EQ(ScriptingMethodIsInstance(method), c.instance);
        EXPECT_EQ(ScriptingMethodGetParamCount(method), c.parameters);
        // Base matches are left out here: the "OnlyInBase" row asks for a string parameter and is
        // matched in Base without regard to that type, so its real parameter type may differ.
        if (c.type != nullptr && c.declaredIn == derived)
        {
            EXPECT_TRUE(brelt_type_equals(ScriptingMethodGetParamType(method, 0), c.type));
        }
    }
}

TEST_F(ScriptingApiTest, GenericMethodDefinitionsAreNeverFound)
{
    // The corlib's generic definitions come first where an instance exists too.
    ScriptingClassPtr klass = ScriptingClassFromName(ScriptingGetCorlib(), "System", "Array");
    // The iterator must start as null. The runtime advances it on each call, and a null method
    // ends the loop.
    void* iterator = nullptr;
    while (ScriptingMethodPtr method = ScriptingClassIterateMethods(klass, &iterator))
    {
        // The search goes by name with any count, so it may return another overload than the one
        // the loop stands on. What matters is only which kind of method comes back.
        ScriptingMethodPtr found = ScriptingFindMethod(klass, ScriptingMethodGetName(method), -1);
        ASSERT_NE(found, nullptr);
        // A method that is generic but not inflated is a definition, which has no concrete type
        // arguments. An inflated instance may also report itself as generic, so both questions are
        // needed to let instances pass.
        EXPECT_FALSE(!brelt_method_is_inflated(found) && brelt_method_is_generic(found)) << ScriptingMethodGetName(found);
    }
}

TEST_F(ScriptingApiTest, NullSafeOperationsDoNotReachTheRuntime)
{
    EXPECT_EQ(ScriptingClassToSystemType(nullptr), nullptr);
    EXPECT_EQ(ScriptingClassFromSystemType(nullptr), nullptr);
    EXPECT_EQ(ScriptingArrayLength(nullptr), 0u);
    ScriptingClassPtr base = BridgeTests::Base::StaticClass();
    // Going from class to System.Type and back must give the same class pointer, not just an equal
    // class.
    EXPECT_EQ(ScriptingClassFromSystemType(ScriptingClassToSystemType(base)), base);
}

// Shared by both listeners. The letter in front of each entry tells who was called, and the
// position in the list tells when.
std::vector<std::string> gHeard;
void ListenerA(const char* name, const void*) { gHeard.push_back(std::string("A:") + name); }
void ListenerB(const char* name, const void*) { gHeard.push_back(std::string("B:") + name); }
int32_t NativeSeven() { return 7; }

TEST_F(ScriptingApiTest, ListenersSeeEveryInternalCallInRegistrationOrder)
{
    // Listeners stay for the process: a repeated run must not add them again.
    static const bool added = (AddInternalCallListener(ListenerA), AddInternalCallListener(ListenerB), true);
    (void)added;
    gHeard.clear();
    ScriptingAddInternalCall("BridgeTests.Native::One", reinterpret_cast<const void*>(&NativeSeven));
    ScriptingAddInternalCall("BridgeTests.Native::Two", reinterpret_cast<const void*>(&NativeSeven));
    // Both listeners hear about "One" before either hears about "Two", and A precedes B each time
    // because it was added first.
    EXPECT_EQ(gHeard, (std::vector<std::string>{"A:BridgeTests.Native::One", "B:BridgeTests.Native::One",
                                                "A:BridgeTests.Native::Two", "B:BridgeTests.Native::Two"}));
}

int32_t NativeEight() { return 8; }
// The constructor runs during static initialization, ahead of the tests. The test below makes no
// registration itself, so finding the name there shows that the declaration alone is enough.
ScriptingInternalCall gDeclaredCall("BridgeTests.Native::Declared", reinterpret_cast<const void*>(&NativeEight));

TEST_F(ScriptingApiTest, DeclaredInternalCallsReachTheRuntimeWhenItStarts)
{
    EXPECT_EQ(rt::FindInternalCall("BridgeTests.Native::Declared"), reinterpret_cast<const void*>(&NativeEight));
    EXPECT_NE(rt::FindInternalCall("Zeroza.Fulmen.LowLevel.FulmenCompilerService::Log"), nullptr)
        << "the compiled-job service's calls are registered at start too";
}

TEST_F(ScriptingApiTest, CollectorsAppendInRuntimeOrder)
{
    dynamic_array<ScriptingMethodPtr> methods;
    ScriptingClassGetMethods(BridgeTests::Derived::StaticClass(), methods);
    // The size has to be asserted before methods[3] is read.
    ASSERT_EQ(methods.size(), 4u);
    EXPECT_STREQ(ScriptingMethodGetName(methods[0]), "Greet");
    EXPECT_STREQ(ScriptingMethodGetName(methods[3]), "Pick");
    dynamic_array<ScriptingClassPtr> nested;
    ScriptingClassCollectNestedTypes(BridgeTests::Outer::StaticClass(), nested);
    // Only the direct level is collected: Innermost sits inside Inner, so it is not in Outer's
    // list.
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0], BridgeTests::Inner::StaticClass());
}

TEST_F(ScriptingApiTest, GCHandlesHoldStrongAndForgetWeakObjects)
{
    ManagedGCHandle strong;
    ScriptingObjectPtr object = ScriptingObjectNew(BridgeTests::Base::StaticClass());
    strong.AcquireStrong(object);
    EXPECT_EQ(strong.kind, kGCHandleStrong);
    EXPECT_EQ(strong.Resolve(), object);
    ManagedGCHandle weak;
    weak.AcquireWeak(object);
    // The weak holder keeps no object pointer of its own, so the Resolve below has to get its
    // answer through the handle.
    EXPECT_EQ(weak.cachedObject, nullptr);
    EXPECT_EQ(weak.Resolve(), object);
    weak.Release();
    EXPECT_EQ(weak.Resolve(), nullptr);
    weak.Release();  // a released holder calls nothing

    strong.Release();
    // Acquiring null still records the requested kind but creates no handle. Code that needs to
    // know whether something is held must therefore ask HasHandle and not look at kind.
    strong.Acquire(nullptr, kGCHandleStrong);
    EXPECT_EQ(strong.kind, kGCHandleStrong);
    EXPECT_FALSE(strong.HasHandle());
    EXPECT_EQ(strong.Resolve(), nullptr) << "an earlier object is never returned";
}

std::u16string Repeat(char16_t unit, size_t count) { return std::u16string(count, unit); }

// Builds a managed string from UTF-16 text by way of UTF-8. The length passed on is the byte count
// of the converted text, not the number of UTF-16 units.
ScriptingStringPtr Managed(const std::u16string& text)
{
    core::string converted(MemLabelId::TempAlloc);
    ConvertUTF16ToUTF8String(reinterpret_cast<const uint16_t*>(text.data()), text.size(), converted);
    return ScriptingStringNewLength(converted.c_str(), static_cast<int32_t>(converted.size()));
}

TEST_F(ScriptingApiTest, StringsConvertAcrossTheStackBufferLimitAndOutsideTheBasicPlane)
{
    // U+00E9 is one UTF-16 unit but two UTF-8 bytes, so 499 units become 998 bytes, 500 become
    // 1000 and 3000 become 6000.
    for (size_t units : {0u, 1u, 24u, 499u, 500u, 3000u})
    {
        std::u16string text = Repeat(u'\u00e9', units);
        ScriptingStringPtr managed = Managed(text);
        core::string converted = ScriptingStringToCoreString(managed);
        EXPECT_EQ(converted.size(), units * 2) << units;
        EXPECT_EQ(converted.get_memory_label(), MemLabelId::String);
        // This form takes the address of the reference. Its text equals that of the other form,
        // but its result carries the TempAlloc label instead of String.
        core::string viaSlot = ScriptingStringPtrToCoreString(&managed);
        EXPECT_EQ(std::string(viaSlot.c_str()), std::string(converted.c_str()));
        EXPECT_EQ(viaSlot.get_memory_label(), MemLabelId::TempAlloc);
    }
    // An ASCII run, then text that needs converting, past the stack buffer.
    std::string asciiThenAccents(1500, 'a');
    for (int i = 0; i < 10; ++i)
        asciiThenAccents += "\xC3\xA9";
    // 1510 units go in and 1520 bytes come out. The ASCII part must survive when the conversion
    // meets the first accent after 1500 units.
    EXPECT_EQ(std::string(ScriptingStringToCoreString(Managed(Repeat(u'a', 1500) + Repeat(u'\u00e9', 10))).c_str()), asciiThenAccents);
    ScriptingStringPtr emoji = Managed(u"a\U0001F600b");
    // The emoji is a surrogate pair in UTF-16 and four bytes in UTF-8, so 4 units become 6 bytes.
    // The literal is split before "b" because the hex escape would otherwise take that letter as
    // another digit.
    EXPECT_STREQ(ScriptingStringToCoreString(emoji).c_str(), "a\xF0\x9F\x98\x80" "b");
    ScriptingStringPtr none = nullptr;
    EXPECT_TRUE(ScriptingStringToCoreString(none).empty());
    EXPECT_TRUE(ScriptingStringPtrToCoreString(&none).empty());

    ScriptingStringPtr ascii = ScriptingStringNew("abcdefghijklmnopqrstuvwx");
    core::string inPlace = ScriptingStringPtrToCoreString(&ascii);
    EXPECT_STREQ(inPlace.c_str(), "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(inPlace.capacity(), 24u) << "24 ASCII units stay in place";
    // Also 24 units, but the last one is not ASCII, so the text needs 25 bytes.
    ScriptingStringPtr mixed = ScriptingStringNew("abcdefghijklmnopqrstuvw\xC3\xA9");
    EXPECT_STREQ(ScriptingStringPtrToCoreString(&mixed).c_str(), ScriptingStringToCoreString(mixed).c_str());
}

TEST_F(ScriptingApiTest, StringsFromCountedBytesTakeOnlyThoseBytes)
{
    const char text[] = {'a', 'b', '\xC3', '\xA9'};  // not terminated
    // Zero and negative counts must give an empty managed string, not null. The smallest int32_t
    // is tried as well because negating it overflows.
    const struct
    {
        int32_t byteCount;
        const char* expected;
    } cases[] = {
        {4, "ab\xC3\xA9"},
        {2, "ab"},
        {0, ""},
        {-1, ""},
        {std::numeric_limits<int32_t>::min(), ""},
    };
    for (const auto& c : cases)
    {
        ScriptingStringPtr managed = ScriptingStringNewLength(text, c.byteCount);
        ASSERT_NE(managed, nullptr) << c.byteCount;
        EXPECT_STREQ(ScriptingStringToCoreString(managed).c_str(), c.expected) << c.byteCount;
    }
}

TEST_F(ScriptingApiTest, ArrayElementsFollowThe32ByteHeader)
{
    ScriptingClassPtr intClass = ScriptingClassFromName(ScriptingGetCorlib(), "System", "Int32");
    ScriptingArrayPtr array = ScriptingArrayNew(intClass, 99, 5);
    EXPECT_EQ(ScriptingArrayLength(array), 5u);
    // Element i lies at 32 + i * size bytes from the array's start, so the element with index 3
    // written below is at offset 44.
    EXPECT_EQ(ScriptingArrayElementPtr(array, 4, 0), reinterpret_cast<char*>(array) + 32);
    *static_cast<int32_t*>(ScriptingArrayElementPtr(array, 4, 3)) = 42;
    // Reads the value through the typed wrapper, which must agree with the raw element address on
    // the layout.
    EXPECT_EQ(rt::Array<int32_t>(array)[3], 42);
}
}
