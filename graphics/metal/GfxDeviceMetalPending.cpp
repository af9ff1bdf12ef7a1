// Operations a job device does nothing for: the frame's device destroys
// sub-programs and runs GPU captures.

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/metal/GfxDeviceMetalBase.h"

void GfxDeviceMetalBase::DestroySubProgram(SubProgram* subProgram) { (void)subProgram; }
void GfxDeviceMetalBase::BeginGpuCapture(int32_t kind, const char* destination) { (void)kind, (void)destination; }
void GfxDeviceMetalBase::EndGpuCapture() {}
void GfxDeviceMetalBase::SetGpuCaptureOptions(int32_t kind, const char* destination) { (void)kind, (void)destination; }
