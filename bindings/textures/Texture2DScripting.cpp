#include "bindings/textures/Texture2DScripting.h"

#include <cstdint>

#include "graphics/textures/Texture2D.h"

namespace Texture2DScripting
{
bool LoadRawTextureData(Texture2D& texture, const void* data, int64_t size) { return texture.LoadRawTextureData(data, size); }

bool LoadRawTextureDataArray(Texture2D& texture, const void* data, size_t length)
{
    return length <= static_cast<size_t>(INT64_MAX) && texture.LoadRawTextureData(data, static_cast<int64_t>(length));
}
}
