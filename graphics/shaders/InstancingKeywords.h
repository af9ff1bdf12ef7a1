#pragma once
// What GPU instancing the device supports, and the keyword that selects each
// instancing mode in shaders.

#include <cstdint>

class ShaderKeywordSet;

// Bit 0: instancing works at all; bits 1 and 2 together: dynamic instance
// counts are rounded (set at graphics start-up).
void SetInstancingSupportFlags(uint32_t flags);
uint32_t GetInstancingSupportFlags();
bool IsGPUInstancingSupported();
bool HasRoundedDynamicInstanceCounts();
// The third support test beside the two above: this platform rules instancing
// out by the flag word alone, so it always answers true.
bool HasPlatformInstancingSupport();

// Mode 1 instancing, 2 procedural, 3 DOTS: enables that mode's keyword and
// clears the other two; mode 0 clears all three.
void SetInstancingKeywords(ShaderKeywordSet& keywords, int32_t mode);
const ShaderKeywordSet& IdentityKeywordSetPassThrough(const ShaderKeywordSet& keywords);
