#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "core/strings/DynamicArray.h"
#include "files/archives/ArchiveStorageReader.h"
#include "files/archives/StreamedBlockDecoder.h"

class ArchiveStorageConverter;

// Told as the converter learns about the archive; answering false stops it.
class ArchiveStorageConverterListener
{
public:
    virtual ~ArchiveStorageConverterListener() = default;
    // The header is read: the archive's total size is known.
    virtual bool OnHeaderKnown(ArchiveStorageConverter& converter, uint64_t archiveSize) = 0;
    // The directory is read: GetNodes() and GetBlocks() answer.
    virtual bool OnDirectoryKnown(ArchiveStorageConverter& converter) = 0;
};

// The largest uncompressed stream the converter spools: an archive whose
// directory declares more is refused before any block is decoded (a few
// hundred kilobytes of LZMA can declare gigabytes). A header declaring a
// larger directory is refused before the directory is gathered.
constexpr uint64_t kMaxConvertedArchiveBytes = 256ull << 20;

// Takes an archive as its bytes arrive (a download) and decodes it into its
// uncompressed stream, block by block, so that it can be written again with
// another compression (WriteArchiveFile). Memory is bounded by one block: each
// decoded block goes to an unnamed temporary file. Every byte is outside
// input: a damaged archive makes Feed fail, never over-read or allocate past
// the block being decoded, nor spool past kMaxConvertedArchiveBytes.
class ArchiveStorageConverter
{
public:
    explicit ArchiveStorageConverter(ArchiveStorageConverterListener* listener = nullptr);
    ~ArchiveStorageConverter();
    ArchiveStorageConverter(const ArchiveStorageConverter&) = delete;
    ArchiveStorageConverter& operator=(const ArchiveStorageConverter&) = delete;

    // The next bytes of the archive: 0 when taken, negative on damaged data,
    // bytes past the archive's end or a listener's refusal; the converter then stays failed.
    int Feed(const void* data, size_t size);
    // From 0 to 1: the share of the archive's bytes fed.
    float GetProgress() const;
    // 0 until the header is read.
    uint64_t GetArchiveSize() const { return m_ArchiveSize; }
    bool IsDirectoryRead() const { return m_Reader.IsDirectoryRead(); }
    bool IsProtected() const { return m_Reader.IsProtected(); }
    const dynamic_array<ArchiveNode>& GetNodes() const { return m_Reader.GetNodes(); }
    const dynamic_array<ArchiveBlock>& GetBlocks() const { return m_Reader.GetBlocks(); }
    // The size of the uncompressed stream the directory declares.
    uint64_t GetUncompressedSize() const { return m_Reader.GetUncompressedSize(); }
    // An upper bound of the archive written again in any block size: header,
    // directory (listing as many blocks as the smallest block size cuts) and every byte uncompressed.
    uint64_t GetEstimatedConvertedSize() const;
    // Whether some block is stored with another compression than `compression`.
    bool CompressionDiffers(int compression) const;

    // True when the whole archive was fed and decoded; `crc` then holds the
    // CRC-32 of the uncompressed stream (0 otherwise).
    bool Finish(uint32_t& crc) const;
    // Copies `size` bytes of the uncompressed stream from `offset`; false when
    // they are not decoded yet or the temporary file cannot be read.
    bool ReadDecoded(uint64_t offset, void* destination, size_t size) const;
    // The largest buffer the converter has held for a block's decoded bytes.
    size_t GetLargestBlockBuffer() const { return m_LargestBlockBuffer; }

private:
    class PrefixCacher;

    // Logs once and leaves the converter failed; answers false.
    bool Fail(const char* reason);
    bool ReadHeader();
    bool ReadDirectory();
    bool FeedBlocks(const uint8_t* data, size_t size);
    bool BeginBlock();
    bool SpoolBlock();

    ArchiveStorageConverterListener* m_Listener;
    dynamic_array<uint8_t> m_Prefix;
    std::unique_ptr<PrefixCacher> m_PrefixCacher;
    ArchiveStorageReader m_Reader;
    StreamedBlockDecoder m_Decoder;
    dynamic_array<uint8_t> m_BlockBytes;
    size_t m_LargestBlockBuffer = 0;
    // The decoded stream so far; removed by the system once closed.
    std::FILE* m_Spool = nullptr;
    uint64_t m_Spooled = 0;
    uint32_t m_Crc;
    uint64_t m_ArchiveSize = 0;
    uint32_t m_DirectorySize = 0;
    uint64_t m_Fed = 0;
    size_t m_Block = 0;
    uint32_t m_BlockFed = 0;
    bool m_Failed = false;
};

// Writes the converted archive to `path` with `compression` in blocks of
// `blockSize` (held within the sizes ArchiveWriter takes), into a temporary file of its own beside the path that is then
// renamed over it (removed on failure); a path a mounted storage owns is
// written and moved through that storage. False when the conversion is not
// complete or writing fails.
bool WriteArchiveFile(const ArchiveStorageConverter& converter, const char* path, int compression, uint32_t blockSize);
