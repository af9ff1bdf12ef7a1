#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "files/serialization/StreamingInfo.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/TextureSettings.h"
#include "objects/types/EditorExtension.h"

class GfxDevice;
struct ImageReference;
class Image;

// The pending asynchronous load of a texture: the read jobs and the device upload
// fence of the loader's request. Empty handles are 0.
struct TextureAsyncLoadHandles
{
    uint64_t readJob = 0;
    uint64_t alternateReadJob = 0;
    uint64_t uploadFence = 0;

    bool IsPending() const { return readJob != 0 || alternateReadJob != 0 || uploadFence != 0; }
};

// Filled by the asynchronous texture loader. Until then no load can start.
struct TextureAsyncLoaderHooks
{
    // Creates the load request for the texture (after copying its description); false when it could not.
    bool (*createRequest)(Texture& texture, int32_t firstMip, int32_t flag, TextureAsyncLoadHandles& handles) = nullptr;
    // Read jobs finished and upload fence passed.
    bool (*isComplete)(const TextureAsyncLoadHandles& handles) = nullptr;
    // Has the device finish the upload now.
    void (*completeUpload)(const TextureAsyncLoadHandles& handles) = nullptr;
    // A texture destroyed while its load runs: once the load is done, delete the
    // device texture and free the texture id, which the loader then owns.
    void (*deleteAfterLoad)(const TextureAsyncLoadHandles& handles, TextureID texture) = nullptr;
};
TextureAsyncLoaderHooks& GetTextureAsyncLoaderHooks();

// Filled by the sprite code: after a master-texture-limit reload every loaded sprite
// rebuilds the render data that depends on its texture's size.
struct TextureReloadHooks
{
    void (*markSpritesForRefresh)() = nullptr;
};
TextureReloadHooks& GetTextureReloadHooks();

// The abstract base of every texture asset: sampler settings, the device texture id,
// colour space and usage mode, mip count and texel size, streamed image data and its
// pending load, and the process-wide settings that apply to all textures at once.
class Texture : public NamedObject
{
    VISTREL_CLASS(Texture, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    explicit Texture(MemLabelId label);
    ~Texture() override;

    void CleanupBeforeDestroy() override;
    void CheckConsistency() override;
    void Reset() override;
    void SetName(const char* name) override;

    virtual void ApplySamplerSettings();
    virtual bool HasMipmaps() const { return m_MipCount != 1; }
    virtual int32_t GetMipmapCount() const { return m_MipCount; }
    virtual int32_t GetShadowSamplingMode() const { return 2; }
    virtual bool IsDepthOnly() const { return false; }
    virtual bool IsRenderTexture() const { return false; }
    virtual bool IsNonPowerOfTwoAllowed() const { return false; }
    virtual bool HasReloadableData() const { return true; }
    virtual bool IsMemoryless() const { return false; }
    virtual bool GetBindTextureMS() const { return false; }
    virtual bool GetEnableRandomWrite() const { return false; }
    virtual int32_t GetImageWidth() const = 0;
    virtual int32_t GetImageHeight() const = 0;
    virtual int32_t GetScriptWidth() const { return GetImageWidth(); }
    virtual int32_t GetScriptHeight() const { return GetImageHeight(); }
    virtual int32_t GetElementCount() const { return 1; }
    virtual int32_t GetDimension() const = 0;
    virtual int32_t GetVRUsage() const { return 0; }
    virtual void PrepareAsyncUpload(void* request, int32_t firstMip) { (void)request, (void)firstMip; }
    virtual bool WaitForAsyncLoad();
    virtual bool IsReadable() const { return true; }
    virtual int32_t GetMipSkipForTextureLimit() const { return 0; }
    virtual bool IgnoresMasterTextureLimit() const { return true; }
    virtual void SetIgnoreMasterTextureLimit(bool ignore) { (void)ignore; }
    virtual void UnloadFromDevice(bool force) = 0;
    virtual void ReloadToDevice() = 0;
    virtual bool ExtractImage(Image& destination, int32_t blitMode, bool fitMip, int32_t imageIndex) const = 0;
    // The format the texture's pixels are copied and sized in; none for a class without pixel data.
    virtual GraphicsFormat GetGraphicsFormat() const { return kGraphicsFormatNone; }

    TextureID GetTextureID() const { return m_TextureID; }
    const GLTextureSettings& GetSettings() const { return m_TextureSettings; }
    GLTextureSettings& GetSettings() { return m_TextureSettings; }

    // Each setter stores and re-applies the sampler settings only when the value changes.
    void SetFilterMode(int32_t mode);
    void SetAnisoLevel(int32_t level);
    void SetMipMapBias(float bias);
    void SetWrapModeU(int32_t mode);
    void SetWrapModeV(int32_t mode);
    void SetWrapModeW(int32_t mode);
    void SetWrapMode(int32_t mode);
    void SetUsageMode(int32_t mode);
    void SetColorSpace(int32_t colorSpace);
    void SetColorSpaceNoApply(int32_t colorSpace) { m_ColorSpace = colorSpace; }

    int32_t GetFilterMode() const { return m_TextureSettings.m_FilterMode; }
    int32_t GetAnisoLevel() const { return m_TextureSettings.m_Aniso; }
    float GetMipMapBias() const { return m_TextureSettings.m_MipBias; }
    int32_t GetWrapModeU() const { return m_TextureSettings.m_WrapU; }
    int32_t GetWrapModeV() const { return m_TextureSettings.m_WrapV; }
    int32_t GetWrapModeW() const { return m_TextureSettings.m_WrapW; }
    int32_t GetUsageMode() const { return m_UsageMode; }
    int32_t GetStoredColorSpace() const { return m_ColorSpace; }
    // The stored colour space while the player renders in linear space, else 0.
    int32_t GetActiveTextureColorSpace() const;
    float GetTexelSizeX() const { return m_TexelSizeX; }
    float GetTexelSizeY() const { return m_TexelSizeY; }
    uint32_t GetUpdateCount() const { return m_UpdateCount; }
    void IncrementUpdateCount() { ++m_UpdateCount; }
    void* GetNativeTexturePtr() const;
    // Bytes of one mip level (of every slice for a volume), and where the level starts in the chain.
    uint64_t GetPixelDataSize(int32_t mip) const;
    uint64_t GetPixelDataOffset(int32_t mip) const;
    const StreamingInfo& GetStreamData() const { return m_StreamData; }
    StreamingInfo& GetStreamData() { return m_StreamData; }
    bool IsUploadedToDevice() const { return (m_DeviceFlags & 1) != 0; }

    static Texture* FindByTextureID(TextureID texture);
    // Maps the texture id to this texture, replacing what an earlier holder left.
    void RegisterTextureID();
    // Maps (or unmaps) one more id to this texture: the planes shaders sample apart (depth, stencil).
    void MapTextureID(TextureID texture);
    void UnmapTextureID(TextureID texture);

    // A plain count kept by the global-illumination holders; the last Release destroys the texture.
    void Retain() { ++m_ReferenceCount; }
    void Release();

    // Re-reads a texture that keeps no pixels on the CPU from its file, keeping its
    // sampler settings; false when it has CPU pixels or is readable.
    bool ReloadFromFile(bool hasCpuData, bool isReadable);
    bool IsReloadableFromFile() const;

    // Asynchronous loading of streamed image data.
    bool StartAsyncLoad(int32_t firstMip, int32_t flag);
    // True without a pending load, else whether it has finished.
    bool IsAsyncLoadDone() const;
    // Blocks until a running load has uploaded: pixels that replace the file's must reach
    // the device after it, or its late upload would put the file's back.
    void FinishPendingLoad();
    // From job or render threads: set a completion flag and wake every waiter.
    void MarkAsyncReadDone();
    void MarkAsyncUploadDone();

    // Process-wide settings.
    static void SetMasterTextureLimit(int32_t limit, bool reapply);
    static int32_t GetMasterTextureLimit();
    static void SetAnisotropicFilteringMode(int32_t mode, bool force);
    static int32_t GetAnisotropicFilteringMode();
    static void SetGlobalAnisotropicFilteringLimits(int32_t minimum, int32_t maximum);

protected:
    // Subclasses keep 1/width and 1/height here and mark uploads.
    void SetTexelSize(float x, float y) { m_TexelSizeX = x, m_TexelSizeY = y; }
    void SetMipCount(int32_t count) { m_MipCount = count; }
    void SetUploadedToDevice(bool uploaded) { m_DeviceFlags = uploaded ? (m_DeviceFlags | 1) : (m_DeviceFlags & ~1); }
    // Ids come from the real device when a texture is made: one made before it has none, and
    // its upload would go to no texture yet count as done. True (logged) for such a texture.
    bool RefuseUploadWithoutTextureID() const;
    // After an upload: whether the device holds a texture for the id. A device that hands
    // out its native objects is asked, since it refuses data it cannot take; a render
    // thread could only answer with a stall, so its client answers what it knew when it
    // sent the upload. Other devices keep no textures to ask about.
    bool DeviceHoldsTexture(GfxDevice& device) const;
    template<typename T>
    bool SetSamplerValue(T& field, T value);
    // Hands an unfinished load and the texture id to the loader, which deletes the device
    // texture and frees the id after the load; false (nothing handed) without a running load.
    bool HandPendingLoadToLoader();
    // Whether the streamed data lies where the texture's file may not name (logged once).
    bool RefusesStreamPath();
    // Read from a downloaded archive, or copied from a texture that was.
    bool IsFromArchive() const;

    GLTextureSettings m_TextureSettings;
    TextureID m_TextureID = 0;
    int32_t m_UsageMode = 0;
    int32_t m_ColorSpace = 0;
    uint32_t m_ReferenceCount = 0;
    int32_t m_ForcedFallbackFormat = 4;
    bool m_DownscaleFallback = false;
    bool m_IsAlphaChannelOptional = false;
    uint8_t m_DeviceFlags = 0;
    float m_TexelSizeX = 1.0f;
    float m_TexelSizeY = 1.0f;
    int32_t m_MipCount = 1;
    StreamingInfo m_StreamData;
    TextureAsyncLoadHandles m_PendingLoad;
    bool m_AsyncReadComplete = false;
    bool m_AsyncUploadComplete = false;
    bool m_TextureIDHandedToLoader = false;
    // Said once: the streaming system asks for the data again and again.
    bool m_ReportedRefusedStreamPath = false;
    // Set on a copy whose original came from an archive.
    bool m_CopiedFromArchive = false;
    uint32_t m_UpdateCount = 0;
    dynamic_array<uint8_t> m_PlatformBlob;
};
