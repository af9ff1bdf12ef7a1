#pragma once

#include <cstdint>

#include "graphics/textures/Texture.h"

// The texture the display layer resolves a finished frame through: no pixels
// of its own, only a size and a texture id behind which the display puts the
// rendered colour texture.
class LowerResBlitTexture : public Texture
{
    VISTREL_CLASS(LowerResBlitTexture, Texture)
public:
    explicit LowerResBlitTexture(MemLabelId label);

    // Drops the id's entry from the device's texture table before the id is freed.
    void CleanupBeforeDestroy() override;

    // Size in pixels; the texel height is negative where the device's image
    // rows run from the top.
    void SetSize(uint32_t width, uint32_t height, bool rowsFromTop);

    void ApplySamplerSettings() override {}
    int32_t GetImageWidth() const override { return int32_t(m_Width); }
    int32_t GetImageHeight() const override { return int32_t(m_Height); }
    int32_t GetDimension() const override { return 2; }
    void UnloadFromDevice(bool) override {}
    void ReloadToDevice() override {}
    bool ExtractImage(Image&, int32_t, bool, int32_t) const override { return false; }

private:
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
};
