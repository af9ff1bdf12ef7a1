/*
 * Checks the shader state that holds keywords, properties and a few flags, both as the one global
 * object and as a scratch copy. The keyword state refers to the global keyword space, so the
 * fixture makes sure a space exists before each test and takes down only what was not there
 * before. The second test uses local states and leaves the global one alone.
 */
#include <gtest/gtest.h>

#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderKeywordSpace.h"

namespace
{
    // Creates the table first, since a name made without one would stay at -1. Repeated calls keep
    // the existing table.
    FastPropertyName Name(const char* text)
    {
        InitPropertyNameTable();
        return FastPropertyName(text);
    }

    class GlobalShaderStateTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // Remembers whether this fixture made the space, so that a space created elsewhere
            // survives the test.
            m_OwnsSpace = GetGlobalShaderKeywordSpace() == nullptr;
            if (m_OwnsSpace)
                InitGlobalShaderKeywordSpace();
            m_HadState = GetGlobalShaderState() != nullptr;
        }
        // The state goes before the space, because its keywords still point to that space.
        void TearDown() override
        {
            // A test that made the global state and stopped early leaves none behind.
            if (!m_HadState)
                DestroyGlobalShaderState();
            if (m_OwnsSpace)
                CleanupGlobalShaderKeywordSpace();
        }

    private:
        bool m_OwnsSpace = false;
        bool m_HadState = false;
    };
}

TEST_F(GlobalShaderStateTest, LivesBetweenCreateAndDestroy)
{
    ASSERT_EQ(GetGlobalShaderState(), nullptr);
    GlobalShaderState* state = CreateGlobalShaderState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(GetGlobalShaderState(), state);
    // A second create hands back the existing state and makes no new one.
    EXPECT_EQ(CreateGlobalShaderState(), state);
    EXPECT_EQ(state->GetMemoryLabel(), MemLabelId::Shader);
    EXPECT_EQ(state->GetPropertyCount(), 0);
    EXPECT_EQ(state->GetFlag(), 1);
    EXPECT_EQ(state->GetStateFlag(0), 1);
    EXPECT_EQ(state->GetStateFlag(1), 0);
    EXPECT_EQ(state->GetKeywords().GetSpace(), GetGlobalShaderKeywordSpace());
    EXPECT_EQ(state->GetKeywords().GetBitCount(), GetGlobalShaderKeywordSpace()->GetKeywordCount());
    state->SetFloat(Name("_GlobalFloat"), 0, 1.0f);

    state->GetKeywords().Enable(kKeywordPoint);
    const dynamic_array<GlobalKeyword> enabled = GetEnabledGlobalKeywords();
    ASSERT_EQ(enabled.size(), 1u);
    EXPECT_EQ(enabled[0].index, kKeywordPoint);

    // Without a state, the list of enabled keywords is empty, and destroying once more does
    // nothing.
    DestroyGlobalShaderState();
    EXPECT_EQ(GetGlobalShaderState(), nullptr);
    EXPECT_TRUE(GetEnabledGlobalKeywords().empty());
    DestroyGlobalShaderState();
}

TEST_F(GlobalShaderStateTest, ScratchCopyTakesKeywordsPropertiesAndFlags)
{
    GlobalShaderState global(MemLabelId::Shader);
    const uint32_t keyword = GetGlobalShaderKeywordSpace()->FindOrAddKeyword("SHEET_TEST_KEYWORD", &global.GetKeywords());
    global.GetKeywords().Enable(keyword);
    global.SetFloat(Name("_GlobalFloat"), 0, 2.0f);
    global.ComputeHash();
    // These are the opposites of the flags a created state has in the test above, so a copy that
    // skipped them would show.
    global.SetFlag(0);
    global.SetStateFlag(0, 0);
    global.SetStateFlag(1, 1);

    GlobalShaderState scratch(MemLabelId::TempAlloc);
    // The copy must replace the contents and not merge them: with "_Stale" left over, the count
    // would be 2 and not 1.
    scratch.SetInt(Name("_Stale"), 1, 0);
    scratch.CopyFrom(global);

    EXPECT_TRUE(scratch.GetKeywords().IsEnabled(keyword));
    // Contents are copied, but the scratch state keeps the memory label it was made with.
    EXPECT_EQ(scratch.GetKeywords().GetMemoryLabel(), MemLabelId::TempAlloc);
    EXPECT_EQ(scratch.GetPropertyCount(), 1);
    EXPECT_EQ(scratch.GetContentHash(), global.GetContentHash());
    EXPECT_EQ(scratch.GetFlag(), 0);
    EXPECT_EQ(scratch.GetStateFlag(0), 0);
    EXPECT_EQ(scratch.GetStateFlag(1), 1);

    // The copy is its own: later global changes do not reach it.
    global.GetKeywords().Disable(keyword);
    global.SetFloat(Name("_GlobalFloat"), 0, 3.0f);
    EXPECT_TRUE(scratch.GetKeywords().IsEnabled(keyword));
    EXPECT_EQ(scratch.GetFloatAt(0), 2.0f);
}
