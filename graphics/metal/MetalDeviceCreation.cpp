/*
 * Takes the system's default Metal device, keeps it for the rest of the program to reach, and
 * builds the graphics device on a command queue made from it. Capabilities and the program
 * creation hook are set before the graphics device is constructed.
 */
#include "graphics/metal/MetalDeviceCreation.h"

#include <memory>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalCaps.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
std::shared_ptr<MTLDevice> s_MetalDevice;
}

MTLDevice* GetMetalDevice() { return s_MetalDevice.get(); }

GfxDevice* CreateMetalGfxDevice()
{
    s_MetalDevice = MTLCopySystemDefaultDevice();
    // Returning here leaves the capabilities and the program hook untouched.
    if (s_MetalDevice == nullptr)
        return nullptr;
    InitializeMetalCaps(GetGraphicsCaps(), *s_MetalDevice, GetMetalCapsInputs());
    SetCreateGpuProgramMetalHook(&CreateGpuProgramMetal);
    // The display layer makes the surfaces' queues; until it does, the device makes its own.
    return VISTREL_NEW(GfxDeviceMetal, MemLabelId::GfxDevice)(MemLabelId::GfxDevice, s_MetalDevice->newCommandQueue());
}
