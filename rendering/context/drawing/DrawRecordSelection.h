#pragma once

#include <cstdint>

struct ScriptableRenderContextArg;
struct SortingSettings;
struct Vector3f;

// The sort distance of a position under the sorting settings' distance metric;
// a negative offset larger than the distance gives a positive distance.
float ComputeDrawSortDistance(const SortingSettings& sorting, const Vector3f& position, float offset);

// The selection job: picks the (node, material, pass) records of the draw's
// queue that pass its filters, sorts them and splits them into job ranges.
void SelectDrawSortRecords(ScriptableRenderContextArg& draw);
