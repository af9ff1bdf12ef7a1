#pragma once
// The global keyword space and shader state for the length of a test, made
// only when the program has none yet.

#include <string>

#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderKeywordSpace.h"

class GlobalShaderStateScope
{
public:
    GlobalShaderStateScope()
        : m_OwnsKeywordSpace(GetGlobalShaderKeywordSpace() == nullptr), m_OwnsShaderState(GetGlobalShaderState() == nullptr)
    {
        if (m_OwnsKeywordSpace)
            InitGlobalShaderKeywordSpace();
        CreateGlobalShaderState();
    }
    ~GlobalShaderStateScope()
    {
        if (m_OwnsShaderState)
            DestroyGlobalShaderState();
        if (m_OwnsKeywordSpace)
            CleanupGlobalShaderKeywordSpace();
    }
    GlobalShaderStateScope(const GlobalShaderStateScope&) = delete;
    GlobalShaderStateScope& operator=(const GlobalShaderStateScope&) = delete;

private:
    bool m_OwnsKeywordSpace;
    bool m_OwnsShaderState;
};

// Keyword names are never removed from the global space, so a test that watches
// a name being added takes one that no earlier run of the program has seen.
inline std::string NewKeywordName(const char* stem)
{
    static int runs = 0;
    return std::string(stem) + "_" + std::to_string(++runs);
}
