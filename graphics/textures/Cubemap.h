#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/textures/Texture2D.h"

class GfxDevice;

// One stored reference to a texture a cubemap was made from.
struct CubemapSourceTexture
{
    int32_t instanceID = 0;
    static const char* GetTypeString() { return "PPtr<Texture2D>"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
};

// A 2D texture whose store holds six square faces, uploaded in one device call and
// always sampled with clamped wrap modes.
class Cubemap : public Texture2D
{
    VISTREL_CLASS(Cubemap, Texture2D)
    VISTREL_DECLARE_TRANSFER
public:
    explicit Cubemap(MemLabelId label);

    int32_t GetElementCount() const override { return 6; }
    int32_t GetDimension() const override { return 4; }

    using Texture2D::InitTexture;
    // Every refusal is logged; the 2D texture's own limits decide the rest.
    bool InitTexture(int32_t width, int32_t height, GraphicsFormat format, uint32_t flags, int32_t mipCount, void* nativeTexture);
    bool ValidateFormat(GraphicsFormat format);
    void UploadTexture(int32_t mipLevelHint, bool noData) override;
    void RebuildMipMaps() override;
    // The managed Apply: unlike a 2D texture's, a compressed cubemap still asks for its mips (and is refused).
    void ApplyImpl(bool updateMipmaps, bool makeNoLongerReadable);

    const dynamic_array<CubemapSourceTexture>& GetSourceTextures() const { return m_SourceTextures; }

    static Cubemap* CreateFromScript(ScriptingObjectPtr managed, int32_t edge, int32_t mipCount, GraphicsFormat format, uint32_t flags,
                                     void* nativeTexture);

private:
    dynamic_array<CubemapSourceTexture> m_SourceTextures;
};

// Uploads six faces of `size` bytes in all, unpacking Crunch data first (upload flag
// 0x4), in the device format of `format` for the colour space (the unpacked format for
// Crunch data); false when the data cannot be unpacked.
bool UploadCubemapData(TextureID texture, const uint8_t* data, uint64_t size, int32_t width, int32_t height, int32_t mipCount,
                       TextureFormat format, uint32_t colorSpace, uint32_t flags, GfxDevice& device);
