#pragma once
// The shaders of the default resources, written in GLSL here and packed like
// a description's: the error shader, the loading shader and the clear shader.

#include <vector>

struct ShaderDescription;

// In the order they are stored, after the meshes; each named as the engine
// looks it up among the builtin resources.
std::vector<ShaderDescription> DefaultShaderDescriptions();
