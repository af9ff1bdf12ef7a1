/*
 * Intersects rays and segments with planes and triangles by putting the parametric point into the
 * plane or triangle equation and solving for the parameter. Ray distances are in multiples of the
 * direction's length, so they compare only along the same ray.
 */
#include "rendering/context/RayGeometry.h"

#include <cmath>

namespace
{
    Vector3f Normal(const Plane& plane) { return Vector3f(plane.x, plane.y, plane.z); }
}

bool RayPlaneHit(const Ray& ray, const Plane& plane, float& t)
{
    const Vector3f normal = Normal(plane);
    const float denominator = Dot(normal, ray.direction);
    // A positive denominator means the ray runs along the normal. `t` is left untouched when this
    // returns.
    if (denominator > 0 || std::fabs(denominator) <= 1e-6f)
        return false;
    // With the origin 5 in front of the plane and a denominator of -1, t is 5. An origin on the
    // plane gives 0, which is no hit.
    t = -(Dot(normal, ray.origin) + plane.w) / denominator;
    return t > 0;
}

float NearestRayPlaneHit(const Ray& ray, const Plane* planes, int count, int& index)
{
    index = -1;
    float best = -1.0f;
    for (int i = 0; i < count; ++i)
    {
        float t;
        // `index < 0` admits the first hit, which could not beat the starting -1.
        if (RayPlaneHit(ray, planes[i], t) && (index < 0 || t < best))
        {
            best = t;
            index = i;
        }
    }
    return best;
}

// The rejections below are written to fail on NaN: a NaN ray or end point
// would otherwise pass every one of them and report a hit.
bool SegmentPlaneHit(const Vector3f& a, const Vector3f& b, const Plane& plane, Vector3f& point)
{
    const Vector3f normal = Normal(plane);
    const Vector3f edge = b - a;
    const float denominator = Dot(normal, edge);
    if (std::fabs(denominator) <= 1e-6f)
        return false;
    // Signed distances of 3 at a and -1 at b give t = -3 / -4 = 0.75. Either direction of crossing
    // counts, and so do both end points.
    const float t = -(Dot(normal, a) + plane.w) / denominator;
    if (!(t >= 0 && t <= 1))
        return false;
    point = a + edge * t;
    return true;
}

bool RayTriangleHit(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c, float& t)
{
    const Vector3f e1 = b - a;
    const Vector3f e2 = c - a;
    // The Möller-Trumbore test: u and v weigh e1 and e2, so the hit is a + u * e1 + v * e2. `det`
    // shrinks with the triangle and the direction, so very small triangles are rejected as if
    // parallel.
    const Vector3f p = Cross(ray.direction, e2);
    const float det = Dot(e1, p);
    if (!(std::fabs(det) >= 1e-6f))
        return false;
    const Vector3f s = ray.origin - a;
    const float u = Dot(s, p) / det;
    if (!(u >= 0 && u <= 1))
        return false;
    const Vector3f q = Cross(s, e1);
    const float v = Dot(ray.direction, q) / det;
    if (!(v >= 0 && u + v <= 1))
        return false;
    const float distance = Dot(e2, q) / det;
    if (!(distance >= 0))
        return false;
    // Written on a hit alone, so a miss keeps the caller's value.
    t = distance;
    return true;
}

bool RayTriangleHit(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    float t;
    return RayTriangleHit(ray, a, b, c, t);
}

float TriangleArea(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    return 0.5f * Magnitude(Cross(b - a, c - a));
}
