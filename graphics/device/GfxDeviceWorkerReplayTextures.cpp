// The worker's side of the client's texture commands.
#include <vector>

#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxDeviceWorkerReplay.h"

namespace
{
using Stream = ThreadedStreamBuffer;
using Worker = GfxDeviceWorker;

// Dereferences the worker's device without a check, so the worker must hold a real device before a
// texture command is replayed.
GfxDevice& Device(Worker& worker) { return *worker.GetRealDevice(); }

int RegisterNativeTexture(Worker& worker, Stream& stream)
{
    const GfxCmdRegisterNativeTexture record = ReadGfxRecord<GfxCmdRegisterNativeTexture>(stream);
    Device(worker).RegisterNativeTexture(record.texture, record.native, record.dimension);
    return 0;
}
// Reads the same record type as RegisterNativeTexture; the only difference is that width, height
// and format are passed on here too.
int RegisterNativeTextureWithDesc(Worker& worker, Stream& stream)
{
    const GfxCmdRegisterNativeTexture record = ReadGfxRecord<GfxCmdRegisterNativeTexture>(stream);
    Device(worker).RegisterNativeTextureWithDesc(record.texture, record.native, record.dimension, record.width, record.height, record.format);
    return 0;
}
// The whole command is one value record, whose number is cast back to the texture ID.
// DeleteTexture reads its command the same way.
int UnregisterNativeTexture(Worker& worker, Stream& stream)
{
    Device(worker).UnregisterNativeTexture(static_cast<TextureID>(ReadGfxRecord<GfxCmdValue>(stream).value));
    return 0;
}
int DeleteTexture(Worker& worker, Stream& stream)
{
    Device(worker).DeleteTexture(static_cast<TextureID>(ReadGfxRecord<GfxCmdValue>(stream).value));
    return 0;
}

// Every upload: the record, then the data; the device sees the data in place or gathered.
template<void (*Upload)(GfxDevice&, const GfxCmdUploadTexture&, const void*)>
int UploadTexture(Worker& worker, Stream& stream)
{
    // Copied out of the stream because the fields are still needed after the data block has been
    // read.
    const GfxCmdUploadTexture record = ReadGfxRecord<GfxCmdUploadTexture>(stream);
    // Without data no block is read from the stream and the upload gets a null pointer, though
    // record.size is still passed on. With data, the worker's scratch memory is there for a block
    // that has to be gathered.
    Upload(Device(worker), record, record.hasData ? ReadGfxDataBlock(stream, record.size, worker.Scratch()) : nullptr);
    // Must stay after the upload: the data may still lie in the stream's own memory while the
    // device reads it.
    stream.ReleaseReads();
    return 0;
}
// The meaning of values[] depends on the command. Here slot 2 is the format, while the sub-data
// upload has it in slot 4 and the cube upload in slot 1. A change to the recording order must be
// matched in the adapter for that command.
void Upload2D(GfxDevice& device, const GfxCmdUploadTexture& r, const void* data)
{
    device.UploadTexture2D(r.texture, r.dimension, data, r.size, r.values[0], r.values[1], static_cast<GraphicsFormat>(r.values[2]), r.values[3],
                           r.flags);
}
// Passes no flags, unlike the other upload adapters, and uses five value slots.
void UploadSubData2D(GfxDevice& device, const GfxCmdUploadTexture& r, const void* data)
{
    device.UploadTextureSubData2DFromBuffer(r.texture, data, r.size, r.dimension, r.values[0], r.values[1], r.values[2], r.values[3],
                                            static_cast<GraphicsFormat>(r.values[4]));
}
void UploadCube(GfxDevice& device, const GfxCmdUploadTexture& r, const void* data)
{
    device.UploadTextureCube(r.texture, data, r.size, r.values[0], static_cast<GraphicsFormat>(r.values[1]), r.values[2], r.flags);
}
void Upload3D(GfxDevice& device, const GfxCmdUploadTexture& r, const void* data)
{
    device.UploadTexture3D(r.texture, data, r.size, r.values[0], r.values[1], r.values[2], static_cast<GraphicsFormat>(r.values[3]), r.values[4],
                           r.flags);
}
// Unpacks its slots exactly as Upload3D does, with the format in slot 3; only the device call
// differs.
void Upload2DArray(GfxDevice& device, const GfxCmdUploadTexture& r, const void* data)
{
    device.UploadTexture2DArray(r.texture, data, r.size, r.values[0], r.values[1], r.values[2], static_cast<GraphicsFormat>(r.values[3]),
                                r.values[4], r.flags);
}
void UploadCubeArray(GfxDevice& device, const GfxCmdUploadTexture& r, const void* data)
{
    device.UploadTextureCubeArray(r.texture, data, r.size, r.values[0], r.values[1], static_cast<GraphicsFormat>(r.values[2]), r.values[3],
                                  r.flags);
}

// The three copy commands share one record type and differ in how many values they use: 2 here, 6
// for an element and 12 for a region.
int CopyTexture(Worker& worker, Stream& stream)
{
    const int32_t* v = ReadGfxRecord<GfxCmdCopyTexture>(stream).values;
    Device(worker).CopyTexture(static_cast<TextureID>(v[0]), static_cast<TextureID>(v[1]));
    return 0;
}
// Each side takes three values, so the second texture ID is in slot 3.
int CopyTextureElement(Worker& worker, Stream& stream)
{
    const int32_t* v = ReadGfxRecord<GfxCmdCopyTexture>(stream).values;
    Device(worker).CopyTextureElement(static_cast<TextureID>(v[0]), v[1], v[2], static_cast<TextureID>(v[3]), v[4], v[5]);
    return 0;
}
// The first texture takes slots 0 to 6 and the second starts at slot 7, followed by its own four
// values.
int CopyTextureRegion(Worker& worker, Stream& stream)
{
    const int32_t* v = ReadGfxRecord<GfxCmdCopyTexture>(stream).values;
    Device(worker).CopyTextureRegion(static_cast<TextureID>(v[0]), v[1], v[2], v[3], v[4], v[5], v[6], static_cast<TextureID>(v[7]), v[8], v[9],
                                     v[10], v[11]);
    return 0;
}

int CreateSparseTexture(Worker& worker, Stream& stream)
{
    // The record carries a pointer through which the answer is returned, so that memory must stay
    // valid until completion is signalled.
    const GfxCmdCreateSparseTexture record = ReadGfxRecord<GfxCmdCreateSparseTexture>(stream);
    *record.result = Device(worker).CreateSparseTexture(record.texture, record.width, record.height, record.format, record.mipCount);
    // Signalled only after the result is stored; the other way round, a waiting thread could read
    // the result before it was written.
    worker.SignalCompletion();
    return 0;
}

// Reads two value records, the texture and the length, then the characters; this order has to
// match the recording side.
int SetTextureName(Worker& worker, Stream& stream)
{
    const auto texture = static_cast<TextureID>(ReadGfxRecord<GfxCmdValue>(stream).value);
    const uint32_t length = ReadGfxRecord<GfxCmdValue>(stream).value;
    // Taken from the stream before the check below, so a rejected name is still consumed and the
    // next command starts in the right place. The length counts the terminator: "sky" has length 4
    // and its zero at index 3.
    const char* name = ReadGfxArray<char>(stream, static_cast<int32_t>(length));
    // The terminator travels with the name; a damaged length never reads past the record.
    if (length != 0 && name[length - 1] == '\0')
        Device(worker).SetTextureName(texture, name);
    return 0;
}

// Pairs each command with its handler. The upload entries are instances of one template, each with
// its adapter fixed at compile time, so they share the reading and releasing steps.
constexpr GfxReplayEntry kTextureEntries[] = {
    {kGfxCmd_RegisterNativeTexture, RegisterNativeTexture},
    {kGfxCmd_RegisterNativeTextureWithDesc, RegisterNativeTextureWithDesc},
    {kGfxCmd_UnregisterNativeTexture, UnregisterNativeTexture},
    {kGfxCmd_UploadTexture2D, UploadTexture<Upload2D>},
    {kGfxCmd_UploadTextureSubData2D, UploadTexture<UploadSubData2D>},
    {kGfxCmd_UploadTextureCube, UploadTexture<UploadCube>},
    {kGfxCmd_UploadTexture3D, UploadTexture<Upload3D>},
    {kGfxCmd_UploadTexture2DArray, UploadTexture<Upload2DArray>},
    {kGfxCmd_UploadTextureCubeArray, UploadTexture<UploadCubeArray>},
    {kGfxCmd_DeleteTexture, DeleteTexture},
    {kGfxCmd_CreateSparseTexture, CreateSparseTexture},
    {kGfxCmd_CopyTexture, CopyTexture},
    {kGfxCmd_CopyTextureElement, CopyTextureElement},
    {kGfxCmd_CopyTextureRegion, CopyTextureRegion},
    {kGfxCmd_SetTextureName, SetTextureName},
};
}  // namespace

// The count is computed from the array, so a new entry is picked up without further change.
GfxReplayEntries GetGfxTextureReplayEntries() { return {kTextureEntries, sizeof(kTextureEntries) / sizeof(kTextureEntries[0])}; }
