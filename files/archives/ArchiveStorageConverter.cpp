#include "files/archives/ArchiveStorageConverter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/Crc32.h"
#include "files/archives/ArchiveFormat.h"
#include "files/archives/ArchiveWriter.h"
#include "files/filesystem/AtomicFileWrite.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/serialization/ByteCursor.h"

// The bytes fed so far, presented as a file of the archive's full size: the
// reader only ever asks it for the header and the directory.
class ArchiveStorageConverter::PrefixCacher : public CacheReaderBase
{
public:
    PrefixCacher(const dynamic_array<uint8_t>& prefix, uint64_t length) : m_Prefix(prefix), m_Length(length) {}

    bool DirectRead(void* destination, size_t position, size_t size) override
    {
        if (position > m_Prefix.size() || size > m_Prefix.size() - position)
            return false;
        if (size != 0) // an empty prefix has no storage to copy from
            std::memcpy(destination, m_Prefix.data() + position, size);
        return true;
    }
    bool LockCacheBlock(size_t, const uint8_t**, const uint8_t**) override { return false; }
    void UnlockCacheBlock(size_t) override {}
    size_t GetCacheSize() const override { return 0; }
    const char* GetPathName() const override { return "<archive being converted>"; }
    size_t GetFileLength() const override { return static_cast<size_t>(m_Length); }

private:
    const dynamic_array<uint8_t>& m_Prefix;
    uint64_t m_Length;
};

ArchiveStorageConverter::ArchiveStorageConverter(ArchiveStorageConverterListener* listener)
    : m_Listener(listener), m_Prefix(MemLabelId::File), m_BlockBytes(MemLabelId::File), m_Crc(Crc32Begin())
{
}

ArchiveStorageConverter::~ArchiveStorageConverter()
{
    if (m_Spool != nullptr)
        std::fclose(m_Spool);
}

bool ArchiveStorageConverter::Fail(const char* reason)
{
    if (!m_Failed)
        LogFormat(kLogError, "Cannot convert archive: %s", reason);
    m_Failed = true;
    return false;
}

int ArchiveStorageConverter::Feed(const void* data, size_t size)
{
    if (m_Failed)
        return -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (m_ArchiveSize != 0 && size > m_ArchiveSize - m_Fed)
    {
        Fail("more bytes than the archive holds");
        return -1;
    }
    while (size > 0 && !m_Reader.IsDirectoryRead())
    {
        // Header and directory are gathered whole before they are read.
        const size_t wanted = m_ArchiveSize == 0 ? archive::kHeaderSize : archive::kHeaderSize + m_DirectorySize;
        const size_t take = std::min(size, wanted - m_Prefix.size());
        const size_t gathered = m_Prefix.size();
        m_Prefix.resize_uninitialized(gathered + take);
        std::memcpy(m_Prefix.data() + gathered, bytes, take);
        m_Fed += take;
        bytes += take;
        size -= take;
        if (m_Prefix.size() < wanted)
            return 0;
        if (m_ArchiveSize == 0 ? !ReadHeader() : !ReadDirectory())
            return -1;
        if (size > m_ArchiveSize - m_Fed)
        {
            Fail("more bytes than the archive holds");
            return -1;
        }
    }
    if (size == 0)
        return 0;
    m_Fed += size;
    return FeedBlocks(bytes, size) ? 0 : -1;
}

bool ArchiveStorageConverter::ReadHeader()
{
    ByteCursor cursor(m_Prefix.data(), m_Prefix.size());
    char signature[8];
    cursor.ReadBytes(signature, sizeof(signature));
    const uint32_t version = cursor.Read<uint32_t>();
    cursor.Read<uint32_t>();
    const uint64_t archiveSize = cursor.Read<uint64_t>();
    const uint32_t directorySize = cursor.Read<uint32_t>();
    if (std::memcmp(signature, archive::kSignature, sizeof(signature)) != 0 || version != archive::kFormatVersion)
        return Fail("not an archive of a known version");
    if (archiveSize < archive::kHeaderSize || directorySize > archiveSize - archive::kHeaderSize)
        return Fail("header sizes out of range");
    // The directory is held whole until it is read: no more of it than of the stream spooled.
    if (directorySize > kMaxConvertedArchiveBytes)
        return Fail("the directory is larger than the converter holds");
    m_ArchiveSize = archiveSize;
    m_DirectorySize = directorySize;
    return m_Listener == nullptr || m_Listener->OnHeaderKnown(*this, archiveSize) || Fail("stopped when the header was read");
}

bool ArchiveStorageConverter::ReadDirectory()
{
    m_PrefixCacher = std::make_unique<PrefixCacher>(m_Prefix, m_ArchiveSize);
    if (m_Reader.Initialize(*m_PrefixCacher, 0) != ArchiveStorageReader::kOk)
        return Fail("damaged directory");
    if (m_Reader.GetUncompressedSize() > kMaxConvertedArchiveBytes)
        return Fail("the uncompressed archive is larger than the converter holds");
    if (m_Listener != nullptr && !m_Listener->OnDirectoryKnown(*this))
        return Fail("stopped when the directory was read");
    m_Spool = std::tmpfile();
    if (m_Spool == nullptr)
        return Fail("no temporary file for the decoded stream");
    return BeginBlock();
}

// Starts decoding the next block with stored bytes, skipping empty ones.
bool ArchiveStorageConverter::BeginBlock()
{
    const dynamic_array<ArchiveBlock>& blocks = m_Reader.GetBlocks();
    while (m_Block < blocks.size())
    {
        const ArchiveBlock& block = blocks[m_Block];
        m_BlockBytes.resize_uninitialized(block.uncompressedSize);
        m_LargestBlockBuffer = std::max(m_LargestBlockBuffer, m_BlockBytes.capacity());
        m_BlockFed = 0;
        if (!m_Decoder.Begin(block.flags & archive::kBlockCompressionMask, block.compressedSize, m_BlockBytes.data(),
                             block.uncompressedSize))
            return Fail("block cannot be decoded");
        if (block.compressedSize > 0)
            return true;
        if (!m_Decoder.IsComplete())
            return Fail("damaged block");
        if (!SpoolBlock())
            return false;
        ++m_Block;
    }
    return true;
}

bool ArchiveStorageConverter::FeedBlocks(const uint8_t* data, size_t size)
{
    const dynamic_array<ArchiveBlock>& blocks = m_Reader.GetBlocks();
    while (size > 0)
    {
        // What the archive's size covers past its last block is padding, which
        // the reader ignores too; Feed has already refused bytes past that size.
        if (m_Block >= blocks.size())
            return true;
        const ArchiveBlock& block = blocks[m_Block];
        const size_t take = std::min<size_t>(size, block.compressedSize - m_BlockFed);
        if (!m_Decoder.Feed(data, take))
            return Fail("damaged block");
        m_BlockFed += static_cast<uint32_t>(take);
        data += take;
        size -= take;
        if (m_BlockFed < block.compressedSize)
            continue;
        if (!m_Decoder.IsComplete())
            return Fail("damaged block");
        if (!SpoolBlock())
            return false;
        ++m_Block;
        if (!BeginBlock())
            return false;
    }
    return true;
}

// Appends the decoded block to the temporary file and to the stream's CRC.
bool ArchiveStorageConverter::SpoolBlock()
{
    const size_t size = m_BlockBytes.size();
    if (size != 0 && std::fwrite(m_BlockBytes.data(), 1, size, m_Spool) != size)
        return Fail("cannot write the decoded stream to a temporary file");
    m_Crc = Crc32Update(m_Crc, m_BlockBytes.data(), size);
    m_Spooled += size;
    return true;
}

bool ArchiveStorageConverter::ReadDecoded(uint64_t offset, void* destination, size_t size) const
{
    if (m_Spool == nullptr || offset > m_Spooled || size > m_Spooled - offset || std::fflush(m_Spool) != 0)
        return false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    while (size > 0)
    {
        const ssize_t n = ::pread(fileno(m_Spool), out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

float ArchiveStorageConverter::GetProgress() const
{
    return m_ArchiveSize == 0 ? 0.0f : static_cast<float>(static_cast<double>(m_Fed) / static_cast<double>(m_ArchiveSize));
}

uint64_t ArchiveStorageConverter::GetEstimatedConvertedSize() const
{
    // Written again in blocks as small as writers cut, the directory lists up
    // to one block per such piece of the stream in place of the blocks it lists now.
    const uint64_t size = m_Reader.GetUncompressedSize();
    const uint64_t listed = m_Reader.GetBlocks().size();
    const uint64_t mostBlocks = std::max<uint64_t>(listed, (size + archive::kMinWrittenBlockSize - 1) / archive::kMinWrittenBlockSize);
    return archive::kHeaderSize + m_DirectorySize + (mostBlocks - listed) * archive::kStoredBlockSize + size;
}

bool ArchiveStorageConverter::CompressionDiffers(int compression) const
{
    for (const ArchiveBlock& block : m_Reader.GetBlocks())
    {
        if ((block.flags & archive::kBlockCompressionMask) != compression)
            return true;
    }
    return false;
}

bool ArchiveStorageConverter::Finish(uint32_t& crc) const
{
    crc = 0;
    if (m_Failed || !m_Reader.IsDirectoryRead() || m_Fed != m_ArchiveSize || m_Block != m_Reader.GetBlocks().size())
        return false;
    crc = Crc32Finish(m_Crc);
    return true;
}

namespace
{
    // On failure `problem` says why: the system's error, or ours when the call failed without one.
    bool WriteAt(int fd, const uint8_t* data, size_t size, uint64_t offset, core::string& problem)
    {
        const size_t wanted = size;
        while (size > 0)
        {
            const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                problem = std::strerror(errno);
                return false;
            }
            if (n == 0)
            {
                problem = FormatToString("wrote %zu of %zu bytes", wanted - size, wanted);
                return false;
            }
            data += n;
            offset += static_cast<uint64_t>(n);
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // Writes all of `size` bytes at `offset` of the output, or says why not in `problem`.
    using OutputWriter = std::function<bool(const uint8_t* data, size_t size, uint64_t offset, core::string& problem)>;

    // Re-encodes the converted stream block by block after room for the head,
    // then writes the head: its size depends only on the block count and the nodes.
    bool WriteConverted(const ArchiveStorageConverter& converter, const OutputWriter& write, int compression, uint32_t blockSize,
                        core::string& problem)
    {
        blockSize = std::clamp<uint32_t>(blockSize, archive::kMinWrittenBlockSize, archive::kMaxBlockSize);
        const uint64_t total = converter.GetUncompressedSize();
        dynamic_array<ArchiveBlock> blocks(MemLabelId::TempAlloc);
        blocks.resize(static_cast<size_t>((total + blockSize - 1) / blockSize));
        dynamic_array<uint8_t> head(MemLabelId::TempAlloc);
        WriteArchiveHead(converter.IsProtected(), blocks, converter.GetNodes(), 0, head);
        const uint64_t headSize = head.size();

        dynamic_array<uint8_t> decoded(MemLabelId::TempAlloc);
        dynamic_array<uint8_t> encoded(MemLabelId::TempAlloc);
        uint64_t storedBytes = 0;
        for (size_t i = 0; i < blocks.size(); ++i)
        {
            const uint64_t start = uint64_t(i) * blockSize;
            const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(blockSize, total - start));
            decoded.resize_uninitialized(size);
            const uint8_t* stored = nullptr;
            if (!converter.ReadDecoded(start, decoded.data(), size))
            {
                problem = "the converted data cannot be read back";
                return false;
            }
            if (!EncodeArchiveBlock(compression, decoded.data(), size, encoded, blocks[i], stored))
            {
                problem = FormatToString("block %zu cannot be compressed with compression %d", i, compression);
                return false;
            }
            if (!write(stored, blocks[i].compressedSize, headSize + storedBytes, problem))
                return false;
            storedBytes += blocks[i].compressedSize;
        }
        WriteArchiveHead(converter.IsProtected(), blocks, converter.GetNodes(), storedBytes, head);
        return write(head.data(), head.size(), 0, problem);
    }

    // A path a mounted storage owns ("mem:/") is written and moved into place through that storage.
    bool WriteThroughFileSystem(const ArchiveStorageConverter& converter, const char* path, int compression, uint32_t blockSize)
    {
        FileSystemEntry from;
        if (!CreateTemporaryEntryBeside(path, from))
        {
            LogFormat(kLogError, "Cannot write archive '%s': no temporary file can be made beside it", path);
            return false;
        }
        core::string problem;
        FileAccessor file;
        bool ok = file.Open(from, kFileOpenWrite);
        if (!ok)
            problem = "the temporary file cannot be opened";
        const OutputWriter write = [&file](const uint8_t* data, size_t size, uint64_t offset, core::string& why) {
            size_t written = 0;
            if (file.WriteAt(offset, size, data, &written) && written == size)
                return true;
            why = FormatToString("wrote %zu of %zu bytes", written, size);
            return false;
        };
        ok = ok && WriteConverted(converter, write, compression, blockSize, problem);
        if (!file.Close() && ok)
        {
            problem = "the temporary file cannot be closed";
            ok = false;
        }
        FileSystemEntry to(path);
        if (ok && !GetFileSystem().Move(from, to, kMoveReplaceExisting))
        {
            problem = "the temporary file cannot be moved over it";
            ok = false;
        }
        if (!ok)
        {
            LogFormat(kLogError, "Cannot write archive '%s': %s", path, problem.c_str());
            from.Delete(false);
        }
        return ok;
    }
}

bool WriteArchiveFile(const ArchiveStorageConverter& converter, const char* path, int compression, uint32_t blockSize)
{
    uint32_t crc = 0;
    if (!converter.Finish(crc))
    {
        LogFormat(kLogError, "Cannot write archive '%s': the conversion is not complete", path);
        return false;
    }
    FileSystem& fileSystem = GetFileSystem();
    if (&fileSystem.HandlerFor(path) != &fileSystem.LocalHandler())
        return WriteThroughFileSystem(converter, path, compression, blockSize);
    core::string temporary;
    core::string problem;
    const int fd = CreateTemporaryFileBeside(path, temporary);
    const OutputWriter write = [fd](const uint8_t* data, size_t size, uint64_t offset, core::string& why) {
        return WriteAt(fd, data, size, offset, why);
    };
    bool ok = fd >= 0 && WriteConverted(converter, write, compression, blockSize, problem);
    if (ok && ::fsync(fd) != 0)
    {
        problem = std::strerror(errno);
        ok = false;
    }
    if (fd >= 0 && ::close(fd) != 0 && ok)
    {
        problem = std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(temporary.c_str(), path) != 0)
    {
        problem = std::strerror(errno);
        ok = false;
    }
    if (ok)
        fileSystem.NotifyChanged();
    else
    {
        LogFormat(kLogError, "Cannot write archive '%s': %s", path, fd >= 0 ? problem.c_str() : std::strerror(errno));
        if (fd >= 0)
        {
            ::unlink(temporary.c_str());
        }
    }
    return ok;
}
