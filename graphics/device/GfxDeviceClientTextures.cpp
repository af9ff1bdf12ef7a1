// The device client's texture commands: registrations, uploads, deletion,
// copies, sparse textures and names. Texel data is always copied into the
// stream: the texture code sets bit 0 of the upload flags for its own purpose
// and frees its data after the call.

#include "core/log/Log.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"

// A call goes straight to the real device when nothing is being recorded, else into the stream for
// later replay. The recorded form carries native as a bare pointer, so the object behind it has to
// stay alive until the command has replayed, not just until this call returns.
void GfxDeviceClient::RegisterNativeTexture(TextureID texture, void* native, int32_t dimension)
{
    if (!m_Recording)
    {
        m_RealDevice->RegisterNativeTexture(texture, native, dimension);
        return;
    }
    BeginCommand(kGfxCmd_RegisterNativeTexture);
    // The zeros fill the width, height and format fields of a record shared with
    // RegisterNativeTextureWithDesc. They mean "not given", and only the command id tells the two
    // forms apart.
    WriteGfxRecord(*m_Stream, GfxCmdRegisterNativeTexture{texture, native, dimension, 0, 0, 0});
    Commit();
}

void GfxDeviceClient::RegisterNativeTextureWithDesc(TextureID texture, void* native, int32_t dimension, int32_t width, int32_t height,
                                                    GraphicsFormat format)
{
    if (!m_Recording)
    {
        m_RealDevice->RegisterNativeTextureWithDesc(texture, native, dimension, width, height, format);
        return;
    }
    BeginCommand(kGfxCmd_RegisterNativeTextureWithDesc);
    WriteGfxRecord(*m_Stream, GfxCmdRegisterNativeTexture{texture, native, dimension, width, height, format});
    Commit();
}

// Neither registering nor unregistering touches the upload records: those follow uploads and
// DeleteTexture alone.
void GfxDeviceClient::UnregisterNativeTexture(TextureID texture)
{
    if (!m_Recording)
    {
        m_RealDevice->UnregisterNativeTexture(texture);
        return;
    }
    BeginCommand(kGfxCmd_UnregisterNativeTexture);
    WriteGfxRecord(*m_Stream, GfxCmdValue{static_cast<uint32_t>(texture)});
    Commit();
}

// Writes one upload command: the record, then the texels if there are any. Returns false only when
// the data block cannot be sent, and then nothing has entered the stream. Null data is a valid
// upload without texels and returns true.
bool GfxDeviceClient::RecordTextureUpload(GfxCommandId id, const GfxCmdUploadTexture& record, const void* data)
{
    // Checked before BeginCommand, so that a refusal leaves no half-written command behind.
    // Without data no block is sent, so the size does not matter.
    if (data != nullptr && !CanSendGfxDataBlock(record.size, "Texture upload"))
        return false;
    MarkSingleUse();
    BeginCommand(id);
    GfxCmdUploadTexture written = record;
    // Set here from the pointer, whatever the caller put in the record (the callers pass 0), so
    // that it agrees with whether a block follows.
    written.hasData = data != nullptr;
    WriteGfxRecord(*m_Stream, written);
    // Commit belongs to the path without data; with data, writing the block is the command's last
    // step.
    if (data != nullptr)
        WriteGfxDataBlock(*m_Stream, data, record.size);
    else
        Commit();
    return true;
}

// Records an upload that defines a whole texture and notes at once whether it will be refused, so
// that IsTextureUploadRefused can answer before the replay. The operands' order matters: recording
// comes first and always runs, and the device is asked about the shape only if the command was
// written. Swapped, a shape the device refuses would never be recorded.
void GfxDeviceClient::RecordWholeTextureUpload(GfxCommandId id, const GfxCmdUploadTexture& record, const void* data,
                                               const TextureUploadShape& shape)
{
    // The refused upload still goes: the device logs why.
    NoteTextureUpload(record.texture, !RecordTextureUpload(id, record, data) || m_RealDevice->RefusesTextureUpload(shape));
}

void GfxDeviceClient::NoteDirectTextureUpload(TextureID texture, const TextureUploadShape& shape)
{
    // The render thread asks these records again once the window ends.
    if (m_Threaded)
        NoteTextureUpload(texture, m_RealDevice->RefusesTextureUpload(shape));
}

// Keeps a texture in at most one of the two sets. If texture 7 is refused and then uploaded well,
// it moves from the refused set to the uploaded one. If it is uploaded well and a later upload is
// refused, it stays uploaded and is not reported as refused.
void GfxDeviceClient::NoteTextureUpload(TextureID texture, bool refused)
{
    if (!refused)
    {
        m_UploadedTextures.insert(texture);
        m_RefusedTextures.erase(texture);
    }
    else if (m_UploadedTextures.count(texture) == 0)
        // A texture an earlier upload made stays on the device.
        m_RefusedTextures.insert(texture);
}

bool GfxDeviceClient::IsTextureUploadRefused(TextureID texture) const
{
    // A threaded client knows even while the main thread holds the device, which keeps no such records.
    if (!m_Threaded && !m_Recording)
        return m_RealDevice->IsTextureUploadRefused(texture);
    // A texture with no record, because it was never uploaded or has been deleted, counts as not
    // refused.
    return m_RefusedTextures.count(texture) != 0;
}

// The five-slot array in the record has no fixed meaning: each command id has its own order, which
// the replay must read alike, with unused slots at 0. Here a 256 by 128 texture with 9 mips gives
// {256, 128, format, 9, 0}.
void GfxDeviceClient::UploadTexture2D(TextureID texture, int32_t dimension, const void* data, size_t size, int32_t width, int32_t height,
                                      GraphicsFormat format, int32_t mipCount, uint32_t flags)
{
    // Built before the branch because both paths need it to note a refusal. It holds only whether
    // there is data, not the pointer.
    const TextureUploadShape shape{dimension, format, data != nullptr, size, width, height, 1, mipCount, flags};
    if (!m_Recording)
    {
        m_RealDevice->UploadTexture2D(texture, dimension, data, size, width, height, format, mipCount, flags);
        return NoteDirectTextureUpload(texture, shape);
    }
    RecordWholeTextureUpload(kGfxCmd_UploadTexture2D,
                             {texture, dimension, size, {width, height, static_cast<int32_t>(format), mipCount, 0}, flags, 0}, data, shape);
}

// The face size is stored once, so the format moves up to the second slot: faces of 64 with 7 mips
// give {64, format, 7, 0, 0}. The record's dimension stays 0, as the command id already says cube;
// the shape names it and repeats the face size as width and height.
void GfxDeviceClient::UploadTextureCube(TextureID texture, const void* data, size_t size, int32_t faceSize, GraphicsFormat format,
                                        int32_t mipCount, uint32_t flags)
{
    const TextureUploadShape shape{kTexDimCube, format, data != nullptr, size, faceSize, faceSize, 1, mipCount, flags};
    if (!m_Recording)
    {
        m_RealDevice->UploadTextureCube(texture, data, size, faceSize, format, mipCount, flags);
        return NoteDirectTextureUpload(texture, shape);
    }
    RecordWholeTextureUpload(kGfxCmd_UploadTextureCube,
                             {texture, 0, size, {faceSize, static_cast<int32_t>(format), mipCount, 0, 0}, flags, 0}, data, shape);
}

void GfxDeviceClient::UploadTexture3D(TextureID texture, const void* data, size_t size, int32_t width, int32_t height, int32_t depth,
                                      GraphicsFormat format, int32_t mipCount, uint32_t flags)
{
    const TextureUploadShape shape{kTexDim3D, format, data != nullptr, size, width, height, depth, mipCount, flags};
    if (!m_Recording)
    {
        m_RealDevice->UploadTexture3D(texture, data, size, width, height, depth, format, mipCount, flags);
        return NoteDirectTextureUpload(texture, shape);
    }
    RecordWholeTextureUpload(kGfxCmd_UploadTexture3D,
                             {texture, 0, size, {width, height, depth, static_cast<int32_t>(format), mipCount}, flags, 0}, data, shape);
}

// The slots are laid out as for a 3D texture, so only the command id and the shape's dimension
// keep the two apart.
void GfxDeviceClient::UploadTexture2DArray(TextureID texture, const void* data, size_t size, int32_t width, int32_t height, int32_t depth,
                                           GraphicsFormat format, int32_t mipCount, uint32_t flags)
{
    const TextureUploadShape shape{kTexDim2DArray, format, data != nullptr, size, width, height, depth, mipCount, flags};
    if (!m_Recording)
    {
        m_RealDevice->UploadTexture2DArray(texture, data, size, width, height, depth, format, mipCount, flags);
        return NoteDirectTextureUpload(texture, shape);
    }
    RecordWholeTextureUpload(kGfxCmd_UploadTexture2DArray,
                             {texture, 0, size, {width, height, depth, static_cast<int32_t>(format), mipCount}, flags, 0}, data, shape);
}

// The count is in cubes, not faces, in the record and in the shape's depth alike: four cubes are
// passed as 4, not 24.
void GfxDeviceClient::UploadTextureCubeArray(TextureID texture, const void* data, size_t size, int32_t faceSize, int32_t cubeCount,
                                             GraphicsFormat format, int32_t mipCount, uint32_t flags)
{
    const TextureUploadShape shape{kTexDimCubeArray, format, data != nullptr, size, faceSize, faceSize, cubeCount, mipCount, flags};
    if (!m_Recording)
    {
        m_RealDevice->UploadTextureCubeArray(texture, data, size, faceSize, cubeCount, format, mipCount, flags);
        return NoteDirectTextureUpload(texture, shape);
    }
    RecordWholeTextureUpload(kGfxCmd_UploadTextureCubeArray,
                             {texture, 0, size, {faceSize, cubeCount, static_cast<int32_t>(format), mipCount, 0}, flags, 0}, data, shape);
}

void GfxDeviceClient::DeleteTexture(TextureID texture)
{
    // Forgotten on both paths, when the engine asks and not when the command replays, so that a
    // reused id starts afresh. If 7 stayed in the uploaded set, a refused first upload of a new
    // texture 7 would not be noted.
    m_UploadedTextures.erase(texture);
    m_RefusedTextures.erase(texture);
    if (!m_Recording)
    {
        m_RealDevice->DeleteTexture(texture);
        return;
    }
    MarkSingleUse();
    BeginCommand(kGfxCmd_DeleteTexture);
    WriteGfxRecord(*m_Stream, GfxCmdValue{static_cast<uint32_t>(texture)});
    Commit();
}

// The three copies share one record of plain integers, filled from the front: 2 values for a whole
// texture, 6 for an element, 12 for a region. The command id tells how many count and what each
// one means.
void GfxDeviceClient::RecordTextureCopy(GfxCommandId id, const GfxCmdCopyTexture& record)
{
    MarkSingleUse();
    BeginCommand(id);
    WriteGfxRecord(*m_Stream, record);
    Commit();
}

void GfxDeviceClient::CopyTexture(TextureID source, TextureID destination)
{
    if (!m_Recording)
    {
        m_RealDevice->CopyTexture(source, destination);
        return;
    }
    RecordTextureCopy(kGfxCmd_CopyTexture, {{static_cast<int32_t>(source), static_cast<int32_t>(destination)}});
}

void GfxDeviceClient::CopyTextureElement(TextureID source, int32_t sourceElement, int32_t sourceMip, TextureID destination,
                                         int32_t destinationElement, int32_t destinationMip)
{
    if (!m_Recording)
    {
        m_RealDevice->CopyTextureElement(source, sourceElement, sourceMip, destination, destinationElement, destinationMip);
        return;
    }
    RecordTextureCopy(kGfxCmd_CopyTextureElement, {{static_cast<int32_t>(source), sourceElement, sourceMip, static_cast<int32_t>(destination),
                                                    destinationElement, destinationMip}});
}

// One width and height serve both sides. The destination id comes after the source rectangle, at
// index 7, where an element copy has it at index 3, so the two layouts cannot be read by the same
// positions.
void GfxDeviceClient::CopyTextureRegion(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t x, int32_t y, int32_t width,
                                        int32_t height, TextureID destination, int32_t destinationElement, int32_t destinationMip,
                                        int32_t destinationX, int32_t destinationY)
{
    if (!m_Recording)
    {
        m_RealDevice->CopyTextureRegion(source, sourceElement, sourceMip, x, y, width, height, destination, destinationElement, destinationMip,
                                        destinationX, destinationY);
        return;
    }
    RecordTextureCopy(kGfxCmd_CopyTextureRegion, {{static_cast<int32_t>(source), sourceElement, sourceMip, x, y, width, height,
                                                   static_cast<int32_t>(destination), destinationElement, destinationMip, destinationX,
                                                   destinationY}});
}

// Changes part of an existing texture, so neither path notes the result in the upload records. The
// rectangle and format fill all five slots, which leaves none for the mip level.
void GfxDeviceClient::UploadTextureSubData2DFromBuffer(TextureID texture, const void* data, size_t size, int32_t mip, int32_t x, int32_t y,
                                                       int32_t width, int32_t height, GraphicsFormat format)
{
    if (!m_Recording)
        return m_RealDevice->UploadTextureSubData2DFromBuffer(texture, data, size, mip, x, y, width, height, format);
    // The mip level travels in the dimension's place.
    RecordTextureUpload(kGfxCmd_UploadTextureSubData2D, {texture, mip, size, {x, y, width, height, static_cast<int32_t>(format)}, 0, 0}, data);
}

// The caller needs the tile size at once: the render thread answers before the call returns.
SparseTileSize GfxDeviceClient::CreateSparseTexture(TextureID texture, int32_t width, int32_t height, GraphicsFormat format, int32_t mipCount)
{
    if (!m_Recording)
        return m_RealDevice->CreateSparseTexture(texture, width, height, format, mipCount);
    // Also the answer when a display list is being recorded: one by one, so a caller that divides
    // by the tile size does not divide by zero.
    SparseTileSize result{1, 1};
    // A list replays after this call has returned, when nobody waits for the answer.
    if (m_RecordingDepth != 0)
    {
        LogFormat(kLogError, "CreateSparseTexture cannot be recorded in a display list.");
        return result;
    }
    BeginCommand(kGfxCmd_CreateSparseTexture);
    // The record holds the address of a local variable. That works only because CommitAndWait
    // keeps this call from returning until the answer is written; after a plain Commit the render
    // thread would write into a dead stack frame.
    WriteGfxRecord(*m_Stream, GfxCmdCreateSparseTexture{texture, width, height, format, mipCount, &result});
    CommitAndWait();
    return result;
}

void GfxDeviceClient::SetTextureName(TextureID texture, const char* name)
{
    if (!m_Recording)
    {
        m_RealDevice->SetTextureName(texture, name);
        return;
    }
    MarkSingleUse();
    BeginCommand(kGfxCmd_SetTextureName);
    WriteGfxRecord(*m_Stream, GfxCmdValue{static_cast<uint32_t>(texture)});
    // The string is the command's last part, so no Commit follows, as with an upload that carries
    // data.
    WriteGfxString(*m_Stream, name);
}
