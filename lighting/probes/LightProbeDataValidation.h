#pragma once

#include <cstdint>

struct LightProbeData;

// The index of the first cell that names a probe, neighbour cell or hull ray the
// data lacks (outer cells may mark their fourth vertex negative), or -1.
int32_t FindInvalidTetrahedron(const LightProbeData& data);

// Loaded data must never send the tetrahedron search outside its arrays: cells
// that fail the check are refused as a whole, with one error, leaving the probes
// without cells. True when the data was kept.
bool RefuseInvalidTetrahedralization(LightProbeData& data, const char* ownerName);
