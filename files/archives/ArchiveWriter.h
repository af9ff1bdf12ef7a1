#pragma once

#include <cstdint>
#include <string>
#include <set>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "files/archives/ArchiveStorageReader.h"

// Compresses one block of `size` bytes with `compression` into `encoded`; a block
// that does not shrink is stored raw. Sets `block`'s sizes and flags and points
// `stored` at the bytes to store. False when the codec fails.
bool EncodeArchiveBlock(int compression, const uint8_t* data, uint32_t size, dynamic_array<uint8_t>& encoded, ArchiveBlock& block,
                        const uint8_t*& stored);
// The header and directory of an archive whose blocks, `storedBytes` long in all, follow them.
void WriteArchiveHead(bool isProtected, const dynamic_array<ArchiveBlock>& blocks, const dynamic_array<ArchiveNode>& nodes,
                      uint64_t storedBytes, dynamic_array<uint8_t>& out);

// Builds an archive (files/FORMAT.md) from named nodes, for tools and tests.
class ArchiveWriter
{
public:
    ArchiveWriter();

    // False when the path is empty, holds a NUL byte, has an empty component
    // ("a/", "a//b", "/a": such a node could not be opened), is already used, or
    // names a folder of another node or lies below one ("a" beside "a/b").
    bool AddNode(core::string_ref path, const void* data, size_t size, uint32_t flags);
    void SetProtected(bool isProtected) { m_Protected = isProtected; }

    // Cuts the nodes' bytes into blocks of `blockSize` (held within
    // [archive::kMinWrittenBlockSize, archive::kMaxBlockSize]) and compresses each with
    // `compression` (a block that does not shrink is stored raw). False when a codec fails.
    bool WriteToMemory(int compression, uint32_t blockSize, dynamic_array<uint8_t>& out) const;
    // Writes beside the path and renames over it once complete.
    bool WriteToFile(const char* path, int compression, uint32_t blockSize) const;

private:
    dynamic_array<ArchiveNode> m_Nodes;
    std::set<std::string, std::less<>> m_Paths;
    dynamic_array<uint8_t> m_Data;
    bool m_Protected = false;
};
