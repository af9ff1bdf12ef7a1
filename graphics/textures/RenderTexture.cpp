/*
 * Covers a render texture's construction and teardown, the values derived from its descriptor, the
 * lookup from surface to texture and the memory estimate. Registering the class creates a shared
 * owner map and its cleanup deletes it; in between, textures enter and remove their surfaces under
 * the write lock while FindBySurface reads. Teardown has two steps: CleanupBeforeDestroy releases
 * the surfaces and drops the lookups of the view ids, and the destructor then frees those ids.
 */
#include "graphics/textures/RenderTexture.h"

#include <cmath>
#include <unordered_map>

#include "core/threads/ReadWriteSpinLock.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/ScalableBufferManager.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/TextureFormat.h"

namespace
{
// The lock guards the map. Neither keys nor values are owned, so an entry has to go before its
// surface or texture does, or a lookup would return a dangling pointer.
struct RenderSurfaceOwnerMap
{
    ReadWriteSpinLock lock;
    std::unordered_map<const RenderSurfaceBase*, RenderTexture*> owners;
};
RenderSurfaceOwnerMap* s_SurfaceOwners = nullptr;

// A null owner removes the entry and a repeated surface replaces its owner. Without a map, before
// registration or after cleanup, the call does nothing.
void SetSurfaceOwner(const RenderSurfaceBase* surface, RenderTexture* owner)
{
    if (s_SurfaceOwners == nullptr || surface == nullptr)
        return;
    WriteSpinLockScope scope(s_SurfaceOwners->lock);
    if (owner != nullptr)
        s_SurfaceOwners->owners[surface] = owner;
    else
        s_SurfaceOwners->owners.erase(surface);
}

// Rounds up, so a scaled size never loses a partial pixel: 101 at a factor of 0.5 is 50.5 and
// becomes 51.
int32_t ScaleUp(int32_t size, float factor) { return static_cast<int32_t>(std::ceil(static_cast<float>(size) * factor)); }

// The surface owners live as long as the class is registered (with the engine's object system).
void CreateRenderSurfaceOwnerMap()
{
    if (s_SurfaceOwners == nullptr)
        s_SurfaceOwners = new RenderSurfaceOwnerMap();
}

void DestroyRenderSurfaceOwnerMap()
{
    delete s_SurfaceOwners;
    s_SurfaceOwners = nullptr;
}
} // namespace

VISTREL_IMPLEMENT_CLASS(RenderTexture, 84, { .initialize = &CreateRenderSurfaceOwnerMap, .cleanup = &DestroyRenderSurfaceOwnerMap });


// The lock covers the lookup alone and does not keep the returned texture alive. Null comes back
// for a null surface, for one not registered and when there is no map.
RenderTexture* RenderTexture::FindBySurface(const RenderSurfaceBase* surface)
{
    if (s_SurfaceOwners == nullptr || surface == nullptr)
        return nullptr;
    ReadSpinLockScope scope(s_SurfaceOwners->lock);
    const auto found = s_SurfaceOwners->owners.find(surface);
    return found != s_SurfaceOwners->owners.end() ? found->second : nullptr;
}

// The resolved surfaces are not entered, so FindBySurface does not find a texture through them.
void RenderTexture::RegisterSurfaces()
{
    SetSurfaceOwner(m_ColorSurface, this);
    SetSurfaceOwner(m_DepthSurface, this);
}

// Has to run while the members still hold the surfaces, because those pointers are the keys to
// erase.
void RenderTexture::UnregisterSurfaces()
{
    SetSurfaceOwner(m_ColorSurface, nullptr);
    SetSurfaceOwner(m_DepthSurface, nullptr);
}

RenderTexture::RenderTexture(MemLabelId label) : Texture(label)
{
    InitRenderTextureDesc(m_Descriptor);
    // Without a real device the id stays 0, which the destructor and ForgetViewTextureID take as
    // nothing to do.
    if (GfxDevice* device = GetRealGfxDevice())
        m_DepthTextureID = device->CreateTextureID();
    m_TextureSettings.m_WrapU = m_TextureSettings.m_WrapV = m_TextureSettings.m_WrapW = 1;
    m_Unflipped = !GetGraphicsCaps().texCoordsStartAtTop;
}

RenderTexture::~RenderTexture()
{
    if (GfxDevice* device = GetRealGfxDevice())
    {
        if (m_DepthTextureID != 0)
            device->FreeTextureID(m_DepthTextureID);
        if (m_StencilTextureID != 0)
            device->FreeTextureID(m_StencilTextureID);
    }
}

void RenderTexture::CleanupBeforeDestroy()
{
    Release();
    // Mappings go before the destructor frees the ids: a freed id can be given to another texture,
    // and a stale mapping would then lead to this one.
    ForgetViewTextureID(m_DepthTextureID);
    ForgetViewTextureID(m_StencilTextureID);
    Super::CleanupBeforeDestroy();
}

void RenderTexture::ForgetViewTextureID(TextureID texture)
{
    if (texture == 0)
        return;
    UnmapTextureID(texture);
    if (GlobalShaderState* globals = GetGlobalShaderState())
        globals->ClearTextureId(texture);
}

void RenderTexture::AwakeFromLoad(int32_t mode)
{
    Super::AwakeFromLoad(mode);
    // Sanitizing comes first, because the texel size and mip count are computed from the
    // descriptor's corrected values.
    m_Descriptor.Sanitize();
    UpdateDerivedSizes(m_Descriptor.HasFlag(kRTFlagMipMap));
}

void RenderTexture::UpdateDerivedSizes(bool useMips)
{
    // Set before the size check, so that a texture with a zero side still has one mip. The early
    // return also keeps the texel size from dividing by zero.
    SetMipCount(1);
    const int32_t width = m_Descriptor.width;
    const int32_t height = m_Descriptor.height;
    if (width == 0 || height == 0)
        return;
    SetTexelSize(1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
    int32_t mips = useMips ? CalculateMipMapCount3D(width, height, 1) : 1;
    // A negative count sets no limit. A 256 by 256 texture has a full chain of 9 mips, which a
    // count of 4 cuts to 4.
    if (m_Descriptor.mipCount >= 0)
        mips = std::min(mips, m_Descriptor.mipCount);
    SetMipCount(mips);
}

bool RenderTexture::IsDepthOnly() const
{
    // Both halves matter: a descriptor with neither a colour nor a depth format is not depth-only.
    return IsNoColorFormat(m_Descriptor.graphicsFormat) && IsDepthGraphicsFormat(m_Descriptor.depthStencilFormat);
}

bool RenderTexture::IsMemoryless() const
{
    // Only the plane that the texture mainly stands for counts: a colour texture whose depth alone
    // is memoryless answers false.
    return (m_Descriptor.memorylessMode & (IsDepthOnly() ? kMemorylessDepth : kMemorylessColor)) != 0;
}

int32_t RenderTexture::GetElementCount() const
{
    switch (m_Descriptor.dimension)
    {
        case kTexDim3D:
        case kTexDim2DArray:
        case kTexDimCubeArray:
            return m_Descriptor.volumeDepth;
        case kTexDimCube:
            return 6;
        default:
            return 1;
    }
}

bool RenderTexture::UsesDynamicScale() const
{
    return m_Descriptor.HasFlag(kRTFlagDynamicallyScalable) && GetGraphicsCaps().hasDynamicResolution;
}

int32_t RenderTexture::GetScaledWidth() const
{
    return UsesDynamicScale() ? ScaleUp(m_Descriptor.width, GetScalableBufferManager().GetWidthScaleFactor()) : m_Descriptor.width;
}

int32_t RenderTexture::GetScaledHeight() const
{
    return UsesDynamicScale() ? ScaleUp(m_Descriptor.height, GetScalableBufferManager().GetHeightScaleFactor()) : m_Descriptor.height;
}

TextureID RenderTexture::GetTextureIDForSubElement(int32_t subElement) const
{
    switch (subElement)
    {
        case kRTSubElementColor:
            return IsDepthOnly() ? 0 : m_TextureID;
        case kRTSubElementDepth:
            // The format is the one validation settles on, not the one requested, and it is asked
            // for silently, so a query logs nothing.
            if (!IsDepthGraphicsFormat(ValidateDepthStencilFormat(true)))
                return 0;
            // The separate depth id counts only while it is in use; otherwise the main id stands
            // for the depth.
            return m_DepthIDInUse ? m_DepthTextureID : m_TextureID;
        case kRTSubElementStencil:
            return IsStencilGraphicsFormat(ValidateDepthStencilFormat(true)) ? m_StencilTextureID : 0;
        case kRTSubElementDefault:
            return m_TextureID;
        default:
            return 0;
    }
}

int64_t RenderTexture::GetRuntimeMemorySize() const
{
    // Past this check at least one of the colour and depth surfaces exists, which the sample count
    // below relies on when it falls back to the depth surface.
    if (!IsCreated())
        return 0;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const int64_t pixels = int64_t(m_Descriptor.width) * m_Descriptor.height;
    // The surfaces' own count: the descriptor may ask for more than the formats take, or hold
    // an assigned count below one.
    const int64_t samples = (m_ColorSurface != nullptr ? m_ColorSurface : m_DepthSurface)->samples;
    const int64_t colorBlock = GetGraphicsFormatBlockSize(ValidateFormat(true));
    const int64_t depthBlock = GetGraphicsFormatBlockSize(ValidateDepthStencilFormat(true));
    auto hasFlag = [](const RenderSurfaceBase* surface, uint32_t flag) { return surface != nullptr && (surface->flags & flag) != 0; };

    // The flag alone does not make the colour free: the device must support memoryless targets for
    // this sample count, or the surface is counted in full.
    const bool colorMemoryless =
        hasFlag(m_ColorSurface, kSurfaceCreateMemoryless) && (samples <= 1 ? caps.hasMemorylessRenderTargets : caps.hasMemorylessMSAA);
    int64_t colorBytes = hasFlag(m_ColorSurface, kSurfaceCreateNoTextures) || colorMemoryless ? 0 : pixels * colorBlock;
    const int32_t dimension = m_Descriptor.dimension;
    if (dimension == kTexDim2DArray || dimension == kTexDimCubeArray || dimension == kTexDim3D)
        colorBytes *= m_Descriptor.volumeDepth;
    else if (dimension == kTexDimCube)
        colorBytes *= 6;
    // Each mip has a quarter of the pixels of the one before, and 1/4 + 1/16 + ... approaches 1/3:
    // a base of 4,194,304 bytes gains 1,398,101.
    if (m_Descriptor.HasFlag(kRTFlagMipMap))
        colorBytes += colorBytes / 3;

    const bool depthMemoryless = hasFlag(m_DepthSurface, kSurfaceCreateMemoryless) && caps.hasMemorylessRenderTargets;
    const int64_t depthBytes = hasFlag(m_DepthSurface, kSurfaceCreateNoTextures) || depthMemoryless ? 0 : pixels * depthBlock;
    // Samples multiply the main surfaces but not the resolved ones. At 1024 by 1024 without mips,
    // with 4 samples and 4 bytes per pixel for both colour and depth, that is 4 * (4 + 4) = 32
    // MiB, plus 4 MiB for a resolved colour surface.
    return samples * (colorBytes + depthBytes) + (m_ResolvedColorSurface != nullptr ? pixels * colorBlock : 0) +
           (m_ResolvedDepthSurface != nullptr ? pixels * depthBlock : 0);
}
