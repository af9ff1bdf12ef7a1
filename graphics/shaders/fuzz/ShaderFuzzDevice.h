#pragma once
// The device and capabilities the shader fuzz targets check stage programs
// against: a Metal-type stub at the middle tier, a few texture and write slots.

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/SubShaderSelection.h"
#include "graphics/shaders/tests/PassTestPrograms.h"

inline void StartShaderFuzzDevice()
{
    struct MetalTypeDevice : StubGfxDevice
    {
        MetalTypeDevice() { m_Renderer = kGfxRendererMetal; }
    };
    static MetalTypeDevice device;
    SetRealGfxDevice(&device);
    SetGfxDevice(&device);
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.activeTier = 1;
    caps.shaderCaps = 0x1 | 0x8;
    caps.maxTexturesPerShader = 16;
    caps.maxRandomWriteTargets = 8;
    SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
    Shader::SetErrorRuntimeShader(CreateErrorRuntimeShader());
    InstallShaderObjectHooks();
}
