// The device client's statistics, shared-data releases and skinning steps:
// recorded, so they reach the real device in stream order on the render
// thread; none of them waits for it.
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"

void GfxDeviceClient::IncrementSetPassCalls()
{
    if (!m_Recording)
        return m_RealDevice->IncrementSetPassCalls();
    BeginCommand(kGfxCmd_IncrementSetPassCalls);
}

void GfxDeviceClient::AddShadowCasterStats(int32_t count)
{
    if (!m_Recording)
        return m_RealDevice->AddShadowCasterStats(count);
    BeginCommand(kGfxCmd_AddShadowCasterStats);
    WriteGfxRecord(*m_Stream, GfxCmdValue{static_cast<uint32_t>(count)});
}

void GfxDeviceClient::RecordSharedRelease(GfxCommandId id, SharedObject* object)
{
    // A list replayed twice would release twice.
    MarkSingleUse();
    BeginCommand(id);
    WriteGfxRecord(*m_Stream, GfxCmdPointer{object});
}

void GfxDeviceClient::ReleaseSharedGeometryData(SharedObject* object)
{
    if (!m_Recording)
        return m_RealDevice->ReleaseSharedGeometryData(object);
    RecordSharedRelease(kGfxCmd_ReleaseSharedGeometryData, object);
}

void GfxDeviceClient::ReleaseSharedTextureData(SharedObject* object)
{
    if (!m_Recording)
        return m_RealDevice->ReleaseSharedTextureData(object);
    RecordSharedRelease(kGfxCmd_ReleaseSharedTextureData, object);
}

void GfxDeviceClient::ReleaseSharedObject(SharedObject* object)
{
    if (!m_Recording)
        return m_RealDevice->ReleaseSharedObject(object);
    RecordSharedRelease(kGfxCmd_ReleaseSharedObject, object);
}

void GfxDeviceClient::FinishSkinMesh(uint64_t handle)
{
    if (!m_Recording)
        return m_RealDevice->FinishSkinMesh(handle);
    BeginCommand(kGfxCmd_FinishSkinMesh);
    WriteGfxRecord(*m_Stream, GfxCmdValue64{handle});
    Commit();
}

void GfxDeviceClient::ReleaseSkinningData(void* data)
{
    if (!m_Recording)
        return m_RealDevice->ReleaseSkinningData(data);
    MarkSingleUse();
    BeginCommand(kGfxCmd_ReleaseSkinningData);
    WriteGfxRecord(*m_Stream, GfxCmdPointer{data});
    Commit();
}

void GfxDeviceClient::UpdateSkinningPose(GfxBuffer* buffer, const void* pose)
{
    if (!m_Recording)
        return m_RealDevice->UpdateSkinningPose(buffer, pose);
    BeginCommand(kGfxCmd_UpdateSkinningPose);
    WriteGfxRecord(*m_Stream, GfxCmdPointerPair{buffer, pose});
    Commit();
}

// The pose's reference travels with the record: the render thread waits for the
// job filling it, so the main thread does not.
void GfxDeviceClient::UploadSkinMatrices(GfxBuffer* destination, SkinPoseRecord* pose)
{
    if (!m_Recording)
        return m_RealDevice->UploadSkinMatrices(destination, pose);
    MarkSingleUse();
    BeginCommand(kGfxCmd_UploadSkinMatrices);
    WriteGfxRecord(*m_Stream, GfxCmdPointerPair{destination, pose});
    Commit();
}
