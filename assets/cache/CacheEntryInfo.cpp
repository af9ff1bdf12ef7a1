/*
 * Turns an entry's information into a small binary record and back, and checks on reading that the
 * files beside the record are the ones it lists. Writing serializes to memory, parses the result
 * as a test, and then replaces the record atomically. Reading bounds the file's size, parses it,
 * and compares each listed file's size with the disk. Both directions go through the same parser,
 * so its rules decide what is stored as well as what is accepted.
 */
#include "assets/cache/CacheEntryInfo.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "core/utilities/FileUtilities.h"
#include "core/utilities/PathUtilities.h"
#include "files/filesystem/AtomicFileWrite.h"

namespace
{
    constexpr char kSignature[8] = {'V', 'B', 'C', 'A', 'C', 'H', 'E', '\0'};
    constexpr uint32_t kFormatVersion = 1;
    // The fixed part before the file list: signature 8, version 4, CRC 4, hash 16, last use 8 and
    // file count 4 make 44 bytes. A field added to the layout changes this sum.
    constexpr size_t kHeaderSize = 44;
    // Checked against the size on disk before the record is read into memory, so a huge file is
    // refused without being loaded.
    constexpr size_t kMaxInfoSize = 1u << 20;

    // Writes the lowest byte first whatever the machine's byte order: a uint16_t of 0x0102 becomes
    // 02 01. Callers name T explicitly, since it fixes the field's width on disk.
    template<typename T>
    void Put(std::vector<uint8_t>& out, T value)
    {
        for (size_t i = 0; i < sizeof(T); ++i)
            out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
    }

    // A cursor over bytes it does not own. The offset never passes the size, so the subtraction in
    // the bounds checks cannot wrap; a read that fails moves nothing.
    class Reader
    {
    public:
        Reader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
        template<typename T>
        bool Get(T& value)
        {
            if (m_Size - m_Offset < sizeof(T))
                return false;
            uint64_t bits = 0;
            for (size_t i = 0; i < sizeof(T); ++i)
                bits |= static_cast<uint64_t>(m_Data[m_Offset + i]) << (8 * i);
            value = static_cast<T>(bits);
            m_Offset += sizeof(T);
            return true;
        }
        // The pointer leads into the caller's buffer and lives only as long as that does. A count
        // of 0 succeeds, so an empty file name is left for the name check to refuse.
        const uint8_t* Take(size_t count)
        {
            if (m_Size - m_Offset < count)
                return nullptr;
            const uint8_t* bytes = m_Data + m_Offset;
            m_Offset += count;
            return bytes;
        }
        bool AtEnd() const { return m_Offset == m_Size; }

    private:
        const uint8_t* m_Data;
        size_t m_Size;
        size_t m_Offset = 0;
    };

    core::string JoinPath(core::string_ref directory, core::string_ref name)
    {
        return AppendPathComponent(directory, name);
    }

    // A file of an entry that is a link leads out of the cache, and a pipe or
    // a device is no file of a bundle: neither is read as the entry's.
    bool IsPlainFile(const core::string& path)
    {
        struct stat status;
        return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    }
}

bool IsSafeCacheName(core::string_ref name)
{
    // The two dot names would resolve to the folder itself or its parent; a longer name such as
    // "..." passes.
    if (name.empty() || name.size() > CacheEntryInfo::kMaxNameLength || name == "." || name == "..")
        return false;
    for (size_t i = 0; i < name.size(); ++i)
    {
        const char c = name.data()[i];
        if (c == '/' || c == '\\' || c == ':' || c == '\0')
            return false;
    }
    return true;
}

// Counts and name lengths are narrowed to their fields without a check here; WriteCacheEntryInfo
// parses the result before storing it. One file named "data" adds 2 + 4 + 8 bytes to the header,
// 58 in all.
void SerializeCacheEntryInfo(const CacheEntryInfo& info, std::vector<uint8_t>& out)
{
    out.assign(kSignature, kSignature + sizeof(kSignature));
    Put<uint32_t>(out, kFormatVersion);
    Put<uint32_t>(out, info.crc);
    out.insert(out.end(), info.versionHash.bytes, info.versionHash.bytes + sizeof(info.versionHash.bytes));
    Put<int64_t>(out, info.lastUsed);
    Put<uint32_t>(out, static_cast<uint32_t>(info.files.size()));
    for (const CacheEntryInfo::File& file : info.files)
    {
        Put<uint16_t>(out, static_cast<uint16_t>(file.name.size()));
        out.insert(out.end(), file.name.data(), file.name.data() + file.name.size());
        Put<uint64_t>(out, file.size);
    }
}

bool ParseCacheEntryInfo(const uint8_t* data, size_t size, CacheEntryInfo& out)
{
    // The size test comes first: it keeps memcmp inside the buffer and the subtraction below from
    // wrapping.
    if (size < kHeaderSize || std::memcmp(data, kSignature, sizeof(kSignature)) != 0)
        return false;
    Reader reader(data + sizeof(kSignature), size - sizeof(kSignature));
    uint32_t version = 0, fileCount = 0;
    CacheEntryInfo info;
    const uint8_t* hash = nullptr;
    // The order of these reads is the layout itself and must match SerializeCacheEntryInfo. The
    // count is bounded before the loop relies on it.
    if (!reader.Get(version) || version != kFormatVersion || !reader.Get(info.crc) || (hash = reader.Take(16)) == nullptr ||
        !reader.Get(info.lastUsed) || !reader.Get(fileCount) || fileCount > CacheEntryInfo::kMaxFiles)
        return false;
    Hash128FromBytes(info.versionHash, hash, 16);
    for (uint32_t i = 0; i < fileCount; ++i)
    {
        uint16_t length = 0;
        const uint8_t* name = nullptr;
        CacheEntryInfo::File file;
        if (!reader.Get(length) || (name = reader.Take(length)) == nullptr || !reader.Get(file.size))
            return false;
        file.name = core::string(reinterpret_cast<const char*>(name), length);
        // A bundle file with the record's own name would share its path, and writing the record
        // would replace it.
        if (!IsSafeCacheName(file.name) || file.name == kCacheEntryInfoFileName)
            return false;
        // A file listed twice would be counted twice against the cache's maximum.
        if (std::any_of(info.files.begin(), info.files.end(), [&](const CacheEntryInfo::File& listed) { return listed.name == file.name; }))
            return false;
        info.files.push_back(std::move(file));
    }
    // Bytes left after the last listed file make the whole record invalid.
    if (!reader.AtEnd())
        return false;
    // Assigned only here, so a refused record leaves the caller's value untouched.
    out = std::move(info);
    return true;
}

uint64_t WriteCacheEntryInfo(core::string_ref entryDirectory, const CacheEntryInfo& info)
{
    std::vector<uint8_t> bytes;
    SerializeCacheEntryInfo(info, bytes);
    // What the reader refuses is not written: the entry would be reported in
    // place and then deleted as damaged when it is looked up.
    CacheEntryInfo readBack;
    if (!ParseCacheEntryInfo(bytes.data(), bytes.size(), readBack))
        return 0;
    const core::string path = JoinPath(entryDirectory, kCacheEntryInfoFileName);
    // A stored record has at least 44 bytes, so 0 can only mean failure.
    return WriteFileAtomically(path.c_str(), bytes.data(), bytes.size()) ? bytes.size() : 0;
}

bool ReadCacheEntryInfo(core::string_ref entryDirectory, CacheEntryInfo& out)
{
    const core::string path = JoinPath(entryDirectory, kCacheEntryInfoFileName);
    if (!IsPlainFile(path) || GetFileSizeAtPath(path) > kMaxInfoSize)
        return false;
    core::string bytes;
    if (!ReadFileToString(bytes, path))
        return false;
    CacheEntryInfo info;
    if (!ParseCacheEntryInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), info))
        return false;
    // Only presence, kind and size are compared: contents changed at the same length pass, and so
    // do extra files that the record does not list.
    for (const CacheEntryInfo::File& file : info.files)
    {
        const core::string filePath = JoinPath(entryDirectory, file.name);
        if (!IsPlainFile(filePath) || GetFileSizeAtPath(filePath) != file.size)
            return false;
    }
    out = std::move(info);
    return true;
}
