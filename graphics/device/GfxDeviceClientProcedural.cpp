// The device client's draws without vertex buffers and its stereo state. The
// stereo mode and instance multiplier are kept here too, so a repeated value
// costs nothing; a change marks the state for the next submission. The hints
// and view data travel unchanged for the devices that use them.
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxViewData.h"
#include "graphics/device/ThreadedDisplayList.h"

void GfxDeviceClient::RecordValues(GfxCommandId id, const uint32_t* values, int32_t count, bool commit)
{
    BeginCommand(id);
    WriteGfxArray(*m_Stream, values, count);
    if (commit)
        Commit();
}

void GfxDeviceClient::DrawNullGeometry(int32_t topology, int32_t vertexCount, int32_t instanceCount)
{
    if (!m_Recording)
    {
        m_RealDevice->DrawNullGeometry(topology, vertexCount, instanceCount);
        return;
    }
    const uint32_t values[] = {uint32_t(topology), uint32_t(vertexCount), uint32_t(instanceCount)};
    RecordValues(kGfxCmd_DrawNullGeometry, values, 3, true);
}

void GfxDeviceClient::DrawNullGeometryIndirect(int32_t topology, GfxBufferID arguments, uint32_t offset)
{
    if (!m_Recording)
    {
        m_RealDevice->DrawNullGeometryIndirect(topology, arguments, offset);
        return;
    }
    const uint32_t values[] = {uint32_t(topology), arguments, offset};
    RecordValues(kGfxCmd_DrawNullGeometryIndirect, values, 3, true);
}

void GfxDeviceClient::DrawIndexedNullGeometry(int32_t topology, GfxBufferID indexBuffer, int32_t indexCount, int32_t instanceCount, int32_t baseVertex)
{
    if (!m_Recording)
    {
        m_RealDevice->DrawIndexedNullGeometry(topology, indexBuffer, indexCount, instanceCount, baseVertex);
        return;
    }
    const uint32_t values[] = {uint32_t(topology), indexBuffer, uint32_t(indexCount), uint32_t(instanceCount), uint32_t(baseVertex)};
    RecordValues(kGfxCmd_DrawIndexedNullGeometry, values, 5, true);
}

void GfxDeviceClient::DrawIndexedNullGeometryIndirect(int32_t topology, GfxBufferID indexBuffer, GfxBufferID arguments, uint32_t offset)
{
    if (!m_Recording)
    {
        m_RealDevice->DrawIndexedNullGeometryIndirect(topology, indexBuffer, arguments, offset);
        return;
    }
    const uint32_t values[] = {uint32_t(topology), indexBuffer, arguments, offset};
    RecordValues(kGfxCmd_DrawIndexedNullGeometryIndirect, values, 4, true);
}

void GfxDeviceClient::SetSinglePassStereo(int32_t mode)
{
    if (mode == GetSinglePassStereo())
        return;
    NoteListValueSet(GfxListLeftValues::kSinglePassStereo);
    GfxDevice::SetSinglePassStereo(mode);
    m_StateDirty = true;
    if (!m_Recording)
    {
        m_RealDevice->SetSinglePassStereo(mode);
        return;
    }
    const uint32_t value = uint32_t(mode);
    RecordValues(kGfxCmd_SetSinglePassStereo, &value, 1, false);
}

void GfxDeviceClient::SetLateLatchMatrices(int32_t first, int32_t second, int32_t third)
{
    if (!m_Recording)
    {
        m_RealDevice->SetLateLatchMatrices(first, second, third);
        return;
    }
    const uint32_t values[] = {uint32_t(first), uint32_t(second), uint32_t(third)};
    RecordValues(kGfxCmd_SetXRViewParameters, values, 3, false);
}

void GfxDeviceClient::SetInstanceMultiplier(int32_t multiplier)
{
    // A stored 0 stands for the multiplier the stereo mode implies.
    const int32_t current = m_InstanceMultiplier != 0 ? m_InstanceMultiplier : (GetSinglePassStereo() == 2 ? 2 : 1);
    if (multiplier == current)
        return;
    NoteListValueSet(GfxListLeftValues::kInstanceMultiplier);
    GfxDevice::SetInstanceMultiplier(multiplier);
    if (!m_Recording)
    {
        m_RealDevice->SetInstanceMultiplier(multiplier);
        return;
    }
    const uint32_t value = uint32_t(multiplier);
    RecordValues(kGfxCmd_SetStereoInstanceMultiplier, &value, 1, false);
}

void GfxDeviceClient::ForwardHint(GfxCommandId id, void (GfxDevice::*operation)(int32_t), int32_t value)
{
    if (!m_Recording)
    {
        (m_RealDevice->*operation)(value);
        return;
    }
    const uint32_t recorded = uint32_t(value);
    RecordValues(id, &recorded, 1, false);
}

void GfxDeviceClient::SetPassHint(int32_t value) { ForwardHint(kGfxCmd_SetPassHint, &GfxDevice::SetPassHint, value); }

void GfxDeviceClient::SetEyePassFlag(int32_t value) { ForwardHint(kGfxCmd_SetEyePassFlag, &GfxDevice::SetEyePassFlag, value); }

void GfxDeviceClient::SetSecondaryHint(int32_t value) { ForwardHint(kGfxCmd_SetSecondaryHint, &GfxDevice::SetSecondaryHint, value); }

void GfxDeviceClient::SetTertiaryHint(int32_t value) { ForwardHint(kGfxCmd_SetTertiaryHint, &GfxDevice::SetTertiaryHint, value); }

void GfxDeviceClient::SetValuePair(int32_t a, int32_t b)
{
    if (!m_Recording)
    {
        m_RealDevice->SetValuePair(a, b);
        return;
    }
    // One 8-byte value with b in the low half.
    const uint32_t values[] = {uint32_t(b), uint32_t(a)};
    RecordValues(kGfxCmd_SetValuePair, values, 2, false);
}

void GfxDeviceClient::SetMatrixPair(const Matrix4x4f* matrices)
{
    if (!m_Recording)
    {
        m_RealDevice->SetMatrixPair(matrices);
        return;
    }
    BeginCommand(kGfxCmd_SetMatrixPair);
    WriteGfxArray(*m_Stream, matrices, 2);
}

void GfxDeviceClient::SetViewDataArrays(int32_t count, const GfxViewDataArrays& arrays)
{
    if (!m_Recording)
    {
        m_RealDevice->SetViewDataArrays(count, arrays);
        return;
    }
    BeginCommand(kGfxCmd_SetViewDataArrays);
    WriteGfxRecord(*m_Stream, GfxCmdValue{uint32_t(count)});
    if (count > 0)
        WriteGfxViewDataArrays(*m_Stream, arrays);
    Commit();
}
