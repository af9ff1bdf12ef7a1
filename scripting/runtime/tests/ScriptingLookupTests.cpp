/*
 * Checks how classes and methods are found by assembly, namespace and name, and what is logged
 * when they are not. Lookups run against the environment's current assembly list, which a test may
 * replace, and the fixture reopens the default list afterwards. Failures are read from the shared
 * log list s_Logs, so tests that count entries clear it before each lookup they measure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "scripting/calls/ScriptingAssemblies.h"
#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/fixture/TestScripts.h"

namespace
{
// Puts the default assembly list back after each test, also when an assertion ended the test
// early, so that a list opened by one test does not reach the next.
class ScriptingLookupTest : public ScriptingTest
{
protected:
    void TearDown() override
    {
        ReopenDefaultAssemblies();
        ScriptingTest::TearDown();
    }
};

TEST_F(ScriptingLookupTest, AssembliesAreFoundByFullAndShortNameAndCorlibNeverByMap)
{
    ScriptingClassPtr base = BridgeTests::Base::StaticClass();
    // The listed name carries a folder and an extension. The whole name matches, and so does the
    // bare "BridgeTests", but "BridgeTests.dll" is neither of these and finds nothing.
    EXPECT_EQ(ScriptingFindClassInAssembly("Sub/Dir/BridgeTests.dll", "BridgeTests", "Base"), base);
    EXPECT_EQ(ScriptingFindClassInAssembly("BridgeTests", "BridgeTests", "Base"), base);
    EXPECT_EQ(ScriptingFindClassInAssembly("BridgeTests.dll", "BridgeTests", "Base"), nullptr);
    EXPECT_NE(ScriptingFindClassInAssembly("mscorlib", "System", "String"), nullptr);
    EXPECT_NE(ScriptingFindClassInAssembly("mscorlib.dll", "System", "String"), nullptr);
    // Corlib answers with or without its extension, but the letter case has to match.
    EXPECT_EQ(ScriptingFindClassInAssembly("MSCORLIB", "System", "String"), nullptr);
    EXPECT_EQ(Assemblies().GetAssemblyIndexFromImage(ScriptingClassGetImage(base)), 2);
    EXPECT_STREQ(Assemblies().GetAssemblyName(2).c_str(), "Sub/Dir/BridgeTests.dll");
    // An index outside the list gives a null image, whether it is too high or negative.
    EXPECT_EQ(Assemblies().GetAssemblyImage(3), nullptr);
    EXPECT_EQ(Assemblies().GetAssemblyImage(-1), nullptr);
}

TEST_F(ScriptingLookupTest, ClassMissingFromTheFirstAssemblyIsSearchedOnlyInFallbackAssemblies)
{
    ScriptingClassPtr mover = TestScripts::Mover::StaticClass();
    EXPECT_EQ(ScriptingFindClassInAssembly("ZerozaEngine.CoreModule.dll", "", "Mover"), mover);
    // The class that was just found by way of the core module is not found from here: a miss in
    // BridgeTests does not lead on to the place where Mover lives.
    EXPECT_EQ(ScriptingFindClassInAssembly("BridgeTests", "", "Mover"), nullptr);

    // Entries that cannot be loaded keep their place in the list. "Missing.dll" still takes index
    // 2, which is why the name asked for below is empty and not that of another assembly.
    ReopenAssemblies({{"ZerozaEngine.CoreModule.dll", 0}, {"Assembly-CSharp.dll", 1}, {"Missing.dll", 2}, {"", 2}});
    EXPECT_EQ(ScriptingFindClassInAssembly("ZerozaEngine.CoreModule.dll", "", "Mover"), nullptr);
    EXPECT_EQ(ScriptingFindClassInAssembly("Missing", "", "Anything"), nullptr);
    EXPECT_TRUE(Assemblies().GetAssemblyName(2).empty()) << "an assembly that did not load has no name";
}

TEST_F(ScriptingLookupTest, NestedPathsResolveLevelByLevel)
{
    const char* assembly = "BridgeTests";
    EXPECT_EQ(ScriptingFindClassOptional(assembly, "BridgeTests", "Outer/Inner/Innermost"), BridgeTests::Innermost::StaticClass());
    // A slash at the end is ignored and gives Inner, while an empty level in the middle of a path
    // makes the lookup fail.
    EXPECT_EQ(ScriptingFindClassOptional(assembly, "BridgeTests", "Outer/Inner/"), BridgeTests::Inner::StaticClass());
    EXPECT_EQ(ScriptingFindClassOptional(assembly, "BridgeTests", "Outer//Inner"), nullptr);
    EXPECT_TRUE(s_Logs.empty());
    EXPECT_EQ(ScriptingFindClassRequired(assembly, "BridgeTests", "Outer/Nope"), nullptr);
    // The message shows the nested path as it was passed in, not just the level that failed.
    EXPECT_EQ(CountLogs("Unable to find type [BridgeTests]BridgeTests.Outer/Nope"), 1);
}

TEST_F(ScriptingLookupTest, RequiredFormsLogOnceAndOptionalFormsStaySilent)
{
    // One method lookup. A null expected text means that the method exists and nothing may be
    // logged.
    struct Case
    {
        const char* className;
        const char* methodName;
        const char* expected;
    };
    const Case cases[] = {
        {"Derived", "Pick", nullptr},
        {"Derived", "Missing", "Unable to find method Missing in [BridgeTests]BridgeTests.Derived"},
        {"Gone", "Pick", "Unable to find method Pick in [BridgeTests]BridgeTests.Gone"},
    };
    for (const Case& c : cases)
    {
        s_Logs.clear();
        ScriptingMethodPtr optional = ScriptingFindMethodOptional("BridgeTests", "BridgeTests", c.className, c.methodName);
        EXPECT_TRUE(s_Logs.empty());
        ScriptingMethodPtr required = ScriptingFindMethodRequired("BridgeTests", "BridgeTests", c.className, c.methodName);
        // Both forms must give the same answer, found or not. They differ only in logging.
        EXPECT_EQ(optional, required);
        EXPECT_EQ(required == nullptr, c.expected != nullptr) << c.className;
        if (c.expected != nullptr)
        {
            // Exactly one entry, also for the class "Gone": the missing class adds no message of
            // its own to the one about the method.
            ASSERT_EQ(s_Logs.size(), 1u);
            EXPECT_EQ(s_Logs[0].message, c.expected);
            EXPECT_EQ(s_Logs[0].mode, kLogError);
        }
    }
    EXPECT_EQ(FindCorlibClass("System", "Nothing"), nullptr);
    EXPECT_EQ(FindCorlibMethod("System", "Nothing", "Run"), nullptr);
    // Still one after both calls. FindCorlibMethod fails on the same missing type but reports only
    // the method.
    EXPECT_EQ(CountLogs("Unable to find corlib type System.Nothing"), 1);
    EXPECT_EQ(CountLogs("Unable to find method Run in corlib System.Nothing"), 1);
}

// A huge name from a script or stored data is shown cut, and the rest of the message stays.
TEST_F(ScriptingLookupTest, RequiredFormsShowAHugeNameCutAndKeepTheRestOfTheMessage)
{
    // 65536 characters, of which the messages below may show the first 1024.
    const std::string huge(64 * 1024, 'x');
    const std::string shown(1024, 'x');
    // The long name stands in for the assembly, the method or the namespace in turn. The text that
    // follows it in the message must still be there, so only the name may be shortened and not the
    // finished message.
    const struct
    {
        std::function<void()> lookUp;
        std::string expected;
    } cases[] = {
        {[&] { ScriptingFindClassRequired(huge.c_str(), "BridgeTests", "Gone"); },
         "Unable to find type [" + shown + "]BridgeTests.Gone"},
        {[&] { ScriptingFindMethodRequired("BridgeTests", "BridgeTests", "Derived", huge.c_str()); },
         "Unable to find method " + shown + " in [BridgeTests]BridgeTests.Derived"},
        {[&] { FindCorlibClass(huge.c_str(), "Nothing"); }, "Unable to find corlib type " + shown + ".Nothing"},
        {[&] { FindCorlibMethod("System", "Nothing", huge.c_str()); },
         "Unable to find method " + shown + " in corlib System.Nothing"},
    };
    for (const auto& c : cases)
    {
        s_Logs.clear();
        c.lookUp();
        ASSERT_EQ(s_Logs.size(), 1u);
        EXPECT_EQ(s_Logs[0].message, c.expected);
    }
}

TEST_F(ScriptingLookupTest, SystemClassesAreFilledExceptTheUnusedSlot)
{
    const SystemClassesRecord& record = GetMonoManagerCommonClasses();
    EXPECT_EQ(record.unused9, nullptr);
    EXPECT_EQ(record.engineCoreImage, ScriptingClassGetImage(ZerozaEngine::Object::StaticClass()));
    // Names are compared because a class stored in the wrong slot would also be non-null.
    EXPECT_STREQ(ScriptingClassGetName(record.string), "String");
    EXPECT_STREQ(ScriptingClassGetName(record.attributeUsageAttribute), "AttributeUsageAttribute");
    ASSERT_NE(record.singleArray, nullptr);
    // A System.Single takes 4 bytes. The slot must hold the array class, since the call asks for
    // the size of its elements.
    EXPECT_EQ(ScriptingArrayElementSize(record.singleArray), 4);
    EXPECT_STREQ(ScriptingMethodGetName(record.iEnumeratorMoveNext), "MoveNext");
}

TEST_F(ScriptingLookupTest, EngineModuleClassesAreSearchedThroughTheEngineNamespaces)
{
    EXPECT_EQ(FindEngineModuleClass("MonoBehaviour", "Core"), ZerozaEngine::MonoBehaviour::StaticClass());
    // The class exists, but not in this module, so the module name limits the search.
    EXPECT_EQ(FindEngineModuleClass("MonoBehaviour", "Physics"), nullptr);
}
}
