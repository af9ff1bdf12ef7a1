#pragma once
// Crunch unpacking: Crunch-compressed texture data to GPU blocks (the container
// is described in README.md beside this file).

#include <cstdint>

// The first word of every unpack context.
constexpr uint32_t kCrunchContextSignature = 0x1EF9CABD;

// Filled by CrunchGetTextureInfo; the caller sets structSize to sizeof(CrunchTextureInfo).
struct CrunchTextureInfo
{
    uint32_t structSize;
    uint32_t width;
    uint32_t height;
    uint32_t levels;
    uint32_t faces;
    uint32_t bytesPerBlock;
    uint32_t containerMarker; // 1: the current container
    uint32_t formatCode;
    uint32_t userData0;
    uint32_t userData1;
};
static_assert(sizeof(CrunchTextureInfo) == 40);

// Bytes per 4x4 block of a format code; 0 for codes above 12.
uint32_t CrunchBytesPerBlock(uint32_t formatCode);

bool CrunchGetTextureInfo(const void* data, uint32_t size, CrunchTextureInfo* info);
// A context over the data (which must outlive it), or null when the data is no container.
void* CrunchUnpackBegin(const void* data, uint32_t size);
// Writes level `level` of every face (1, or 6 for a cube) into destinations[face], rows `rowPitch` bytes
// apart. False when the context or level is invalid, the pitch is shorter than a row
// of blocks, a face's destination is null, or the level does not fit in `destinationSize` bytes.
bool CrunchUnpackLevel(void* context, void* const* destinations, uint32_t destinationSize, uint32_t rowPitch, uint32_t level);
bool CrunchUnpackEnd(void* context);
