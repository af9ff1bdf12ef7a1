#pragma once

#include <cstdint>

#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"
#include "rendering/context/CullingPlanes.h"

struct MinMaxAABB;
class Matrix4x4f;

// Polygon lists: vertices polygon after polygon, one byte count per polygon.
constexpr int kMaxProjectedPolygons = 8;
constexpr int kMaxProjectedVertices = 64;

// Normalized-device bounds of convex polygons under `matrix`, clipped at w = 0
// and at the near plane z = -w, clamped to [-1, 1]; the empty box when nothing
// lies in view. Polygons past the first 8 or past 64 vertices are ignored.
void ProjectedPolygonBounds(const Vector3f* vertices, const uint8_t* counts, int polygonCount, const Matrix4x4f& matrix,
                            MinMaxAABB& out);
// One Sutherland-Hodgman step: `out` gets the part on the kept side, and every
// new point on the plane is also appended to `capPoints`. For a convex polygon
// `out` needs room for count + 1 vertices and `capPoints` for two more points;
// for any other, 2 * count and count. False when nothing is left.
bool ClipPolygonByPlane(const Vector3f* vertices, uint8_t count, const Plane& plane, Vector3f* out, uint8_t& outCount,
                        Vector3f* capPoints, uint8_t& capCount);
// Clips the hull of the eight corners to the box, then appends each remaining
// vertex and, when a ray from it against `direction` crosses the box, the point
// where the ray leaves it. Never clears `points`.
void ClipHullToBoxAndExtrude(const Vector3f corners[8], const Vector3f& direction, const MinMaxAABB& box,
                             dynamic_array<Vector3f>& points);
