#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/strings/String.h"
#include "core/strings/StringRef.h"
#include "core/utilities/Hash128.h"

struct CacheEntryInfo;

// Downloaded bundles kept on disk: one entry directory per (bundle name, version
// hash) under the cache's root, "<root>/<name>/<hash>", holding the bundle's
// files and "__info". Entries are written into temporary directories inside the
// cache, "<root>/~temp<GUID>", and moved into place whole; one that no cache of
// this process is writing and that holds no locked file (another process's
// writer locks its "__lock"; one that cannot be listed whole may hide it) was
// left by a crash, and is deleted (in a read-only cache, counted against the
// maximum) when the entries are scanned. Entries on disk are outside input: an
// entry that does not match its information is invalid and, in a writable
// cache, deleted when found (one whose deletion fails counts against the maximum).
class BundleCache
{
public:
    static constexpr const char* kRootFolderName = "ZerozaCache";

    // `root` is the cache's folder (an empty one: the cache holds and keeps
    // nothing); `maximumBytes` bounds the entries' total size.
    BundleCache(core::string_ref root, uint64_t maximumBytes, bool readOnly, bool compressed);

    const core::string& GetRoot() const { return m_Root; }
    bool IsReadOnly() const { return m_ReadOnly; }
    // Bundles are stored re-encoded when set.
    bool IsCompressed() const { return m_Compressed; }

    // The entry directory; empty when the name is not one safe path component
    // or is named as a temporary directory.
    core::string GetEntryDirectory(core::string_ref name, const Hash128& versionHash) const;
    // The entry of (URL, bundle name (empty: the URL's file name), version hash)
    // whose CRC matches (a CRC of 0 matches any): its directory and information.
    // An invalid entry is deleted from a writable cache (one in use once released) and not found.
    bool FindEntry(core::string_ref url, core::string_ref name, const Hash128& versionHash, uint32_t crc,
                   core::string& directory, CacheEntryInfo& info);
    // Records the current time as the entry's last use, in its information file.
    bool TouchEntry(core::string_ref directory);
    // Entries in use are never evicted, by any cache of the process on the
    // root; each mark is undone by one release.
    void MarkEntryUsed(core::string_ref directory);
    void ReleaseEntry(core::string_ref directory);

    uint64_t GetMaximumBytes() const { return m_MaximumBytes; }
    // What could be counted: a folder of the cache that cannot be listed hides what it holds.
    uint64_t GetUsedBytes();
    // 0 while a folder of the cache cannot be listed.
    uint64_t GetFreeBytes();
    // Evicts least recently used entries not in use until `bytes` fit; false
    // when they cannot, or while a folder of the cache cannot be listed (nothing is evicted).
    bool MakeRoom(uint64_t bytes);

    // A new empty directory inside the cache for an entry being written; empty on failure.
    core::string CreateTemporaryDirectory();
    // Writes the entry's information into a finished temporary directory and
    // moves it to the entry directory, replacing an older entry there; creates
    // the name's folder when missing. Written before the move, so that a scan
    // never finds the entry without it and deletes it as damaged. The
    // information file's size, 0 on failure, which keeps the older entry (so
    // too for files not as the information lists them, or information of
    // another version than the entry's folder); an entry marked in use is
    // never replaced. An older entry moved aside takes
    // its recorded size along, put back or not.
    uint64_t MoveIntoPlace(core::string_ref temporaryDirectory, core::string_ref entryDirectory, const CacheEntryInfo& info);
    // The entry's size as counted against the maximum (its files and information).
    void RecordEntrySize(core::string_ref directory, uint64_t bytes);

private:
    struct Entry
    {
        core::string directory;
        int64_t lastUsed;
        uint64_t size;
    };
    // Every valid entry on disk, invalid ones deleted when writable; `complete`
    // is false when a folder could not be listed, so entries or bytes were missed.
    std::vector<Entry> ScanEntries(bool& complete);
    uint64_t CountUsedBytes(bool& complete);
    bool CheckEntry(core::string_ref directory, CacheEntryInfo& info);
    // An empty root names no folder: made absolute it would be the working folder.
    bool HasFolder() const { return !m_Root.empty(); }

    core::string m_Root;
    uint64_t m_MaximumBytes;
    bool m_ReadOnly;
    bool m_Compressed;
    std::mutex m_Mutex;
    std::unordered_map<std::string, uint64_t> m_RecordedSizes;
};

// The cache bundle downloads use; null until one is set. Shared: a holder
// keeps it alive while it writes an entry.
std::shared_ptr<BundleCache> GetCurrentBundleCache();
void SetCurrentBundleCache(std::shared_ptr<BundleCache> cache);

// The URL's file name: its last path component, without query or fragment.
core::string BundleNameFromURL(core::string_ref url);
// The current cache's entry directory of a bundle; an empty cache name is taken
// from the URL. Empty when there is no cache or the name is not one safe path
// component (a name may not choose a path outside its entry).
core::string GetBundleCachePath(core::string_ref url, core::string_ref cacheName, const Hash128& versionHash);
