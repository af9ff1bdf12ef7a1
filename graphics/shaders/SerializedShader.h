#pragma once

#include <cstdint>

#include "core/strings/String.h"
#include "files/serialization/SerializeTraits.h"
#include "graphics/shaders/AlignedVector.h"
#include "graphics/shaders/SerializedPass.h"
#include "graphics/shaders/SerializedProperties.h"
#include "graphics/shaders/SerializedTagMap.h"

// A subshader of the parsed form: its passes in order, tags and level of detail.
struct SerializedSubShader
{
    DECLARE_SERIALIZE(SerializedSubShader)

    AlignedVector<SerializedPass> m_Passes;
    SerializedTagMap m_Tags;
    int32_t m_LOD = 0;
};

// A shader the parsed form names under another name.
struct SerializedShaderDependency
{
    DECLARE_SERIALIZE(SerializedShaderDependency)

    core::string from;
    core::string to;
};

struct SerializedCustomEditorForRenderPipeline
{
    DECLARE_SERIALIZE(SerializedCustomEditorForRenderPipeline)

    core::string customEditorName;
    core::string renderPipelineType;
};

// A shader's parsed form: properties, subshaders, keywords and names.
struct SerializedShader
{
    DECLARE_SERIALIZE(SerializedShader)

    SerializedProperties m_PropInfo;
    AlignedVector<SerializedSubShader> m_SubShaders;
    AlignedVector<core::string> m_KeywordNames;
    // Bit 0 marks a keyword as local only; an empty list counts as all zero.
    AlignedVector<uint8_t> m_KeywordFlags;
    core::string m_Name;
    core::string m_CustomEditorName;
    core::string m_FallbackName;
    AlignedVector<SerializedShaderDependency> m_Dependencies;
    AlignedVector<SerializedCustomEditorForRenderPipeline> m_CustomEditorForRenderPipelines;
    bool m_DisableNoSubshadersMessage = false;
    // Not stored: whether the data held m_KeywordNames (older data may not).
    bool keywordNamesPresent = true;

    // Run once the parsed form is read: adds its keywords to `space` and gives
    // every pass and variant its parameter names and keyword states.
    void RestoreAfterRead(LocalKeywordSpace& space);
    // Keywords native plug-ins reserved: added to `space` as extra global
    // keywords that every normal pass lets through.
    void AddReservedKeywords(LocalKeywordSpace& space, const dynamic_array<core::string>& reservedNames);
    // Before writing: name indices of every pass and the keyword names and
    // flags of `space`.
    void PrepareForWrite(const LocalKeywordSpace& space);
};
