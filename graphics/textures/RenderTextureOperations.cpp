/*
 * Works on the contents of created render textures: resolving multisampled colour, generating mips
 * and copying screen pixels in. GrabPixelsInto creates the texture if needed, picks the surface
 * that shaders sample, trims the rectangle with ClampGrabRect and passes it to GrabPixels, which
 * makes the final surface checks.
 */
#include <algorithm>

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/RenderTextureLog.h"

// Does nothing without a separate resolve surface, as with single-sampled textures or those read
// directly.
void RenderTexture::ResolveAA(RenderTexture& texture)
{
    if (texture.m_ResolvedColorSurface != nullptr)
        GetGfxDevice()->ResolveColorSurface(texture.m_ColorSurface, texture.m_ResolvedColorSurface);
}

void RenderTexture::ResolveAATo(RenderTexture& source, RenderTexture& target)
{
    if (target.m_ColorSurface == nullptr)
        return;
    if (source.m_ColorSurface != nullptr)
        GetGfxDevice()->ResolveColorSurface(source.m_ColorSurface, target.m_ColorSurface);
    // The resolved pixels keep the source's orientation, so the target takes over the flag that
    // describes it.
    target.m_Unflipped = source.m_Unflipped;
}

// Mips are built on request only for a texture that has them and does not already generate them
// automatically; each refusal logs its own reason.
void RenderTexture::GenerateMips(RenderTexture& texture)
{
    const int32_t id = texture.GetInstanceID();
    if (texture.m_ColorSurface == nullptr)
        LogRenderTextureError(id, "RenderTexture.GenerateMips failed: render texture is not rendered into yet, or does not have a color surface.");
    else if (!texture.m_Descriptor.HasFlag(kRTFlagMipMap))
        LogRenderTextureError(id, "RenderTexture.GenerateMips failed: render texture does not have mip maps (set useMipMap to true).");
    else if (texture.m_Descriptor.HasFlag(kRTFlagAutoGenerateMips))
        LogRenderTextureError(id, "RenderTexture.GenerateMips failed:  mipmaps for this render texture are generated automatically (set "
                                  "autoGenerateMips to false to disable that behavior).");
    else
        GetGfxDevice()->GenerateMips(texture.m_ColorSurface->textureID);
}

// Returns false after logging when the surface is memoryless, null or has no texture id. The
// memoryless test comes first so that such a surface gets the more specific message.
bool RenderTexture::GrabPixels(RenderSurfaceBase* surface, RenderSurfaceBase* depth, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (surface != nullptr && (surface->flags & kSurfaceCreateMemoryless))
    {
        LogRenderTextureError(0, "Cannot grab pixels into RenderTexture from memoryless texture. Remove memoryless flag from Texture.");
        return false;
    }
    if (surface == nullptr || surface->textureID == 0)
    {
        LogRenderTextureError(0, "Invalid surface for grabbing pixels. Verify that the RenderTexture is a valid color surface. Only a single color "
                                 "target may be grabbed.");
        return false;
    }
    GetGfxDevice()->GrabIntoRenderTexture(surface, depth, x, y, width, height);
    return true;
}

void RenderTexture::ClampGrabRect(const RenderTexture& texture, int32_t& x, int32_t& y, int32_t& width, int32_t& height)
{
    // The part before the origin is cut from the size: x -10 with width 100 becomes x 0 with width
    // 90, and x -10 with width 5 gives -5, which the clamp below turns into 0.
    if (x < 0)
    {
        width += x;
        x = 0;
    }
    if (y < 0)
    {
        height += y;
        y = 0;
    }
    // A rectangle left of or below the origin keeps no pixel: an empty size, never a negative one.
    width = std::clamp(width, 0, std::max(texture.m_Descriptor.width, 0));
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow.
    height = std::clamp(height, 0, std::max(texture.m_Descriptor.height, 0));
}

void RenderTexture::GrabPixelsInto(RenderTexture& texture, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The result is not needed: a failed creation leaves no surfaces, and the null check below
    // ends the call.
    texture.Create();
    // The surface shaders sample: the resolve of a multisampled texture, else a colour surface made
    // single-sampled, also when the device lowered the sample count asked for.
    RenderSurfaceBase* surface = texture.m_ResolvedColorSurface;
    if (surface == nullptr && texture.m_ColorSurface != nullptr && texture.m_ColorSurface->samples < 2)
        surface = texture.m_ColorSurface;
    if (surface == nullptr)
        return;
    ClampGrabRect(texture, x, y, width, height);
    // An empty rectangle ends quietly, before GrabPixels could log anything.
    if (width == 0 || height == 0)
        return;
    GrabPixels(surface, texture.m_DepthSurface, x, y, width, height);
}

void* RenderTexture::GetNativeDepthBufferPtr() const
{
    // A depth-only texture keeps m_DepthIDInUse false and has its main id on the depth side, so
    // the ordinary pointer is the right one for it.
    if (!m_DepthIDInUse)
        return GetNativeTexturePtr();
    GfxDevice* device = GetGfxDevice();
    return device != nullptr ? device->GetNativeTexturePointer(m_DepthTextureID) : nullptr;
}
