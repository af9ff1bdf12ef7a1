// Which fields of a class serialize, in which order and under which stored
// names, and the registries of transfer kinds and class caches.

#include <cstdlib>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "files/serialization/Transfer.h"
#include "scripting/runtime/ScriptingApi.h"
#include "serialization/ClassSerializationCache.h"
#include "serialization/CommandListBuilder.h"
#include "serialization/ManagedFieldTransfer.h"
#include "serialization/ManagedSerializationClasses.h"
#include "serialization/tests/FieldSerializationTest.h"
#include "serialization/tests/FieldTestClasses.h"

using namespace FieldTests;

namespace
{
using CommandLists = FieldSerializationTest;

// The names of the commands at the top level of the list (nested classes' fields skipped).
std::vector<std::string> TopLevelNames(const TransferCommandList& commands)
{
    std::vector<std::string> names;
    // A command's nestedCount tells how many commands after it belong to the nested class it
    // opens, so 1 + nestedCount lands on its next sibling. A command with two nested ones moves
    // the pointer by three. Stepping by one would mix the fields of nested classes into the names.
    for (const TransferCommand* c = commands.begin(); c < commands.end(); c += 1 + c->nestedCount)
        names.push_back(c->name);
    return names;
}

// Unlike TopLevelNames this visits nested commands too, so a field that appears at several depths
// is counted once for each depth.
int CountNamed(const TransferCommandList& commands, const char* name)
{
    int count = 0;
    for (const TransferCommand& command : commands)
        count += std::string(command.name) == name ? 1 : 0;
    return count;
}
}

TEST_F(CommandLists, SerializedFieldsInDeclarationOrderFramedByTheCallbacks)
{
    const TransferCommandList* commands = GetCachedCommandList(Everything::StaticClass(), {kTransferKindStreamedWrite, 0});
    ASSERT_NE(commands, nullptr);
    // Private fields need [SerializeField]; [NonSerialized], 64-bit enums and engine base-class fields are left out.
    const std::vector<std::string> expected = {
        "OnBeforeSerialize", "flag",   "small",  "shortValue", "letter", "count", "unsignedCount", "big",
        "huge",              "ratio",  "precise", "title",     "mood",   "point", "inner",         "numbers",
        "names",             "inners", "points", "target",     "head",   "shapes", "hidden",       "chain",
        "OnAfterDeserialize"};
    EXPECT_EQ(TopLevelNames(*commands), expected);
    // The callbacks are commands in the list like the fields, and these two flags tell them apart:
    // the first entry runs ahead of the 23 fields, the last one after them.
    EXPECT_TRUE(commands->front().beforeFields);
    EXPECT_TRUE(commands->back().afterFields);
    // Everything holds Shape references in head and shapes, while Before has numbers, a string, an
    // array and a plain Inner object, which is stored in place.
    EXPECT_TRUE(ClassHasManagedReferences(Everything::StaticClass()));
    EXPECT_FALSE(ClassHasManagedReferences(Before::StaticClass()));
}

TEST_F(CommandLists, ClassesThatHoldThemselvesStopAtTheDepthLimit)
{
    const TransferCommandList* commands = GetCachedCommandList(Everything::StaticClass(), {kTransferKindTypeTree, 0});
    ASSERT_NE(commands, nullptr);
    // The list is expanded from the class, not from an object, so a Chain holding a Chain would
    // never end without the limit. Each level adds a "level" command, but the deepest adds no
    // "child", hence one fewer. With a limit of 3 that would be three "level" and two "child".
    EXPECT_EQ(CountNamed(*commands, "level"), kMaxSerializationDepth);
    EXPECT_EQ(CountNamed(*commands, "child"), kMaxSerializationDepth - 1);
}

TEST_F(CommandLists, TypeTreeNamesTheStoredShapeOfEachField)
{
    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", "MonoBehaviour", nullptr, kNoTransferFlags);
    // No object is passed: the builder needs just the class to lay out the nodes. The calls around
    // it open and close the root node that the fields hang from.
    TransferManagedObject(nullptr, Everything::StaticClass(), builder);
    builder.EndTransfer();

    struct Expected
    {
        const char* field;
        const char* type;
    };
    // The names are those of the stored form, not of the C++ types: a character is a UInt16, an
    // enum an int, an array a vector. "references" is not a field of the class but the list of the
    // [SerializeReference] objects, stored beside the fields.
    const Expected cases[] = {
        {"flag", "bool"},          {"letter", "UInt16"},           {"unsignedCount", "unsigned int"},
        {"mood", "int"},           {"title", "string"},            {"point", "Point"},
        {"inner", "Inner"},        {"numbers", "vector"},          {"names", "vector"},
        {"target", "PPtr<$Object>"}, {"head", "managedReference"}, {"references", "ManagedReferencesRegistry"},
    };
    const int root = 0;
    for (const Expected& c : cases)
    {
        const char* found = nullptr;
        // Following sibling links keeps the search to direct children of the root, so the fields
        // inside "inner" or "point" cannot match. A negative index ends the chain.
        for (int child = tree.FirstChild(root); child >= 0; child = tree.NextSibling(static_cast<size_t>(child)))
        {
            if (std::string(tree.FieldName(static_cast<size_t>(child))) == c.field)
                found = tree.TypeName(static_cast<size_t>(child));
        }
        ASSERT_NE(found, nullptr) << c.field;
        EXPECT_STREQ(found, c.type) << c.field;
    }
}

namespace
{
// Never reset, so the exact count expected below holds because that test runs its commands in a
// fresh process.
int gIntFieldsSeen = 0;
void CountIntField(const TransferCommand&, TransferArguments&)
{
    ++gIntFieldsSeen;
}

int gFillerCalls = 0;
void CountFiller(ScriptingClassPtr, ClassSerializationCache&)
{
    ++gFillerCalls;
}
}

// A class cache keeps every list added to it, so the kind is added to a cache
// in a fresh process, where no earlier run has left a list for it.
TEST_F(CommandLists, KindsRegisteredLaterBuildTheirListsFromTheirOwnRows)
{
    const auto addTheKind = [] {
        constexpr TransferKindId kConfigData{kTransferKindConfigData, 0};
        EXPECT_EQ(GetTransferKindTable(kConfigData), nullptr);
        TransferKindTable table;
        // The reference points into the table's rows, so it must be filled before another row is
        // added, which could move them.
        TransferKindRow& row = table.rows.emplace_back();
        row.klass = ScriptingClassFromName(ScriptingGetCorlib(), "System", "Int32");
        row.single = row.array = &CountIntField;
        // The registry keeps the pointer rather than a copy, as the next check shows. The table is
        // a local variable, so it has to be unregistered before it goes out of scope.
        RegisterTransferKind(kTransferKindConfigData, &table);
        ASSERT_EQ(GetTransferKindTable(kConfigData), &table);

        ClassSerializationCache* cache = GetClassSerializationCache(Before::StaticClass());
        // Getting the cache does not build a list for the new kind, although the kind is already
        // registered. AddKindCommandList does that.
        ASSERT_EQ(GetCachedCommandList(*cache, kConfigData), nullptr);
        AddKindCommandList(kConfigData, Before::StaticClass(), *cache);
        const TransferCommandList* commands = GetCachedCommandList(*cache, kConfigData);
        ASSERT_NE(commands, nullptr);
        // Only the rows the kind has: the int fields (not the string, array or class).
        EXPECT_EQ(TopLevelNames(*commands), (std::vector<std::string>{"kept", "removed", "toFloat", "toString", "toArray"}));
        // Default arguments are enough here because CountIntField looks at neither of its
        // parameters.
        TransferArguments arguments;
        RunTransferCommands({commands->begin(), commands->end()}, arguments);
        EXPECT_EQ(gIntFieldsSeen, 5);
        RegisterTransferKind(kTransferKindConfigData, nullptr);
    };
    // In this style the child process starts the test program anew instead of going on from a
    // fork, so it has none of the caches filled by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failed ASSERT in the lambda just leaves the lambda, and failures in the child are not seen
    // by the parent. The exit code carries them over: 1 after any failure, which does not match
    // the expected 0.
    EXPECT_EXIT(
        {
            addTheKind();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A kind registered later adds its list to caches that other threads are
// already reading (under ThreadSanitizer a data race fails this).
TEST_F(CommandLists, AddingAKindListWhileAnotherThreadAsksForReferencesIsSafe)
{
    constexpr TransferKindId kConfigData{kTransferKindConfigData, 0};
    TransferKindTable table;
    TransferKindRow& row = table.rows.emplace_back();
    row.klass = ScriptingClassFromName(ScriptingGetCorlib(), "System", "Int32");
    row.single = row.array = &CountIntField;
    RegisterTransferKind(kTransferKindConfigData, &table);
    ScriptingClassPtr klass = Before::StaticClass();
    ClassSerializationCache* cache = GetClassSerializationCache(klass);
    ASSERT_NE(cache, nullptr);
    const bool hadReferences = ClassHasManagedReferences(klass);

    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    // A plain bool is enough: the asker thread alone writes it while running, and the test reads
    // it after join.
    bool sawChange = false;
    std::thread asker([&] {
        started = true;
        while (!done)
            sawChange |= ClassHasManagedReferences(klass) != hadReferences;
    });
    // Without this wait all the additions could be over before the asker makes its first call, and
    // nothing would overlap.
    while (!started)
        std::this_thread::yield();
    // Repeating the addition gives the two threads more chances to meet inside the cache.
    for (int i = 0; i < 20; ++i)
        AddKindCommandList(kConfigData, klass, *cache);
    done = true;
    asker.join();
    // The table is local to this test, so the kind must not stay registered after it returns.
    RegisterTransferKind(kTransferKindConfigData, nullptr);
    EXPECT_FALSE(sawChange);
}

TEST_F(CommandLists, FillersRunOnceForEachNewCacheInTheOrderAdded)
{
    // Classes no other test transfers, so their caches are new here.
    AddClassCacheFiller(&CountFiller);
    // Adding the same filler again has no effect. Of the three requests below, the first creates a
    // cache and calls it, the second finds that cache, and the third comes after the removal,
    // which leaves one call in total.
    AddClassCacheFiller(&CountFiller);
    GetClassSerializationCache(ZerozaEngine::WaitForSeconds::StaticClass());
    GetClassSerializationCache(ZerozaEngine::WaitForSeconds::StaticClass());
    RemoveClassCacheFiller(&CountFiller);
    GetClassSerializationCache(ZerozaEngine::WaitForFixedUpdate::StaticClass());
    EXPECT_EQ(gFillerCalls, 1);
}

// A multidimensional array is not stored, nor is an array of them: each pass
// would otherwise move the field's array reference as its element type (an
// int, an Inner object's fields).
TEST_F(CommandLists, MultidimensionalArraysAreNotStored)
{
    const std::vector<std::string> expected = {"before", "after"};
    for (uint8_t kind : {kTransferKindStreamedWrite, kTransferKindStreamedRead, kTransferKindSafeRead, kTransferKindTypeTree,
                         kTransferKindRemapPPtr})
    {
        const TransferCommandList* commands = GetCachedCommandList(Grids::StaticClass(), {kind, 0});
        ASSERT_NE(commands, nullptr) << int(kind);
        EXPECT_EQ(TopLevelNames(*commands), expected) << int(kind);
    }

    auto* source = rt::New<Grids>();
    source->before = 3;
    // One-dimensional int arrays do for all three fields: what matters is that the fields are not
    // null, so a pass that wrongly handled them would have something to move.
    source->numbers = rt::Array<int32_t>::New(2).get();
    source->inners = rt::Array<int32_t>::New(2).get();
    source->rows = rt::Array<int32_t>::New(2).get();
    source->after = 4;
    const StoredObject stored = Write(source, Grids::StaticClass());
    // The streamed read takes the bytes in order without a type tree, the other one matches fields
    // by name. Stray bytes written for the arrays would therefore shift "after" in the streamed
    // read.
    for (bool safe : {false, true})
    {
        auto* target = rt::New<Grids>();
        // These arrays have one element where the source has two, and the checks compare pointers,
        // so replacing, clearing or overwriting a reference would show.
        System::Array* const held[] = {rt::Array<int32_t>::New(1).get(), rt::Array<int32_t>::New(1).get(),
                                       rt::Array<int32_t>::New(1).get()};
        target->numbers = held[0];
        target->inners = held[1];
        target->rows = held[2];
        const bool read = safe ? ReadSafe(target, Grids::StaticClass(), stored.tree, stored.data)
                               : ReadStreamed(target, Grids::StaticClass(), stored.data);
        EXPECT_TRUE(read) << safe << AllLogs();
        EXPECT_EQ(target->before, 3) << safe;
        EXPECT_EQ(target->numbers, held[0]) << safe;
        EXPECT_EQ(target->inners, held[1]) << safe;
        EXPECT_EQ(target->rows, held[2]) << safe;
        EXPECT_EQ(target->after, 4) << safe;
    }
}
