// Script access to a mesh's device buffers: counts, native pointers and held
// references. Each brings the buffers up to date first.
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/Mesh.h"
#include "scripting/calls/ScriptingExceptions.h"

namespace
{
// Two kinds of access are offered here. The count and native pointer calls build a temporary list
// of draw buffers and read from it, handing out bare pointers. The reference calls refresh a dirty
// mesh, acquire its buffer set and return the set together with one buffer. In those, the acquired
// set is either passed on in the result or released before an exception is reported.
void* NativePointer(GfxBuffer* buffer)
{
    GfxDevice* device = GetGfxDevice();
    return buffer != nullptr && device != nullptr ? device->GetNativeBufferPointer(buffer) : nullptr;
}
} // namespace

int32_t Mesh::GetVertexBufferCount()
{
    DrawBuffers buffers;
    BuildVertexStreams(buffers, nullptr);
    return static_cast<int32_t>(buffers.vertexStreamCount);
}

void* Mesh::GetNativeVertexBufferPtr(int32_t index, ScriptingExceptionPtr* exception)
{
    DrawBuffers buffers;
    BuildVertexStreams(buffers, nullptr);
    // The limit is the number of streams just built, so the list has to be filled before the index
    // can be judged.
    if (index < 0 || static_cast<uint32_t>(index) >= buffers.vertexStreamCount)
    {
        *exception = ScriptingCreateArgumentException("Invalid buffer index - got %i, should be [0,%i)", index, buffers.vertexStreamCount);
        return nullptr;
    }
    return NativePointer(buffers.vertexBuffers[index]);
}

void* Mesh::GetNativeIndexBufferPtr()
{
    DrawBuffers buffers;
    BuildVertexStreams(buffers, nullptr);
    return NativePointer(buffers.indexBuffer);
}

MeshBufferReference Mesh::GetVertexBuffer(int32_t index, ScriptingExceptionPtr* exception)
{
    // The cast turns a negative index into a huge one, -1 into 4294967295, so one comparison
    // refuses both ends. An index within the limit may still name an empty slot, which is handled
    // further down.
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(kMaxVertexDataStreams))
    {
        *exception = ScriptingCreateArgumentException("Invalid buffer index %i for Mesh '%s'", index, GetName());
        return {};
    }
    // The refresh must come before the set is acquired, so that the buffers looked up are the
    // current ones.
    if (IsDirty())
        CreateMeshGpuBuffers();
    MeshBufferSet* gpuData = AcquireGpuMeshData();
    if (GfxBuffer* buffer = gpuData->m_VertexBuffers[index])
        return {gpuData, buffer};
    // No reference is returned to carry the acquired set, so it has to be given back here.
    gpuData->Release();
    *exception = ScriptingCreateArgumentException("Mesh '%s' vertex buffer #%i is null", GetName(), index);
    return {};
}

MeshBufferReference Mesh::GetIndexBuffer(ScriptingExceptionPtr* exception)
{
    if (IsDirty())
        CreateMeshGpuBuffers();
    MeshBufferSet* gpuData = AcquireGpuMeshData();
    if (GfxBuffer* buffer = gpuData->m_IndexBuffer)
        return {gpuData, buffer};
    gpuData->Release();
    *exception = ScriptingCreateArgumentException("Mesh '%s' index buffer is null", GetName());
    return {};
}
