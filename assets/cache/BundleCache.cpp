#include "assets/cache/BundleCache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/cache/CacheEntryInfo.h"
#include "core/utilities/FileUtilities.h"
#include "core/utilities/PathUtilities.h"

namespace
{
    constexpr const char* kTemporaryPrefix = "~temp";

    constexpr size_t kTemporaryNameLength = 5 + 32;  // the prefix and a GUID's hex digits

    std::mutex g_CurrentMutex;
    std::shared_ptr<BundleCache> g_Current;

    // Temporary directories this process is writing, by name: any cache on the
    // same root leaves them, while others are what a crash left behind.
    std::mutex g_TemporaryMutex;
    std::set<std::string> g_LiveTemporaries;

    bool IsTemporaryName(core::string_ref name)
    {
        if (name.size() != kTemporaryNameLength || std::memcmp(name.data(), kTemporaryPrefix, 5) != 0)
            return false;
        for (size_t i = 5; i < name.size(); ++i)
        {
            const char c = name.data()[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        }
        return true;
    }

    std::string NameKey(core::string_ref directory)
    {
        const core::string_ref name = GetLastPathComponent(directory);
        return std::string(name.data(), name.size());
    }

    void SetTemporaryLive(core::string_ref directory, bool live)
    {
        std::lock_guard<std::mutex> lock(g_TemporaryMutex);
        if (live)
            g_LiveTemporaries.insert(NameKey(directory));
        else
            g_LiveTemporaries.erase(NameKey(directory));
    }

    bool IsTemporaryLive(core::string_ref directory)
    {
        std::lock_guard<std::mutex> lock(g_TemporaryMutex);
        return g_LiveTemporaries.count(NameKey(directory)) != 0;
    }

    // False when the folder could not be listed whole; one not there (not made
    // yet, or gone meanwhile) holds nothing.
    bool ListWhole(core::string_ref directory, uint32_t flags, std::set<core::string>& out)
    {
        return ListDirectory(directory, flags, out, kListAbsolute) || !PathExists(directory);
    }

    // The bytes of the plain files below the directory; links are not followed.
    // `complete` is cleared when a folder within could not be listed. Each folder
    // is listed on its own: one deleted meanwhile (an eviction by another
    // process) holds nothing, as the directory itself does once gone.
    uint64_t TreeSize(core::string_ref directory, bool& complete)
    {
        uint64_t size = 0;
        std::vector<core::string> folders{core::string(directory)};
        while (!folders.empty())
        {
            const core::string folder = std::move(folders.back());
            folders.pop_back();
            std::set<core::string> listed;
            complete = ListWhole(folder, kListFiles | kListDirectories, listed) && complete;
            for (const core::string& path : listed)
            {
                struct stat status;
                if (::lstat(path.c_str(), &status) != 0)
                    continue;
                if (S_ISREG(status.st_mode))
                    size += static_cast<uint64_t>(status.st_size);
                else if (S_ISDIR(status.st_mode))
                    folders.push_back(path);
            }
        }
        return size;
    }

    core::string MakeTemporaryDirectory(core::string_ref root)
    {
        // Made and marked live in one step: a scan that lists the new folder in
        // between would take it for a crash's leftover and delete it.
        std::lock_guard<std::mutex> lock(g_TemporaryMutex);
        core::string directory = CreateTemporaryCacheDirectory(AppendPathComponent(root, kTemporaryPrefix), 100);
        if (!directory.empty())
            g_LiveTemporaries.insert(NameKey(directory));
        return directory;
    }

    std::string Key(core::string_ref directory) { return std::string(directory.data(), directory.size()); }

    // Entries loaded bundles read: marked through one cache, in use for every
    // cache of the process on the root (the current one may be replaced meanwhile).
    std::mutex g_InUseMutex;
    std::multiset<std::string> g_InUse;

    bool IsEntryInUse(core::string_ref directory)
    {
        std::lock_guard<std::mutex> lock(g_InUseMutex);
        return g_InUse.count(Key(directory)) != 0;
    }

    // An entry's folder names its version: information of another version lies about it.
    bool NamesItsVersion(core::string_ref entryDirectory, const CacheEntryInfo& info)
    {
        return GetLastPathComponent(entryDirectory) == core::string_ref(Hash128ToString(info.versionHash));
    }

    bool IsLink(core::string_ref path)
    {
        struct stat status;
        return ::lstat(core::string(path).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    }

    // An entry or name folder that is a symbolic link leads out of the cache:
    // it holds no entry, and nothing is deleted or written through it.
    bool LeadsOutOfTheCache(core::string_ref directory)
    {
        return IsLink(directory) || IsLink(DeleteLastPathComponent(directory));
    }
}

BundleCache::BundleCache(core::string_ref root, uint64_t maximumBytes, bool readOnly, bool compressed)
    : m_Root(root), m_MaximumBytes(maximumBytes), m_ReadOnly(readOnly), m_Compressed(compressed)
{
}

core::string BundleCache::GetEntryDirectory(core::string_ref name, const Hash128& versionHash) const
{
    if (!HasFolder() || !IsSafeCacheName(name) || IsTemporaryName(name))
        return core::string();
    return AppendPathComponent(AppendPathComponent(m_Root, name), Hash128ToString(versionHash));
}

bool BundleCache::CheckEntry(core::string_ref directory, CacheEntryInfo& info)
{
    if (LeadsOutOfTheCache(directory))
        return false;
    if (ReadCacheEntryInfo(directory, info) && NamesItsVersion(directory, info))
        return true;
    // A loaded bundle may still read the files of one in use: it goes once released.
    // Its size goes too: an entry written there later holds other files.
    if (!m_ReadOnly && !IsEntryInUse(directory) && DeleteFileOrDirectory(directory))
        m_RecordedSizes.erase(Key(directory));
    return false;
}

bool BundleCache::FindEntry(core::string_ref url, core::string_ref name, const Hash128& versionHash, uint32_t crc,
                            core::string& directory, CacheEntryInfo& info)
{
    const core::string entry = GetEntryDirectory(name.empty() ? core::string_ref(BundleNameFromURL(url)) : name, versionHash);
    if (entry.empty() || !PathExists(entry))
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    CacheEntryInfo found;
    if (!CheckEntry(entry, found) || (crc != 0 && found.crc != 0 && found.crc != crc))
        return false;
    directory = entry;
    info = std::move(found);
    return true;
}

bool BundleCache::TouchEntry(core::string_ref directory)
{
    if (m_ReadOnly)
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    CacheEntryInfo info;
    if (!CheckEntry(directory, info))
        return false;
    info.lastUsed = static_cast<int64_t>(std::time(nullptr));
    return WriteCacheEntryInfo(directory, info) != 0;
}

void BundleCache::MarkEntryUsed(core::string_ref directory)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::lock_guard<std::mutex> inUse(g_InUseMutex);
    g_InUse.insert(Key(directory));
}

void BundleCache::ReleaseEntry(core::string_ref directory)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::lock_guard<std::mutex> inUse(g_InUseMutex);
    auto it = g_InUse.find(Key(directory));
    if (it != g_InUse.end())
        g_InUse.erase(it);
}

std::vector<BundleCache::Entry> BundleCache::ScanEntries(bool& complete)
{
    std::vector<Entry> entries;
    complete = true;
    if (!HasFolder())
        return entries;
    std::set<core::string> names;
    complete = ListWhole(m_Root, kListDirectories, names);
    for (const core::string& nameFolder : names)
    {
        if (IsTemporaryName(GetLastPathComponent(nameFolder)))
        {
            // Left by a crash: deleted, or while it cannot be, counted against the maximum.
            // One holding a locked file is being written by another process.
            const core::string directory = AppendPathComponent(m_Root, GetLastPathComponent(nameFolder));
            // Its parent is the root, which may be a link the host chose.
            if (IsTemporaryLive(directory) || IsLink(directory))
                continue;
            // One that cannot be listed whole may hide its locked file: it is kept, and counted.
            bool listed = true;
            const uint64_t size = TreeSize(directory, listed);
            if (listed && (IsFileOrDirectoryInUse(directory) || (!m_ReadOnly && DeleteFileOrDirectory(directory))))
                continue;
            complete = complete && listed;
            entries.push_back({directory, 0, size});
            continue;
        }
        std::set<core::string> versions;
        complete = ListWhole(nameFolder, kListDirectories, versions) && complete;
        for (const core::string& listed : versions)
        {
            // Listings name absolute paths; entries are known by the root as given.
            const core::string directory = AppendPathComponent(AppendPathComponent(m_Root, GetLastPathComponent(nameFolder)),
                                                               GetLastPathComponent(listed));
            CacheEntryInfo info;
            if (!CheckEntry(directory, info))
            {
                // A damaged one whose deletion failed keeps its files: they count, and it goes first.
                if (!m_ReadOnly && !IsEntryInUse(directory) && !LeadsOutOfTheCache(directory) && PathExists(directory))
                    entries.push_back({directory, 0, TreeSize(directory, complete)});
                continue;
            }
            auto recorded = m_RecordedSizes.find(Key(directory));
            // What is on disk, files the information does not list too (a touch
            // cut short leaves its temporary copy): they would escape the maximum.
            const uint64_t size = recorded != m_RecordedSizes.end() ? recorded->second : TreeSize(directory, complete);
            entries.push_back({directory, info.lastUsed, size});
        }
    }
    return entries;
}

uint64_t BundleCache::CountUsedBytes(bool& complete)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    uint64_t used = 0;
    for (const Entry& entry : ScanEntries(complete))
        used += entry.size;
    return used;
}

uint64_t BundleCache::GetUsedBytes()
{
    bool complete = true;
    return CountUsedBytes(complete);
}

uint64_t BundleCache::GetFreeBytes()
{
    bool complete = true;
    const uint64_t used = CountUsedBytes(complete);
    return complete && used < m_MaximumBytes ? m_MaximumBytes - used : 0;
}

bool BundleCache::MakeRoom(uint64_t bytes)
{
    if (bytes > m_MaximumBytes)
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // What was missed may be older than what was seen, and its bytes count too.
    bool complete = true;
    std::vector<Entry> entries = ScanEntries(complete);
    if (!complete)
        return false;
    uint64_t used = 0;
    for (const Entry& entry : entries)
        used += entry.size;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.lastUsed < b.lastUsed; });
    for (const Entry& entry : entries)
    {
        // Over the maximum there is no room, even for nothing.
        if (used <= m_MaximumBytes && m_MaximumBytes - used >= bytes)
            break;
        if (m_ReadOnly || IsEntryInUse(entry.directory))
            continue;
        if (DeleteFileOrDirectory(entry.directory))
        {
            used -= entry.size;
            m_RecordedSizes.erase(Key(entry.directory));
        }
    }
    return used <= m_MaximumBytes && m_MaximumBytes - used >= bytes;
}

core::string BundleCache::CreateTemporaryDirectory()
{
    if (m_ReadOnly || !HasFolder() || !CreateDirectoryRecursive(m_Root))
        return core::string();
    return MakeTemporaryDirectory(m_Root);
}

uint64_t BundleCache::MoveIntoPlace(core::string_ref temporaryDirectory, core::string_ref entryDirectory, const CacheEntryInfo& info)
{
    if (m_ReadOnly || entryDirectory.empty())
        return 0;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (LeadsOutOfTheCache(entryDirectory))
        return 0;
    // A loaded bundle reads its entry's files: they are not replaced under it.
    if (IsEntryInUse(entryDirectory))
        return 0;
    const uint64_t infoSize = WriteCacheEntryInfo(temporaryDirectory, info);
    if (infoSize == 0)
        return 0;
    // What the next lookup would find damaged and delete (files not as listed,
    // another version) would take the older entry's place only to lose both.
    CacheEntryInfo written;
    if (!ReadCacheEntryInfo(temporaryDirectory, written) || !NamesItsVersion(entryDirectory, info))
        return 0;
    const core::string_ref parent = DeleteLastPathComponent(entryDirectory);
    if (!PathExists(parent) && !CreateDirectoryRecursive(parent))
        return 0;
    // The older entry is set aside, not deleted, until the new one is in place:
    // a move that fails puts it back.
    core::string holder;
    core::string aside;
    if (PathExists(entryDirectory))
    {
        holder = MakeTemporaryDirectory(m_Root);
        if (holder.empty())
            return 0;
        aside = AppendPathComponent(holder, "entry");
        if (!MoveFileOrDirectory(entryDirectory, aside))
        {
            DeleteFileOrDirectory(holder);
            SetTemporaryLive(holder, false);
            return 0;
        }
        // Its size went with it: what the folder holds next is counted at its own bytes.
        m_RecordedSizes.erase(Key(entryDirectory));
    }
    const bool moved = MoveFileOrDirectory(temporaryDirectory, entryDirectory);
    if (moved)
        SetTemporaryLive(temporaryDirectory, false);
    if (!moved && !aside.empty() && !MoveFileOrDirectory(aside, entryDirectory))
    {
        // The holder keeps the older entry, no entry of the cache's: unmarked,
        // the next scan deletes or counts it as a crash's leftover.
        SetTemporaryLive(holder, false);
        return 0;
    }
    if (!holder.empty())
    {
        DeleteFileOrDirectory(holder);
        SetTemporaryLive(holder, false);
    }
    return moved ? infoSize : 0;
}

void BundleCache::RecordEntrySize(core::string_ref directory, uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_RecordedSizes[Key(directory)] = bytes;
}

std::shared_ptr<BundleCache> GetCurrentBundleCache()
{
    std::lock_guard<std::mutex> lock(g_CurrentMutex);
    return g_Current;
}

void SetCurrentBundleCache(std::shared_ptr<BundleCache> cache)
{
    std::lock_guard<std::mutex> lock(g_CurrentMutex);
    g_Current = std::move(cache);
}

core::string BundleNameFromURL(core::string_ref url)
{
    size_t end = url.size();
    for (size_t i = 0; i < url.size(); ++i)
    {
        if (url.data()[i] == '?' || url.data()[i] == '#')
        {
            end = i;
            break;
        }
    }
    size_t begin = 0;
    for (size_t i = 0; i < end; ++i)
    {
        if (url.data()[i] == '/')
            begin = i + 1;
    }
    return core::string(url.data() + begin, end - begin);
}

core::string GetBundleCachePath(core::string_ref url, core::string_ref cacheName, const Hash128& versionHash)
{
    const std::shared_ptr<BundleCache> cache = GetCurrentBundleCache();
    if (cache == nullptr)
        return core::string();
    return cache->GetEntryDirectory(cacheName.empty() ? core::string_ref(BundleNameFromURL(url)) : cacheName, versionHash);
}
