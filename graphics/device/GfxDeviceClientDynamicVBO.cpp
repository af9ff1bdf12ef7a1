// The device client's dynamic geometry: chunks written on the main thread are
// streamed to the render thread, which fills its own DynamicVBO with them.
#include "core/memory/MemoryManager.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceAsyncCommands.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorkerReplay.h"
#include "graphics/device/GfxDrawTypes.h"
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

void GfxDeviceClient::RecordReserveDynamicSpace(uint32_t type, uint32_t count, uint32_t stride, uint16_t reservation)
{
    BeginCommand(kGfxCmd_ReserveDynamicSpace);
    WriteGfxRecord(*m_Stream, GfxCmdReserveDynamicSpace{type, reservation, count, stride, 0});
    Commit();
}

void GfxDeviceClient::RecordReleaseDynamicBuffers()
{
    BeginCommand(kGfxCmd_DynamicVBOReleaseAllBuffers);
    Commit();
}

void GfxDeviceClient::RecordEndDynamicFrame()
{
    // A list ends the frame where it is called: it is called once.
    if (IsRecordingDisplayList())
        MarkSingleUse();
    BeginCommand(kGfxCmd_DynamicVBOEndFrame);
    Commit();
}

// The chunks lie in the real device's DynamicVBO, which the forwarded chunk
// writes and async commands fill: the handles are resolved there, by the
// render thread when it draws.
void GfxDeviceClient::DrawMeshBuffers(const DynamicBufferHandle& vertexBuffer, uint32_t stride, const DynamicBufferHandle& indexBuffer, int32_t topology,
                                      uint32_t* uploadCommandId, const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration,
                                      uint32_t channelFlags)
{
    if (ranges == nullptr || rangeCount < 0)
        rangeCount = 0;
    const GfxCmdDrawMeshBuffers record{vertexBuffer, indexBuffer, stride, topology, *uploadCommandId, 0, rangeCount, channelFlags, declaration};
    if (!m_Recording)
    {
        DrawRecordedMeshBuffers(*m_RealDevice, record, ranges);
    }
    else
    {
        BeginCommand(kGfxCmd_DrawMeshBuffers);
        WriteGfxRecord(*m_Stream, record);
        WriteGfxArray(*m_Stream, ranges, rangeCount);
        Commit();
    }
    // Waited for, here or by the render thread before it draws.
    *uploadCommandId |= kGfxAsyncCommandNoneReal;
}
