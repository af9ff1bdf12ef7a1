#pragma once
// Benchmarks' shader: the error shader, found as the built-in resource and given
// one normal pass without programs, so applying it costs only the pass's own work.

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SubShader.h"
#include "objects/types/ObjectModelStartup.h"

inline Shader*& BenchShaderSlot()
{
    static Shader* shader = nullptr;
    return shader;
}

// Starts the object model and the shader names first; call once.
inline Shader* MakeOnePassBenchShader()
{
    StartObjectModel();
    InitPropertyNameTable();
    InitShaderTags();
    BenchShaderSlot() =
        static_cast<Shader*>(Object::CreateOfType(Shader::GetTypeInfo(), &Shader::GetTypeInfo(), 0, MemLabelId::Shader, kCreateObjectDefault));
    SetBuiltinResourceFinder([](const TypeInfo&, core::string_ref) -> Object* { return BenchShaderSlot(); });
    Shader::GetErrorShader();
    SubShader& subShader = *Shader::GetErrorRuntimeShader()->subShaders[0];
    subShader.passes.push_back(SubShaderPassEntry{VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal), -1});
    subShader.passCount = 1;
    return BenchShaderSlot();
}
