#pragma once

#include <cstdint>

#include "graphics/textures/RenderTextureDescriptor.h"
#include "graphics/textures/Texture.h"

struct GraphicsCaps;
struct RenderSurfaceBase;
struct RenderTargetSetup;
struct RenderBufferTextureEntry;
class ShaderPropertySheet;
struct FastPropertyName;

// Which plane of a render texture a material or command samples.
enum RenderTextureSubElement : int32_t
{
    kRTSubElementColor = 0,
    kRTSubElementDepth = 1,
    kRTSubElementStencil = 2,
    kRTSubElementDefault = 3,
};

// The sample count and formats creation really uses.
struct RenderTextureSurfaceFormats
{
    int32_t samples = 1;
    GraphicsFormat color = kGraphicsFormatNone;
    GraphicsFormat depth = kGraphicsFormatNone;
};

// A texture the GPU draws into. Its descriptor is editable until the texture
// is created; creation turns it into up to four device surfaces (colour,
// resolved colour, depth, resolved depth) and up to three sampled texture ids.
class RenderTexture : public Texture
{
    VISTREL_CLASS(RenderTexture, Texture)
    VISTREL_DECLARE_TRANSFER
public:
    explicit RenderTexture(MemLabelId label);
    ~RenderTexture() override;

    void CleanupBeforeDestroy() override;
    void AwakeFromLoad(int32_t mode) override;
    int64_t GetRuntimeMemorySize() const override;

    void ApplySamplerSettings() override;
    int32_t GetShadowSamplingMode() const override { return m_Descriptor.shadowSamplingMode; }
    bool IsDepthOnly() const override;
    bool IsRenderTexture() const override { return true; }
    bool IsMemoryless() const override;
    bool GetBindTextureMS() const override { return m_Descriptor.BindsMultisampled(); }
    bool GetEnableRandomWrite() const override { return m_Descriptor.HasFlag(kRTFlagRandomWrite); }
    int32_t GetImageWidth() const override { return m_Descriptor.width; }
    int32_t GetImageHeight() const override { return m_Descriptor.height; }
    int32_t GetElementCount() const override;
    int32_t GetDimension() const override { return m_Descriptor.dimension; }
    int32_t GetVRUsage() const override { return m_Descriptor.vrUsage; }
    void UnloadFromDevice(bool) override {}
    void ReloadToDevice() override {}
    bool ExtractImage(Image&, int32_t, bool, int32_t) const override { return false; }
    virtual bool IsDepthBindableAsMS() const { return m_DepthBindableAsMS; }

    // The descriptor and what derives from it.
    const RenderTextureDescriptor& GetDescriptor() const { return m_Descriptor; }
    bool IsCreated() const { return m_ColorSurface != nullptr || m_DepthSurface != nullptr; }
    bool IsSRGB() const { return IsSRGBFormat(m_Descriptor.graphicsFormat); }
    bool UsesDynamicScale() const;
    int32_t GetScaledWidth() const;
    int32_t GetScaledHeight() const;
    TextureID GetDepthTextureID() const { return m_DepthTextureID; }
    TextureID GetStencilTextureID() const { return m_StencilTextureID; }
    TextureID GetTextureIDForSubElement(int32_t subElement) const;
    void UpdateDerivedSizes(bool useMips);

    // The render texture owning a colour or depth surface; any thread.
    static RenderTexture* FindBySurface(const RenderSurfaceBase* surface);

    // Validation and the formats creation uses. Silent ones log nothing.
    GraphicsFormat ValidateFormat(bool silent) const;
    GraphicsFormat ValidateDepthStencilFormat(bool silent) const;
    // May correct the descriptor in place; logs about `texture` (may be null).
    static bool ValidateDescriptor(RenderTextureDescriptor& descriptor, const GraphicsCaps& caps, RenderTexture* texture);
    static RenderTextureSurfaceFormats ResolveSampleCountAndFormats(const RenderTextureDescriptor& descriptor, const RenderTexture* texture);
    static bool SupportsStencil(const RenderTexture* texture);

    // Creation and release.
    bool Create(bool skipValidation = false) { return CreateWithSharedSurfaces(nullptr, nullptr, skipValidation); }
    bool CreateWithSharedSurfaces(RenderSurfaceBase* adoptColor, RenderSurfaceBase* adoptDepth, bool skipValidation);
    // Counts the creations that made surfaces. A script's buffer keeps the count it was
    // taken at: a re-created surface may get the freed one's address.
    uint32_t GetCreationCount() const { return m_CreationCount; }
    // `surface` is this texture's colour or depth surface and was taken at creation `creation`.
    bool IsCurrentBuffer(const RenderSurfaceBase* surface, uint32_t creation) const;
    // Hides Texture's reference-count release: this one frees the surfaces.
    void Release();
    void DestroySurfaces();
    void DiscardContents(bool discardColor, bool discardDepth);

    // Setters: each refuses a created texture with its own message.
    void SetWidth(int32_t width);
    void SetHeight(int32_t height);
    void SetDimension(int32_t dimension);
    void SetGraphicsFormat(GraphicsFormat format);
    void SetDepthStencilFormat(GraphicsFormat format);
    void SetStencilFormat(GraphicsFormat format);
    void SetAntiAliasing(int32_t samples);
    void SetVolumeDepth(int32_t depth);
    void SetUseMipMap(bool use);
    void SetMipMapCount(int32_t count);
    void SetAutoGenerateMips(bool generate);
    void SetSRGBReadWrite(bool srgb);
    void SetVRUsage(int32_t usage);
    void SetEnableRandomWrite(bool enable);
    void SetUseDynamicScale(bool use);
    void SetBindTextureMS(bool bind);
    void SetMemorylessMode(uint32_t mode);
    void SetShadowSamplingMode(int32_t mode);
    void SetRenderTextureDesc(const RenderTextureDescriptor& descriptor, bool fromScript);
    void SetFlags(uint32_t flags) { m_Descriptor.flags = flags; }

    // Binding as render target (RenderTargetBinding.cpp).
    static bool SetActive(RenderTexture* texture, int32_t mip, int32_t face, int32_t slice, uint32_t flags);
    static bool SetActiveMultiple(int32_t count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth, RenderTexture* texture, int32_t mip,
                                  int32_t face, int32_t slice, uint32_t flags);
    static RenderTexture* GetActive(int32_t colorIndex);
    static bool IsBoundAsActiveTarget(const RenderTexture& texture);
    static bool IsFlippedWhenActive(const RenderTexture& texture);
    static void FlipTexelSizeY(RenderTexture& texture, bool upright);
    // Binds the texture to a texture property of the sheet with scale (1, 1) and offset (0, 0).
    static void SetAsTextureProperty(RenderTexture& texture, FastPropertyName name, ShaderPropertySheet& sheet);

    // GPU operations (RenderTextureOperations.cpp).
    static void ResolveAA(RenderTexture& texture);
    static void ResolveAATo(RenderTexture& source, RenderTexture& target);
    static void GenerateMips(RenderTexture& texture);
    static bool GrabPixels(RenderSurfaceBase* surface, RenderSurfaceBase* depth, int32_t x, int32_t y, int32_t width, int32_t height);
    static void GrabPixelsInto(RenderTexture& texture, int32_t x, int32_t y, int32_t width, int32_t height);
    static void ClampGrabRect(const RenderTexture& texture, int32_t& x, int32_t& y, int32_t& width, int32_t& height);
    void* GetNativeDepthBufferPtr() const;

    RenderSurfaceBase* GetColorSurface() const { return m_ColorSurface; }
    RenderSurfaceBase* GetResolvedColorSurface() const { return m_ResolvedColorSurface; }
    RenderSurfaceBase* GetDepthSurface() const { return m_DepthSurface; }
    RenderSurfaceBase* GetResolvedDepthSurface() const { return m_ResolvedDepthSurface; }
    bool IsDepthIDInUse() const { return m_DepthIDInUse; }
    bool IsUnflipped() const { return m_Unflipped; }
    void SetUnflipped(bool unflipped) { m_Unflipped = unflipped; }
    RenderBufferTextureEntry* GetTemporaryEntry() const { return m_TemporaryEntry; }
    void SetTemporaryEntry(RenderBufferTextureEntry* entry) { m_TemporaryEntry = entry; }

private:
    bool RefuseWhenCreated(const char* message) const;
    uint32_t ColorSurfaceFlags(int32_t samples, bool srgbWrite, bool depthOnly, bool hasTextureID) const;
    uint32_t DepthSurfaceFlags(int32_t samples, GraphicsFormat depth, bool hasTextureID) const;
    void RegisterSurfaces();
    void UnregisterSurfaces();
    // One of the four surfaces sits in an active colour slot of the device.
    bool IsBoundAsActiveColor() const;
    // Bound surfaces are unbound first; only a script's release warns of them.
    void UnbindAndDestroySurfaces(bool warnIfBound);
    // A depth or stencil view's id about to be freed: it no longer finds this
    // texture, and global entries naming it hold no texture.
    void ForgetViewTextureID(TextureID texture);
    // A creation without a stencil view gives the stencil id back: freed, it goes to other textures.
    void FreeStencilTextureID();
    // The surfaces and the stencil view go, without touching the profiler's counts.
    void DestroySurfaceRecords();

    RenderTextureDescriptor m_Descriptor;
    TextureID m_DepthTextureID = 0;
    TextureID m_StencilTextureID = 0;
    RenderSurfaceBase* m_ColorSurface = nullptr;
    RenderSurfaceBase* m_ResolvedColorSurface = nullptr;
    RenderSurfaceBase* m_DepthSurface = nullptr;
    RenderSurfaceBase* m_ResolvedDepthSurface = nullptr;
    RenderBufferTextureEntry* m_TemporaryEntry = nullptr;
    uint32_t m_CreationCount = 0;
    bool m_DepthBindableAsMS = false;
    bool m_DepthIDInUse = false;
    bool m_Unflipped = false;
};

// The surface to copy a setup entry from: null means the back buffer's.
RenderTargetSetup MakeRenderTargetSetup(int32_t count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth, int32_t mip, int32_t face,
                                        int32_t slice, uint32_t flags);
RenderTargetSetup BuildRenderTargetSetupFor(RenderTexture* texture, int32_t mip, int32_t face, int32_t slice, uint32_t flags);
void ApplyRenderTargetSetup(const RenderTargetSetup& setup, RenderTexture* texture, uint32_t flags);
// The same with each surface's pending requests taken by the device as it binds, memoryless surfaces' too.
void ApplyRenderTargetSetupTakingRequests(RenderTargetSetup& setup, RenderTexture* texture);
bool IsActiveRenderTargetDepthOnly();

// The first format of the depth fallback list (with or without stencil, as
// `format`) from `format`'s depth size up (or down) that can be rendered; 0 when none.
GraphicsFormat GetSupportedDepthStencilFormat(GraphicsFormat format, bool upward);
