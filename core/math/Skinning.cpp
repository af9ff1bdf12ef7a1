/*
 * Routes every CPU skinning entry point to one kernel table indexed by influence kind and vertex
 * layout. The exported functions and SkinMeshDispatch go through RunKernel, which derives the
 * vertex count from a byte range and starts at vertex 0. The generic functions go through
 * RunGeneric, which takes first and count and reports where it stopped.
 */
#include "core/math/Skinning.h"

#include <cstddef>

#include "core/math/SkinningKernels.h"

const SkinKernelTable& ActiveSkinKernels()
{
    // The choice is made once, on the first call, and kept for the life of the process; a null
    // vector table selects the scalar one.
    static const SkinKernelTable& table = VectorSkinKernels() ? *VectorSkinKernels() : ScalarSkinKernels();
    return table;
}

namespace
{
void RunKernel(SkinInfluenceKind kind, SkinVertexLayout layout, const Matrix4x4f* bones, const void* sourceStart, const void* sourceEnd,
               const void* influences, void* destination)
{
    const uint8_t* begin = static_cast<const uint8_t*>(sourceStart);
    // The range must hold whole packed vertices, as a remainder is dropped: 240 bytes of position
    // and normal are 10 vertices.
    const int count = static_cast<int>((static_cast<const uint8_t*>(sourceEnd) - begin) / SkinVertexSize(layout));
    ActiveSkinKernels().kernels[kind][layout](bones, influences, begin, static_cast<uint8_t*>(destination), 0, count);
}

SkinVertexCursor RunGeneric(SkinInfluenceKind kind, SkinVertexLayout layout, const void* source, void* destination, int count, int first,
                            const Matrix4x4f* matrices, const void* influences)
{
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint8_t* out = static_cast<uint8_t*>(destination);
    ActiveSkinKernels().kernels[kind][layout](matrices, influences, in, out, first, count);
    // Kernels index from the start of the arrays, so the end counts the skipped vertices too:
    // first 2 and count 3 at 40 bytes each end at byte 200.
    const size_t end = static_cast<size_t>(first + count) * SkinVertexSize(layout);
    return SkinVertexCursor { in + end, out + end };
}
} // namespace

#define VISTREL_DEFINE_SKIN_KERNEL(name, kind, layout)                                                                        \
    extern "C" void name(const Matrix4x4f* bones, const void* sourceStart, const void* sourceEnd, const void* influences, \
                         void* destination)                                                                               \
    {                                                                                                                     \
        RunKernel(kind, layout, bones, sourceStart, sourceEnd, influences, destination);                                  \
    }
// Each name only fixes a table row and column; the instruction set is picked at run time by
// ActiveSkinKernels, whatever the suffix says.
VISTREL_DEFINE_SKIN_KERNEL(s_SkinVertices_NEON, kSkinOneBone, kSkinPositionNormal)
VISTREL_DEFINE_SKIN_KERNEL(s_SkinVertices_NoNormals_NEON, kSkinOneBone, kSkinPosition)
VISTREL_DEFINE_SKIN_KERNEL(s_SkinVertices_Tangents_NEON, kSkinOneBone, kSkinPositionNormalTangent)
VISTREL_DEFINE_SKIN_KERNEL(s_SkinVertices2Bones_NEON, kSkinTwoBones, kSkinPositionNormal)
VISTREL_DEFINE_SKIN_KERNEL(s_SkinVertices2Bones_NoNormals_NEON, kSkinTwoBones, kSkinPosition)
VISTREL_DEFINE_SKIN_KERNEL(s_SkinVertices2Bones_Tangents_NEON, kSkinTwoBones, kSkinPositionNormalTangent)
VISTREL_DEFINE_SKIN_KERNEL(s_SkinVertices4Bones_NEON, kSkinFourBones, kSkinPositionNormal)
VISTREL_DEFINE_SKIN_KERNEL(s_SkinVertices4Bones_NoNormals_NEON, kSkinFourBones, kSkinPosition)
VISTREL_DEFINE_SKIN_KERNEL(s_SkinVertices4Bones_Tangents_NEON, kSkinFourBones, kSkinPositionNormalTangent)
#undef VISTREL_DEFINE_SKIN_KERNEL

bool SkinMeshDispatch(const SkinMeshInfo& job)
{
    // No layout holds a tangent without a normal. Every refusal comes before any vertex is
    // written, so the caller can still hand the job to another path.
    if (job.bonesPerVertex == kVariableBonesPerVertex || (job.skinTangents && !job.skinNormals))
        return false;

    SkinInfluenceKind kind;
    switch (job.bonesPerVertex)
    {
        case 1: kind = kSkinOneBone; break;
        case 2: kind = kSkinTwoBones; break;
        case 4: kind = kSkinFourBones; break;
        // Other counts, 3 for instance, have no kernel of their own.
        default: return false;
    }
    // Tangents imply normals here, thanks to the test above.
    const SkinVertexLayout layout = job.skinTangents ? kSkinPositionNormalTangent : job.skinNormals ? kSkinPositionNormal : kSkinPosition;
    const uint8_t* start = static_cast<const uint8_t*>(job.inVertices);
    // inStride must equal the packed size of the chosen layout: RunKernel divides the range by
    // that size and the kernels step by it. The cast widens the product before it can overflow an
    // int.
    RunKernel(kind, layout, job.cachedPose, start, start + static_cast<size_t>(job.inStride) * job.vertexCount, job.compactSkin, job.outVertices);
    return true;
}

// source, destination and influences point at vertex 0, not at vertex first.
SkinVertexCursor SkinVertices4BonesGeneric(const SkinnedVertexPNT* source, SkinnedVertexPNT* destination, int count, int first,
                                           const Matrix4x4f* matrices, const BoneWeights4* influences)
{
    return RunGeneric(kSkinFourBones, kSkinPositionNormalTangent, source, destination, count, first, matrices, influences);
}

SkinVertexCursor SkinVertices4BonesGeneric(const SkinnedVertexPN* source, SkinnedVertexPN* destination, int count, int first,
                                           const Matrix4x4f* matrices, const BoneWeights4* influences)
{
    return RunGeneric(kSkinFourBones, kSkinPositionNormal, source, destination, count, first, matrices, influences);
}

// table needs an entry for vertex first + count as well, since it closes the last vertex's range.
// Each vertex needs at least one influence, because the kernel reads the first word before
// checking the count.
SkinVertexCursor SkinVerticesVariableBones(const SkinnedVertexPNT* source, SkinnedVertexPNT* destination, int count, int first,
                                           const Matrix4x4f* matrices, const uint32_t* table)
{
    return RunGeneric(kSkinVariableBones, kSkinPositionNormalTangent, source, destination, count, first, matrices, table);
}
