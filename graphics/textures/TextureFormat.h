#pragma once

#include <cstdint>

struct ImageReference;

// The older pixel-format enumeration of serialized textures and the managed API,
// values 0 to 74; GraphicsFormat is the newer one.
using TextureFormat = int32_t;

bool IsValidTextureFormat(TextureFormat format);
// Formats stored as blocks: no pixel access on the CPU and no rebuilt mips.
bool IsBlockCompressedTextureFormat(TextureFormat format);
// 0 for block-compressed formats and values without a format.
uint32_t GetBytesFromTextureFormat(TextureFormat format);
uint32_t GetRowBytesFromWidthAndFormat(int32_t width, TextureFormat format);
uint32_t GetTextureFormatBlockSize(TextureFormat format);
uint32_t GetMinimumTextureMipSize(TextureFormat format);
bool IsFloatOrHDRTextureFormat(TextureFormat format);
bool IsHalfTextureFormat(TextureFormat format);
bool IsFloatTextureFormat(TextureFormat format);
bool HasAlphaTextureFormat(TextureFormat format);
// The format of the blocks that a Crunch-compressed value unpacks to.
TextureFormat GetUncrunchedTextureFormat(TextureFormat format);
// Older numbers of the six ASTC formats to the current ones.
TextureFormat RemapLegacyASTCTextureFormat(TextureFormat format);
const char* GetTextureFormatString(TextureFormat format);

uint64_t GetTextureFormatImageSize(int32_t width, int32_t height, TextureFormat format);
uint64_t GetTextureFormatMipChainSize(int32_t width, int32_t height, TextureFormat format, int32_t levelCount);
uint64_t GetTextureFormatFullMipChainSize(int32_t width, int32_t height, TextureFormat format);
int32_t CalculateMipMapCount3D(int32_t width, int32_t height, int32_t depth);

// Extends the valid region to the whole image by repeating its last column and row.
void ImageReplicateEdges(const ImageReference& image, int32_t validWidth, int32_t validHeight);
