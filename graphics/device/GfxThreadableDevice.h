#pragma once

#include "graphics/device/GfxDevice.h"

// A device whose commands may be issued from a thread other than the one that
// made it. Recorders prepare programs and buffer writes on their own thread
// and hand them over through the threadable operations.
class GfxThreadableDevice : public GfxDevice
{
public:
    explicit GfxThreadableDevice(MemLabelId label) : GfxDevice(label) { m_IsThreadable = true; }

    virtual void OnThreadOwnershipChanged(bool workerOwns) { (void)workerOwns; }
    virtual void SetShadersThreadable(const GfxProgramStages& stages) = 0;
    virtual void SetGeometryRayTracingShaderMainThread(const void* shader);
    virtual void SetGeometryRayTracingShaderThreadable(const void* shader) { (void)shader; }
    virtual void* BeginBufferWriteThreadable(GfxBuffer* buffer, size_t offset, size_t size) = 0;
    // False when the device did not end the write: the bytes are in the
    // buffer, and the recorder has the render thread end it, in command order.
    virtual bool EndBufferWriteThreadable(GfxBuffer* buffer, size_t bytesWritten) = 0;

    void SetShadersMainThread(const GfxProgramStages& stages) override;
};

// A threadable device takes the stages as the main thread prepared them; any other binds them itself.
void SetGfxProgramStages(GfxDevice& device, const GfxProgramStages& stages);
