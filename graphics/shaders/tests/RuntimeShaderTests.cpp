// Building a shader's runtime form from its parsed form: default properties,
// subshaders and passes, use-passes, grab passes, passes the device cannot
// run, light-mode maps and the message for shaders no subshader is left of.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/log/Console.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/ConsoleCapture.h"
#include "graphics/shaders/tests/ParsedShaderForms.h"
#include "graphics/shaders/tests/RuntimeShaderSourcesFake.h"
#include "graphics/shaders/tests/ShaderRegistryScope.h"
#include "graphics/shaders/tests/ShaderTagsFixture.h"

namespace
{
// Reports the Metal renderer, which is what makes the stage exclusion of the fake sources take
// effect for stages 4 and 5.
class MetalDevice : public StubGfxDevice
{
public:
    MetalDevice() { m_Renderer = kGfxRendererMetal; }
};

// The light-mode warnings among the logged messages.
std::vector<std::string> LightModeWarnings(const LogCapture& log)
{
    // Picks messages by the text "LightMode", so other messages logged during a build don't
    // disturb the counts the tests compare.
    std::vector<std::string> warnings;
    for (const LogCapture::Entry& entry : log.entries())
    {
        if (entry.message.find("LightMode") != std::string::npos)
            warnings.push_back(entry.message);
    }
    return warnings;
}

SerializedPass UsePass(const char* useName)
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassUse;
    pass.m_UseName = useName;
    return pass;
}

// Reads the names from the finished entries, so the result shows own passes and passes taken from
// other shaders in their final order.
std::vector<std::string> PassNames(const SubShader& subShader)
{
    std::vector<std::string> names;
    for (const SubShaderPassEntry& entry : subShader.passes)
        names.emplace_back(entry.pass->name.c_str());
    return names;
}

// Holds everything a build needs and destroys it in TearDown. The order of the members matters:
// m_Shader is made by NewObject, which appends to m_Objects, so m_Objects has to be declared, and
// thereby constructed, before it. The device likewise comes before the scope that refers to it.
class RuntimeShaderTest : public ShaderTagsFixture
{
protected:
    void SetUp() override
    {
        ShaderTagsFixture::SetUp();
        // The registry is itself an object of the m_Objects list; the scope puts it in place so
        // that use-passes find only shaders the test has named.
        m_Registry = &NewObject<ShaderNameRegistry>();
        m_RegistryScope.emplace(*m_Registry);
        // The capabilities outlive the test, so the flag is saved here and put back in TearDown.
        // With it off, passes with the Deferred light mode are dropped unless a test turns it on.
        m_SavedDeferred = GetGraphicsCaps().hasDeferredRendering;
        GetGraphicsCaps().hasDeferredRendering = false;
        // Emptied before the hook is set, because tests compare the whole captured text and
        // leftovers of an earlier test would fail them.
        CapturedConsole().clear();
        SetConsolePrintHook(&CaptureConsole);
    }
    void TearDown() override
    {
        SetConsolePrintHook(nullptr);
        GetGraphicsCaps().hasDeferredRendering = m_SavedDeferred;
        // Runtime shaders go before the objects they were built for. They are destroyed in the
        // order they were built, so a shader that lent passes goes before its users, and the
        // passes' share counts have to carry them through to the last user.
        for (RuntimeShader* runtime : m_Runtimes)
            DestroyRuntimeShader(runtime);
        // Ends before the objects are destroyed, since the registry it refers to is one of them.
        m_RegistryScope.reset();
        for (Object* object : m_Objects)
            Object::DestroyAndUnregister(object);
        ShaderTagsFixture::TearDown();
    }
    template<class T>
    T& NewObject()
    {
        auto* object = static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::Shader, kCreateObjectDefault));
        // Every object made here is destroyed in TearDown, so callers keep only a reference and
        // must not destroy it themselves.
        m_Objects.push_back(object);
        return *object;
    }
    // Builds and finalizes; kept until the test ends.
    RuntimeShader* Build(const SerializedShader& stored, std::vector<int32_t>& ids, bool givenOnly = false)
    {
        RuntimeShader* runtime = CreateRuntimeShader(stored, ids, givenOnly, m_Shader);
        // The result replaces the pointer passed in, because Finalize returns null when no
        // subshader could be kept. In that case there is nothing to record for TearDown, and the
        // caller gets the null to check.
        runtime = RuntimeShader::Finalize(runtime, stored, ids, givenOnly, m_Shader);
        if (runtime != nullptr)
            m_Runtimes.push_back(runtime);
        return runtime;
    }
    // For tests that don't care which shaders were looked up: the list starts empty and is thrown
    // away.
    RuntimeShader* Build(const SerializedShader& stored)
    {
        std::vector<int32_t> ids;
        return Build(stored, ids);
    }
    // A registered shader whose runtime form has one subshader with `passes`.
    Shader& AddOtherShader(const char* name, std::vector<SerializedPass> passes)
    {
        Shader& other = NewObject<Shader>();
        other.SetName(name);
        // A use-pass goes from the name to an instance id through the registry, and from the
        // shader to its passes through m_Sources.runtimeShaders. Both entries are needed, or a
        // use-pass of this shader finds nothing.
        m_Registry->SetShaderName(other.GetInstanceID(), name);
        SerializedShader stored;
        stored.m_Name = name;
        stored.m_SubShaders.push_back(SubShaderOf(std::move(passes)));
        std::vector<int32_t> ids;
        RuntimeShader* runtime = CreateRuntimeShader(stored, ids, false, other);
        // Stored without a null check, unlike in Build, so the given passes must leave the shader
        // with a subshader.
        m_Runtimes.push_back(RuntimeShader::Finalize(runtime, stored, ids, false, other));
        m_Sources.runtimeShaders[&other] = m_Runtimes.back();
        return other;
    }

    MetalDevice m_Device;
    CurrentGfxDeviceScope m_DeviceScope{m_Device};
    RuntimeShaderSourcesFake m_Sources;
    ShaderNameRegistry* m_Registry = nullptr;
    std::optional<ShaderRegistryScope> m_RegistryScope;
    bool m_SavedDeferred = false;
    std::vector<Object*> m_Objects;
    std::vector<RuntimeShader*> m_Runtimes;
    // Stands for the shader being built in every Build call. It is made while the fixture is
    // constructed, before SetUp, so it has no name in the registry and no entry in m_Sources.
    Shader& m_Shader = NewObject<Shader>();
};

// A fallback equal to the shader's own name is stored as empty, which keeps the shader from
// falling back to itself. The remaining names must come through as they were stored.
TEST_F(RuntimeShaderTest, NamesEditorsAndDependenciesAreCopiedAndAShaderNeverFallsBackToItself)
{
    struct Case
    {
        const char* name;
        const char* fallback;
        const char* expected;
    };
    // The comparison is exact: "A/Lit" falling back to "A/Lit" gives an empty name, while "a/lit"
    // differs in case and is kept.
    const Case cases[] = {{"A/Lit", "A/Lit", ""}, {"A/Lit", "A/Unlit", "A/Unlit"}, {"A/Lit", "", ""}, {"A/Lit", "a/lit", "a/lit"}};
    for (const Case& c : cases)
    {
        SerializedShader stored;
        stored.m_Name = c.name;
        stored.m_FallbackName = c.fallback;
        stored.m_CustomEditorName = "LitEditor";
        stored.m_CustomEditorForRenderPipelines.push_back({core::string("PipelineEditor"), core::string("Pipeline.Asset")});
        stored.m_Dependencies.push_back({core::string("BaseMapShader"), core::string("A/Base")});
        stored.m_SubShaders.push_back(SubShaderOf({NormalPass("P")}));
        RuntimeShader* runtime = Build(stored);
        ASSERT_NE(runtime, nullptr);
        EXPECT_EQ(runtime->fallbackName, c.expected) << c.fallback;
        EXPECT_EQ(runtime->name, c.name);
        EXPECT_EQ(runtime->customEditorName, "LitEditor");
        ASSERT_EQ(runtime->customEditorsForRenderPipelines.size(), 1u);
        EXPECT_EQ(runtime->customEditorsForRenderPipelines[0].second, "Pipeline.Asset");
        ASSERT_EQ(runtime->dependencies.size(), 1u);
        EXPECT_EQ(runtime->dependencies[0].first, "BaseMapShader");
        EXPECT_EQ(runtime->dependencies[0].second, "A/Base");
    }
}

// Builds all properties in one shader and looks each up by name and sheet type, so a property
// stored under another type counts as missing.
TEST_F(RuntimeShaderTest, DefaultPropertiesTakeTheirTypeValueAndColorConversion)
{
    struct Case
    {
        const char* name;
        int32_t type;
        uint32_t flags;
        int32_t sheetType;
        bool color;
    };
    // Type 0 is a color by default and flag 0x10 turns that off. Flag 0x20 turns the conversion on
    // for types 1 and 3 too and wins over 0x10: 0x30 on type 0 still gives true. Types 2 and 3
    // both end up as floats.
    const Case cases[] = {
        {"_Tint", 0, 0, kShaderPropertyVector, true},          {"_RawTint", 0, 0x10, kShaderPropertyVector, false},
        {"_GammaTint", 0, 0x30, kShaderPropertyVector, true},  {"_Direction", 1, 0, kShaderPropertyVector, false},
        {"_GammaVector", 1, 0x20, kShaderPropertyVector, true}, {"_Gloss", 2, 0, kShaderPropertyFloat, false},
        {"_Cutoff", 3, 0x20, kShaderPropertyFloat, true},      {"_Count", 5, 0, kShaderPropertyInt, false},
    };
    SerializedShader stored;
    stored.m_Name = "Props";
    for (const Case& c : cases)
    {
        SerializedProperty property;
        property.m_Name = c.name;
        property.m_Type = c.type;
        property.m_Flags = c.flags;
        property.m_DefValue[0] = 3.0f;
        property.m_DefValue[1] = 0.5f;
        stored.m_PropInfo.m_Props.push_back(property);
    }
    // A type the build doesn't know must be skipped without failing the shader; the lookup further
    // down expects a negative index for it.
    SerializedProperty unknown;
    unknown.m_Name = "_Unknown";
    unknown.m_Type = 9;
    stored.m_PropInfo.m_Props.push_back(unknown);
    // One texture property yields two entries in the sheet: the texture itself and a vector named
    // with the suffix _ST, whose scale starts at 1 and whose offset starts at 0.
    SerializedProperty texture;
    texture.m_Name = "_MainTex";
    texture.m_Type = 4;
    texture.m_DefTexture.m_DefaultName = "white";
    texture.m_DefTexture.m_TexDim = 2;
    stored.m_PropInfo.m_Props.push_back(texture);
    stored.m_SubShaders.push_back(SubShaderOf({NormalPass("P")}));

    RuntimeShader* runtime = Build(stored);
    ASSERT_NE(runtime, nullptr);
    const ShaderPropertySheet& sheet = *runtime->defaultProperties;
    // The runtime shader is the only holder of the sheet after a build; a higher count would mean
    // that a reference was left behind.
    EXPECT_EQ(sheet.GetReferenceCount(), 1);
    for (const Case& c : cases)
    {
        const int32_t index = sheet.FindPropertyIndex(FastPropertyName(c.name), c.sheetType);
        ASSERT_GE(index, 0) << c.name;
        EXPECT_EQ((sheet.GetDescriptor(index) & ShaderPropertyDescriptor::kColor) != 0, c.color) << c.name;
        // An integer default keeps the 32 bits of the stored float.
        EXPECT_EQ(sheet.GetFloatAt(index), 3.0f) << c.name;
    }
    EXPECT_LT(sheet.FindPropertyIndex(FastPropertyName("_Unknown"), kShaderPropertyFloat), 0);
    EXPECT_GE(sheet.FindPropertyIndex(FastPropertyName("_MainTex"), kShaderPropertyTexture), 0);
    const int32_t scaleOffset = sheet.FindPropertyIndex(FastPropertyName("_MainTex_ST"), kShaderPropertyVector);
    ASSERT_GE(scaleOffset, 0);
    EXPECT_EQ(sheet.GetVectorAt(scaleOffset).x, 1.0f);
    EXPECT_EQ(sheet.GetVectorAt(scaleOffset).z, 0.0f);
}

// Covers which stored passes survive, in what order and under which names, first without deferred
// rendering and then with it.
TEST_F(RuntimeShaderTest, PassesKeepStoredOrderWithGrabPassesAndWithoutDeferredOnlyPasses)
{
    SerializedPass grab;
    grab.m_Type = kSerializedPassGrab;
    grab.m_Name = "Grab";
    grab.m_TextureName = "_BackgroundTexture";
    grab.m_Tags.Set(ShaderTagNameToID("Queue"), ShaderTagNameToID("Transparent"));
    // A complete normal pass apart from its type, so the unknown type alone is the reason it is
    // left out.
    SerializedPass unknownType = NormalPass("Ignored");
    unknownType.m_Type = 7;
    SerializedShader stored;
    stored.m_Name = "Order";
    // The stored places are First 0, Deferred 1, unnamed 2, Grab 3, Ignored 4 and unnamed 5.
    // Deferred and Ignored fall out, which leaves four passes, and the unnamed ones keep the
    // numbers 2 and 5 although they now stand at 1 and 3.
    stored.m_SubShaders.push_back(SubShaderOf({NormalPass("First", {{"LightMode", "ForwardBase"}}),
                                               NormalPass("Deferred", {{"LightMode", "Deferred"}}), NormalPass(""), grab,
                                               unknownType, NormalPass("")}));
    stored.m_SubShaders.back().m_LOD = 300;

    RuntimeShader* runtime = Build(stored);
    ASSERT_NE(runtime, nullptr);
    ASSERT_EQ(runtime->subShaders.size(), 1u);
    const SubShader& subShader = *runtime->subShaders[0];
    // Unnamed passes count every stored pass before them, dropped ones too.
    EXPECT_EQ(PassNames(subShader), (std::vector<std::string>{"First", "<Unnamed Pass 2>", "Grab", "<Unnamed Pass 5>"}));
    EXPECT_EQ(subShader.passCount, 4);
    EXPECT_EQ(subShader.lod, 300);
    const ShaderPass& grabPass = *subShader.passes[2].pass;
    EXPECT_EQ(grabPass.kind, kShaderPassKindGrab);
    EXPECT_EQ(grabPass.grabTexture, FastPropertyName("_BackgroundTexture"));
    // Kept in upper case beside the name as written; use-passes find passes whatever the case of
    // their letters.
    EXPECT_EQ(grabPass.upperName, "GRAB");
    EXPECT_EQ(grabPass.tags.ValueOf(ShaderTagNameToID("Queue")), ShaderTagNameToID("Transparent"));
    EXPECT_EQ(subShader.passes[0].pass->kind, kShaderPassKindNormal);
    EXPECT_FALSE(subShader.passes[1].pass->grabTexture.IsValid());
    // A remap index of -1 marks a pass made in this shader's own keyword space, which needs no
    // table.
    for (const SubShaderPassEntry& entry : subShader.passes)
        EXPECT_EQ(entry.keywordRemapIndex, -1);

    // A device that renders deferred keeps the pass.
    GetGraphicsCaps().hasDeferredRendering = true;
    // The flag is read during the build, so the same stored shader gives another pass list now.
    // Deferred takes index 1, its stored place.
    RuntimeShader* deferred = Build(stored);
    ASSERT_NE(deferred, nullptr);
    EXPECT_EQ(PassNames(*deferred->subShaders[0])[1], "Deferred");
}

// The first pass has lighting on and no LightMode tag, so it gets the Vertex mode. The second has
// lighting on as well but names ShadowCaster, which must not be overwritten.
TEST_F(RuntimeShaderTest, PassesTakeTheirKeywordsAndTagsAndLightingPassesWithoutALightModeDrawAsVertexLit)
{
    SerializedPass lit = NormalPass("Lit");
    lit.m_State.lighting = true;
    // Set on its own, without the plain instancing flag, to show that the two are carried over
    // separately.
    lit.m_HasProceduralInstancingVariant = true;
    m_Sources.space.AddKeyword("FOG", true, false);
    m_Sources.space.AddKeyword("SKIN", true, false);
    // Made after both keywords were added, so the state covers the space with both of them in it.
    lit.m_KeywordState = LocalKeywordState(m_Sources.space, MemLabelId::Shader);
    lit.m_KeywordState.Enable(1);
    SerializedPass tagged = NormalPass("Tagged", {{"LightMode", "ShadowCaster"}});
    tagged.m_State.lighting = true;
    // Stored tag lists are sorted, yet older data may repeat a tag.
    tagged.m_State.m_Tags.tags.push_back({ShaderTagNameToID("RenderType"), ShaderTagNameToID("Opaque")});
    // Pushed straight into the list to get a repeated tag. The later value wins: of Opaque and
    // Cutout, Cutout remains, and the finished list holds two tags, LightMode and RenderType.
    tagged.m_State.m_Tags.tags.push_back({ShaderTagNameToID("RenderType"), ShaderTagNameToID("Cutout")});
    SerializedShader stored;
    stored.m_Name = "Lighting";
    stored.m_SubShaders.push_back(SubShaderOf({lit, tagged}));
    RuntimeShader* runtime = Build(stored);
    ASSERT_NE(runtime, nullptr);
    const ShaderPass& first = *runtime->subShaders[0]->passes[0].pass;
    const ShaderPass& second = *runtime->subShaders[0]->passes[1].pass;
    EXPECT_EQ(first.tags.ValueOf(kShaderTagLightMode), kShaderTagVertex);
    EXPECT_TRUE(first.keywords == lit.m_KeywordState);
    EXPECT_TRUE(first.hasProceduralInstancingVariant);
    EXPECT_FALSE(first.hasInstancingVariant);
    EXPECT_EQ(second.tags.ValueOf(kShaderTagLightMode), kShaderTagShadowCaster);
    EXPECT_EQ(second.tags.ValueOf(ShaderTagNameToID("RenderType")), ShaderTagNameToID("Cutout"));
    EXPECT_EQ(second.tags.tags.size(), 2u);
    EXPECT_TRUE(second.tags.sorted);
}

// Follows each stage of one pass from the mask bit to the program slot: excluded stages are never
// asked for, and a program that comes back without variants is not held.
TEST_F(RuntimeShaderTest, StageProgramsSkipHullAndDomainOnMetalAndProgramsWithoutVariantsMarkThePassIncomplete)
{
    SerializedPass pass = NormalPass("Stages");
    pass.m_State.gpuProgramID = 77;
    // Bits 1 to 6 are set, so stage 3 is announced by the mask although it has no variants, and
    // stages 4 and 5 are announced although the device excludes them.
    pass.m_ProgramMask = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6);
    // Stage 6 gets one variant and the others two, so a program that ended up in the wrong slot
    // can show in its variant count.
    for (int stage : {1, 2, 4, 5, 6})
        pass.m_Programs[stage].m_SubPrograms.resize(stage == 6 ? 1 : 2);
    // Stage 3 has no variant at all.
    SerializedShader stored;
    stored.m_Name = "Stages";
    stored.m_SubShaders.push_back(SubShaderOf({pass}));

    RuntimeShader* runtime = Build(stored);
    ASSERT_NE(runtime, nullptr);
    // Stage 3 appears here because its program is created before it turns out to be empty. Stages
    // 4 and 5 don't appear: the exclusion applies before a program is asked for.
    EXPECT_EQ(m_Sources.created, (std::vector<std::pair<int32_t, int32_t>>{{1, 77}, {2, 77}, {3, 77}, {6, 77}}));
    const ShaderPassState& state = runtime->subShaders[0]->passes[0].pass->state;
    EXPECT_EQ(state.programID, 77);
    EXPECT_TRUE(state.incomplete);
    for (int stage = 0; stage < kShaderStageCount; ++stage)
    {
        // Stage 3 is missing from this list: its slot stays null and the pass is marked incomplete
        // instead.
        const bool held = stage == 1 || stage == 2 || stage == 6;
        EXPECT_EQ(state.programs[stage] != nullptr, held) << "stage " << stage;
        if (held)
        {
            EXPECT_EQ(state.programs[stage]->GetVariantCount(), stage == 6 ? 1 : 2);
        }
    }
}

// Taken passes are not copied. The entry points to the other shader's pass, raises its share count
// and names the remap table that goes with it.
TEST_F(RuntimeShaderTest, UsePassesInsertTheNamedPassesOfAnotherShaderSharedAndRemapped)
{
    // Two names differ only in case. The use-pass "Lib/Common/base" matches both and takes them in
    // their stored order, skipping Outline between them.
    Shader& other = AddOtherShader("Lib/Common", {NormalPass("Base"), NormalPass("Outline"), NormalPass("BASE")});
    // The shader name contains slashes itself, so the pass name has to be split off at the last
    // one: "Lib/Deep/Nested" and "INNER".
    AddOtherShader("Lib/Deep/Nested", {NormalPass("Inner")});
    SerializedShader stored;
    stored.m_Name = "User";
    stored.m_SubShaders.push_back(SubShaderOf({NormalPass("Own"), UsePass("Lib/Common/base"), UsePass("Lib/Deep/Nested/INNER"),
                                               NormalPass("Last")}));
    // Starts with an id that belongs to no shader here, to show that a normal build doesn't keep
    // what the caller had in the list.
    std::vector<int32_t> ids{12345};
    RuntimeShader* runtime = Build(stored, ids);
    ASSERT_NE(runtime, nullptr);
    const SubShader& subShader = *runtime->subShaders[0];
    EXPECT_EQ(PassNames(subShader), (std::vector<std::string>{"Own", "Base", "BASE", "Inner", "Last"}));
    EXPECT_EQ(subShader.passCount, 5);
    // Use-passes are resolved by the time Finalize returns; one still pending would be a pass
    // missing from the list.
    EXPECT_TRUE(subShader.pendingUsePasses.empty());
    // The ids list was emptied first and holds each shader found by name.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], other.GetInstanceID());
    // One table per shader the passes came from.
    ASSERT_EQ(runtime->keywordRemaps.size(), 2u);
    // Base and BASE both come from Lib/Common and share table 0; Inner comes from Lib/Deep/Nested
    // and uses table 1.
    const int32_t expectedRemaps[] = {0, 0, 1};
    for (int i = 1; i <= 3; ++i)
    {
        EXPECT_EQ(subShader.passes[i].keywordRemapIndex, expectedRemaps[i - 1]);
        // One share belongs to the shader the pass was made for and one to this shader.
        EXPECT_EQ(subShader.passes[i].pass->shareCount, 2);
    }
    EXPECT_EQ(subShader.passes[1].pass, m_Sources.runtimeShaders[&other]->subShaders[0]->passes[0].pass);
    EXPECT_EQ(subShader.passes[0].pass->shareCount, 1);
}

// Passes taken from one shader are numbered in one keyword space: they share
// its remap table, however many a use-pass names.
TEST_F(RuntimeShaderTest, PassesTakenFromOneShaderShareOneRemapTable)
{
    constexpr int kManyPasses = 200;
    std::vector<SerializedPass> many(kManyPasses, NormalPass("Base"));
    many.push_back(NormalPass("Other"));
    AddOtherShader("Lib/Many", many);
    AddOtherShader("Lib/Two", {NormalPass("Inner"), NormalPass("Inner")});
    struct Case
    {
        const char* what;
        std::vector<const char*> uses;
        size_t passes;
        size_t tables;
    };
    // In the last case Lib/Two gives two passes, Lib/Many 200 and Lib/Two two more, 204 in all.
    // Lib/Two is named twice with another shader in between and must get its first table again, so
    // there are two tables and not three.
    const Case cases[] = {
        {"one use-pass naming many passes", {"Lib/Many/Base"}, kManyPasses, 1},
        {"two use-passes of one shader", {"Lib/Many/Base", "Lib/Many/Other"}, kManyPasses + 1, 1},
        {"use-passes of two shaders", {"Lib/Two/Inner", "Lib/Many/Base", "Lib/Two/Inner"}, kManyPasses + 4, 2},
    };
    for (const Case& c : cases)
    {
        std::vector<SerializedPass> passes{NormalPass("Own")};
        for (const char* use : c.uses)
            passes.push_back(UsePass(use));
        SerializedShader stored;
        stored.m_Name = "User";
        stored.m_SubShaders.push_back(SubShaderOf(passes));
        std::vector<int32_t> ids;
        RuntimeShader* runtime = Build(stored, ids);
        ASSERT_NE(runtime, nullptr) << c.what;
        const SubShader& subShader = *runtime->subShaders[0];
        // The one extra pass is Own, which stands at index 0 and has no table; the loop below
        // therefore starts at 1.
        ASSERT_EQ(subShader.passes.size(), c.passes + 1) << c.what;
        EXPECT_EQ(runtime->keywordRemaps.size(), c.tables) << c.what;
        // Every taken pass has the table of the space it was made in.
        std::vector<std::pair<const LocalKeywordSpace*, int32_t>> seen;
        for (size_t i = 1; i < subShader.passes.size(); ++i)
        {
            const SubShaderPassEntry& entry = subShader.passes[i];
            ASSERT_GE(entry.keywordRemapIndex, 0) << c.what;
            ASSERT_LT(size_t(entry.keywordRemapIndex), runtime->keywordRemaps.size()) << c.what;
            // Compared in both directions: passes of one space must share an index, and passes of
            // different spaces must not.
            for (const auto& [space, index] : seen)
                EXPECT_EQ(space == entry.pass->keywordSpace, index == entry.keywordRemapIndex) << c.what << " pass " << i;
            seen.emplace_back(entry.pass->keywordSpace, entry.keywordRemapIndex);
        }
    }
}

// Each use-pass's passes stand where it stood among the own passes: first,
// last, next to another use-pass.
TEST_F(RuntimeShaderTest, UsePassesTakeTheirPlaceAmongTheOwnPasses)
{
    AddOtherShader("Lib/Order", {NormalPass("U1"), NormalPass("U2"), NormalPass("U1")});
    struct Case
    {
        std::vector<const char*> stored; // names starting with '@' are use-passes of Lib/Order
        std::vector<std::string> expected;
    };
    // U1 is the name of two passes in Lib/Order, so "@U1" expands to two entries. In the second
    // case A, @U2, @U1, B becomes A, U2, U1, U1, B, and B moves from index 3 to 4.
    const Case cases[] = {
        {{"@U1", "A", "@U2"}, {"U1", "U1", "A", "U2"}},
        {{"A", "@U2", "@U1", "B"}, {"A", "U2", "U1", "U1", "B"}},
        {{"@U2", "@U2", "A", "B", "@U1"}, {"U2", "U2", "A", "B", "U1", "U1"}},
    };
    for (const Case& c : cases)
    {
        std::vector<SerializedPass> passes;
        std::vector<std::string> uses;
        for (const char* name : c.stored)
        {
            // Adding 1 to the name skips the '@' and leaves the pass name to look up.
            uses.push_back(std::string("Lib/Order/") + (name + 1));
            passes.push_back(name[0] == '@' ? UsePass(uses.back().c_str()) : NormalPass(name));
        }
        SerializedShader stored;
        stored.m_Name = "User";
        stored.m_SubShaders.push_back(SubShaderOf(passes));
        RuntimeShader* runtime = Build(stored);
        ASSERT_NE(runtime, nullptr);
        EXPECT_EQ(PassNames(*runtime->subShaders[0]), c.expected);
        EXPECT_EQ(runtime->subShaders[0]->passCount, int32_t(c.expected.size()));
    }
}

// A subshader missing one of its passes would draw wrongly, so it is dropped as a whole, own
// passes included, and the shader goes on with the next one.
TEST_F(RuntimeShaderTest, AUsePassThatFindsNothingDropsItsSubshader)
{
    AddOtherShader("Lib/Common", {NormalPass("Base")});
    // In order: no slash to split at, a shader name "/Lib" that nobody registered, a known shader
    // without such a pass, an unknown shader, and an empty pass name.
    const char* failing[] = {"NoSlash", "/Lib/Common", "Lib/Common/Missing", "Lib/Unknown/Base", "Lib/Common/"};
    for (const char* useName : failing)
    {
        SerializedShader stored;
        stored.m_Name = "User";
        stored.m_SubShaders.push_back(SubShaderOf({NormalPass("Own"), UsePass(useName)}));
        // Must survive in each case, which shows that a dropped subshader doesn't take the later
        // ones with it.
        stored.m_SubShaders.push_back(SubShaderOf({UsePass("Lib/Common/Base")}));
        RuntimeShader* runtime = Build(stored);
        ASSERT_NE(runtime, nullptr) << useName;
        ASSERT_EQ(runtime->subShaders.size(), 1u) << useName;
        EXPECT_EQ(PassNames(*runtime->subShaders[0]), std::vector<std::string>{"Base"}) << useName;
    }
}

// With givenOnly set, the id list is input: use-passes are looked up among those shaders alone,
// and the list is left as it was. Without it, the list is emptied and filled with what was found.
TEST_F(RuntimeShaderTest, UsePassesAmongGivenShadersOnlyNeverAskTheRegistry)
{
    Shader& other = AddOtherShader("Lib/Common", {NormalPass("Base")});
    SerializedShader stored;
    stored.m_Name = "Baked";
    stored.m_SubShaders.push_back(SubShaderOf({UsePass("Lib/Common/Base")}));
    stored.m_SubShaders.push_back(SubShaderOf({NormalPass("Plain")}));
    // Lib/Common is in the registry, yet with an empty list it must not be found, so the first
    // subshader is dropped and only Plain is left.
    std::vector<int32_t> none;
    RuntimeShader* runtime = Build(stored, none, true);
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(PassNames(*runtime->subShaders[0]), std::vector<std::string>{"Plain"});

    std::vector<int32_t> given{other.GetInstanceID()};
    runtime = Build(stored, given, true);
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->subShaders.size(), 2u);
    EXPECT_EQ(given, std::vector<int32_t>{other.GetInstanceID()});
}

// Checks the two parallel lists of the map, the lookup through them and the warning for a pass
// whose mode has no id.
TEST_F(RuntimeShaderTest, TheLightModeMapPointsToTheFirstPassOfEachModeAndWarnsOfUnknownOnes)
{
    SerializedPass emptyMode = NormalPass("Empty");
    // The tag is present with the value 0, which differs from having no LightMode tag: Empty is
    // warned about, while Unlit gets a default mode.
    emptyMode.m_State.m_Tags.Set(kShaderTagLightMode, 0);
    SerializedShader stored;
    stored.m_Name = "Modes";
    // The indices are Base1 0, Add 1, Base2 2, Empty 3 and Unlit 4. Base2 repeats a mode that
    // already points to pass 0, so it has no entry of its own.
    stored.m_SubShaders.push_back(SubShaderOf({NormalPass("Base1", {{"LightMode", "ForwardBase"}}), NormalPass("Add", {{"LightMode", "ForwardAdd"}}),
                                               NormalPass("Base2", {{"LightMode", "ForwardBase"}}), emptyMode, NormalPass("Unlit")}));
    LogCapture log;
    RuntimeShader* runtime = Build(stored);
    ASSERT_NE(runtime, nullptr);
    SubShader& subShader = *runtime->subShaders[0];
    const int32_t base = ShaderTagNameToID("ForwardBase");
    const int32_t add = ShaderTagNameToID("ForwardAdd");
    // Passes without a LightMode tag are found under this mode.
    const int32_t unlit = ShaderTagNameToID("SRPDEFAULTUNLIT");
    EXPECT_EQ(std::vector<int32_t>(subShader.lightModeValues.begin(), subShader.lightModeValues.end()), (std::vector<int32_t>{unlit, base, add}));
    // Each place belongs to the mode at the same place in lightModeValues: unlit has pass 4, base
    // pass 0 and add pass 1. Reordering one list without the other would break every lookup.
    EXPECT_EQ(std::vector<int16_t>(subShader.lightModeFirstPass.begin(), subShader.lightModeFirstPass.end()), (std::vector<int16_t>{4, 0, 1}));
    EXPECT_EQ(LightModeWarnings(log), std::vector<std::string>{"Pass 'Empty' has unknown LightMode\n"});
    // The values 0 and -1 stand for no mode and must find nothing, even though a pass with the tag
    // value 0 exists.
    const std::pair<int32_t, int32_t> firstPasses[] = {{base, 0}, {add, 1}, {unlit, 4}, {0, -1}, {-1, -1},
                                                      {ShaderTagNameToID("ShadowCaster"), -1}};
    for (const auto& [mode, pass] : firstPasses)
        EXPECT_EQ(subShader.FindPassByLightMode(mode), pass) << "light mode " << mode;

    // Built again (after passes were removed) it warns again.
    BuildLightModePassMap(subShader);
    // The capture still holds the warning of the first build, so one more makes two.
    EXPECT_EQ(LightModeWarnings(log).size(), 2u);
}

// Every distinct tag text a shader or a script names takes the next tag id, so
// light-mode ids grow past 16 bits in a long-running player.
TEST_F(RuntimeShaderTest, LightModeIdsBeyondSixteenBitsFindTheirOwnPass)
{
    const int32_t base = ShaderTagNameToID("ForwardBase");
    // Shares its low 16 bits with the id of ForwardBase. A map that kept 16 bits would take the
    // two modes for one and return the wrong pass.
    const int32_t farId = base + 0x10000;
    // The condition does the work: each call registers a new tag until one has the id just below
    // farId. If base were 10, farId would be 65546 and the loop would stop at 65545, leaving 65546
    // for the next new name.
    for (int32_t i = 0; ShaderTagNameToID(("_Filler" + std::to_string(i)).c_str()) < farId - 1; ++i)
    {
    }
    ASSERT_EQ(ShaderTagNameToID("FarMode"), farId);
    const int32_t middleId = ShaderTagNameToID("MiddleMode");
    // Too large for a signed 16-bit value, and unlike farId its low 16 bits differ from those of
    // ForwardBase.
    ASSERT_GT(middleId, 0x7FFF);

    SerializedShader stored;
    stored.m_Name = "FarModes";
    stored.m_SubShaders.push_back(SubShaderOf({NormalPass("Far", {{"LightMode", "FarMode"}}), NormalPass("Base", {{"LightMode", "ForwardBase"}}),
                                               NormalPass("Middle", {{"LightMode", "MiddleMode"}})}));
    RuntimeShader* runtime = Build(stored);
    ASSERT_NE(runtime, nullptr);
    const SubShader& subShader = *runtime->subShaders[0];
    const std::pair<int32_t, int32_t> firstPasses[] = {{farId, 0}, {base, 1}, {middleId, 2}};
    for (const auto& [mode, pass] : firstPasses)
        EXPECT_EQ(subShader.FindPassByLightMode(mode), pass) << "light mode " << mode;
}

// The same pass that causes a warning next to passes with known modes stays silent here, because
// the map has no mode to hold at all.
TEST_F(RuntimeShaderTest, PassesWithOnlyUnknownLightModesLeaveTheMapEmptyWithoutWarning)
{
    SerializedPass emptyMode = NormalPass("Empty");
    emptyMode.m_State.m_Tags.Set(kShaderTagLightMode, 0);
    SerializedShader stored;
    stored.m_Name = "NoModes";
    stored.m_SubShaders.push_back(SubShaderOf({emptyMode}));
    LogCapture log;
    RuntimeShader* runtime = Build(stored);
    ASSERT_NE(runtime, nullptr);
    EXPECT_TRUE(runtime->subShaders[0]->lightModeValues.empty());
    EXPECT_TRUE(LightModeWarnings(log).empty());
}

TEST_F(RuntimeShaderTest, AShaderLeftWithoutSubshadersPrintsThatTheGpuCannotRunItUnlessToldNotTo)
{
    struct Case
    {
        std::vector<SerializedSubShader> subShaders;
        bool disableMessage;
        bool printed;
    };
    // The message needs subshaders that had passes and lost them. Failed use-passes print it
    // unless the shader turns it off; subshaders stored without passes, or no subshaders at all,
    // print nothing.
    const Case cases[] = {
        {{SubShaderOf({UsePass("Missing/Pass")}), SubShaderOf({UsePass("Gone/Pass")})}, false, true},
        {{SubShaderOf({UsePass("Missing/Pass")})}, true, false},
        {{SubShaderOf({}), SubShaderOf({})}, false, false},
        {{}, false, false},
    };
    for (const Case& c : cases)
    {
        // Each case compares the whole console text, so the message of the case before has to go.
        CapturedConsole().clear();
        SerializedShader stored;
        stored.m_Name = "Custom/Broken";
        for (const SerializedSubShader& subShader : c.subShaders)
            stored.m_SubShaders.push_back(subShader);
        stored.m_DisableNoSubshadersMessage = c.disableMessage;
        std::vector<int32_t> ids;
        RuntimeShader* runtime = CreateRuntimeShader(stored, ids, false, m_Shader);
        runtime = RuntimeShader::Finalize(runtime, stored, ids, false, m_Shader);
        // True for the first two cases, where every subshader is dropped and the result has to be
        // null. For the other two the test accepts either result and checks only the console.
        if (!c.subShaders.empty() && !c.subShaders[0].m_Passes.empty())
        {
            EXPECT_EQ(runtime, nullptr);
        }
        // Recorded here because this test calls the two build steps itself and TearDown knows only
        // what is in the list.
        if (runtime != nullptr)
            m_Runtimes.push_back(runtime);
        EXPECT_EQ(CapturedConsole(), c.printed ? "ERROR: Shader Custom/Broken shader is not supported on this GPU (none of subshaders/fallbacks are suitable)\n" : "")
            << c.subShaders.size() << " subshaders";
    }
}
} // namespace

// 110 use-passes each naming the 300 passes of one name: 33000 passes, more
// than a subshader holds. None of them may be taken in (a keyword remap table
// each) before the subshader is dropped.
TEST_F(RuntimeShaderTest, UsePassesNamingMorePassesThanASubshaderHoldsTakeNoneOfThem)
{
    Shader& wide = AddOtherShader("Lib/Wide", std::vector<SerializedPass>(300, NormalPass("Base")));
    SerializedShader stored;
    stored.m_Name = "User";
    // Only 110 passes are stored, well within the limit; the count goes past it when the names are
    // resolved. 109 use-passes would give 32700 and still fit.
    stored.m_SubShaders.push_back(SubShaderOf(std::vector<SerializedPass>(110, UsePass("Lib/Wide/Base"))));
    // Keeps the shader alive after the first subshader is dropped, so the build returns something
    // to inspect.
    stored.m_SubShaders.push_back(SubShaderOf({NormalPass("Plain")}));
    LogCapture log;
    RuntimeShader* runtime = Build(stored);
    ASSERT_NE(runtime, nullptr);
    ASSERT_EQ(runtime->subShaders.size(), 1u);
    EXPECT_EQ(PassNames(*runtime->subShaders[0]), (std::vector<std::string>{"Plain"}));
    EXPECT_TRUE(log.Contains("more than the 32768 a subshader can hold"));
    // The total has to be known before the first pass is taken, or tables for Lib/Wide would be
    // left here with no pass using them.
    EXPECT_EQ(runtime->keywordRemaps.size(), 0u);
    // A count of 1 means that only Lib/Wide itself holds the pass. A higher one would show a share
    // taken for the dropped subshader and not given back.
    for (const SubShaderPassEntry& entry : m_Sources.runtimeShaders[&wide]->subShaders[0]->passes)
        EXPECT_EQ(entry.pass->shareCount, 1);
}

// The light-mode map stores pass indices as signed 16-bit values, so 32767 is the highest index
// and 32768 passes are the most a subshader can have. The cases stand on both sides of that limit,
// with and without a use-pass.
TEST_F(RuntimeShaderTest, ASubshaderWithMorePassesThanItsIndicesHoldIsDropped)
{
    AddOtherShader("Lib/Common", {NormalPass("Base"), NormalPass("Base")});
    struct Case
    {
        bool usePassFirst;  // takes the two passes of Lib/Common
        size_t grabs;       // grab passes before the shadow caster
        bool kept;
        int32_t shadowCaster;
    };
    // First case: 32767 grab passes and the shadow caster make 32768, with the caster at index
    // 32767. Third case: 2 taken passes, 32765 grabs and the caster make the same. One more grab
    // gives 32769 in either form, and the subshader is dropped.
    const Case cases[] = {
        {false, 32767, true, 32767},
        {false, 32768, false, -1},
        {true, 32765, true, 32767},
        // Stored passes fit; the use-pass takes the subshader past them.
        {true, 32766, false, -1},
    };
    SerializedPass grab;
    grab.m_Type = kSerializedPassGrab;
    grab.m_Name = "Grab";
    // A copy of the grab pass with a light mode. It stands last, so looking up its mode returns
    // the highest index and would show a wrapped value.
    SerializedPass shadow = grab;
    shadow.m_Tags.Set(kShaderTagLightMode, ShaderTagNameToID("ShadowCaster"));
    for (const Case& c : cases)
    {
        std::vector<SerializedPass> passes;
        // Room for the grab passes, the use-pass and the shadow caster, so the long list is not
        // moved while it grows.
        passes.reserve(c.grabs + 2);
        if (c.usePassFirst)
            passes.push_back(UsePass("Lib/Common/Base"));
        passes.insert(passes.end(), c.grabs, grab);
        passes.push_back(shadow);
        SerializedShader stored;
        stored.m_Name = "Wide";
        stored.m_SubShaders.push_back(SubShaderOf(std::move(passes)));
        stored.m_SubShaders.push_back(SubShaderOf({NormalPass("Plain")}));
        LogCapture log;
        RuntimeShader* runtime = Build(stored);
        ASSERT_NE(runtime, nullptr);
        ASSERT_EQ(runtime->subShaders.size(), c.kept ? 2u : 1u) << c.grabs << " grab passes";
        // Dropping the subshader logs one message, and a subshader exactly at the limit logs none.
        EXPECT_EQ(log.entries().size(), c.kept ? 0u : 1u) << c.grabs << " grab passes";
        const SubShader& first = *runtime->subShaders[0];
        // When the wide subshader is dropped, the first one is Plain, which has no ShadowCaster
        // pass, so the lookup gives -1.
        EXPECT_EQ(first.FindPassByLightMode(ShaderTagNameToID("ShadowCaster")), c.shadowCaster) << c.grabs << " grab passes";
        // Free the passes before the next case.
        m_Runtimes.pop_back();
        // Already taken out of m_Runtimes, so TearDown won't destroy it a second time.
        DestroyRuntimeShader(runtime);
    }
}
