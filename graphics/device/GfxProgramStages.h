#pragma once
// The programs bound together for a draw, one slot per shader stage, with each
// stage's parameter block and value stream as the recording thread prepared them.

#include <cstdint>

class GpuProgram;
struct GpuProgramParamBlock;

// Stage slots: 1 vertex, 2 fragment, 4 hull, 5 domain.
constexpr int32_t kGfxProgramStageCount = 7;

struct GfxProgramStages
{
    GpuProgram* programs[kGfxProgramStageCount] = {};
    const GpuProgramParamBlock* params[kGfxProgramStageCount] = {};
    // Null for stages without values.
    const uint8_t* values[kGfxProgramStageCount] = {};
    // The bytes of each stage's values, so a recording device can copy them.
    uint32_t valueSizes[kGfxProgramStageCount] = {};
};
