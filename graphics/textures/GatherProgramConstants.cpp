/*
 * Appends the constants of each stage that has parameters to one shared buffer, then points the
 * stages at their parts. Earlier buffer contents stay in place.
 */
#include "graphics/textures/GatherProgramConstants.h"

#include "graphics/shaders/GpuProgramValueStream.h"

void GatherProgramConstants(dynamic_array<uint8_t>& buffer, const ProgramStageInput (&inputs)[kGfxProgramStageCount],
                            const ProgramConstantSources& sources, GfxProgramStages& stages)
{
    size_t offsets[kGfxProgramStageCount] = {};
    for (int32_t stage = 0; stage < kGfxProgramStageCount; ++stage)
    {
        stages.programs[stage] = nullptr;
        stages.params[stage] = nullptr;
        stages.values[stage] = nullptr;
        const ProgramStageInput& input = inputs[stage];
        // Such a stage keeps all three pointers null, even if its input names a program.
        if (input.params == nullptr)
            continue;
        // The size before appending is where this stage's values start: after 64 bytes, the offset
        // is 64.
        offsets[stage] = buffer.size();
        BuildValueStream(*input.params, sources.own, sources.global, sources.builtins, buffer, nullptr);
        stages.programs[stage] = input.program;
        stages.params[stage] = input.params;
    }
    // Appending may move the buffer: pointers only now.
    for (int32_t stage = 0; stage < kGfxProgramStageCount; ++stage)
    {
        if (stages.programs[stage] != nullptr)
            stages.values[stage] = buffer.data() + offsets[stage];
    }
}
