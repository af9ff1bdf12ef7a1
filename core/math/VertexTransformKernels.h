#pragma once

#include <cstddef>
#include <cstdint>

class Matrix4x4f;

// The kernels behind the exported vertex-transform and matrix entry points, in a scalar and a
// four-lane fused-multiply-add implementation chosen at run time. Both give equal results.

enum TransformChannelSet
{
    kTransformXYZ,
    kTransformXYZN,
    kTransformXYZNT,
    kTransformChannelSetCount
};

constexpr int kTransformMaxExtraWords = 5;

using StridedTransformKernel = void (*)(const uint8_t* source, size_t count, size_t stride, const uint8_t* extra, const Matrix4x4f& matrix,
                                        uint8_t* destination);
using SpriteTransformKernel = void (*)(const uint8_t* source, size_t count, const Matrix4x4f& matrix, uint8_t* destination,
                                       uint32_t color);

struct VertexTransformKernelTable
{
    void (*multiply)(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out);
    void (*multiplyArrayWithBase)(const Matrix4x4f& base, const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, size_t count);
    StridedTransformKernel strided[kTransformChannelSetCount][kTransformMaxExtraWords + 1];
    SpriteTransformKernel sprite[kTransformChannelSetCount];
};

const VertexTransformKernelTable& ScalarVertexTransformKernels();
// Null when the processor lacks SSE4.1 or FMA.
const VertexTransformKernelTable* VectorVertexTransformKernels();
const VertexTransformKernelTable& ActiveVertexTransformKernels();
