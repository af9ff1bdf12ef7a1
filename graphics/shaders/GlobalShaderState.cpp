#include "graphics/shaders/GlobalShaderState.h"

#include <algorithm>
#include <cstring>

#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/TexEnv.h"

namespace
{
    GlobalShaderState* g_GlobalShaderState = nullptr;
}

GlobalShaderState::GlobalShaderState(MemLabelId label)
    : ShaderPropertySheet(label)
    , m_Keywords(GetGlobalShaderKeywordSpace(), label)
    , m_StateFlags{ 1, 0 }
{
}

GlobalShaderState::~GlobalShaderState() = default;

void GlobalShaderState::CopyFrom(const GlobalShaderState& source)
{
    m_Keywords = source.m_Keywords;
    CopyProperties(source);
    m_StateFlags[0] = source.m_StateFlags[0];
    m_StateFlags[1] = source.m_StateFlags[1];
}

void GlobalShaderState::ClearTextureId(TextureID texture)
{
    for (int32_t i = GetTypeBegin(kShaderPropertyTexture); i < GetTypeEnd(kShaderPropertyTexture); ++i)
    {
        const uint32_t descriptor = GetDescriptor(i);
        const int32_t count = std::max<int32_t>(1, ShaderPropertyDescriptor::ArraySize(descriptor));
        for (int32_t element = 0; element < count; ++element)
        {
            const int32_t offset = ShaderPropertyDescriptor::Offset(descriptor) + element * static_cast<int32_t>(sizeof(TexEnv));
            TexEnv value;
            std::memcpy(&value, GetValueData() + offset, sizeof value);
            if (value.texture != texture)
                continue;
            value.texture = 0;
            std::memcpy(GetWritableValue(offset), &value, sizeof value);
        }
    }
}

GlobalShaderState* CreateGlobalShaderState()
{
    if (g_GlobalShaderState == nullptr)
        g_GlobalShaderState = VISTREL_NEW(GlobalShaderState, MemLabelId::Shader)(MemLabelId::Shader);
    return g_GlobalShaderState;
}

void DestroyGlobalShaderState()
{
    VISTREL_DELETE(g_GlobalShaderState, MemLabelId::Shader);
    g_GlobalShaderState = nullptr;
}

GlobalShaderState* GetGlobalShaderState()
{
    return g_GlobalShaderState;
}
