// The device client's dynamic geometry: chunks written on the main thread are
// streamed to the render thread, which fills its own DynamicVBO with them.
#include "core/memory/MemoryManager.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/ThreadedDynamicVBO.h"

DynamicVBO* GfxDeviceClient::CreateDynamicVBO() { return VISTREL_NEW(ThreadedDynamicVBO, m_MemLabel)(*this); }

void GfxDeviceClient::RecordDynamicChunk(const DynamicVBOChunk& chunk, const void* vertices, const void* indices)
{
    BeginCommand(kGfxCmd_DynamicVBOReleaseChunk);
    WriteGfxRecord(*m_Stream, chunk);
    m_Stream->WriteStreamingData(vertices, chunk.vertexStride * chunk.vertexCount);
    if (chunk.indexCount != 0)
        m_Stream->WriteStreamingData(indices, chunk.indexStride * chunk.indexCount);
    Commit();
}

void GfxDeviceClient::RecordDrawDynamicChunk(VertexDeclaration* declaration, uint32_t channelFlags)
{
    BeginCommand(kGfxCmd_DynamicVBODrawChunk);
    WriteGfxRecord(*m_Stream, GfxCmdDrawDynamicChunk{declaration, channelFlags});
    Commit();
}

void GfxDeviceClient::RecordReleaseDynamicBuffers()
{
    BeginCommand(kGfxCmd_DynamicVBOReleaseAllBuffers);
    Commit();
}
