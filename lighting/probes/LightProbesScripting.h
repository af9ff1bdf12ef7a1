#pragma once
// The baked coefficients of a LightProbes asset as scripts see them: the
// store's combined ones while the asset is the one in use, else its own.

#include <cstddef>

#include "core/math/SphericalHarmonicsL2.h"
#include "core/strings/DynamicArray.h"

class LightProbeStore;
class LightProbes;

// The asset the lightmap settings name, or null.
const LightProbes* GetCurrentLightProbes();

const dynamic_array<SphericalHarmonicsL2>& GetBakedProbesForScripts(const LightProbes& probes, const LightProbes* inUse,
                                                                    const LightProbeStore* store);
// The store's coefficients too while the asset is in use (a count other than the
// probes' is warned about and the shorter copied); the asset takes them all.
void SetBakedProbesFromScripts(LightProbes& probes, const LightProbes* inUse, LightProbeStore* store, const SphericalHarmonicsL2* values,
                               size_t count);
