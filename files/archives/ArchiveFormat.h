#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Layout constants of an archive (files/FORMAT.md).
namespace archive
{
constexpr char kSignature[8] = {'V', 'A', 'R', 'C', 'H', 'I', 'V', '\0'};
constexpr uint32_t kFormatVersion = 1;
constexpr size_t kHeaderSize = 32;
constexpr size_t kStoredBlockSize = 12;
// Header flag: the archive's blocks are meant for a decryption key (protected bundle).
constexpr uint32_t kArchiveProtected = 0x1;
// Block flags: the low 6 bits are the compression type.
constexpr uint16_t kBlockCompressionMask = 0x3f;
// Node flag: the node is a serialized file.
constexpr uint32_t kNodeSerializedFile = 0x4;
// No block decodes to more than this; larger claims are refused.
constexpr uint32_t kMaxBlockSize = 16u << 20;
// Writers cut blocks of at least this size (but the last): each block costs
// 12 directory bytes and a table entry of its reader, more than a tiny block holds.
constexpr uint32_t kMinWrittenBlockSize = 256;

// Lookups take a run of separators as one and drop a trailing one, and a folder
// is what lies below "<folder>/", so a node path with an empty component could
// be stored but never opened.
inline bool HasEmptyPathComponent(std::string_view path)
{
    return path.empty() || path.front() == '/' || path.back() == '/' || path.find("//") != std::string_view::npos;
}
}
