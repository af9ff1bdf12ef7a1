/*
 * Works out the format in which copies compare and measure texels. Render textures and Texture2D
 * answer for themselves; others pass through TextureFormat and back, so the current colour space,
 * not the stored variant, decides on sRGB.
 */
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/TextureCopy.h"
#include "objects/settings/PlayerSettings.h"

GraphicsFormat GetCopyTextureGraphicsFormat(const Texture& texture)
{
    if (texture.Is<RenderTexture>())
        return static_cast<const RenderTexture&>(texture).ValidateFormat(true);
    // Texture2D (cubemaps too) applies the colour-space rule to its TextureFormat.
    if (texture.Is<Texture2D>())
        return texture.GetGraphicsFormat();
    const GraphicsFormat stored = texture.GetGraphicsFormat();
    // Caught before the round trip so that no format stays no format.
    if (stored == kGraphicsFormatNone)
        return kGraphicsFormatNone;
    const bool srgb = GetActiveColorSpace() == 1 && texture.GetStoredColorSpace() == 1;
    return GetGraphicsFormatFromTextureFormat(GraphicsFormatToTextureFormat(stored), srgb);
}
