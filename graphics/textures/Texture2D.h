#pragma once

#include <cstdint>

#include "graphics/textures/Texture.h"
#include "graphics/textures/TextureFormat.h"

class SharedTextureData;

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
public:
    explicit Texture2D(MemLabelId label);
    ~Texture2D() override;

    void CleanupBeforeDestroy() override;
    void Reset() override;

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

    // Uploads the store's pixels to the device at once.
    virtual void UploadTexture();
    // −1 (not set) answers 5.
    virtual TextureFormat GetTextureFormat() const { return m_TextureFormat < 0 ? 5 : m_TextureFormat; }
    // Gives the texture a size and format, with every limit checked and reported.
    virtual bool InitTexture(int32_t width, int32_t height, TextureFormat format, uint32_t flags, int32_t imageCount, int32_t mipCount,
                             void* nativeTexture, int32_t dimension);

    bool InitWithGraphicsFormat(int32_t width, int32_t height, GraphicsFormat format, uint32_t flags, int32_t imageCount, int32_t mipCount,
                                void* nativeTexture, int32_t dimension);
    bool Reinitialize(int32_t width, int32_t height, GraphicsFormat format, uint32_t flags);

    // Makes the store private to this texture before its bytes change.
    void UnshareTextureData();
    SharedTextureData* GetSharedTextureData() const { return m_TextureData; }
    uint8_t* GetImageDataPointer(int32_t image = 0);
    bool GetWritableImageReference(int32_t image, int32_t mip, ImageReference& out);
    void ReleaseTextureData();
    void DestroyDeviceTexture();

    uint32_t GetCreationFlags() const { return m_CreationFlags; }
    bool IsPowerOfTwo() const { return m_IsPowerOfTwo; }
    bool IsMadeNonReadable() const { return m_MadeNonReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    void SetOriginalSize(int32_t width, int32_t height) { m_OriginalWidth = width, m_OriginalHeight = height; }

    static int32_t CountMipmapsForSize(int32_t width, int32_t height, bool hasMips);

private:
    bool InitTextureInternal(int32_t width, int32_t height, TextureFormat format, uint64_t imageSize, uint32_t flags, int32_t imageCount,
                             int32_t mipCount, int32_t dimension);
    void RegisterNativeTexture(void* nativeTexture, int32_t dimension, uint32_t& flags, GraphicsFormat format, int32_t width, int32_t height);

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
    bool m_MadeNonReadable = false;
    bool m_IgnoreMasterTextureLimit = false;
};

// Texture sizes the device can take: rounded up to whole blocks and, where the
// device lacks full non-power-of-two support and `roundToPowerOfTwo` is set, to a power of two.
int32_t AlignTextureSize(int32_t size, bool roundToPowerOfTwo, TextureFormat format);
bool MipmapsAllowedForSize(int32_t width, int32_t height, uint32_t flags, int32_t mipCount);
bool CanUseNPOTMipmaps(bool hasMips);
