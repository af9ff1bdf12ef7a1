#pragma once

#include <cstdint>

class Mesh;

// The typical ratio of a triangle's mesh area to its UV area for UV set 0 or 1,
// robust against slivers and outliers; 1.0 when nothing usable remains.
float ComputeUVDistributionMetric(const Mesh& mesh, int32_t uvSet, float uvAreaThreshold);
