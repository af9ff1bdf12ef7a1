#include "files/archives/ArchiveWriter.h"

#include <algorithm>

#include "files/archives/ArchiveFormat.h"
#include "files/archives/Decompressor.h"
#include "files/filesystem/AtomicFileWrite.h"
#include "files/serialization/ByteCursor.h"

ArchiveWriter::ArchiveWriter() : m_Nodes(MemLabelId::File), m_Data(MemLabelId::File)
{
}

bool ArchiveWriter::AddNode(core::string_ref path, const void* data, size_t size, uint32_t flags)
{
    if (path.empty())
        return false;
    if (!m_Paths.emplace(path.data(), path.size()).second)
        return false;
    Node& node = m_Nodes.emplace_back();
    node.path.AssignChars(path.data(), path.size());
    node.offset = m_Data.size();
    node.size = size;
    node.flags = flags;
    ByteAppender(m_Data).WriteBytes(data, size);
    return true;
}

bool ArchiveWriter::WriteToMemory(int compression, uint32_t blockSize, dynamic_array<uint8_t>& out) const
{
    blockSize = std::clamp<uint32_t>(blockSize, 1, archive::kMaxBlockSize);
    dynamic_array<uint8_t> directory(MemLabelId::TempAlloc);
    dynamic_array<uint8_t> blocks(MemLabelId::TempAlloc);
    dynamic_array<uint8_t> encoded(MemLabelId::TempAlloc);
    ByteAppender dir(directory);
    ByteAppender blockBytes(blocks);

    const uint32_t blockCount = static_cast<uint32_t>((m_Data.size() + blockSize - 1) / blockSize);
    dir.Write(blockCount);
    for (uint32_t i = 0; i < blockCount; ++i)
    {
        const size_t start = size_t(i) * blockSize;
        const uint32_t size = static_cast<uint32_t>(std::min<size_t>(blockSize, m_Data.size() - start));
        if (!CompressBlock(compression, m_Data.data() + start, size, encoded))
            return false;
        uint16_t flags = static_cast<uint16_t>(compression);
        if (encoded.size() >= size)
        {
            flags = kCompressionNone;
            blockBytes.WriteBytes(m_Data.data() + start, size);
        }
        else
            blockBytes.WriteBytes(encoded.data(), encoded.size());
        dir.Write(size);
        dir.Write(static_cast<uint32_t>(flags == kCompressionNone ? size : encoded.size()));
        dir.Write(flags);
        dir.Write(uint16_t(0));
    }
    dir.Write(static_cast<uint32_t>(m_Nodes.size()));
    for (const Node& node : m_Nodes)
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
    file.Write(m_Protected ? archive::kArchiveProtected : 0u);
    file.Write(static_cast<uint64_t>(archive::kHeaderSize + directory.size() + blocks.size()));
    file.Write(static_cast<uint32_t>(directory.size()));
    file.Write(uint32_t(0));
    file.WriteBytes(directory.data(), directory.size());
    file.WriteBytes(blocks.data(), blocks.size());
    return true;
}

bool ArchiveWriter::WriteToFile(const char* path, int compression, uint32_t blockSize) const
{
    dynamic_array<uint8_t> bytes(MemLabelId::TempAlloc);
    return WriteToMemory(compression, blockSize, bytes) && WriteFileAtomically(path, bytes.data(), bytes.size());
}
