#pragma once

#include "rendering/context/CullingPlanes.h"

// The direction need not be unit length.
struct Ray
{
    Vector3f origin;
    Vector3f direction;
};

// Hits only planes facing against the ray; writes t whenever the ray is not
// parallel to the plane, hit or not.
bool RayPlaneHit(const Ray& ray, const Plane& plane, float& t);
// The smallest hit distance over the planes (the first of equals), or -1 with index -1.
float NearestRayPlaneHit(const Ray& ray, const Plane* planes, int count, int& index);
bool SegmentPlaneHit(const Vector3f& a, const Vector3f& b, const Plane& plane, Vector3f& point);
// Double-sided; hits on an edge and at t = 0 count.
bool RayTriangleHit(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c, float& t);
bool RayTriangleHit(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c);
float TriangleArea(const Vector3f& a, const Vector3f& b, const Vector3f& c);
