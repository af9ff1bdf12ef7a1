#pragma once
// The device buffers of one drawable geometry: an index buffer and up to four
// vertex streams, the used streams first. Shared by reference count between
// the mesh and the render nodes that draw it, so queued draws keep what they
// read while the mesh rebuilds.

#include <cstddef>
#include <cstdint>

#include "core/utilities/ThreadSharedObject.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/meshes/VertexData.h"

class GfxBuffer;
class GfxDevice;
struct DrawBuffers;
struct GfxBufferDesc;

// Bytes for one buffer upload. `mode` is the device's: 1 hands over the pointer,
// which stays valid until the device has consumed it; 0 copies at once.
struct MeshBufferBytes
{
    const void* data = nullptr;
    size_t size = 0;
    int32_t mode = 0;
};

class MeshBufferSet : public ThreadSharedObject<MeshBufferSet>
{
public:
    explicit MeshBufferSet(MemLabelId label) : ThreadSharedObject(label) {}
    // Any thread: the buffers go through deferred release, so a job dropping the
    // last reference never deletes on a device it does not own.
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
    // Recreates all five buffers: each description with a target gets a new buffer
    // (a fresh id when it carries the old buffer's id), filled and named; the
    // buffers they replace, and those of streams without a target, are released deferred.
    void CreateBuffers(GfxDevice& device, const GfxBufferDesc& indexDesc, const MeshBufferBytes& indexBytes, const char* indexName,
                       const GfxBufferDesc (&vertexDescs)[kMaxVertexDataStreams], const MeshBufferBytes (&vertexBytes)[kMaxVertexDataStreams],
                       const char* vertexName, GfxBufferID oldIndexID, const GfxBufferID (&oldVertexIDs)[kMaxVertexDataStreams]);
    // New contents for an existing buffer, from its start; nothing when the slot is empty.
    void WriteIndexData(GfxDevice& device, const MeshBufferBytes& bytes);
    void WriteVertexData(GfxDevice& device, int32_t stream, const MeshBufferBytes& bytes);
    // Adopts a stream list's buffers; the ones they replace, and the streams past
    // the list's count, are released deferred.
    void TakeBuffers(const DrawBuffers& buffers);

    bool IndexBufferMatches(const GfxBufferDesc& desc) const;
    bool VertexBufferMatches(const GfxBufferDesc& desc, int32_t stream) const;

    void DeleteIndexBuffer();
    void DeleteVertexBuffer(int32_t stream);
    void DeleteAll();
    // Bytes of the existing buffers.
    uint64_t GetTotalSize() const;

    GfxBuffer* m_IndexBuffer = nullptr;
    GfxBuffer* m_VertexBuffers[kMaxVertexDataStreams] = {};

private:
    static void UpdateBuffer(GfxDevice& device, GfxBuffer*& slot, const GfxBufferDesc& desc, const void* data, size_t size, const char* name);
};

MeshBufferSet* CreateMeshBufferSet();
// The device's buffer for `desc`; when the device makes none, the id offered with it goes back.
GfxBuffer* CreateMeshBuffer(GfxDevice& device, const GfxBufferDesc& desc);
// Device delete, then release of the buffer's id; clears the pointer.
void ReleaseMeshBuffer(GfxBuffer*& buffer);
// The same on the main device's thread; elsewhere the render-buffer manager
// queues it for that thread. Without a manager it is released at once.
void ReleaseMeshBufferDeferred(GfxBuffer*& buffer);
// The six values a buffer is created from, compared.
bool SameBufferDesc(const GfxBufferDesc& a, const GfxBufferDesc& b);
