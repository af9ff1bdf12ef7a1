/*
 * Checks how keyword names become stable indices and how those indices drive the enabled bits of a
 * set. A space starts with 52 builtin names and gives each new name the next index; sets sized
 * earlier read later indices as clear and grow when one is enabled. The first tests use a space of
 * their own, while the GlobalShaderKeywords ones share the process-wide space, whose names persist
 * between tests. There a new name also triggers remap callbacks, shaders first and compute shaders
 * second. Several tests add names from other threads, relying on the space's own locking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderKeywords.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "graphics/shaders/ShaderKeywordSpace.h"

namespace
{
    constexpr MemLabelId kLabel = MemLabelId::Shader;
}

TEST(ShaderKeywordSpace, BuiltinKeywordsHoldTheirFixedIndices)
{
    ShaderKeywordSpace space;
    // The last three rows are misses: an unknown name, a name in the wrong case and an empty one
    // give the same not-found value.
    const struct
    {
        const char* name;
        uint32_t index;
    } cases[] = {
        { "SPOT", 0 },
        { "SHADOWS_SCREEN", 6 },
        { "INSTANCING_ON", 25 },
        { "ZEROZA_SINGLE_PASS_STEREO", 28 },
        { "STEREO_CUBEMAP_RENDER_ON", 32 },
        { "_WINDQUALITY_PALM", 49 },
        { "VFX_SORT_USE_ELEMENT_COUNT_BUFFER", 51 },
        { "NOT_A_KEYWORD", 0xFFFFFFFFu },
        { "spot", 0xFFFFFFFFu },
        { "", 0xFFFFFFFFu },
    };
    for (const auto& c : cases)
        EXPECT_EQ(space.FindKeyword(c.name), c.index) << c.name;
    // The failed lookups above must not have added their names.
    EXPECT_EQ(space.GetKeywordCount(), kBuiltinKeywordCount);
    EXPECT_EQ(kBuiltinKeywordCount, 52u);

    // Every builtin name is found at its own index: the enumeration and the table agree.
    for (uint32_t i = 0; i < kBuiltinKeywordCount; ++i)
        EXPECT_EQ(space.FindKeyword(GetBuiltinKeywordName(i)), i) << std::string(GetBuiltinKeywordName(i));
}

TEST(ShaderKeywordSpace, NewNamesTakeTheNextIndexOnceAndGrowTheGivenSet)
{
    ShaderKeywordSpace space;
    ShaderKeywordSet set(&space, kLabel);
    ASSERT_EQ(set.GetBitCount(), 52u);

    // Passing the set grows it along with the space, so index 52 has a bit to use. Asking again
    // returns the same index and grows nothing.
    EXPECT_EQ(space.FindOrAddKeyword("_CUSTOM_A", &set), 52u);
    EXPECT_EQ(set.GetBitCount(), 53u);
    EXPECT_EQ(space.FindOrAddKeyword("_CUSTOM_A", &set), 52u);
    EXPECT_EQ(set.GetBitCount(), 53u);
    EXPECT_EQ(space.GetKeywordCount(), 53u);

    // Without a set only the space grows; a view that is not NUL-terminated names its prefix.
    const char text[] = "_CUSTOM_BXYZ";
    // The first 9 characters are _CUSTOM_B. The view's length has to be respected, or the whole of
    // text would be added instead.
    EXPECT_EQ(space.FindOrAddKeyword(core::string_ref(text, 9)), 53u);
    // The space now knows 54 keywords while the set still holds 53 bits, which is allowed.
    EXPECT_EQ(set.GetBitCount(), 53u);
    EXPECT_EQ(space.FindKeyword("_CUSTOM_B"), 53u);
    EXPECT_EQ(space.FindKeyword(text), ShaderKeywordSpace::kNotFound);

    // The list is the space's own array, not a copy, so it is read only between the lock and the
    // unlock.
    const dynamic_array<core::string>& names = space.LockKeywordNames();
    ASSERT_EQ(names.size(), 54u);
    EXPECT_EQ(names[0], "SPOT");
    EXPECT_EQ(names[53], "_CUSTOM_B");
    space.UnlockKeywordNames();
}

TEST(ShaderKeywordSpace, ManyLongAndShortNamesSurviveTheTablesAndArraysGrowing)
{
    ShaderKeywordSpace space;
    for (int i = 0; i < 1500; ++i)
    {
        // Odd numbers give short names and even ones long names, so both ways of holding text are
        // moved when the arrays grow.
        const std::string name = (i % 2 ? "K" : "A_KEYWORD_NAME_LONGER_THAN_THE_IN_PLACE_TEXT_") + std::to_string(i);
        ASSERT_EQ(space.FindOrAddKeyword(std::string_view(name)), 52u + i);
    }
    // Looks the names up after the last growth. The asserts in the first loop cover a name just as
    // it is added, not whether it is still found later.
    for (int i = 0; i < 1500; ++i)
    {
        const std::string name = (i % 2 ? "K" : "A_KEYWORD_NAME_LONGER_THAN_THE_IN_PLACE_TEXT_") + std::to_string(i);
        ASSERT_EQ(space.FindKeyword(std::string_view(name)), 52u + i);
    }
}

TEST(ShaderKeywordSpace, GuardedOperationsIgnoreIndicesBeyondTheKeywordCount)
{
    ShaderKeywordSpace space;
    ShaderKeywordSet set(&space, kLabel);
    const uint32_t count = space.GetKeywordCount();

    // count is the first index without a keyword. Enabling it must neither set a bit nor grow the
    // set.
    space.EnableKeyword(count, set);
    EXPECT_FALSE(space.IsKeywordEnabled(count, set));
    EXPECT_EQ(set.GetBitCount(), count);
    // Comparing with a new set shows that no word changed, which IsKeywordEnabled alone would hide
    // for an index it rejects.
    EXPECT_FALSE(ShaderKeywordSet::NotEqual(set, ShaderKeywordSet(&space, kLabel)));

    space.EnableKeyword(kKeywordShadowsScreen, set);
    space.SetKeyword(kKeywordFogLinear, true, set);
    EXPECT_TRUE(space.IsKeywordEnabled(kKeywordShadowsScreen, set));
    EXPECT_TRUE(space.IsKeywordEnabled("FOG_LINEAR", set));
    EXPECT_FALSE(space.IsKeywordEnabled("FOG_EXP", set));
    EXPECT_FALSE(space.IsKeywordEnabled("ABSENT", set));

    space.DisableKeyword("SHADOWS_SCREEN", set);
    // An unknown name is ignored and is not added to the space.
    space.DisableKeyword("ABSENT", set);
    space.SetKeyword(kKeywordFogLinear, false, set);
    EXPECT_FALSE(space.IsKeywordEnabled(kKeywordShadowsScreen, set));
    EXPECT_FALSE(space.IsKeywordEnabled(kKeywordFogLinear, set));
}

TEST(ShaderKeywordSpace, SetsSizedBeforeAKeywordWasAddedReadItClearAndGrowToEnableIt)
{
    ShaderKeywordSpace space;
    // Made before the keyword exists, so its 52 bits end just short of index 52.
    ShaderKeywordSet early(&space, kLabel);
    const uint32_t index = space.FindOrAddKeyword("_LATE_KEYWORD");
    ASSERT_EQ(early.GetBitCount(), 52u);

    EXPECT_FALSE(space.IsKeywordEnabled(index, early));
    // A bit beyond the end already reads as clear, so disabling it has no reason to grow the set.
    space.DisableKeyword(index, early);
    EXPECT_EQ(early.GetBitCount(), 52u);
    space.EnableKeyword(index, early);
    // Enabling is what needs storage: index 52 takes the set to 53 bits.
    EXPECT_EQ(early.GetBitCount(), index + 1u);
    EXPECT_TRUE(space.IsKeywordEnabled(index, early));
}

TEST(ShaderKeywordSpace, ThreadsAddingTheSameNamesGetOneIndexPerName)
{
    ShaderKeywordSpace space;
    ShaderKeywordSet set(&space, kLabel);
    constexpr int kThreads = 4;
    constexpr int kNames = 200;
    // Sized before the threads start, so each thread appends to its own inner vector and no lock
    // is needed for the results.
    std::vector<std::vector<uint32_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i)
            {
                const std::string name = "_SHARED_" + std::to_string(i);
                const uint32_t index = space.FindOrAddKeyword(std::string_view(name));
                // The threads share one set, so a bit lost between two of them shows up in the
                // last loop of the test.
                space.EnableKeyword(index, set);
                seen[t].push_back(index);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    // Four threads ask for the same 200 names, so 800 requests may add no more than 200 keywords.
    EXPECT_EQ(space.GetKeywordCount(), 52u + kNames);
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    for (int i = 0; i < kNames; ++i)
        EXPECT_TRUE(space.IsKeywordEnabled(seen[0][i], set));
}

namespace
{
    // Works on the process-wide space: names are unique to each test.
    class GlobalShaderKeywordsTest : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite() { InitGlobalShaderKeywordSpace(); }
        // Runs after a failed test as well, so no callback stays installed that writes to a
        // finished test's data.
        void TearDown() override { SetGlobalKeywordRemapFunctions(nullptr, nullptr); }

        ShaderKeywordSpace& Space() { return *GetGlobalShaderKeywordSpace(); }
    };

    // Kept outside the tests because the callbacks are lambdas without captures and can reach only
    // static data.
    std::vector<std::string> s_RemapCalls;

    // Names stay in the process-wide space: a test that needs a name to be new
    // takes one no earlier run of it added.
    std::string NewKeywordName(const std::string& base)
    {
        // The counter lives as long as the process, so a repeated run gets a new suffix and its
        // name is new again.
        static int s_Runs = 0;
        return base + "_" + std::to_string(s_Runs++);
    }
}

TEST_F(GlobalShaderKeywordsTest, EnumerationsListNamesWithTheirIndicesInIndexOrder)
{
    ShaderKeywordSet set(&Space(), kLabel);
    const uint32_t custom = Space().FindOrAddKeyword("_ENUMERATION_TEST", &set);
    Space().EnableKeyword(custom, set);
    // POINT is enabled before SPOT, yet the list must start with SPOT: order follows the index, 0
    // before 3, not the order of enabling.
    Space().EnableKeyword(kKeywordPoint, set);
    Space().EnableKeyword(kKeywordSpot, set);

    const dynamic_array<GlobalKeyword> enabled = GetEnabledGlobalKeywords(set);
    ASSERT_EQ(enabled.size(), 3u);
    EXPECT_EQ(enabled[0].name, "SPOT");
    EXPECT_EQ(enabled[0].index, 0u);
    EXPECT_EQ(enabled[1].name, "POINT");
    EXPECT_EQ(enabled[1].index, 3u);
    EXPECT_EQ(enabled[2].name, "_ENUMERATION_TEST");
    EXPECT_EQ(enabled[2].index, custom);

    const dynamic_array<GlobalKeyword> all = GetAllGlobalKeywords();
    // Other tests may have added names already, so the expected size is read from the space and
    // not written as a number.
    ASSERT_EQ(all.size(), Space().GetKeywordCount());
    for (size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_EQ(all[i].index, i);
        EXPECT_EQ(Space().FindKeyword(all[i].name), i);
    }
}

TEST_F(GlobalShaderKeywordsTest, NewGlobalKeywordsRemapShadersThenComputeShadersOnce)
{
    // The newest name is last in the list each callback gets, so back() shows that it was added
    // before the remapping ran.
    SetGlobalKeywordRemapFunctions(
        [](const dynamic_array<core::string>& names) { s_RemapCalls.push_back("shaders " + std::string(names.back().view())); },
        [](const dynamic_array<core::string>& names) { s_RemapCalls.push_back("compute " + std::string(names.back().view())); });
    s_RemapCalls.clear();
    ShaderKeywordSet set(&Space(), kLabel);
    const std::string remapped = NewKeywordName("_REMAP_TEST");

    EnableGlobalKeywordByName(std::string_view(remapped), set);
    const uint32_t index = Space().FindKeyword(std::string_view(remapped));
    ASSERT_NE(index, ShaderKeywordSpace::kNotFound);
    EXPECT_TRUE(Space().IsKeywordEnabled(index, set));
    EXPECT_EQ(s_RemapCalls, (std::vector<std::string>{ "shaders " + remapped, "compute " + remapped }));

    // Known names neither add nor remap.
    EXPECT_EQ(CreateGlobalKeyword(std::string_view(remapped), set), index);
    // SPOT is builtin, so it is enabled in the set with no callback, and the count stays at two.
    EnableGlobalKeywordByName("SPOT", set);
    EXPECT_EQ(s_RemapCalls.size(), 2u);
    EXPECT_TRUE(Space().IsKeywordEnabled(kKeywordSpot, set));

    // Creating does not enable.
    const uint32_t created = CreateGlobalKeyword(std::string_view(NewKeywordName("_CREATED_ONLY")), set);
    // One more new name adds one shader call and one compute call to the earlier two.
    EXPECT_EQ(s_RemapCalls.size(), 4u);
    EXPECT_FALSE(Space().IsKeywordEnabled(created, set));
}

TEST_F(GlobalShaderKeywordsTest, EachNewKeywordCopiesOnlyTheNamesAddedSinceTheLastRemap)
{
    // Script may create thousands one at a time: copying the whole space for each is quadratic.
    std::vector<std::string> lastSeen;
    // A static pointer lets the lambda, which captures nothing, write to this test's local vector.
    static std::vector<std::string>* s_LastSeen = nullptr;
    s_LastSeen = &lastSeen;
    SetGlobalKeywordRemapFunctions(
        [](const dynamic_array<core::string>& names) {
            s_LastSeen->clear();
            for (const core::string& name : names)
                s_LastSeen->emplace_back(name.view());
        },
        nullptr);
    ShaderKeywordSet set(&Space(), kLabel);
    // The first creation copies whatever names earlier tests left uncopied. Counting starts after
    // it, so the difference covers this loop alone.
    CreateGlobalKeyword(std::string_view(NewKeywordName("_COPY_COUNT_FIRST")), set);
    const uint64_t before = GetRemapCopiedNameCount();
    constexpr uint64_t kAdded = 500;
    for (uint64_t i = 0; i < kAdded; ++i)
        CreateGlobalKeyword(std::string_view(NewKeywordName("_COPY_COUNT")), set);
    // One copy per addition. Copying the whole space each time would take more than 500 * 52 =
    // 26000.
    EXPECT_EQ(GetRemapCopiedNameCount() - before, kAdded);

    // The remapping still sees every name, in index order.
    const uint32_t count = Space().GetKeywordCount();
    ASSERT_EQ(lastSeen.size(), count);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Stops at the first mismatch, since one shifted name would make the ones after it fail
        // too.
        if (Space().FindKeyword(std::string_view(lastSeen[i])) != i)
        {
            ADD_FAILURE() << "name " << i << " is " << lastSeen[i];
            break;
        }
    }
    // lastSeen is about to go out of scope, so the static pointer must not keep its address.
    s_LastSeen = nullptr;
}

TEST_F(GlobalShaderKeywordsTest, EnabledKeywordsCanBeListedWhileOtherThreadsAddAndEnableKeywords)
{
    ShaderKeywordSet set(&Space(), kLabel);
    // One bit is set before the writer starts, so the first listing already has an entry.
    Space().EnableKeyword(kKeywordSpot, set);
    // Enough names to take the set through about nine more words while it is being listed.
    constexpr int kNames = 600;
    std::atomic<bool> done{ false };
    // Each addition grows the set's words under the space's write lock.
    std::thread writer([&] {
        for (int i = 0; i < kNames; ++i)
            EnableGlobalKeywordByName(std::string_view("_LISTED_WHILE_ADDED_" + std::to_string(i)), set);
        done.store(true);
    });

    // Results are gathered in flags and checked after the join. Leaving the test early with the
    // thread still joinable would end the program.
    bool ordered = true;
    bool named = true;
    // The body runs before the flag is read, so at least one listing happens even if the writer
    // finishes first.
    do
    {
        const dynamic_array<GlobalKeyword> enabled = GetEnabledGlobalKeywords(set);
        for (size_t i = 0; i < enabled.size(); ++i)
        {
            // Indices must rise strictly, which rules out duplicates as well as disorder.
            ordered = ordered && (i == 0 || enabled[i - 1].index < enabled[i].index);
            named = named && Space().FindKeyword(enabled[i].name) == enabled[i].index;
        }
    } while (!done.load());
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(named);
    // The 600 added names plus SPOT: no enabled bit was lost while the words grew.
    EXPECT_EQ(GetEnabledGlobalKeywords(set).size(), kNames + 1u);
}

// Runs cleanup and then initialization in a child process, because doing it here would remove the
// space that the other tests share. The child exits with 0 if the space was gone after cleanup and
// came back with just the 52 builtin keywords.
TEST(GlobalShaderKeywordSpace, ExistsFromTheShaderModuleStartUpToItsCleanUp)
{
    // This style starts the test program afresh for the child instead of continuing from a fork,
    // which matters when other tests have used threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ExecuteCleanupCallbacks();
            const bool goneAfterCleanup = GetGlobalShaderKeywordSpace() == nullptr && GetAllGlobalKeywords().empty();
            ExecuteInitializeCallbacks();
            ShaderKeywordSpace* space = GetGlobalShaderKeywordSpace();
            std::exit(goneAfterCleanup && space != nullptr && space->GetKeywordCount() == 52u ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
