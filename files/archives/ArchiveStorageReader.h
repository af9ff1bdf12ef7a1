#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "files/archives/ArchiveFormat.h"
#include "files/archives/Decompressor.h"
#include "files/serialization/CacheReaderBase.h"

struct ArchiveBlock
{
    uint32_t uncompressedSize = 0;
    uint32_t compressedSize = 0;
    uint16_t flags = 0;
    // Where the block's bytes lie in the source, and its place in the uncompressed stream.
    uint64_t sourceOffset = 0;
    uint64_t uncompressedOffset = 0;
};

struct ArchiveNode
{
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t flags = 0;
    core::string path;
};

// Reads an archive (files/FORMAT.md): a directory of nodes over a stream cut into
// independently compressed blocks. The directory is read and checked as a whole
// at start; node data is decoded block by block on demand. Reads are
// thread-safe; Initialize is not safe against any other call: FindNode and
// GetNodes look at the directory without the lock and answer into it, so a
// reader is initialised before it is shared (or mounted).
class ArchiveStorageReader
{
public:
    enum Result
    {
        kOk = 0,
        kErrorReadingHeader = 1,
        kErrorWrongSignature = 2,
        kErrorUnsupportedVersion = 3,
        kErrorCorruptDirectory = 4,
    };

    ArchiveStorageReader();
    ~ArchiveStorageReader();
    ArchiveStorageReader(const ArchiveStorageReader&) = delete;
    ArchiveStorageReader& operator=(const ArchiveStorageReader&) = delete;

    // Reads the archive that starts at `startOffset` of `source` (which must outlive the reader).
    // Logs "Unable to read header from archive file: %s" when the header cannot be read.
    Result Initialize(CacheReaderBase& source, uint64_t startOffset);
    bool IsDirectoryRead() const { return m_DirectoryRead; }
    bool IsProtected() const { return (m_HeaderFlags & archive::kArchiveProtected) != 0; }

    const dynamic_array<ArchiveBlock>& GetBlocks() const { return m_Blocks; }
    const dynamic_array<ArchiveNode>& GetNodes() const { return m_Nodes; }
    const ArchiveNode* FindNode(core::string_ref path) const;
    // Whether some node lies below `folder` ("folder/..."); the empty folder holds every node.
    bool HoldsFolder(core::string_ref folder) const;
    // The indices of the nodes whose paths start with `prefix`, in the archive's order.
    void NodesBelow(core::string_ref prefix, std::vector<size_t>& indices) const;
    const char* GetSourcePath() const { return m_Source != nullptr ? m_Source->GetPathName() : ""; }
    uint64_t GetUncompressedSize() const { return m_UncompressedSize; }

    // Copies `size` bytes of the uncompressed stream from `offset`; false when the
    // range is outside the stream or a block fails to decode (logged).
    bool Read(uint64_t offset, void* destination, size_t size);

private:
    Result Fail(Result result, const char* reason);
    bool DecodeBlock(size_t index, uint8_t* destination);
    bool DecodeLzmaBlock(size_t index, uint8_t* destination);
    // The decoded bytes of block `index`, kept until another block is needed.
    const uint8_t* CachedBlock(size_t index);
    size_t BlockAt(uint64_t offset) const;

    std::mutex m_Mutex;
    CacheReaderBase* m_Source = nullptr;
    uint32_t m_HeaderFlags = 0;
    bool m_DirectoryRead = false;
    uint64_t m_UncompressedSize = 0;
    dynamic_array<ArchiveBlock> m_Blocks;
    dynamic_array<ArchiveNode> m_Nodes;
    // Paths (viewing m_Nodes) to node indices.
    std::unordered_map<std::string_view, size_t> m_NodeByPath;
    // The same paths in sorted order: those below a folder lie together.
    std::vector<std::string_view> m_SortedPaths;
    dynamic_array<uint8_t> m_Compressed;
    dynamic_array<uint8_t> m_Decoded;
    size_t m_DecodedBlock = SIZE_MAX;
    IDecompressor* m_Decompressors[4] = {};
};

// One node of an archive seen as a CacheReaderBase, so serialized files read
// from archives. It keeps its own copy of the node: the archive's node list
// may be rebuilt (Initialize again) while the cacher lives.
class ArchiveNodeCacher : public SingleBlockCacher
{
public:
    ArchiveNodeCacher(ArchiveStorageReader& archive, const ArchiveNode& node, size_t blockSize = 64 * 1024);

    bool DirectRead(void* destination, size_t position, size_t size) override;
    const char* GetPathName() const override { return m_Path.c_str(); }
    size_t GetFileLength() const override { return static_cast<size_t>(m_Size); }

private:
    ArchiveStorageReader& m_Archive;
    uint64_t m_Offset;
    uint64_t m_Size;
    core::string m_Path;
};
