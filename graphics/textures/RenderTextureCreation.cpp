/*
 * Builds and tears down the device surfaces behind a RenderTexture. CreateWithSharedSurfaces
 * resolves formats and sample count, decides which surface carries each texture id, then creates
 * or shares the colour and depth surfaces, their resolves and a stencil view, and only then counts
 * and registers the texture. Release undoes this through UnbindAndDestroySurfaces, DestroySurfaces
 * and DestroySurfaceRecords. The surface pointers, texture ids and m_CreationCount are the state
 * these steps share; a failed creation joins the teardown at DestroySurfaceRecords, past the
 * counters.
 */
#include <algorithm>

#include "core/profiler/ProfilerCounters.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/textures/RenderTargetCameraHooks.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/RenderTextureLog.h"
#include "graphics/textures/ScriptingRenderBuffer.h"
#include "objects/settings/PlayerSettings.h"

namespace
{
// Creation flags the device's surface enum does not name.
constexpr uint32_t kSurfaceShadowCompare = 0x8;
constexpr uint32_t kSurfaceNoFastMemory = 0x20;
constexpr uint32_t kSurfaceVR = 0x200;
constexpr uint32_t kSurfaceNoDepthFormat = 0x1000;
constexpr uint32_t kSurfaceBindMS = 0x4000;
constexpr uint32_t kSurfaceHasStencil = 0x10000;

// A power of two has one bit set, so clearing its lowest bit leaves zero: 256 & 255 is 0, while
// 640 & 639 is 512. Zero and negative sizes are rejected first.
bool IsPowerOfTwoSize(int32_t value) { return value > 0 && (value & (value - 1)) == 0; }

// Negative amounts rely on unsigned wraparound: a count of -1 is added as 2^64 - 1, which lowers a
// 64-bit counter by one. A counter that is not available is skipped.
void AddToRenderTextureCounters(int64_t count, int64_t bytes)
{
    if (ProfilerCounterData* counter = GetProfilerMemoryCounter(kRenderTexturesCount))
        counter->value.value += static_cast<uint64_t>(count);
    if (ProfilerCounterData* counter = GetProfilerMemoryCounter(kRenderTexturesBytes))
        counter->value.value += static_cast<uint64_t>(bytes);
}

// The colour format a depth-only texture's placeholder colour surface describes.
GraphicsFormat DepthOnlyPlaceholderFormat()
{
    for (GraphicsFormat format : {GraphicsFormat(66), GraphicsFormat(67)})
    {
        if (GetGraphicsCaps().IsFormatSupported(format, kUsageRender, 0))
            return format;
    }
    // The last resort is returned without asking the caps about it.
    return 8;
}

// Flags both surfaces share.
uint32_t CommonSurfaceFlags(const RenderTextureDescriptor& descriptor, bool dynamicScale)
{
    uint32_t flags = 0;
    if (dynamicScale)
        flags |= kSurfaceCreateDynamicScale;
    if (descriptor.vrUsage != 0)
        flags |= kSurfaceVR;
    // The sense is inverted: the surface flag is set when the descriptor does not allow a vertical
    // flip.
    if (!descriptor.HasFlag(kRTFlagAllowVerticalFlip))
        flags |= kSurfaceCreateFlipLikeBackBuffer;
    return flags;
}
// A record of the texture's own over the resources of an adopted one: releasing the texture
// destroys this record and leaves the adopted one, which its owner still holds, alive.
RenderSurfaceBase* ShareSurfaceResources(GfxDevice& device, RenderSurfaceBase& adopted, TextureID texture)
{
    // A record has to be allocated as the same kind, colour or depth, as the one copied into it.
    RenderSurfaceBase* surface = device.AllocRenderSurface(adopted.colorSurface != 0);
    device.CopyRenderSurfaceDesc(surface, &adopted);
    // The copy brought the adopted record's own values along, so these fields can only be
    // overwritten after it, and the id must be in place before the registration below.
    surface->textureID = texture;
    surface->backBuffer = 0;
    // The owner's resolve goes with the owner's record; creation links the texture's own.
    surface->resolveSurface = nullptr;
    device.RegisterRenderSurfaceTexture(surface, texture);
    return surface;
}
} // namespace

// hasTextureID tells whether the multisampled or single surface itself carries the colour id, not
// whether the texture has one. The caller reuses the result for the resolve surface, with the
// memoryless bit removed.
uint32_t RenderTexture::ColorSurfaceFlags(int32_t samples, bool srgbWrite, bool depthOnly, bool hasTextureID) const
{
    const RenderTextureDescriptor& d = m_Descriptor;
    const bool single = samples < 2;
    uint32_t flags = CommonSurfaceFlags(d, UsesDynamicScale());
    // Mips need power-of-two sides unless the caps report level 2: 512 x 512 qualifies either way,
    // 640 x 480 only with that level.
    const bool fullNPOT = GetGraphicsCaps().npotSupport == 2;
    // A depth-only texture's texels are its depth surface's, made with one level.
    if (single && !depthOnly && d.HasFlag(kRTFlagMipMap) && ((IsPowerOfTwoSize(d.width) && IsPowerOfTwoSize(d.height)) || fullNPOT))
        flags |= kSurfaceCreateMipmap;
    if (srgbWrite)
        flags |= kSurfaceCreateSRGB;
    if (d.HasFlag(kRTFlagRandomWrite))
        flags |= kSurfaceCreateRandomWrite;
    if (depthOnly || (single && !hasTextureID))
        flags |= kSurfaceCreateNoTextures;
    if (d.HasFlag(kRTFlagAutoGenerateMips))
        flags |= kSurfaceCreateAutoGenerateMips;
    // One sample looks at the colour bit only, more samples at the MSAA bit only; a multisampled
    // surface ignores kMemorylessColor.
    if ((single && (d.memorylessMode & kMemorylessColor)) || (!single && (d.memorylessMode & kMemorylessMSAA)))
        flags |= kSurfaceCreateMemoryless;
    if (d.BindsMultisampled())
        flags |= kSurfaceBindMS;
    return flags;
}

// Depth counterpart of ColorSurfaceFlags. It takes the resolved depth format, which can differ
// from the descriptor's.
uint32_t RenderTexture::DepthSurfaceFlags(int32_t samples, GraphicsFormat depth, bool hasTextureID) const
{
    const RenderTextureDescriptor& d = m_Descriptor;
    const bool single = samples < 2;
    uint32_t flags = CommonSurfaceFlags(d, UsesDynamicScale());
    if (d.shadowSamplingMode != kShadowSamplingNone)
        flags |= kSurfaceShadowCompare;
    if (d.HasFlag(kRTFlagNoFastMemory))
        flags |= kSurfaceNoFastMemory;
    // A surface with a depth format stays open to textures even without an id; only one with
    // neither is closed to them.
    if (!hasTextureID && depth == kGraphicsFormatNone)
        flags |= kSurfaceCreateNoTextures;
    if (depth == kGraphicsFormatNone)
        flags |= kSurfaceNoDepthFormat;
    if ((single && (d.memorylessMode & kMemorylessDepth)) || (!single && (d.memorylessMode & kMemorylessMSAA)))
        flags |= kSurfaceCreateMemoryless;
    if (d.BindsMultisampled() || (!single && d.HasFlag(kRTFlagDepthBindableMS)))
        flags |= kSurfaceBindMS;
    if (d.stencilFormat != kGraphicsFormatNone)
        flags |= kSurfaceHasStencil;
    return flags;
}

// A texture that is already created returns true at once and ignores the surfaces offered for
// adoption. Null adoption arguments give ordinary new surfaces. On failure no surface record is
// left behind, so creation can be tried again.
bool RenderTexture::CreateWithSharedSurfaces(RenderSurfaceBase* adoptColor, RenderSurfaceBase* adoptDepth, bool skipValidation)
{
    if (IsCreated())
        return true;
    GfxDevice* currentDevice = GetGfxDevice();
    if (currentDevice == nullptr || (!skipValidation && !ValidateDescriptor(m_Descriptor, GetGraphicsCaps(), this)))
        return false;
    GfxDevice& device = *currentDevice;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const RenderTextureDescriptor& d = m_Descriptor;
    // Formats and sample count come from here on, not from the descriptor, since the device may
    // support less than was asked for.
    const RenderTextureSurfaceFormats formats = ResolveSampleCountAndFormats(d, this);
    const int32_t samples = formats.samples;
    const bool single = samples < 2;
    // The same value picks the surface's sRGB flag and, at the end, the texture's colour space, so
    // the two agree.
    const bool srgbWrite = d.HasFlag(kRTFlagSRGB) && GetActiveColorSpace() == 1 && !IsFloatFormat(formats.color);
    const bool depthOnly = IsNoColorFormat(formats.color) && IsDepthGraphicsFormat(formats.depth);
    const bool autoResolve = d.dimension == kTexDim2DArray ? caps.hasAutoResolveMSAA2DArray : caps.hasAutoResolveMSAA;
    // Direct means shaders read through the multisampled surface's own id, either as a
    // multisampled texture or because the device resolves by itself. No separate resolve surface
    // is made then.
    const bool direct = !single && (d.BindsMultisampled() || autoResolve);
    const bool depthResolve = caps.hasMSAADepthResolve;

    // Which surface carries the colour id (T) and which the depth id (D).
    TextureID colorID = 0, resolvedColorID = 0, depthID = 0, resolvedDepthID = 0;
    // With 4 samples and neither binding nor automatic resolve, colorID stays 0 and the resolve
    // gets m_TextureID; with one sample the colour surface takes it.
    if (!depthOnly)
    {
        (single || direct ? colorID : resolvedColorID) = m_TextureID;
        // A 4-sample 2D depth buffer is sampleable only where the device resolves depth. A 2D
        // array has one more way in: direct access with VR usage. Other dimensions never qualify
        // here.
        const bool sampleableDepth =
            formats.depth != kGraphicsFormatNone && caps.hasDepthTextures &&
            ((d.dimension == kTexDim2D && (single || depthResolve)) ||
             (d.dimension == kTexDim2DArray && (single || depthResolve || (direct && d.vrUsage != 0))));
        // This outlives creation: ApplySamplerSettings and GetNativeDepthBufferPtr use it to tell
        // whether m_DepthTextureID names anything.
        m_DepthIDInUse = sampleableDepth || d.HasFlag(kRTFlagDepthBindableMS);
        if (m_DepthIDInUse)
            (single || direct || !depthResolve ? depthID : resolvedDepthID) = m_DepthTextureID;
    }
    else
    {
        // The texture's main id goes to the depth surface here, so the separate depth id has
        // nothing left to name.
        m_DepthIDInUse = false;
        if (d.BindsMultisampled() || single || d.HasFlag(kRTFlagNoResolvedDepthSurface))
            depthID = m_TextureID;
        else if (depthResolve)
            (direct ? depthID : resolvedDepthID) = m_TextureID;
    }

    // 2D and cube textures pass one element whatever volumeDepth says; arrays and other dimensions
    // pass volumeDepth.
    const int32_t elements = d.dimension == kTexDim2D || d.dimension == kTexDimCube ? 1 : d.volumeDepth;
    const GraphicsFormat colorFormat = depthOnly ? DepthOnlyPlaceholderFormat() : formats.color;
    const uint32_t colorFlags = ColorSurfaceFlags(samples, srgbWrite, depthOnly, colorID != 0);
    // A surface created without textures has nothing to share under this texture's id, so a new
    // one is made instead.
    if (adoptColor != nullptr && !(adoptColor->flags & kSurfaceCreateNoTextures))
        m_ColorSurface = ShareSurfaceResources(device, *adoptColor, colorID);
    else
        m_ColorSurface = device.CreateRenderColorSurface(colorID, d.width, d.height, samples, elements, d.mipCount, d.dimension, colorFormat, colorFlags);

    // A resolve exists only for a multisampled colour texture that is not read directly and has
    // not opted out by flag.
    if (!depthOnly && !single && !direct && !d.HasFlag(kRTFlagNoResolvedColorSurface) && !d.BindsMultisampled() && m_ColorSurface)
    {
        // Memoryless multisampling spares the multisampled surface only: the resolve is what is sampled.
        m_ResolvedColorSurface = device.CreateRenderColorSurface(resolvedColorID, d.width, d.height, 1, elements, d.mipCount, d.dimension,
                                                                 colorFormat, colorFlags & ~kSurfaceCreateMemoryless);
        m_ColorSurface->resolveSurface = m_ResolvedColorSurface;
    }
    if (!single && !caps.texCoordsStartAtTop)
        m_Unflipped = true;

    // The same condition sets kSurfaceBindMS in DepthSurfaceFlags; the two must change together.
    m_DepthBindableAsMS = d.BindsMultisampled() || (!single && d.HasFlag(kRTFlagDepthBindableMS));
    const uint32_t depthFlags = DepthSurfaceFlags(samples, formats.depth, depthID != 0);
    if (adoptDepth != nullptr && !(adoptDepth->flags & kSurfaceCreateNoTextures))
        m_DepthSurface = ShareSurfaceResources(device, *adoptDepth, depthID);
    else
        m_DepthSurface = device.CreateRenderDepthSurface(depthID, d.width, d.height, samples, elements, d.dimension, formats.depth, depthFlags);

    if (!d.BindsMultisampled() && !single && !direct && !d.HasFlag(kRTFlagNoResolvedDepthSurface) && depthResolve && m_DepthSurface)
    {
        // A resolve needs the multisampled surface's format: the fallback, when the format asked for does not render.
        m_ResolvedDepthSurface = device.CreateRenderDepthSurface(resolvedDepthID, d.width, d.height, 1, elements, d.dimension, formats.depth,
                                                                 depthFlags & ~kSurfaceCreateMemoryless);
        m_DepthSurface->resolveSurface = m_ResolvedDepthSurface;
    }

    // The stencil view needs a depth format that holds stencil, a depth surface to look into and a
    // requested stencil format.
    if (IsStencilGraphicsFormat(formats.depth) && m_DepthSurface != nullptr && d.stencilFormat != kGraphicsFormatNone)
    {
        // Teardown leaves the id in place, so a texture that is released and created again reuses
        // it.
        if (m_StencilTextureID == 0)
            m_StencilTextureID = GetRealGfxDevice()->CreateTextureID();
        // Freeing the id on failure keeps a rule used further down: a nonzero m_StencilTextureID
        // means the view exists.
        if (!device.BindDepthSurfaceTextureResources(m_StencilTextureID, m_DepthSurface, d.stencilFormat))
            FreeStencilTextureID();
    }
    else
    {
        // An earlier creation's id would name a view this one does not make.
        FreeStencilTextureID();
    }

    // Both surfaces are required for every texture: a depth-only one has its placeholder colour
    // surface, and one without depth still has a depth record.
    if (m_ColorSurface == nullptr || m_DepthSurface == nullptr)
    {
        LogRenderTextureError(GetInstanceID(), "RenderTexture.Create failed");
        // Not counted yet, so nothing is taken off the counts either.
        DestroySurfaceRecords();
        return false;
    }
    // Counting waits until nothing can fail any more; DestroySurfaces takes the same amounts off
    // again.
    AddToRenderTextureCounters(1, GetRuntimeMemorySize());
    // Buffer handles remember this number, so those from an earlier creation stop matching in
    // IsCurrentBuffer.
    ++m_CreationCount;

    RegisterTextureID();
    if (m_DepthIDInUse)
        MapTextureID(m_DepthTextureID);
    if (m_StencilTextureID != 0)
        MapTextureID(m_StencilTextureID);
    device.SetRenderSurfaceName(m_ColorSurface, GetName());
    device.SetRenderSurfaceName(m_DepthSurface, GetName());
    RegisterSurfaces();

    // The colour space is stored before ApplySamplerSettings, which reads m_ColorSpace.
    SetColorSpaceNoApply(srgbWrite ? 1 : 0);
    // The surface's flag counts, not the descriptor's: a 640 x 480 texture that asked for mips but
    // was refused them is sized without.
    UpdateDerivedSizes((colorFlags & kSurfaceCreateMipmap) != 0);
    ApplySamplerSettings();
    return true;
}

// The pointer alone is not enough, because a new surface can be allocated at a destroyed one's
// address; the creation number tells them apart. Resolve surfaces do not match.
bool RenderTexture::IsCurrentBuffer(const RenderSurfaceBase* surface, uint32_t creation) const
{
    return surface != nullptr && creation == m_CreationCount && (surface == m_ColorSurface || surface == m_DepthSurface);
}

bool IsCurrentRenderBuffer(const ScriptingRenderBuffer& buffer)
{
    // Instance id 0 names no render texture, so there is nothing that could have gone stale.
    if (buffer.renderTextureInstanceID == 0)
        return true;
    const RenderTexture* texture = dynamic_instanceID_cast<RenderTexture>(buffer.renderTextureInstanceID);
    return texture != nullptr && texture->IsCurrentBuffer(buffer.surface, buffer.creationCount);
}

// The mapping is dropped before the id is freed, so it never points at an id the device may hand
// out again. Clearing the field makes a second call harmless.
void RenderTexture::FreeStencilTextureID()
{
    if (m_StencilTextureID == 0)
        return;
    // An earlier creation may have mapped the id.
    ForgetViewTextureID(m_StencilTextureID);
    if (GfxDevice* real = GetRealGfxDevice())
        real->FreeTextureID(m_StencilTextureID);
    m_StencilTextureID = 0;
}

void RenderTexture::Release()
{
    // The hook runs while the surfaces still exist.
    if (const auto released = GetRenderTargetCameraHooks().targetTextureReleased)
        released(*this);
    UnbindAndDestroySurfaces(true);
}

// warnIfBound controls the message only; a bound texture is unbound either way, before its
// surfaces are destroyed.
void RenderTexture::UnbindAndDestroySurfaces(bool warnIfBound)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return DestroySurfaces();
    // The first match supplies the message; any match leads to the same unbinding.
    const char* bound = nullptr;
    if (GetActive(0) == this)
        bound = "Releasing render texture that is set to be RenderTexture.active!";
    else if (IsBoundAsActiveColor())
        bound = "Releasing render texture that has a target bound as an active color surface!";
    else if (RenderSurfaceBase* depth = device->GetActiveRenderDepthSurface(); depth != nullptr && (depth == m_DepthSurface || depth == m_ResolvedDepthSurface))
        bound = "Releasing render texture that has a target bound as an active depth surface!";
    if (bound != nullptr)
    {
        if (warnIfBound)
            LogRenderTextureWarning(GetInstanceID(), "%s", bound);
        SetActive(nullptr, 0, -1, 0, 0);
    }
    DestroySurfaces();
}

// Only created textures were counted, so the early return keeps a repeated release from lowering
// the counters twice.
void RenderTexture::DestroySurfaces()
{
    if (!IsCreated())
        return;
    // The size is taken while the surfaces it describes are still there.
    AddToRenderTextureCounters(-1, -GetRuntimeMemorySize());
    DestroySurfaceRecords();
}

// Also runs after a failed creation, so any of the four surfaces may be null. It leaves the
// counters alone.
void RenderTexture::DestroySurfaceRecords()
{
    UnregisterSurfaces();
    // Without a device the surfaces went with it; only the fields are left to clear.
    GfxDevice* device = GetGfxDevice();
    // The stencil view looks into the depth surface and must be unbound before the loop destroys
    // that surface.
    if (device != nullptr && m_StencilTextureID != 0)
        device->UnbindDepthSurfaceTexture(m_StencilTextureID, m_DepthSurface);
    // The device's release hook lets the camera code drop its references first.
    for (RenderSurfaceBase** surface : {&m_ColorSurface, &m_ResolvedColorSurface, &m_DepthSurface, &m_ResolvedDepthSurface})
    {
        if (*surface != nullptr && device != nullptr)
            device->DestroyRenderSurface(*surface);
        *surface = nullptr;
    }
}

void RenderTexture::ApplySamplerSettings()
{
    if (!IsCreated())
        return;
    // Adjustments go into a copy, so m_TextureSettings keeps the values that were set and later
    // calls start from them.
    GLTextureSettings settings = m_TextureSettings;
    const GraphicsFormat color = ValidateFormat(false);
    if (color != kGraphicsFormatNone)
        ValidateRenderTextureFilterMode(settings, color);
    // Anisotropic filtering is switched off when depth is sampled, alone or beside colour, and for
    // eye textures.
    if (m_DepthIDInUse || (color == kGraphicsFormatNone && IsDepthGraphicsFormat(ValidateDepthStencilFormat(true))) ||
        m_Descriptor.HasFlag(kRTFlagEyeTexture))
        settings.m_Aniso = 0;
    const bool nonPowerOfTwo = !IsPowerOfTwoSize(m_Descriptor.width) || !IsPowerOfTwoSize(m_Descriptor.height);
    const int32_t colorSpace = GetActiveColorSpace() == 1 ? m_ColorSpace : 0;
    settings.Apply(m_TextureID, GetDimension(), HasMipmaps(), colorSpace, GetShadowSamplingMode(), nonPowerOfTwo);
    // The depth id is a second texture to the device and needs the same settings applied on its
    // own.
    if (m_DepthIDInUse)
        settings.Apply(m_DepthTextureID, GetDimension(), HasMipmaps(), colorSpace, GetShadowSamplingMode(), nonPowerOfTwo);
}

void RenderTexture::DiscardContents(bool discardColor, bool discardDepth)
{
    if (!IsCreated())
        return;
    GfxDevice& device = *GetGfxDevice();
    if (discardColor)
    {
        // The multisampled surface and its resolve hold separate contents, so both are discarded.
        if (m_ColorSurface != nullptr)
            device.DiscardContents(m_ColorSurface);
        if (m_ResolvedColorSurface != nullptr)
            device.DiscardContents(m_ResolvedColorSurface);
    }
    if (discardDepth && m_DepthSurface != nullptr)
        device.DiscardContents(m_DepthSurface);
}
