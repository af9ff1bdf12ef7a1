#pragma once
// The shaders of the default resources, written in GLSL here and packed like
// a description's: the error shader, the loading shader, the clear shader and
// the depth-normals shader.

#include <vector>

#include "tools/vistrel-pack/SceneDescription.h"

// A default shader: the engine finds it among the builtin resources by its
// resource name, and by name lookups under the shader name of its description.
struct DefaultShader
{
    const char* resourceName;
    ShaderDescription description;
};

// The graphics settings' built-in depth-normals shader.
constexpr const char* kDepthNormalsShaderResource = "Internal-DepthNormalsTexture.shader";

// In the order they are stored, after the meshes.
std::vector<DefaultShader> DefaultShaderDescriptions();
