#pragma once

#include "core/math/Vector3f.h"

class Matrix4x4f;
struct Rectf;
struct RectInt;

// Screen-space arithmetic shared by cameras, image effects and shadows.

// x and y rounded half up; width and height from the rounded far edges, where a
// negative far edge counts as 0. Values past the int32 range saturate and NaN
// counts as 0.
RectInt RoundRectfToRectInt(const Rectf& rect);

// A projection whose near plane is a tilted clip plane (elements 2 or 6 set).
bool IsObliqueProjectionMatrix(const Matrix4x4f& m);

// A projection without perspective divide: elements 3, 7 and 11 zero, 15 one.
bool IsOrthographicProjectionMatrix(const Matrix4x4f& m);

// The point (x, y, z, 1) through a homogeneous matrix, divided by w; the
// origin when w is within 1e-7 of 0.
Vector3f TransformHomogeneousPoint(const Matrix4x4f& m, float x, float y, float z);

// The screen position (x, y) and view distance (z) of a world point; false with
// (0, 0, 0) when the point lies on the camera plane (clip w within 1e-7 of 0).
bool ProjectPointToScreen(const Vector3f& point, const Matrix4x4f& cameraToWorld, const Matrix4x4f& worldToClip,
                          const Rectf& viewport, Vector3f& out);

// The world point at view distance z under the screen point (x, y); false with
// (0, 0, 0) when the clip w or the view distance of the near point is about 0.
// An orthographic clip-to-world matrix moves along the camera's axis instead
// of along the ray.
bool UnprojectScreenPoint(const Vector3f& screenPoint, const Matrix4x4f& cameraToWorld, const Matrix4x4f& clipToWorld,
                          const RectInt& viewport, Vector3f& out);

// Six planes (normal x, y, z, distance; inside where n.p + d >= 0) from a
// world-to-clip matrix, in the order left, right, bottom, top, near, far. A
// plane without a normal, such as an infinite far plane, is left all zeros.
void ExtractProjectionPlanes(const Matrix4x4f& matrix, Vector4f planes[6]);
// The same planes, for the callers that name the infinite far plane's guard.
void ExtractProjectionPlanesSafe(const Matrix4x4f& matrix, Vector4f planes[6]);
