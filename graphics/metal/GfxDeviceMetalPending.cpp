// Operations of the Metal device whose Metal work arrives with the upload,
// program, capture and readback code. Until then they do nothing.

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/metal/GfxDeviceMetalBase.h"

void GfxDeviceMetalBase::DestroySubProgram(SubProgram* subProgram) { (void)subProgram; }
void GfxDeviceMetalBase::BeginGpuCapture(int32_t kind, const char* destination) { (void)kind, (void)destination; }
void GfxDeviceMetalBase::EndGpuCapture() {}
void GfxDeviceMetalBase::SetGpuCaptureOptions(int32_t kind, const char* destination) { (void)kind, (void)destination; }
