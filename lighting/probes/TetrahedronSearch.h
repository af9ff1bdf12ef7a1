#pragma once

#include <cstdint>

struct LightProbeData;
struct Tetrahedron;
struct Vector3f;

// Barycentric weights of a cell's vertices 0 to 3 (w[3] is 0 in an outer cell).
struct TetrahedronWeights
{
    float w[4] = {};
};

// Walks from `cellIndex` (0 when out of range) across the face opposite the smallest
// weight until the cell holds `position`, the walk swings between two cells, or it
// has visited as many cells as there are. `cellIndex` ends at the cell whose
// weights are returned; weights that are no number (from the position or damaged
// data) become an even blend of that cell's probes. A walk going round a ring of
// cells stops on the cell it would have reached after as many cells as there are,
// without walking that far. The data must have cells whose indices passed the load
// check. Returns the number of cells visited.
int32_t FindTetrahedron(const LightProbeData& data, const Vector3f& position, int32_t& cellIndex, TetrahedronWeights& weights);

// The weights in an outer cell with hull vertices v[0..2].
void SolveOuterCell(const LightProbeData& data, const Vector3f v[3], const Vector3f& position, const Tetrahedron& cell,
                    TetrahedronWeights& weights);
