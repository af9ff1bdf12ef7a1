/*
 * Reduces a key's raw bytes to a seeded 32-bit hash.
 */
#include "graphics/device/GfxCacheTable.h"

#include <xxhash.h>

uint32_t GfxGenericHashBytes(const void* bytes, size_t size)
{
    return XXH32(bytes, size, kGfxGenericHashSeed);
}
