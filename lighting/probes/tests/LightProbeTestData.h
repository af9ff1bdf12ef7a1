#pragma once

#include <cstdint>

#include "graphics/textures/LightProbeSharedData.h"

class LightProbes;

// Hand-made tetrahedralizations, built the way a baker would: inner cells map a
// position to its weights, outer cells carry the cubic whose root puts a position
// on the hull face pushed out along its probes' hull rays.
namespace LightProbeTestData
{
// Four probes of one tetrahedron: cell 0 inside, cells 1 to 4 outside face k - 1
// (the face opposite probe k - 1).
LightProbeData MakeSimplex();
// An n x n x n grid of unit cubes split into six cells each; boundary faces lead
// back to their own cell (no outer shell).
LightProbeData MakeGrid(int32_t n);

// Fills `probes` with the data, one probe set hashed from `setSeed`, coefficients
// whose first value is `coefficientBase` + probe index and default occlusion.
void Fill(LightProbes& probes, const LightProbeData& data, uint8_t setSeed, float coefficientBase = 0.0f);
LightProbes& NewLightProbes();
} // namespace LightProbeTestData
