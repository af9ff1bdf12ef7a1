/*
 * Packs a matrix's scale kind and its handedness, the sign of a triple product, into one byte.
 */
#include "core/math/DrawTransformType.h"

#include "core/math/Matrix4x4f.h"

uint8_t MirroredBitOf(const Matrix4x4f& matrix)
{
    return Dot(matrix.GetAxis(0), Cross(matrix.GetAxis(1), matrix.GetAxis(2))) < 0.0f ? kDrawTransformMirrored : 0;
}

uint8_t DrawTransformTypeOf(const Matrix4x4f& matrix) { return static_cast<uint8_t>(matrix.ClassifyScale(1e-5f) | MirroredBitOf(matrix)); }
