/*
 * Checks that native code can call managed methods through ScriptingMethodCall: arguments arrive,
 * results are read back, and exceptions end up in the caller's slot, in the log or in an abort. A
 * test binds a method with one of the Init calls, adds arguments in parameter order and then
 * invokes; the callees are test classes that record what they received in static fields or return
 * it. Whether an exception is also logged depends on logException, which tests clear when they
 * expect a failure and want the log left alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
using BridgeTests::Receiver;
using ScriptingCallTest = ScriptingTest;

// The count -1 accepts any number of parameters, so the same helper finds Yes, which takes none,
// and Twelve.
ScriptingMethodPtr ReceiverMethod(const char* name)
{
    return ScriptingFindMethod(Receiver::StaticClass(), name, -1);
}

// Kinds stores most of what it receives in static fields of Receiver, doubles the by-reference int
// and hands the object back through the out slot, so both directions can be checked from here.
TEST_F(ScriptingCallTest, EveryArgumentKindReachesTheCalleeAndByReferenceResultsComeBack)
{
    ScriptingMethodCall call;
    call.InitStatic(ReceiverMethod("Kinds"));
    ScriptingObjectPtr object = ScriptingObjectNew(BridgeTests::Base::StaticClass());
    ScriptingObjectPtr out = nullptr;
    int32_t byRef = 21;
    int marker = 0;
    ScriptingClassPtr intClass = ScriptingClassFromName(ScriptingGetCorlib(), "System", "Int32");
    ScriptingCallArgs& args = call.arguments;
    args.AddBool(true);
    args.AddInt(-5);
    args.AddFloat(2.5f);
    // C3 A9 is the UTF-8 form of a single character: the text has 6 bytes here but 5 characters in
    // managed code, so it has to be converted on the way in and back again for the comparison.
    args.AddString(core::string("h\xC3\xA9llo"));
    args.AddObject(object);
    // Passes the address itself, so the callee works on this variable: 21 goes in and 42 is there
    // after the call.
    args.AddRawPointer(&byRef);
    args.AddArray(ScriptingArrayNew(intClass, 4, 3));
    args.AddEnum(static_cast<int32_t>(BridgeTests::Colour::kBlue));
    // This value and the unsigned one below need more than 32 bits, and the unsigned one has its
    // top bit set, so a cut or a lost sign would show.
    args.AddLong(-1234567890123);
    args.AddIntPtr(&marker);
    args.AddULong(0xFEDCBA9876543210ull);
    args.AddOutObject(&out);
    // Index 7 is the eighth argument added. Its kind keeps an enum apart from a plain int, though
    // both start from an int32.
    EXPECT_EQ(args.kinds[7], ScriptingCallArgs::kEnum);
    ASSERT_TRUE(call.IsCallable());

    ScriptingExceptionPtr exception;
    call.Invoke(exception);
    ASSERT_TRUE(exception.IsEmpty());
    EXPECT_TRUE(Receiver::s_Flag);
    EXPECT_EQ(Receiver::s_Number, -5);
    EXPECT_EQ(Receiver::s_Ratio, 2.5f);
    EXPECT_STREQ(ScriptingStringToCoreString(Receiver::s_Text).c_str(), "h\xC3\xA9llo");
    EXPECT_EQ(Receiver::s_Object, object);
    EXPECT_EQ(byRef, 42);
    EXPECT_EQ(Receiver::s_ValuesLength, 3);
    EXPECT_EQ(Receiver::s_Colour, 8);
    EXPECT_EQ(Receiver::s_Wide, -1234567890123);
    EXPECT_EQ(Receiver::s_Pointer, &marker);
    EXPECT_EQ(Receiver::s_UnsignedWide, 0xFEDCBA9876543210ull);
    EXPECT_EQ(out, object);

    // The copy's value pointers point into the copy, which is what is invoked.
    ScriptingMethodCall copy;
    copy.InitStatic(call.method);
    copy.arguments = call.arguments;
    // Argument 1 is the int, which is -5 in the original. If the copied pointers still led to the
    // original's values, the callee would receive -5 again and not 77.
    copy.arguments.values[1] = 77;
    copy.Invoke(exception);
    EXPECT_EQ(Receiver::s_Number, 77);
    EXPECT_EQ(copy.arguments.GetBoolArgument(0), true);
}

TEST_F(ScriptingCallTest, TwelveArgumentsAreAllPassed)
{
    ScriptingMethodCall call;
    call.InitStatic(ReceiverMethod("Twelve"));
    // Passes 1 to 9 and then 0, 1 and 2. Twelve joins them as decimal digits into 123456789012, so
    // a lost argument or a shifted order changes the number.
    for (int32_t i = 1; i <= 12; ++i)
        call.arguments.AddInt(i % 10);
    ScriptingExceptionPtr exception;
    ScriptingObjectPtr result = call.Invoke(exception);
    ASSERT_NE(result, nullptr);
    // The result does not fit in 32 bits, so it has to be unboxed as an int64.
    EXPECT_EQ(*static_cast<int64_t*>(ScriptingObjectUnbox(result)), 123456789012);
}

// Primitive results come back without a box, read as the boxed call read them:
// the value's first bytes; a method without a primitive result takes the boxed call.
TEST_F(ScriptingCallTest, BoolAndIntCallsReadPrimitiveResults)
{
    // The argument is passed for every parameter the method has; -1 means that nothing is passed.
    struct Case
    {
        ScriptingClassPtr klass;
        const char* method;
        int32_t argument;
        int32_t expectedInt;
        bool expectedBool;
    };
    // The int comes from the first four bytes of the result and the bool from the first byte. On a
    // little-endian machine 0x100 thus reads as 256 and as false, because its low byte is 0.
    // Twelve sevens give 777777777777, whose low 32 bits are 388697201; their low byte is 113, so
    // the bool is true.
    const Case cases[] = {
        { Receiver::StaticClass(), "Yes", -1, 1, true },
        { BridgeTests::Base::StaticClass(), "OnlyInBase", 41, 41, true },
        { BridgeTests::Base::StaticClass(), "OnlyInBase", 0x100, 0x100, false },
        { Receiver::StaticClass(), "Twelve", 7, static_cast<int32_t>(777777777777ll), true },
        { Receiver::StaticClass(), "Throw", -1, 0, false },
    };
    for (const Case& c : cases)
    {
        ScriptingMethodCall call;
        call.InitStatic(ScriptingFindMethod(c.klass, c.method, -1));
        call.logException = 0;
        if (c.argument >= 0)
        {
            const int32_t count = ScriptingMethodGetParamCount(call.method);
            for (int32_t i = 0; i < count; ++i)
                call.arguments.AddInt(c.argument);
        }
        ScriptingExceptionPtr exception;
        // Each case is invoked twice, once for each way of reading the result. For Throw both
        // readings give the zero value, and the exception stays in the slot.
        EXPECT_EQ(call.InvokeInt(exception), c.expectedInt) << c.method;
        EXPECT_EQ(call.InvokeBool(exception), c.expectedBool) << c.method;
        EXPECT_EQ(exception.IsEmpty(), std::strcmp(c.method, "Throw") != 0) << c.method;
    }
}

// A method declared to return an object: a boxed value is read as the value
// it holds, anything else is no number and no truth.
TEST_F(ScriptingCallTest, BoolAndIntCallsReadOnlyBoxedValuesOfAnObjectResult)
{
    const SystemClassesRecord& classes = GetMonoManagerCommonClasses();
    // Boxes by hand: it makes an object of the class and copies the raw bytes to where the value
    // lies. The size has to be that of the class's value, or the copy would run past it or leave
    // part of it unset.
    auto box = [](ScriptingClassPtr klass, const void* value, size_t size) {
        ScriptingObjectPtr boxed = ScriptingObjectNew(klass);
        std::memcpy(ScriptingObjectUnbox(boxed), value, size);
        return boxed;
    };
    const int32_t seven = 7;
    const bool yes = true;
    struct Case
    {
        const char* name;
        ScriptingObjectPtr result;
        int32_t expectedInt;
        bool expectedBool;
    };
    // Strings and arrays carry data of their own but are not boxed values, so their contents must
    // not be taken for a number.
    const Case cases[] = {
        {"boxed int", box(classes.int32, &seven, sizeof seven), 7, true},
        {"boxed bool", box(classes.boolean, &yes, sizeof yes), 1, true},
        {"string", reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNew("abc")), 0, false},
        {"array", reinterpret_cast<ScriptingObjectPtr>(ScriptingArrayNew(classes.byte, 1, 5)), 0, false},
        {"null", nullptr, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptingMethodCall call;
        // Echo returns the object it is given. Its declared type does not tell what comes back, so
        // the class of the actual result has to decide how it is read.
        call.InitStatic(ReceiverMethod("Echo"));
        call.arguments.AddObject(c.result);
        ScriptingExceptionPtr exception;
        EXPECT_EQ(call.InvokeInt(exception), c.expectedInt);
        EXPECT_EQ(call.InvokeBool(exception), c.expectedBool);
        EXPECT_TRUE(exception.IsEmpty());
    }
}

TEST_F(ScriptingCallTest, EmptyEngineStringPassesAnEmptyManagedString)
{
    ScriptingCallArgs args;
    args.AddString(core::string());
    // An empty string still becomes a managed object; a null here would reach the callee as no
    // string at all.
    ASSERT_NE(args.arguments[0], nullptr);
    EXPECT_EQ(brelt_string_length(static_cast<ScriptingStringPtr>(args.arguments[0])), 0);
}

TEST_F(ScriptingCallTest, EngineStringTooLongForManagedCodeIsReportedAndPassedEmpty)
{
    core::string huge;
    // The cast comes before the addition because the sum would overflow an int. 2147483647 + 2 is
    // 2147483649, the count in the log entry and more than a signed 32-bit length can hold.
    huge.resize(size_t(INT32_MAX) + 2, 'x');
    ScriptingCallArgs args;
    args.AddString(huge);
    ASSERT_NE(args.arguments[0], nullptr);
    EXPECT_EQ(brelt_string_length(static_cast<ScriptingStringPtr>(args.arguments[0])), 0);
    EXPECT_EQ(CountLogs("A string of 2147483649 bytes is too long to pass to managed code; an empty string is passed"), 1);
}

TEST_F(ScriptingCallTest, CheckedCallsRefuseNullMethodsAndMismatchedCounts)
{
    ScriptingMethodCall call;
    call.InitStatic(nullptr);
    EXPECT_EQ(call.InvokeChecked(nullptr), nullptr);
    EXPECT_EQ(CountLogs("Failed to call function because it was null"), 1);

    call.InitStatic(ReceiverMethod("Yes"));
    call.arguments.AddInt(1);
    call.arguments.AddInt(2);
    call.arguments.AddInt(3);
    // Yes takes no parameters, so three arguments are a mismatch and the checked call is refused.
    EXPECT_EQ(call.InvokeChecked(nullptr), nullptr);
    // Drops the surplus so that 0 arguments remain, after which the same call goes through.
    EXPECT_EQ(call.AdjustArgumentCount(), 0);
    ScriptingExceptionPtr exception;
    EXPECT_TRUE(call.InvokeBool(exception));

    // An unknown name sets the method to null, so the method bound before is not left behind to be
    // called by mistake.
    call.InitByAssemblyName("BridgeTests", "BridgeTests", "Receiver", "Nope");
    EXPECT_EQ(call.method, nullptr);
    call.InitByAssemblyName("BridgeTests", "BridgeTests", "Receiver", "Yes");
    EXPECT_EQ(call.method, ReceiverMethod("Yes"));
}

// A method found by name may take more parameters than the call has arguments
// (a downloaded script declares it so): it is refused with an exception rather
// than run on argument slots that hold nothing.
TEST_F(ScriptingCallTest, CallsWithTooFewArgumentsAreRefusedWithAnException)
{
    struct Case
    {
        ScriptingClassPtr klass;
        const char* method;
        int32_t arguments;
        bool withTarget;
    };
    // Twelve is only one argument short here, which shows that the counts are compared and not
    // just that some arguments are present.
    const Case cases[] = {
        {BridgeTests::Base::StaticClass(), "OnlyInBase", 0, false},
        {Receiver::StaticClass(), "Twelve", 11, false},
        {Receiver::StaticClass(), "Kinds", 0, false},
        {BridgeTests::Derived::StaticClass(), "Greet", 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method);
        ScriptingMethodPtr method = nullptr;
        // Walks the methods of the class itself, because a name can have several overloads and
        // only one with more parameters than the case passes will do. The iterator starts as null,
        // and a null method ends the walk.
        for (void* it = nullptr; ScriptingMethodPtr m = ScriptingClassIterateMethods(c.klass, &it);)
        {
            if (std::strcmp(ScriptingMethodGetName(m), c.method) == 0 && ScriptingMethodGetParamCount(m) > c.arguments)
                method = m;
        }
        ASSERT_NE(method, nullptr);
        ScriptingObjectPtr target = c.withTarget ? ScriptingObjectNew(c.klass) : nullptr;
        ScriptingMethodCall call;
        call.InitWithTarget(target, method);
        call.logException = 0;
        for (int32_t i = 0; i < c.arguments; ++i)
            call.arguments.AddInt(i);
        ScriptingExceptionPtr exception;
        EXPECT_EQ(call.Invoke(exception), nullptr);
        ASSERT_NE(exception.managed, nullptr);
        EXPECT_STREQ(ScriptingClassGetName(ScriptingObjectGetClass(exception.managed)), "ArgumentException");
        // InvokeInt and InvokeBool read results in their own way, so they are tried separately; a
        // refused call gives 0 and false.
        EXPECT_EQ(call.InvokeInt(exception), 0);
        EXPECT_NE(exception.managed, nullptr);
        EXPECT_FALSE(call.InvokeBool(exception));
        EXPECT_NE(exception.managed, nullptr);
        if (c.arguments == 0)
        {
            // This way of calling hands back no exception slot, so the refusal is looked for in
            // the log, which is emptied first so that the count covers this call alone.
            s_Logs.clear();
            EXPECT_TRUE(ScriptingInvokeWithoutArguments(method, target, 0));
            ASSERT_EQ(s_Logs.size(), 1u);
            EXPECT_EQ(s_Logs[0].exceptionType, "ArgumentException");
        }
    }
}

TEST_F(ScriptingCallTest, UnloggedExceptionsStayInTheSlotAndLoggedOnesAreReported)
{
    ScriptingMethodCall call;
    call.InitStatic(ReceiverMethod("Throw"));
    // With the flag at 0 the exception reaches the caller through the slot and nothing is logged;
    // the same call is repeated below with the flag at 1.
    call.logException = 0;
    ScriptingExceptionPtr exception;
    EXPECT_EQ(call.Invoke(exception), nullptr);
    ASSERT_NE(exception.managed, nullptr);
    EXPECT_STREQ(ScriptingClassGetName(ScriptingObjectGetClass(exception.managed)), "InvalidOperationException");
    EXPECT_TRUE(s_Logs.empty());

    call.logException = 1;
    EXPECT_FALSE(call.InvokeBool(exception));
    ASSERT_EQ(s_Logs.size(), 1u);
    EXPECT_EQ(s_Logs[0].exceptionType, "InvalidOperationException");
    EXPECT_EQ(s_Logs[0].mode, 0x00C20000);
    EXPECT_NE(s_Logs[0].message.find("receiver refused"), std::string::npos);
}

using ScriptingCallDeathTest = ScriptingTest;

TEST_F(ScriptingCallDeathTest, AThrowingCallEndsTheProcessWhenAbortIsOnWhateverTheLogFlag)
{
    // In this style the child starts the test program afresh instead of continuing from a fork,
    // which matters when other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (uint8_t logFlag : {0, 1})
    {
        // The abort switch is set inside the statement, which runs in the child process, so it
        // does not change for the tests that follow.
        EXPECT_DEATH(
            {
                ScriptCallsAbortOnException = true;
                ScriptingMethodCall call;
                call.InitStatic(ReceiverMethod("Throw"));
                call.logException = logFlag;
                ScriptingExceptionPtr exception;
                call.Invoke(exception);
            },
            "Unhandled managed exception System.InvalidOperationException: receiver refused")
            << "log flag " << int(logFlag);
    }
}

TEST_F(ScriptingCallTest, ClassChainSearchesStopWhereAsked)
{
    ScriptingClassPtr derived = BridgeTests::Derived::StaticClass();
    ScriptingClassPtr base = BridgeTests::Base::StaticClass();
    // OnlyInBase is declared in Base, so a search that starts at Derived has to climb one level.
    // The next two lines limit that climb, by a flag and by a class at which the search stops
    // without looking into it.
    EXPECT_EQ(ScriptingMethodGetClass(ScriptingFindMethodInClassChain(derived, "OnlyInBase", 0)), base);
    EXPECT_EQ(ScriptingFindMethodInClassChain(derived, "OnlyInBase", kFindNoBaseClasses), nullptr);
    EXPECT_EQ(ScriptingFindMethodInClassChainUntil("OnlyInBase", derived, base), nullptr);
    // Null as the class to stop at lets the search go through the whole chain.
    EXPECT_NE(ScriptingFindMethodInClassChainUntil("OnlyInBase", derived, nullptr), nullptr);
    EXPECT_EQ(ScriptingFindMethodSafe(nullptr, "Greet"), nullptr);
    EXPECT_EQ(ScriptingGetFirstNonGenericClass(derived, base), derived);
}
}
