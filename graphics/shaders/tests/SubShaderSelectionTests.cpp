// Choosing a shader's active subshader and the subshader of each rendering
// path: render queue names, LOD limits, render-pipeline tags, shadow casters
// and the tag switches of the active subshader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/LoadedShaderTest.h"

namespace
{
// Gives every selection test the loading helpers of its base class plus a clean-up of the two
// global settings that steer which subshader becomes active.
class SubShaderSelectionTest : public LoadedShaderTest
{
protected:
    // The LOD limit and the render pipeline list are global to all shaders, so a value left behind
    // by one test would change which subshader the next test's shaders select.
    void TearDown() override
    {
        Shader::SetGlobalMaximumLOD(INT32_MAX);
        Shader::SetGlobalRenderPipeline(core::string(""));
        LoadedShaderTest::TearDown();
    }
    // Builds a subshader with a base pass and an additive pass. With the default arguments it has
    // LOD 0 and no tags, so tests add just the property they are about.
    static SerializedSubShader Forward(int32_t lod = 0, TagList tags = {})
    {
        return SubShaderOf({NormalPass("Base", {{"LightMode", "ForwardBase"}}), NormalPass("Add", {{"LightMode", "ForwardAdd"}})},
                           std::move(tags), lod);
    }
};

// A queue name parses as a known name, in either case, with an optional signed offset. A number
// without a name is refused, and so is a name that is cut short or has extra letters.
TEST(RenderQueueNameTest, NamesWithOffsetsParseAndBareNumbersFail)
{
    struct Case
    {
        const char* text;
        bool parses;
        int32_t queue;
    };
    // The offset is added to the queue of the name: "Overlay-10" gives 4000 - 10 = 3990, and
    // "Geometry +5" shows that a space before the sign is accepted. "Overlay-2147483648" does not
    // saturate, because 4000 + INT32_MIN still fits in 32 bits.
    const Case cases[] = {
        {"Transparent+1", true, 3001}, {"geometry", true, 2000},  {"Overlay-10", true, 3990}, {"Geometry-100", true, 1900},
        {"AlphaTest", true, 2450},     {"Background", true, 1000}, {"Geometry +5", true, 2005}, {"Geometryx", false, 0},
        {"3000", false, 0},            {"", false, 0},             {"Geo", false, 0},
        // Offsets past the queue's range saturate.
        {"Geometry+2147483647", true, INT32_MAX}, {"Transparent+99999999999", true, INT32_MAX},
        {"Background-99999999999", true, INT32_MIN}, {"Overlay-2147483648", true, 4000 + INT32_MIN},
    };
    for (const Case& c : cases)
    {
        int32_t queue = 0;
        EXPECT_EQ(ParseRenderQueue(c.text, queue), c.parses) << c.text;
        // The queue is compared for successful parses only, so these cases do not fix what the
        // output holds after a failure.
        if (c.parses)
        {
            EXPECT_EQ(queue, c.queue) << c.text;
        }
    }
}

TEST_F(SubShaderSelectionTest, TheActiveSubShaderIsTheFirstWithinTheLodLimit)
{
    // The subshaders go from the higher LOD to the lower. All cases share this one shader, so each
    // also checks that the selection follows a change of limits after loading.
    Shader& shader = Load(Named("Test/Lod", {Forward(300), Forward(100)}));
    struct Case
    {
        int32_t global;
        int32_t own;
        int32_t active;
    };
    // An own limit of -1 leaves the global one in force: 200 skips the LOD 300 subshader and
    // selects index 1. An own limit replaces the global one instead of being combined with it:
    // with 100 globally and 300 on the shader, index 0 is active, while the smaller of the two
    // limits would have given index 1.
    const Case cases[] = {
        {INT32_MAX, -1, 0}, {200, -1, 1}, {50, -1, 0} /* none fits: the first */, {INT32_MAX, 150, 1}, {100, 300, 0},
    };
    for (const Case& c : cases)
    {
        Shader::SetGlobalMaximumLOD(c.global);
        shader.SetMaximumLOD(c.own);
        EXPECT_EQ(shader.GetActiveSubShaderIndex(), c.active) << c.global << " " << c.own;
        // The getter returns the shader's own setting, -1 included, and not the limit that results
        // from the global one.
        EXPECT_EQ(shader.GetMaximumLOD(), c.own);
    }
}

TEST_F(SubShaderSelectionTest, RenderPipelineTagsAcceptOnlyNamesOfTheGlobalList)
{
    // The first subshader is restricted to two pipelines and the second has no such tag, so index
    // 1 means that the restricted one was turned down.
    Shader& shader = Load(Named("Test/Pipelines", {Forward(0, {{"RenderPipeline", "A,B"}}), Forward()}));
    struct Case
    {
        const char* global;
        int32_t active;
    };
    // Both the tag and the global setting are comma-separated lists, and one common name is
    // enough. Names are compared whole and by case: "b" does not match B, and "AB" matches neither
    // A nor B. In "C,,B" the gap between the commas does not stop B from being found.
    const Case cases[] = {{"B", 0}, {"", 1}, {"b", 1}, {"C,,B", 0}, {"A", 0}, {"AB", 1}};
    for (const Case& c : cases)
    {
        Shader::SetGlobalRenderPipeline(core::string(c.global));
        EXPECT_EQ(shader.GetActiveSubShaderIndex(), c.active) << '"' << c.global << '"';
    }
}

TEST_F(SubShaderSelectionTest, EachPathIsServedByTheFirstSubShaderWithItUnlessAnEarlierPathIsServedEarlier)
{
    const SerializedSubShader deferred = SubShaderOf({NormalPass("G", {{"LightMode", "Deferred"}})});
    const SerializedSubShader vertex = SubShaderOf({NormalPass("V", {{"LightMode", "Vertex"}})});
    const SerializedSubShader always = SubShaderOf({NormalPass("U", {{"LightMode", "Always"}})});
    struct Case
    {
        const char* name;
        std::vector<SerializedSubShader> subShaders;
        std::vector<int32_t> paths;
    };
    // The expected lists hold one subshader index per path, -1 where a path is not served. Slot 0
    // belongs to vertex, slot 2 to forward and slot 4 to deferred passes. In "forward then
    // deferred", slot 4 stays -1 because forward, a lower slot, is already served by subshader 0.
    // In "deferred then forward", deferred comes from the earlier subshader, so both slots are
    // filled. A tie does not suppress a path: always passes fill slots 0 and 2 from the same
    // subshader.
    const Case cases[] = {
        {"forward then deferred", {Forward(), deferred}, {-1, -1, 0, -1, -1, -1}},
        {"deferred then forward", {deferred, Forward()}, {-1, -1, 1, -1, 0, -1}},
        {"vertex then forward", {vertex, Forward()}, {0, -1, -1, -1, -1, -1}},
        {"always passes serve vertex and forward", {always}, {0, -1, 0, -1, -1, -1}},
        // Untagged passes are "SRPDefaultUnlit" only in the light-mode map.
        {"untagged passes draw like always passes", {SubShaderOf({NormalPass("Plain")})}, {0, -1, 0, -1, -1, -1}},
    };
    for (const Case& c : cases)
    {
        Shader& shader = Load(Named("Test/Paths", c.subShaders));
        const RuntimeShader& runtime = *shader.GetRuntimeShader();
        EXPECT_EQ(std::vector<int32_t>(runtime.pathSubShader, runtime.pathSubShader + 6), c.paths) << c.name;
        // The active subshader stays the first one even where a path is served by another, as
        // forward is by index 1 in the second case.
        EXPECT_EQ(runtime.activeSubShader, 0) << c.name;
    }
}

TEST_F(SubShaderSelectionTest, TheActiveSubShaderTagsSetQueueAndSwitches)
{
    struct Case
    {
        TagList tags;
        int32_t queue;
        bool ignoreProjector;
        int32_t disableBatching;
    };
    // Tag names and values are matched without regard to case, as "QUEUE" with "overlay" shows.
    // DisableBatching has three states: 0 when absent, 1 for true and 2 for LodFading.
    const Case cases[] = {
        {{}, 2000, false, 0},
        {{{"Queue", "Transparent+1"}, {"IgnoreProjector", "True"}}, 3001, true, 0},
        {{{"QUEUE", "overlay"}, {"DisableBatching", "true"}}, 4000, false, 1},
        {{{"DisableBatching", "LodFading"}, {"IgnoreProjector", "False"}}, 2000, false, 2},
    };
    for (const Case& c : cases)
    {
        Shader& shader = Load(Named("Test/Tags", {Forward(0, c.tags)}));
        const RuntimeShader& runtime = *shader.GetRuntimeShader();
        EXPECT_EQ(runtime.queue, c.queue);
        EXPECT_EQ(runtime.ignoreProjector, c.ignoreProjector);
        EXPECT_EQ(runtime.disableBatching, c.disableBatching);
        // A subshader stores -1 when it names no queue itself, while the shader's queue falls back
        // to 2000. No row here names the geometry queue explicitly, so 2000 in the table stands
        // for a missing Queue tag; a row that did name it would need an expectation of its own.
        EXPECT_EQ(runtime.subShaders[0]->queue, c.tags.empty() ? -1 : (c.queue != 2000 ? c.queue : -1));
    }
}

TEST_F(SubShaderSelectionTest, ASubShaderWithoutItsOwnQueueDrawsInTheShadersQueue)
{
    Shader& shader = Load(Named("Test/Queues", {Forward(), Forward(0, {{"Queue", "Overlay"}})}));
    const RuntimeShader& runtime = *shader.GetRuntimeShader();
    // The shader's queue comes from its active subshader 0, which has no Queue tag, hence 2000.
    // Subshader 1 keeps its own 4000. The indices 2 and -1 lie outside the two subshaders and get
    // the shader's queue as well.
    const std::pair<int32_t, int32_t> queues[] = {{0, 2000}, {1, 4000}, {2, 2000}, {-1, 2000}};
    for (const auto& [subShader, queue] : queues)
        EXPECT_EQ(runtime.GetSubShaderQueue(subShader), queue) << "subshader " << subShader;
}

TEST_F(SubShaderSelectionTest, AnUndefinedQueueIsLoggedWithTheShaderNameAndFallsBack)
{
    // The capture has to exist before Load, or a message logged while loading would be missed.
    LogCapture log;
    // The value starts with a valid name, so this also shows that a matching prefix is not
    // accepted as a queue.
    Shader& shader = Load(Named("Test/BadQueue", {Forward(0, {{"Queue", "Geometryx"}})}));
    EXPECT_EQ(shader.GetRuntimeShader()->queue, 2000);
    EXPECT_EQ(shader.GetRuntimeShader()->subShaders[0]->queue, -1);
    // The log is searched for the exact text, so other messages during the load do not fail the
    // test.
    bool logged = false;
    for (const LogCapture::Entry& entry : log.entries())
        logged |= entry.message == "Shader Test/BadQueue uses undefined Queue: 'Geometryx'";
    EXPECT_TRUE(logged);
}

TEST_F(SubShaderSelectionTest, TheFirstShadowCasterPassIsCachedAndForcedOffSubShadersCastNone)
{
    // The light mode is written in lower case on purpose of the check below: the pass must still
    // be found as a shadow caster.
    const SerializedPass caster = NormalPass("Caster", {{"LightMode", "shadowcaster"}});
    // The forced-off subshader comes first and is the active one, yet the search has to go on to
    // the second, where the caster follows the base pass at index 1.
    Shader& shader = Load(Named("Test/Shadows", {Forward(0, {{"ForceNoShadowCasting", "True"}}),
                                                 SubShaderOf({NormalPass("Base", {{"LightMode", "ForwardBase"}}), caster})}));
    int32_t passIndex = -1;
    int32_t subShaderIndex = -1;
    const ShaderPass* pass = shader.GetShadowCasterPass(passIndex, subShaderIndex);
    // This has to be an assertion that ends the test, because the next line dereferences the pass.
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->name, "Caster");
    EXPECT_EQ(passIndex, 1);
    EXPECT_EQ(subShaderIndex, 1);
    const RuntimeShader& runtime = *shader.GetRuntimeShader();
    EXPECT_FALSE(runtime.subShaders[0]->castsShadows);
    // The first subshader has no caster pass at all, so its cached index is -1 in addition to the
    // switch being off.
    EXPECT_EQ(runtime.subShaders[0]->shadowCasterPass, -1);
    EXPECT_TRUE(runtime.subShaders[1]->castsShadows);
    EXPECT_EQ(runtime.subShaders[1]->shadowCasterPass, 1);
    EXPECT_TRUE(runtime.subShaders[0]->hasForwardAdd);
    EXPECT_TRUE(runtime.hasClassicLightingPass);
}

// A pass built directly: its light mode, pass flags, tags and, optionally, a
// fragment program with one variant of the given keywords.
struct LightingPass
{
    const char* lightMode;
    int32_t passFlags;
    TagList tags;
    std::vector<const char*> variantKeywords;
};

// Builds passes by hand instead of loading a shader, so each test controls the pass flags, the
// tags and the variant keywords that UpdateRenderPathFlags reads.
class ForwardLightingFlagsTest : public ShaderTagsFixture
{
protected:
    // The keywords must be in the space before Build runs, since Build creates keyword states from
    // that space and looks names up in it.
    void SetUp() override
    {
        ShaderTagsFixture::SetUp();
        for (const char* name : {"SHADOWS_SCREEN", "SHADOWS_CUBE", "FOG_ON"})
            m_Space.AddKeyword(name, false, false);
    }
    // Returns a newly allocated pass that the test places in a subshader's pass list. Without
    // variant keywords the pass has no program, so its light mode, tags and flags are all that can
    // decide the result.
    ShaderPass* Build(const LightingPass& description) const
    {
        ShaderPass* pass = VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal);
        dynamic_array<std::pair<int32_t, int32_t>> tags(MemLabelId::TempAlloc);
        tags.push_back({kShaderTagLightMode, ShaderTagNameToID(description.lightMode)});
        for (const auto& [tag, value] : description.tags)
            tags.push_back({ShaderTagNameToID(tag), ShaderTagNameToID(value)});
        // Tags are gathered as pairs of ids first and handed over in one call, which also sorts
        // them.
        pass->tags.AppendAndSort(tags);
        pass->passFlags = description.passFlags;
        if (description.variantKeywords.empty())
            return pass;
        ShaderProgram* program = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, 1, m_Space);
        LocalKeywordState keywords(m_Space, MemLabelId::Shader);
        for (const char* name : description.variantKeywords)
            keywords.Enable(m_Space.FindKeyword(name));
        // The bytes only give the subprogram some content; no test here runs them. Being static,
        // they stay valid for as long as any pass exists.
        static const uint8_t kCode[4] = {1, 2, 3, 4};
        program->AddSubProgram(VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(kCode, sizeof(kCode), MemLabelId::Shader), keywords);
        // The flag is updated after the variant has been added, so that it can take the variant's
        // keywords into account.
        program->UpdateBuiltinKeywordFlag();
        pass->state.programs[2] = program;
        return pass;
    }

    LocalKeywordSpace m_Space{MemLabelId::Shader};
};

TEST_F(ForwardLightingFlagsTest, OnlyDirectionalBasePassesAndShadowedAddPassesSetTheSubShaderFlags)
{
    constexpr int32_t kOnlyDirectional = 2;
    struct Case
    {
        const char* name;
        std::vector<LightingPass> passes;
        bool hasForwardAdd;
        bool baseOnlyDirectional;
        bool addShadows;
    };
    // Each flag depends on the kind of pass as well as on the property. The only-directional bit
    // counts on a base pass but not on an add pass, and shadow variants count on an add pass but
    // not on a base pass. One shadow keyword among others is enough, as with FOG_ON and
    // SHADOWS_SCREEN, and the ShadowSupport tag works without any variant.
    const Case cases[] = {
        {"plain base and add", {{"ForwardBase", 0, {}, {}}, {"ForwardAdd", 0, {}, {}}}, true, false, false},
        {"only-directional base", {{"ForwardBase", kOnlyDirectional, {}, {}}, {"ForwardAdd", 0, {}, {}}}, true, true, false},
        {"only-directional flag on an add pass", {{"ForwardAdd", kOnlyDirectional, {}, {}}}, true, false, false},
        {"soft-vegetation flag on a base pass", {{"ForwardBase", 1, {}, {}}}, false, false, false},
        {"add pass with a screen-shadow variant", {{"ForwardAdd", 0, {}, {"FOG_ON", "SHADOWS_SCREEN"}}}, true, false, true},
        {"add pass with a point-shadow variant", {{"ForwardAdd", 0, {}, {"SHADOWS_CUBE"}}}, true, false, true},
        {"add pass variants without shadows", {{"ForwardAdd", 0, {}, {"FOG_ON"}}}, true, false, false},
        {"add pass with the shadow-support tag", {{"ForwardAdd", 0, {{"ShadowSupport", "true"}}, {}}}, true, false, true},
        {"shadow variants of the base pass only", {{"ForwardBase", 0, {}, {"SHADOWS_SCREEN"}}, {"ForwardAdd", 0, {}, {}}}, true, false,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SubShader subShader(MemLabelId::Shader);
        for (const LightingPass& pass : c.passes)
            subShader.passes.push_back({Build(pass), -1});
        // The passes are pushed straight into the list, so the separate count has to be set by
        // hand.
        subShader.passCount = static_cast<int32_t>(subShader.passes.size());
        // Stale flags from an earlier selection are cleared first.
        subShader.forwardBaseOnlyDirectional = subShader.forwardAddShadows = true;
        UpdateRenderPathFlags(subShader, nullptr);
        EXPECT_EQ(subShader.hasForwardAdd, c.hasForwardAdd);
        EXPECT_EQ(subShader.forwardBaseOnlyDirectional, c.baseOnlyDirectional);
        EXPECT_EQ(subShader.forwardAddShadows, c.addShadows);
    }
}
} // namespace
