#pragma once

#include <cstdint>

class Matrix4x4f;

// The skinning kernels behind the exported entry points, in a scalar and a four-lane
// fused-multiply-add implementation chosen at run time.

enum SkinInfluenceKind
{
    kSkinOneBone,
    kSkinTwoBones,
    kSkinFourBones,
    kSkinVariableBones,
    kSkinInfluenceKindCount
};

enum SkinVertexLayout
{
    kSkinPosition,
    kSkinPositionNormal,
    kSkinPositionNormalTangent,
    kSkinVertexLayoutCount
};

constexpr int SkinVertexSize(SkinVertexLayout layout)
{
    return layout == kSkinPosition ? 12 : layout == kSkinPositionNormal ? 24 : 40;
}

// Skins vertices first .. first + count - 1; influences and both vertex arrays are indexed by vertex.
using SkinKernel = void (*)(const Matrix4x4f* bones, const void* influences, const uint8_t* source, uint8_t* destination,
                            int first, int count);

struct SkinKernelTable
{
    SkinKernel kernels[kSkinInfluenceKindCount][kSkinVertexLayoutCount];
};

const SkinKernelTable& ScalarSkinKernels();
// Null when the processor lacks SSE4.1 or FMA.
const SkinKernelTable* VectorSkinKernels();
// The vector kernels where the processor has them, else the scalar ones.
const SkinKernelTable& ActiveSkinKernels();
