// The worker's side of the client's procedural draws, stereo state and hints.
#include <vector>

#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxDeviceWorkerReplay.h"
#include "graphics/device/GfxViewData.h"

namespace
{
using Stream = ThreadedStreamBuffer;
using Worker = GfxDeviceWorker;

// Replays draws without vertex data, stereo settings, pass hints and view data on the real device.
// Handlers read a run of 32-bit words whose length is fixed by the command, restore the sign where
// the device expects a signed value, and forward them. View data is the exception: a count decides
// whether further arrays follow in the stream.
GfxDevice& Device(Worker& worker) { return *worker.GetRealDevice(); }
// The stream stores these values as unsigned words; a recorded -1 travels as 0xFFFFFFFF and comes
// back as -1.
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
    // Five words are read, and only the second, v[1], stays unsigned.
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
    // The command and the device method have different names; the three words keep their recorded
    // order.
    Device(worker).SetLateLatchMatrices(Signed(v[0]), Signed(v[1]), Signed(v[2]));
    return 0;
}
int SetStereoInstanceMultiplier(Worker& worker, Stream& stream)
{
    Device(worker).SetInstanceMultiplier(Signed(ReadGfxRecord<GfxCmdValue>(stream).value));
    return 0;
}

// One handler for hints that carry a single signed value. The device method is a template
// argument, so each table row gets its own plain function.
template<void (GfxDevice::*Operation)(int32_t)>
int ReplayHint(Worker& worker, Stream& stream)
{
    (Device(worker).*Operation)(Signed(ReadGfxRecord<GfxCmdValue>(stream).value));
    return 0;
}
int SetValuePair(Worker& worker, Stream& stream)
{
    const uint32_t* v = ReadGfxArray<uint32_t>(stream, 2);
    // The words are swapped on purpose of the call's parameter order: the second recorded word is
    // passed first.
    Device(worker).SetValuePair(Signed(v[1]), Signed(v[0]));
    return 0;
}
int SetMatrixPair(Worker& worker, Stream& stream)
{
    // Passes a pointer to two consecutive matrices in the stream, valid only for the duration of
    // the call.
    Device(worker).SetMatrixPair(ReadGfxArray<Matrix4x4f>(stream, 2));
    return 0;
}
int SetViewDataArrays(Worker& worker, Stream& stream)
{
    const int32_t count = Signed(ReadGfxRecord<GfxCmdValue>(stream).value);
    GfxViewDataArrays arrays;
    // Storage for the read below, declared outside the branch so that it still exists when the
    // device receives the arrays.
    std::vector<GfxViewDataItem> items;
    std::vector<uint32_t> indices;
    // With a count of 0 or less nothing more was recorded, and the device gets default-constructed
    // arrays.
    if (count > 0)
        ReadGfxViewDataArrays(stream, arrays, items, indices);
    Device(worker).SetViewDataArrays(count, arrays);
    return 0;
}

// The four ReplayHint rows differ only in the device method they call.
constexpr GfxReplayEntry kProceduralEntries[] = {
    {kGfxCmd_DrawNullGeometry, DrawNullGeometry},
    {kGfxCmd_DrawNullGeometryIndirect, DrawNullGeometryIndirect},
    {kGfxCmd_DrawIndexedNullGeometry, DrawIndexedNullGeometry},
    {kGfxCmd_DrawIndexedNullGeometryIndirect, DrawIndexedNullGeometryIndirect},
    {kGfxCmd_SetSinglePassStereo, SetSinglePassStereo},
    {kGfxCmd_SetXRViewParameters, SetXRViewParameters},
    {kGfxCmd_SetStereoInstanceMultiplier, SetStereoInstanceMultiplier},
    {kGfxCmd_SetPassHint, ReplayHint<&GfxDevice::SetPassHint>},
    {kGfxCmd_SetEyePassFlag, ReplayHint<&GfxDevice::SetEyePassFlag>},
    {kGfxCmd_SetSecondaryHint, ReplayHint<&GfxDevice::SetSecondaryHint>},
    {kGfxCmd_SetTertiaryHint, ReplayHint<&GfxDevice::SetTertiaryHint>},
    {kGfxCmd_SetValuePair, SetValuePair},
    {kGfxCmd_SetMatrixPair, SetMatrixPair},
    {kGfxCmd_SetViewDataArrays, SetViewDataArrays},
};
}  // namespace

GfxReplayEntries GetGfxProceduralReplayEntries() { return {kProceduralEntries, sizeof(kProceduralEntries) / sizeof(kProceduralEntries[0])}; }
