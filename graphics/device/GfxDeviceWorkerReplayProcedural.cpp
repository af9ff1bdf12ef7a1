// The worker's side of the client's procedural draws and stereo state.
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxDeviceWorkerReplay.h"

namespace
{
using Stream = ThreadedStreamBuffer;
using Worker = GfxDeviceWorker;

GfxDevice& Device(Worker& worker) { return *worker.GetRealDevice(); }
int32_t Signed(uint32_t value) { return static_cast<int32_t>(value); }

int DrawNullGeometry(Worker& worker, Stream& stream)
{
    const uint32_t* v = ReadGfxArray<uint32_t>(stream, 3);
    Device(worker).DrawNullGeometry(Signed(v[0]), Signed(v[1]), Signed(v[2]));
    return 0;
}
int DrawNullGeometryIndirect(Worker& worker, Stream& stream)
{
    const uint32_t* v = ReadGfxArray<uint32_t>(stream, 3);
    Device(worker).DrawNullGeometryIndirect(Signed(v[0]), v[1], v[2]);
    return 0;
}
int DrawIndexedNullGeometry(Worker& worker, Stream& stream)
{
    const uint32_t* v = ReadGfxArray<uint32_t>(stream, 5);
    Device(worker).DrawIndexedNullGeometry(Signed(v[0]), v[1], Signed(v[2]), Signed(v[3]), Signed(v[4]));
    return 0;
}
int DrawIndexedNullGeometryIndirect(Worker& worker, Stream& stream)
{
    const uint32_t* v = ReadGfxArray<uint32_t>(stream, 4);
    Device(worker).DrawIndexedNullGeometryIndirect(Signed(v[0]), v[1], v[2], v[3]);
    return 0;
}
int SetSinglePassStereo(Worker& worker, Stream& stream)
{
    Device(worker).SetSinglePassStereo(Signed(ReadGfxRecord<GfxCmdValue>(stream).value));
    return 0;
}
int SetXRViewParameters(Worker& worker, Stream& stream)
{
    const uint32_t* v = ReadGfxArray<uint32_t>(stream, 3);
    Device(worker).SetLateLatchMatrices(Signed(v[0]), Signed(v[1]), Signed(v[2]));
    return 0;
}
int SetStereoInstanceMultiplier(Worker& worker, Stream& stream)
{
    Device(worker).SetInstanceMultiplier(Signed(ReadGfxRecord<GfxCmdValue>(stream).value));
    return 0;
}

constexpr GfxReplayEntry kProceduralEntries[] = {
    {kGfxCmd_DrawNullGeometry, DrawNullGeometry},
    {kGfxCmd_DrawNullGeometryIndirect, DrawNullGeometryIndirect},
    {kGfxCmd_DrawIndexedNullGeometry, DrawIndexedNullGeometry},
    {kGfxCmd_DrawIndexedNullGeometryIndirect, DrawIndexedNullGeometryIndirect},
    {kGfxCmd_SetSinglePassStereo, SetSinglePassStereo},
    {kGfxCmd_SetXRViewParameters, SetXRViewParameters},
    {kGfxCmd_SetStereoInstanceMultiplier, SetStereoInstanceMultiplier},
};
}  // namespace

GfxReplayEntries GetGfxProceduralReplayEntries() { return {kProceduralEntries, sizeof(kProceduralEntries) / sizeof(kProceduralEntries[0])}; }
