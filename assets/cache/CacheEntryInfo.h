#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/strings/String.h"
#include "core/strings/StringRef.h"
#include "core/utilities/Hash128.h"

// What a bundle-cache entry holds, kept in the file "__info" of the entry's
// directory (layout in files/FORMAT.md).
struct CacheEntryInfo
{
    static constexpr uint32_t kMaxFiles = 1024;
    static constexpr size_t kMaxNameLength = 255;

    struct File
    {
        core::string name;
        uint64_t size = 0;
    };

    uint32_t crc = 0;        // the CRC the bundle was checked with, 0 for none
    Hash128 versionHash;
    int64_t lastUsed = 0;    // seconds since the epoch
    std::vector<File> files;
};

constexpr const char* kCacheEntryInfoFileName = "__info";

// True for a name that stays one path component inside the cache: not empty,
// at most 255 bytes, not "." or "..", without '/', '\\', ':' or NUL.
bool IsSafeCacheName(core::string_ref name);

void SerializeCacheEntryInfo(const CacheEntryInfo& info, std::vector<uint8_t>& out);
// False for anything that is not exactly one well-formed information record.
bool ParseCacheEntryInfo(const uint8_t* data, size_t size, CacheEntryInfo& out);

// Writes the information file of the entry directory; its size, 0 on failure
// or for information that ParseCacheEntryInfo would refuse.
uint64_t WriteCacheEntryInfo(core::string_ref entryDirectory, const CacheEntryInfo& info);
// Reads the entry's information and checks it against the directory: it and
// every listed file are plain files (no links), each of its recorded size.
// False for a missing, damaged or lying entry.
bool ReadCacheEntryInfo(core::string_ref entryDirectory, CacheEntryInfo& out);
