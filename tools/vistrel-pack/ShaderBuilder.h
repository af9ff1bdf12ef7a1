#pragma once
// Packs a described GLSL shader: every keyword variant of every pass compiled
// and reflected, the parsed form built in memory and read into the engine's
// `Shader` by its own read, and the program blob for its write.

#include <cstdint>
#include <string>
#include <vector>

#include "core/strings/DynamicArray.h"

class Shader;
struct ShaderDescription;

// Fills `shader`; `blobFields` gets the streamed blob fields that replace the
// empty ones of the shader's write; `dependencies` are the instance ids of the
// shaders it refers to by name. False with "<place>...: <problem>" in `error`.
bool BuildShader(Shader& shader, const ShaderDescription& described, const std::string& folder, const std::vector<int32_t>& dependencies,
                 dynamic_array<uint8_t>& blobFields, std::string& error);
