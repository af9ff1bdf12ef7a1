/*
 * Splits a serialized Metal program into header, entry name and source without copying the text.
 * ParseMetalProgramBlob picks the magic or legacy header reader from the first word, then checks
 * both offsets against the size before it builds the views. The word readers do no range checks,
 * so each header reader tests the size first.
 */
#include "graphics/metal/MetalProgramBlob.h"

#include <cstring>

namespace
{
uint32_t ReadWord(const uint8_t* bytes, size_t offset)
{
    // Assembled byte by byte, so neither the alignment of the data nor the host's byte order
    // matters.
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
}

uint16_t ReadHalfWord(const uint8_t* bytes, size_t offset) { return uint16_t(bytes[offset] | bytes[offset + 1] << 8); }

// Bytes the header of a version occupies.
size_t HeaderSizeOf(uint32_t version)
{
    // Versions 2, 3, 4 and 5 take 36, 40, 44 and 48 bytes. Later versions are read as version 5,
    // ignoring what they add.
    if (version >= 5)
        return 48;
    if (version >= 2)
        return 32 + 4 * (version - 1);
    return 32;
}

bool ReadMagicHeader(const uint8_t* bytes, size_t size, MetalProgramBlobHeader& header)
{
    // The first 16 bytes are enough to read the version, which then decides how many more must be
    // present.
    if (size < 16)
        return false;
    const uint32_t version = ReadWord(bytes, 8);
    if (size < HeaderSizeOf(version))
        return false;
    header = MetalProgramBlobHeader();
    header.entryNameOffset = ReadWord(bytes, 4);
    header.headerVersion = version;
    header.sourceOffset = ReadWord(bytes, 12);
    header.tessPartitionMode = ReadWord(bytes, 16);
    header.tessWindingOrder = ReadWord(bytes, 20);
    header.maxTessFactor = ReadWord(bytes, 24);
    header.patchesPerThreadgroup = ReadWord(bytes, 28);
    // Older versions predate the later fields: they read as 0, the mask as all ones.
    header.firstFreeBufferSlot = version >= 2 ? ReadWord(bytes, 32) : 0;
    header.flags = version >= 3 ? ReadWord(bytes, 36) : 0;
    header.outputMask = version >= 4 ? ReadWord(bytes, 40) : ~0u;
    header.inputControlPoints = version >= 5 ? ReadHalfWord(bytes, 44) : 0;
    header.vertexOutputSize = version >= 5 ? ReadHalfWord(bytes, 46) : 0;
    return true;
}

bool ReadLegacyHeader(const uint8_t* bytes, size_t size, MetalProgramBlobHeader& header)
{
    if (size < 4)
        return false;
    // A fresh header defaults to version 5 with two flags set, so both are cleared below, while
    // the output mask keeps its default of all ones.
    header = MetalProgramBlobHeader();
    header.sourceOffset = ReadWord(bytes, 0);
    header.entryNameOffset = 4;
    header.headerVersion = 0;
    header.flags = 0;
    return true;
}
}  // namespace

MetalProgramBlobStatus ParseMetalProgramBlob(const void* data, size_t size, MetalProgramBlob& blob)
{
    // Cleared first, so that a failed parse leaves no views from an earlier blob.
    blob = MetalProgramBlob();
    if (size == 0)
        return MetalProgramBlobStatus::kEmpty;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Fewer than 4 bytes cannot hold the magic; they go to the legacy reader, which rejects them
    // as well.
    const bool magic = size >= 4 && ReadWord(bytes, 0) == kMetalProgramBlobMagic;
    if (!(magic ? ReadMagicHeader(bytes, size, blob.header) : ReadLegacyHeader(bytes, size, blob.header)))
        return MetalProgramBlobStatus::kMalformed;

    const MetalProgramBlobHeader& header = blob.header;
    // Strictly below the size, so the subtractions below cannot wrap and the source has at least
    // one byte.
    if (header.sourceOffset >= size || header.entryNameOffset >= size)
        return MetalProgramBlobStatus::kMalformed;
    const char* entry = reinterpret_cast<const char*>(bytes + header.entryNameOffset);
    // The search stops at the end of the data, so a name without its NUL is caught instead of read
    // past.
    const void* end = std::memchr(entry, 0, size - header.entryNameOffset);
    if (end == nullptr)
        return MetalProgramBlobStatus::kMalformed;
    // A legacy blob with source offset 9 and "main" at 4 has its NUL at 8: the name is 4
    // characters long and the source starts right after it.
    blob.entryName = std::string_view(entry, static_cast<const char*>(end) - entry);
    blob.source = std::string_view(reinterpret_cast<const char*>(bytes + header.sourceOffset), size - header.sourceOffset);
    return MetalProgramBlobStatus::kOk;
}
