#pragma once

#include <cstdint>

class Matrix4x4f;

// CPU matrix-palette skinning. Vertex layouts are packed floats: position (12 bytes),
// position and normal (24 bytes), or position, normal and tangent (40 bytes). Influences are one
// record per vertex; for a variable number of bones per vertex, a table whose entry v is the
// index (within the table) of vertex v's first influence word, entry v + 1 minus entry v its
// count, and each word the bone index in its low 16 bits and weight * 65535 in its high 16 bits.

struct BoneWeights2
{
    float weight[2];
    int32_t boneIndex[2];
};

struct BoneWeights4
{
    float weight[4];
    int32_t boneIndex[4];
};

struct SkinnedVertexPN
{
    float position[3];
    float normal[3];
};

struct SkinnedVertexPNT
{
    float position[3];
    float normal[3];
    float tangent[4];
};

enum
{
    kVariableBonesPerVertex = 255
};

struct SkinMeshInfo
{
    const void* inVertices;
    void* outVertices;
    int inStride;
    int vertexCount;
    // int32 bone indices (1 bone), BoneWeights2, BoneWeights4 or the variable table.
    const void* compactSkin;
    int bonesPerVertex; // 1, 2, 4 or kVariableBonesPerVertex
    bool skinNormals;
    bool skinTangents;
    const Matrix4x4f* cachedPose;
};

// Runs the fixed-layout kernel for the job; false for a variable number of bones per vertex or
// tangents without normals, which the generic kernels handle.
bool SkinMeshDispatch(const SkinMeshInfo& job);

struct SkinVertexCursor
{
    const void* source;
    void* destination;
};

// Skin vertices first .. first + count - 1 of the arrays; returns the positions after the last one.
SkinVertexCursor SkinVertices4BonesGeneric(const SkinnedVertexPNT* source, SkinnedVertexPNT* destination, int count, int first,
                                           const Matrix4x4f* matrices, const BoneWeights4* influences);
SkinVertexCursor SkinVertices4BonesGeneric(const SkinnedVertexPN* source, SkinnedVertexPN* destination, int count, int first,
                                           const Matrix4x4f* matrices, const BoneWeights4* influences);
SkinVertexCursor SkinVerticesVariableBones(const SkinnedVertexPNT* source, SkinnedVertexPNT* destination, int count, int first,
                                           const Matrix4x4f* matrices, const uint32_t* table);

// The fixed-layout kernels: skin every vertex in [sourceStart, sourceEnd) into destination.
// Plain variants take position and normal, NoNormals position only, Tangents all three.
extern "C" {
#define VISTREL_DECLARE_SKIN_KERNEL(name) \
    void name(const Matrix4x4f* bones, const void* sourceStart, const void* sourceEnd, const void* influences, void* destination);
VISTREL_DECLARE_SKIN_KERNEL(s_SkinVertices_NEON)
VISTREL_DECLARE_SKIN_KERNEL(s_SkinVertices_NoNormals_NEON)
VISTREL_DECLARE_SKIN_KERNEL(s_SkinVertices_Tangents_NEON)
VISTREL_DECLARE_SKIN_KERNEL(s_SkinVertices2Bones_NEON)
VISTREL_DECLARE_SKIN_KERNEL(s_SkinVertices2Bones_NoNormals_NEON)
VISTREL_DECLARE_SKIN_KERNEL(s_SkinVertices2Bones_Tangents_NEON)
VISTREL_DECLARE_SKIN_KERNEL(s_SkinVertices4Bones_NEON)
VISTREL_DECLARE_SKIN_KERNEL(s_SkinVertices4Bones_NoNormals_NEON)
VISTREL_DECLARE_SKIN_KERNEL(s_SkinVertices4Bones_Tangents_NEON)
#undef VISTREL_DECLARE_SKIN_KERNEL
}
