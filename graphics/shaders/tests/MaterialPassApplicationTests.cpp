/*
 * Checks which program variant and render state a shader pass ends up with when it is applied for
 * a material or a shader. The fixture builds passes whose variants differ only in their single
 * enabled keyword, so the selected variant's keywords show how the material's keyword bits were
 * understood. A keyword bit is a position in one shader's own list, and the tests give the same
 * name different positions in different shaders to tell a translation by name from a plain copy of
 * bits. Later tests repeat this for passes that came from an error, loading, fallback or use-pass
 * shader, where the pass's keyword space is not the drawing shader's.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/PassProgramSelection.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderPassApplication.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/LoadedShaderTest.h"
#include "graphics/shaders/tests/PassRecordingDevice.h"
#include "graphics/shaders/tests/PassTestPrograms.h"
#include "graphics/shaders/tests/ShaderRegistryScope.h"

// The keyword state a material pass is drawn with, seen through which variant
// its vertex program selects: one variant per keyword of the drawing shader.
class MaterialPassApplicationTest : public LoadedShaderTest
{
protected:
    // The global keyword space may already exist when the test starts, so the fixture notes
    // whether it had to create it and TearDown removes only its own. The program hook is in place
    // before a test body runs, so programs made there go through CreatePassTestProgram.
    void SetUp() override
    {
        LoadedShaderTest::SetUp();
        m_OwnsKeywordSpace = GetGlobalShaderKeywordSpace() == nullptr;
        if (m_OwnsKeywordSpace)
            InitGlobalShaderKeywordSpace();
        SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
        m_Global = new GlobalShaderState(MemLabelId::Shader);
    }
    // Undoes SetUp from the inside out: the pass goes while the global state, the hook and the
    // shaders are still there, and the keyword space goes last because the shaders loaded by the
    // base fixture were built while it existed.
    void TearDown() override
    {
        ReleaseShaderPass(m_Pass);
        delete m_Global;
        SetCreateGpuProgramMetalHook(nullptr);
        LoadedShaderTest::TearDown();
        if (m_OwnsKeywordSpace)
            CleanupGlobalShaderKeywordSpace();
    }

    // Loads a shader whose keyword indices follow the order of the list: {"RIM", "SKIN"} makes RIM
    // keyword 0 and SKIN keyword 1. The expected results in the tests depend on that order. With
    // drawable false the shader has no subshader of its own, which is what makes IsSupported false
    // in the tests.
    Shader& LoadWithKeywords(const char* name, std::vector<const char*> keywords, bool drawable = true)
    {
        SerializedShader parsed = Named(name, drawable ? std::vector<SerializedSubShader>{SubShaderOf({NormalPass("P")})}
                                                       : std::vector<SerializedSubShader>{});
        parsed.keywordNamesPresent = true;
        for (const char* keyword : keywords)
        {
            // Names and flags are parallel lists, so each name pushed needs its flag pushed with
            // it.
            parsed.m_KeywordNames.push_back(keyword);
            parsed.m_KeywordFlags.push_back(1);
        }
        return Load(parsed);
    }
    // A pass of `shader` whose programs have the empty variant and one per keyword.
    ShaderPass& PassOf(const Shader& shader)
    {
        // This overwrites m_Pass without releasing what it held, so a test that needs several
        // passes releases the previous one before calling again.
        m_Pass = VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal);
        GiveKeywordVariants(*m_Pass, shader.GetKeywordSpace());
        return *m_Pass;
    }
    // Builds one program for the vertex stage (1) and one for the fragment stage (2), with
    // variants laid out in the keyword space given. For {"RIM", "SKIN"} the variants are {}, {RIM}
    // and {SKIN}; there is none for RIM and SKIN together. The test cases are therefore chosen so
    // that at most one keyword is left after translation. The space has to be that of the shader
    // whose keywords the pass is meant to use, not necessarily that of the shader drawing it.
    void GiveKeywordVariants(ShaderPass& pass, const LocalKeywordSpace& space)
    {
        for (int32_t stage : {1, 2})
        {
            const int32_t count = static_cast<int32_t>(space.GetKeywordCount());
            ShaderProgram* program = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, count + 1, space);
            program->SetLastGpuProgramType(stage == 1 ? kGpuProgramMetalVertex : kGpuProgramMetalFragment);
            // Starting at -1 adds the variant without keywords first, which is why the program is
            // made for count + 1 variants.
            for (int32_t keyword = -1; keyword < count; ++keyword)
            {
                // The code bytes are the same for all variants; what tells them apart later is the
                // address of their ShaderSubProgram.
                static const uint8_t kCode[4] = {1, 2, 3, 4};
                LocalKeywordState keywords(space, MemLabelId::Shader);
                if (keyword >= 0)
                    keywords.Enable(static_cast<uint16_t>(keyword));
                program->AddSubProgram(VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(kCode, sizeof(kCode), MemLabelId::Shader), keywords);
            }
            pass.state.SetStageProgram(stage, program);
        }
        pass.state.EnsureDeviceStates(0, *m_Global, *m_Global);
    }
    // The keywords of the selected vertex variant, by name.
    std::vector<std::string> SelectedKeywords(const Shader& shader, const PassProgramSelection& selection, const ShaderPass* pass = nullptr) const
    {
        const ShaderProgram& program = *(pass != nullptr ? pass : m_Pass)->state.programs[1];
        std::vector<std::string> names;
        for (int32_t i = 0; i < program.GetVariantCount(); ++i)
        {
            if (program.GetSubProgram(i) != selection.programs[1])
                continue;
            LocalKeywordState::BitIterator bits(program.GetVariantKeywords(i));
            // The iterator signals its end with kInvalidLocalKeyword, because 0 is a valid keyword
            // index.
            for (uint16_t index = bits.Next(); index != kInvalidLocalKeyword; index = bits.Next())
                names.push_back(shader.GetKeywordSpace().GetKeywordNames()[index].c_str());
        }
        return names;
    }

    PassRecordingDevice m_Device;
    // Declared after m_Device because it is built from it: members are constructed in this order
    // and destroyed in reverse, so the scope ends before the device does.
    CurrentGfxDeviceScope m_Current{m_Device};
    GlobalShaderState* m_Global = nullptr;
    // Holds the pass a test builds for itself, which TearDown releases. Passes reached through a
    // loaded shader are not put here.
    ShaderPass* m_Pass = nullptr;
    bool m_OwnsKeywordSpace = false;
};

TEST_F(MaterialPassApplicationTest, KeywordsComeFromTheMaterialOrAreCarriedOverByName)
{
    Shader& materialShader = LoadWithKeywords("Test/Material", {"FOG", "SKIN"});
    Shader& drawing = LoadWithKeywords("Test/Drawing", {"RIM", "SKIN"});
    // Has the same keywords as the drawing shader, so an empty selection comes from the shader
    // being unable to draw and not from a missing name.
    Shader& broken = LoadWithKeywords("Test/Broken", {"RIM", "SKIN"}, false);
    ASSERT_TRUE(drawing.IsSupported());
    ASSERT_FALSE(broken.IsSupported());
    struct Case
    {
        const char* name;
        Shader* materialShader;
        Shader* drawingShader;
        std::vector<const char*> materialKeywords;
        // Written to state flag 1 of the global state: nonzero asks for the material's keywords to
        // be matched by name when the drawing shader is another one.
        uint8_t carryOverFlag;
        std::vector<std::string> selected;
    };
    // In the material shader FOG is bit 0 and SKIN bit 1; in the drawing shader RIM is bit 0 and
    // SKIN bit 1. With carry-over, {FOG, SKIN} keeps only SKIN, as the drawing shader has no FOG.
    // Without it, FOG's bit 0 is read in the drawing shader's list and selects RIM.
    const Case cases[] = {
        {"the material's own shader", &drawing, &drawing, {"RIM"}, 0, {"RIM"}},
        {"another shader: SKIN carried over by name, FOG dropped", &materialShader, &drawing, {"FOG", "SKIN"}, 1, {"SKIN"}},
        {"another shader, not carried over: the bits as they stand (FOG's bit is RIM's)", &materialShader, &drawing, {"FOG"}, 0, {"RIM"}},
        {"a shader that cannot draw gets no keywords", &broken, &broken, {"SKIN"}, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReleaseShaderPass(m_Pass);
        ShaderPass& pass = PassOf(*c.drawingShader);
        SharedMaterialData* material = VISTREL_NEW(SharedMaterialData, MemLabelId::Shader)(MemLabelId::Shader);
        material->shader = c.materialShader;
        const LocalKeywordSpace& materialSpace = c.materialShader->GetKeywordSpace();
        material->keywordState = LocalKeywordState(materialSpace, MemLabelId::Shader);
        for (const char* keyword : c.materialKeywords)
            material->keywordState.Enable(materialSpace.FindKeyword(keyword));
        // The global state is shared by the cases, so the flag is written for each one; otherwise
        // the 1 of the second case would still hold in the third.
        m_Global->SetStateFlag(1, c.carryOverFlag);
        PassProgramSelection selection;
        ApplyMaterialPass(*material, *m_Global, c.drawingShader, pass, 0, 0, nullptr, &selection, nullptr);
        EXPECT_EQ(SelectedKeywords(*c.drawingShader, selection), c.selected);
        material->Release();
    }
}

namespace
{
// The finder is a free function, so the shaders it hands out are kept at file scope. The tests set
// them before installing the finder and clear them at the end.
Shader* s_ErrorShader = nullptr;
Shader* s_LoadingShader = nullptr;
Object* FindErrorShader(const TypeInfo&, core::string_ref name)
{
    // Resources are looked up by file name, which differs from the shader names used elsewhere in
    // these tests. A test that sets only the error shader gets null for the loading shader.
    if (name == core::string_ref("Internal-Loading.shader"))
        return s_LoadingShader;
    return name == core::string_ref("Internal-ErrorShader.shader") ? s_ErrorShader : nullptr;
}
} // namespace

// A fragment-only pass whose program is of the kind that cannot draw alone is
// drawn with the error shader's first pass: its programs and its render state.
TEST_F(MaterialPassApplicationTest, ErrorShaderPassDrawsInsteadOfAFragmentOnlyPass)
{
    // The built-in shaders held so far are released before the finder is replaced, and the
    // assertion on GetErrorShader confirms that the lookup now yields this test's shader.
    Shader::ReleaseBuiltinShaders();
    m_ErrorRuntime = nullptr;
    Shader& error = Load(Named("Hidden/InternalErrorShader", {SubShaderOf({NormalPass("Magenta")})}));
    s_ErrorShader = &error;
    SetBuiltinResourceFinder(&FindErrorShader);
    ASSERT_EQ(Shader::GetErrorShader(), &error);
    const RuntimeShader& errorRuntime = *error.GetRuntimeShader();
    // A reference into the loaded error shader, not a copy: the programs set on it below are the
    // ones the draw must pick up.
    ShaderPassState& errorState = errorRuntime.subShaders[errorRuntime.activeSubShader]->passes[0].pass->state;
    errorState.SetStageProgram(1, SingleVariantProgram(1, error.GetKeywordSpace(), 0));
    errorState.SetStageProgram(2, SingleVariantProgram(2, error.GetKeywordSpace(), 0));
    ASSERT_FALSE(errorState.deviceStates.empty());

    Shader& drawing = LoadWithKeywords("Test/FragmentOnly", {});
    // Built by hand instead of with PassOf, which would also give the pass a vertex program; here
    // stage 1 has to stay empty.
    m_Pass = VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal);
    m_Pass->state.SetStageProgram(2, SingleVariantProgram(2, drawing.GetKeywordSpace(), 6));
    m_Pass->state.EnsureDeviceStates(0, *m_Global, *m_Global);
    // Loading shaders and making device states may already have recorded calls. Clearing them lets
    // the indices below count from the start of ApplyShaderPass.
    m_Device.calls.clear();

    ShaderPropertySheet sheet(MemLabelId::Shader);
    PassProgramSelection selection;
    const LocalKeywordState none(drawing.GetKeywordSpace(), MemLabelId::Shader);
    EXPECT_EQ(ApplyShaderPass(*m_Pass, 0, sheet, *m_Global, none, &drawing, 0, 0, nullptr, &selection, nullptr), 0x5);
    EXPECT_EQ(selection.programs[1], errorState.programs[1]->GetSubProgram(0));
    EXPECT_EQ(selection.programs[2], errorState.programs[2]->GetSubProgram(0));
    // Asserted rather than expected, because the lines below index into the list.
    ASSERT_EQ(m_Device.calls.size(), 6u);
    EXPECT_EQ(m_Device.calls[1], "SetShaders 1 2");
    // Ties the name blend#0 to the error pass: its blend state must be the first one the device
    // made, or the recorded SetBlend call would not show whose state was set.
    ASSERT_EQ(errorState.deviceStates[0].blend, &m_Device.blends.front()) << "the error shader's pass was made first";
    EXPECT_EQ(m_Device.calls[2], "SetBlend blend#0") << "the error pass's own state set";
    SetBuiltinResourceFinder(nullptr);
    s_ErrorShader = nullptr;
}

// A pass the shader takes from its fallback has variants in the fallback's
// keyword space: the material's keywords reach them by name.
TEST_F(MaterialPassApplicationTest, APassTakenFromTheFallbackSelectsWithTheMaterialsKeywordsByName)
{
    ShaderNameRegistry& registry = New<ShaderNameRegistry>();
    const ShaderRegistryScope registryScope(registry);
    // SKIN is keyword 0 of the fallback and keyword 2 of the shader.
    Shader& fallback = LoadWithKeywords("Test/Fallback", {"SKIN", "RIM"});
    // The name has to be registered before the top shader is loaded, since that shader refers to
    // its fallback by name only.
    registry.SetShaderName(fallback.GetInstanceID(), "Test/Fallback");
    // With no subshader of its own, the one subshader found after loading can only be the
    // fallback's.
    SerializedShader parsed = Named("Test/Top", {});
    parsed.m_FallbackName = "Test/Fallback";
    parsed.keywordNamesPresent = true;
    for (const char* keyword : {"FOG", "WIND", "SKIN"})
    {
        parsed.m_KeywordNames.push_back(keyword);
        parsed.m_KeywordFlags.push_back(1);
    }
    Shader& top = Load(parsed);
    ASSERT_EQ(top.GetRuntimeShader()->subShaders.size(), 1u);
    ShaderPass& taken = *top.GetRuntimeShader()->subShaders[0]->passes[0].pass;
    ASSERT_EQ(taken.shader, &fallback);
    // The fallback's stored pass has no programs; give it one variant per keyword.
    ShaderPass& programs = PassOf(fallback);
    // Exchanges the programs rather than copying the pointers, so that no program belongs to two
    // passes at once.
    for (int32_t stage : {1, 2})
        std::swap(taken.state.programs[stage], programs.state.programs[stage]);
    taken.state.EnsureDeviceStates(0, *m_Global, *m_Global);

    struct Case
    {
        std::vector<const char*> materialKeywords;
        std::vector<std::string> selected;
    };
    // The top shader has FOG 0, WIND 1 and SKIN 2; the fallback has SKIN 0 and RIM 1. SKIN must
    // move from bit 2 to bit 0. Copied bits would show up as wrong names: WIND's bit 1 would add
    // RIM, and FOG's bit 0 would select SKIN where nothing is expected.
    const Case cases[] = {
        {{"SKIN"}, {"SKIN"}},
        {{"SKIN", "WIND"}, {"SKIN"}},
        {{"FOG"}, {}},
        {{}, {}},
    };
    // The pass's keyword mask is in the keywords of the shader it came from: the
    // fallback's two, which its variants use, change nothing.
    LocalKeywordState fallbackMask(fallback.GetKeywordSpace(), MemLabelId::Shader);
    fallbackMask.SetAll();
    // Runs the cases with a mask built without a keyword space and then with one that has both
    // fallback keywords set; the expected variants are the same for both.
    for (const LocalKeywordState& mask : {LocalKeywordState(MemLabelId::Shader), fallbackMask})
    {
        taken.keywords = mask;
        for (const Case& c : cases)
        {
            SharedMaterialData* material = VISTREL_NEW(SharedMaterialData, MemLabelId::Shader)(MemLabelId::Shader);
            material->shader = &top;
            material->keywordState = LocalKeywordState(top.GetKeywordSpace(), MemLabelId::Shader);
            for (const char* keyword : c.materialKeywords)
                material->keywordState.Enable(top.GetKeywordSpace().FindKeyword(keyword));
            PassProgramSelection selection;
            ApplyMaterialPass(*material, *m_Global, &top, taken, 0, 0, nullptr, &selection, nullptr);
            // The pass is named explicitly because m_Pass gave its programs away in the swap, and
            // the names are read from the fallback, in whose space the variants were built.
            EXPECT_EQ(SelectedKeywords(fallback, selection, &taken), c.selected)
                << (c.materialKeywords.empty() ? "none" : c.materialKeywords[0]) << ", mask bits " << mask.GetBitCount();
            material->Release();
        }
    }
    // Swapping back returns each program to the pass it was built for before TearDown releases
    // m_Pass and the shaders are destroyed.
    for (int32_t stage : {1, 2})
        std::swap(taken.state.programs[stage], programs.state.programs[stage]);
}

// The error and loading shaders draw their passes for other shaders: for a
// shader that cannot draw (its passes are the error shader's) and for one that
// falls back to the loading shader. The drawing shader's keywords name nothing
// there, not even a keyword of the same name.
TEST_F(MaterialPassApplicationTest, PassesOfTheErrorAndLoadingShadersSelectWithoutTheDrawingShadersKeywords)
{
    ShaderNameRegistry& registry = New<ShaderNameRegistry>();
    const ShaderRegistryScope registryScope(registry);
    Shader::ReleaseBuiltinShaders();
    m_ErrorRuntime = nullptr;
    s_ErrorShader = &LoadWithKeywords("Hidden/InternalErrorShader", {"RIM"});
    s_LoadingShader = &LoadWithKeywords("Hidden/Internal-Loading", {"RIM"});
    // Only the loading shader is registered, because it is reached as a fallback by name, while
    // the error shader is obtained through the finder.
    registry.SetShaderName(s_LoadingShader->GetInstanceID(), "Hidden/Internal-Loading");
    // Has to come before the two drawing shaders are loaded, as the passes they end up with belong
    // to the shaders this finder supplies.
    SetBuiltinResourceFinder(&FindErrorShader);
    ASSERT_EQ(Shader::GetErrorShader(), s_ErrorShader);
    ASSERT_EQ(Shader::GetLoadingShader(), s_LoadingShader);

    // FOG is keyword 0, the builtin shaders' RIM.
    Shader& broken = LoadWithKeywords("Test/Broken", {"FOG", "RIM"}, false);
    ASSERT_FALSE(broken.IsSupported());
    SerializedShader parsed = Named("Test/Loading", {});
    parsed.m_FallbackName = "Hidden/Internal-Loading";
    parsed.keywordNamesPresent = true;
    for (const char* keyword : {"FOG", "RIM"})
    {
        parsed.m_KeywordNames.push_back(keyword);
        parsed.m_KeywordFlags.push_back(1);
    }
    Shader& loading = Load(parsed);

    struct Case
    {
        const char* name;
        Shader* drawing;
        Shader* owner;
    };
    const Case cases[] = {
        {"a shader that cannot draw", &broken, s_ErrorShader},
        {"a shader falling back to the loading shader", &loading, s_LoadingShader},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RuntimeShader& runtime = *c.drawing->GetRuntimeShader();
        // Neither shader defines a subshader, so this single one was taken from the built-in
        // shader that the next assertion names.
        ASSERT_EQ(runtime.subShaders.size(), 1u);
        ShaderPass& pass = *runtime.subShaders[0]->passes[0].pass;
        ASSERT_EQ(pass.shader, c.owner);
        GiveKeywordVariants(pass, c.owner->GetKeywordSpace());
        const LocalKeywordSpace& space = c.drawing->GetKeywordSpace();
        // The two keywords rule out different mistakes. FOG is bit 0 here, so copying the bits
        // would select the owner's RIM; RIM is bit 1 here, so matching by name would select it
        // too. Only ignoring both gives the empty variant.
        for (const char* keyword : {"FOG", "RIM"})
        {
            LocalKeywordState keywords(space, MemLabelId::Shader);
            keywords.Enable(space.FindKeyword(keyword));
            ShaderPropertySheet sheet(MemLabelId::Shader);
            PassProgramSelection selection;
            ApplyShaderPass(pass, 0, sheet, *m_Global, keywords, c.drawing, 0, 0, nullptr, &selection, nullptr);
            // SelectedKeywords also returns an empty list when nothing was selected, so a program
            // must be shown to exist before the empty list proves anything.
            ASSERT_NE(selection.programs[1], nullptr) << keyword;
            EXPECT_EQ(SelectedKeywords(*c.owner, selection, &pass), std::vector<std::string>{}) << keyword;
        }
    }
    SetBuiltinResourceFinder(nullptr);
    s_ErrorShader = nullptr;
    s_LoadingShader = nullptr;
}

// A pass outlives the shader that made it when another shader took it by
// use-pass; a shader built later at the freed address must still translate
// its keywords into the pass's own space.
TEST_F(MaterialPassApplicationTest, APassWhoseMakerIsGoneTranslatesForAShaderAtTheMakersAddress)
{
    ShaderNameRegistry& registry = New<ShaderNameRegistry>();
    const ShaderRegistryScope registryScope(registry);
    // SKIN is keyword 0 of the owner and 2 of the drawing shader, whose keyword 0 is FOG.
    Shader& owner = LoadWithKeywords("Test/Owner", {"SKIN", "RIM"});
    registry.SetShaderName(owner.GetInstanceID(), "Test/Owner");
    SerializedPass use;
    use.m_Type = kSerializedPassUse;
    // The use name is the registered shader name followed by the pass name, P being the pass
    // LoadWithKeywords creates.
    use.m_UseName = "Test/Owner/P";
    SerializedShader parsed = Named("Test/Top", {SubShaderOf({use})});
    parsed.keywordNamesPresent = true;
    for (const char* keyword : {"FOG", "WIND", "SKIN"})
    {
        parsed.m_KeywordNames.push_back(keyword);
        parsed.m_KeywordFlags.push_back(1);
    }
    Shader& top = Load(parsed);
    ASSERT_EQ(top.GetRuntimeShader()->subShaders.size(), 1u);
    ShaderPass& used = *top.GetRuntimeShader()->subShaders[0]->passes[0].pass;
    ASSERT_EQ(used.shader, &owner);
    // Done while the pass still points at its real maker; the variants stay in the owner's keyword
    // space when the pointer is changed below.
    GiveKeywordVariants(used, owner.GetKeywordSpace());
    // The pointer the pass kept now names the drawing shader, as when that one
    // was built where the owner had been.
    used.shader = &top;

    // If the matching pointer were taken to mean a shared keyword space, the bits would pass
    // unchanged: FOG's bit 0 would select the owner's SKIN and WIND's bit 1 its RIM. Translated by
    // name, only SKIN finds a counterpart, going from bit 2 to bit 0.
    const struct
    {
        const char* materialKeyword;
        std::vector<std::string> selected;
    } cases[] = {
        {"SKIN", {"SKIN"}},
        {"FOG", {}},
        {"WIND", {}},
    };
    for (const auto& c : cases)
    {
        SharedMaterialData* material = VISTREL_NEW(SharedMaterialData, MemLabelId::Shader)(MemLabelId::Shader);
        material->shader = &top;
        material->keywordState = LocalKeywordState(top.GetKeywordSpace(), MemLabelId::Shader);
        material->keywordState.Enable(top.GetKeywordSpace().FindKeyword(c.materialKeyword));
        PassProgramSelection selection;
        ApplyMaterialPass(*material, *m_Global, &top, used, 0, 0, nullptr, &selection, nullptr);
        EXPECT_EQ(SelectedKeywords(owner, selection, &used), c.selected) << c.materialKeyword;
        material->Release();
    }
    // Points the pass at its real maker again before the shaders are torn down.
    used.shader = &owner;
}

// A use-pass may find a pass the named shader itself took from a further shader
// (its own use-pass): the pass's variants are in that further shader's keywords.
TEST_F(MaterialPassApplicationTest, APassUsedThroughAnotherShadersUsePassSelectsInItsOwnersKeywords)
{
    ShaderNameRegistry& registry = New<ShaderNameRegistry>();
    const ShaderRegistryScope registryScope(registry);
    // Builds a shader whose only pass is a reference to another shader's pass, so whatever pass it
    // has after loading was made elsewhere.
    const auto withUsePass = [](const char* name, const char* useName, std::vector<const char*> keywords) {
        SerializedPass use;
        use.m_Type = kSerializedPassUse;
        use.m_UseName = useName;
        SerializedShader parsed = Named(name, {SubShaderOf({use})});
        parsed.keywordNamesPresent = true;
        for (const char* keyword : keywords)
        {
            parsed.m_KeywordNames.push_back(keyword);
            parsed.m_KeywordFlags.push_back(1);
        }
        return parsed;
    };
    // SKIN is keyword 0 of the owner, 1 of the middle shader (where the owner has RIM) and 2 of the top.
    Shader& owner = LoadWithKeywords("Test/Owner", {"SKIN", "RIM"});
    registry.SetShaderName(owner.GetInstanceID(), "Test/Owner");
    Shader& middle = Load(withUsePass("Test/Middle", "Test/Owner/P", {"RIM", "SKIN"}));
    // The chain is resolved by name at load, so each shader is loaded and registered before the
    // next one that refers to it: owner, middle, then top.
    registry.SetShaderName(middle.GetInstanceID(), "Test/Middle");
    Shader& top = Load(withUsePass("Test/Top", "Test/Middle/P", {"FOG", "WIND", "SKIN"}));
    ASSERT_EQ(top.GetRuntimeShader()->subShaders.size(), 1u);
    ShaderPass& used = *top.GetRuntimeShader()->subShaders[0]->passes[0].pass;
    // The pass names its maker, not the shader it was found through; the middle shader leaves no
    // trace in it.
    ASSERT_EQ(used.shader, &owner);
    GiveKeywordVariants(used, owner.GetKeywordSpace());

    struct Case
    {
        std::vector<const char*> materialKeywords;
        std::vector<std::string> selected;
    };
    // SKIN must go straight from the top shader's bit 2 to the owner's bit 0. Going by the middle
    // shader's list would give bit 1, which the owner reads as RIM. WIND also has bit 1 in the top
    // shader, so an untranslated copy would select RIM instead of the empty variant.
    const Case cases[] = {
        {{"SKIN"}, {"SKIN"}},
        {{"WIND"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases)
    {
        SharedMaterialData* material = VISTREL_NEW(SharedMaterialData, MemLabelId::Shader)(MemLabelId::Shader);
        material->shader = &top;
        material->keywordState = LocalKeywordState(top.GetKeywordSpace(), MemLabelId::Shader);
        for (const char* keyword : c.materialKeywords)
            material->keywordState.Enable(top.GetKeywordSpace().FindKeyword(keyword));
        PassProgramSelection selection;
        ApplyMaterialPass(*material, *m_Global, &top, used, 0, 0, nullptr, &selection, nullptr);
        EXPECT_EQ(SelectedKeywords(owner, selection, &used), c.selected) << (c.materialKeywords.empty() ? "none" : c.materialKeywords[0]);
        material->Release();
    }
}
