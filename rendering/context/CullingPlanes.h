#pragma once

#include <cstdint>

#include "core/math/Vector3f.h"

struct AABB;

// A plane is {normal x, y, z, distance} as the projection-plane extraction
// writes it; a point p lies on the kept side when n.p + d >= 0. Nothing here
// normalises a plane.
using Plane = Vector4f;

struct BoundingSphere
{
    Vector3f center;
    float radius = 0;
};

// Four planes in lanes: one comparison tests all four.
struct alignas(16) TransposedPlaneGroup
{
    float x[4];
    float y[4];
    float z[4];
    float d[4];
};

constexpr int kMaxTransposedPlaneGroups = 3; // room for 12 planes

// False as soon as one plane has the box wholly outside; a box touching a plane is inside.
bool BoxInsidePlanes(const AABB& box, const Plane* planes, int count);
bool BoxInsideSixPlanes(const AABB& box, const Plane* planes);
// Tests plane i only when bit i is set; bits past 31 cannot be selected.
bool BoxInsidePlaneMask(const AABB& box, const Plane* planes, uint32_t mask);
// The first `count` planes (none for count <= 0); at most 32 are tested.
bool BoxInsideFirstPlanes(const Plane* planes, int count, const AABB& box);

// Writes ceil(count / 4) groups; the last group's spare lanes repeat the last
// plane so they never change a result. Returns the plane slots written.
int TransposePlanes(const Plane* planes, int count, TransposedPlaneGroup* groups);
// Stop at the first group with an outside lane; vector code on x86-64.
bool BoxInsideTransposedPlanes(const AABB& box, const TransposedPlaneGroup* groups, int count);
bool SphereInsideTransposedPlanes(const BoundingSphere& sphere, const TransposedPlaneGroup* groups, int count);
// The lane-by-lane forms the vector code must agree with.
bool BoxInsideTransposedPlanesScalar(const AABB& box, const TransposedPlaneGroup* groups, int count);
bool SphereInsideTransposedPlanesScalar(const BoundingSphere& sphere, const TransposedPlaneGroup* groups, int count);
