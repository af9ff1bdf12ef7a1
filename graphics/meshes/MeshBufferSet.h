#pragma once
// The device buffers of one drawable geometry: an index buffer and up to four
// vertex streams, the used streams first. Shared by reference count between
// the mesh and the render nodes that draw it, so queued draws keep what they
// read while the mesh rebuilds.

#include <cstddef>
#include <cstdint>

#include "core/utilities/ThreadSharedObject.h"
#include "graphics/meshes/VertexData.h"

class GfxBuffer;
class GfxDevice;
struct DrawBuffers;
struct GfxBufferDesc;

class MeshBufferSet : public ThreadSharedObject<MeshBufferSet>
{
public:
    explicit MeshBufferSet(MemLabelId label) : ThreadSharedObject(label) {}
    // Releases every buffer through the calling thread's device.
    ~MeshBufferSet();

    // The index buffer and the vertex streams up to the first empty one.
    bool GetBuffers(DrawBuffers& buffers) const;
    // Adds the streams behind those already listed; false once a draw's stream list is full.
    bool AppendVertexBuffers(DrawBuffers& buffers) const;

    // Rewrites the buffer in place when its description is unchanged and its
    // usage allows writes; otherwise recreates it (with a fresh id when the
    // description carries the old buffer's id) and uploads the data.
    void UpdateIndexBuffer(GfxDevice& device, const GfxBufferDesc& desc, const void* data, size_t size, const char* name);
    void UpdateVertexBuffer(GfxDevice& device, int32_t stream, const GfxBufferDesc& desc, const void* data, size_t size, const char* name);
    bool IndexBufferMatches(const GfxBufferDesc& desc) const;
    bool VertexBufferMatches(const GfxBufferDesc& desc, int32_t stream) const;

    void DeleteIndexBuffer();
    void DeleteVertexBuffer(int32_t stream);
    void DeleteAll();
    // Bytes of the existing buffers.
    uint64_t GetTotalSize() const;

    GfxBuffer* m_IndexBuffer = nullptr;
    GfxBuffer* m_VertexBuffers[kMaxVertexStreams] = {};

private:
    static void UpdateBuffer(GfxDevice& device, GfxBuffer*& slot, const GfxBufferDesc& desc, const void* data, size_t size, const char* name);
};

MeshBufferSet* CreateMeshBufferSet();
// Device delete, then release of the buffer's id; clears the pointer.
void ReleaseMeshBuffer(GfxBuffer*& buffer);
// The six values a buffer is created from, compared.
bool SameBufferDesc(const GfxBufferDesc& a, const GfxBufferDesc& b);
