/*
 * Checks an archive's header and directory, then answers lookups by path and reads of any range of
 * its uncompressed stream. Initialize fills the block and node tables and derives from them a hash
 * map and a sorted list of paths, both of which view the strings held in m_Nodes. Read maps a
 * stream offset to a block through BlockAt and decodes it, straight into the destination or
 * through the one-block cache. The source, the scratch buffers and the cache are shared by all
 * reads, so Read holds m_Mutex throughout. ArchiveNodeCacher narrows Read to the range of one
 * node.
 */
#include "files/archives/ArchiveStorageReader.h"

#include <algorithm>
#include <cstring>
#include <lz4.h>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "files/archives/ArchiveFormat.h"
#include "files/archives/StreamedBlockDecoder.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/serialization/ByteCursor.h"

ArchiveStorageReader::ArchiveStorageReader()
    : m_Blocks(MemLabelId::File), m_Nodes(MemLabelId::File), m_Compressed(MemLabelId::File), m_Decoded(MemLabelId::File)
{
}

ArchiveStorageReader::~ArchiveStorageReader()
{
    // DecodeBlock creates these with MemLabelId::File, so they are released under the same label.
    for (IDecompressor* decompressor : m_Decompressors)
        VISTREL_DELETE(decompressor, MemLabelId::File);
}

// Empties the directory, so a refused archive answers no lookups and Read returns false. m_Source
// stays set because the log lines need its path. Initialize calls this with m_Mutex held, so it
// must not lock.
ArchiveStorageReader::Result ArchiveStorageReader::Fail(Result result, const char* reason)
{
    m_Blocks.clear();
    // The views in both path indexes point into m_Nodes, so they go before the strings they view.
    m_NodeByPath.clear();
    m_SortedPaths.clear();
    m_Nodes.clear();
    m_DirectoryRead = false;
    m_HeaderFlags = 0;
    m_UncompressedSize = 0;
    if (result == kErrorReadingHeader)
        LogFormat(kLogError, "Unable to read header from archive file: %s", GetSourcePath());
    else
        LogFormat(kLogError, "Invalid archive '%s': %s", GetSourcePath(), reason);
    return result;
}

ArchiveStorageReader::Result ArchiveStorageReader::Initialize(CacheReaderBase& source, uint64_t startOffset)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Source = &source;
    // A block cached from an earlier source could carry the same index as one of the new archive,
    // so the cache is forgotten first.
    m_DecodedBlock = SIZE_MAX;
    m_DirectoryRead = false;
    m_NodeByPath.clear();
    m_SortedPaths.clear();
    const uint64_t length = source.GetFileLength();
    uint8_t header[archive::kHeaderSize];
    // The offset is compared first; otherwise the later length - startOffset could wrap around.
    if (startOffset > length || !source.DirectRead(header, static_cast<size_t>(startOffset), sizeof(header)))
        return Fail(kErrorReadingHeader, "");
    ByteCursor cursor(header, sizeof(header));
    char signature[8];
    cursor.ReadBytes(signature, 8);
    if (std::memcmp(signature, archive::kSignature, 8) != 0)
        return Fail(kErrorWrongSignature, "wrong signature");
    if (cursor.Read<uint32_t>() != archive::kFormatVersion)
        return Fail(kErrorUnsupportedVersion, "unknown format version");
    m_HeaderFlags = cursor.Read<uint32_t>();
    const uint64_t archiveSize = cursor.Read<uint64_t>();
    const uint32_t directorySize = cursor.Read<uint32_t>();
    if (cursor.Read<uint32_t>() != 0)
        return Fail(kErrorCorruptDirectory, "nonzero reserved header word");
    const uint64_t available = length - startOffset;
    // The minimum size is tested before the subtraction that relies on it. Once this passes,
    // header and directory lie inside the archive and the archive inside the source, so the
    // directory allocation below cannot exceed the source's length.
    if (archiveSize > available || archiveSize < archive::kHeaderSize || directorySize > archiveSize - archive::kHeaderSize)
        return Fail(kErrorCorruptDirectory, "sizes past the end of the file");

    dynamic_array<uint8_t> directory(MemLabelId::TempAlloc);
    directory.resize_uninitialized(directorySize);
    if (!source.DirectRead(directory.data(), static_cast<size_t>(startOffset + archive::kHeaderSize), directorySize))
        return Fail(kErrorReadingHeader, "");
    ByteCursor dir(directory.data(), directory.size());

    const uint32_t blockCount = dir.Read<uint32_t>();
    // The count is checked against the bytes left before the table is sized by it, so a damaged
    // count cannot cause a huge allocation.
    if (!dir.CanHold(blockCount, archive::kStoredBlockSize))
        return Fail(kErrorCorruptDirectory, "block count past the end of the directory");
    m_Blocks.resize(blockCount);
    // Block bytes follow the directory back to back, so their places are summed up rather than
    // stored. With blocks starting at 1000 and stored sizes 300 and 200, the second lies at 1300
    // and the next would start at 1500.
    uint64_t sourceOffset = startOffset + archive::kHeaderSize + directorySize;
    const uint64_t sourceEnd = startOffset + archiveSize;
    uint64_t uncompressedOffset = 0;
    for (ArchiveBlock& block : m_Blocks)
    {
        block.uncompressedSize = dir.Read<uint32_t>();
        block.compressedSize = dir.Read<uint32_t>();
        block.flags = dir.Read<uint16_t>();
        if (dir.Read<uint16_t>() != 0)
            return Fail(kErrorCorruptDirectory, "nonzero reserved block half-word");
        const int compression = block.flags & archive::kBlockCompressionMask;
        if (compression > kCompressionLz4HC)
            return Fail(kErrorCorruptDirectory, "unknown block compression");
        // sourceOffset never passes sourceEnd, because each block is held to what remains; the
        // subtraction therefore cannot wrap. The limit on uncompressedSize also has to come before
        // the cast to int for LZ4_compressBound below.
        if (block.uncompressedSize > archive::kMaxBlockSize || block.compressedSize > sourceEnd - sourceOffset ||
            (compression == kCompressionNone && block.compressedSize != block.uncompressedSize))
            return Fail(kErrorCorruptDirectory, "block sizes out of range");
        // Nothing reads an empty block's bytes, so none can be checked: it must store none.
        if (block.uncompressedSize == 0 && block.compressedSize != 0)
            return Fail(kErrorCorruptDirectory, "empty block with stored bytes");
        // Its stored bytes are read whole before decoding: no more than any LZ4 block of its size takes.
        if ((compression == kCompressionLz4 || compression == kCompressionLz4HC) &&
            block.compressedSize > static_cast<uint32_t>(LZ4_compressBound(static_cast<int>(block.uncompressedSize))))
            return Fail(kErrorCorruptDirectory, "LZ4 block stored larger than LZ4 allows");
        block.sourceOffset = sourceOffset;
        block.uncompressedOffset = uncompressedOffset;
        sourceOffset += block.compressedSize;
        uncompressedOffset += block.uncompressedSize;
    }
    // The sum must be complete before the nodes are read, since their ranges are checked against
    // it.
    m_UncompressedSize = uncompressedOffset;

    const uint32_t nodeCount = dir.Read<uint32_t>();
    // A node takes at least 24 bytes.
    if (!dir.CanHold(nodeCount, 24))
        return Fail(kErrorCorruptDirectory, "node count past the end of the directory");
    m_Nodes.resize(nodeCount);
    for (ArchiveNode& node : m_Nodes)
    {
        node.offset = dir.Read<uint64_t>();
        node.size = dir.Read<uint64_t>();
        node.flags = dir.Read<uint32_t>();
        const uint32_t pathLength = dir.Read<uint32_t>();
        const uint8_t* path = dir.Take(pathLength);
        if (path == nullptr || pathLength == 0)
            return Fail(kErrorCorruptDirectory, "node path past the end of the directory");
        // Listings name every folder a path implies in full, so their size grows
        // with the square of its length; no longer path could be opened anyway.
        if (pathLength > FileSystemEntry::kMaxPathLength)
            return Fail(kErrorCorruptDirectory, "node path longer than any file path");
        // ArchiveNodeCacher hands the path on as a C string, which a NUL would cut short.
        if (std::memchr(path, '\0', pathLength) != nullptr)
            return Fail(kErrorCorruptDirectory, "node path with a NUL byte");
        if (archive::HasEmptyPathComponent(std::string_view(reinterpret_cast<const char*>(path), pathLength)))
            return Fail(kErrorCorruptDirectory, "node path with an empty component");
        // Written as a subtraction so that offset + size cannot overflow. In a stream of 100
        // bytes, offset 90 with size 20 is refused because 20 > 10, while an empty node at offset
        // 100 passes.
        if (node.offset > m_UncompressedSize || node.size > m_UncompressedSize - node.offset)
            return Fail(kErrorCorruptDirectory, "node outside the data");
        node.path.AssignChars(reinterpret_cast<const char*>(path), pathLength);
    }
    // The number reads in the loops above are not checked one by one; a directory that ended early
    // is caught here, before any index is built.
    if (dir.Failed())
        return Fail(kErrorCorruptDirectory, "truncated directory");
    // The keys view the node strings, so m_Nodes must not be resized or its paths changed from
    // here on.
    m_NodeByPath.reserve(m_Nodes.size());
    for (size_t i = 0; i < m_Nodes.size(); ++i)
    {
        if (!m_NodeByPath.emplace(std::string_view(m_Nodes[i].path.c_str(), m_Nodes[i].path.size()), i).second)
            return Fail(kErrorCorruptDirectory, "two nodes with one path");
    }
    // A node named like a folder of others ("a" beside "a/b") would be answered
    // as file and folder at once, which no storage can hold. In sorted order,
    // the paths below "a/" follow the first one not less than it.
    std::vector<std::string_view>& sorted = m_SortedPaths;
    sorted.reserve(m_Nodes.size());
    for (const ArchiveNode& node : m_Nodes)
        sorted.emplace_back(node.path.c_str(), node.path.size());
    std::sort(sorted.begin(), sorted.end());
    std::string folder;
    for (size_t i = 0; i + 1 < sorted.size(); ++i)
    {
        // Comparing neighbours would not be enough: "a", "a-b", "a/b" sort in this order because
        // '-' comes before '/'. Searching for "a/" skips "a-b" and lands on "a/b".
        folder.assign(sorted[i]);
        folder += '/';
        const auto below = std::lower_bound(sorted.begin() + static_cast<ptrdiff_t>(i) + 1, sorted.end(), std::string_view(folder));
        if (below != sorted.end() && below->starts_with(folder))
            return Fail(kErrorCorruptDirectory, "a node path is also a folder of another node");
    }
    m_DirectoryRead = true;
    return kOk;
}

// The match is exact, byte for byte. The pointer leads into m_Nodes and is valid until the next
// Initialize.
const ArchiveNode* ArchiveStorageReader::FindNode(core::string_ref path) const
{
    const auto found = m_NodeByPath.find(std::string_view(path.data(), path.size()));
    return found != m_NodeByPath.end() ? &m_Nodes[found->second] : nullptr;
}

// The slash is added here, so `folder` comes without one: "a" finds "a/b" but not "ab", and "a/"
// would search for "a//", which no accepted path contains.
bool ArchiveStorageReader::HoldsFolder(core::string_ref folder) const
{
    if (folder.empty())
        return !m_SortedPaths.empty();
    std::string below(folder.data(), folder.size());
    below += '/';
    const auto first = std::lower_bound(m_SortedPaths.begin(), m_SortedPaths.end(), std::string_view(below));
    return first != m_SortedPaths.end() && first->starts_with(below);
}

// The prefix is plain text, not a folder: "a" matches "ab" as well as "a/b", so a caller who wants
// one folder passes "a/". The empty prefix yields every node.
void ArchiveStorageReader::NodesBelow(core::string_ref prefix, std::vector<size_t>& indices) const
{
    indices.clear();
    const std::string_view start(prefix.data(), prefix.size());
    for (auto path = std::lower_bound(m_SortedPaths.begin(), m_SortedPaths.end(), start); path != m_SortedPaths.end() && path->starts_with(start); ++path)
        indices.push_back(m_NodeByPath.find(*path)->second);
    // The walk yields indices in path order; sorting them restores the order of the directory.
    std::sort(indices.begin(), indices.end());
}

// Finds the first block that starts past `offset` and steps back one. Empty blocks share their
// offset with the next block and are skipped: with sizes 100, 0, 50 the starts are 0, 100, 100,
// and offset 100 gives index 2. The offset must lie below m_UncompressedSize, which Read ensures.
size_t ArchiveStorageReader::BlockAt(uint64_t offset) const
{
    const ArchiveBlock* found = std::upper_bound(m_Blocks.begin(), m_Blocks.end(), offset,
                                                 [](uint64_t value, const ArchiveBlock& block) { return value < block.uncompressedOffset; });
    return static_cast<size_t>(found - m_Blocks.begin()) - 1;
}

// Writes exactly the block's uncompressedSize bytes to `destination` on success; on failure the
// destination may be partly written. Needs m_Mutex held, since m_Compressed and the decompressors
// are shared.
bool ArchiveStorageReader::DecodeBlock(size_t index, uint8_t* destination)
{
    const ArchiveBlock& block = m_Blocks[index];
    const int compression = block.flags & archive::kBlockCompressionMask;
    if (compression == kCompressionNone)
        return m_Source->DirectRead(destination, static_cast<size_t>(block.sourceOffset), block.compressedSize);
    if (compression == kCompressionLzma)
        return DecodeLzmaBlock(index, destination);
    m_Compressed.resize_uninitialized(block.compressedSize);
    if (!m_Source->DirectRead(m_Compressed.data(), static_cast<size_t>(block.sourceOffset), block.compressedSize))
        return false;
    // Kept for later blocks once created. Initialize refuses values above kCompressionLz4HC, which
    // bounds this index.
    IDecompressor*& decompressor = m_Decompressors[compression];
    if (decompressor == nullptr)
        decompressor = CreateDecompressor(compression, MemLabelId::File);
    size_t sourceSize = block.compressedSize;
    // Passed in as the room available and returned as the bytes produced. A block that decodes to
    // fewer bytes than declared is an error, as the rest of the destination would be left unset.
    size_t producedSize = block.uncompressedSize;
    if (decompressor == nullptr || !decompressor->Decompress(m_Compressed.data(), &sourceSize, destination, &producedSize) ||
        producedSize != block.uncompressedSize)
    {
        LogFormat(kLogError, "Invalid archive '%s': block %zu does not decode", GetSourcePath(), index);
        return false;
    }
    return true;
}

// Nothing bounds an LZMA block's stored size by its decoded one, so its bytes
// are decoded as they are read rather than held whole.
bool ArchiveStorageReader::DecodeLzmaBlock(size_t index, uint8_t* destination)
{
    constexpr size_t kPiece = 64 * 1024;
    const ArchiveBlock& block = m_Blocks[index];
    StreamedBlockDecoder decoder;
    bool decodes = decoder.Begin(kCompressionLzma, block.compressedSize, destination, block.uncompressedSize);
    // A block stored in 150 KiB is read as pieces of 64, 64 and 22 KiB through this one buffer.
    m_Compressed.resize_uninitialized(std::min<size_t>(kPiece, block.compressedSize));
    for (size_t at = 0; decodes && at < block.compressedSize;)
    {
        const size_t piece = std::min<size_t>(kPiece, block.compressedSize - at);
        if (!m_Source->DirectRead(m_Compressed.data(), static_cast<size_t>(block.sourceOffset + at), piece))
            return false;
        decodes = decoder.Feed(m_Compressed.data(), piece);
        at += piece;
    }
    // Bytes can run out without a decoding error, so the decoder must also report the block
    // complete.
    if (!decodes || !decoder.IsComplete())
    {
        LogFormat(kLogError, "Invalid archive '%s': block %zu does not decode", GetSourcePath(), index);
        return false;
    }
    return true;
}

// The pointer is valid only until another block is cached, so Read copies from it before moving
// on.
const uint8_t* ArchiveStorageReader::CachedBlock(size_t index)
{
    if (index == m_DecodedBlock)
        return m_Decoded.data();
    // Forgotten before the buffer is overwritten: if decoding fails halfway, a later call must not
    // take the partial bytes for a decoded block.
    m_DecodedBlock = SIZE_MAX;
    m_Decoded.resize_uninitialized(m_Blocks[index].uncompressedSize);
    if (!DecodeBlock(index, m_Decoded.data()))
        return nullptr;
    m_DecodedBlock = index;
    return m_Decoded.data();
}

// A read of zero bytes inside the stream succeeds without touching a block. With blocks of 100
// bytes, reading 200 from offset 50 copies 50 from cached block 0, decodes block 1 in place and
// copies 50 from block 2. After a failure the earlier parts have already been written.
bool ArchiveStorageReader::Read(uint64_t offset, void* destination, size_t size)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_DirectoryRead || offset > m_UncompressedSize || size > m_UncompressedSize - offset)
        return false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    while (size > 0)
    {
        const size_t index = BlockAt(offset);
        const ArchiveBlock& block = m_Blocks[index];
        const size_t inBlock = static_cast<size_t>(offset - block.uncompressedOffset);
        const size_t count = std::min(size, static_cast<size_t>(block.uncompressedSize) - inBlock);
        // A block already in the cache is copied instead, which spares a second decode.
        if (inBlock == 0 && count == block.uncompressedSize && index != m_DecodedBlock)
        {
            // A whole block decodes straight into the destination.
            if (!DecodeBlock(index, out))
                return false;
        }
        else
        {
            const uint8_t* decoded = CachedBlock(index);
            if (decoded == nullptr)
                return false;
            std::memcpy(out, decoded + inBlock, count);
        }
        out += count;
        offset += count;
        size -= count;
    }
    return true;
}

ArchiveNodeCacher::ArchiveNodeCacher(ArchiveStorageReader& archive, const ArchiveNode& node, size_t blockSize)
    : SingleBlockCacher(blockSize), m_Archive(archive), m_Offset(node.offset), m_Size(node.size), m_Path(node.path)
{
}

bool ArchiveNodeCacher::DirectRead(void* destination, size_t position, size_t size)
{
    // Without this check a read past the node's end would return the bytes of whatever follows it
    // in the stream.
    if (position > m_Size || size > m_Size - position)
        return false;
    return m_Archive.Read(m_Offset + position, destination, size);
}
