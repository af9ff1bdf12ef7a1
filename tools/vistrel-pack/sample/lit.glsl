// A textured surface lit by the ambient colour and per-pixel lights: the base
// pass takes the main directional light, the add pass one more light each
// (POINT and SPOT: a light at a position), the shadow caster writes depth only.
#version 450
layout(set = 0, binding = 0) uniform PerDraw
{
    mat4 zeroza_ObjectToWorld;
    mat4 zeroza_WorldToObject;
    mat4 zeroza_MatrixVP;
    vec4 zeroza_AmbientSky;
    vec4 _WorldSpaceLightPos0;
    vec4 _LightColor0;
    vec4 _Color;
    vec4 _MainTex_ST;
};

// The light's diffuse share at a surface point.
vec3 Diffuse(vec3 worldNormal, vec3 worldPosition)
{
#if defined(POINT) || defined(SPOT)
    vec3 toLight = _WorldSpaceLightPos0.xyz - worldPosition;
    float attenuation = 1.0 / (1.0 + dot(toLight, toLight));
    vec3 lightDirection = normalize(toLight);
#else
    float attenuation = 1.0;
    vec3 lightDirection = normalize(_WorldSpaceLightPos0.xyz);
#endif
    return _LightColor0.rgb * max(dot(normalize(worldNormal), lightDirection), 0.0) * attenuation;
}

layout(set = 1, binding = 0) uniform texture2D _MainTex;
layout(set = 2, binding = 0) uniform sampler _MainTexSampler;

// The surface under the ambient colour and the light.
vec4 Shade(vec2 texcoord, vec3 worldNormal, vec3 worldPosition, vec3 ambient)
{
    vec4 albedo = texture(sampler2D(_MainTex, _MainTexSampler), texcoord) * _Color;
    return vec4(albedo.rgb * (ambient + Diffuse(worldNormal, worldPosition)), albedo.a);
}

#pragma stage(vertex) litVertex
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 4) in vec2 uv0;
layout(location = 0) out vec2 texcoord;
layout(location = 1) out vec3 worldNormal;
layout(location = 2) out vec3 worldPosition;
void main()
{
    vec4 world = zeroza_ObjectToWorld * vec4(position, 1.0);
    gl_Position = zeroza_MatrixVP * world;
    texcoord = uv0 * _MainTex_ST.xy + _MainTex_ST.zw;
    // The inverse transpose keeps normals upright under non-uniform scale.
    worldNormal = normalize((vec4(normal, 0.0) * zeroza_WorldToObject).xyz);
    worldPosition = world.xyz;
}

#pragma stage(fragment) litFragment
layout(location = 0) in vec2 texcoord;
layout(location = 1) in vec3 worldNormal;
layout(location = 2) in vec3 worldPosition;
layout(location = 0) out vec4 colour;
void main()
{
    colour = Shade(texcoord, worldNormal, worldPosition, zeroza_AmbientSky.rgb);
}

// One more light, added to what the base pass drew.
#pragma stage(fragment) litAddFragment
layout(location = 0) in vec2 texcoord;
layout(location = 1) in vec3 worldNormal;
layout(location = 2) in vec3 worldPosition;
layout(location = 0) out vec4 colour;
void main()
{
    colour = vec4(Shade(texcoord, worldNormal, worldPosition, vec3(0.0)).rgb, 0.0);
}

#pragma stage(vertex) shadowVertex
layout(location = 0) in vec3 position;
void main()
{
    gl_Position = zeroza_MatrixVP * zeroza_ObjectToWorld * vec4(position, 1.0);
}

#pragma stage(fragment) shadowFragment
layout(location = 0) out vec4 colour;
void main()
{
    colour = vec4(0.0);
}
