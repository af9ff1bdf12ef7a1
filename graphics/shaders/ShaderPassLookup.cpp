// Finding subshaders, passes and keyword states of a shader's runtime form.
#include "graphics/shaders/KeywordRemapTable.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/SubShader.h"

namespace
{
const SubShader* SubShaderAt(const RuntimeShader* runtime, int32_t index)
{
    if (runtime == nullptr || index < 0 || index >= static_cast<int32_t>(runtime->subShaders.size()))
        return nullptr;
    return runtime->subShaders[index];
}

// Null when the subshader lacks the tag (a present tag may hold any value id).
const int32_t* TagValue(const SubShader& subShader, int32_t tag)
{
    // FindSortedTag answers the list's size for an absent tag, so that position must not be read.
    const size_t position = FindSortedTag(subShader.tags.tags, tag);
    return position != subShader.tags.tags.size() ? &subShader.tags.tags[position].second : nullptr;
}
} // namespace

int32_t Shader::GetActiveSubShaderPassCount() const
{
    const SubShader* active = SubShaderAt(m_RuntimeShader, GetActiveSubShaderIndex());
    return active != nullptr ? active->passCount : 0;
}

ShaderPass* Shader::GetShadowCasterPass(int32_t subShaderIndex, int32_t& passIndex, int32_t& foundSubShaderIndex) const
{
    // Set before any return, so a subshader that is missing or casts no shadows leaves both
    // outputs at 0.
    passIndex = 0;
    foundSubShaderIndex = 0;
    const SubShader* subShader = SubShaderAt(m_RuntimeShader, subShaderIndex);
    if (subShader == nullptr || !subShader->castsShadows)
        return nullptr;
    // A subshader may cast shadows without naming a pass of its own (index below 0); the overload
    // without a subshader index then decides.
    if (subShader->shadowCasterPass < 0)
        return GetShadowCasterPass(passIndex, foundSubShaderIndex);
    passIndex = subShader->shadowCasterPass;
    foundSubShaderIndex = subShaderIndex;
    return subShader->passes[subShader->shadowCasterPass].pass;
}

void Shader::ValidateSubShaderAndPass(int32_t& subShaderIndex, int32_t& passIndex) const
{
    // Any negative index is outside the list, not only -1.
    const SubShader* subShader = SubShaderAt(m_RuntimeShader, subShaderIndex);
    // Without a valid subshader the pass index means nothing, so both are replaced. With two
    // subshaders of three passes each, (5, 2) becomes the active subshader and pass 0, while (1,
    // 9) keeps subshader 1 and becomes pass 0.
    if (subShader == nullptr)
    {
        subShaderIndex = GetActiveSubShaderIndex();
        passIndex = 0;
        return;
    }
    if (passIndex < 0 || passIndex >= subShader->passCount)
        passIndex = 0;
}

const KeywordRemapTable* Shader::GetPassKeywordRemap(int32_t subShaderIndex, int32_t passIndex) const
{
    const SubShader* subShader = SubShaderAt(m_RuntimeShader, subShaderIndex);
    if (subShader == nullptr || passIndex < 0 || passIndex >= static_cast<int32_t>(subShader->passes.size()))
        return nullptr;
    // A pass whose remap index is outside the list gives null, which ShaderProgram::FindVariant
    // takes as a keyword state that needs no translation.
    const int32_t remap = subShader->passes[passIndex].keywordRemapIndex;
    if (remap < 0 || remap >= static_cast<int32_t>(m_RuntimeShader->keywordRemaps.size()))
        return nullptr;
    return m_RuntimeShader->keywordRemaps[remap];
}

int32_t Shader::FindSubShaderByTagValue(int32_t tag, int32_t value) const
{
    if (m_RuntimeShader == nullptr)
        return -1;
    for (size_t i = 0; i < m_RuntimeShader->subShaders.size(); ++i)
    {
        // The pointer keeps a missing tag apart from one holding 0, so a search for 0 does not
        // match subshaders that lack the tag. The first match in list order wins.
        const int32_t* found = TagValue(*m_RuntimeShader->subShaders[i], tag);
        if (found != nullptr && *found == value)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// The result is the tag's value, not a pass index. Over all subshaders the first one carrying the
// tag decides, and 0 may mean either a tag holding 0 or no tag at all.
int32_t Shader::FindPassByTag(int32_t tag, bool activeSubShaderOnly) const
{
    if (activeSubShaderOnly)
    {
        const SubShader* active = SubShaderAt(m_RuntimeShader, GetActiveSubShaderIndex());
        return active != nullptr ? active->tags.ValueOf(tag) : 0;
    }
    if (m_RuntimeShader == nullptr)
        return 0;
    for (const SubShader* subShader : m_RuntimeShader->subShaders)
    {
        if (const int32_t* found = TagValue(*subShader, tag))
            return *found;
    }
    return 0;
}

LocalKeywordState Shader::MapGlobalKeywords(const ShaderKeywordSet& globalSet) const
{
    return GetLocalKeywordState(globalSet, LocalKeywordState(MemLabelId::TempAlloc));
}

LocalKeywordState Shader::GetLocalKeywordState(const ShaderKeywordSet& globalSet, const LocalKeywordState& extra) const
{
    // The result carries the TempAlloc label; code that keeps a state copies it under its own
    // label, as MergeUnsupportedCombinations does.
    LocalKeywordState state(*m_KeywordSpace, MemLabelId::TempAlloc);
    m_KeywordSpace->MapGlobalKeywords(globalSet, extra, state);
    return state;
}
