/*
 * Checks the registry that gives shader tag names their ids, and the start and end of the module
 * around it. Names are looked up without regard to ASCII case; an unknown one gets the next free
 * id, so a test can tell from the next id handed out whether something was registered on the way.
 * The registry is global, hence the fixture creates it anew for each of its tests. The tests
 * without the fixture handle that state themselves: one uses a child process, another starts the
 * module again if it was running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderModule.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/StereoConstantBufferNames.h"
#include "graphics/textures/RenderTargetClear.h"

namespace
{
    // One past the highest fixed id, 28 for "GRABPASS". It has to grow along with the fixed names.
    constexpr int32_t kFirstFreeTagId = 29;

    // Each test starts from a registry holding only the fixed names.
    class ShaderTagsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Cleaning up first drops whatever the process or an earlier test has registered;
            // otherwise the first new name would not get id 29.
            CleanupShaderTags();
            InitShaderTags();
        }
        void TearDown() override { CleanupShaderTags(); }
    };

    // The value is a tag id in the tag tests and a buffer size in the stereo names test.
    struct NameAndValue
    {
        const char* name;
        int32_t value;
    };
}

TEST_F(ShaderTagsTest, FixedNamesAndLightModeValuesHaveTheirIds)
{
    const NameAndValue fixed[] = {
        { "LIGHTMODE", 1 },       { "SHADOWCASTER", 2 },     { "SHADOWCOLLECTOR", 3 },      { "Vertex", 4 },
        { "VertexLM", 5 },        { "VertexLMRGBM", 6 },     { "true", 7 },                 { "QUEUE", 8 },
        { "REQUIREOPTIONS", 9 },  { "FORCENOSHADOWCASTING", 10 }, { "IGNOREPROJECTOR", 11 }, { "SHADOWSUPPORT", 12 },
        { "PASSFLAGS", 13 },      { "RenderType", 14 },      { "DisableBatching", 15 },     { "LodFading", 16 },
        { "RenderPipeline", 17 }, { "<invalid>", 0 },
    };
    for (const NameAndValue& entry : fixed)
    {
        EXPECT_EQ(ShaderTagNameToID(entry.name), entry.value) << entry.name;
        // "<invalid>" is left out of the way back: the name gives id 0, but id 0 gives the empty
        // text. For the others the stored spelling must match exactly, including mixed case such
        // as "RenderType".
        if (entry.value != 0)
        {
            EXPECT_EQ(ShaderTagIDToName(entry.value), entry.name);
        }
    }

    // In the order of the pass types, since the loop uses the index as the type. Some values reuse
    // fixed tags under another case: "VERTEX" finds "Vertex" with id 4. Only the rest take new
    // ids, 18 to 28.
    const NameAndValue lightModes[kBuiltinPassTypeCount] = {
        { "ALWAYS", 18 },       { "VERTEX", 4 },        { "VERTEXLM", 5 },         { "VERTEXLMRGBM", 6 },
        { "FORWARDBASE", 19 },  { "FORWARDADD", 20 },   { "PREPASSBASE", 21 },     { "PREPASSFINAL", 22 },
        { "SHADOWCASTER", 2 },  { "SHADOWCOLLECTOR", 3 }, { "DEFERRED", 23 },      { "META", 24 },
        { "MOTIONVECTORS", 25 }, { "NEVEREXECUTED", 26 }, { "SRPDEFAULTUNLIT", 27 }, { "GRABPASS", 28 },
    };
    for (int32_t passType = 0; passType < kBuiltinPassTypeCount; ++passType)
    {
        EXPECT_EQ(PassTypeLightModeTags[passType], lightModes[passType].value) << passType;
        EXPECT_EQ(ShaderTagNameToID(lightModes[passType].name), lightModes[passType].value) << passType;
    }
    // Getting exactly 29 also proves that none of the lookups above added an entry.
    EXPECT_EQ(ShaderTagNameToID("NewTagAfterTheFixedOnes"), kFirstFreeTagId);
}

// Only ASCII letters fold; the spelling registered first is the one kept.
TEST_F(ShaderTagsTest, NamesCompareAsciiCaseInsensitively)
{
    for (const char* spelling : { "lightmode", "LightMode", "LIGHTMODE" })
        EXPECT_EQ(ShaderTagNameToID(spelling), kShaderTagLightMode) << spelling;
    EXPECT_EQ(ShaderTagIDToName(kShaderTagLightMode), "LIGHTMODE");
    EXPECT_EQ(ShaderTagNameToID("shadowcaster"), PassTypeLightModeTags[8]);

    EXPECT_EQ(ShaderTagNameToID("MyOwnTag"), kFirstFreeTagId);
    EXPECT_EQ(ShaderTagNameToID("MYOWNTAG"), kFirstFreeTagId);
    EXPECT_EQ(ShaderTagIDToName(kFirstFreeTagId), "MyOwnTag");

    // Bytes between the two letter ranges sort differently once folded; each stays its own entry.
    const char* distinct[] = { "_z", "Az", "[z", "az_", "\xC3\xA9", "\xC3\x89" };
    std::vector<int32_t> ids;
    for (const char* name : distinct)
        ids.push_back(ShaderTagNameToID(name));
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // "MyOwnTag" took 29, so the six names get 30 to 35 in the order of the list.
        EXPECT_EQ(ids[i], kFirstFreeTagId + 1 + static_cast<int32_t>(i)) << distinct[i];
        // Looked up again once all six are in: with an inconsistent sort order an entry could be
        // stored and then not be found, and would get a second id.
        EXPECT_EQ(ShaderTagNameToID(distinct[i]), ids[i]) << distinct[i];
        EXPECT_EQ(ShaderTagIDToName(ids[i]), distinct[i]);
    }
}

TEST_F(ShaderTagsTest, LengthLimitsTheNameAndEmptyOrUnknownIdsHaveFixedTexts)
{
    EXPECT_EQ(ShaderTagNameToID("LightModeAndMore", 9), kShaderTagLightMode);
    EXPECT_EQ(ShaderTagNameToID("QueueX", 5), kShaderTagQueue);

    EXPECT_EQ(ShaderTagNameToID(""), kShaderTagInvalid);
    EXPECT_EQ(ShaderTagNameToID("LightMode", 0), kShaderTagInvalid);
    EXPECT_EQ(ShaderTagIDToName(kShaderTagInvalid), "");
    // Neither empty form registered an entry under the first free id.
    for (const int32_t id : { kFirstFreeTagId, 1000, -3 })
        EXPECT_EQ(ShaderTagIDToName(id), "<unknown tag>") << id;
}

TEST_F(ShaderTagsTest, NamesAreFoundByIdWithoutWalkingTheRegistry)
{
    // Files may register many names; passes, subshaders and scripts look values up by id.
    constexpr int kNames = 3000;
    std::vector<int32_t> ids;
    for (int i = 0; i < kNames; ++i)
        ids.push_back(ShaderTagNameToID(("WalkedTag" + std::to_string(i)).c_str()));
    // Taken after the registering, so the steps of those 3000 insertions are left out. The
    // difference below covers the lookups by id alone.
    const uint64_t stepsBefore = GetShaderTagNameLookupSteps();
    for (int i = 0; i < kNames; ++i)
    {
        // Stops at the first wrong name, so that one mistake does not produce thousands of
        // messages.
        if (std::string(ShaderTagIDToName(ids[i]).c_str()) != "WalkedTag" + std::to_string(i))
        {
            ADD_FAILURE() << "id " << ids[i] << " names " << ShaderTagIDToName(ids[i]).c_str();
            break;
        }
    }
    // Allows one step per lookup, 3000 in all. Walking the entries to find an id would need far
    // more, as the later ids lie behind thousands of others.
    EXPECT_LE(GetShaderTagNameLookupSteps() - stepsBefore, uint64_t(kNames));
}

TEST_F(ShaderTagsTest, ThreadsRegisteringOneNameTogetherShareOneEntry)
{
    constexpr int kThreads = 8;
    constexpr int kNames = 64;
    std::atomic<int> ready{ 0 };
    // Sized in full before the threads start: each thread writes only its own row, so the results
    // need no lock.
    std::vector<std::vector<int32_t>> seen(kThreads, std::vector<int32_t>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            // Every thread reports in and then waits for all 8, so that they begin registering the
            // same names at about the same time.
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            // Half the threads spell the names in upper case: still one entry each.
            for (int i = 0; i < kNames; ++i)
            {
                const std::string name = (t % 2 == 0 ? "racetag" : "RACETAG") + std::to_string(i);
                seen[t][i] = ShaderTagNameToID(name.c_str());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    // Each row must equal the first, whatever the spelling and whichever thread was first with a
    // name.
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    std::vector<bool> used(kNames, false);
    for (const int32_t id : seen[0])
    {
        // 64 names may use only the ids 29 to 92. The range check also keeps the index into the
        // used list within bounds, and no id may come twice, so the range is filled exactly.
        ASSERT_GE(id, kFirstFreeTagId);
        ASSERT_LT(id, kFirstFreeTagId + kNames);
        EXPECT_FALSE(used[id - kFirstFreeTagId]) << id;
        used[id - kFirstFreeTagId] = true;
    }
    // Ids are dense: no thread's losing insert left an entry behind.
    EXPECT_EQ(ShaderTagNameToID("AfterTheRace"), kFirstFreeTagId + kNames);
}

// Runs in a child: the engine's start-up list creates every registered global.
TEST(ShaderModuleTest, EngineStartUpCreatesKeywordsTagsAndStereoNamesAndCleanUpRemovesThem)
{
    // In this style the child runs the test binary afresh instead of going on from a fork, which
    // matters when other tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each check sets a bit of its own in the exit code, so a failing run tells which ones failed:
    // 5 would be the first and the third. The clean-up at the start gives the same starting point
    // if the process was already initialised.
    EXPECT_EXIT(
        {
            ExecuteCleanupCallbacks();
            ExecuteInitializeCallbacks();
            int failures = 0;
            failures |= GetGlobalShaderKeywordSpace() == nullptr ? 1 : 0;
            failures |= ShaderTagNameToID("LightMode") != kShaderTagLightMode ? 2 : 0;
            failures |= PassTypeLightModeTags[15] != 28 ? 4 : 0;
            // Interned after the property name table exists.
            failures |= std::string(StereoConstantBufferNames[kDrawCallInfo].name.GetName()) != "ZerozaDrawCallInfo" ? 8 : 0;
            ExecuteCleanupCallbacks();
            failures |= GetGlobalShaderKeywordSpace() != nullptr ? 16 : 0;
            failures |= std::string(ShaderTagIDToName(kShaderTagLightMode).c_str()) != "<unknown tag>" ? 32 : 0;
            std::exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ShaderModuleTest, TagsUsedOutsideTheModuleLifetimeAreRefusedWithAnError)
{
    // The installed clear hook is taken as the sign that the module is running; it is read before
    // the calls below change that state.
    const bool wasRunning = GetRenderTargetClearHooks().applyClearShaderPass != nullptr;
    // Initialising and then cleaning up leads to the same ended state whether or not the module
    // was running before.
    ShaderModule::Initialize();
    ShaderModule::Cleanup();
    {
        // The capture lives in a block of its own, so it is over before the module is started
        // again.
        LogCapture log;
        EXPECT_EQ(ShaderTagNameToID("LightMode"), kShaderTagInvalid);
        EXPECT_TRUE(log.Contains("before the shader tag registry was created"));
    }
    if (wasRunning) // later tests expect the module the process started
        ShaderModule::Initialize();
}

TEST(StereoConstantBufferNamesTest, NamesAndSizesAreInterned)
{
    // The property name table comes first because the buffer names are interned in it.
    InitPropertyNameTable();
    InitStereoConstantBufferNames();
    const NameAndValue expected[kStereoConstantBufferCount] = {
        { "ZerozaStereoGlobals", 1088 },   { "ZerozaStereoGlobals_LeftRight", 1088 },   { "ZerozaStereoEyeIndex", 16 },
        { "ZerozaEyeIndex_Left", 16 },     { "ZerozaEyeIndex_Right", 16 },              { "ZerozaStereoEyeIndices", 32 },
        { "ZerozaStereoEyeIndices_LeftRight", 32 }, { "ZerozaDrawCallInfo", 16 },
    };
    for (int32_t i = 0; i < kStereoConstantBufferCount; ++i)
    {
        const StereoConstantBufferName& buffer = StereoConstantBufferNames[i];
        EXPECT_STREQ(buffer.name.GetName(), expected[i].name) << i;
        // Compares the interned names, where the line above compares the text: interning the same
        // text again must give an equal name.
        EXPECT_EQ(buffer.name, FastPropertyName(expected[i].name)) << i;
        EXPECT_EQ(buffer.size, expected[i].value) << i;
    }
}
