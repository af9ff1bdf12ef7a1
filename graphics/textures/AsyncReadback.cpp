// The readback buffer: request checks, destination memory and the device record.

#include "graphics/textures/AsyncReadback.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/textures/Texture.h"
#include "graphics/textures/TextureCopy.h"
#include "graphics/textures/image/PixelAccess.h"

bool IsAsyncReadbackFormatSupported(GraphicsFormat format)
{
    return IsBlitReadable(format);
}

namespace
{
// A level the texture cannot have is 1 long: the request checks refuse its index.
uint32_t LevelSide(int32_t size, int32_t mip) { return uint32_t(GetMipLevelSide(size, mip)); }

// The depth of a level as requests address it: slices of a volume, else elements.
uint32_t LevelDepth(const Texture& texture, int32_t mip)
{
    // A volume loses slices with each level, an array keeps its elements: 16 slices leave 4 at mip
    // 2, while 16 array elements stay 16.
    return texture.GetDimension() == 3 ? LevelSide(texture.GetElementCount(), mip) : uint32_t(texture.GetElementCount());
}

bool FormatRefused(GraphicsFormat format, const char* side)
{
    if (IsCompressedGraphicsFormat(format))
    {
        LogFormat(kLogError, "AsyncGPUReadback - The %s format %s (%d) is a compressed format which is not supported by async read back", side,
                  GetGraphicsFormatString(format).c_str(), int32_t(format));
        return true;
    }
    return false;
}

bool FormatUnsupported(GraphicsFormat format, const char* side)
{
    if (IsAsyncReadbackFormatSupported(format))
        return false;
    LogFormat(kLogError, "AsyncGPUReadback - %s (%d) graphics format is not supported as %s for async read back",
              GetGraphicsFormatString(format).c_str(), int32_t(format), side);
    return true;
}

// The device's own check of a filled request against its source.
bool RequestFitsSource(const GfxAsyncReadbackRequest& r, uint32_t width, uint32_t height, uint32_t depth, int32_t mipCount)
{
    // Kind 0 must come with format 0 and any other kind with a real format, so a half-filled
    // request is refused.
    if (r.id == 0 || r.destination == nullptr || (r.kind == 0) != (r.format == 0) || IsCompressedGraphicsFormat(r.format) || r.mip >= mipCount)
        return false;
    const uint32_t levelDepth = r.kind == kAsyncReadbackTexture3D ? LevelSide(int32_t(depth), r.mip) : depth;
    return LevelSide(int32_t(width), r.mip) >= uint64_t(r.x) + uint32_t(r.width) && LevelSide(int32_t(height), r.mip) >= uint64_t(r.y) + uint32_t(r.height) &&
           levelDepth >= uint64_t(r.z) + uint32_t(r.depth);
}
}

// The manager sizes the destination with the result, then AsyncReadbackBuffer::RequestTexture
// validates again and compares it with the capacity. Zero is free to mean refusal, since empty
// regions are turned away before the size is computed.
uint32_t ValidateAsyncReadbackTextureRequest(const Texture* texture, int32_t mip, int32_t x, int32_t width, int32_t y, int32_t height, int32_t z,
                                             int32_t depth, GraphicsFormat format)
{
    if (texture == nullptr)
    {
        LogFormat(kLogError, "AsyncGPUReadback - Texture is NULL");
        return 0;
    }
    if (texture->GetTextureID() == 0)
    {
        LogFormat(kLogError, "AsyncGPUReadback - TextureID is invalid");
        return 0;
    }
    const GraphicsFormat source = GetCopyTextureGraphicsFormat(*texture);
    // The compressed test runs first on both formats so that such a format gets its own message;
    // the chain stops at the first failure, so only one message is logged.
    if (FormatRefused(source, "source") || FormatRefused(format, "destination") || FormatUnsupported(source, "source") ||
        FormatUnsupported(format, "destination"))
        return 0;
    if (mip < 0 || mip >= texture->GetMipmapCount())
    {
        LogFormat(kLogError, "AsyncGPUReadback - Invalid mipIndex: %u", uint32_t(mip));
        return 0;
    }
    if (width == 0 || height == 0 || depth == 0)
    {
        LogFormat(kLogError, "AsyncGPUReadback - width, height and depth cannot be 0");
        return 0;
    }
    // Bounds are those of the chosen level, not of the top one: a texture 256 wide is 64 wide at
    // mip 2, so x 60 with width 4 just fits, while width 8 would end at 68 and is refused.
    const uint32_t levelWidth = LevelSide(texture->GetImageWidth(), mip), levelHeight = LevelSide(texture->GetImageHeight(), mip);
    const uint32_t levelDepth = LevelDepth(*texture, mip);
    // Unsigned and in 64 bits: a negative argument is a huge one, and sums must not wrap.
    const bool outside = uint64_t(uint32_t(x)) + uint32_t(width) > levelWidth || uint64_t(uint32_t(y)) + uint32_t(height) > levelHeight ||
                         uint64_t(uint32_t(z)) + uint32_t(depth) > levelDepth;
    // A byte count beyond 32 bits cannot be described to the device either.
    const uint64_t bytes = outside ? 0 : ComputeImageSizeWithDepth(width, height, depth, format);
    // A region inside the level can still be too big: 16384 by 16384 pixels of 16 bytes are
    // 4294967296 bytes, one more than UINT32_MAX.
    if (outside || bytes > UINT32_MAX)
    {
        LogFormat(kLogError, "AsyncGPUReadback - Out of bounds arguments - src offset:(%u,%u,%u) dst dim:(%u,%u,%u) src dim:(%u,%u,%u)", uint32_t(x),
                  uint32_t(y), uint32_t(z), uint32_t(width), uint32_t(height), uint32_t(depth), levelWidth, levelHeight, levelDepth);
        return 0;
    }
    return uint32_t(bytes);
}

uint32_t ValidateAsyncReadbackBufferRequest(uint32_t buffer, uint32_t bufferSize, uint32_t byteCount, uint32_t byteOffset)
{
    if (buffer == 0)
    {
        LogFormat(kLogError, "AsyncGPUReadback - GfxBufferID is invalid");
        return 0;
    }
    // The sum is taken in 64 bits: a count of 4294967288 at offset 16 would wrap to 8 in 32 bits
    // and seem to fit.
    if (byteCount == 0 || uint64_t(byteCount) + byteOffset > bufferSize)
    {
        LogFormat(kLogError, "AsyncGPUReadback - Out of bounds arguments - src offset:%u dst size:%u src size:%u", byteOffset, byteCount, bufferSize);
        return 0;
    }
    return byteCount;
}

void AsyncReadbackBuffer::Init(uint32_t capacity, MemLabelId label, void* destination)
{
    // A pooled buffer is initialised again for each request, so the previous record and heap block
    // go first. This must come before m_Label changes, because Release frees the old block under
    // the label it was allocated with.
    Release();
    m_Capacity = capacity;
    m_Label = label;
    // The caller's memory must hold at least capacity bytes and stays the caller's to free:
    // m_OwnsMemory remains false for it and for the inline area.
    if (destination != nullptr)
        m_Destination = destination;
    else if (capacity <= sizeof(m_Inline))
        m_Destination = m_Inline;
    else
    {
        m_Destination = VISTREL_MALLOC_ALIGNED(label, capacity, 16);
        m_OwnsMemory = true;
    }
    // Without a device m_Data stays null: GetStatus then reports idle, and both kinds of request
    // are refused.
    if (GfxDevice* device = GetGfxDevice())
        m_Data = device->CreateAsyncReadbackData();
}

namespace
{
bool CheckCapacity(const void* data, uint32_t bytes, uint32_t capacity)
{
    if (data == nullptr)
    {
        LogFormat(kLogError, "AsyncGPUReadback - Buffer has been disposed");
        return false;
    }
    if (capacity < bytes)
    {
        LogFormat(kLogError, "AsyncGPUReadback - Not enough space in the destination buffer: %u/%u", bytes, capacity);
        return false;
    }
    return true;
}
}

int32_t AsyncReadbackBuffer::RequestBuffer(uint32_t buffer, uint32_t bufferSize, uint32_t byteCount, uint32_t byteOffset)
{
    // Cleared before the checks, so that after a refusal GetRequest gives an empty request rather
    // than the previous one.
    m_Request = GfxAsyncReadbackRequest{};
    const uint32_t bytes = ValidateAsyncReadbackBufferRequest(buffer, bufferSize, byteCount, byteOffset);
    if (bytes == 0 || !CheckCapacity(m_Data, bytes, m_Capacity))
        return GfxAsyncReadbackData::kIdle;
    GfxAsyncReadbackRequest request;
    request.id = buffer;
    request.destination = m_Destination;
    request.kind = kAsyncReadbackBuffer;
    request.x = int32_t(byteOffset);
    request.width = int32_t(bytes);
    // The buffer is treated as a one-level image bufferSize wide, 1 high and 1 deep, so the bounds
    // test for textures also serves the byte range.
    if (!RequestFitsSource(request, bufferSize, 1, 1, 1))
        return GfxAsyncReadbackData::kIdle;
    m_Request = request;
    m_LayerSize = bytes;
    GetGfxDevice()->RequestAsyncReadback(m_Data, m_Request);
    return GetStatus();
}

int32_t AsyncReadbackBuffer::RequestTexture(const Texture& texture, int32_t mip, int32_t x, int32_t width, int32_t y, int32_t height, int32_t z,
                                            int32_t depth, GraphicsFormat format)
{
    m_Request = GfxAsyncReadbackRequest{};
    const uint32_t bytes = ValidateAsyncReadbackTextureRequest(&texture, mip, x, width, y, height, z, depth, format);
    if (bytes == 0)
        return GfxAsyncReadbackData::kIdle;
    if (m_Data == nullptr)
    {
        LogFormat(kLogError, "AsyncGPUReadback - Buffer has been disposed");
        return GfxAsyncReadbackData::kIdle;
    }
    const int32_t dimension = texture.GetDimension();
    // Keeps the kind computed below, dimension - 1, within 1 to 5, so a texture request never gets
    // kind 0, which must carry no format.
    if (dimension < 2 || dimension > 6)
    {
        LogFormat(kLogError, "AsyncGPUReadback - Invalid texture dimension: %d", dimension);
        return GfxAsyncReadbackData::kIdle;
    }
    if (!CheckCapacity(m_Data, bytes, m_Capacity))
        return GfxAsyncReadbackData::kIdle;
    GfxAsyncReadbackRequest request;
    request.id = texture.GetTextureID();
    request.destination = m_Destination;
    request.format = format;
    request.kind = dimension - 1;
    request.x = x, request.y = y, request.z = z;
    request.width = width, request.height = height, request.depth = depth;
    request.mip = mip;
    if (!RequestFitsSource(request, uint32_t(texture.GetImageWidth()), uint32_t(texture.GetImageHeight()), uint32_t(texture.GetElementCount()),
                           texture.GetMipmapCount()))
        return GfxAsyncReadbackData::kIdle;
    m_Request = request;
    // Bytes of one slice or element: 64 by 64 by 4 at 4 bytes a pixel is 65536 bytes, so 16384 a
    // layer. The depth cannot be 0 here, as validation refused it.
    m_LayerSize = bytes / uint32_t(depth);
    GetGfxDevice()->RequestAsyncReadback(m_Data, m_Request);
    return GetStatus();
}

// Reads a whole level in the texture's own copy format, so the capacity given to Init has to cover
// all its slices or elements.
int32_t AsyncReadbackBuffer::RequestTextureMip(const Texture& texture, int32_t mip)
{
    return RequestTexture(texture, mip, 0, int32_t(LevelSide(texture.GetImageWidth(), mip)), 0, int32_t(LevelSide(texture.GetImageHeight(), mip)), 0,
                          int32_t(LevelDepth(texture, mip)), GetCopyTextureGraphicsFormat(texture));
}

int32_t AsyncReadbackBuffer::Update(bool wait)
{
    if (m_Data == nullptr)
        return GfxAsyncReadbackData::kIdle;
    // A request that has ended is not passed to the device again, so repeated polling just returns
    // its final status.
    if (GetStatus() != GfxAsyncReadbackData::kPending)
        return GetStatus();
    if (GfxDevice* device = GetGfxDevice())
        device->UpdateAsyncReadback(m_Data, wait);
    return GetStatus();
}

void AsyncReadbackBuffer::Release()
{
    if (m_Data != nullptr)
    {
        GfxDevice* device = GetGfxDevice();
        if (device != nullptr)
        {
            // The device may still write to the destination while the request is pending, so it
            // has to finish before the record is deleted and the memory is freed or left to its
            // owner.
            if (GetStatus() == GfxAsyncReadbackData::kPending)
                device->UpdateAsyncReadback(m_Data, true);
            device->DeleteAsyncReadbackData(m_Data);
        }
        m_Data = nullptr;
    }
    if (m_OwnsMemory)
        VISTREL_FREE(m_Label, m_Destination);
    // With these resets a second Release does nothing more, which the destructor relies on after
    // an explicit call, and the buffer is ready for another Init.
    m_OwnsMemory = false;
    m_Destination = nullptr;
    m_Request = GfxAsyncReadbackRequest{};
    m_LayerSize = 0;
    m_Capacity = 0;
}
