#pragma once

#include <cstddef>
#include <cstdint>

#include "core/utilities/GUID.h"
#include "graphics/textures/Texture.h"
#include "graphics/textures/TextureFormat.h"

class SharedTextureData;
struct ColorRGBA;
struct ColorRGBA32;
struct PixelLevel;
struct TextureDataUploadDesc;

// Result codes of the block pixel operations.
enum Texture2DPixelResult : int32_t
{
    kPixelResultSuccess = 0,
    kPixelResultNotReadable = 1,
    kPixelResultSourceTooSmall = 2,
    kPixelResultOutOfBounds = 3,
    kPixelResultInvalidArgument = 4,
    kPixelResultUnsupportedFormat = 5,
    kPixelResultInvalidMip = 6,
    kPixelResultInvalidImage = 8,
    kPixelResultCrunched = 10,
    kPixelResultNativeTexture = 14,
};

// Creation flags of a 2D texture.
enum Texture2DCreationFlags : uint32_t
{
    kTextureCreateMipChain = 0x1,        // a mip count of 0 or less asks for the full chain
    kTextureCreateNoFill = 0x4,          // the new store is not filled with 0xCD
    kTextureCreateKeepDevice = 0x8,      // re-initialising drops only the store
    kTextureCreateNoStore = 0x10,        // no CPU copy of the pixels
    kTextureCreateUploadFlag = 0x20,     // handed to the device upload
    kTextureCreateCrunched = 0x40,       // Crunch-compressed data
    kTextureCreateOwnLabel = 0x80,       // the store takes the texture's own memory label
    kTextureCreateNativeTexture = 0x100, // wraps a texture the device was given
};

// A two-dimensional texture with an optional CPU copy of its pixels (its store).
class Texture2D : public Texture
{
    VISTREL_CLASS(Texture2D, Texture)
    VISTREL_DECLARE_TRANSFER
public:
    explicit Texture2D(MemLabelId label);
    ~Texture2D() override;

    void CleanupBeforeDestroy() override;
    // Uploads the store after a load or a creation from code, unless the mode skips the
    // device (0x20) or a streamed load delivers the pixels instead.
    void AwakeFromLoad(int32_t mode) override;
    // Starts the read of streamed pixels, without the top mips the streaming manager
    // or the texture limit leave out.
    void AfterSerializedRead() override;
    // Registers with the streaming manager; with streamed pixels, waits for their load
    // and drops the store.
    bool WaitForAsyncLoad() override;
    void Reset() override;
    int64_t GetRuntimeMemorySize() const override;

    bool IsNonPowerOfTwoAllowed() const override;
    bool HasReloadableData() const override;
    int32_t GetImageWidth() const override { return m_Width; }
    int32_t GetImageHeight() const override { return m_Height; }
    int32_t GetScriptWidth() const override { return m_OriginalWidth > 0 ? m_OriginalWidth : m_Width; }
    int32_t GetScriptHeight() const override { return m_OriginalHeight > 0 ? m_OriginalHeight : m_Height; }
    int32_t GetDimension() const override { return m_Dimension; }
    bool IsReadable() const override { return m_IsReadable; }
    int32_t GetMipSkipForTextureLimit() const override;
    bool IgnoresMasterTextureLimit() const override { return m_IgnoreMasterTextureLimit; }
    void SetIgnoreMasterTextureLimit(bool ignore) override { m_IgnoreMasterTextureLimit = ignore; }
    void UnloadFromDevice(bool force) override;
    void ReloadToDevice() override;
    bool ExtractImage(Image& destination, int32_t blitMode, bool fitMip, int32_t imageIndex) const override;
    GraphicsFormat GetGraphicsFormat() const override;

    // Hands the store to the device (without its pixels with `noData`); a texture that
    // is not readable drops its store, whose bytes live until the device is done with them.
    // 2D textures ignore the mip level hint.
    virtual void UploadTexture(int32_t mipLevelHint, bool noData);
    void UploadToDevice() { UploadTexture(0, false); }
    virtual void RebuildMipMaps();
    void RebuildMipMapsAndUpload();
    // The managed Apply: refreshes the device copy, with mips rebuilt first when asked.
    void Apply(bool updateMipmaps, bool makeNoLongerReadable);
    // The managed Compress: ETC2 (ETC RGB or RGBA32 where the device lacks it) in place.
    // The quality flag does not change the result.
    void Compress(bool highQuality);
    // Puts an image of the texture's size and format into the device texture of a
    // texture without a store; false when refused.
    bool UploadImageDirect(const ImageReference& image, uint32_t uploadFlags);
    void ApplySamplerSettings() override;
    // Decodes a PNG or JPEG file into the texture and uploads it; false (the texture then
    // holds a placeholder) when the data cannot be decoded.
    bool LoadImage(const uint8_t* data, size_t size, bool compress, bool markNonReadable);
    // −1 (not set) answers 5.
    virtual TextureFormat GetTextureFormat() const { return m_TextureFormat < 0 ? 5 : m_TextureFormat; }
    // Gives the texture a size and format, with every limit checked and reported.
    virtual bool InitTexture(int32_t width, int32_t height, TextureFormat format, uint32_t flags, int32_t imageCount, int32_t mipCount,
                             void* nativeTexture, int32_t dimension);

    bool InitWithGraphicsFormat(int32_t width, int32_t height, GraphicsFormat format, uint32_t flags, int32_t imageCount, int32_t mipCount,
                                void* nativeTexture, int32_t dimension);
    bool Reinitialize(int32_t width, int32_t height, GraphicsFormat format, uint32_t flags);

    // Script pixel access to one level of one image (a cubemap face). Single pixels log
    // and read white on failure; block operations return a Texture2DPixelResult.
    bool CheckReadableForPixelAccess() const;
    void SetPixel(int32_t image, int32_t mip, int32_t x, int32_t y, const ColorRGBA& color);
    ColorRGBA GetPixel(int32_t image, int32_t mip, int32_t x, int32_t y) const;
    ColorRGBA GetPixelBilinear(int32_t image, int32_t mip, float u, float v) const;
    int32_t SetPixels(int32_t x, int32_t y, int32_t width, int32_t height, int64_t colorCount, const ColorRGBA* colors, int32_t mip,
                      int32_t image);
    int32_t GetPixels(int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip, ColorRGBA* out, int32_t image) const;
    int32_t GetPixels32(int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip, ColorRGBA32* out, int32_t image) const;
    int32_t SetAllPixels32(int32_t mip, const ColorRGBA32* colors, int64_t count);
    int32_t SetBlockOfPixels32(int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip, const ColorRGBA32* colors);
    // One copy of the whole image 0; false when `size` is short of it.
    bool LoadRawTextureData(const void* data, int64_t size);
    int32_t SetPixelData(const void* data, int32_t mip, int32_t elementSize, int32_t elementCount, int32_t firstElement);
    // Copies a rectangle of the current render target into image `image`, mip 0.
    void ReadPixels(int32_t image, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height, int32_t destinationX,
                    int32_t destinationY, bool flip, bool rebuildMips);

    // Makes the store private to this texture before its bytes change.
    void UnshareTextureData();
    SharedTextureData* GetSharedTextureData() const { return m_TextureData; }
    uint8_t* GetImageDataPointer(int32_t image = 0);
    bool GetWritableImageReference(int32_t image, int32_t mip, ImageReference& out);
    void ReleaseTextureData();
    // The store only: the device texture, when there is one, stays.
    void ReleaseStore();
    void DestroyDeviceTexture();

    uint32_t GetCreationFlags() const { return m_CreationFlags; }
    bool IsPowerOfTwo() const { return m_IsPowerOfTwo; }
    bool IsPreProcessed() const { return m_IsPreProcessed; }
    bool IsMadeNonReadable() const { return m_MadeNonReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    // No CPU access from now on, and no reload when the texture limit changes.
    void MarkNonReadable() { m_IsReadable = false, m_MadeNonReadable = true; }
    void SetOriginalSize(int32_t width, int32_t height) { m_OriginalWidth = width, m_OriginalHeight = height; }

    // After a read: a new store for the description just read (image size, count and
    // mips), without bytes: the read makes them as they arrive.
    void RebuildTextureData();

    bool GetStreamingMipmaps() const { return m_StreamingMipmaps; }
    int32_t GetStreamingMipmapsPriority() const { return m_StreamingMipmapsPriority; }
    int32_t GetMipsStripped() const { return m_MipsStripped; }
    const GUID& GetOriginalAssetGuid() const { return m_OriginalAssetGuid; }
    void SetOriginalAssetGuid(const GUID& guid) { m_OriginalAssetGuid = guid; }
    // The streaming manager's index of this texture (−1: not registered).
    int32_t GetStreamingIndex() const { return m_StreamingIndex; }
    void SetStreamingIndex(int32_t index) { m_StreamingIndex = index; }
    // Asks for the chain without its top `mipsToSkip` levels to be loaded from the
    // streamed data; false when no load could start.
    bool RequestMipLevel(int32_t mipsToSkip);
    int32_t GetImageCount() const { return m_ImageCount; }

    static constexpr int32_t kMaximumSide = 16384;
    // Managed creation: a reset texture with the size and format, bound to `managed`
    // and awoken when created; null (nothing left behind) when the size or format is refused.
    static Texture2D* CreateFromScript(ScriptingObjectPtr managed, int32_t width, int32_t height, int32_t mipCount, GraphicsFormat format,
                                       uint32_t flags, void* nativeTexture);

private:
    MemLabelId StoreLabel(uint32_t creationFlags) const;
    void RegisterWithStreaming();
    void UnregisterFromStreaming();
    // Pixels a script gave replace those in the data file: a running load of the file
    // uploads first, and the streaming manager reads no more of its mips.
    void LeaveStreamedFile();
    // Validates what a read gave (with the mip count as stored) before any store is made
    // for it; false (logged) for sizes, formats and byte counts that do not describe each other,
    // and false without a message for the empty description a texture without a store writes.
    bool ReadDescriptionFits(int32_t storedMipCount, uint64_t imageDataSize, bool streamed);
    void SwapImageBytesAfterRead();
    TextureFormat GetStoreFormat() const;
    bool IsNativeTexture() const { return (m_CreationFlags & kTextureCreateNativeTexture) != 0; }
    bool IsCrunchStore() const;
    // The level as stored (linear format); false without bytes.
    bool GetPixelLevel(int32_t image, int32_t mip, PixelLevel& out) const;
    // The checks common to the single-pixel operations; false after logging.
    bool CheckPixelCall(const char* operation, int32_t image, int32_t mip) const;
    int32_t CheckBlockCall(int32_t mip, int32_t image) const;
    // The checks of the block reads; −1 when `level` is ready to read.
    int32_t PrepareBlockRead(int32_t width, int32_t height, int32_t mip, int32_t image, PixelLevel& level) const;
    int32_t CheckPixels32Call(int32_t mip) const;
    bool GetWritableRGBA32Level(int32_t mip, ImageReference& level);
    void FillUploadDesc(TextureDataUploadDesc& desc, uint32_t uploadFlags) const;
    uint32_t UploadFlags(bool noData) const;

    bool InitTextureInternal(int32_t width, int32_t height, TextureFormat format, uint64_t imageSize, uint32_t flags, int32_t imageCount,
                             int32_t mipCount, int32_t dimension);
    void RegisterNativeTexture(void* nativeTexture, int32_t dimension, GraphicsFormat format, int32_t width, int32_t height);

    SharedTextureData* m_TextureData = nullptr;
    int32_t m_Dimension = 0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    TextureFormat m_TextureFormat = -1;
    uint64_t m_CompleteImageSize = 0;
    int32_t m_ImageCount = 0;
    int32_t m_OriginalWidth = 0;
    int32_t m_OriginalHeight = 0;
    uint32_t m_CreationFlags = 0;
    bool m_IsPowerOfTwo = true;
    bool m_IsReadable = true;
    bool m_IsPreProcessed = false;
    bool m_StreamingMipmaps = false;
    int32_t m_StreamingMipmapsPriority = 0;
    bool m_MadeNonReadable = false;
    int32_t m_StreamingIndex = -1;
    bool m_IgnoreMasterTextureLimit = false;
    int32_t m_MipsStripped = 0;
    GUID m_OriginalAssetGuid;
};

// Texture sizes the device can take: rounded up to whole blocks and, where the
// device lacks full non-power-of-two support and `roundToPowerOfTwo` is set, to a power of two.
int32_t AlignTextureSize(int32_t size, bool roundToPowerOfTwo, TextureFormat format);
bool MipmapsAllowedForSize(int32_t width, int32_t height, uint32_t flags, int32_t mipCount);
bool CanUseNPOTMipmaps(bool hasMips);
// Levels of a chain down to 1x1 from the larger side; 1 for an empty size.
int32_t FullMipCountForSize(int32_t width, int32_t height);
