#pragma once

#include <cstdint>

#include "graphics/textures/Texture.h"

// Creation flags shared by the array, volume and cube-array textures.
enum FlatTextureCreationFlags : uint32_t
{
    kFlatTextureMipChain = 0x1,       // a mip count of 0 or less asks for the full chain
    kFlatTextureNative = 0x100,       // wraps a device texture; no CPU copy
    kFlatTextureSkipDeviceCheck = 0x200, // no device-support test and no upper size limits
};

// The common ground of the textures that keep every element of their pixels in one
// flat CPU block of their own (2D arrays, volumes, cube arrays): the block, its device
// copy, readability and the unload and reload rules. Not a registered class: each
// concrete texture derives from Texture as far as the type registry knows.
class FlatTexture : public Texture
{
public:
    // Named here because the class is not registered: the inherited name would be
    // Texture's own base, and the calls through it would skip Texture's clean-up.
    using Super = Texture;

    explicit FlatTexture(MemLabelId label);
    ~FlatTexture() override;

    void CleanupBeforeDestroy() override;
    void Reset() override;
    void AwakeFromLoad(int32_t mode) override;
    void AfterSerializedRead() override;
    int64_t GetRuntimeMemorySize() const override;
    bool HasReloadableData() const override;
    bool IsReadable() const override { return m_IsReadable; }
    void UnloadFromDevice(bool force) override;
    void ReloadToDevice() override;
    bool ExtractImage(Image& destination, int32_t blitMode, bool fitMip, int32_t imageIndex) const override;
    GraphicsFormat GetGraphicsFormat() const override { return m_Format; }

    // Sides and element counts a read accepts where the device allows fewer.
    static constexpr int32_t kReadLimit = 2048;

    // Hands the CPU copy to the device; silently nothing when there is nothing to upload.
    virtual void UploadTextureData() = 0;
    virtual void UnloadFromGfxDevice();
    virtual void RebuildMipMaps() = 0;
    void Apply(bool updateMipmaps);
    // The managed Apply: optionally gives up the CPU copy for good, then applies.
    void ApplyFromScript(bool updateMipmaps, bool makeNoLongerReadable);

    const uint8_t* GetImageData() const { return m_ImageData; }
    uint8_t* GetImageData() { return m_ImageData; }
    uint64_t GetDataSize() const { return m_DataSize; }
    uint64_t GetDeviceMemorySize() const { return m_DeviceMemorySize; }
    // Bytes of one element (slice or face) with all its mips; 0 for a volume.
    uint64_t GetElementSize() const { return m_ElementSize; }
    bool IsMadeNonReadable() const { return m_MadeNonReadable; }

protected:
    // Managed creation in two halves around the kind's own InitTexture: a reset texture
    // of `type`, then, when `initialised`, bound to `managed` and awoken (else destroyed).
    static FlatTexture* NewForScript(const TypeInfo& type);
    static bool FinishScriptCreation(FlatTexture* texture, ScriptingObjectPtr managed, bool initialised);

    // Checks shared by every kind: the format range and what Metal cannot sample.
    bool ValidateCommonFormat(GraphicsFormat format, const char* kindName);
    bool CheckExtent(int32_t value, int32_t maximum, bool unlimited, const char* message);
    // A new block of `size` bytes filled with `fill`; false (nothing changed) when out of memory.
    bool ReplaceImageData(uint64_t size, uint8_t fill, uint64_t elementSize);
    void FreeImageData();
    // Rebuilds the mips of `elements` blocks of `width` x `height` x `depth` texels, one
    // element size apart, from their level 0: nothing without data or with one mip;
    // logs `compressedError` for a compressed format, whose mips cannot be rebuilt.
    void RebuildElementMipMaps(int64_t elements, int32_t width, int32_t height, int32_t depth, const char* compressedError);
    // The end of every upload: id, sampler, name, and the CPU copy dropped when not readable.
    void FinishUpload();
    // After a read: the format as this player samples it.
    void AdjustFormatAfterRead(bool storedAsLegacyFormat);
    // Validates what a read gave before any block is made for it. When the sizes, format,
    // mip count and byte counts describe each other, applies the element size from the
    // stored total, the block left for the read to make as the bytes arrive; otherwise
    // logs and leaves the texture without data (false).
    bool AcceptReadDescription(const char* kindName, bool sizesFit, uint64_t expectedSize, uint32_t storedDataSize, uint64_t imageDataSize,
                               uint64_t elementCount);
    void ReallocateImageData(uint64_t dataSize, uint64_t totalSize, uint64_t elementCount);
    // Grows the block of the texture `texture` as a read's bytes arrive (GrowReadStorage).
    static uint8_t* GrowReadImage(void* texture, size_t end, size_t size);
    void SetTexelSizeFor(int32_t width, int32_t height);
    static int32_t ChooseMipCount(int32_t fullCount, int32_t requested, bool capOnly);

    // The fields after a kind's own description. A read calls `acceptRead` (stored data
    // size, inline byte count), which applies and checks the description, before the bytes.
    template<class TransferFunction, class AcceptRead>
    void TransferImageTail(TransferFunction& transfer, AcceptRead acceptRead);
    // The fields before a kind's own description; the format is applied by the read's acceptance.
    template<class TransferFunction>
    void TransferColorSpaceAndFormat(TransferFunction& transfer, GraphicsFormat& format);

    GraphicsFormat m_Format = kGraphicsFormatNone;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    uint8_t* m_ImageData = nullptr;
    uint64_t m_DataSize = 0;
    uint64_t m_DeviceMemorySize = 0;
    uint64_t m_ElementSize = 0;
    bool m_IsReadable = true;
    bool m_MadeNonReadable = false;

private:
    bool ReadDescriptionFits(const char* kindName, bool sizesFit, uint64_t expectedSize, uint32_t storedDataSize, uint64_t imageDataSize) const;
};
