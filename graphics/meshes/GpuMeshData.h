#pragma once
// The device buffers of a mesh, kept alive by reference while queued draws use them.

#include "core/utilities/ThreadSharedObject.h"
#include "graphics/meshes/VertexData.h"

class GfxBuffer;

class GpuMeshData : public ThreadSharedObject<GpuMeshData>
{
public:
    explicit GpuMeshData(MemLabelId label) : ThreadSharedObject(label) {}
    // Releases every buffer through the calling thread's device.
    ~GpuMeshData();

    GfxBuffer* m_IndexBuffer = nullptr;
    GfxBuffer* m_VertexBuffers[kMaxVertexStreams] = {};
};

GpuMeshData* CreateGpuMeshData();
// Device delete, then release of the buffer's id; clears the pointer.
void ReleaseMeshBuffer(GfxBuffer*& buffer);
