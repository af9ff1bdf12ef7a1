/*
 * Owns the single global shader state, a property sheet with a keyword set and two flags, from its
 * creation to its destruction.
 */
#include "graphics/shaders/GlobalShaderState.h"

#include "graphics/shaders/ShaderKeywordSpace.h"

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

GlobalShaderState* CreateGlobalShaderState()
{
    // Repeated calls return the existing state unchanged.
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

// Gives readers an empty sheet while no state exists, so they need no null check. A reference to
// the real state must not be kept past DestroyGlobalShaderState.
const ShaderPropertySheet& GlobalStateSheet()
{
    static const ShaderPropertySheet s_Empty(MemLabelId::Shader);
    return g_GlobalShaderState != nullptr ? *g_GlobalShaderState : s_Empty;
}
