#pragma once
// Device programs made from test blobs: byte 0 says whether the device can run
// the program, byte 1 is its kind. Installed with SetCreateGpuProgramMetalHook.

#include <cstddef>
#include <cstdint>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"

class PassTestProgram : public GpuProgram
{
public:
    PassTestProgram(bool supported, int32_t kind)
    {
        m_NotSupported = !supported;
        m_Kind = kind;
    }
};

inline GpuProgram* CreatePassTestProgram(int32_t, const void* blob, size_t size, const GpuProgramCreationData&)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(blob);
    return VISTREL_NEW(PassTestProgram, MemLabelId::GfxDevice)(size > 0 && bytes[0] != 0, size > 1 ? bytes[1] : 0);
}

// A stage program of `space` with one runnable variant of the given kind.
inline ShaderProgram* SingleVariantProgram(int32_t stage, const LocalKeywordSpace& space, uint8_t kind)
{
    ShaderProgram* program = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, 1, space);
    program->SetLastGpuProgramType(stage == 1 ? kGpuProgramMetalVertex : kGpuProgramMetalFragment);
    const uint8_t code[4] = {1, kind, 0, 0};
    ShaderSubProgram* variant = VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(code, sizeof(code), MemLabelId::Shader);
    variant->GetLayout().vertexInputMask = stage == 1 ? 0x5 : -1;
    program->AddSubProgram(variant, LocalKeywordState(space, MemLabelId::Shader));
    return program;
}
