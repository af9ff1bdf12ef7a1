/*
 * Checks how texts turn into 32-bit property names and back, through a table shared by the whole
 * process. Builtin texts get fixed values with a tag in the top two bits, and other texts get the
 * next free positive number. The suite set-up creates the table once, and it lives on across
 * tests, so tests that need an unseen text ask for a fresh one. Tests that must tear the table
 * down run in a child process, which reports through its exit code. Hash lookups, start-up queuing
 * and races between threads go through the same table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/FastPropertyName.h"

namespace
{
    // Writes the raw bits straight into the index without a table lookup, so tests can build
    // values that no text maps to.
    FastPropertyName NameWithValue(uint32_t value)
    {
        FastPropertyName name;
        name.index = static_cast<int32_t>(value);
        return name;
    }

    // A text no earlier test (or earlier repetition) has interned.
    std::string FreshText(const char* stem)
    {
        // The counter is shared by all stems and never restarts in a process, so two calls never
        // give the same text: "_Newest#0" may be followed by "_Race#1".
        static std::atomic<int> s_Counter{ 0 };
        return std::string(stem) + "#" + std::to_string(s_Counter++);
    }

    class FastPropertyNameTest : public ::testing::Test
    {
    protected:
        // Calling this again when the suite is repeated keeps the existing table, so numbers
        // handed out earlier stay taken.
        static void SetUpTestSuite() { InitPropertyNameTable(); }
        // In this style the child runs the test binary afresh instead of going on from a fork, so
        // it passes through the suite set-up and starts with a table.
        void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    };

    // Counts a failed check inside a child process, where gtest assertions are not reported.
    int s_ChildFailures = 0;
    // A failure is counted and the child carries on, so one run prints every failed check. The
    // count becomes the exit code, and the parent expects 0.
    void ChildCheck(bool condition, const char* what)
    {
        if (!condition)
        {
            std::fprintf(stderr, "failed: %s\n", what);
            ++s_ChildFailures;
        }
    }
}

TEST_F(FastPropertyNameTest, TextsGetTheirTaggedOrInternedValueAndNameBack)
{
    // The name read back differs from the text where the text is an alias, so both are listed.
    struct Case
    {
        const char* text;
        uint32_t value;
        const char* name;
    };
    // The top two bits are the tag and the low 30 the index: 0x4000004B is tag 1 (vector) with
    // index 75, 0x80000006 is tag 2 (matrix) with index 6, and 0xC0000019 is tag 3 (texture) with
    // index 25.
    const Case cases[] = {
        { "<noninit>", 0xFFFFFFFFu, "<noninit>" },
        { "", 0, "" },
        { "_Time", 0x4000004Bu, "_Time" },
        { "glstate_light1_position", 0x40000009u, "zeroza_LightPosition1" },
        { "zeroza_LightColor", 0x40000000u, "zeroza_LightColor0" },
        { "zeroza_HalfStereoSeparation", 0x40000078u, "zeroza_HalfStereoSeparation" },
        { "zeroza_WorldToShadow", 0x80000006u, "zeroza_WorldToShadow0" },
        { "_World2Shadow", 0x80000006u, "zeroza_WorldToShadow0" },
        { "zeroza_MatrixPreviousMI", 0x80000014u, "zeroza_MatrixPreviousMI" },
        { "white", 0xC0000000u, "white" },
        { "zeroza_ProbeVolumeSH", 0xC0000019u, "zeroza_ProbeVolumeSH" },
    };
    for (const Case& c : cases)
    {
        // The second pass looks up a text that is already known and must get the same value.
        for (int pass = 0; pass < 2; ++pass)
        {
            const FastPropertyName name(c.text);
            EXPECT_EQ(static_cast<uint32_t>(name.index), c.value) << c.text << " pass " << pass;
            EXPECT_STREQ(name.GetName(), c.name) << c.text;
        }
    }
}

TEST_F(FastPropertyNameTest, OtherTextsAreInternedOnce)
{
    const FastPropertyName objectToWorld("zeroza_ObjectToWorld");
    const FastPropertyName legacy("_Object2World");
    const FastPropertyName lowerCase("_object2world");
    for (const FastPropertyName& name : { objectToWorld, legacy, lowerCase })
    {
        EXPECT_GT(name.index, 0) << name.GetName();
        // A positive index alone does not prove a plain name, because builtin vectors such as
        // 0x40000000 are positive too. The tag has to be 0 as well.
        EXPECT_EQ(name.Tag(), 0u) << name.GetName();
        EXPECT_FALSE(name.IsBuiltin()) << name.GetName();
    }
    // Unlike "_World2Shadow", this older spelling is no alias: it gets its own number and reads
    // back as written.
    EXPECT_NE(objectToWorld, legacy);
    EXPECT_NE(legacy, lowerCase) << "names are case-sensitive";
    EXPECT_STREQ(objectToWorld.GetName(), "zeroza_ObjectToWorld");
    EXPECT_STREQ(legacy.GetName(), "_Object2World");

    // The table keeps its own copy of the text.
    std::string text = "_InternedFromATemporary";
    const FastPropertyName fromTemporary(text.c_str());
    // Overwrites the characters at the same length, so a table that had kept the pointer would now
    // read a row of x.
    text.assign(text.size(), 'x');
    EXPECT_STREQ(fromTemporary.GetName(), "_InternedFromATemporary");
    EXPECT_EQ(FastPropertyName("_InternedFromATemporary"), fromTemporary);
}

TEST_F(FastPropertyNameTest, ValuesNoNameHasReadAsUninitialised)
{
    // A fresh text takes the highest number so far, which makes the next one the first unused
    // plain value. Nothing may be interned between here and the loop.
    const FastPropertyName largest(FreshText("_Newest").c_str());
    // Each tag is tried just past its last name and at the end of its range: vectors end at index
    // 0x78, matrices at 0x14 and textures at 0x19. The texture range stops at 0xFFFFFFFE, as all
    // ones is the uninitialised value itself.
    const uint32_t values[] = {
        0xFFFFFFFFu,
        0x40000079u, 0x7FFFFFFFu,
        0x80000015u, 0xBFFFFFFFu,
        0xC000001Au, 0xFFFFFFFEu,
        static_cast<uint32_t>(largest.index) + 1, 0x3FFFFFFFu,
    };
    for (uint32_t value : values)
        EXPECT_STREQ(NameWithValue(value).GetName(), "<noninit>") << std::hex << value;
}

TEST_F(FastPropertyNameTest, KindQueriesSeparateTheTags)
{
    struct Case
    {
        uint32_t value;
        bool builtin, vector, matrix, texture;
        int32_t builtinIndex;
    };
    // All ones carries the texture tag in its top bits, yet it must answer no to each kind query.
    // BuiltinIndex only masks off the tag, so it gives 0x3FFFFFFF there and 75 for 0x4000004B.
    const Case cases[] = {
        { 0xFFFFFFFFu, false, false, false, false, 0x3FFFFFFF },
        { 0x00000005u, false, false, false, false, 5 },
        { 0x4000004Bu, true, true, false, false, 75 },
        { 0x80000006u, true, false, true, false, 6 },
        { 0xC0000000u, true, false, false, true, 0 },
    };
    for (const Case& c : cases)
    {
        const FastPropertyName name = NameWithValue(c.value);
        EXPECT_EQ(name.IsBuiltin(), c.builtin) << std::hex << c.value;
        EXPECT_EQ(name.IsBuiltinVector(), c.vector) << std::hex << c.value;
        EXPECT_EQ(name.IsBuiltinMatrix(), c.matrix) << std::hex << c.value;
        EXPECT_EQ(name.IsBuiltinTexture(), c.texture) << std::hex << c.value;
        EXPECT_EQ(name.BuiltinIndex(), c.builtinIndex) << std::hex << c.value;
    }
    // The order is that of signed numbers: all ones is -1 and sorts before the empty name at 0.
    EXPECT_LT(NameWithValue(0xFFFFFFFFu), NameWithValue(0));
    EXPECT_LT(NameWithValue(1), NameWithValue(2));
}

TEST_F(FastPropertyNameTest, Hash28IsTheMaskedCrc32)
{
    struct Case
    {
        const char* text;
        uint32_t hash;
    };
    // CRC-32 check values: "" 0x00000000, "a" 0xE8B7BE43, "123456789" 0xCBF43926.
    const Case cases[] = {
        { "", 0x00000000u },
        { "a", 0x08B7BE43u },
        { "123456789", 0x0BF43926u },
    };
    // The mask drops the top four bits, so 0xE8B7BE43 becomes 0x08B7BE43.
    for (const Case& c : cases)
        EXPECT_EQ(PropertyNameToHash28(c.text), c.hash) << c.text;
}

TEST_F(FastPropertyNameTest, Hash28FindsKnownNamesOnly)
{
    // The text has to be new, because the first lookup below must miss.
    const std::string fresh = FreshText("_FoundByHashOnceInterned");
    const char* text = fresh.c_str();
    const uint32_t hash = PropertyNameToHash28(text);
    FastPropertyName byHash;
    // Starting from 3 shows that a miss writes -1 and does not leave the old index in place.
    byHash.index = 3;
    byHash.InitFromHash28(hash);
    EXPECT_EQ(byHash.index, -1) << "not interned yet";

    const FastPropertyName interned(text);
    for (int pass = 0; pass < 2; ++pass)
    {
        byHash.InitFromHash28(hash);
        EXPECT_EQ(byHash, interned) << "pass " << pass;
    }

    // The alias is found by the hash of the text that was looked up, although its name reads back
    // as "zeroza_LightPosition1".
    const FastPropertyName alias("glstate_light1_position");
    byHash.InitFromHash28(PropertyNameToHash28("glstate_light1_position"));
    EXPECT_EQ(byHash, alias) << "builtin names that were looked up are known too";

    // The low 28 bits still match a known name, so a lookup that masked its argument first would
    // wrongly find it.
    byHash.InitFromHash28(hash | 0x10000000u);
    EXPECT_EQ(byHash.index, -1) << "no name has a hash above 28 bits";
}

TEST_F(FastPropertyNameTest, ThreadsInterningTheSameTextsGetOneValueEach)
{
    constexpr int kThreads = 4;
    constexpr int kTexts = 300;
    const std::string stem = FreshText("_Race");
    auto text = [&stem](int i) { return stem + "_" + std::to_string(i); };

    // Plain numbers are handed out in sequence, so this value is the base for the count at the end
    // of the test.
    const int32_t before = FastPropertyName(FreshText("_BeforeTheRace").c_str()).index;
    std::atomic<bool> go{ false };
    // seen[t][i]: the value thread t got for text i; each thread starts at another text.
    std::vector<std::vector<int32_t>> seen(kThreads, std::vector<int32_t>(kTexts));
    // Filled by hash right after the same thread interned the text, when the lookup must already
    // succeed.
    std::vector<std::vector<int32_t>> seenByHash(kThreads, std::vector<int32_t>(kTexts));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // The thread number is captured by value because the loop changes it. The rest is captured
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Holds the threads until all have been started, so that their lookups overlap.
            while (!go.load())
                std::this_thread::yield();
            for (int k = 0; k < kTexts; ++k)
            {
                // Thread 3 starts at text 111, wraps after 299 and ends at 110, so each thread
                // visits all 300 texts once, in a shifted order.
                const int i = (k + t * 37) % kTexts;
                const std::string name = text(i);
                // Each thread writes only its own row, so the results need no lock.
                seen[t][i] = FastPropertyName(name.c_str()).index;
                FastPropertyName byHash;
                byHash.InitFromHash28(PropertyNameToHash28(name.c_str()));
                seenByHash[t][i] = byHash.index;
            }
        });
    }
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();

    for (int i = 0; i < kTexts; ++i)
    {
        const FastPropertyName name(text(i).c_str());
        EXPECT_STREQ(name.GetName(), text(i).c_str());
        for (int t = 0; t < kThreads; ++t)
        {
            EXPECT_EQ(seen[t][i], name.index) << "thread " << t << " text " << i;
            EXPECT_EQ(seenByHash[t][i], name.index) << "thread " << t << " text " << i;
        }
    }
    // The 300 texts take before + 1 to before + 300, so the next new text gets before + 301. A
    // number wasted by two threads interning one text would push it higher.
    EXPECT_EQ(FastPropertyName(FreshText("_AfterTheRace").c_str()).index, before + kTexts + 1)
        << "every text took exactly one value";
}

// Without a table, Init leaves the index at -1 and queues the name, and creating the table fills
// the queued objects in place, so they must still exist then. The empty name holds 0 and "_Queued"
// takes 1. The builtin, the repeated text and "<noninit>" use up no number, so "_AfterCreation"
// gets 2.
TEST_F(FastPropertyNameTest, ANewTableStartsAtTheEmptyNameAndReplaysQueuedNames)
{
    EXPECT_EXIT(
        {
            CleanupPropertyNameTable();
            ChildCheck(!IsPropertyNameTableCreated(), "no table after clean-up");

            static FastPropertyName queued;
            static FastPropertyName builtin;
            static FastPropertyName sameTextAgain;
            static FastPropertyName uninitialised;
            static char temporary[] = "_Queued";
            queued.Init(temporary);
            builtin.Init("_World2Shadow1");
            sameTextAgain.Init("_Queued");
            uninitialised.Init("<noninit>");
            ChildCheck(queued.index == -1 && builtin.index == -1, "queued names wait for the table");
            ChildCheck(!IsPropertyNameTableCreated(), "queuing creates no table");
            FastPropertyName byHash;
            byHash.InitFromHash28(PropertyNameToHash28("_Queued"));
            ChildCheck(byHash.index == -1, "no hash lookups without a table");

            InitPropertyNameTable();
            ChildCheck(FastPropertyName("").index == 0, "the empty name is 0");
            ChildCheck(queued.index == 1, "the first queued text is 1");
            ChildCheck(std::strcmp(queued.GetName(), "_Queued") == 0, "queued text reads back");
            ChildCheck(builtin.index == static_cast<int32_t>(0x80000007u), "queued builtin gets its tag");
            ChildCheck(sameTextAgain == queued, "a text queued twice gets one value");
            ChildCheck(uninitialised.index == -1, "queued <noninit> stays -1");
            ChildCheck(FastPropertyName("_AfterCreation").index == 2, "later names continue the count");

            byHash.InitFromHash28(PropertyNameToHash28("_Queued"));
            ChildCheck(byHash == queued, "replayed names are found by hash");

            InitPropertyNameTable();
            ChildCheck(FastPropertyName("_AfterCreation").index == 2, "a second creation keeps the table");
            std::exit(s_ChildFailures);
        },
        ::testing::ExitedWithCode(0), "");
}

// The queue holds 500 names. Numbers start at 1, so names[0] gets 1 and names[499] gets 500, while
// names[500] is logged once and keeps -1.
TEST_F(FastPropertyNameTest, NamesBeyondTheStartUpQueueAreReportedAndStayUninitialised)
{
    EXPECT_EXIT(
        {
            CleanupPropertyNameTable();
            constexpr int kQueueSize = 500;
            static FastPropertyName names[kQueueSize + 1];
            static char texts[kQueueSize + 1][16];
            LogCapture log;
            for (int i = 0; i <= kQueueSize; ++i)
            {
                // The longest text, "_Queued500", needs 11 bytes with its terminator. Each name
                // has its own buffer, so the texts stay distinct until the replay.
                std::snprintf(texts[i], sizeof(texts[i]), "_Queued%d", i);
                names[i].Init(texts[i]);
            }
            ChildCheck(log.entries().size() == 1 && log.Contains("_Queued500"), "the name that does not fit is reported");

            InitPropertyNameTable();
            bool queuedNamesResolved = true;
            for (int i = 0; i < kQueueSize; ++i)
                queuedNamesResolved = queuedNamesResolved && names[i].index == i + 1;
            ChildCheck(queuedNamesResolved, "every queued name gets its value in queue order");
            ChildCheck(names[kQueueSize].index == -1, "the name that did not fit stays uninitialised");
            std::exit(s_ChildFailures);
        },
        ::testing::ExitedWithCode(0), "");
}
