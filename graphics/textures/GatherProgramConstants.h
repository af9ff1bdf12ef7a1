#pragma once
// Packs the constant values of the stages of a draw into one buffer and
// points each stage at its part of it.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxProgramStages.h"

class GpuProgram;
class ShaderPropertySheet;
struct BuiltinShaderParamValues;
struct GpuProgramParamBlock;

// One stage's program and its parameters; a stage without parameters has no input.
struct ProgramStageInput
{
    GpuProgram* program = nullptr;
    const GpuProgramParamBlock* params = nullptr;
};

// Where values come from, in order of precedence; any may be null.
struct ProgramConstantSources
{
    const ShaderPropertySheet* own = nullptr;
    const ShaderPropertySheet* global = nullptr;
    const BuiltinShaderParamValues* builtins = nullptr;
};

// Appends each input stage's values to `buffer` and fills `stages`; the value
// pointers are taken once every stage is appended, so they stay valid while
// `buffer` is not changed.
void GatherProgramConstants(dynamic_array<uint8_t>& buffer, const ProgramStageInput (&inputs)[kGfxProgramStageCount],
                            const ProgramConstantSources& sources, GfxProgramStages& stages);
