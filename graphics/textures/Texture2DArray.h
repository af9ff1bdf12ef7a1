#pragma once

#include <cstdint>

#include "graphics/textures/FlatTexture.h"

// Equally sized 2D slices sampled as one resource with a slice index.
class Texture2DArray : public FlatTexture
{
    VISTREL_CLASS(Texture2DArray, FlatTexture)
    VISTREL_DECLARE_TRANSFER
public:
    explicit Texture2DArray(MemLabelId label) : FlatTexture(label) {}

    int32_t GetImageWidth() const override { return m_Width; }
    int32_t GetImageHeight() const override { return m_Height; }
    int32_t GetElementCount() const override { return m_Depth; }
    int32_t GetDimension() const override { return 5; }
    void ApplySamplerSettings() override;

    // Every refusal is logged and leaves the texture as it was.
    bool InitTexture(int32_t width, int32_t height, int32_t depth, GraphicsFormat format, uint32_t flags, int32_t mipCount);
    bool ValidateFormat(GraphicsFormat format);
    void UploadTextureData() override;
    void RebuildMipMaps() override;

    static Texture2DArray* CreateFromScript(ScriptingObjectPtr managed, int32_t width, int32_t height, int32_t depth, int32_t mipCount,
                                            GraphicsFormat format, uint32_t flags);
    // The slice index that stands for every slice.
    static constexpr int32_t kAllSlices = -1;

private:
    int32_t m_Depth = 0;
};
