// A shader's runtime shader over its life: built at awake from what was read,
// shared with the error shader when nothing is usable, detached and rebuilt by
// a new read, and prepared on a loading thread with its device work replayed
// on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "graphics/shaders/GlobalShaderKeywords.h"
#include "graphics/shaders/KeywordRemapTable.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedProgram.h"
#include "graphics/shaders/ShaderDeferredDeviceWork.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderPassState.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/LoadedShaderTest.h"
#include "graphics/shaders/tests/LocalKeywordBits.h"
#include "graphics/shaders/tests/RuntimeShaderSourcesFake.h"

namespace
{
// One entry is added per call of the hook, so the size counts the passes whose device states were
// made and each value tells on which thread. The tests join their loading thread before they read
// it.
std::vector<std::thread::id> s_DeviceStatesMadeOn;
// Stands in for the real making of device states: both arguments are ignored, the given set stays
// untouched, and only the calling thread is noted.
void RecordDeviceStates(const ShaderPassState&, PassDeviceStateSet&)
{
    s_DeviceStatesMadeOn.push_back(std::this_thread::get_id());
}

// A pass with one vertex program of one variant.
SerializedPass PassWithProgram(const char* name)
{
    SerializedPass pass = NormalPass(name);
    // The mask and the filled slot belong together: the value 1 sets bit 0, and slot 0 receives
    // the single default variant. The pass then has a program to build, which a plain NormalPass
    // is not given here.
    pass.m_ProgramMask = 1;
    pass.m_Programs[0].m_SubPrograms.emplace_back();
    return pass;
}

// Adds the recording hook to the loaded-shader fixture. The order is nested: the base is set up
// first and torn down last, and the record is emptied before the hook goes in, so a test counts
// only the device states made after its own set-up.
class ShaderRuntimeLifecycleTest : public LoadedShaderTest
{
protected:
    void SetUp() override
    {
        LoadedShaderTest::SetUp();
        s_DeviceStatesMadeOn.clear();
        SetMakePassDeviceStatesHook(&RecordDeviceStates);
    }
    void TearDown() override
    {
        // The hook is global, so it is taken out before the base tears down and before another
        // fixture's tests can reach it.
        SetMakePassDeviceStatesHook(nullptr);
        LoadedShaderTest::TearDown();
    }
    // The usual form of these tests: name "Test/Lit", with "_Color" at property index 0 and
    // "_MainTex" at index 1. Several tests rely on that count of two and on that order to tell
    // this form from a later one.
    static SerializedShader Lit(std::vector<SerializedSubShader> subShaders)
    {
        SerializedShader parsed = Named("Test/Lit", std::move(subShaders));
        parsed.m_PropInfo.m_Props.resize(2);
        parsed.m_PropInfo.m_Props[0].m_Name = "_Color";
        parsed.m_PropInfo.m_Props[1].m_Name = "_MainTex";
        return parsed;
    }
};

TEST_F(ShaderRuntimeLifecycleTest, BuildKeepsNameAndPropertiesAndFallsBackToTheSharedErrorRuntime)
{
    struct Case
    {
        const char* name;
        std::vector<SerializedSubShader> subShaders;
        bool supported;
    };
    // The second case has an empty subshader ahead of a usable one: one usable subshader anywhere
    // is enough for the shader to count as supported. The last case has none and must end on the
    // shared error runtime.
    const Case cases[] = {
        {"one pass", {SubShaderOf({NormalPass("P")})}, true},
        {"second subshader usable", {SubShaderOf({}), SubShaderOf({NormalPass("P")})}, true},
        {"no subshader", {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Shader& shader = Load(Lit(c.subShaders));
        EXPECT_EQ(shader.IsSupported(), c.supported);
        // Compared by address: an unsupported shader points at the one shared runtime itself, and
        // a supported one must never do so.
        EXPECT_EQ(shader.GetRuntimeShader() == m_ErrorRuntime, !c.supported);
        ASSERT_NE(shader.GetRuntimeShader(), nullptr);
        EXPECT_EQ(shader.GetParsedForm(), nullptr) << "freed after the build";
        EXPECT_EQ(shader.GetPlatformBlobs(), nullptr);
        EXPECT_STREQ(shader.GetName(), "Test/Lit");
        ASSERT_EQ(shader.GetPropertyInfo().size(), 2u);
        EXPECT_EQ(shader.GetPropertyInfo()[1].m_Name, "_MainTex");
    }
    // The lookups run on a shader without any subshader, because name and properties have to
    // survive even when the build finds nothing to draw with.
    Shader& shader = Load(Lit({}));
    // Lookup is by exact spelling: "_color" misses although "_Color" is at index 0. The empty name
    // and an unknown name give -1 as well.
    const std::pair<const char*, int32_t> lookups[] = {{"_Color", 0}, {"_MainTex", 1}, {"_color", -1}, {"", -1}, {"_Missing", -1}};
    for (const auto& [name, index] : lookups)
    {
        EXPECT_EQ(shader.FindPropertyIndex(name), index) << name;
        if (index >= 0)
        {
            ASSERT_NE(shader.GetPropertyDescription(index), nullptr);
            EXPECT_EQ(shader.GetPropertyDescription(index)->m_Name, name);
        }
    }
    // With two properties the valid indices are 0 and 1, so 2 is the first past the end. Both it
    // and -1 must give null instead of reaching outside the array.
    EXPECT_EQ(shader.GetPropertyDescription(2), nullptr);
    EXPECT_EQ(shader.GetPropertyDescription(-1), nullptr);
    EXPECT_EQ(shader.GetPropertyCount(), 2);

    // No read and no awake takes place here, so this is the state a shader starts in: it already
    // has a runtime shader to draw with, yet it does not report itself as supported.
    Shader& neverRead = New<Shader>(MemLabelId::Shader);
    EXPECT_EQ(neverRead.GetRuntimeShader(), m_ErrorRuntime);
    EXPECT_FALSE(neverRead.IsSupported()) << "the error shader itself draws with the shared runtime";
}

TEST_F(ShaderRuntimeLifecycleTest, ANewReadDetachesTheSharedErrorRuntimeAndTheAwakeRebuilds)
{
    Shader& shader = Load(Lit({}));
    ASSERT_FALSE(shader.IsSupported());

    // A read on the main thread into a shader that holds the shared runtime. The pointer is only
    // let go, so it is null between AfterSerializedRead and the awake, and the awake then builds a
    // runtime of the shader's own.
    ASSERT_TRUE(ReadObject(BytesOf(Lit({SubShaderOf({NormalPass("P")})})), shader));
    shader.AfterSerializedRead();
    EXPECT_EQ(shader.GetRuntimeShader(), nullptr) << "detached until the awake";
    shader.AwakeFromLoad(0);
    ASSERT_TRUE(shader.IsSupported());
    EXPECT_EQ(shader.GetRuntimeShader()->subShaders.size(), 1u);
    // The shared runtime was not freed with the detach.
    EXPECT_EQ(m_ErrorRuntime->subShaders.size(), 1u);
    EXPECT_EQ(Shader::GetErrorRuntimeShader(), m_ErrorRuntime);

    // Built and not read again: a second awake keeps the runtime shader.
    RuntimeShader* built = shader.GetRuntimeShader();
    shader.AwakeFromLoad(0);
    EXPECT_EQ(shader.GetRuntimeShader(), built);
}

// Two reads before the awake: the second fills the parsed form the first left,
// and the build must see only the second read's tags.
TEST_F(ShaderRuntimeLifecycleTest, AReadBeforeTheAwakeKeepsNoTagOfTheReadBeforeIt)
{
    // Only read, not awoken, so its parsed form is still there when the second read arrives. It
    // has more tags than the second one: "RenderType" on the subshader and "LightMode" on the pass
    // have no successor that would overwrite them, so a leftover would show.
    Shader& shader = ReadShader(BytesOf(Lit({SubShaderOf({NormalPass("P", {{"LightMode", "ShadowCaster"}, {"Mine", "Old"}})},
                                                           {{"RenderType", "Opaque"}, {"Queue", "Geometry"}})})));
    ASSERT_TRUE(ReadObject(BytesOf(Lit({SubShaderOf({NormalPass("P", {{"Mine", "New"}})}, {{"Queue", "Transparent"}})})), shader));
    shader.AfterSerializedRead();
    shader.AwakeFromLoad(0);
    ASSERT_TRUE(shader.IsSupported());
    const SubShader& subShader = *shader.GetRuntimeShader()->subShaders[0];
    // The whole tag list is copied and compared, not just looked up by name, so that one surplus
    // tag fails the test. Expected is the single pair of the queue tag and the id of
    // "Transparent".
    const std::vector<std::pair<int32_t, int32_t>> subShaderTags(subShader.tags.tags.begin(), subShader.tags.tags.end());
    EXPECT_EQ(subShaderTags, (std::vector<std::pair<int32_t, int32_t>>{{kShaderTagQueue, ShaderTagNameToID("Transparent")}}));
    const SortedShaderTags& passTags = subShader.passes[0].pass->tags;
    const std::vector<std::pair<int32_t, int32_t>> passPairs(passTags.tags.begin(), passTags.tags.end());
    EXPECT_EQ(passPairs, (std::vector<std::pair<int32_t, int32_t>>{{ShaderTagNameToID("Mine"), ShaderTagNameToID("New")}}));
    // Checks the same leftover through its effect: had "LightMode" = "ShadowCaster" stayed on the
    // pass, the shader would offer it as a shadow caster.
    int32_t passIndex = 0, subShaderIndex = 0;
    EXPECT_EQ(shader.GetShadowCasterPass(0, passIndex, subShaderIndex), nullptr) << "the first read's light mode is gone";
}

// Covers both outcomes for a shader that already has its own runtime: replaced by a new one, or
// given up for the shared error runtime when the new form has nothing usable. Name and properties
// follow the new read in both cases.
TEST_F(ShaderRuntimeLifecycleTest, ANewReadOfABuiltShaderRebuildsItAtTheAwake)
{
    struct Case
    {
        const char* name;
        std::vector<SerializedSubShader> subShaders;
        bool supported;
    };
    const Case cases[] = {
        {"two passes", {SubShaderOf({NormalPass("A"), NormalPass("B")})}, true},
        {"nothing usable", {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The old form has one pass and the new one two, so the pass count alone tells whether the
        // runtime was rebuilt.
        Shader& shader = Load(Lit({SubShaderOf({NormalPass("Old")})}));
        ASSERT_TRUE(shader.IsSupported());
        SerializedShader next = Named("Test/Next", c.subShaders);
        next.m_PropInfo.m_Props.resize(1);
        next.m_PropInfo.m_Props[0].m_Name = "_Tint";
        ASSERT_TRUE(ReadObject(BytesOf(next), shader));
        shader.AfterSerializedRead();
        shader.AwakeFromLoad(0);
        EXPECT_EQ(shader.GetParsedForm(), nullptr) << "built from what was read";
        EXPECT_STREQ(shader.GetName(), "Test/Next");
        // The property table is replaced and not merged: "_Tint" takes index 0, where "_Color"
        // was, and "_Color" is no longer found.
        EXPECT_EQ(shader.FindPropertyIndex("_Tint"), 0);
        EXPECT_EQ(shader.FindPropertyIndex("_Color"), -1);
        ASSERT_EQ(shader.IsSupported(), c.supported);
        if (c.supported)
        {
            ASSERT_EQ(shader.GetRuntimeShader()->subShaders.size(), 1u);
            EXPECT_EQ(shader.GetRuntimeShader()->subShaders[0]->passes.size(), 2u);
        }
        // The replaced runtime shader goes at the frame step.
        Shader::ProcessPendingResets();
    }
}

// Follows a first load off the main thread. The read and AfterSerializedRead run on the loader,
// which prepares the runtime but only queues the device work; AwakeFromLoad on the main thread
// replays the queue and publishes the result.
TEST_F(ShaderRuntimeLifecycleTest, APreparationOnALoadingThreadDefersDeviceStatesToTheAwake)
{
    Shader& shader = New<Shader>(MemLabelId::Shader);
    const dynamic_array<uint8_t> bytes = BytesOf(Lit({SubShaderOf({NormalPass("A"), NormalPass("B")})}));
    bool read = false;
    // Serves only as a non-null starting value. Were pointerAfter null from the start, the test
    // could not tell a cleared thread pointer from a lambda that never got as far as reading it.
    ShaderDeferredDeviceWork unset(MemLabelId::TempAlloc);
    ShaderDeferredDeviceWork* pointerAfter = &unset;
    std::thread loader([&] {
        read = ReadObject(bytes, shader);
        shader.AfterSerializedRead();
        // Read on the loader itself, since the pointer belongs to the thread. It must be null
        // again once the preparation is over, or later work on that thread would be queued into an
        // object that is gone.
        pointerAfter = GetThreadShaderDeferredDeviceWork();
    });
    loader.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(pointerAfter, nullptr);
    EXPECT_TRUE(s_DeviceStatesMadeOn.empty()) << "no device work on the loading thread";
    EXPECT_EQ(shader.GetRuntimeShader(), m_ErrorRuntime) << "drawn with until the awake publishes the prepared one";
    EXPECT_NE(shader.GetParsedForm(), nullptr) << "kept for the build";

    shader.AwakeFromLoad(0);
    ASSERT_TRUE(shader.IsSupported());
    // Two passes give exactly two entries, and both must carry the main thread's id: each queued
    // state is made once, during the awake.
    EXPECT_EQ(s_DeviceStatesMadeOn, std::vector<std::thread::id>(2, std::this_thread::get_id()));
    for (const SubShaderPassEntry& entry : shader.GetRuntimeShader()->subShaders[0]->passes)
        EXPECT_EQ(entry.pass->state.deviceStates.size(), 1u);
    EXPECT_EQ(shader.GetParsedForm(), nullptr);
}

// The main thread draws with a built shader while a loading thread reads it
// again: what it reads stays as built until the awake publishes the new form.
TEST_F(ShaderRuntimeLifecycleTest, AReadOnALoadingThreadChangesNothingTheMainThreadReadsUntilTheAwake)
{
    // Old and new form differ in everything the main thread looks at below: one pass against two,
    // one keyword against two, two properties against three, and another name. A half-published
    // read would therefore show in at least one check.
    SerializedShader initial = Lit({SubShaderOf({NormalPass("Old")})});
    initial.m_KeywordNames = {"_OLD"};
    Shader& shader = Load(initial);
    RuntimeShader* built = shader.GetRuntimeShader();
    SerializedShader next = Named("Test/Next", {SubShaderOf({NormalPass("A"), NormalPass("B")})});
    next.m_KeywordNames = {"_NEW", "_NEWER"};
    next.m_PropInfo.m_Props.resize(3);
    next.m_PropInfo.m_Props[0].m_Name = "_Tint";
    const dynamic_array<uint8_t> bytes = BytesOf(next);
    // The flag is atomic because the main thread polls it while the loader runs. The plain bool
    // beside it is looked at only after the join, which orders the two threads.
    std::atomic<bool> loaded{false};
    bool read = false;
    std::thread loader([&] {
        read = ReadObject(bytes, shader);
        shader.AfterSerializedRead();
        loaded = true;
    });
    // Deviations are counted during the race and judged once after the join, so a failure cannot
    // leave the test while the loader is still running.
    int32_t changed = 0;
    // Checks the address of the runtime shader as well as its content, since a read that wrote
    // into the published object would keep the address. The name and the keyword mapping are
    // checked in the loop only.
    const auto drawnUnchanged = [&] {
        const SerializedProperty* first = shader.GetPropertyDescription(0);
        return shader.GetRuntimeShader() == built && built->subShaders[0]->passes.size() == 1u && shader.GetPropertyCount() == 2 &&
               first != nullptr && first->m_Name == "_Color";
    };
    const ShaderKeywordSet globalSet(GetGlobalShaderKeywordSpace(), MemLabelId::Shader);
    while (!loaded.load())
    {
        changed += drawnUnchanged() ? 0 : 1;
        changed += std::string(shader.GetName()) == "Test/Lit" ? 0 : 1;
        // Nothing is enabled in the global set, so the count is the width of the mapped state and
        // not the number of set bits. It follows the shader's keyword space: 1 while that holds
        // "_OLD", 2 if the space with "_NEW" and "_NEWER" were already visible.
        changed += shader.MapGlobalKeywords(globalSet).GetBitCount() == 1 ? 0 : 1;
    }
    loader.join();
    ASSERT_TRUE(read);
    // Asked once more after the join, because the loop may have run few times or not at all if the
    // loader was quick. Here the read is surely complete and still must not show.
    changed += drawnUnchanged() ? 0 : 1;
    EXPECT_EQ(changed, 0);

    // The reference is taken before the awake and used again after it, so the awake has to leave
    // this space object alive and unchanged when it puts the new one in place.
    const LocalKeywordSpace& drawnSpace = shader.GetKeywordSpace();
    shader.AwakeFromLoad(0);
    ASSERT_TRUE(shader.IsSupported());
    ASSERT_EQ(shader.GetRuntimeShader()->subShaders.size(), 1u);
    EXPECT_EQ(shader.GetRuntimeShader()->subShaders[0]->passes.size(), 2u);
    EXPECT_EQ(shader.FindPropertyIndex("_Tint"), 0);
    EXPECT_STREQ(shader.GetName(), "Test/Next");
    EXPECT_EQ(shader.GetKeywordSpace().GetKeywordCount(), 2u);
    EXPECT_NE(shader.GetKeywordSpace().FindKeyword("_NEWER"), kInvalidLocalKeyword);
    // Keyword states and managed keywords made for the space drawn with may outlive the awake.
    EXPECT_NE(drawnSpace.FindKeyword("_OLD"), kInvalidLocalKeyword);
    // The replaced runtime shader goes at the frame step.
    Shader::ProcessPendingResets();
}

// The stored references of a read on a loading thread (dependencies, fixed
// textures, the baked flag) and its program blob wait aside with the parsed form:
// the main thread looks dependencies and textures up meanwhile.
TEST_F(ShaderRuntimeLifecycleTest, AReadOnALoadingThreadKeepsItsReferencesAndBlobAsideUntilTheAwake)
{
    // This shader has no dependencies, no fixed textures and no baked flag, and its blobs are gone
    // after the build. Each value stored below thus differs from what is published now.
    Shader& shader = Load(Lit({SubShaderOf({NormalPass("Old")})}));
    StoredShader stored = MakeStoredShader();
    stored.parsedForm = Named("Test/Next", {SubShaderOf({NormalPass("A")})});
    // 1234 and 4321 are just recognisable ids. They are looked for again after the awake, to show
    // that the values set aside arrive unaltered.
    stored.dependencies.push_back(ObjectReference{1234});
    stored.textures.push_back({core::string("_Ramp"), 4321});
    stored.baked = true;
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "Shader", tree);
    std::atomic<bool> loaded{false};
    bool read = false;
    std::thread loader([&] {
        read = ReadObject(bytes, shader);
        shader.AfterSerializedRead();
        loaded = true;
    });
    // The four values are tested together, so one of them reaching the shader early is enough to
    // count as a change.
    const auto unchanged = [&] {
        return shader.GetDependencies().empty() && shader.GetNonModifiableTextures().empty() && !shader.IsBaked() &&
               shader.GetPlatformBlobs() == nullptr;
    };
    int32_t changed = 0;
    while (!loaded.load())
        changed += unchanged() ? 0 : 1;
    loader.join();
    ASSERT_TRUE(read);
    changed += unchanged() ? 0 : 1;
    EXPECT_EQ(changed, 0);

    shader.AwakeFromLoad(0);
    EXPECT_STREQ(shader.GetName(), "Test/Next");
    ASSERT_EQ(shader.GetDependencies().size(), 1u);
    EXPECT_EQ(shader.GetDependencies()[0].instanceID, 1234);
    const auto ramp = shader.GetNonModifiableTextures().find(core::string("_Ramp"));
    ASSERT_NE(ramp, shader.GetNonModifiableTextures().end());
    EXPECT_EQ(ramp->second, 4321);
    EXPECT_TRUE(shader.IsBaked());
    EXPECT_EQ(shader.GetPlatformBlobs(), nullptr) << "freed by the build";
    Shader::ProcessPendingResets();
}

// Shader.Find builds a found shader on the main thread; while a loading thread
// reads and prepares the shader, that must leave its read alone until the awake.
TEST_F(ShaderRuntimeLifecycleTest, AMainThreadBuildWhileALoadingThreadReadsKeepsWhatIsPublished)
{
    // 64 passes make the preparation on the loader long enough for builds on the main thread to
    // fall into it. The number also marks the new form, as the old one has a single pass.
    std::vector<SerializedPass> passes;
    for (int32_t i = 0; i < 64; ++i)
        passes.push_back(NormalPass(("P" + std::to_string(i)).c_str()));
    const dynamic_array<uint8_t> bytes = BytesOf(Named("Test/Next", {SubShaderOf(passes)}));
    // The two starting points differ in what is published during the race: a runtime shader of the
    // shader's own, or the shared error runtime of a shader that was never read.
    const bool builtFirst[] = {true, false};
    for (const bool built : builtFirst)
    {
        SCOPED_TRACE(built ? "built shader read again" : "shader never built");
        // The window is short: several reads make the overlap likely.
        for (int32_t round = 0; round < 50; ++round)
        {
            Shader& shader = built ? Load(Lit({SubShaderOf({NormalPass("Old")})})) : New<Shader>(MemLabelId::Shader);
            // Built once before the read begins: a read that starts during a
            // main-thread build is another window, not this one.
            shader.EnsureRuntimeShader();
            std::atomic<bool> loaded{false};
            bool read = false;
            std::thread loader([&] {
                read = ReadObject(bytes, shader);
                shader.AfterSerializedRead();
                loaded = true;
            });
            // Asks for a build again and again for as long as the loader is at work. If such a
            // call took up the half-read form or consumed it, the awake would have nothing
            // complete to publish and the checks on name and pass count would fail.
            while (!loaded.load())
                shader.EnsureRuntimeShader();
            loader.join();
            ASSERT_TRUE(read);

            shader.AwakeFromLoad(0);
            EXPECT_STREQ(shader.GetName(), "Test/Next");
            ASSERT_TRUE(shader.IsSupported());
            ASSERT_EQ(shader.GetRuntimeShader()->subShaders.size(), 1u);
            // All 64 passes must be there: 1 would mean that the old runtime stayed, and another
            // number that a partly read form was built.
            EXPECT_EQ(shader.GetRuntimeShader()->subShaders[0]->passes.size(), 64u);
            EXPECT_EQ(shader.GetParsedForm(), nullptr);
            Shader::ProcessPendingResets();
        }
    }
}

// A loading thread's read that begins while the main thread builds the shader
// from an earlier read leaves that build alone, and the next awake publishes it.
TEST_F(ShaderRuntimeLifecycleTest, AReadOnALoadingThreadThatBeginsDuringAMainThreadBuildWaitsForTheAwake)
{
    // The long form is the earlier one this time, since here the main thread's build has to last
    // while the loader's read starts. The later form is short and has 2 passes.
    std::vector<SerializedPass> passes;
    for (int32_t i = 0; i < 64; ++i)
        passes.push_back(NormalPass(("P" + std::to_string(i)).c_str()));
    SerializedShader earlier = Named("Test/Earlier", {SubShaderOf(passes)});
    earlier.m_KeywordNames = {"_EARLIER"};
    const dynamic_array<uint8_t> earlierBytes = BytesOf(earlier);
    SerializedShader next = Named("Test/Next", {SubShaderOf({NormalPass("A"), NormalPass("B")})});
    next.m_KeywordNames = {"_NEXT"};
    const dynamic_array<uint8_t> nextBytes = BytesOf(next);
    const bool builtFirst[] = {false, true};
    for (const bool built : builtFirst)
    {
        SCOPED_TRACE(built ? "built shader read again" : "shader never built");
        // The window is a build long: several rounds make the overlap likely.
        for (int32_t round = 0; round < 30; ++round)
        {
            Shader& shader = built ? Load(Lit({SubShaderOf({NormalPass("Old")})})) : New<Shader>(MemLabelId::Shader);
            // Read on the main thread but not awoken, so the shader has a form waiting and the
            // EnsureRuntimeShader call below has real work to do.
            ASSERT_TRUE(ReadObject(earlierBytes, shader));
            shader.AfterSerializedRead();
            std::atomic<bool> go{false};
            bool read = false;
            std::thread loader([&] {
                // The loader is already running and waits for the flag, so the cost of starting a
                // thread does not shift its read behind the build it is meant to overlap.
                while (!go.load())
                    std::this_thread::yield();
                read = ReadObject(nextBytes, shader);
                shader.AfterSerializedRead();
            });
            go = true;
            shader.EnsureRuntimeShader();
            loader.join();
            ASSERT_TRUE(read);

            shader.AwakeFromLoad(0);
            EXPECT_STREQ(shader.GetName(), "Test/Next");
            ASSERT_TRUE(shader.IsSupported());
            ASSERT_EQ(shader.GetRuntimeShader()->subShaders.size(), 1u);
            // The count tells which form won: 2 for the later read, 64 for the earlier one and 1
            // for the shader built at first.
            EXPECT_EQ(shader.GetRuntimeShader()->subShaders[0]->passes.size(), 2u);
            EXPECT_NE(shader.GetKeywordSpace().FindKeyword("_NEXT"), kInvalidLocalKeyword);
            EXPECT_EQ(shader.GetParsedForm(), nullptr);
            Shader::ProcessPendingResets();
        }
    }
}

// A shader built on the main thread falls back to one that a loading thread
// reads for the first time: the fallback's name, form and keyword space, which
// the build reads, stay as published until that shader's own awake.
TEST_F(ShaderRuntimeLifecycleTest, ABuildFallingBackToAShaderALoadingThreadReadsSeesItAsPublished)
{
    SerializedShader fallbackForm = Named("Test/Fallback", {SubShaderOf({NormalPass("F")})});
    // 200 keywords stretch the read of the fallback, and with it the time in which the other
    // shader's build can look at it. The count is checked again at the end to show that the read
    // came through whole.
    for (int32_t i = 0; i < 200; ++i)
        fallbackForm.m_KeywordNames.push_back(("_K" + std::to_string(i)).c_str());
    const dynamic_array<uint8_t> fallbackBytes = BytesOf(fallbackForm);
    for (int32_t round = 0; round < 30; ++round)
    {
        Shader& fallback = New<Shader>(MemLabelId::Shader);
        // Named by hand because the build looks for its fallback as "Test/Fallback" while this
        // shader's first read may not have finished. That read brings the same name, which is
        // published only at its own awake.
        fallback.SetName("Test/Fallback");
        StoredShader user;
        user.parsedForm = Named("Test/User", {SubShaderOf({NormalPass("U")})});
        user.parsedForm.m_FallbackName = "Test/Fallback";
        // "_K7" is also among the fallback's new keywords, so the two spaces have a name in common
        // once the fallback is awake.
        user.parsedForm.m_KeywordNames = {"_K7"};
        user.dependencies.push_back(ObjectReference{fallback.GetInstanceID()});
        user.baked = true;
        TypeTree tree;
        const dynamic_array<uint8_t> userBytes = StoreLayout(user, "Shader", tree);
        std::atomic<bool> go{false};
        bool read = false;
        std::thread loader([&] {
            while (!go.load())
                std::this_thread::yield();
            read = ReadObject(fallbackBytes, fallback);
            fallback.AfterSerializedRead();
        });
        go = true;
        // Read, build and awake of the user run on the main thread while the loader fills the
        // fallback. The user has a pass of its own, so it must be supported whatever the fallback
        // can offer at that moment.
        Shader& shader = ReadShader(userBytes);
        shader.AfterSerializedRead();
        shader.AwakeFromLoad(0);
        loader.join();
        ASSERT_TRUE(read);
        ASSERT_TRUE(shader.IsSupported());

        // The fallback's awake comes after the join and after the user's build; only here do its
        // pass and its 200 keywords become visible.
        fallback.AwakeFromLoad(0);
        EXPECT_STREQ(fallback.GetName(), "Test/Fallback");
        ASSERT_TRUE(fallback.IsSupported());
        EXPECT_EQ(fallback.GetKeywordSpace().GetKeywordCount(), 200u);
        Shader::ProcessPendingResets();
    }
}

// Two reads compete for one awake: the loader's is set aside first, the main thread's comes later.
// The later one must win, and the awake must not publish the older one over it.
TEST_F(ShaderRuntimeLifecycleTest, AReadOnTheMainThreadReplacesALoadingThreadsReadNotYetAwoken)
{
    Shader& shader = Load(Lit({SubShaderOf({NormalPass("Old")})}));
    SerializedShader aside = Named("Test/Aside", {SubShaderOf({NormalPass("A")})});
    aside.m_KeywordNames = {"_ASIDE"};
    SerializedShader later = Named("Test/Later", {SubShaderOf({NormalPass("A"), NormalPass("B")})});
    later.m_KeywordNames = {"_LATER"};
    std::thread loader([&] {
        EXPECT_TRUE(ReadObject(BytesOf(aside), shader));
        shader.AfterSerializedRead();
    });
    // Joining here makes the order of the reads certain, so unlike the tests before it this one
    // needs no repeated rounds.
    loader.join();
    ASSERT_TRUE(ReadObject(BytesOf(later), shader));
    shader.AfterSerializedRead();
    shader.AwakeFromLoad(0);
    EXPECT_STREQ(shader.GetName(), "Test/Later");
    ASSERT_TRUE(shader.IsSupported());
    EXPECT_EQ(shader.GetRuntimeShader()->subShaders[0]->passes.size(), 2u);
    // Looks for remains of the read set aside: its keyword must be unknown, and the pass count of
    // 2 above rules out its single pass.
    EXPECT_EQ(shader.GetKeywordSpace().FindKeyword("_ASIDE"), kInvalidLocalKeyword);
    EXPECT_NE(shader.GetKeywordSpace().FindKeyword("_LATER"), kInvalidLocalKeyword);
    Shader::ProcessPendingResets();
}

TEST_F(ShaderRuntimeLifecycleTest, AFailingPreparationClearsTheThreadPointerAndLeavesNothingToReplay)
{
    RuntimeShaderSourcesFake fake;
    // Copied before the builder is swapped, so the second half of the test can put the working
    // functions back and let the build succeed.
    const RuntimeShaderSources working = GetRuntimeShaderSources();
    RuntimeShaderSources throwing = working;
    // Throws from within the build, at the first pass that has a program. A captureless lambda is
    // enough, as nothing but the error text has to get out.
    throwing.createShaderProgram = [](const SerializedProgram&, int32_t, int32_t, GpuProgramNameSet*, Shader&) -> ShaderProgram* {
        throw std::runtime_error("program builder failed");
    };
    SetRuntimeShaderSources(throwing);

    Shader& shader = New<Shader>(MemLabelId::Shader);
    // The order of the passes matters: "Plain" has no program and gets through, so its device
    // state is already queued when "Programmed" makes the build throw. That leaves an entry for a
    // pass which is then freed.
    const dynamic_array<uint8_t> bytes = BytesOf(Lit({SubShaderOf({NormalPass("Plain"), PassWithProgram("Programmed")})}));
    std::string error;
    ShaderDeferredDeviceWork unset(MemLabelId::TempAlloc);
    ShaderDeferredDeviceWork* pointerAfter = &unset;
    std::thread loader([&] {
        // A failed ASSERT returns from the lambda only. pointerAfter then keeps its non-null start
        // value, and the check after the join fails too.
        ASSERT_TRUE(ReadObject(bytes, shader));
        // The exception has to be caught on the loader: one that leaves a thread's function ends
        // the process through std::terminate. Its text is carried out to be compared on the main
        // thread.
        try
        {
            shader.AfterSerializedRead();
        }
        catch (const std::runtime_error& thrown)
        {
            error = thrown.what();
        }
        pointerAfter = GetThreadShaderDeferredDeviceWork();
    });
    loader.join();
    EXPECT_EQ(error, "program builder failed");
    EXPECT_EQ(pointerAfter, nullptr);
    EXPECT_EQ(shader.GetRuntimeShader(), m_ErrorRuntime);

    // The queued state of the freed first pass must not be replayed.
    SetRuntimeShaderSources(working);
    // The failed preparation left the parsed form in place, so the awake can build from it again,
    // now with the working functions and on the main thread.
    shader.AwakeFromLoad(0);
    ASSERT_TRUE(shader.IsSupported());
    EXPECT_EQ(shader.GetRuntimeShader()->subShaders[0]->passes.size(), 2u);
    // Two passes, two states. A third entry would mean that the one queued before the failure was
    // replayed as well.
    EXPECT_EQ(s_DeviceStatesMadeOn.size(), 2u);
}
} // namespace

namespace
{
TEST_F(ShaderRuntimeLifecycleTest, AGlobalKeywordAddedLaterIsMappedInLoadedShaders)
{
    // The global space is made anew so that neither keyword is known when the shader loads, and
    // the hooks are installed over the new space. The test is about keywords that turn up after
    // the load.
    CleanupGlobalShaderKeywordSpace();
    InitGlobalShaderKeywordSpace();
    InstallShaderObjectHooks();
    SerializedShader parsed = Lit({SubShaderOf({NormalPass("P")})});
    parsed.m_KeywordNames.push_back("_LATE_FOG");
    parsed.m_KeywordNames.push_back("_LOCAL_ONLY");
    // Flags run parallel to the names: 0 for "_LATE_FOG" and 1 for "_LOCAL_ONLY", the latter
    // marking a keyword that global state must not drive.
    parsed.m_KeywordFlags.push_back(0);
    parsed.m_KeywordFlags.push_back(1);
    Shader& shader = Load(parsed);

    ShaderKeywordSet globalSet(GetGlobalShaderKeywordSpace(), MemLabelId::Shader);
    // Both are created after the load, yet the shader's existing space must learn of them: the
    // first gets a local counterpart, the second stays unmapped although the names match.
    const uint32_t fog = CreateGlobalKeyword("_LATE_FOG", globalSet);
    const uint32_t local = CreateGlobalKeyword("_LOCAL_ONLY", globalSet);
    EXPECT_NE(shader.GetKeywordSpace().GlobalToLocal(fog), kInvalidLocalKeyword);
    EXPECT_EQ(shader.GetKeywordSpace().GlobalToLocal(local), kInvalidLocalKeyword) << "local-only keywords are not driven globally";

    // Enabled globally, the later keyword drives the shader's own; a local
    // state of its own is or-ed in.
    globalSet.Enable(fog);
    globalSet.Enable(local);
    const uint16_t localFog = shader.GetKeywordSpace().FindKeyword("_LATE_FOG");
    const uint16_t localOnly = shader.GetKeywordSpace().FindKeyword("_LOCAL_ONLY");
    // Both keywords are enabled globally, but only the fog bit comes through. The local-only one
    // can be set by the shader's own state alone, as the next lines do.
    EXPECT_EQ(SetBits(shader.MapGlobalKeywords(globalSet)), std::vector<uint16_t>{localFog});
    LocalKeywordState own(shader.GetKeywordSpace(), MemLabelId::Shader);
    own.Enable(localOnly);
    const LocalKeywordState mapped = shader.GetLocalKeywordState(globalSet, own);
    EXPECT_EQ(SetBits(mapped), (std::vector<uint16_t>{localFog, localOnly}));
    EXPECT_EQ(mapped.GetSpace(), &shader.GetKeywordSpace());
    // The remap functions are unset before the global space is destroyed, so nothing global still
    // refers to shaders through them when the next test begins.
    SetGlobalKeywordRemapFunctions(nullptr, nullptr);
    CleanupGlobalShaderKeywordSpace();
}

// Between a read on the main thread and its awake the shader draws with the
// new space: the global keywords already known drive it as they did the old one.
TEST_F(ShaderRuntimeLifecycleTest, ASpaceReadOnTheMainThreadIsDrivenByGlobalKeywordsBeforeTheAwake)
{
    CleanupGlobalShaderKeywordSpace();
    InitGlobalShaderKeywordSpace();
    InstallShaderObjectHooks();
    ShaderKeywordSet globalSet(GetGlobalShaderKeywordSpace(), MemLabelId::Shader);
    // Here the global keyword exists and is enabled before the shader loads; no later creation
    // will come to update the mapping, so a new space has to be mapped when it is read.
    globalSet.Enable(CreateGlobalKeyword("_LATE_FOG", globalSet));
    SerializedShader parsed = Lit({SubShaderOf({NormalPass("P")})});
    parsed.m_KeywordNames = {"_LATE_FOG"};
    Shader& shader = Load(parsed);
    ASSERT_EQ(SetBits(shader.MapGlobalKeywords(globalSet)).size(), 1u);

    // "_LATE_FOG" moves from index 0 to index 1. A mapping kept from the old space would set bit 0
    // and so turn on "_OTHER".
    parsed.m_KeywordNames = {"_OTHER", "_LATE_FOG"};
    ASSERT_TRUE(ReadObject(BytesOf(parsed), shader));
    shader.AfterSerializedRead();
    const uint16_t fog = shader.GetKeywordSpace().FindKeyword("_LATE_FOG");
    ASSERT_EQ(fog, 1u);
    // Asked before the awake and again after it: the bit must be right in the time between and
    // must not be lost when the awake rebuilds the shader.
    EXPECT_EQ(SetBits(shader.MapGlobalKeywords(globalSet)), std::vector<uint16_t>{fog});
    shader.AwakeFromLoad(0);
    EXPECT_EQ(SetBits(shader.MapGlobalKeywords(globalSet)), std::vector<uint16_t>{fog});
    SetGlobalKeywordRemapFunctions(nullptr, nullptr);
    CleanupGlobalShaderKeywordSpace();
    Shader::ProcessPendingResets();
}
} // namespace

namespace
{
// A pass taken through a use-pass keeps numbering its variants in the space it
// was made in, whatever becomes of the shader that made it: a shader falling
// back to the one that took it translates its keywords into that space.
TEST_F(ShaderRuntimeLifecycleTest, APassSharedPastItsShadersReadOrDestructionKeepsItsKeywordSpace)
{
    for (const bool destroyed : {false, true})
    {
        SCOPED_TRACE(destroyed ? "the pass's shader destroyed" : "the pass's shader read again");
        SerializedShader library = Named("Lib/B", {SubShaderOf({NormalPass("P")})});
        // The order gives the numbers: "_X" is 0 and "_Y" is 1 in the space the shared pass is
        // made in. The check at the end expects this numbering.
        library.m_KeywordNames = {"_X", "_Y"};
        Shader& owner = Load(library);
        SerializedPass use;
        use.m_Type = kSerializedPassUse;
        // The use name is the shader's name and the pass's name joined by a slash: "Lib/B" and
        // "P".
        use.m_UseName = "Lib/B/P";
        StoredShader user;
        user.parsedForm = Named("User/A", {SubShaderOf({use})});
        user.dependencies.push_back(ObjectReference{owner.GetInstanceID()});
        user.baked = true;
        TypeTree tree;
        Shader& sharer = ReadShader(StoreLayout(user, "Shader", tree));
        sharer.AfterSerializedRead();
        sharer.AwakeFromLoad(0);
        ASSERT_EQ(sharer.GetRuntimeShader()->subShaders.size(), 1u);
        if (destroyed)
        {
            Destroy(owner);
        }
        else
        {
            // Reading the owner again with the names swapped makes "_X" number 1 in its new space.
            // If the shared pass followed its owner, the translation below would give 1 in place
            // of 0.
            library.m_KeywordNames = {"_Y", "_X"};
            ASSERT_TRUE(ReadObject(BytesOf(library), owner));
            owner.AfterSerializedRead();
            owner.AwakeFromLoad(0);
        }

        StoredShader later;
        // Without a subshader of its own this shader takes the pass from "User/A", which itself
        // took it from "Lib/B". The pass is thus two steps away from the shader that made it.
        later.parsedForm = Named("User/C", {});
        later.parsedForm.m_KeywordNames = {"_X"};
        later.parsedForm.m_FallbackName = "User/A";
        later.dependencies.push_back(ObjectReference{sharer.GetInstanceID()});
        later.baked = true;
        TypeTree laterTree;
        Shader& falling = ReadShader(StoreLayout(later, "Shader", laterTree));
        falling.AfterSerializedRead();
        falling.AwakeFromLoad(0);
        const KeywordRemapTable* remap = falling.GetPassKeywordRemap(0, 0);
        ASSERT_NE(remap, nullptr);
        LocalKeywordState wanted(falling.GetKeywordSpace(), MemLabelId::Shader);
        wanted.Enable(falling.GetKeywordSpace().FindKeyword("_X"));
        // Starts without a keyword space, as it is the remap that knows the target; Apply fills it
        // from the wanted state.
        LocalKeywordState translated(MemLabelId::Shader);
        remap->Apply(wanted, translated);
        EXPECT_EQ(SetBits(translated), std::vector<uint16_t>{0}) << "_X as the pass's variants number it";
        Shader::ProcessPendingResets();
    }
}
} // namespace

namespace
{
// A use-pass may name the shader being built (its data lists itself among the
// shaders it refers to): its runtime form is the one under construction, whose
// first subshader may already be dropped. Nothing is taken from a dropped one,
// so the use-pass drops its subshader too.
TEST_F(ShaderRuntimeLifecycleTest, AUsePassNamingTheShaderBeingBuiltTakesOnlyFromAFirstSubshaderStillKept)
{
    auto use = [](const char* name) {
        SerializedPass pass;
        pass.m_Type = kSerializedPassUse;
        pass.m_UseName = name;
        return pass;
    };
    struct Case
    {
        const char* name;
        SerializedSubShader first;
        std::vector<std::string> kept; // passes of the subshaders left, in order; none when unsupported
    };
    // In the first case the named shader does not exist, so the first subshader goes, the second
    // finds nothing to take and goes too. In the second case "P" is kept once from the first
    // subshader and twice from the second: its own and the one taken.
    for (Case& c : std::vector<Case>{
             {"first subshader dropped", SubShaderOf({use("Missing/Shader/P")}), {}},
             {"first subshader kept", SubShaderOf({NormalPass("P")}), {"P", "P", "P"}},
         })
    {
        SCOPED_TRACE(c.name);
        Shader& shader = New<Shader>(MemLabelId::Shader);
        StoredShader stored;
        stored.parsedForm = Named("Self/Shader", {std::move(c.first), SubShaderOf({NormalPass("P"), use("Self/Shader/P")})});
        // The shader lists its own id, which is what lets the use-pass find the shader that is
        // being built under its own name.
        stored.dependencies.push_back(ObjectReference{shader.GetInstanceID()});
        stored.baked = true;
        TypeTree tree;
        ASSERT_TRUE(ReadObject(StoreLayout(stored, "Shader", tree), shader));
        shader.AfterSerializedRead();
        shader.AwakeFromLoad(0);
        std::vector<std::string> kept;
        // An unsupported shader holds the shared error runtime, which has a subshader of its own.
        // Its passes must not be listed, so the list stays empty in that case.
        if (shader.IsSupported())
            for (const SubShader* subShader : shader.GetRuntimeShader()->subShaders)
                for (const SubShaderPassEntry& entry : subShader->passes)
                    kept.emplace_back(entry.pass->name.c_str());
        EXPECT_EQ(kept, c.kept);
        // Both cases use the name "Self/Shader", so the first shader is removed before the second
        // is made.
        Destroy(shader);
    }
}
} // namespace
