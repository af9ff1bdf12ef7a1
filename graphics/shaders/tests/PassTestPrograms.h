#pragma once
// Device programs made from test blobs: byte 0 says whether the device can run
// the program, byte 1 is its kind. Installed with SetCreateGpuProgramMetalHook.

#include <cstddef>
#include <cstdint>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GpuProgram.h"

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
