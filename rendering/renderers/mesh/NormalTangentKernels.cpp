/*
 * Rebuilds normals and tangents with two independent kernels, each of which adds a contribution
 * from every accepted triangle to its three corners and then finishes one vertex at a time. The
 * normal kernel sums in float directly in the output channel. The tangent kernel sums two
 * directions per vertex in double, which the four output floats cannot hold, so it needs a scratch
 * block and can fail. Each index must be below vertexCount. Tangents are projected against the
 * normals passed in, so when both are to be rebuilt the normals must come first.
 */
#include "rendering/renderers/mesh/NormalTangentKernels.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/math/Vector3f.h"
#include "core/memory/MemoryManager.h"

namespace
{
struct Double3
{
    // The zero defaults matter: a triangle whose UVs are rejected leaves its directions at zero,
    // and value-constructed accumulators start as empty sums.
    double x = 0, y = 0, z = 0;
};

Double3 operator+(Double3 a, Double3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Double3 operator-(Double3 a, Double3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Double3 operator*(Double3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Double3 a, Double3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(Double3 a) { return std::sqrt(Dot(a, a)); }
// The zero vector when the length is at most 1e-10, or not finite: an edge to a corner at
// infinity would give NaN, and its corner weight would turn the other corners' sums into NaN.
Double3 NormalizeOrZero(Double3 a)
{
    const double length = Length(a);
    return length > 1e-10 && std::isfinite(length) ? a * (1.0 / length) : Double3{};
}
Double3 Load(const float* p) { return {p[0], p[1], p[2]}; }

// One 48-byte accumulator per vertex: s and t directions.
struct TangentAccumulator
{
    Double3 s;
    Double3 t;
};

Vector3f Axis(int axis) { return Vector3f(axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f); }

// A NaN length fails the comparison too, so it takes the fallback instead of being divided by.
Vector3f NormalizeAbove(const Vector3f& v, float limit)
{
    const float length = Magnitude(v);
    return length > limit ? v / length : Vector3f();
}

// A frame built from the world axes with the least weight along the normal.
void AxisFrame(const Vector3f& n, Vector3f& tangent, Vector3f& binormal)
{
    // The axis with the smallest absolute component seeds the tangent and the smaller of the other
    // two seeds the binormal, which keeps both seeds away from the normal. For n = (0, 0, 1) that
    // is x, then y, giving tangent (1, 0, 0) and binormal (0, 1, 0).
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    int first, second;
    if (ax <= az && ax <= ay)
        first = 0, second = az >= ay ? 1 : 2;
    else if (ay <= az && ay <= ax)
        first = 1, second = ax <= az ? 0 : 2;
    else
        first = 2, second = ax <= ay ? 0 : 1;
    const Vector3f seed1 = Axis(first);
    const Vector3f seed2 = Axis(second);
    const Vector3f t = seed1 - n * Dot(n, seed1);
    tangent = NormalizeAbove(t, 1e-5f);
    const Vector3f b = seed2 - n * Dot(n, seed2) - tangent * Dot(seed2, t);
    binormal = NormalizeAbove(b, 1e-5f);
}
}  // namespace

void RecalculateNormalsKernel(StridedView<const float> positions, const uint32_t* indices, uint32_t triangleCount, uint32_t vertexCount,
                              StridedView<float> normals)
{
    // The sums are built in place, so old contents must go first, and the output must not overlap
    // the positions still to be read.
    for (uint32_t v = 0; v < vertexCount; ++v)
        std::fill(normals.At(v), normals.At(v) + 3, 0.0f);
    for (uint32_t t = 0; t < triangleCount; ++t)
    {
        const uint32_t i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
        const float* p0 = positions.At(i0);
        const float* p1 = positions.At(i1);
        const float* p2 = positions.At(i2);
        // The cross product is twice the triangle's area long, which is where the area weighting
        // comes from. Corners (0,0,0), (1,0,0), (0,1,0) give (0, 0, 1) for an area of 0.5; a
        // collapsed triangle gives zero and adds nothing.
        const Vector3f face = Cross(Vector3f(p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]), Vector3f(p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]));
        // A corner at NaN or infinity would make the normals of the other two corners NaN as well.
        if (!std::isfinite(face.x) || !std::isfinite(face.y) || !std::isfinite(face.z))
            continue;
        for (uint32_t index : {i0, i1, i2})
        {
            float* n = normals.At(index);
            n[0] += face.x, n[1] += face.y, n[2] += face.z;
        }
    }
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        float* n = normals.At(v);
        const float squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        // An unused vertex, or one whose faces cancel out, has no direction. Dividing here would
        // multiply zero by infinity and store NaN.
        if (squared == 0.0f)
            continue;
        const float inverse = 1.0f / std::sqrt(squared);
        n[0] *= inverse, n[1] *= inverse, n[2] *= inverse;
    }
}

bool RecalculateTangentsKernel(StridedView<const float> positions, StridedView<const float> normals, StridedView<const float> uvs,
                               const uint32_t* indices, uint32_t indexCount, uint32_t vertexCount, StridedView<float> tangents)
{
    // As large as a vertex block, which the system may grant while refusing this.
    const auto release = [](TangentAccumulator* block) { VISTREL_FREE(MemLabelIdentifier::TempAlloc, block); };
    const std::unique_ptr<TangentAccumulator, decltype(release)> block(
        static_cast<TangentAccumulator*>(VISTREL_MALLOC_NULL_IF_OUT_OF_MEMORY(
            MemLabelIdentifier::TempAlloc, sizeof(TangentAccumulator) * uint64_t(vertexCount), alignof(TangentAccumulator))),
        release);
    // With no vertices a null block is not a refusal, and the loops below have nothing to visit.
    if (block == nullptr && vertexCount != 0)
        return false;
    TangentAccumulator* const accumulators = block.get();
    // The block is raw memory; this runs the zero initialisers before anything is added to it.
    std::uninitialized_value_construct_n(accumulators, vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v)
        std::fill(tangents.At(v), tangents.At(v) + 4, 0.0f);

    // One or two indices left over at the end are ignored: seven indices make two triangles.
    for (uint32_t i = 0; i + 3 <= indexCount; i += 3)
    {
        const uint32_t corner[3] = {indices[i], indices[i + 1], indices[i + 2]};
        const Double3 p[3] = {Load(positions.At(corner[0])), Load(positions.At(corner[1])), Load(positions.At(corner[2]))};
        const double u0 = uvs.At(corner[0])[0], v0 = uvs.At(corner[0])[1];
        const double u1 = uvs.At(corner[1])[0], v1 = uvs.At(corner[1])[1];
        const double u2 = uvs.At(corner[2])[0], v2 = uvs.At(corner[2])[1];
        // Twice the signed area of the triangle in UV space; it is negative where the UVs are
        // mirrored.
        const double det = (u1 - u0) * (v2 - v0) - (v1 - v0) * (u2 - u0);
        Double3 sdir, tdir;
        // A UV at infinity makes det infinite or NaN, and zero directions scaled by an infinite |det|
        // would turn its corners' sums into NaN: such a triangle adds nothing, as collinear UVs.
        if (std::isfinite(det) && std::fabs(det) >= 1e-8)
        {
            const double r = 1.0 / det;
            // The sign of r keeps sdir pointing towards growing u, also for mirrored UVs.
            // Normalising drops the length and the last factor puts the UV area back as the
            // weight. With the unit right triangle in both position and UV, det is 1, sdir (1, 0,
            // 0) and tdir (0, 1, 0).
            sdir = NormalizeOrZero(((p[1] - p[0]) * (v2 - v0) - (p[2] - p[0]) * (v1 - v0)) * r) * std::fabs(det);
            tdir = NormalizeOrZero(((p[2] - p[0]) * (u1 - u0) - (p[1] - p[0]) * (u2 - u0)) * r) * std::fabs(det);
        }
        for (int k = 0; k < 3; ++k)
        {
            const Double3 e1 = NormalizeOrZero(p[(k + 1) % 3] - p[k]);
            const Double3 e2 = NormalizeOrZero(p[(k + 2) % 3] - p[k]);
            // Rounding can push the dot product of two unit edges just past 1, where acos returns
            // NaN, hence the clamp.
            const double angle = std::acos(std::clamp(Dot(e1, e2), -1.0, 1.0));
            TangentAccumulator& accumulator = accumulators[corner[k]];
            accumulator.s = accumulator.s + sdir * angle;
            accumulator.t = accumulator.t + tdir * angle;
        }
    }

    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        const Double3 n = Load(normals.At(v));
        const Double3 s = accumulators[v].s;
        const Double3 t = accumulators[v].t;
        // Removes the part of s along the normal, which is exact for a normal of unit length.
        const Double3 projected = s - n * Dot(s, n);
        const double length = Length(projected);
        const Double3 sHat = length > 1e-10 ? projected * (1.0 / length) : Double3{};
        const Double3 b = t - n * Dot(t, n) - sHat * Dot(t, projected);
        const double bLength = Length(b);
        const Double3 bHat = bLength > 1e-10 ? b * (1.0 / bLength) : Double3{};

        Vector3f tangent, binormal;
        const Vector3f normal(static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z));
        // Unused vertices, rejected UVs and sums that cancel end up here with no usable direction
        // and get a frame made from the normal alone.
        if (length > 1e-6 && bLength > 1e-6)
        {
            tangent = Vector3f(float(sHat.x), float(sHat.y), float(sHat.z));
            binormal = Vector3f(float(bHat.x), float(bHat.y), float(bHat.z));
        }
        else
        {
            AxisFrame(normal, tangent, binormal);
        }
        float* out = tangents.At(v);
        out[0] = tangent.x, out[1] = tangent.y, out[2] = tangent.z;
        // The binormal itself is not stored; w keeps the side it lies on. An exact zero, as with a
        // zero normal, counts as -1.
        out[3] = Dot(Cross(normal, tangent), binormal) > 0.0f ? 1.0f : -1.0f;
    }
    return true;
}
