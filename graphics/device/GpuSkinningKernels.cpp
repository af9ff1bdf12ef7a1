/*
 * Supplies the GLSL text of the two deformation shaders and translates a kernel number into the
 * macros that specialise it. A user of a shader takes its source and kernel count by name, then
 * asks for the macros of each kernel below that count. The numbering must stay in step with
 * GetSkinningKernelIndex and GetBlendShapeKernelIndex, which choose the number at dispatch time;
 * changing one side alone would run the wrong variant.
 */
#include "graphics/device/GpuSkinningKernels.h"

#include <cstring>

namespace
{
// Vertices are packed floats: position, then the normal and tangent when the
// kernel skins them. Influences: one bone index per vertex, {2 weights, 2
// bones}, {4 weights, 4 bones}, or a table whose entry v is the start of
// vertex v's influence words (bone in the low 16 bits, weight * 65535 above).
const char kSkinningSource[] = R"(#pragma stage(compute) computeMain
layout(local_size_x = 64) in;
layout(std430, set = 0, binding = 0) readonly buffer Matrices { mat4 inMatrices[]; };
layout(std430, set = 0, binding = 1) readonly buffer SourceVertices { float inVertices[]; };
layout(std430, set = 0, binding = 2) readonly buffer Skin { uint inSkin[]; };
layout(std430, set = 0, binding = 3) writeonly buffer DestinationVertices { float outVertices[]; };
layout(std140, set = 0, binding = 4) uniform Params { uint g_VertCount; };

const uint kStride = 3u + uint(SKIN_NORMALS) * 3u + uint(SKIN_TANGENTS) * 4u;

mat4 BlendBones(uint v)
{
#if BONES == 1
    return inMatrices[inSkin[v]];
#elif BONES == 2 || BONES == 4
    uint base = v * uint(BONES * 2);
    mat4 m = mat4(0.0);
    for (uint i = 0u; i < uint(BONES); ++i)
        m += inMatrices[inSkin[base + uint(BONES) + i]] * uintBitsToFloat(inSkin[base + i]);
    return m;
#else
    uint begin = inSkin[v];
    uint end = inSkin[v + 1u];
    mat4 m = mat4(0.0);
    for (uint i = begin; i < end; ++i)
        m += inMatrices[inSkin[i] & 0xFFFFu] * (float(inSkin[i] >> 16) / 65535.0);
    return m;
#endif
}

void main()
{
    uint v = gl_GlobalInvocationID.x;
    if (v >= g_VertCount)
        return;
    mat4 m = BlendBones(v);
    uint at = v * kStride;
    vec3 position = (m * vec4(inVertices[at], inVertices[at + 1u], inVertices[at + 2u], 1.0)).xyz;
    outVertices[at] = position.x;
    outVertices[at + 1u] = position.y;
    outVertices[at + 2u] = position.z;
#if SKIN_NORMALS
    vec3 normal = normalize(mat3(m) * vec3(inVertices[at + 3u], inVertices[at + 4u], inVertices[at + 5u]));
    outVertices[at + 3u] = normal.x;
    outVertices[at + 4u] = normal.y;
    outVertices[at + 5u] = normal.z;
#endif
#if SKIN_TANGENTS
    uint t = at + 3u + uint(SKIN_NORMALS) * 3u;
    vec3 tangent = normalize(mat3(m) * vec3(inVertices[t], inVertices[t + 1u], inVertices[t + 2u]));
    outVertices[t] = tangent.x;
    outVertices[t + 1u] = tangent.y;
    outVertices[t + 2u] = tangent.z;
    outVertices[t + 3u] = inVertices[t + 3u];
#endif
}
)";

// Each blend-shape vertex: the mesh vertex index, then position, normal and tangent deltas.
const char kBlendShapeSource[] = R"(#pragma stage(compute) computeMain
layout(local_size_x = 64) in;
layout(std430, set = 0, binding = 0) buffer MeshVertices { float inOutMeshVertices[]; };
layout(std430, set = 0, binding = 1) readonly buffer ShapeVertices { uint inBlendShapeVertices[]; };
layout(std140, set = 0, binding = 2) uniform Params { uint g_FirstVert; uint g_VertCount; float g_Weight; };

const uint kStride = 3u + uint(WITH_NORMALS) * 3u + uint(WITH_TANGENTS) * 4u;

void Add(uint destination, uint source)
{
    for (uint c = 0u; c < 3u; ++c)
        inOutMeshVertices[destination + c] += uintBitsToFloat(inBlendShapeVertices[source + c]) * g_Weight;
}

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= g_VertCount)
        return;
    uint shape = (g_FirstVert + i) * 10u;
    uint at = inBlendShapeVertices[shape] * kStride;
    Add(at, shape + 1u);
#if WITH_NORMALS
    Add(at + 3u, shape + 4u);
#endif
#if WITH_TANGENTS
    Add(at + 3u + uint(WITH_NORMALS) * 3u, shape + 7u);
#endif
}
)";

// The null test comes first because strcmp must not be given a null pointer.
bool Is(const char* name, const char* expected) { return name != nullptr && std::strcmp(name, expected) == 0; }
}  // namespace

// Returns static text that the caller must not free. It does not compile alone, because BONES,
// SKIN_NORMALS and the like come from the kernel macros. Weights are used as stored, without being
// rescaled to sum to 1. In the variable-length form a vertex's influences end where the next
// vertex's begin, so the table needs one entry beyond the last vertex.
const char* GetBuiltinSkinningShaderSource(const char* name)
{
    if (Is(name, "Internal-Skinning.compute"))
        return kSkinningSource;
    return Is(name, "Internal-BlendShape.compute") ? kBlendShapeSource : nullptr;
}

// Skinning has 4 bone codes times 2 normal and 2 tangent choices, 16 kernels, and the repeat makes
// 32. Blend shapes have 3 kernels, repeated to 6.
int32_t GetBuiltinSkinningKernelCount(const char* name)
{
    // The second half repeats the kernels for devices with the skinning variant.
    if (Is(name, "Internal-Skinning.compute"))
        return 32;
    return Is(name, "Internal-BlendShape.compute") ? 6 : 0;
}

// Expects a kernel from 0 up to the shader's count: a negative one would keep its sign through the
// remainder and index before the bone table. Names other than the skinning shader's take the
// blend-shape path, so an unknown name has to be caught earlier by its count of 0.
std::map<std::string, std::string> GetBuiltinSkinningKernelMacros(const char* name, int32_t kernel)
{
    if (Is(name, "Internal-Skinning.compute"))
    {
        // Ordered by kernel base divided by four: bases 0, 4, 8 and 12 stand for the influence
        // table, one, two and four bones.
        static const char* const kBones[4] = {"0", "1", "2", "4"};
        // Folds the repeated half onto the first. Kernel 29 becomes 13: 13 >> 2 is 3, so BONES is
        // 4, bit 0 turns normals on and bit 1 leaves tangents off.
        const int32_t index = kernel % 16;
        return {{"BONES", kBones[index >> 2]}, {"SKIN_NORMALS", (index & 1) ? "1" : "0"}, {"SKIN_TANGENTS", (index & 2) ? "1" : "0"}};
    }
    // Kernels 3 to 5 fold onto 0 to 2. Each step adds to the one before: position, then normals,
    // then tangents as well, so kernel 5 sets both macros to 1.
    const int32_t index = kernel % 3;
    return {{"WITH_NORMALS", index >= 1 ? "1" : "0"}, {"WITH_TANGENTS", index == 2 ? "1" : "0"}};
}
