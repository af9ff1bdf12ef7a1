/*
 * Reduces a mesh to one number, the surface area a typical triangle has per unit of UV area. The
 * triangle areas are sorted first to derive a lower cut-off; a second pass then rejects short
 * edges, thin triangles and small areas and collects the ratios of the rest. The result is the
 * mean ratio plus the spread of the ratios above that mean, so it leans towards the more stretched
 * triangles. An index past the vertices, an empty triangle list or no surviving ratio gives 1.0.
 */
#include "graphics/meshes/MeshUVDistributionMetric.h"

#include <algorithm>
#include <cmath>

#include "core/math/Vector3f.h"
#include "graphics/meshes/Mesh.h"

namespace
{
constexpr float kMinEdgeLength = 0.001f;
constexpr float kMinAngle = 0.08726647f;  // 5 degrees
constexpr float kMinRatio = 0.001f;

float TriangleArea(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2) { return Magnitude(Cross(p1 - p0, p2 - p0)) * 0.5f; }

// The angle opposite side `a` of a triangle with sides a, b, c.
float OppositeAngle(float a, float b, float c) { return std::acos(std::clamp((b * b + c * c - a * a) / (2.0f * b * c), -1.0f, 1.0f)); }

// The square root of the mean squared distance from `mean` of the values on one side of it.
template<typename Side>
float OneSidedDeviation(const float* values, size_t count, float mean, Side onSide)
{
    double sum = 0.0;
    size_t used = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if (onSide(values[i]))
        {
            sum += double(values[i] - mean) * double(values[i] - mean);
            ++used;
        }
    }
    // With no value strictly on the chosen side the deviation is 0, which also keeps the division
    // away from a zero count.
    return used == 0 ? 0.0f : static_cast<float>(std::sqrt(sum / double(used)));
}
}  // namespace

float ComputeUVDistributionMetric(const Mesh& mesh, int32_t uvSet, float uvAreaThreshold)
{
    dynamic_array<uint32_t> indices(MemLabelIdentifier::TempAlloc);
    mesh.GetAllTriangles(indices);
    const uint32_t vertexCount = mesh.GetVertexCount();
    dynamic_array<Vector3f> positions(vertexCount, MemLabelIdentifier::TempAlloc);
    dynamic_array<float> uvs(size_t(vertexCount) * 2, MemLabelIdentifier::TempAlloc);
    mesh.GetVerticesFloat3(reinterpret_cast<float*>(positions.data()));
    mesh.GetUvFloat(uvSet, 2, uvs.data());

    const size_t triangleCount = indices.size() / 3;
    // Checked before the first use of an index, because the loops below subscript the positions
    // and UVs with it directly.
    for (uint32_t index : indices)
    {
        if (index >= vertexCount)
            return 1.0f;
    }
    if (triangleCount == 0)
        return 1.0f;

    dynamic_array<float> areas(triangleCount, MemLabelIdentifier::TempAlloc);
    for (size_t t = 0; t < triangleCount; ++t)
        areas[t] = TriangleArea(positions[indices[3 * t]], positions[indices[3 * t + 1]], positions[indices[3 * t + 2]]);
    std::sort(areas.begin(), areas.end());
    // A thirtieth of the indices is a tenth of the triangles, and the sort puts the largest last:
    // of 100 triangles the 10 largest are left out of the mean, while fewer than 10 triangles are
    // all kept.
    const size_t kept = triangleCount - indices.size() / 30;
    double areaSum = 0.0;
    for (size_t i = 0; i < kept; ++i)
        areaSum += areas[i];
    const float mean = kept == 0 ? 0.0f : static_cast<float>(areaSum / double(kept));
    const float lowerDeviation = OneSidedDeviation(areas.data(), kept, mean, [mean](float a) { return a < mean; });
    // A mean of 5 with a lower deviation of 2 rejects areas below 3; nearly uniform areas fall
    // back to the small fixed limit.
    const float areaThreshold = lowerDeviation < 0.1f ? 0.001f : std::max(mean - lowerDeviation, 0.001f);

    dynamic_array<float> ratios(MemLabelIdentifier::TempAlloc);
    for (size_t t = 0; t < triangleCount; ++t)
    {
        const uint32_t i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
        const Vector3f &p0 = positions[i0], &p1 = positions[i1], &p2 = positions[i2];
        const float e01 = Magnitude(p1 - p0), e12 = Magnitude(p1 - p2), e20 = Magnitude(p2 - p0);
        // Must precede the angle test, since OppositeAngle divides by the product of two edge
        // lengths.
        if (e01 < kMinEdgeLength || e12 < kMinEdgeLength || e20 < kMinEdgeLength)
            continue;
        if (OppositeAngle(e12, e01, e20) < kMinAngle || OppositeAngle(e20, e01, e12) < kMinAngle || OppositeAngle(e01, e12, e20) < kMinAngle)
            continue;
        const float area = Magnitude(Cross(p2 - p0, p1 - p0)) * 0.5f;
        const float* t0 = &uvs[2 * i0];
        const float* t1 = &uvs[2 * i1];
        const float* t2 = &uvs[2 * i2];
        const float uvArea = std::fabs((t1[0] - t0[0]) * (t2[1] - t0[1]) - (t1[1] - t0[1]) * (t2[0] - t0[0])) * 0.5f;
        if (area < areaThreshold || uvArea < uvAreaThreshold)
            continue;
        const float ratio = area / uvArea;
        if (ratio > kMinRatio)
            ratios.push_back(ratio);
    }
    if (ratios.empty())
        return 1.0f;
    double ratioSum = 0.0;
    for (float r : ratios)
        ratioSum += r;
    const float ratioMean = static_cast<float>(ratioSum / double(ratios.size()));
    // Ratios 1, 1 and 4 have mean 2; only 4 lies above it, at distance 2, so the metric is 4.
    const float metric = ratioMean + OneSidedDeviation(ratios.data(), ratios.size(), ratioMean, [ratioMean](float r) { return r > ratioMean; });
    return metric <= 0.001f ? 1.0f : metric;
}
