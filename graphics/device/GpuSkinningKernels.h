#pragma once
// The GLSL of the two builtin compute shaders that skin vertices and apply a
// blend shape, and the macros that select each kernel's variant.

#include <cstdint>
#include <map>
#include <string>

// The source of "Internal-Skinning.compute" or "Internal-BlendShape.compute"; null for other names.
const char* GetBuiltinSkinningShaderSource(const char* name);
// The kernel count of that shader (0 for other names).
int32_t GetBuiltinSkinningKernelCount(const char* name);
// The macros that compile kernel `kernel` of the shader.
std::map<std::string, std::string> GetBuiltinSkinningKernelMacros(const char* name, int32_t kernel);
