#pragma once
// The device client's dynamic geometry. While the client records, a chunk is
// plain memory on the calling thread; releasing it ships the written vertices
// and indices through the command stream to the real device's DynamicVBO,
// which the render thread fills and draws. Otherwise every call goes straight
// to the real device's DynamicVBO.

#include "graphics/device/DynamicVBO.h"

class GfxDeviceClient;

class ThreadedDynamicVBO : public DynamicVBO
{
public:
    explicit ThreadedDynamicVBO(GfxDeviceClient& client);
    ~ThreadedDynamicVBO() override;

    // False (topology -1, null pointers) when a chunk's bytes would not fit one streamed block.
    bool GetChunk(uint32_t vertexStride, uint32_t vertexCount, uint32_t indexStride, uint32_t indexCount, int32_t topology,
                  DynamicVBOPointers& out) override;
    void ReleaseChunk(uint32_t vertexCount, uint32_t indexCount) override;
    void DrawChunk(VertexDeclaration* declaration, uint32_t channelFlags) override;
    void ReleaseAllBuffers() override;
    // The caller's frame ends for the real device's dynamic buffers too, where
    // its acquired space and transient buffers lie.
    void RecycleTransientBuffers() override;
    // Forwarded reservations and handles are the real device's, where forwarded
    // chunks and async uploads land and mesh-buffer draws read. A recorded
    // reservation is also made by the render thread, which resolves the handles.
    DynamicBufferHandle ReserveSpace(uint32_t type, uint32_t count, uint32_t stride) override;
    DynamicBufferHandle ResolveHandle(const DynamicBufferHandle& handle) override;
    uint64_t GetHandleOffset(const DynamicBufferHandle& handle) override;

    // The chunk being written or last released on the recording path.
    const DynamicVBOChunk& GetRecordedChunk() const { return m_RecordedChunk; }

private:
    DynamicVBO& Real();
    bool RecordsForRenderThread() const;
    void FreeArrays();

    GfxDeviceClient& m_Client;
    DynamicVBOChunk m_RecordedChunk;
    // The real device's DynamicVBO holds the last released chunk: it was
    // forwarded, or sent through the stream.
    bool m_ChunkSent = false;
    void* m_Vertices = nullptr;
    void* m_Indices = nullptr;
    // The counts the open chunk's arrays were sized for.
    uint32_t m_VertexCapacity = 0;
    uint32_t m_IndexCapacity = 0;
};
