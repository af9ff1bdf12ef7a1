/*
 * Checks two things: how a script method is called with one boxed argument or none, and how
 * methods are found by name through a cache. The fixture makes one Listener as the call target.
 * Tests hand InvokeScriptMethodWithArgument a boxed number, a string or null, then read the
 * outcome from Listener's static fields, the exception and s_Logs. The cache tests compare
 * FindMethodByNameCached with a direct lookup and watch the entry count, in which remembered
 * misses count as well as found methods.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/utilities/GlobalCallbacks.h"
#include "scripting/calls/ScriptingAssemblies.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/ScriptMethodInvocation.h"
#include "scripting/scripts/tests/ScriptTestClasses.h"

namespace
{
using ScriptTests::Listener;

class ScriptMethodInvocationTest : public ScriptingTest
{
protected:
    void SetUp() override
    {
        ScriptingTest::SetUp();
        target.instance = ScriptingObjectNew(Listener::StaticClass());
        target.instanceID = 77;
        target.className = "Listener";
        // Listener records its calls in static fields, which outlive a test. Without this reset
        // the count of 2 expected of s_Nothing, or the 0 expected after a refused int, would
        // depend on which tests ran before.
        Listener::s_Float = 0;
        Listener::s_Int = 0;
        Listener::s_Text.clear();
        Listener::s_Nothing = 0;
    }

    // Looks the method up with a parameter count of -1, so a test reaches TakeNothing, TakeInt or
    // TakeTwo by name alone, whatever its parameters. An exception is reported as a failure here,
    // so tests that expect one call InvokeScriptMethodWithArgument themselves.
    ScriptingObjectPtr Call(const char* method, ScriptingObjectPtr argument)
    {
        ScriptingExceptionPtr exception;
        ScriptingObjectPtr result = InvokeScriptMethodWithArgument(
            target, ScriptingFindMethod(Listener::StaticClass(), method, -1), argument, exception);
        EXPECT_TRUE(exception.IsEmpty()) << method;
        return result;
    }

    // Makes an object of the class and writes the value straight into its unboxed storage. Nothing
    // checks that T fits the class: the caller must pair int32_t with int32, float with single and
    // double with doubleClass, or the bytes are misread.
    template<typename T>
    static ScriptingObjectPtr Box(ScriptingClassPtr klass, T value)
    {
        ScriptingObjectPtr box = ScriptingObjectNew(klass);
        *static_cast<T*>(ScriptingObjectUnbox(box)) = value;
        return box;
    }

    ScriptCallTarget target;
};

TEST_F(ScriptMethodInvocationTest, ConvertsNumbersBetweenIntFloatAndDouble)
{
    const SystemClassesRecord& classes = GetMonoManagerCommonClasses();
    Call("TakeFloat", Box<int32_t>(classes.int32, 3));
    EXPECT_EQ(Listener::s_Float, 3.0f);
    // 2.75 has an exact float form, so narrowing the double loses nothing and an exact comparison
    // holds.
    Call("TakeFloat", Box<double>(classes.doubleClass, 2.75));
    EXPECT_EQ(Listener::s_Float, 2.75f);
    // A negative fraction tells truncation from flooring, which would give -3.
    Call("TakeInt", Box<float>(classes.single, -2.7f));
    EXPECT_EQ(Listener::s_Int, -2) << "truncated toward zero";
    Call("TakeInt", Box<int32_t>(classes.int32, 41));
    EXPECT_EQ(Listener::s_Int, 41);
    EXPECT_TRUE(s_Logs.empty());
}

// A number past the int range, or NaN, has no plain conversion to an int: it holds
// at the range's ends, and NaN gives 0.
TEST_F(ScriptMethodInvocationTest, IntParameterTakesNumbersPastItsRangeSaturated)
{
    const SystemClassesRecord& classes = GetMonoManagerCommonClasses();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // The two values ending in .9 test the edges: they lie outside the int range only by their
    // fraction, and truncate to exactly kMax and kMin. The others are far outside, such as 3e9f
    // against a maximum of 2147483647, or have no integer value at all.
    const struct
    {
        const char* name;
        ScriptingObjectPtr argument;
        int32_t expected;
    } cases[] = {
        {"double 1e10", Box<double>(classes.doubleClass, 1e10), kMax},
        {"double -1e10", Box<double>(classes.doubleClass, -1e10), kMin},
        {"double 2147483647.9", Box<double>(classes.doubleClass, 2147483647.9), kMax},
        {"double -2147483648.9", Box<double>(classes.doubleClass, -2147483648.9), kMin},
        {"double NaN", Box<double>(classes.doubleClass, std::numeric_limits<double>::quiet_NaN()), 0},
        {"double infinity", Box<double>(classes.doubleClass, std::numeric_limits<double>::infinity()), kMax},
        {"float 3e9", Box<float>(classes.single, 3e9f), kMax},
        {"float -infinity", Box<float>(classes.single, -std::numeric_limits<float>::infinity()), kMin},
        {"float NaN", Box<float>(classes.single, std::numeric_limits<float>::quiet_NaN()), 0},
    };
    for (const auto& c : cases)
    {
        // No case expects 12345, so a call that never reaches TakeInt cannot pass for the 0 that
        // NaN gives.
        Listener::s_Int = 12345;
        Call("TakeInt", c.argument);
        EXPECT_EQ(Listener::s_Int, c.expected) << c.name;
    }
    EXPECT_TRUE(s_Logs.empty());
}

// Without a box of the parameter's type (no class, or a full managed heap) the
// number is not converted here: the managed InvokeMember decides, which widens
// an int to a float but gives no int for a float.
TEST_F(ScriptMethodInvocationTest, ANumberThatCannotBeReboxedGoesToInvokeMember)
{
    SystemClassesRecord& classes = GetMonoManagerCommonClasses();
    const struct
    {
        const char* method;
        // A reference into the shared class record, so that setting it to null takes the class
        // away from the invocation code too. The arguments are boxed while the table is built,
        // before any class is missing.
        ScriptingClassPtr& missing;
        ScriptingObjectPtr argument;
        // Reads the static field the method writes, as a double, so that the float and the int
        // case share one comparison.
        double (*seen)();
        double expected;
        bool throws;
    } cases[] = {
        {"TakeFloat", classes.single, Box<int32_t>(classes.int32, 3), [] { return double(Listener::s_Float); }, 3.0, false},
        {"TakeInt", classes.int32, Box<float>(classes.single, 4.0f), [] { return double(Listener::s_Int); }, 0.0, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.method);
        ScriptingClassPtr const kept = c.missing;
        c.missing = nullptr;
        ScriptingExceptionPtr exception;
        InvokeScriptMethodWithArgument(target, ScriptingFindMethod(Listener::StaticClass(), c.method, -1), c.argument, exception);
        // Put back before anything is checked: the record is shared, and the next case and later
        // tests need the class.
        c.missing = kept;
        EXPECT_EQ(!exception.IsEmpty(), c.throws);
        // For TakeInt the expected 0 is the value SetUp left: InvokeMember throws and the method
        // never runs.
        EXPECT_EQ(c.seen(), c.expected);
    }
}

TEST_F(ScriptMethodInvocationTest, PassesTextAndLeavesUnfittingArgumentsToInvokeMember)
{
    Call("TakeText", reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNew("hello")));
    EXPECT_EQ(Listener::s_Text, "hello");

    // A boxed int for a string parameter is not passed directly: the managed InvokeMember decides.
    ScriptingExceptionPtr exception;
    InvokeScriptMethodWithArgument(target, ScriptingFindMethod(Listener::StaticClass(), "TakeText", -1),
                                   Box<int32_t>(GetMonoManagerCommonClasses().int32, 5), exception);
    EXPECT_FALSE(exception.IsEmpty()) << "the fixture's InvokeMember cannot convert an int to a string";
    // Still the text of the first call, so the refused int did not reach TakeText.
    EXPECT_EQ(Listener::s_Text, "hello");
}

TEST_F(ScriptMethodInvocationTest, IgnoresTheArgumentOfAMethodWithoutParameters)
{
    // A surplus argument is dropped, not reported as a mismatch, so both calls arrive and the
    // counter reaches 2.
    Call("TakeNothing", reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNew("unused")));
    Call("TakeNothing", nullptr);
    EXPECT_EQ(Listener::s_Nothing, 2);
}

TEST_F(ScriptMethodInvocationTest, LogsParameterListsItCannotCall)
{
    const ScriptingObjectPtr text = reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNew("x"));
    // A null argument counts as no parameter at all, which is why TakeInt is refused with null.
    // TakeRef has the right count but is refused for how it takes its parameter.
    const struct
    {
        const char* method;
        ScriptingObjectPtr argument;
        const char* reason;
    } cases[] = {
        {"TakeTwo", text, "Calling function TakeTwo with 1 parameter but the function requires 2."},
        {"TakeInt", nullptr, "Calling function TakeInt with no parameters but the function requires 1."},
        {"TakeRef", text, "Calling function TakeRef with 'ref' parameter is not supported."},
    };
    for (const auto& c : cases)
    {
        s_Logs.clear();
        // Call also expects no exception, so a refusal shows only as a null result and one logged
        // error.
        EXPECT_EQ(Call(c.method, c.argument), nullptr);
        ASSERT_EQ(s_Logs.size(), 1u) << c.method;
        EXPECT_EQ(s_Logs[0].message, std::string("Failed to call function ") + c.method + " of class Listener\n" + c.reason);
        EXPECT_EQ(s_Logs[0].mode, kLogError);
    }
}

TEST_F(ScriptMethodInvocationTest, FindsMethodsByNameAndRemembersMisses)
{
    const ScriptingClassPtr klass = Listener::StaticClass();
    EXPECT_EQ(FindMethodByNameCached(klass, "TakeInt"), ScriptingFindMethod(klass, "TakeInt", 1));
    EXPECT_EQ(FindMethodByNameCached(klass, "Missing"), nullptr);
    // The repeat asks for a name already known to be missing: a remembered miss must still read as
    // null.
    EXPECT_EQ(FindMethodByNameCached(klass, "Missing"), nullptr);
    EXPECT_EQ(FindMethodByNameCached(klass, nullptr), nullptr);
    // The base class's methods are found through the derived class.
    EXPECT_NE(FindMethodByNameCached(ScriptTests::Walker::StaticClass(), "OnDestroy"), nullptr);
}

// SendMessage and StartCoroutine names come from scripts and the host: new names
// every frame, or a huge one, must not grow the remembered misses without end.
TEST_F(ScriptMethodInvocationTest, RememberedMissesStayBounded)
{
    const ScriptingClassPtr klass = Listener::StaticClass();
    const ScriptingMethodPtr takeInt = ScriptingFindMethod(klass, "TakeInt", 1);
    // Cached before the flood of misses, so the last check shows that TakeInt still resolves
    // afterwards, whether or not its entry was kept.
    ASSERT_EQ(FindMethodByNameCached(klass, "TakeInt"), takeInt);
    for (int frame = 0; frame < 20000; ++frame)
    {
        const std::string name = "Handle" + std::to_string(frame);
        ASSERT_EQ(FindMethodByNameCached(klass, name.c_str()), nullptr) << name;
    }
    EXPECT_LE(GetScriptMethodNameCacheSize(), 4097u);
    const size_t before = GetScriptMethodNameCacheSize();
    // 1 << 20 is 1048576 characters; keeping even a few such names would cost megabytes although
    // the entry count stays low.
    const std::string huge(1 << 20, 'x');
    EXPECT_EQ(FindMethodByNameCached(klass, huge.c_str()), nullptr);
    EXPECT_EQ(GetScriptMethodNameCacheSize(), before) << "a huge name is not kept";
    EXPECT_EQ(FindMethodByNameCached(klass, "TakeInt"), takeInt);
}

TEST_F(ScriptMethodInvocationTest, NamesWithTheSameHashFindTheirOwnMethods)
{
    // "Take0483478e2" hashes like "TakeInt" under the cache's hash: it must not answer TakeInt's entry.
    const ScriptingClassPtr klass = Listener::StaticClass();
    const ScriptingMethodPtr takeInt = ScriptingFindMethod(klass, "TakeInt", 1);
    ASSERT_NE(takeInt, nullptr);
    // The order matters: TakeInt is cached first so that the colliding name meets its entry, and
    // is asked for again afterwards to show that the collision's miss did not replace it.
    EXPECT_EQ(FindMethodByNameCached(klass, "TakeInt"), takeInt);
    EXPECT_EQ(FindMethodByNameCached(klass, "Take0483478e2"), nullptr);
    EXPECT_EQ(FindMethodByNameCached(klass, "TakeInt"), takeInt);
}
// Reloading the scripts unloads the domain, whose classes may come back at other
// addresses: the name cache must forget them all then, and what it answers after
// the reopen must be the reopened class's own method, which calls.
TEST_F(ScriptMethodInvocationTest, CachedMethodsAreForgottenWhenTheDomainUnloadsAndCallAfterTheReload)
{
    const std::vector<std::pair<const char*, int32_t>> list = {{"ZerozaEngine.CoreModule.dll", 0}, {"ScriptTests.dll", 2}};
    ReopenAssemblies(list);
    const ScriptingClassPtr before = Assemblies().GetClassFromAssembly("ScriptTests.dll", "ScriptTests", "Listener");
    ASSERT_NE(before, nullptr);
    ASSERT_NE(FindMethodByNameCached(before, "TakeInt"), nullptr);
    EXPECT_EQ(FindMethodByNameCached(before, "Missing"), nullptr);
    // One entry for TakeInt and one for the miss. Other lookups may have left more, hence at least
    // 2 here, but exactly 2 once the unload has emptied the cache.
    EXPECT_GE(GetScriptMethodNameCacheSize(), 2u);

    // The cache is emptied by this callback, so it must run before the assemblies are reopened,
    // while the old class pointers are still the ones it holds.
    GetGlobalCallbacks().beforeDomainUnload.Invoke();
    EXPECT_EQ(GetScriptMethodNameCacheSize(), 0u);
    ReopenAssemblies(list);
    GetGlobalCallbacks().afterDomainReload.Invoke();
    const ScriptingClassPtr after = Assemblies().GetClassFromAssembly("ScriptTests.dll", "ScriptTests", "Listener");
    ASSERT_NE(after, nullptr);
    const ScriptingMethodPtr takeInt = FindMethodByNameCached(after, "TakeInt");
    EXPECT_EQ(takeInt, ScriptingFindMethod(after, "TakeInt", 1));
    EXPECT_EQ(FindMethodByNameCached(after, "Missing"), nullptr);
    EXPECT_EQ(GetScriptMethodNameCacheSize(), 2u);
    // The method belongs to the reopened class, so the instance SetUp made from the earlier class
    // is replaced before the call.
    target.instance = ScriptingObjectNew(after);
    ScriptingExceptionPtr exception;
    InvokeScriptMethodWithArgument(target, takeInt, Box<int32_t>(GetMonoManagerCommonClasses().int32, 12), exception);
    EXPECT_TRUE(exception.IsEmpty());
    EXPECT_EQ(Listener::s_Int, 12);
    // Later tests expect the default assemblies, not the two opened here.
    ReopenDefaultAssemblies();
}
}  // namespace
