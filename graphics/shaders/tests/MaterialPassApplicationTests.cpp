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
#include "graphics/shaders/tests/LoadedShaderTest.h"
#include "graphics/shaders/tests/PassRecordingDevice.h"
#include "graphics/shaders/tests/PassTestPrograms.h"

// The keyword state a material pass is drawn with, seen through which variant
// its vertex program selects: one variant per keyword of the drawing shader.
class MaterialPassApplicationTest : public LoadedShaderTest
{
protected:
    void SetUp() override
    {
        LoadedShaderTest::SetUp();
        m_OwnsKeywordSpace = GetGlobalShaderKeywordSpace() == nullptr;
        if (m_OwnsKeywordSpace)
            InitGlobalShaderKeywordSpace();
        SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
        m_Global = new GlobalShaderState(MemLabelId::Shader);
    }
    void TearDown() override
    {
        ReleaseShaderPass(m_Pass);
        delete m_Global;
        SetCreateGpuProgramMetalHook(nullptr);
        LoadedShaderTest::TearDown();
        if (m_OwnsKeywordSpace)
            CleanupGlobalShaderKeywordSpace();
    }

    Shader& LoadWithKeywords(const char* name, std::vector<const char*> keywords, bool drawable = true)
    {
        SerializedShader parsed = Named(name, drawable ? std::vector<SerializedSubShader>{SubShaderOf({NormalPass("P")})}
                                                       : std::vector<SerializedSubShader>{});
        parsed.keywordNamesPresent = true;
        for (const char* keyword : keywords)
        {
            parsed.m_KeywordNames.push_back(keyword);
            parsed.m_KeywordFlags.push_back(1);
        }
        return Load(parsed);
    }
    // A pass of `shader` whose programs have the empty variant and one per keyword.
    ShaderPass& PassOf(const Shader& shader)
    {
        const LocalKeywordSpace& space = shader.GetKeywordSpace();
        m_Pass = VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal);
        for (int32_t stage : {1, 2})
        {
            const int32_t count = static_cast<int32_t>(space.GetKeywordCount());
            ShaderProgram* program = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, count + 1, space);
            program->SetLastGpuProgramType(stage == 1 ? kGpuProgramMetalVertex : kGpuProgramMetalFragment);
            for (int32_t keyword = -1; keyword < count; ++keyword)
            {
                static const uint8_t kCode[4] = {1, 2, 3, 4};
                LocalKeywordState keywords(space, MemLabelId::Shader);
                if (keyword >= 0)
                    keywords.Enable(static_cast<uint16_t>(keyword));
                program->AddSubProgram(VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(kCode, sizeof(kCode), MemLabelId::Shader), keywords);
            }
            m_Pass->state.SetStageProgram(stage, program);
        }
        m_Pass->state.EnsureDeviceStates(0, *m_Global, *m_Global);
        return *m_Pass;
    }
    // The keywords of the selected vertex variant, by name.
    std::vector<std::string> SelectedKeywords(const Shader& shader, const PassProgramSelection& selection) const
    {
        const ShaderProgram& program = *m_Pass->state.programs[1];
        std::vector<std::string> names;
        for (int32_t i = 0; i < program.GetVariantCount(); ++i)
        {
            if (program.GetSubProgram(i) != selection.programs[1])
                continue;
            LocalKeywordState::BitIterator bits(program.GetVariantKeywords(i));
            for (uint16_t index = bits.Next(); index != kInvalidLocalKeyword; index = bits.Next())
                names.push_back(shader.GetKeywordSpace().GetKeywordNames()[index].c_str());
        }
        return names;
    }

    PassRecordingDevice m_Device;
    CurrentGfxDeviceScope m_Current{m_Device};
    GlobalShaderState* m_Global = nullptr;
    ShaderPass* m_Pass = nullptr;
    bool m_OwnsKeywordSpace = false;
};

TEST_F(MaterialPassApplicationTest, KeywordsComeFromTheMaterialOrAreCarriedOverByName)
{
    Shader& materialShader = LoadWithKeywords("Test/Material", {"FOG", "SKIN"});
    Shader& drawing = LoadWithKeywords("Test/Drawing", {"RIM", "SKIN"});
    Shader& broken = LoadWithKeywords("Test/Broken", {"RIM", "SKIN"}, false);
    ASSERT_TRUE(drawing.IsSupported());
    ASSERT_FALSE(broken.IsSupported());
    struct Case
    {
        const char* name;
        Shader* materialShader;
        Shader* drawingShader;
        std::vector<const char*> materialKeywords;
        uint8_t carryOverFlag;
        std::vector<std::string> selected;
    };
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
        m_Global->SetStateFlag(1, c.carryOverFlag);
        PassProgramSelection selection;
        ApplyMaterialPass(*material, *m_Global, c.drawingShader, pass, 0, 0, nullptr, &selection, nullptr);
        EXPECT_EQ(SelectedKeywords(*c.drawingShader, selection), c.selected);
        material->Release();
    }
}
