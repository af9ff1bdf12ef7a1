#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/textures/ISharedTextureData.h"
#include "graphics/textures/image/ImageReference.h"

// The CPU copy of a 2D texture's or cubemap's pixels: every image with all its
// mip levels in one buffer, image i at i * image size, levels back to back. It is
// shared with uploads still waiting for the render thread, so a store whose
// reference count is above 1 is never changed: its texture copies it first.
// Crunch-compressed formats hold one Crunch container per image and are unpacked
// before their pixels are read. A shared device object first, so the device can
// drop an upload's reference after the upload read the bytes.
class SharedTextureData final : public SharedObject, public ISharedTextureData
{
public:
    // Reference count 1; with `allocate` the buffer holds imageSize * imageCount bytes,
    // filled with 0xCD when `fill` is also set.
    SharedTextureData(MemLabelId label, int32_t width, int32_t height, TextureFormat format, uint64_t imageSize, int32_t imageCount,
                      int32_t mipCount, bool allocate, bool fill);
    // An empty description without bytes: the target of a Crunch unpack.
    explicit SharedTextureData(MemLabelId label);
    // A private copy with its own reference count of 1.
    SharedTextureData* Clone() const;

    static SharedTextureData* Create(MemLabelId label, int32_t width, int32_t height, TextureFormat format, uint64_t imageSize,
                                     int32_t imageCount, int32_t mipCount, bool allocate, bool fill);

    uint8_t* GetDataMutable(uint64_t offset = 0) override { return m_Bytes.empty() ? nullptr : m_Bytes.data() + offset; }
    const uint8_t* GetData(uint64_t offset = 0) const override { return m_Bytes.empty() ? nullptr : m_Bytes.data() + offset; }
    uint64_t GetDataSize() const { return m_Bytes.size(); }
    // The buffer of a store made without bytes, for a read to fill.
    dynamic_array<uint8_t>& GetBytesToRead() { return m_Bytes; }
    int32_t GetWidth() const override { return m_Width; }
    int32_t GetHeight() const override { return m_Height; }
    TextureFormat GetTextureFormat() const override { return m_Format; }
    GraphicsFormat GetGraphicsFormat(int32_t colorSpace) const override;
    uint64_t GetImageSize() const override { return m_ImageSize; }
    int32_t GetImageCount() const override { return m_ImageCount; }
    bool HasMipMap() const override { return m_MipCount > 1; }
    int32_t GetMipCount() const override { return m_MipCount; }
    uint64_t GetTopLevelSize() const override { return GetLevelSize(m_Width, m_Height); }
    uint64_t GetLevelSize(int32_t width, int32_t height) const override { return GetLevelSizeForFormat(width, height, m_Format); }
    uint64_t GetMipChainSizeForFormat(TextureFormat format) const override;
    // 0 when either side is 0.
    uint64_t GetLevelSizeForFormat(int32_t width, int32_t height, TextureFormat format) const override;

    // Whether the bytes hold image `image` and its first `levelCount` levels as the
    // size and format describe them; raw data under the Crunch flag and data already in
    // the device's layout keep sizes of their own.
    bool HoldsLevels(int32_t image, int32_t levelCount) const;
    // A view of one uncompressed level; false without bytes, for block formats and
    // for a level the bytes do not hold.
    bool GetImageReference(int32_t image, int32_t mip, ImageReference& out) const;
    // Copies one level (the whole image's best fit with `fitMip`) into `destination`:
    // mode 0 copies and replicates the edges past the level, 1 and 2 scale.
    bool ExtractImage(const ImageReference& destination, int32_t blitMode, bool fitMip, int32_t imageIndex) const;
    // The same from level `mip` (the last level past the chain), scaled to `destination` by the blit mode.
    bool ExtractLevel(const ImageReference& destination, int32_t blitMode, int32_t mip, int32_t imageIndex) const;
    // Fills this empty store with the unpacked blocks of a Crunch store.
    bool DecompressCrunch(const SharedTextureData& source);

private:
    ~SharedTextureData() override = default;

    dynamic_array<uint8_t> m_Bytes;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    TextureFormat m_Format = 0;
    uint64_t m_ImageSize = 0;
    int32_t m_ImageCount = 0;
    int32_t m_MipCount = 0;
};

bool IsCrunchTextureFormat(TextureFormat format);

// Unpacks Crunch data (one container per image, `size` bytes in all) from level
// `firstMip` on into `out`; `size` and `format` become the unpacked byte count and
// block format. False, with the error logged, when the data cannot be unpacked or
// its levels do not fit the description.
bool UnpackCrunchTextureData(const uint8_t* data, uint64_t& size, TextureFormat& format, int32_t mipCount, int32_t width, int32_t height,
                             int32_t imageCount, int32_t firstMip, dynamic_array<uint8_t>& out);
