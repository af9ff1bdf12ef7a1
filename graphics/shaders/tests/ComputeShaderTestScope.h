/*
 * Builds compute shader objects from in-memory variants on top of process-wide shader state, and
 * undoes only what it set up itself. Two flags taken at construction record which globals were
 * absent, so a scope made while they exist leaves them in place.
 */
#pragma once
// The global keyword space and shader state compute shaders read, made for
// the scope when absent, and the compute shaders it creates, destroyed with it.

#include <vector>

#include "core/utilities/LogMessageOnce.h"
#include "graphics/shaders/ComputeShader.h"
#include "graphics/shaders/ComputeShaderData.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "objects/types/Object.h"

class ComputeShaderTestScope
{
public:
    ComputeShaderTestScope()
    {
        InitPropertyNameTable();
        m_OwnsSpace = GetGlobalShaderKeywordSpace() == nullptr;
        if (m_OwnsSpace)
            InitGlobalShaderKeywordSpace();
        // Read before CreateGlobalShaderState, which runs either way; read after it, the flag
        // could no longer tell an existing state from a new one.
        m_OwnsState = GetGlobalShaderState() == nullptr;
        CreateGlobalShaderState();
        ClearLogMessageOnce();
    }
    ~ComputeShaderTestScope()
    {
        // Shaders go first, while the state and the keyword space still exist; the rest is undone
        // in reverse order of construction.
        for (ComputeShader* shader : m_Shaders)
            Object::DestroyAndUnregister(shader);
        if (m_OwnsState)
            DestroyGlobalShaderState();
        if (m_OwnsSpace)
            CleanupGlobalShaderKeywordSpace();
    }
    ComputeShaderTestScope(const ComputeShaderTestScope&) = delete;
    ComputeShaderTestScope& operator=(const ComputeShaderTestScope&) = delete;

    // A loaded compute shader with these platform variants, its run-time state built.
    ComputeShader& New(const std::vector<ComputeShaderPlatformVariant>& variants, const char* name)
    {
        ComputeShader& shader = NewEmpty();
        shader.SetName(name);
        for (const ComputeShaderPlatformVariant& variant : variants)
            shader.GetPlatformVariants().push_back(variant);
        // Comes after the variants are added, since the run-time state is built from them.
        shader.AwakeFromLoad(0);
        return shader;
    }
    ComputeShader& NewEmpty()
    {
        auto* shader = static_cast<ComputeShader*>(
            Object::CreateOfType(ComputeShader::GetTypeInfo(), &ComputeShader::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        // The scope owns the object, so the returned reference is valid only while the scope
        // lives.
        m_Shaders.push_back(shader);
        return *shader;
    }

private:
    std::vector<ComputeShader*> m_Shaders;
    bool m_OwnsSpace = false;
    bool m_OwnsState = false;
};
