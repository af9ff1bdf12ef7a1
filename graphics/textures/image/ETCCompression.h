#pragma once

#include <cstdint>

#include "graphics/textures/TextureFormat.h"

// Whether CPU compression of textures goes to the ETC family (always, on this platform).
bool UseETCCompression();

// Whether CompressETCImage has a gather for this pair of TextureFormats: ETC RGB (34)
// from R8, RG16, RGB24 or RGBA32; EAC R (41) from R8; EAC RG (43) from RG16; ETC2 RGB
// (45) from RGB24 or RGBA32; ETC2 RGBA8 (47) from RGBA32. RGBA32 sources of the RGB
// targets have their alpha ignored.
bool CanCompressETCImage(TextureFormat sourceFormat, TextureFormat targetFormat);

// Encodes one level of packed source rows (row 0 first) into blocks, row by row.
// Whole blocks are spread over the job workers in chunks of 32; blocks on a right or
// bottom edge that the image does not fill repeat its last column and row and are
// encoded on the calling thread. Returns when every block is written; does nothing
// for a pair CanCompressETCImage refuses.
void CompressETCImage(int32_t width, int32_t height, const uint8_t* source, TextureFormat sourceFormat, uint8_t* output,
                      TextureFormat targetFormat);
