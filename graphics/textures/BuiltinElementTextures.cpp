/*
 * Makes the small builtin textures that are cubes, volumes or arrays. A maker creates a bare
 * object with NewBuiltin, gives it its size and format with InitTexture, then fills, names and
 * uploads it. When InitTexture fails, the object goes through Refused and the caller gets null, so
 * results must be checked before use.
 */
#include "graphics/textures/BuiltinElementTextures.h"

#include <cstring>

#include "graphics/textures/Cubemap.h"
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/Texture2DArray.h"
#include "graphics/textures/Texture3D.h"

namespace
{
constexpr uint32_t kHideFlagsBuiltin = 61;
constexpr int32_t kClampWrap = 1;

template<class Kind>
Kind* NewBuiltin()
{
    // Reset and AwakeFromLoad run while the texture still has no size or format; the maker's
    // InitTexture comes after them.
    auto* texture = static_cast<Kind*>(Object::CreateOfType(Kind::GetTypeInfo(), &Kind::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    texture->Reset();
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    texture->SetHideFlags(kHideFlagsBuiltin);
    return texture;
}

Texture* Refused(Texture* texture)
{
    Object::DestroyAndUnregister(texture);
    return nullptr;
}

// Every texel of the flat block gets the colour, then the block goes to the device.
Texture* FillAndUpload(FlatTexture* texture, const char* name, const uint8_t color[4], GraphicsFormat format)
{
    const uint32_t stride = GetGraphicsFormatBlockSize(format);
    // The bound leaves a partial last block unwritten. The copy stops at four bytes because color
    // holds no more, so a one-byte format takes just the first of them.
    for (uint64_t offset = 0; offset + stride <= texture->GetDataSize(); offset += stride)
        std::memcpy(texture->GetImageData() + offset, color, stride < 4 ? stride : 4);
    texture->SetName(name);
    texture->Apply(false);
    return texture;
}
}

Texture* MakeBuiltinCube(const char* name, const uint8_t color[4], GraphicsFormat format)
{
    auto* cube = NewBuiltin<Cubemap>();
    if (!cube->InitTexture(1, 1, format, 0, 1, nullptr))
        return Refused(cube);
    cube->SetName(name);
    const uint32_t stride = GetGraphicsFormatBlockSize(format);
    // One texel fills a face, since the cube is 1 x 1 with one mip; a face without image memory is
    // skipped.
    for (int32_t face = 0; face < cube->GetElementCount(); ++face)
        if (uint8_t* texel = cube->GetImageDataPointer(face))
            std::memcpy(texel, color, stride < 4 ? stride : 4);
    cube->UploadToDevice();
    cube->SetWrapMode(kClampWrap);
    return cube;
}

Texture* MakeBuiltinVolume(const char* name, int32_t width, int32_t height, int32_t depth, GraphicsFormat format, const uint8_t* texels)
{
    auto* volume = NewBuiltin<Texture3D>();
    if (!volume->InitTexture(width, height, depth, format, 0, 1, nullptr))
        return Refused(volume);
    // The length comes from the volume, so texels must hold at least that much: 256 bytes for a 4
    // x 4 x 16 volume of one-byte texels.
    std::memcpy(volume->GetImageData(), texels, volume->GetDataSize());
    volume->SetName(name);
    volume->Apply(false);
    return volume;
}

Texture* MakeBuiltin2DArray(const char* name, const uint8_t color[4], GraphicsFormat format)
{
    auto* array = NewBuiltin<Texture2DArray>();
    if (!array->InitTexture(1, 1, 1, format, 0, 1))
        return Refused(array);
    return FillAndUpload(array, name, color, format);
}

Texture* MakeBuiltinCubeArray(const char* name, const uint8_t color[4], GraphicsFormat format)
{
    auto* cubes = NewBuiltin<CubemapArray>();
    if (!cubes->InitTexture(1, 1, 1, format, 0, 1))
        return Refused(cubes);
    return FillAndUpload(cubes, name, color, format);
}
