// The asynchronous texture upload path: a loading thread makes the job, the
// texture and its contents (shared textures may be filled off the device's
// thread); only the registration runs on the device's thread.

#include <cstring>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalTextureUploads.h"

namespace
{
constexpr size_t kJobDataBytes = 16;
}  // namespace

bool GfxDeviceMetal::CreateTexture2D(TextureID texture, int32_t dimension, int32_t width, int32_t height, GraphicsFormat format,
                                     int32_t mipCount, uint32_t flags, uint8_t* outFlags)
{
    (void)width, (void)height, (void)mipCount, (void)flags;
    // Nothing is made here: the texture comes with its data in PrepareTextureUpload.
    if ((dimension != kTexDim2D && dimension != kTexDimCube) || GetGraphicsCaps().GetCompatibleFormatForUsage(format, kUsageSample) != format)
        return false;
    outFlags[0] = GetTextureVersion(texture, ~uint64_t(0)) != nullptr ? 1 : 0;
    outFlags[1] = 1;
    outFlags[2] = 1;
    return true;
}

TextureUploadJob* GfxDeviceMetal::UploadTexture(TextureID texture, int32_t dimension, const void* data, size_t size, int32_t width,
                                                int32_t height, GraphicsFormat format, int32_t mipCount, uint32_t flags)
{
    TextureUploadJob* job = VISTREL_NEW(TextureUploadJob, MemLabelId::Default)();
    job->id = texture;
    job->data = static_cast<const uint8_t*>(data);
    job->dataSize = size;
    // Cube faces split the data evenly, as in UploadTextureCube.
    job->sliceSize = dimension == kTexDimCube ? size / 6 : 0;
    job->width = width;
    job->height = height;
    job->mipCount = mipCount;
    job->dimension = dimension;
    job->sourceFormat = format;
    job->flags = flags;
    return job;
}

bool GfxDeviceMetal::PrepareTextureUpload(TextureUploadJob& job, void** jobData)
{
    *jobData = VISTREL_MALLOC_ALIGNED(MemLabelId::Default, kJobDataBytes, 16);
    std::memset(*jobData, 0, kJobDataBytes);
    // As in the synchronous upload: without data only an asked-for empty texture
    // is made, not one of zeros that would take the id's place, and an empty
    // texture asked for with data is none at all.
    const bool emptyAskedFor = (job.flags & kUploadCreateEmptyWithoutData) != 0;
    if (m_MetalDevice != nullptr && (job.data != nullptr) != emptyAskedFor &&
        CreateTextureForUpload(*m_MetalDevice, job, GetCurrentMetalUploadTarget()))
        return true;
    ReleaseTextureUploadData(*jobData);
    *jobData = nullptr;
    return false;
}

void GfxDeviceMetal::ExecuteTextureUpload(TextureUploadJob& job, void* jobData)
{
    (void)jobData;
    // Data that cannot be converted leaves no texture of zeros for the id.
    if (job.texture != nullptr && job.data != nullptr && !UploadTextureData(job))
    {
        job.texture = nullptr;
        job.created = false;
    }
}

void GfxDeviceMetal::ReleaseTextureUploadData(void* jobData)
{
    if (jobData != nullptr)
        VISTREL_FREE(MemLabelId::Default, jobData);
}

void GfxDeviceMetal::FinishTextureUpload(TextureUploadJob* job)
{
    if (job == nullptr)
        return;
    // An empty texture is only for an id that has none; the check waits for the
    // device's thread, which owns the table.
    if (job->created && job->data == nullptr && GetLiveTextureVersion(job->id, GetVersionCounter()) != nullptr)
    {
        job->texture = nullptr;
        job->created = false;
    }
    if (job->texture != nullptr)
        FinishTextureCreation(m_Context, *job, GetCurrentMetalUploadTarget());
    if (job->created)
        if (TextureMetal* record = GetOrCreateTextureVersion(job->id, kTextureVersionReplaceObject, GetVersionCounter()))
            SetTextureObject(*record, job->texture);
    VISTREL_DELETE(job, MemLabelId::Default);
}
