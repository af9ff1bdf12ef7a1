/*
 * Holds the device's instancing support as one atomic flag word that the queries decode, and
 * switches the three mode keywords of a keyword set.
 */
#include "graphics/shaders/InstancingKeywords.h"

#include <atomic>

#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ShaderKeywordSet.h"

namespace
{
std::atomic<uint32_t> s_InstancingSupportFlags{0};
constexpr uint32_t kRoundedInstanceCountBits = 0x6;
}  // namespace

void SetInstancingSupportFlags(uint32_t flags) { s_InstancingSupportFlags.store(flags, std::memory_order_relaxed); }
uint32_t GetInstancingSupportFlags() { return s_InstancingSupportFlags.load(std::memory_order_relaxed); }
bool IsGPUInstancingSupported() { return (GetInstancingSupportFlags() & 1) != 0; }
// Both bits must be set: flags 0x3 leave 0x2 after the mask, so the answer is false.
bool HasRoundedDynamicInstanceCounts() { return (GetInstancingSupportFlags() & kRoundedInstanceCountBits) == kRoundedInstanceCountBits; }
bool HasPlatformInstancingSupport() { return true; }

void SetInstancingKeywords(ShaderKeywordSet& keywords, int32_t mode)
{
    static constexpr uint32_t kModeKeywords[3] = {kKeywordInstancingOn, kKeywordProceduralInstancingOn, kKeywordDOTSInstancingOn};
    // Entry i belongs to mode i + 1, so any mode outside 1 to 3 clears all three.
    for (int32_t i = 0; i < 3; ++i)
        keywords.Set(kModeKeywords[i], mode == i + 1);
}

const ShaderKeywordSet& IdentityKeywordSetPassThrough(const ShaderKeywordSet& keywords) { return keywords; }
