#pragma once
// The transform type a draw hands the device with its world matrix: the scale
// kind in the low bits and a bit telling the device to flip the winding.

#include <cstdint>

class Matrix4x4f;

// Set when the matrix mirrors an odd number of axes: its triangles turn the
// other way round, so the front face flips.
constexpr uint8_t kDrawTransformMirrored = 4;

// kDrawTransformMirrored when the axes of `matrix` have a negative determinant, else 0.
uint8_t MirroredBitOf(const Matrix4x4f& matrix);

// The scale kind of `matrix` (Matrix4x4f::ClassifyScale, tolerance 1e-5) with its mirrored bit.
uint8_t DrawTransformTypeOf(const Matrix4x4f& matrix);
