/*
 * Clips volumes given as lists of face polygons, for two purposes. ProjectedPolygonBounds carries
 * polygons to clip space, cuts away what lies behind the eye or the near plane, and measures the
 * rest after the perspective divide. ClipHullToBoxAndExtrude cuts a hull by the six planes of a
 * box in turn, closing the opening after each of the first five with a cap, and then follows a ray
 * from each remaining vertex to the far side of the box. Both cut polygons edge by edge, the first
 * in double-precision homogeneous coordinates and the second in float with ClipPolygonByPlane.
 */
#include "rendering/context/PolygonClipping.h"

#include <algorithm>
#include <cmath>

#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "rendering/context/FrustumGeometry.h"
#include "rendering/context/RayGeometry.h"

namespace
{
    // A clip at most doubles a polygon (only a non-convex one comes near).
    constexpr int kClipBufferVertices = 4 * kMaxProjectedVertices;

    // Clip coordinates in double: a huge volume's edges cut the near plane close to
    // the camera, where float loses the small values among ones of the volume's size.
    struct ClipPoint
    {
        double x, y, z, w;
    };

    struct HomogeneousPolygons
    {
        // Sized for two clips in a row, each at most doubling the vertices: 64 become 128, then
        // 256.
        ClipPoint vertices[kClipBufferVertices];
        // A count of 0 stands for a polygon that was clipped away; it keeps its slot.
        int counts[kMaxProjectedPolygons];
        int polygonCount = 0;
    };

    ClipPoint Transform(const Matrix4x4f& m, const Vector3f& v)
    {
        double out[4];
        // Points are columns with an implied w of 1, so column 3 is added as it is. The matrix
        // element is widened before the multiplication, because a float product would already have
        // lost the digits that matter.
        for (int r = 0; r < 4; ++r)
            out[r] = double(m.Get(r, 0)) * v.x + double(m.Get(r, 1)) * v.y + double(m.Get(r, 2)) * v.z + m.Get(r, 3);
        return { out[0], out[1], out[2], out[3] };
    }

    ClipPoint Lerp(const ClipPoint& a, const ClipPoint& b, double t)
    {
        return { a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t };
    }

    double WValue(const ClipPoint& v) { return v.w; }
    // z + w >= 0 is the near condition z >= -w as a linear function of the coordinates, which is
    // what lets ClipHomogeneous interpolate the crossing.
    double NearValue(const ClipPoint& v) { return v.z + v.w; }

    // Keeps the part of every polygon where value >= 0.
    void ClipHomogeneous(const HomogeneousPolygons& in, double (*value)(const ClipPoint&), HomogeneousPolygons& out)
    {
        // Vanished polygons are kept with count 0, so the polygon count carries over. `in` and
        // `out` must be different objects, since a polygon can grow and its output would run over
        // input not yet read.
        out.polygonCount = in.polygonCount;
        int read = 0, written = 0;
        for (int p = 0; p < in.polygonCount; ++p)
        {
            const int count = in.counts[p];
            const int start = written;
            for (int i = 0; i < count; ++i)
            {
                const ClipPoint& a = in.vertices[read + i];
                const ClipPoint& b = in.vertices[read + (i + 1) % count];
                const double va = value(a), vb = value(b);
                if (va >= 0)
                    out.vertices[written++] = a;
                // Strictly below 0, so a vertex exactly on the boundary is written once, as
                // itself, and not again as a crossing. With va = 3 and vb = -1 the crossing lies
                // at t = 3 / 4 of the edge.
                if (va * vb < 0)
                    out.vertices[written++] = Lerp(a, b, va / (va - vb));
            }
            read += count;
            out.counts[p] = written - start;
        }
    }

    constexpr int kHullPolygonCapacity = 12; // six faces and five caps
    // Caps list their points in the order found, so they are not convex: a
    // plane may cut one at every edge, and its clip may have twice its vertices.
    constexpr int kHullPolygonVertexCapacity = 64;

    struct HullPolygon
    {
        Vector3f vertices[kHullPolygonVertexCapacity];
        uint8_t count = 0;
    };

    // Clips every polygon by the plane, drops the ones that vanish and, when
    // asked, adds the new plane points as one more polygon.
    void ClipHull(HullPolygon* polygons, int& polygonCount, const Plane& plane, bool addCap)
    {
        // A polygon adds at most one cap point per vertex.
        Vector3f cap[kHullPolygonCapacity * kHullPolygonVertexCapacity];
        int capCount = 0;
        int kept = 0;
        for (int p = 0; p < polygonCount; ++p)
        {
            Vector3f clipped[2 * kHullPolygonVertexCapacity];
            // `crossings` starts at 0 for each polygon because ClipPolygonByPlane adds to it
            // without resetting it; `cap + capCount` then lines up the points of successive
            // polygons.
            uint8_t clippedCount = 0, crossings = 0;
            const bool left = ClipPolygonByPlane(polygons[p].vertices, polygons[p].count, plane, clipped, clippedCount, cap + capCount, crossings);
            capCount += crossings;
            if (!left || clippedCount > kHullPolygonVertexCapacity)
                continue;
            // Survivors move down in place. `kept` never exceeds p, so no polygon is overwritten
            // before it has been read.
            std::copy(clipped, clipped + clippedCount, polygons[kept].vertices);
            polygons[kept++].count = clippedCount;
        }
        polygonCount = kept;
        // Without caps every point would lie on one of the six original faces, and box edges
        // running inside the hull would yield none. An edge shared by two faces gives its point
        // twice: a cube cut across four side faces gives 8 cap points for 4 corners.
        if (addCap && capCount > 0 && polygonCount < kHullPolygonCapacity && capCount <= kHullPolygonVertexCapacity)
        {
            HullPolygon& polygon = polygons[polygonCount++];
            std::copy(cap, cap + capCount, polygon.vertices);
            polygon.count = uint8_t(capCount);
        }
    }

    // Where the ray p - t * direction (t in [0, 1e30]) leaves the box, if it crosses it.
    bool ExitPoint(const Vector3f& p, const Vector3f& direction, const MinMaxAABB& box, Vector3f& exit)
    {
        // Starting `enter` at 0 ignores the part of the line behind p.
        float enter = 0, leave = 1e30f;
        for (int axis = 2; axis >= 0; --axis)
        {
            const float component = direction[axis];
            if (component < -1e-10f || component > 1e-10f)
            {
                // Solves p - t * d = bound on one axis. For a box from 0 to 10, p = 4 and d = -2,
                // t0 is -2 and t1 is 3, so the ray leaves at 4 + 2 * 3 = 10.
                float t0 = (p[axis] - box.m_Min[axis]) / component;
                float t1 = (p[axis] - box.m_Max[axis]) / component;
                if (t0 > t1)
                    std::swap(t0, t1);
                enter = std::max(enter, t0);
                leave = std::min(leave, t1);
                if (enter > leave)
                    return false;
            }
            else if (p[axis] < box.m_Min[axis] || p[axis] > box.m_Max[axis])
                return false;
        }
        exit = p - direction * leave;
        return true;
    }
}

void ProjectedPolygonBounds(const Vector3f* vertices, const uint8_t* counts, int polygonCount, const Matrix4x4f& matrix,
                            MinMaxAABB& out)
{
    HomogeneousPolygons projected, inFront, clipped;
    int total = 0;
    // Stops at the first polygon that does not fit, even if a later, smaller one would, since
    // vertices are packed and `total` is the offset of the next polygon.
    for (int p = 0; p < polygonCount && p < kMaxProjectedPolygons && total + counts[p] <= kMaxProjectedVertices; ++p)
    {
        for (int i = 0; i < counts[p]; ++i)
            projected.vertices[total + i] = Transform(matrix, vertices[total + i]);
        projected.counts[p] = counts[p];
        projected.polygonCount = p + 1;
        total += counts[p];
    }
    // Negative w has to go before the divide, which would mirror such points: x = 2 with w = -1
    // would land at -2.
    ClipHomogeneous(projected, WValue, inFront);
    ClipHomogeneous(inFront, NearValue, clipped);

    MinMaxAABB bounds;
    int read = 0;
    for (int p = 0; p < clipped.polygonCount; ++p)
        for (int i = 0; i < clipped.counts[p]; ++i, ++read)
        {
            const ClipPoint& v = clipped.vertices[read];
            const Vector3f ndc(float(v.x / v.w), float(v.y / v.w), float(v.z / v.w));
            for (int axis = 0; axis < 3; ++axis)
            {
                // The running bound is the first argument on purpose: std::min and std::max then
                // return it when the coordinate is NaN, as after 0 / 0.
                bounds.m_Min[axis] = std::min(bounds.m_Min[axis], ndc[axis]);
                bounds.m_Max[axis] = std::max(bounds.m_Max[axis], ndc[axis]);
            }
        }

    for (int axis = 0; axis < 3; ++axis)
        if (bounds.m_Min[axis] > 1 || bounds.m_Max[axis] < -1)
        {
            out = MinMaxAABB();
            return;
        }
    for (int axis = 0; axis < 3; ++axis)
    {
        bounds.m_Min[axis] = std::max(bounds.m_Min[axis], -1.0f);
        bounds.m_Max[axis] = std::min(bounds.m_Max[axis], 1.0f);
    }
    out = bounds;
}

bool ClipPolygonByPlane(const Vector3f* vertices, uint8_t count, const Plane& plane, Vector3f* out, uint8_t& outCount,
                        Vector3f* capPoints, uint8_t& capCount)
{
    // `outCount` is reset here, but `capCount` is added to, so the caller has to initialise it.
    outCount = 0;
    if (count <= 2)
        return false;
    const Vector3f normal(plane.x, plane.y, plane.z);
    for (int j = 0; j < count; ++j)
    {
        const Vector3f& a = vertices[j];
        const Vector3f& b = vertices[(j + 1) % count];
        const bool aInside = Dot(normal, a) + plane.w >= 0;
        const bool bInside = Dot(normal, b) + plane.w >= 0;
        Vector3f hit;
        // The crossing goes out before b, which keeps the order around the polygon. A square with
        // one corner outside yields 3 kept corners and 2 crossings, 5 vertices in all. An edge
        // SegmentPlaneHit takes as parallel adds no crossing.
        if (aInside != bInside && SegmentPlaneHit(a, b, plane, hit))
        {
            out[outCount++] = hit;
            capPoints[capCount++] = hit;
        }
        if (bInside)
            out[outCount++] = b;
    }
    return outCount > 0;
}

void ClipHullToBoxAndExtrude(const Vector3f corners[8], const Vector3f& direction, const MinMaxAABB& box,
                             dynamic_array<Vector3f>& points)
{
    HullPolygon polygons[kHullPolygonCapacity];
    int polygonCount = 6;
    for (int f = 0; f < 6; ++f)
    {
        for (int i = 0; i < 4; ++i)
            polygons[f].vertices[i] = corners[kFrustumFaceCorners[f][i]];
        polygons[f].count = 4;
    }

    // Normals point into the box, so the kept side is the inside: (0, 1, 0, -min.y) keeps y -
    // min.y >= 0.
    const Plane boxPlanes[6] = { Plane(0, 1, 0, -box.m_Min.y), Plane(0, -1, 0, box.m_Max.y), Plane(1, 0, 0, -box.m_Min.x),
                                 Plane(-1, 0, 0, box.m_Max.x), Plane(0, 0, 1, -box.m_Min.z), Plane(0, 0, -1, box.m_Max.z) };
    // The last plane needs no cap: no later plane would cut it, and its points are already
    // vertices of the clipped polygons.
    for (int i = 0; i < 6 && polygonCount > 0; ++i)
        ClipHull(polygons, polygonCount, boxPlanes[i], i < 5);

    for (int p = 0; p < polygonCount; ++p)
        for (int i = 0; i < polygons[p].count; ++i)
        {
            const Vector3f& vertex = polygons[p].vertices[i];
            // Corners shared by faces are appended once per face, so `points` holds duplicates. A
            // hull wholly inside the box gives 24 vertices and up to 24 exit points.
            points.push_back(vertex);
            Vector3f exit;
            if (ExitPoint(vertex, direction, box, exit))
                points.push_back(exit);
        }
}
