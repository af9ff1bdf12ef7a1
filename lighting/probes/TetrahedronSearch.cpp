#include "lighting/probes/TetrahedronSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/textures/LightProbeSharedData.h"

namespace
{
// Coincident or collinear corners leave no triangle: P is weighed on its longest
// edge, or equally when all three corners coincide.
void WeightsOnLongestEdge(const Vector3f corners[3], const Vector3f& p, float out[3])
{
    const int edges[3][2] = { { 0, 1 }, { 0, 2 }, { 1, 2 } };
    int longest = 0;
    float longestSquared = 0.0f;
    for (int e = 0; e < 3; ++e)
    {
        const Vector3f edge = corners[edges[e][1]] - corners[edges[e][0]];
        if (Dot(edge, edge) > longestSquared)
        {
            longest = e;
            longestSquared = Dot(edge, edge);
        }
    }
    if (!(longestSquared > 0.0f))
    {
        out[0] = out[1] = out[2] = 1.0f / 3.0f;
        return;
    }
    const Vector3f& from = corners[edges[longest][0]];
    const float s = std::fmin(std::fmax(Dot(p - from, corners[edges[longest][1]] - from) / longestSquared, 0.0f), 1.0f);
    out[0] = out[1] = out[2] = 0.0f;
    out[edges[longest][0]] = 1.0f - s;
    out[edges[longest][1]] = s;
}

// The weights of P's projection onto the triangle's plane. False when the corners
// leave no triangle and P was weighed on an edge instead.
bool BarycentricCoordinatesInTriangle(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& p, float out[3])
{
    const Vector3f ab = b - a, ac = c - a, ap = p - a;
    const float d00 = Dot(ab, ab), d01 = Dot(ab, ac), d11 = Dot(ac, ac);
    const float d20 = Dot(ap, ab), d21 = Dot(ap, ac);
    const float denominator = d00 * d11 - d01 * d01;
    // The denominator is |ab|^2 |ac|^2 sin^2 of the corner's angle. Collinear corners
    // rounded to floats leave rounding noise of about 1e-7 of d00 * d11 instead of 0,
    // and dividing by it gives weights like (22, -24, 3) (or NaN for an exact 0).
    constexpr float kThinTriangle = 1e-5f;
    if (!(denominator > kThinTriangle * d00 * d11))
    {
        const Vector3f corners[3] = { a, b, c };
        WeightsOnLongestEdge(corners, p, out);
        return false;
    }
    const float v = (d11 * d20 - d01 * d21) / denominator;
    const float w = (d00 * d21 - d01 * d20) / denominator;
    out[0] = 1.0f - v - w;
    out[1] = v;
    out[2] = w;
    return true;
}

float AffineRow(const Matrix3x4f& m, int row, const Vector3f& p)
{
    return m.Get(row, 0) * p.x + m.Get(row, 1) * p.y + m.Get(row, 2) * p.z + m.Get(row, 3);
}

// The real roots of t^3 + a t^2 + b t + c to try, in order: the non-negative ones
// from the smallest, else the largest root. Returns how many there are.
int SolveCubic(double a, double b, double c, const Vector3f& position, float out[3])
{
    const double a3 = a / 3.0;
    const double q = b / 3.0 - a3 * a3;
    const double cc = c / 2.0 + a3 * a3 * a3 - a3 * b / 2.0;
    const double d = q * q * q + cc * cc;
    if (d > 0.0)
    {
        // The cube root of the term whose parts add up, never of their difference:
        // near q = 0 the difference cancels to nothing and -q / root blows up.
        const double s = cc > 0.0 ? -cc - std::sqrt(d) : std::sqrt(d) - cc;
        const double root = std::cbrt(s);
        out[0] = static_cast<float>(root - q / root - a3);
        return 1;
    }
    // rho is 0 only for a triple root (q and cc both 0): all three roots are -a3.
    const double rho = std::sqrt(-q * q * q);
    const double theta = rho > 0.0 ? std::acos(-cc / rho) : 0.0;
    const double m = rho > 0.0 ? std::cbrt(rho) - q / std::cbrt(rho) : 0.0;
    const double twoPi = static_cast<double>(6.2831854820251465f), fourPi = static_cast<double>(12.566370964050293f);
    const double roots[3] = { m * std::cos(theta / 3.0) - a3, m * std::cos((theta + twoPi) / 3.0) - a3,
                              m * std::cos((theta + fourPi) / 3.0) - a3 };
    const double threshold = static_cast<double>(-0.0001f);
    // Once until the next clear, not once per position: moving renderers meet the cell
    // somewhere new every frame, and each text would be logged and remembered for good.
    static LogMessageOnceSite malformedSite;
    if (roots[0] < threshold && roots[1] < threshold && roots[2] < threshold && malformedSite.ShouldLog())
    {
        char message[256];
        std::snprintf(message, sizeof(message),
                      "Light Probe tetrahedron is malformed. This could cause rendering artifacts when interpolating Light Probes at "
                      "(%.2f, %.2f, %.2f).",
                      position.x, position.y, position.z);
        malformedSite.Log(message, kLogScriptingWarning | kLogNoStackTrace, 0);
    }
    double sorted[3] = { roots[0], roots[1], roots[2] };
    std::sort(sorted, sorted + 3);
    int count = 0;
    for (double root : sorted)
    {
        if (root >= 0.0)
            out[count++] = static_cast<float>(root);
    }
    if (count == 0)
        out[count++] = static_cast<float>(sorted[2]);
    return count;
}

// The roots of a t^2 + b t + c to try: (sqrt(disc) - b) / 2a first, then the other.
// Which of the two holds the position depends on the position and on the sign the
// equation was stored with. Returns how many there are.
int SolveQuadratic(float a, float b, float c, float out[3])
{
    if (std::fabs(a) < 0.00001f)
    {
        out[0] = std::fabs(b) > 0.00001f ? -c / b : 0.0f;
        return 1;
    }
    const float discriminant = b * b - 4.0f * a * c;
    if (discriminant < 0.0f)
    {
        out[0] = 0.0f;
        return 1;
    }
    // The root where sqrt(disc) nearly cancels b comes from the other through
    // their product c / a: subtracting loses most of its digits when a is small.
    const float q = -0.5f * (b + std::copysign(std::sqrt(discriminant), b));
    if (q == 0.0f)
    {
        out[0] = out[1] = 0.0f;
        return 2;
    }
    // The sign copysign read decides which of the two is (sqrt(disc) - b) / 2a.
    const float far = q / a, near = c / q;
    const bool positive = !std::signbit(b);
    out[0] = positive ? near : far;
    out[1] = positive ? far : near;
    return 2;
}

TetrahedronWeights EvenWeights(const Tetrahedron& cell)
{
    const float even = cell.IsOuterCell() ? 1.0f / 3.0f : 0.25f;
    return TetrahedronWeights{ { even, even, even, cell.IsOuterCell() ? 0.0f : even } };
}

// Weights that are no number reach the shader as such: a cell the walk ends on without
// usable weights blends its probes evenly instead.
void KeepWeightsUsable(const Tetrahedron& cell, TetrahedronWeights& weights)
{
    for (float w : weights.w)
    {
        if (!std::isfinite(w))
        {
            weights = EvenWeights(cell);
            return;
        }
    }
}

int NeighborAcrossSmallestWeight(const float w[4])
{
    if (w[0] < w[1] && w[0] < w[2] && w[0] < w[3])
        return 0;
    if (w[1] < w[2] && w[1] < w[3])
        return 1;
    return w[2] < w[3] ? 2 : 3;
}
} // namespace

void SolveOuterCell(const LightProbeData& data, const Vector3f v[3], const Vector3f& position, const Tetrahedron& cell,
                    TetrahedronWeights& weights)
{
    if (Dot(position - v[0], Cross(v[1] - v[0], v[2] - v[0])) < 0.0f)
    {
        weights = TetrahedronWeights{ { 0.0f, 0.0f, 0.0f, -1.0f } };
        return;
    }
    const float a = AffineRow(cell.matrix, 0, position);
    const float b = AffineRow(cell.matrix, 1, position);
    const float c = AffineRow(cell.matrix, 2, position);
    float roots[3];
    const int count = cell.indices[3] == -1 ? SolveCubic(a, b, c, position, roots) : SolveQuadratic(a, b, c, roots);
    // Far from the hull the face also passes through the position at a small push,
    // tilted, with the position far outside it: the push that holds the position wins.
    // A push that squeezes the face to no triangle holds nothing, and when no push
    // holds the position its edge weights (never negative) would end the walk here:
    // the first push that leaves a triangle gives the weights then.
    const dynamic_array<Vector3f>& rays = data.m_Tetrahedralization.m_HullRays;
    bool weighedOnTriangle = false;
    for (int r = 0; r < count; ++r)
    {
        Vector3f moved[3];
        for (int i = 0; i < 3; ++i)
            moved[i] = v[i] + roots[r] * rays[static_cast<size_t>(cell.indices[i])];
        float w[3];
        const bool triangle = BarycentricCoordinatesInTriangle(moved[0], moved[1], moved[2], position, w);
        const bool holds = triangle && w[0] >= 0.0f && w[1] >= 0.0f && w[2] >= 0.0f;
        if (r == 0 || holds || (triangle && !weighedOnTriangle))
        {
            weights = TetrahedronWeights{ { w[0], w[1], w[2], 0.0f } };
            weighedOnTriangle = triangle;
        }
        if (holds)
            break;
    }
}

int32_t FindTetrahedron(const LightProbeData& data, const Vector3f& position, int32_t& cellIndex, TetrahedronWeights& weights)
{
    const dynamic_array<Tetrahedron>& cells = data.m_Tetrahedralization.m_Tetrahedra;
    const int32_t cellCount = static_cast<int32_t>(cells.size());
    if (cellCount == 0)
    {
        cellIndex = -1;
        return 0;
    }
    if (cellIndex < 0 || cellIndex >= cellCount)
        cellIndex = 0;
    // No cell holds such a position and no weight would lead the walk anywhere.
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
    {
        weights = EvenWeights(cells[static_cast<size_t>(cellIndex)]);
        return 1;
    }
    int32_t previous = -1, beforePrevious = -1;
    // The walk's next cell depends on the cell alone, so a walk that comes back to a
    // cell goes round for good. A cell kept at doubling distances (the last one at
    // step `keptStep`) finds such a ring within a few rounds of it; the walk then
    // goes on only to the cell it would have ended on after `cellCount` cells.
    int32_t kept = cellIndex, keptStep = 0, keptDistance = 1;
    int32_t lastVisit = cellCount;
    bool ringFound = false;
    Vector3f v[4];
    for (int32_t visits = 1;; ++visits)
    {
        const Tetrahedron& cell = cells[static_cast<size_t>(cellIndex)];
        for (int k = 0; k < 4; ++k)
        {
            if (static_cast<uint32_t>(cell.indices[k]) < data.m_Positions.size())
                v[k] = data.m_Positions[static_cast<size_t>(cell.indices[k])];
        }
        float* w = weights.w;
        if (!cell.IsOuterCell())
        {
            const Vector3f d = position - v[3];
            const Matrix3x4f& m = cell.matrix;
            w[0] = m.Get(0, 0) * d.x + m.Get(0, 1) * d.y + m.Get(0, 2) * d.z;
            w[1] = m.Get(1, 0) * d.x + m.Get(1, 1) * d.y + m.Get(1, 2) * d.z;
            w[2] = m.Get(2, 0) * d.x + m.Get(2, 1) * d.y + m.Get(2, 2) * d.z;
            w[3] = 1.0f - w[0] - w[1] - w[2];
        }
        else
            SolveOuterCell(data, v, position, cell, weights);

        if (w[0] >= 0.0f && w[1] >= 0.0f && w[2] >= 0.0f && w[3] >= 0.0f)
            return visits;
        // A swinging walk, or one out of steps, ends with the index on the cell its weights belong to.
        if (cellIndex == beforePrevious || visits == lastVisit)
        {
            KeepWeightsUsable(cell, weights);
            return visits;
        }
        beforePrevious = previous;
        previous = cellIndex;
        cellIndex = cell.neighbors[NeighborAcrossSmallestWeight(w)];
        // `cellIndex` is the walk's cell number `visits` (counting from 0). Rings of one
        // or two cells end as a swing above.
        const int32_t distance = visits - keptStep;
        if (ringFound)
            continue;
        if (cellIndex == kept && distance > 2)
        {
            ringFound = true;
            lastVisit = visits + 1 + (cellCount - 1 - visits) % distance;
        }
        else if (distance == keptDistance)
        {
            kept = cellIndex;
            keptStep = visits;
            keptDistance = keptDistance < cellCount / 2 ? keptDistance * 2 : cellCount;
        }
    }
}
