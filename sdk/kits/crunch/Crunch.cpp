/*
 * Reads a texture container held in memory and copies its blocks into caller-owned buffers. Info
 * queries and unpacking both start from one header check, so they accept the same data. Unpacking
 * then runs through a context: begin creates it, each level can be copied in any order, and end
 * frees it.
 */
#include "sdk/kits/crunch/Crunch.h"

#include <cstring>
#include <new>

#include "sdk/kits/crunch/CrunchFormat.h"

namespace
{
struct Header
{
    uint32_t marker, formatCode, levels, faces, width, height;
};

// The header of a well-formed container whose levels are all present. A plain texture
// has one face and a cube six; unpacking writes to a destination per face claimed.
bool ReadHeader(const void* data, uint32_t size, Header& header)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The size test comes first, so the magic and the header fields are read only from bytes that
    // exist.
    if (bytes == nullptr || size < kCrunchHeaderSize || std::memcmp(bytes, kCrunchMagic, 4) != 0)
        return false;
    header = {bytes[4], bytes[5], bytes[6], bytes[7], uint32_t(bytes[8] | bytes[9] << 8), uint32_t(bytes[10] | bytes[11] << 8)};
    // Zero sides have to be refused here, because CrunchLevelSide would turn them into 1.
    if (header.levels == 0 || header.levels > kCrunchMaxLevels || (header.faces != 1 && header.faces != kCrunchCubeFaces) || header.width == 0 || header.height == 0 ||
        CrunchBytesPerBlock(header.formatCode) == 0)
        return false;
    // The sum needs 64 bits: one 65535x65535 face at 16 bytes per block is 16384 * 16384 * 16 =
    // 2^32 bytes, which would wrap to 0 in 32.
    uint64_t total = kCrunchHeaderSize;
    for (uint32_t level = 0; level < header.levels; ++level)
        total += CrunchLevelBytes(header.width, header.height, level, CrunchBytesPerBlock(header.formatCode)) * header.faces;
    return total <= size;
}

struct Context
{
    uint32_t signature;
    const uint8_t* data;
    Header header;
};
} // namespace

uint32_t CrunchBytesPerBlock(uint32_t formatCode)
{
    constexpr uint32_t kBytes[13] = {8, 16, 16, 16, 16, 16, 16, 16, 16, 8, 8, 8, 16};
    return formatCode < 13 ? kBytes[formatCode] : 0;
}

bool CrunchGetTextureInfo(const void* data, uint32_t size, CrunchTextureInfo* info)
{
    Header header;
    // structSize must be set before the call; on refusal the struct is left unwritten.
    if (info == nullptr || info->structSize != sizeof(CrunchTextureInfo) || !ReadHeader(data, size, header))
        return false;
    *info = {sizeof(CrunchTextureInfo), header.width, header.height, header.levels, header.faces, CrunchBytesPerBlock(header.formatCode),
             header.marker, header.formatCode, 0, 0};
    return true;
}

void* CrunchUnpackBegin(const void* data, uint32_t size)
{
    Header header;
    if (!ReadHeader(data, size, header))
        return nullptr;
    // Only the header is copied, the blocks stay in the caller's data. A failed allocation also
    // gives null.
    return new (std::nothrow) Context {kCrunchContextSignature, static_cast<const uint8_t*>(data), header};
}

bool CrunchUnpackLevel(void* context, void* const* destinations, uint32_t destinationSize, uint32_t rowPitch, uint32_t level)
{
    auto* c = static_cast<Context*>(context);
    if (c == nullptr || c->signature != kCrunchContextSignature || destinations == nullptr || level >= c->header.levels)
        return false;
    const Header& h = c->header;
    const uint32_t bytesPerBlock = CrunchBytesPerBlock(h.formatCode);
    const uint64_t rowBytes = uint64_t((CrunchLevelSide(h.width, level) + 3) / 4) * bytesPerBlock;
    const uint64_t rows = (CrunchLevelSide(h.height, level) + 3) / 4;
    // The last row counts with its full pitch: 2 rows at pitch 256 need 512 bytes, even if the
    // blocks fill less.
    if (rowPitch < rowBytes || rows * rowPitch > destinationSize)
        return false;
    // Checked before any face is written: a refused level leaves every destination as it was.
    for (uint32_t face = 0; face < h.faces; ++face)
        if (destinations[face] == nullptr)
            return false;
    // Levels are stored largest first, each with all its faces. For an 8x8 cube at 8 bytes per
    // block, level 0 takes 32 * 6 = 192 bytes, so level 1 starts at 204.
    uint64_t offset = kCrunchHeaderSize;
    for (uint32_t l = 0; l < level; ++l)
        offset += CrunchLevelBytes(h.width, h.height, l, bytesPerBlock) * h.faces;
    const uint8_t* source = c->data + offset;
    for (uint32_t face = 0; face < h.faces; ++face)
    {
        auto* destination = static_cast<uint8_t*>(destinations[face]);
        // The source is tightly packed and runs on from face to face; only the destination follows
        // the pitch.
        for (uint64_t row = 0; row < rows; ++row, source += rowBytes)
            std::memcpy(destination + row * rowPitch, source, rowBytes);
    }
    return true;
}

bool CrunchUnpackEnd(void* context)
{
    auto* c = static_cast<Context*>(context);
    if (c == nullptr || c->signature != kCrunchContextSignature)
        return false;
    c->signature = 0;
    delete c;
    return true;
}
