/*
 * Interns shader property names and checks the number each text gets, through native text and
 * through managed strings. A name's number lives in a table shared by the whole process, so equal
 * texts must give equal numbers whichever object or thread asks. Tests that tear the table down or
 * start the scripting runtime do so in a death-test child and report through its exit code, which
 * leaves the parent process as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/shaders/FastPropertyName.h"
#include "bindings/routines/ScriptingPropertyIndex.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
    // A fresh object is used for each call, so two equal results must come from the shared table
    // and not from something the object remembered.
    int32_t IndexOf(const char* text)
    {
        FastPropertyName name;
        name.Init(text);
        return name.index;
    }

    class FastPropertyNameTest : public ::testing::Test
    {
    protected:
        // In this style the child runs the test binary anew up to the death test instead of
        // carrying on from a bare fork, which matters in a process that also starts threads.
        void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    };
}

TEST_F(FastPropertyNameTest, TextsAreInternedOnceAndNamedBack)
{
    ASSERT_TRUE(IsPropertyNameTableCreated());
    EXPECT_EQ(IndexOf(""), 0);
    EXPECT_EQ(IndexOf("<noninit>"), -1);
    const int32_t color = IndexOf("_InternTestColor");
    const int32_t texture = IndexOf("_InternTestTexture");
    EXPECT_GT(color, 0);
    EXPECT_NE(color, texture);
    EXPECT_EQ(IndexOf("_InternTestColor"), color);
    EXPECT_NE(IndexOf("_interntestcolor"), color) << "names are case-sensitive";

    FastPropertyName name;
    name.index = texture;
    EXPECT_STREQ(name.GetName(), "_InternTestTexture");
    // Numbers without a name must read back as the placeholder text. The cast makes the last one
    // negative, -1073741798, so both signs are covered.
    for (int32_t index : { -1, 0x3FFFFFFF, static_cast<int32_t>(0xC000001A) })
    {
        name.index = index;
        EXPECT_STREQ(name.GetName(), "<noninit>") << index;
    }
}

TEST_F(FastPropertyNameTest, ThreadsInterningTheSameNamesAgree)
{
    constexpr int kThreads = 4;
    constexpr int kNames = 200;
    // seen[t][i]: the number thread t got for name i; each thread starts at another name.
    std::vector<std::vector<int32_t>> seen(kThreads, std::vector<int32_t>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&seen, t] {
            for (int k = 0; k < kNames; ++k)
            {
                // With t = 1 the thread starts at name 50 and wraps to name 0 at k = 150, so each
                // thread still covers all 200 names while the first requests for a name come from
                // different threads.
                const int i = (k + t * 50) % kNames;
                // No lock is needed here: the vectors have their full size before the threads
                // start, and each thread writes to its own row.
                seen[t][i] = IndexOf(("_Concurrent" + std::to_string(i)).c_str());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<int32_t> distinct;
    for (int i = 0; i < kNames; ++i)
    {
        const int32_t expected = IndexOf(("_Concurrent" + std::to_string(i)).c_str());
        distinct.push_back(expected);
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(seen[t][i], expected) << "thread " << t << " name " << i;
    }
    // std::unique drops only neighbouring duplicates, so the numbers must be sorted first; it
    // returns the end iterator just when nothing was dropped.
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "every name has its own number";
}

TEST_F(FastPropertyNameTest, NamesFromBeforeTheTableGetTheirNumbersWhenItIsCreated)
{
    // Init runs while the table is gone and leaves -1. The initialize callbacks then write the
    // number into that same object, which must still exist at its address; being static, it does.
    EXPECT_EXIT(
        {
            ExecuteCleanupCallbacks();
            static FastPropertyName early;
            early.Init("_EarlyName");
            const bool queued = early.index == -1 && !IsPropertyNameTableCreated();
            ExecuteInitializeCallbacks();
            std::exit(queued && early.index > 0 && std::string(early.GetName()) == "_EarlyName" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FastPropertyNameTest, ManagedStringsGiveTheIndexOfTheirText)
{
    // Exit code 2 means the runtime did not start, 1 that an index was wrong. A null pointer and a
    // pointer to a null string both give -1, and two separately created strings with equal text
    // share one index.
    EXPECT_EXIT(
        {
            const char* argv[] = { "" };
            if (InitializeScriptingRuntime(core::string("Managed"), core::string("Managed"), 1, argv) != 1)
                std::exit(2);
            const ScriptingStringPtr none = nullptr;
            const ScriptingStringPtr empty = ScriptingStringNew("");
            const ScriptingStringPtr first = ScriptingStringNew("_MainTex");
            const ScriptingStringPtr second = ScriptingStringNew("_MainTex");
            const ScriptingStringPtr uninitialized = ScriptingStringNew("<noninit>");
            const bool ok = PropertyIndexFromScriptingString(nullptr) == -1 &&
                            PropertyIndexFromScriptingString(&none) == -1 &&
                            PropertyIndexFromScriptingString(&empty) == 0 &&
                            PropertyIndexFromScriptingString(&empty) == 0 &&
                            PropertyIndexFromScriptingString(&first) == PropertyIndexFromScriptingString(&second) &&
                            PropertyIndexFromScriptingString(&first) > 0 &&
                            PropertyIndexFromScriptingString(&uninitialized) == -1;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
