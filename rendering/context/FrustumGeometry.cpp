/*
 * Builds the corner points of view frustums, cascade slices and spot pyramids, and fits spheres
 * around them. The functions share one corner numbering, set by kClipCubeCorners, and keep no
 * state. A slice is cut from corners that FrustumCornersFromMatrix can supply, and its eight
 * points then go to either the quick four-corner sphere or the iterative one.
 */
#include "rendering/context/FrustumGeometry.h"

#include <algorithm>
#include <cmath>

#include "core/math/Matrix4x4f.h"

const float kClipCubeCorners[kFrustumCornerCount][3] = {
    { -1, -1, -1 }, { 1, -1, -1 }, { 1, 1, -1 }, { -1, 1, -1 },
    { -1, -1, 1 },  { 1, -1, 1 },  { 1, 1, 1 },  { -1, 1, 1 },
};
// Each quad walks its face's outline, so neighbouring entries share an edge. The cross product of
// its first two edges points into the cube on all six faces; keep that winding when changing an
// entry.
const int kFrustumFaceCorners[6][4] = { { 0, 1, 2, 3 }, { 7, 6, 5, 4 }, { 0, 3, 7, 4 }, { 1, 5, 6, 2 }, { 4, 5, 1, 0 }, { 6, 7, 3, 2 } };

namespace
{

    Vector3f Lerp(const Vector3f& from, const Vector3f& to, float t) { return to * t + from * (1 - t); }

    // A candidate whose diameter is the segment a-b, kept when it holds c and d.
    bool DiameterSphereHolds(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& d, Vector3f& center,
                             float& radius)
    {
        // A point exactly on the sphere counts as held. On failure the outputs stay untouched, so
        // the caller can try the next candidate.
        const Vector3f mid = (a + b) / 2.0f;
        const float sqrRadius = SqrMagnitude(a - mid);
        if (SqrMagnitude(c - mid) > sqrRadius || SqrMagnitude(d - mid) > sqrRadius)
            return false;
        center = mid;
        radius = std::sqrt(sqrRadius);
        return true;
    }

    float Determinant(const float rows[4][4])
    {
        Matrix4x4f m;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m.Get(r, c) = rows[r][c];
        return m.GetDeterminant();
    }
}

void FrustumCornersFromMatrix(const Matrix4x4f& matrix, Vector3f corners[kFrustumCornerCount])
{
    for (int k = 0; k < kFrustumCornerCount; ++k)
    {
        const Vector3f cube(kClipCubeCorners[k][0], kClipCubeCorners[k][1], kClipCubeCorners[k][2]);
        // The fourth row gives the homogeneous w that the transformed point is divided by.
        const float w = matrix.Get(3, 0) * cube.x + matrix.Get(3, 1) * cube.y + matrix.Get(3, 2) * cube.z + matrix.Get(3, 3);
        corners[k] = std::fabs(w) <= 1e-7f ? Vector3f(0, 0, 0) : matrix.MultiplyPoint3(cube) / w;
    }
}

void FrustumSliceCorners(const Vector3f corners[kFrustumCornerCount], float a, float b, Vector3f out[kFrustumCornerCount])
{
    for (int i = 0; i < 4; ++i)
    {
        // The output must not be the input array: this write would replace the near corner that
        // the next line still reads. With an edge from depth 1 to 101, a = 0.1 and b = 0.3 give
        // depths 11 and 31.
        out[i] = Lerp(corners[i], corners[i + 4], a);
        out[i + 4] = Lerp(corners[i], corners[i + 4], b);
    }
}

void SpotPyramidPoints(const Matrix4x4f& matrix, float range, float divisor, Vector3f points[5])
{
    const Vector3f apex = matrix.GetPosition();
    const Vector3f x = matrix.GetAxis(0), y = matrix.GetAxis(1), z = matrix.GetAxis(2);
    // Half the side of the far square: range 10 and cotangent 2 give 5, so the far corners lie 5
    // to each side, 10 ahead of the apex.
    const float s = range / divisor;
    const float signs[4][2] = { { -1, -1 }, { 1, -1 }, { 1, 1 }, { -1, 1 } };
    points[0] = apex;
    for (int i = 0; i < 4; ++i)
        points[i + 1] = apex + x * (signs[i][0] * s) + y * (signs[i][1] * s) + z * range;
}

void FrustumSliceBoundingSphere(const Vector3f corners[kFrustumCornerCount], Vector3f& center, float& radius)
{
    const Vector3f& p0 = corners[0];
    const Vector3f& p1 = corners[3];
    const Vector3f& p2 = corners[5];
    const Vector3f& p3 = corners[7];
    // Tries the far diagonal (corners 5 and 7) as a diameter, then the near edge 0-3, before
    // solving for the sphere through all four. Corners 1, 2, 4 and 6 are not tested; the fit
    // relies on the slice being symmetric.
    if (DiameterSphereHolds(p2, p3, p0, p1, center, radius) || DiameterSphereHolds(p0, p1, p2, p3, center, radius))
        return;
    SphereThroughFourPoints(p0, p1, p2, p3, center, radius);
}

void SphereThroughFourPoints(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2, const Vector3f& p3, Vector3f& center,
                             float& radius)
{
    const Vector3f points[4] = { p0, p1, p2, p3 };
    float a[4][4], dx[4][4], dy[4][4], dz[4][4], c[4][4];
    for (int r = 0; r < 4; ++r)
    {
        const Vector3f& p = points[r];
        const float sqr = SqrMagnitude(p);
        // Cramer's rule for the sphere equation: the squared length replaces the x, y or z column
        // in turn, and rowC serves the constant term. For (1,0,0), (-1,0,0), (0,1,0) and (0,0,1)
        // the centre is the origin and the last quotient -1, so the radius is 1.
        const float rowA[4] = { p.x, p.y, p.z, 1 }, rowX[4] = { sqr, p.y, p.z, 1 }, rowY[4] = { p.x, sqr, p.z, 1 },
                    rowZ[4] = { p.x, p.y, sqr, 1 }, rowC[4] = { sqr, p.x, p.y, p.z };
        std::copy(rowA, rowA + 4, a[r]);
        std::copy(rowX, rowX + 4, dx[r]);
        std::copy(rowY, rowY + 4, dy[r]);
        std::copy(rowZ, rowZ + 4, dz[r]);
        std::copy(rowC, rowC + 4, c[r]);
    }
    const float detA = Determinant(a);
    const double half = 0.5 / static_cast<double>(detA);
    center = Vector3f(static_cast<float>(Determinant(dx) * half), static_cast<float>(Determinant(dy) * half),
                      static_cast<float>(Determinant(dz) * half));
    radius = std::sqrt(SqrMagnitude(center) - Determinant(c) / detA);
}

void RefineBoundingSphere8(const Vector3f points[8], int iterations, Vector3f& center, float& radius)
{
    // The sphere around the mean is the starting best, so the result is never larger than it, and
    // zero iterations return it.
    Vector3f mean(0, 0, 0);
    for (int j = 0; j < 8; ++j)
        mean += points[j];
    mean /= 8.0f;
    float meanRadius = 0;
    for (int j = 0; j < 8; ++j)
        meanRadius = std::max(meanRadius, Magnitude(points[j] - mean));

    Vector3f bestCenter = mean, current = mean;
    float bestRadius = meanRadius, currentRadius = meanRadius;
    float factor = 0.7f;
    for (int i = 0; i < iterations; ++i)
    {
        currentRadius *= factor;
        for (int j = 0; j < 8; ++j)
        {
            // Starting one point later in each round varies the order in which points pull the
            // sphere.
            const Vector3f& q = points[(i + j) % 8];
            const float m = Magnitude(q - current);
            if (m > currentRadius)
            {
                // The smallest sphere that holds both the current one and q: radius 2 with q at
                // distance 4 grows to 3 and moves 1 towards q. It contains the old sphere, so
                // points already visited stay inside.
                const float grown = (currentRadius + m) / 2;
                current = current + (q - current) * ((grown - currentRadius) / m);
                currentRadius = grown;
            }
        }
        if (currentRadius < bestRadius)
        {
            bestCenter = current;
            bestRadius = currentRadius;
        }
        // The factor climbs evenly to 1, so later rounds shrink less: four iterations use 0.7,
        // 0.8, 0.9 and 1.0. The test avoids dividing by zero for a single one.
        if (iterations > 1)
            factor += 0.3f / static_cast<float>(iterations - 1);
    }
    center = bestCenter;
    radius = bestRadius;
}
