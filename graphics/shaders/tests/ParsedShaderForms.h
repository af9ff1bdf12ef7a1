#pragma once
// Parsed shader forms for tests: passes with tags, subshaders of passes.

#include <utility>
#include <vector>

#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/ShaderTags.h"

using TagList = std::vector<std::pair<const char*, const char*>>;

inline SerializedPass NormalPass(const char* name, TagList tags = {})
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    pass.m_State.m_Name = name;
    for (const auto& [tag, value] : tags)
        pass.m_State.m_Tags.Set(ShaderTagNameToID(tag), ShaderTagNameToID(value));
    return pass;
}

inline SerializedSubShader SubShaderOf(std::vector<SerializedPass> passes, TagList tags = {}, int32_t lod = 0)
{
    SerializedSubShader subShader;
    // Passes are large: tens of thousands of them must not be moved again on every growth.
    subShader.m_Passes.reserve(passes.size());
    for (SerializedPass& pass : passes)
        subShader.m_Passes.push_back(std::move(pass));
    for (const auto& [tag, value] : tags)
        subShader.m_Tags.Set(ShaderTagNameToID(tag), ShaderTagNameToID(value));
    subShader.m_LOD = lod;
    return subShader;
}
