#include "tools/vistrel-pack/tests/BatchableLitShader.h"

// The normal stands left of zeroza_WorldToObject, which applies the transposed matrix and keeps it
// at right angles to the surface under uneven scale. The max with 0.0 leaves faces turned from the
// light with ambient colour alone.
const char* const kBatchableLitSource = R"(#version 450
#pragma stage(vertex) litVertex
layout(set = 0, binding = 0) uniform ZerozaPerDraw
{
    mat4 zeroza_ObjectToWorld;
    mat4 zeroza_WorldToObject;
    vec4 zeroza_LODFade;
    vec4 zeroza_WorldTransformParams;
};
layout(set = 0, binding = 1) uniform Camera
{
    mat4 zeroza_MatrixVP;
};
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 4) in vec2 uv0;
layout(location = 0) out vec2 texcoord;
layout(location = 1) out vec3 worldNormal;
void main()
{
    vec4 world = zeroza_ObjectToWorld * vec4(position, 1.0);
    gl_Position = zeroza_MatrixVP * world;
    texcoord = uv0;
    worldNormal = normalize((vec4(normal, 0.0) * zeroza_WorldToObject).xyz);
}

#pragma stage(fragment) litFragment
layout(set = 0, binding = 0) uniform ZerozaPerMaterial
{
    vec4 _Color;
};
layout(set = 0, binding = 1) uniform Lighting
{
    vec4 zeroza_AmbientSky;
    vec4 _WorldSpaceLightPos0;
    vec4 _LightColor0;
};
layout(set = 1, binding = 0) uniform texture2D _MainTex;
layout(set = 2, binding = 0) uniform sampler _MainTexSampler;
layout(location = 0) in vec2 texcoord;
layout(location = 1) in vec3 worldNormal;
layout(location = 0) out vec4 colour;
void main()
{
    vec4 albedo = texture(sampler2D(_MainTex, _MainTexSampler), texcoord) * _Color;
    vec3 diffuse = _LightColor0.rgb * max(dot(normalize(worldNormal), normalize(_WorldSpaceLightPos0.xyz)), 0.0);
    colour = vec4(albedo.rgb * (zeroza_AmbientSky.rgb + diffuse), albedo.a);
}
)";

const char* const kBatchableLitFile = "lit_batched.glsl";

// The property names must match the uniforms: _Color in ZerozaPerMaterial and _MainTex in set 1.
const char* const kBatchableLitShader = R"({
      "name": "Sample/LitBatched",
      "source": "lit_batched.glsl",
      "properties": [
        { "name": "_Color", "type": "color", "default": [1, 1, 1, 1] },
        { "name": "_MainTex", "type": "texture", "default": "white" }
      ],
      "tags": { "RenderType": "Opaque" },
      "passes": [{ "name": "FORWARDBASE", "vertex": "litVertex", "fragment": "litFragment", "tags": { "LightMode": "ForwardBase" } }]
    })";
