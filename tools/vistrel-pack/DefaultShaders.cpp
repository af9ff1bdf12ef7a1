#include "tools/vistrel-pack/DefaultShaders.h"

#include <string>

#include "tools/vistrel-pack/SceneDescription.h"

namespace
{
    // An object drawn in one flat colour, for the error and loading shaders.
    const char* const kFlatColourSource = R"(#version 450
layout(set = 0, binding = 0) uniform PerDraw
{
    mat4 zeroza_ObjectToWorld;
    mat4 zeroza_MatrixVP;
};

#pragma stage(vertex) flatVertex
layout(location = 0) in vec3 position;
void main() { gl_Position = zeroza_MatrixVP * zeroza_ObjectToWorld * vec4(position, 1.0); }

#pragma stage(fragment) flatFragment
layout(location = 0) out vec4 colour;
void main() { colour = FLAT_COLOUR; }
)";

    // The clear quad: corners in pixels with the clear depth in z, in the clear colour.
    const char* const kClearSource = R"(#version 450
layout(set = 0, binding = 0) uniform PerDraw
{
    mat4 zeroza_ObjectToWorld;
    mat4 zeroza_MatrixVP;
};

#pragma stage(vertex) clearVertex
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 quadColour;
void main()
{
    gl_Position = zeroza_MatrixVP * zeroza_ObjectToWorld * vec4(position, 1.0);
    quadColour = color;
}

#pragma stage(fragment) clearFragment
layout(location = 0) in vec4 quadColour;
layout(location = 0) out vec4 colour;
void main() { colour = quadColour; }
)";

    // Opaque objects' view-space normal and depth: x and y of the normal (z is
    // toward the camera on every face drawn) scaled into 0..1 in red and green,
    // and the depth-buffer depth turned to run from 0 at the near plane to 1 at
    // the far one (not linear), in 16 bits over
    // blue (high) and alpha (low). The Metal device stores depth reversed (near
    // 1, far 0). The cleared texture, (0.5, 0.5, 1, 1), reads as facing the camera, far away.
    const char* const kDepthNormalsSource = R"(#version 450
layout(set = 0, binding = 0) uniform PerDraw
{
    mat4 zeroza_ObjectToWorld;
    mat4 zeroza_WorldToObject;
    mat4 zeroza_MatrixV;
    mat4 zeroza_MatrixVP;
};

#pragma stage(vertex) depthNormalsVertex
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 0) out vec3 viewNormal;
void main()
{
    gl_Position = zeroza_MatrixVP * zeroza_ObjectToWorld * vec4(position, 1.0);
    // The inverse transpose keeps normals upright under non-uniform scale.
    vec3 worldNormal = (vec4(normal, 0.0) * zeroza_WorldToObject).xyz;
    viewNormal = (zeroza_MatrixV * vec4(worldNormal, 0.0)).xyz;
}

#pragma stage(fragment) depthNormalsFragment
layout(location = 0) in vec3 viewNormal;
layout(location = 0) out vec4 colour;
void main()
{
    vec3 n = normalize(viewNormal);
    float depth = 1.0 - gl_FragCoord.z;
    float high = floor(depth * 255.0) / 255.0;
    float low = fract(depth * 255.0);
    colour = vec4(n.xy * 0.5 + 0.5, high, low);
}
)";

    ShaderDescription FlatColourShader(const char* name, const char* resourceName, const char* colour)
    {
        ShaderDescription shader;
        shader.name = name;
        shader.place = resourceName;
        shader.glsl = std::string("#define FLAT_COLOUR ") + colour + "\n" + kFlatColourSource;
        ShaderPassDescription& pass = shader.passes.emplace_back();
        pass.vertex = "flatVertex";
        pass.fragment = "flatFragment";
        pass.place = shader.place + ".passes[0]";
        return shader;
    }

    // Pass k clears what the bits of k name: colour 1, depth 2, stencil 4. It
    // always covers the target and writes only what it clears.
    ShaderDescription ClearShader()
    {
        constexpr int kClearColour = 1, kClearDepth = 2, kClearStencil = 4;
        constexpr int kAlways = 8, kReplace = 2, kCullOff = 0, kAllChannels = 15;
        ShaderDescription shader;
        shader.name = "Hidden/Internal-Clear";
        shader.place = "Internal-Clear.shader";
        shader.glsl = kClearSource;
        for (int flags = 0; flags < 8; ++flags)
        {
            ShaderPassDescription& pass = shader.passes.emplace_back();
            pass.vertex = "clearVertex";
            pass.fragment = "clearFragment";
            pass.place = shader.place + ".passes[" + std::to_string(flags) + "]";
            pass.cull = kCullOff;
            pass.zTest = kAlways;
            pass.colorMask = (flags & kClearColour) != 0 ? kAllChannels : 0;
            pass.zWrite = (flags & kClearDepth) != 0;
            pass.stencil = (flags & kClearStencil) != 0;
            pass.stencilComp = kAlways;
            pass.stencilPass = pass.stencil ? kReplace : 0;
        }
        return shader;
    }

    // The replacement shader of the camera's depth-normals texture: it draws
    // the objects whose subshader is tagged "RenderType" "Opaque".
    ShaderDescription DepthNormalsShader()
    {
        ShaderDescription shader;
        shader.name = "Hidden/Internal-DepthNormalsTexture";
        shader.place = "Internal-DepthNormalsTexture.shader";
        shader.glsl = kDepthNormalsSource;
        shader.tags = { { "RenderType", "Opaque" } };
        ShaderPassDescription& pass = shader.passes.emplace_back();
        pass.vertex = "depthNormalsVertex";
        pass.fragment = "depthNormalsFragment";
        pass.place = shader.place + ".passes[0]";
        return shader;
    }
}

std::vector<DefaultShader> DefaultShaderDescriptions()
{
    return {
        { "Internal-ErrorShader.shader", FlatColourShader("Hidden/InternalErrorShader", "Internal-ErrorShader.shader", "vec4(1.0, 0.0, 1.0, 1.0)") },
        { "Internal-Loading.shader", FlatColourShader("Hidden/Internal-Loading", "Internal-Loading.shader", "vec4(0.0, 1.0, 1.0, 1.0)") },
        { "Internal-Clear.shader", ClearShader() },
        { kDepthNormalsShaderResource, DepthNormalsShader() },
    };
}
