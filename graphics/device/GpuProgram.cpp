/*
 * Decides by serialized type number whether a program is created, silently refused or refused with
 * a warning. Metal types need a Metal device and are built by the function that device installs as
 * a hook, except for empty vertex programs, which get a dummy. The loader can ask beforehand
 * whether a type may be skipped.
 */
#include "graphics/device/GpuProgram.h"

#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"

namespace
{
CreateGpuProgramMetalFunc s_CreateGpuProgramMetal = nullptr;

bool InRange(int32_t value, int32_t first, int32_t last) { return value >= first && value <= last; }

// Types of other graphics APIs and retired types: never created, never reported.
bool IsForeignType(int32_t type)
{
    // Leaves out 13 and 14, so creating those logs the warning, although ShouldSkipGpuProgramType
    // lets the loader skip them.
    return InRange(type, 1, 12) || InRange(type, 15, 22) || type == 25 || type == 31;
}

bool IsMetalType(int32_t type) { return type == kGpuProgramMetalVertex || type == kGpuProgramMetalFragment; }

GfxDeviceType RendererOf(GfxDevice* device) { return device != nullptr ? device->GetRenderer() : kGfxRendererNull; }
}  // namespace

// Sets each channel to 255, meaning not read.
GpuProgram::GpuProgram() { std::memset(m_AttributeMap, 0xFF, sizeof(m_AttributeMap)); }

void GpuProgram::TakeCreationData(const GpuProgramCreationData& data)
{
    m_VertexInputMask = data.vertexInputMask;
    std::memcpy(m_AttributeMap, data.attributeMap, sizeof(m_AttributeMap));
}

void SetCreateGpuProgramMetalHook(CreateGpuProgramMetalFunc function) { s_CreateGpuProgramMetal = function; }

GpuProgram* CreateGpuProgramFromBlob(int32_t type, const void* blob, size_t size, const GpuProgramCreationData& data)
{
    if (IsForeignType(type))
        return nullptr;
    GpuProgram* program = nullptr;
    if (IsMetalType(type))
    {
        if (RendererOf(GetRealGfxDevice()) != kGfxRendererMetal)
            return nullptr;
        // Only a vertex program may be empty; a fragment blob of size 0 still goes to the hook.
        // Without a hook the result is null.
        if (type == kGpuProgramMetalVertex && size == 0)
            program = VISTREL_NEW(GpuProgramDummyMetal, MemLabelId::GfxDevice)();
        else if (s_CreateGpuProgramMetal != nullptr)
            program = s_CreateGpuProgramMetal(type, blob, size, data);
    }
    else
    {
        LogFormat(kLogScriptingWarning, "GpuProgram creation error: shader program type is unrecognised. You might have a precompiled shader asset "
                             "from an old Zeroza version.");
        return nullptr;
    }
    // Runs after the hook returns, so it overwrites a vertex input mask or attribute map set
    // during creation.
    if (program != nullptr)
        program->TakeCreationData(data);
    return program;
}

bool ShouldSkipGpuProgramType(int32_t type)
{
    const GfxDeviceType renderer = RendererOf(GetThreadOrMainGfxDevice());
    if (renderer == kGfxRendererNull)
        return true;
    if (IsMetalType(type))
        return renderer != kGfxRendererMetal;
    // An unknown type such as 30 is not skipped, so it reaches creation and is reported there.
    return IsForeignType(type) || InRange(type, 13, 14);
}
