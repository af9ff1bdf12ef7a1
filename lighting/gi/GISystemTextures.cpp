#include "lighting/gi/GISystemTextures.h"

#include <cstdio>
#include <cstring>

#include "core/log/Log.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/Texture2D.h"
#include "objects/types/Object.h"

namespace
{
constexpr TextureFormat kRGBA32 = 4, kARGB32 = 5, kRGBAHalf = 17, kRGB9e5 = 22;
constexpr GraphicsFormat kGraphicsFormatRGB9E5 = 73;
constexpr int32_t kLightmapFormatRGBM = 9;
constexpr uint32_t kHideFlags = 61;
constexpr int32_t kWrapClamp = 1;
constexpr int32_t kFilterPoint = 0;

struct GITextureKind
{
    const char* suffix;
    TextureFormat format;
    int32_t colorSpace;
    int32_t lightmapFormat;
    uint32_t creationFlags;
    bool pointFiltering;
};

// Indexed by type; 8 has no entry of its own.
const GITextureKind kKinds[] = {
    { " Charting", kRGBA32, 1, 0, 0, true },
    { " Albedo", kRGBA32, 1, 0, 0, true },
    { " Emissive fp16", kRGBAHalf, 0, 0, 0, true },
    { " Irradiance RGB9e5", kRGB9e5, 0, 0, 0, false },
    { " Realtime Directionality", kRGBA32, 0, 0, 0, false },
    { " Baked", kRGBA32, 1, 2, kTextureCreateUploadFlag, false },
    { " Baked Dir", kRGBA32, 0, 0, kTextureCreateUploadFlag, false },
    { " Input Workspace", kRGBA32, 1, 0, 0, true },
    { "", kRGBA32, 1, 0, 0, false },
    { " Baked Albedo", kARGB32, 1, 0, 0, true },
    { " Baked Emissive fp16", kRGBAHalf, 0, 0, 0, true },
    { " Baked Charting", kRGBA32, 1, 0, 0, true },
    { " Baked Texel Validity", kRGBA32, 1, 0, 0, true },
    { " Baked UV Overlap", kRGBA32, 1, 0, 0, true },
    { " Baked Lightmap Culling", kRGBA32, 1, 0, 0, true },
};
constexpr GITextureKind kIrradianceRGBM = { " Irradiance RGBM", kRGBA32, 0, kLightmapFormatRGBM, 0, false };
constexpr int32_t kUnnamedType = 8;

GITextureKind KindOf(int32_t type)
{
    if (type < 0 || type >= int32_t(sizeof(kKinds) / sizeof(kKinds[0])) || type == kUnnamedType)
    {
        LogFormat(kLogError, "Explicitly handle all the GI texture types in BuildSystemTexture.");
        return kKinds[kUnnamedType];
    }
    if (type == kGITextureIrradiance && !IsIrradianceRGB9E5())
        return kIrradianceRGBM;
    return kKinds[type];
}
}

bool IsIrradianceRGB9E5()
{
    return GetGraphicsCaps().IsFormatSupported(kGraphicsFormatRGB9E5, GraphicsFormatUsage(0), 0);
}

Texture2D* BuildSystemTexture(int32_t width, int32_t height, int32_t type, const MemLabelId* label)
{
    const GITextureKind kind = KindOf(type);
    char name[128];
    std::snprintf(name, sizeof(name), "Zeroza GI (%dx%d)%s", width, height, kind.suffix);

    uint32_t flags = kind.creationFlags;
    if (label != nullptr)
        flags |= kTextureCreateOwnLabel | kTextureCreateNoFill;
    auto* texture = static_cast<Texture2D*>(Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0,
                                                                 label != nullptr ? *label : MemLabelId::BaseObject, kCreateObjectDefault));
    if (texture == nullptr)
        return nullptr;
    texture->SetHideFlags(kHideFlags);
    if (!texture->InitTexture(width, height, kind.format, flags, 1, 1, nullptr, 2))
    {
        Object::DestroyAndUnregister(texture);
        return nullptr;
    }
    texture->SetName(name);
    texture->SetUsageMode(kind.lightmapFormat);
    texture->SetWrapMode(kWrapClamp);
    texture->SetColorSpace(kind.colorSpace);
    if (kind.pointFiltering)
        texture->SetFilterMode(kFilterPoint);
    if (uint8_t* pixels = texture->GetImageDataPointer(0))
        std::memset(pixels, 0, size_t(texture->GetPixelDataSize(0)));
    texture->Apply(false, false);
    return texture;
}
