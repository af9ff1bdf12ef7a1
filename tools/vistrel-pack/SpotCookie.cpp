#include "tools/vistrel-pack/SpotCookie.h"

#include <algorithm>
#include <cmath>

#include "graphics/textures/Texture2D.h"

namespace
{
    constexpr int32_t kSide = 64;
    // Cookies are read from alpha; one byte a texel holds nothing else.
    constexpr TextureFormat kAlpha8 = 1;
    constexpr int32_t kTexture2DDimension = 2;
    constexpr int32_t kWrapClamp = 1;

    // Radius 1 falls on the centres of the outermost texels, so the whole
    // border is 0 and clamped reads beyond the texture give no light.
    uint8_t SoftCookieTexel(int32_t x, int32_t y)
    {
        const float centre = 0.5f * kSide, edge = centre - 0.5f;
        const float dx = (float(x) + 0.5f - centre) / edge, dy = (float(y) + 0.5f - centre) / edge;
        const float r = std::min(std::sqrt(dx * dx + dy * dy), 1.0f);
        // Smoothstep's complement: flat at the centre and at the edge.
        const float value = 1.0f - r * r * (3.0f - 2.0f * r);
        return static_cast<uint8_t>(value * 255.0f + 0.5f);
    }
}

bool FillSoftSpotCookie(Texture2D& texture, const std::string& name, std::string& error)
{
    texture.Reset();
    texture.SetName(name.c_str());
    texture.SetColorSpaceNoApply(0);
    uint8_t* texel = texture.InitTexture(kSide, kSide, kAlpha8, kTextureCreateMipChain, 1, -1, nullptr, kTexture2DDimension)
                         ? texture.GetImageDataPointer(0)
                         : nullptr;
    if (texel == nullptr)
    {
        error = "the texture '" + name + "' did not take its size and format";
        return false;
    }
    for (int32_t y = 0; y < kSide; ++y)
    {
        for (int32_t x = 0; x < kSide; ++x)
            *texel++ = SoftCookieTexel(x, y);
    }
    texture.RebuildMipMaps();
    texture.SetWrapMode(kWrapClamp);
    return true;
}
