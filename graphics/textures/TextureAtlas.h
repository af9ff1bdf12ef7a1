#pragma once

// Many textures packed side by side into one Texture2D (the atlas), with the
// normalised rectangle each landed in. Block-compressed sources keep their
// blocks when the atlas can hold them; other mixes are blitted as RGBA32.

#include <cstddef>
#include <cstdint>

class Texture2D;
struct Rectf;

// One rectangle per input (all zero for a null one; a texture given twice gets
// one place). The caller has left out unreadable and empty textures. With
// `apply` the atlas is rebuilt and uploaded. False when nothing could be placed
// after every reduction, the padding is negative, or the atlas cannot be made;
// the atlas is then as it was unless making it failed.
bool PackTexturesIntoAtlas(Texture2D& atlas, int32_t maximumAtlasSize, Texture2D* const* textures, size_t count, Rectf* rectangles,
                           int32_t padding, bool apply, bool makeNoLongerReadable);
// The packing of distinct, non-null textures: sizes, format, placement, then the
// atlas re-initialised and filled.
bool PackTexturesCore(Texture2D& atlas, int32_t maximumSize, size_t count, Texture2D* const* textures, Rectf* rectangles, int32_t padding);
// Mips rebuilt (uncompressed atlases), readability dropped if asked, then uploaded.
void ApplyPackedAtlas(Texture2D& atlas, bool makeNoLongerReadable);

// The atlas format of a set of textures so far, after one more texture of format `next`.
int32_t MergeAtlasTextureFormat(int32_t atlasFormat, int32_t next);
