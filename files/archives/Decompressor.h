#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/DynamicArray.h"

enum CompressionType : int
{
    kCompressionNone = 0,
    kCompressionLzma = 1,
    kCompressionLz4 = 2,
    kCompressionLz4HC = 3,
};

// Decodes one compressed block.
class IDecompressor
{
public:
    virtual ~IDecompressor() = default;
    // Decodes `*srcSize` bytes into at most `*dstSize`; on success both hold the bytes
    // consumed and produced. False on corrupt input or a destination too small.
    virtual bool Decompress(const void* src, size_t* srcSize, void* dst, size_t* dstSize) = 0;
};

class Lz4Decompressor : public IDecompressor
{
public:
    bool Decompress(const void* src, size_t* srcSize, void* dst, size_t* dstSize) override;
};

// Raw LZMA1: each block starts with the 5 property bytes (lc/lp/pb, dictionary size).
class LzmaDecompressor : public IDecompressor
{
public:
    bool Decompress(const void* src, size_t* srcSize, void* dst, size_t* dstSize) override;
};

// The decompressor of a compression type, allocated with `label` (free it with
// VISTREL_DELETE and the same label). None gives null; an unknown type logs
// "Decompressing this format (%d) is not supported on this platform." and gives null.
IDecompressor* CreateDecompressor(int compressionType, MemLabelId label);

// Encodes a block for the writer; false when the codec fails. LZMA output carries its properties first.
bool CompressBlock(int compressionType, const void* src, size_t size, dynamic_array<uint8_t>& out);
