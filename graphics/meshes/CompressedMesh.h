#pragma once
// A mesh stored at reduced precision: positions, texture coordinates, normals,
// tangents and colours quantised to a few bits each, skin weights to 1/31
// steps, indices and bone indices to the bits their largest value needs, all
// bit-packed ("CompressedMesh", version 1).

#include <cstdint>

#include "graphics/meshes/PackedBitVector.h"

class Mesh;

// Bits per value of each kind of data at one compression level.
struct MeshCompressionBits
{
    int32_t positions;
    int32_t normals;
    int32_t texCoords;
    int32_t colors;
};

constexpr int32_t kMaxMeshCompression = 3;
// The row of compression `level` (1 to 3; other levels get level 1's row).
const MeshCompressionBits& GetMeshCompressionBits(int32_t level);

struct CompressedMesh
{
    PackedBitVectorFloat m_Vertices;
    PackedBitVectorFloat m_UV;
    PackedBitVectorFloat m_Normals;
    PackedBitVectorFloat m_Tangents;
    PackedBitVectorInt m_Weights;
    PackedBitVectorInt m_NormalSigns;
    PackedBitVectorInt m_TangentSigns;
    PackedBitVectorFloat m_FloatColors;
    PackedBitVectorInt m_BoneIndices;
    PackedBitVectorInt m_Triangles;
    // 4 bits per texture-coordinate channel: dimension - 1, then bit 2 "present".
    uint32_t m_UVInfo = 0;

    static const char* GetTypeString() { return "CompressedMesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void Compress(Mesh& mesh, const MeshCompressionBits& bits);
    // Whether every packed float vector decodes to its values: finite values
    // further apart than a float can count leave no step to store.
    bool HasFiniteRanges() const;
    // Rebuilds the mesh's vertices, indices and skin. Packed data that cannot
    // describe a mesh logs "Corrupt compressed mesh", leaves the mesh as it was
    // and returns false.
    bool Decompress(Mesh& mesh) const;
};
