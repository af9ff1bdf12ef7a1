// The error, loading and clear shaders, found among the builtin resources.
#include <initializer_list>

#include "core/strings/DynamicArray.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/SubShaderSelection.h"

namespace
{
// Filled on the first successful lookup. ForgetBuiltinShader empties a slot again, so that it does
// not go on pointing at a shader that is to be forgotten.
Shader* s_ErrorShader = nullptr;
Shader* s_LoadingShader = nullptr;
Shader* s_ClearShader = nullptr;

// Only success is remembered: a missing resource, or one that is not a Shader, leaves the slot
// null and the next call searches again.
Shader* FindBuiltinShader(Shader*& cached, const char* name)
{
    if (cached == nullptr)
    {
        Object* found = FindBuiltinResourceForGraphics(Shader::GetTypeInfo(), name);
        cached = found != nullptr && found->Is<Shader>() ? static_cast<Shader*>(found) : nullptr;
    }
    return cached;
}
} // namespace

Shader* Shader::GetErrorShader()
{
    if (s_ErrorShader != nullptr)
        return s_ErrorShader;
    Shader* shader = FindBuiltinShader(s_ErrorShader, "Internal-ErrorShader.shader");
    if (shader == nullptr)
        return nullptr;
    // Happens only on the call that first finds the shader. One that came without a runtime shader
    // gets the built error one, and whichever it then has becomes the shared error runtime shader.
    if (shader->m_RuntimeShader == nullptr)
        shader->m_RuntimeShader = CreateErrorRuntimeShader();
    SetErrorRuntimeShader(shader->m_RuntimeShader);
    return shader;
}

Shader* Shader::GetLoadingShader()
{
    return FindBuiltinShader(s_LoadingShader, "Internal-Loading.shader");
}

bool Shader::IsErrorOrLoadingShader(const Shader* shader)
{
    // Compares with the cached pointers and loads nothing, so the answer is false for a shader
    // that has not yet been fetched through its getter.
    return shader != nullptr && (shader == s_ErrorShader || shader == s_LoadingShader);
}

Shader* Shader::GetClearShader()
{
    return FindBuiltinShader(s_ClearShader, "Internal-Clear.shader");
}

void Shader::ReleaseBuiltinShaders()
{
    RuntimeShader* shared = GetErrorRuntimeShader();
    // Shaders still alive must not keep the freed runtime shader, nor free it
    // again as their own once it is no longer the shared one.
    if (shared != nullptr)
    {
        dynamic_array<Object*> shaders(MemLabelId::TempAlloc);
        Object::FindObjectsOfType(Shader::GetTypeInfo(), shaders, false);
        for (Object* object : shaders)
        {
            Shader& shader = *static_cast<Shader*>(object);
            if (shader.m_RuntimeShader == shared)
            {
                shader.m_RuntimeShader = nullptr;
                shader.ClearShadowCasterPass();
            }
        }
    }
    // Comes after the loop, which needs the pointer to recognise the shaders that still use it.
    DestroyRuntimeShader(shared);
    SetErrorRuntimeShader(nullptr);
    s_LoadingShader = nullptr;
    s_ClearShader = nullptr;
}

void Shader::ForgetBuiltinShader(const Shader* shader)
{
    // Goes through the addresses of the slots so that the match itself can be cleared. Only
    // pointers are compared; the shader's contents are not read.
    for (Shader** cached : {&s_ErrorShader, &s_LoadingShader, &s_ClearShader})
    {
        if (*cached == shader)
            *cached = nullptr;
    }
}
