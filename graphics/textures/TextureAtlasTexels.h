#pragma once

// The texel copies of atlas packing: each source into its place in the atlas's
// CPU image, level by level.

#include <cstddef>
#include <cstdint>

class SharedTextureData;
class Texture2D;

struct AtlasPlacement
{
    const Texture2D* texture;
    const SharedTextureData* store; // null: the texture has no CPU data
    int32_t x, y;                   // in atlas texels
    int32_t width, height;          // packed size
    int32_t leafWidth, leafHeight;  // with the padding
};

// Blits (converting, scaling where the packed size differs) every level both have.
void FillUncompressedAtlas(Texture2D& atlas, const AtlasPlacement* placements, size_t count);
// Copies blocks without decoding; colour-only blocks gain an opaque alpha block
// in a colour-and-alpha atlas.
void FillCompressedAtlas(Texture2D& atlas, const AtlasPlacement* placements, size_t count);
