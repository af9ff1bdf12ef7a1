#pragma once

#include <cstdint>

#include "graphics/textures/FlatTexture.h"

struct ColorRGBA;

// An array of cubemaps with square faces of one size; the device sees one cube-array texture.
class CubemapArray : public FlatTexture
{
    VISTREL_CLASS(CubemapArray, FlatTexture)
    VISTREL_DECLARE_TRANSFER
public:
    explicit CubemapArray(MemLabelId label) : FlatTexture(label) {}

    int32_t GetImageWidth() const override { return m_Width; }
    int32_t GetImageHeight() const override { return m_Width; }
    int32_t GetElementCount() const override { return 6 * m_CubemapCount; }
    int32_t GetDimension() const override { return 6; }
    int32_t GetCubemapCount() const { return m_CubemapCount; }

    // The height is only range-checked: faces take the width as their edge.
    bool InitTexture(int32_t width, int32_t height, int32_t cubemapCount, GraphicsFormat format, uint32_t flags, int32_t mipCount);
    bool ValidateFormat(GraphicsFormat format);
    void UploadTextureData() override;
    void RebuildMipMaps() override;
    // Colours of one mip level of one face; result codes of TexturePixelResult. Nothing is uploaded until Apply.
    int32_t SetPixels(const ColorRGBA* colors, int32_t colorCount, int32_t face, int32_t element, int32_t mip);

    static CubemapArray* CreateFromScript(ScriptingObjectPtr managed, int32_t edge, int32_t cubemapCount, int32_t mipCount,
                                          GraphicsFormat format, uint32_t flags);

private:
    // Where one mip level of one face starts in the block, or -1 (with the result code
    // in `code`) when the face, element or mip does not exist.
    int64_t FindFaceLevel(int32_t face, int32_t element, int32_t mip, int32_t& code) const;

    int32_t m_CubemapCount = 0;
};
