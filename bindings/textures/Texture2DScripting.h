#pragma once

// The raw-data copy behind the managed Texture2D.LoadRawTextureData: the
// video road copies each frame once, straight into the texture's CPU image.

#include <cstddef>
#include <cstdint>

class Texture2D;

namespace Texture2DScripting
{
// A negative size is too little data. The pointer form of the managed call.
bool LoadRawTextureData(Texture2D& texture, const void* data, int64_t size);
// The array form: the managed bytes viewed in place.
bool LoadRawTextureDataArray(Texture2D& texture, const void* data, size_t length);
}
