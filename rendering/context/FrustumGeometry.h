#pragma once

#include "core/math/Vector3f.h"

class Matrix4x4f;

// Frustum corner k is the image of a clip-cube corner: 0-3 the near rectangle
// (-1,-1), (1,-1), (1,1), (-1,1), and corner k+4 lies behind corner k on the far one.
constexpr int kFrustumCornerCount = 8;
// The clip-cube corner of each frustum corner.
extern const float kClipCubeCorners[kFrustumCornerCount][3];
// The six faces of a frustum or box as quads of corner indices.
extern const int kFrustumFaceCorners[6][4];

// Given an inverse view-projection matrix, the view frustum's world corners; a
// corner whose w is within 1e-7 of 0 becomes (0, 0, 0).
void FrustumCornersFromMatrix(const Matrix4x4f& matrix, Vector3f corners[kFrustumCornerCount]);
// The part between fractions a and b of each near-to-far edge (a cascade slice).
void FrustumSliceCorners(const Vector3f corners[kFrustumCornerCount], float a, float b, Vector3f out[kFrustumCornerCount]);
// Apex, then the four far corners of a spot light's pyramid; `divisor` is the
// cotangent of the half spot angle.
void SpotPyramidPoints(const Matrix4x4f& matrix, float range, float divisor, Vector3f points[5]);

// Cheap enclosing sphere of a slice from four of its corners.
void FrustumSliceBoundingSphere(const Vector3f corners[kFrustumCornerCount], Vector3f& center, float& radius);
// Coplanar points give a non-finite sphere.
void SphereThroughFourPoints(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2, const Vector3f& p3, Vector3f& center,
                             float& radius);
// A tighter enclosing sphere found by shrinking and regrowing `iterations` times.
void RefineBoundingSphere8(const Vector3f points[8], int iterations, Vector3f& center, float& radius);
