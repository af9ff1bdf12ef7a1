#pragma once

#include <cstdint>

class Matrix4x4f;

// Transforming strided vertex streams and sprite vertices by one matrix, and 4x4 matrix
// products. The exported kernels run four-lane fused-multiply-add code where the processor has
// it and an exactly equal scalar path elsewhere. Matrices are read as four columns C0..C3.

// Flags of TransformVerticesStrided; the constant colour sits in bits 32 to 63.
enum TransformVertexFlags : uint64_t
{
    kTransformSourceNormals = 0x1,
    kTransformSourceTangents = 0x2,
    kTransformSourceHasNormals = 0x4,
    kTransformGenerateNormal = 0x8,
    kTransformConstantColor = 0x10,
    kTransformZeroPadding = 0x20,
    kTransformGenerateTangent = 0x40,
    kTransformInverseTransposeNormals = 0x80,
    kTransformFlipGenerated = 0x100,
    kTransformMirrorX = 0x200,
    kTransformMirrorY = 0x400,
};

// Writes count packed vertices: position, normal, tangent, colour, the extra words (extraBytes
// rounded down to 32-bit words, read from extra advancing by extraStride) and 8 zero bytes, each
// part only when the flags select it. The common shapes go to the vector kernels below.
void TransformVerticesStrided(void* destination, const Matrix4x4f& matrix, int count, const void* source, int sourceStride,
                              const void* extra, int extraStride, int extraBytes, uint64_t flags);
// The scalar loops behind TransformVerticesStrided, for every combination of flags.
void TransformVerticesGeneric(void* destination, const Matrix4x4f& matrix, int count, const void* source, int sourceStride,
                              const void* extra, int extraStride, int extraBytes, uint64_t flags);

extern "C" {
void CopyMatrix4x4_NEON(const Matrix4x4f* source, Matrix4x4f* destination);
// out = a * b; out may be a or b.
void MultiplyMatrices4x4_NEON(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out);
// out[i] = (base * a[i]) * b[i] for count >= 1; out may be the array a or b.
void MultiplyMatrixArrayWithBase4x4_NEON(const Matrix4x4f* base, const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out,
                                         uint64_t count);

// Positions (and normals, tangents) at offsets 0, 12 and 24 of each source vertex, end = begin +
// n * stride with n >= 1; writes the transformed channels and N words of extra per vertex.
#define VISTREL_DECLARE_STRIDED_KERNEL(set, n)                                                                       \
    void s_TransformVertices_Strided_##set##_##n##_NEON(const void* sourceBegin, const void* sourceEnd, const void* extra, \
                                                        const Matrix4x4f* matrix, void* destination, uint64_t stride);
#define VISTREL_DECLARE_STRIDED_SET(set) \
    VISTREL_DECLARE_STRIDED_KERNEL(set, 0) \
    VISTREL_DECLARE_STRIDED_KERNEL(set, 1) \
    VISTREL_DECLARE_STRIDED_KERNEL(set, 2) \
    VISTREL_DECLARE_STRIDED_KERNEL(set, 3) \
    VISTREL_DECLARE_STRIDED_KERNEL(set, 4) \
    VISTREL_DECLARE_STRIDED_KERNEL(set, 5)
VISTREL_DECLARE_STRIDED_SET(XYZ)
VISTREL_DECLARE_STRIDED_SET(XYZN)
VISTREL_DECLARE_STRIDED_SET(XYZNT)
#undef VISTREL_DECLARE_STRIDED_SET
#undef VISTREL_DECLARE_STRIDED_KERNEL

// 20-byte sprite vertices {position, uv} into {position, [normal, [tangent,]] colour, uv}.
void s_TransformSpriteVertices_XYZ_NEON(const void* sourceBegin, const void* sourceEnd, const Matrix4x4f* matrix, void* destination,
                                        uint32_t color);
void s_TransformSpriteVertices_XYZN_NEON(const void* sourceBegin, const void* sourceEnd, const Matrix4x4f* matrix, void* destination,
                                         uint32_t color);
void s_TransformSpriteVertices_XYZNT_NEON(const void* sourceBegin, const void* sourceEnd, const Matrix4x4f* matrix, void* destination,
                                          uint32_t color);
}
