#pragma once

#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/TextureFormat.h"

// The read side of a texture's CPU image store, as uploads and readers see it:
// the bytes and the description needed to address them.
class ISharedTextureData
{
public:
    virtual uint8_t* GetDataMutable(uint64_t offset = 0) = 0;
    virtual const uint8_t* GetData(uint64_t offset = 0) const = 0;
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    virtual TextureFormat GetTextureFormat() const = 0;
    // Index 1 asks for the sRGB twin, falling back to the linear format.
    virtual GraphicsFormat GetGraphicsFormat(int32_t colorSpace) const = 0;
    virtual uint64_t GetImageSize() const = 0;
    virtual int32_t GetImageCount() const = 0;
    virtual bool HasMipMap() const = 0;
    virtual int32_t GetMipCount() const = 0;
    virtual uint64_t GetTopLevelSize() const = 0;
    virtual uint64_t GetLevelSize(int32_t width, int32_t height) const = 0;
    virtual uint64_t GetMipChainSizeForFormat(TextureFormat format) const = 0;
    virtual uint64_t GetLevelSizeForFormat(int32_t width, int32_t height, TextureFormat format) const = 0;

protected:
    ~ISharedTextureData() = default;
};
