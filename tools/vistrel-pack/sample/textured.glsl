// A textured object lit by the ambient colour; TINT multiplies in the material's colour.
#version 450
layout(set = 0, binding = 0) uniform PerDraw
{
    mat4 zeroza_ObjectToWorld;
    mat4 zeroza_MatrixVP;
    vec4 zeroza_AmbientSky;
    vec4 _Color;
    vec4 _MainTex_ST;
};

#pragma stage(vertex) texturedVertex
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv0;
layout(location = 0) out vec2 texcoord;
void main()
{
    gl_Position = zeroza_MatrixVP * zeroza_ObjectToWorld * vec4(position, 1.0);
    texcoord = uv0 * _MainTex_ST.xy + _MainTex_ST.zw;
}

#pragma stage(fragment) texturedFragment
layout(location = 0) in vec2 texcoord;
layout(set = 1, binding = 0) uniform texture2D _MainTex;
layout(set = 2, binding = 0) uniform sampler _MainTexSampler;
layout(location = 0) out vec4 colour;
void main()
{
    vec4 texel = texture(sampler2D(_MainTex, _MainTexSampler), texcoord);
#ifdef TINT
    texel *= _Color;
#endif
    colour = vec4(texel.rgb * zeroza_AmbientSky.rgb, texel.a);
}
