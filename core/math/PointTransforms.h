/*
 * Declares batch transforms of points and directions by a matrix.
 */
#pragma once

#include <cstddef>

struct Vector3f;
class Matrix4x4f;

// in and out may be the same array.
void TransformPointsAffine(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, int count);
// Strides are byte distances between consecutive vectors; count is in vectors.
void TransformPointsAffineStrided(const Matrix4x4f& m, const void* in, size_t inStride, void* out, size_t outStride, int count);
void TransformDirectionsStrided(const Matrix4x4f& m, const void* in, size_t inStride, void* out, size_t outStride, int count);
