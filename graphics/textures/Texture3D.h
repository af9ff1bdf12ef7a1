#pragma once

#include <cstdint>

#include "graphics/textures/FlatTexture.h"

struct ColorRGBA;
struct PixelLevel;

// A volume: width x height x depth texels whose mip levels halve all three extents.
class Texture3D : public FlatTexture
{
    VISTREL_CLASS(Texture3D, FlatTexture)
    VISTREL_DECLARE_TRANSFER
public:
    explicit Texture3D(MemLabelId label) : FlatTexture(label) {}

    int32_t GetImageWidth() const override { return m_Width; }
    int32_t GetImageHeight() const override { return m_Height; }
    int32_t GetElementCount() const override { return m_Depth; }
    int32_t GetDimension() const override { return 3; }
    void ApplySamplerSettings() override;
    void UnloadFromGfxDevice() override;

    // Every refusal is logged. A native texture pointer makes a volume without a CPU copy.
    bool InitTexture(int32_t width, int32_t height, int32_t depth, GraphicsFormat format, uint32_t flags, int32_t mipCount,
                     void* nativeTexture);
    bool ValidateFormat(GraphicsFormat format);
    void UploadTextureData() override;
    void RebuildMipMaps() override;
    // The managed Apply, which a native volume refuses.
    void ApplyImpl(bool updateMipmaps, bool makeNoLongerReadable);
    bool IsNative() const { return (m_CreationFlags & kFlatTextureNative) != 0; }

    // Colours of one whole mip level, every slice of it in turn; result codes of TexturePixelResult.
    int32_t SetPixels(const ColorRGBA* colors, int32_t colorCount, int32_t mip);
    int32_t GetPixels(ColorRGBA* out, int32_t mip);
    // One texel, its coordinates wrapped by the texture's wrap modes; refusals are logged.
    void SetPixel(int32_t mip, int32_t x, int32_t y, int32_t z, const ColorRGBA& color);

    static Texture3D* CreateFromScript(ScriptingObjectPtr managed, int32_t width, int32_t height, int32_t depth, int32_t mipCount,
                                       GraphicsFormat format, uint32_t flags, void* nativeTexture);
    static constexpr int32_t kMaximumSide = 2048;

private:
    // False, logged, when scripts cannot reach the pixels.
    bool CheckPixelAccess();
    // The common checks of the whole-level operations: 0, or the code that refuses.
    int32_t CheckLevelAccess(const void* colors, int32_t mip);
    PixelLevel LevelAsImage(int32_t mip) const;

    int32_t m_Depth = 0;
    uint32_t m_CreationFlags = 0;
};
