/*
 * Collects named nodes and writes them as an archive that ArchiveStorageReader accepts. AddNode
 * joins the nodes' bytes into one stream, and WriteToMemory cuts that stream into blocks without
 * regard to node borders. The blocks are encoded first, because the directory in front of them
 * lists their stored sizes. WriteToFile passes the finished bytes to WriteFileAtomically.
 */
#include "files/archives/ArchiveWriter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/log/Log.h"
#include "files/archives/ArchiveFormat.h"
#include "files/archives/Decompressor.h"
#include "files/filesystem/AtomicFileWrite.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/serialization/ByteCursor.h"

ArchiveWriter::ArchiveWriter() : m_Nodes(MemLabelId::File), m_Data(MemLabelId::File)
{
}

bool ArchiveWriter::AddNode(core::string_ref path, const void* data, size_t size, uint32_t flags)
{
    // The reader refuses an archive with such a path as a whole.
    if (path.empty() || path.size() > FileSystemEntry::kMaxPathLength || std::memchr(path.data(), '\0', path.size()) != nullptr)
        return false;
    const std::string_view text(path.data(), path.size());
    if (archive::HasEmptyPathComponent(text))
    {
        LogFormat(kLogError, "Cannot add archive node '%.*s': a path component is empty", static_cast<int>(text.size()), text.data());
        return false;
    }
    if (m_Paths.count(text) != 0)
        return false;
    // No storage holds a file and a folder of one name; the reader refuses both.
    const std::string folder = std::string(text) + '/';
    // The set is sorted, so the first path not less than "a/" shows whether "a" is already a
    // folder.
    const auto below = m_Paths.lower_bound(folder);
    bool clash = below != m_Paths.end() && below->compare(0, folder.size(), folder) == 0;
    // Tests every folder the new path implies: for "a/b/c" these are "a" and "a/b".
    for (size_t slash = text.find('/'); !clash && slash != std::string_view::npos; slash = text.find('/', slash + 1))
        clash = m_Paths.count(text.substr(0, slash)) != 0;
    if (clash)
    {
        LogFormat(kLogError, "Cannot add archive node '%.*s': one name would be a node and also a folder of another node",
                  static_cast<int>(text.size()), text.data());
        return false;
    }
    m_Paths.emplace(text);
    ArchiveNode& node = m_Nodes.emplace_back();
    node.path.AssignChars(path.data(), path.size());
    // Taken before the bytes are appended, so it is where this node's data starts.
    node.offset = m_Data.size();
    node.size = size;
    node.flags = flags;
    ByteAppender(m_Data).WriteBytes(data, size);
    return true;
}

bool EncodeArchiveBlock(int compression, const uint8_t* data, uint32_t size, dynamic_array<uint8_t>& encoded, ArchiveBlock& block,
                        const uint8_t*& stored)
{
    if (!CompressBlock(compression, data, size, encoded))
        return false;
    // A block that encodes to exactly its own size is also stored raw. The flags must then say
    // kCompressionNone, for which the reader demands equal sizes. `stored` points into either
    // `encoded` or `data`, so it holds only while both stay unchanged.
    const bool shrunk = encoded.size() < size;
    block.uncompressedSize = size;
    block.compressedSize = shrunk ? static_cast<uint32_t>(encoded.size()) : size;
    block.flags = static_cast<uint16_t>(shrunk ? compression : kCompressionNone);
    stored = shrunk ? encoded.data() : data;
    return true;
}

void WriteArchiveHead(bool isProtected, const dynamic_array<ArchiveBlock>& blocks, const dynamic_array<ArchiveNode>& nodes,
                      uint64_t storedBytes, dynamic_array<uint8_t>& out)
{
    // Built apart from the header, which has to state its size. One block and one node named "a"
    // take 4 + 12 + 4 + 25 = 45 bytes.
    dynamic_array<uint8_t> directory(MemLabelId::TempAlloc);
    ByteAppender dir(directory);
    dir.Write(static_cast<uint32_t>(blocks.size()));
    for (const ArchiveBlock& block : blocks)
    {
        dir.Write(block.uncompressedSize);
        dir.Write(block.compressedSize);
        dir.Write(block.flags);
        // Reserved; the reader refuses anything but zero, here and in the last header word.
        dir.Write(uint16_t(0));
    }
    dir.Write(static_cast<uint32_t>(nodes.size()));
    for (const ArchiveNode& node : nodes)
    {
        dir.Write(node.offset);
        dir.Write(node.size);
        dir.Write(node.flags);
        dir.Write(static_cast<uint32_t>(node.path.size()));
        dir.WriteBytes(node.path.data(), node.path.size());
    }

    out.clear();
    ByteAppender file(out);
    file.WriteBytes(archive::kSignature, 8);
    file.Write(archive::kFormatVersion);
    file.Write(isProtected ? archive::kArchiveProtected : 0u);
    // Counts the blocks that are not written yet, so the caller must append exactly `storedBytes`
    // bytes after this head.
    file.Write(static_cast<uint64_t>(archive::kHeaderSize + directory.size() + storedBytes));
    file.Write(static_cast<uint32_t>(directory.size()));
    file.Write(uint32_t(0));
    file.WriteBytes(directory.data(), directory.size());
}

bool ArchiveWriter::WriteToMemory(int compression, uint32_t blockSize, dynamic_array<uint8_t>& out) const
{
    // The reader refuses larger blocks, and a size of 0 would keep the loop below from advancing.
    blockSize = std::clamp<uint32_t>(blockSize, archive::kMinWrittenBlockSize, archive::kMaxBlockSize);
    dynamic_array<ArchiveBlock> blocks(MemLabelId::TempAlloc);
    dynamic_array<uint8_t> blockBytes(MemLabelId::TempAlloc);
    dynamic_array<uint8_t> encoded(MemLabelId::TempAlloc);
    ByteAppender appender(blockBytes);
    // The last block takes what is left: 250 bytes in blocks of 100 give 100, 100 and 50. With no
    // data there are no blocks.
    for (size_t start = 0; start < m_Data.size(); start += blockSize)
    {
        const uint32_t size = static_cast<uint32_t>(std::min<size_t>(blockSize, m_Data.size() - start));
        const uint8_t* stored = nullptr;
        if (!EncodeArchiveBlock(compression, m_Data.data() + start, size, encoded, blocks.emplace_back(), stored))
            return false;
        // Copied before the next round, which reuses `encoded`.
        appender.WriteBytes(stored, blocks.back().compressedSize);
    }
    WriteArchiveHead(m_Protected, blocks, m_Nodes, blockBytes.size(), out);
    ByteAppender(out).WriteBytes(blockBytes.data(), blockBytes.size());
    return true;
}

bool ArchiveWriter::WriteToFile(const char* path, int compression, uint32_t blockSize) const
{
    dynamic_array<uint8_t> bytes(MemLabelId::TempAlloc);
    // If encoding fails, the file is not touched. The whole archive is held in memory until it is
    // written.
    return WriteToMemory(compression, blockSize, bytes) && WriteFileAtomically(path, bytes.data(), bytes.size());
}
