#include "graphics/meshes/GpuMeshData.h"

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"

GpuMeshData::~GpuMeshData()
{
    ReleaseMeshBuffer(m_IndexBuffer);
    for (GfxBuffer*& buffer : m_VertexBuffers)
        ReleaseMeshBuffer(buffer);
}

GpuMeshData* CreateGpuMeshData() { return VISTREL_NEW(GpuMeshData, MemLabelIdentifier::Geometry)(MemLabelIdentifier::Geometry); }

void ReleaseMeshBuffer(GfxBuffer*& buffer)
{
    if (buffer == nullptr)
        return;
    const GfxBufferID id = buffer->GetBufferID();
    if (GfxDevice* device = GetThreadOrMainGfxDevice())
        device->ReleaseBuffer(buffer);
    if (id != 0)
        ReleaseGfxBufferID(id);
    buffer = nullptr;
}
