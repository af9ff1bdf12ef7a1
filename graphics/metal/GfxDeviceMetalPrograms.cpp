// Binding GPU programs on the Metal device: the context takes their constant
// buffers and values, the draw state what pipelines and streams need of them.

#include "graphics/device/GfxProgramStages.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalBindingState.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/shaders/GpuProgramParamBlock.h"

namespace
{
// Placeholder programs without code bind nothing.
GpuProgramMetal* AsMetalProgram(GpuProgram* program)
{
    // The cast gives null for a null program and for a program of any other class, so callers need
    // one null test for both.
    return dynamic_cast<GpuProgramMetal*>(program);
}

// The vertex streams take the buffer slots after the program's own buffers.
uint16_t OwnBufferCount(const GpuProgramParamBlock* params)
{
    // With 2 buffers and 3 constant buffers the result is 5; a stage without a parameter block
    // counts as 0.
    return params != nullptr ? static_cast<uint16_t>(params->buffers.size() + params->constantBuffers.size()) : 0;
}
}  // namespace

// Replaces the whole binding, in the context and in the draw state together. Passing an empty
// GfxProgramStages is how FinishJob and DestroyGpuProgram unbind everything.
void GfxDeviceMetalBase::SetShadersThreadable(const GfxProgramStages& stages)
{
    // Index 0 is the vertex stage and index 1 the fragment stage; the three arrays must keep the
    // same order.
    GpuProgramMetal* const programs[2] = {AsMetalProgram(stages.programs[kMetalStageVertex]),
                                          AsMetalProgram(stages.programs[kMetalStageFragment])};
    const GpuProgramParamBlock* const params[2] = {stages.params[kMetalStageVertex], stages.params[kMetalStageFragment]};
    const uint8_t* const values[2] = {stages.values[kMetalStageVertex], stages.values[kMetalStageFragment]};
    m_Context.BindPrograms(programs, params, values);

    // Built from a fresh record, so a stage that has no Metal program keeps the defaults instead
    // of the previous program's serial and pointers.
    MetalBoundPrograms bound;
    if (GpuProgramMetal* vertex = programs[0])
    {
        bound.vertexSerial = vertex->GetSerial();
        // The record holds plain addresses taken from the program, so it must be replaced before
        // that program is destroyed.
        bound.vertex = &vertex->GetPipelineProgram();
        bound.pipelines = &vertex->GetPipelineStates();
        bound.ownBufferCount = OwnBufferCount(params[0]);
        bound.tessellated = vertex->patchType != MTLPatchTypeNone;
        bound.hasPointSize = vertex->HasPointSizeOutput();
    }
    if (GpuProgramMetal* fragment = programs[1])
    {
        bound.fragmentSerial = fragment->GetSerial();
        bound.fragment = &fragment->GetPipelineProgram();
        bound.fragmentProgram = fragment;
    }
    m_Draw->programs = bound;
}

bool GfxDeviceMetalBase::IsShaderActive(int32_t stage) const
{
    switch (stage)
    {
        case kMetalStageVertex:
        case kMetalStageFragment:
            return m_Context.GetBoundProgram(stage) != nullptr;
        // The tessellation stages live in the vertex program.
        case 4:
        case 5:
        {
            const GpuProgramMetal* vertex = m_Context.GetBoundProgram(kMetalStageVertex);
            return vertex != nullptr && vertex->HasStage(stage);
        }
        default:
            return false;
    }
}

void GfxDeviceMetalBase::DestroyGpuProgram(GpuProgram* program)
{
    // A null argument equals an empty stage here, which is why the next condition tests for null
    // as well.
    const bool bound = program == m_Context.GetBoundProgram(kMetalStageVertex) || program == m_Context.GetBoundProgram(kMetalStageFragment);
    // Both stages are unbound even if just one used this program, so programs must be set again
    // before later draws.
    if (program != nullptr && bound)
        SetShadersThreadable(GfxProgramStages());
    // The base class destroys the program last, once neither the context nor the draw state refers
    // to it.
    GfxThreadableDevice::DestroyGpuProgram(program);
}
