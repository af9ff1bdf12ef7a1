/*
 * Checks how the usage of an attribute is read, how a search walks the attributes of a class, and
 * what the manager answers from them. A query takes attribute classes through Add and holds the
 * usage of each at the same index; a search joins a class with a query and hands out matches until
 * it returns null. The manager is reached through a global getter and is there only between SetUp
 * and TearDown, inside the scripting environment the base fixture keeps up.
 */
#include <gtest/gtest.h>

#include "scripting/calls/tests/BridgeTestClasses.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ManagedAttributes.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/fixture/FullHeap.h"
#include "sdk/runtime/fixture/TestScripts.h"

namespace
{
class ManagedAttributesTest : public ScriptingTest
{
protected:
    void SetUp() override
    {
        // The base goes first, so the manager is created with the scripting environment already
        // up.
        ScriptingTest::SetUp();
        CreateManagedAttributeManager();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the caches are emptied while the manager still
        // exists, and both go before the scripting environment does.
        ClearManagedAttributeCaches();
        DestroyManagedAttributeManager();
        ScriptingTest::TearDown();
    }
};

TEST_F(ManagedAttributesTest, UsageIsReadFromTheDeclarationOrDefaults)
{
    AttributeQuery query;
    query.Add(BridgeTests::Marker::StaticClass());
    query.Add(ZerozaEngine::RequireComponent::StaticClass());
    query.Add(GetMonoManagerCommonClasses().attributeUsageAttribute);
    struct Expected
    {
        bool allowMultiple;
        bool inherited;
        int32_t validOn;
    };
    // One row for each Add above, in the same order. The first row equals the defaults; a validOn
    // of -1 has every bit set and so admits every target, while 4 is a single bit.
    const Expected expected[] = {{false, true, -1}, {true, true, 4}, {false, true, 4}};
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(query.usage[i].allowMultiple, expected[i].allowMultiple) << i;
        EXPECT_EQ(query.usage[i].inherited, expected[i].inherited) << i;
        EXPECT_EQ(query.usage[i].validOn, expected[i].validOn) << i;
    }
}

// On a full heap the declared usage cannot be made: the query keeps the defaults
// (every target, inherited) instead of reading the usage fields through null.
// Collections stay off in the child and the heap is held at its present size.
TEST_F(ManagedAttributesTest, UsageThatCannotBeMadeOnAFullHeapKeepsTheDefaults)
{
    // The threadsafe style starts the test program afresh for the child instead of going on from a
    // bare fork, which matters in a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The stopped collector and the full heap end with the child, so the tests that follow keep a
    // usable heap. The child exits with 0 only if all three fields hold their defaults; a crash
    // ends it by a signal and fails the check too.
    EXPECT_EXIT(
        {
            rt::SetCollectorMode(0);
            rt::FillHeapAtItsPresentSize(true);
            AttributeQuery query;
            query.Add(ZerozaEngine::RequireComponent::StaticClass());
            const AttributeUsageInfo& usage = query.usage[0];
            std::exit(!usage.allowMultiple && usage.inherited && usage.validOn == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ManagedAttributesTest, SearchFindsInheritedClassAttributesAndConstructsThemOnce)
{
    AttributeQuery query;
    query.Add(ZerozaEngine::DefaultExecutionOrder::StaticClass());
    AttributeSearch search(BridgeTests::FastMover::StaticClass(), query, MemLabelId::TempAlloc);
    AttributeMatch* match = search.Next();
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->kind, AttributeMatch::kClassAttribute);
    // The match names the class the search was given, although the attribute reaches it by
    // inheritance.
    EXPECT_EQ(match->klass, BridgeTests::FastMover::StaticClass());
    match->EnsureInstances();
    EXPECT_EQ(match->instanceCount, 1);
    ScriptingArrayPtr first = match->GetInstances();
    // The arrays are compared by identity, so a second call that built an equal array anew would
    // fail here.
    match->EnsureInstances();
    EXPECT_EQ(match->GetInstances(), first);
    EXPECT_EQ(search.Next(), nullptr);
}

TEST_F(ManagedAttributesTest, ManagerAnswersFromAttributesAndCachesThem)
{
    ManagedAttributeManager* manager = GetManagedAttributeManager();
    ASSERT_NE(manager, nullptr);
    ScriptingClassPtr mover = TestScripts::Mover::StaticClass();
    ScriptingClassPtr fast = BridgeTests::FastMover::StaticClass();
    ScriptingClassPtr behaviour = ZerozaEngine::Behaviour::StaticClass();

    // Settings below gives 0, the answer for a class without the attribute, so -10 can only come
    // from the attribute itself.
    EXPECT_EQ(manager->GetDefaultExecutionOrder(mover), -10);
    EXPECT_EQ(manager->GetDefaultExecutionOrder(fast), -10) << "inherited usage";
    EXPECT_EQ(manager->GetDefaultExecutionOrder(TestScripts::Settings::StaticClass()), 0);

    EXPECT_EQ(manager->GetDisallowMultipleClass(fast), mover) << "the most basic class it applies to";
    EXPECT_EQ(manager->GetDisallowMultipleClass(TestScripts::Settings::StaticClass()), nullptr);

    dynamic_array<ScriptingClassPtr> required;
    manager->GetRequiredComponents(mover, required);
    ASSERT_EQ(required.size(), 1u);
    EXPECT_EQ(required[0], behaviour);
    // The list still holds the entry for mover when it is passed in again. The two entries
    // expected are both for fast: duplicates found along the inheritance chain are not merged.
    manager->GetRequiredComponents(fast, required);
    EXPECT_EQ(required.size(), 2u) << "found through inheritance and again on the base";
    // The same question again with the list already filled: a cache hit that appended would leave
    // 4 entries instead of 2.
    manager->GetRequiredComponents(fast, required);
    EXPECT_EQ(required.size(), 2u) << "a cache hit replaces the output";
}
}
