#pragma once

#include <cstdint>

#include "graphics/textures/FlatTexture.h"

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

    static Texture3D* CreateFromScript(ScriptingObjectPtr managed, int32_t width, int32_t height, int32_t depth, int32_t mipCount,
                                       GraphicsFormat format, uint32_t flags, void* nativeTexture);
    static constexpr int32_t kMaximumSide = 2048;

private:
    int32_t m_Depth = 0;
    uint32_t m_CreationFlags = 0;
};
