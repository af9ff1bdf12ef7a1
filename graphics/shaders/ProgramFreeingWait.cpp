#include "graphics/shaders/ProgramFreeingWait.h"

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"

void FinishWorkThatMayNamePrograms()
{
    CallThreadGfxDeviceEndFrameCleanup();
    if (GfxDevice* device = GetGfxDevice())
        device->WaitOnCPUFence(device->InsertCPUFence());
}
