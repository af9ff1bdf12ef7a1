#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "assets/cache/BundleCache.h"
#include "assets/cache/CacheEntryInfo.h"
#include "assets/tests/AssetsTestEnvironment.h"
#include "core/utilities/FileStorage.h"
#include "core/utilities/FileUtilities.h"
#include "core/utilities/PathUtilities.h"
#include "files/filesystem/MountedFileStorage.h"

namespace
{
    // The folder that cannot be opened for listing (EIO), none when null.
    thread_local const std::string* t_FolderFailingToList = nullptr;
    // The folder another process deletes just as it is opened for listing, none when null.
    thread_local const std::string* t_FolderVanishing = nullptr;
    // The file name whose removal is refused (EACCES), none when null.
    thread_local const char* t_NameRefusingRemoval = nullptr;
}

extern "C" int unlinkat(int folder, const char* name, int flags)
{
    if (t_NameRefusingRemoval != nullptr && std::strcmp(name, t_NameRefusingRemoval) == 0)
    {
        errno = EACCES;
        return -1;
    }
    using Call = int (*)(int, const char*, int);
    static const auto call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "unlinkat"));
    return call(folder, name, flags);
}

extern "C" DIR* opendir(const char* path)
{
    if (t_FolderFailingToList != nullptr && *t_FolderFailingToList == path)
    {
        errno = EIO;
        return nullptr;
    }
    if (t_FolderVanishing != nullptr && *t_FolderVanishing == path)
    {
        ::rmdir(path);
        errno = ENOENT;
        return nullptr;
    }
    using Call = DIR* (*)(const char*);
    static const auto call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "opendir"));
    return call(path);
}

namespace
{
    Hash128 HashOf(uint8_t seed)
    {
        Hash128 hash;
        for (uint8_t i = 0; i < 16; ++i)
            hash.bytes[i] = static_cast<uint8_t>(seed + i);
        return hash;
    }

    void WriteFile(const std::string& path, const std::string& bytes)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }

    class BundleCacheTest : public AssetsTest
    {
    protected:
        void SetUp() override
        {
            AssetsTest::SetUp();
            m_Cache = std::make_shared<BundleCache>((Folder() + "/" + BundleCache::kRootFolderName).c_str(), 1 << 20, false, true);
        }

        // Writes an entry the way a download does: a temporary directory moved into place.
        std::string AddEntry(const char* name, uint8_t seed, const std::string& data, int64_t lastUsed, uint32_t crc = 0)
        {
            const core::string temporary = m_Cache->CreateTemporaryDirectory();
            EXPECT_FALSE(temporary.empty());
            WriteFile(std::string(temporary.c_str()) + "/__data", data);
            CacheEntryInfo info;
            info.crc = crc;
            info.versionHash = HashOf(seed);
            info.lastUsed = lastUsed;
            info.files.push_back({core::string("__data"), data.size()});
            const core::string entry = m_Cache->GetEntryDirectory(name, info.versionHash);
            const uint64_t infoSize = m_Cache->MoveIntoPlace(temporary, entry, info);
            EXPECT_GT(infoSize, 0u);
            m_Cache->RecordEntrySize(entry, data.size() + infoSize);
            return entry.c_str();
        }

        bool Find(const char* name, uint8_t seed, uint32_t crc = 0)
        {
            core::string directory;
            CacheEntryInfo info;
            return m_Cache->FindEntry("", name, HashOf(seed), crc, directory, info);
        }

        std::shared_ptr<BundleCache> m_Cache;
    };
}

TEST_F(BundleCacheTest, EntryRoundTripsThroughTheCache)
{
    const std::string directory = AddEntry("level.bundle", 1, "archive bytes", 1700000000, 0xCAFEF00D);
    EXPECT_EQ(directory, Folder() + "/ZerozaCache/level.bundle/0102030405060708090a0b0c0d0e0f10");

    core::string found;
    CacheEntryInfo info;
    ASSERT_TRUE(m_Cache->FindEntry("https://cdn.example/b/level.bundle?v=2#x", "", HashOf(1), 0xCAFEF00D, found, info));
    EXPECT_EQ(std::string(found.c_str()), directory);
    EXPECT_EQ(info.crc, 0xCAFEF00Du);
    EXPECT_TRUE(info.versionHash == HashOf(1));
    EXPECT_EQ(info.lastUsed, 1700000000);
    ASSERT_EQ(info.files.size(), 1u);
    EXPECT_STREQ(info.files[0].name.c_str(), "__data");
    EXPECT_EQ(info.files[0].size, 13u);

    EXPECT_FALSE(Find("level.bundle", 1, 0x12345678)) << "another CRC is another bundle";
    EXPECT_FALSE(Find("level.bundle", 2));
    EXPECT_TRUE(m_Cache->TouchEntry(directory.c_str()));
    ASSERT_TRUE(m_Cache->FindEntry("", "level.bundle", HashOf(1), 0, found, info));
    EXPECT_GT(info.lastUsed, 1700000000);
}

TEST_F(BundleCacheTest, InformationFileLayoutIsFixed)
{
    CacheEntryInfo info;
    info.crc = 0x01020304;
    info.versionHash = HashOf(0xA0);
    info.lastUsed = 0x0102030405060708;
    info.files.push_back({core::string("__data"), 0x1122});
    std::vector<uint8_t> bytes;
    SerializeCacheEntryInfo(info, bytes);
    const std::vector<uint8_t> expected = {
        'V', 'B', 'C', 'A', 'C', 'H', 'E', 0,          // signature
        1, 0, 0, 0,                                    // format version
        4, 3, 2, 1,                                    // CRC
        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
        8, 7, 6, 5, 4, 3, 2, 1,                        // last use
        1, 0, 0, 0,                                    // file count
        6, 0, '_', '_', 'd', 'a', 't', 'a',            // name
        0x22, 0x11, 0, 0, 0, 0, 0, 0,                  // size
    };
    EXPECT_EQ(bytes, expected);

    CacheEntryInfo parsed;
    ASSERT_TRUE(ParseCacheEntryInfo(bytes.data(), bytes.size(), parsed));
    EXPECT_EQ(parsed.lastUsed, info.lastUsed);
    // Every shorter prefix, a longer record and a damaged signature or version are refused.
    for (size_t size = 0; size < bytes.size(); ++size)
        EXPECT_FALSE(ParseCacheEntryInfo(bytes.data(), size, parsed)) << size;
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(ParseCacheEntryInfo(longer.data(), longer.size(), parsed));
    for (size_t offset : {size_t(0), size_t(8)})
    {
        std::vector<uint8_t> damaged = bytes;
        damaged[offset] ^= 0x40;
        EXPECT_FALSE(ParseCacheEntryInfo(damaged.data(), damaged.size(), parsed)) << offset;
    }
}

TEST_F(BundleCacheTest, NamesThatAreNotOnePathComponentGetNoEntry)
{
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                    std::string("..\\up"), std::string("c:bundle"), std::string("nul\0byte", 8),
                                    std::string(256, 'x')})
    {
        EXPECT_TRUE(m_Cache->GetEntryDirectory(core::string_ref(name.data(), name.size()), HashOf(1)).empty()) << name;
        EXPECT_FALSE(IsSafeCacheName(core::string_ref(name.data(), name.size()))) << name;
    }
    SetCurrentBundleCache(m_Cache);
    struct Case
    {
        const char* url;
        const char* name;
        bool hasPath;
    };
    for (const Case& c : {Case{"https://cdn/x/my.bundle?v=3#f", "", true}, Case{"https://cdn/x/..", "", false},
                          Case{"https://cdn/x/", "", false}, Case{"https://cdn/x/a.bundle", "../../etc", false},
                          Case{"https://cdn/x/a.bundle", "named", true}})
        EXPECT_EQ(!GetBundleCachePath(c.url, c.name, HashOf(1)).empty(), c.hasPath) << c.url << " " << c.name;
    EXPECT_STREQ(BundleNameFromURL("https://cdn/x/my.bundle?v=3#f").c_str(), "my.bundle");
    SetCurrentBundleCache(nullptr);
    EXPECT_TRUE(GetBundleCachePath("https://cdn/x/my.bundle", "", HashOf(1)).empty());
}

TEST_F(BundleCacheTest, DamagedOrLyingEntriesAreInvalidAndDeletedFromAWritableCache)
{
    struct Case
    {
        const char* what;
        void (*damage)(const std::string& directory);
    };
    const Case cases[] = {
        {"truncated information", [](const std::string& d) { WriteFile(d + "/__info", "VBCACHE"); }},
        {"data shorter than recorded", [](const std::string& d) { WriteFile(d + "/__data", "short"); }},
        {"data missing", [](const std::string& d) { DeleteFileOrDirectory((d + "/__data").c_str()); }},
        {"information missing", [](const std::string& d) { DeleteFileOrDirectory((d + "/__info").c_str()); }},
        {"a file listed twice",
         [](const std::string& d) {
             CacheEntryInfo info;
             ASSERT_TRUE(ReadCacheEntryInfo(d.c_str(), info));
             info.files.push_back(info.files.front());
             std::vector<uint8_t> bytes;
             SerializeCacheEntryInfo(info, bytes);
             WriteFile(d + "/__info", std::string(bytes.begin(), bytes.end()));
         }},
    };
    uint8_t seed = 10;
    for (const Case& c : cases)
    {
        const std::string directory = AddEntry("hurt.bundle", seed, "0123456789", 1);
        c.damage(directory);
        EXPECT_FALSE(Find("hurt.bundle", seed)) << c.what;
        EXPECT_FALSE(PathExists(directory.c_str())) << c.what;
        ++seed;
    }

    const std::string kept = AddEntry("hurt.bundle", 50, "0123456789", 1);
    WriteFile(kept + "/__data", "lies");
    BundleCache readOnly(m_Cache->GetRoot(), 1 << 20, true, false);
    core::string directory;
    CacheEntryInfo info;
    EXPECT_FALSE(readOnly.FindEntry("", "hurt.bundle", HashOf(50), 0, directory, info));
    EXPECT_TRUE(PathExists(kept.c_str())) << "a read-only cache deletes nothing";
    EXPECT_TRUE(readOnly.CreateTemporaryDirectory().empty());
}

// An entry's folder is named by its version: one whose information names
// another version is no entry of that folder's version, and no other version
// would ever look for it there, so it is as damaged as one without information.
TEST_F(BundleCacheTest, AnEntryWhoseInformationNamesAnotherVersionIsInvalid)
{
    struct Case
    {
        const char* what;
        void (*notice)(BundleCache& cache, const std::string& directory, uint8_t seed);
    };
    const Case cases[] = {
        {"a lookup",
         [](BundleCache& cache, const std::string&, uint8_t seed) {
             core::string found;
             CacheEntryInfo info;
             EXPECT_FALSE(cache.FindEntry("", "moved.bundle", HashOf(seed), 0, found, info));
         }},
        {"a scan", [](BundleCache& cache, const std::string&, uint8_t) { EXPECT_EQ(cache.GetUsedBytes(), 0u); }},
        {"a touch", [](BundleCache& cache, const std::string& d, uint8_t) { EXPECT_FALSE(cache.TouchEntry(d.c_str())); }},
    };
    uint8_t seed = 110;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string entry = AddEntry("moved.bundle", seed, "0123456789", 1);
        CacheEntryInfo info;
        ASSERT_TRUE(ReadCacheEntryInfo(entry.c_str(), info));
        info.versionHash = HashOf(static_cast<uint8_t>(seed + 1));
        ASSERT_GT(WriteCacheEntryInfo(entry.c_str(), info), 0u);
        c.notice(*m_Cache, entry, seed);
        EXPECT_FALSE(PathExists(entry.c_str()));
        ++seed;
    }
}

// A damaged entry that is deleted takes its recorded size along: an entry
// written there later by another cache on the root counts at what it holds.
TEST_F(BundleCacheTest, ADeletedDamagedEntryLeavesNoSizeForTheNextEntryThere)
{
    struct Case
    {
        const char* what;
        void (*notice)(BundleCache& cache, const std::string& directory);
    };
    const Case cases[] = {
        {"a lookup",
         [](BundleCache& cache, const std::string&) {
             core::string found;
             CacheEntryInfo info;
             EXPECT_FALSE(cache.FindEntry("", "swap.bundle", HashOf(1), 0, found, info));
         }},
        {"a scan", [](BundleCache& cache, const std::string&) { EXPECT_EQ(cache.GetUsedBytes(), 0u); }},
        {"a touch", [](BundleCache& cache, const std::string& d) { EXPECT_FALSE(cache.TouchEntry(d.c_str())); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string entry = AddEntry("swap.bundle", 1, std::string(10, 'd'), 1);
        DeleteFileOrDirectory((entry + "/__info").c_str());
        c.notice(*m_Cache, entry);
        ASSERT_FALSE(PathExists(entry.c_str()));

        // Another process's cache writes a larger entry there, recording nothing in this one.
        BundleCache other(m_Cache->GetRoot(), 1 << 20, false, false);
        const core::string temporary = other.CreateTemporaryDirectory();
        WriteFile(std::string(temporary.c_str()) + "/__data", std::string(900, 'd'));
        CacheEntryInfo info;
        info.versionHash = HashOf(1);
        info.lastUsed = 1;
        info.files.push_back({core::string("__data"), 900});
        const uint64_t infoSize = other.MoveIntoPlace(temporary, entry.c_str(), info);
        ASSERT_GT(infoSize, 0u);
        EXPECT_EQ(m_Cache->GetUsedBytes(), 900 + infoSize);
        DeleteFileOrDirectory(entry.c_str());
    }
}

// A loaded bundle reads its entry's files: an entry in use that turns out
// damaged is not found, but its files stay until the bundle lets it go.
TEST_F(BundleCacheTest, ADamagedEntryInUseIsDeletedOnlyOnceReleased)
{
    struct Case
    {
        const char* what;
        void (*damage)(const std::string& directory);
    };
    const Case cases[] = {
        {"truncated information", [](const std::string& d) { WriteFile(d + "/__info", "VBCACHE"); }},
        {"information missing", [](const std::string& d) { DeleteFileOrDirectory((d + "/__info").c_str()); }},
    };
    uint8_t seed = 60;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string directory = AddEntry("loaded.bundle", seed, "0123456789", 1);
        m_Cache->MarkEntryUsed(directory.c_str());
        c.damage(directory);
        EXPECT_FALSE(Find("loaded.bundle", seed));
        EXPECT_EQ(m_Cache->GetUsedBytes(), 0u);
        EXPECT_FALSE(m_Cache->TouchEntry(directory.c_str()));
        EXPECT_TRUE(FileExists((directory + "/__data").c_str())) << "the loaded bundle still reads it";
        m_Cache->ReleaseEntry(directory.c_str());
        EXPECT_FALSE(Find("loaded.bundle", seed));
        EXPECT_FALSE(PathExists(directory.c_str()));
        ++seed;
    }
}

// A damaged entry that cannot be deleted keeps its files on disk: they count
// against the maximum until it goes, or each such entry would grow the cache
// past it for good.
TEST_F(BundleCacheTest, ADamagedEntryThatCannotBeDeletedStillCountsAgainstTheMaximum)
{
    m_Cache = std::make_shared<BundleCache>(m_Cache->GetRoot(), 1000, false, false);
    const std::string data(300, 'd');
    const struct
    {
        const char* what;
        void (*damage)(const std::string& directory);
    } cases[] = {
        {"truncated information", [](const std::string& d) { WriteFile(d + "/__info", "VBCACHE"); }},
        {"a listed file of another size", [](const std::string& d) { WriteFile(d + "/__data", std::string(301, 'd')); }},
    };
    uint8_t seed = 80;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string directory = AddEntry("stuck.bundle", seed, data, 1);
        c.damage(directory);
        t_NameRefusingRemoval = "__data";
        EXPECT_FALSE(Find("stuck.bundle", seed));
        const uint64_t used = m_Cache->GetUsedBytes();
        const bool madeRoom = m_Cache->MakeRoom(1000);
        t_NameRefusingRemoval = nullptr;
        ASSERT_TRUE(FileExists((directory + "/__data").c_str()));
        EXPECT_GE(used, data.size());
        EXPECT_FALSE(madeRoom);

        // Once it can be deleted, it goes to make room.
        EXPECT_TRUE(m_Cache->MakeRoom(1000));
        EXPECT_FALSE(PathExists(directory.c_str()));
        EXPECT_EQ(m_Cache->GetUsedBytes(), 0u);
        ++seed;
    }
}

TEST_F(BundleCacheTest, MakingRoomEvictsLeastRecentlyUsedEntriesNotInUse)
{
    m_Cache = std::make_shared<BundleCache>(m_Cache->GetRoot(), 600, false, false);
    const std::string data(100, 'd');
    const std::string oldest = AddEntry("a", 1, data, 100);
    const std::string inUse = AddEntry("b", 2, data, 50);
    const std::string newer = AddEntry("c", 3, data, 300);
    m_Cache->MarkEntryUsed(inUse.c_str());
    const uint64_t used = m_Cache->GetUsedBytes();
    ASSERT_GT(used, 300u);
    ASSERT_LT(used, 600u);

    EXPECT_TRUE(m_Cache->MakeRoom(600 - used + 1));
    EXPECT_FALSE(PathExists(oldest.c_str()));
    EXPECT_TRUE(PathExists(inUse.c_str()));
    EXPECT_TRUE(PathExists(newer.c_str()));
    EXPECT_FALSE(m_Cache->MakeRoom(601));
    EXPECT_FALSE(m_Cache->MakeRoom(600)) << "the entry in use cannot go";
    m_Cache->ReleaseEntry(inUse.c_str());
    EXPECT_TRUE(m_Cache->MakeRoom(600));
    EXPECT_EQ(m_Cache->GetUsedBytes(), 0u);
}

// A later run may give the cache a lower maximum than what it holds: making
// room, even for nothing, first brings it back under that maximum.
TEST_F(BundleCacheTest, MakingRoomInACacheOverItsMaximumEvictsUntilItFits)
{
    const std::string data(100, 'd');
    const std::string oldest = AddEntry("a", 1, data, 100);
    const std::string middle = AddEntry("b", 2, data, 200);
    const std::string newest = AddEntry("c", 3, data, 300);
    const uint64_t each = BundleCache(m_Cache->GetRoot(), 1 << 20, true, false).GetUsedBytes() / 3;
    ASSERT_GT(each, data.size());
    struct Case
    {
        const char* what;
        uint64_t bytes;
    };
    for (const Case& c : {Case{"nothing", 0}, Case{"a byte", 1}})
    {
        SCOPED_TRACE(c.what);
        // Room for two entries, but not for two and the byte.
        BundleCache smaller(m_Cache->GetRoot(), 2 * each, false, false);
        EXPECT_TRUE(smaller.MakeRoom(c.bytes));
        EXPECT_FALSE(PathExists(oldest.c_str()));
        EXPECT_EQ(PathExists(middle.c_str()), c.bytes == 0);
        EXPECT_TRUE(PathExists(newest.c_str()));
        EXPECT_LE(smaller.GetUsedBytes() + c.bytes, 2 * each);
        AddEntry("a", 1, data, 100);
        AddEntry("b", 2, data, 200);
    }
}

// The root may be named relative to the working folder: an entry in use is
// still known as such when the cache looks for room, and its recorded size counts.
TEST_F(BundleCacheTest, ARootRelativeToTheWorkingFolderKeepsEntriesInUse)
{
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(Folder().c_str()), 0);
    for (const char* root : {"relative", "./dotted"})
    {
        SCOPED_TRACE(root);
        m_Cache = std::make_shared<BundleCache>(root, 600, false, false);
        const std::string data(100, 'd');
        const std::string inUse = AddEntry("b", 2, data, 50);
        m_Cache->MarkEntryUsed(inUse.c_str());
        m_Cache->RecordEntrySize(inUse.c_str(), 250);
        EXPECT_EQ(m_Cache->GetUsedBytes(), 250u);
        EXPECT_FALSE(m_Cache->MakeRoom(600));
        EXPECT_TRUE(PathExists(inUse.c_str()));
        // The in-use set is the process's: a mark left here would outlive this test.
        m_Cache->ReleaseEntry(inUse.c_str());
    }
    ASSERT_EQ(chdir(previous), 0);
}

// A cache without a root has no folder: made absolute, an empty root would be
// the working folder, whose second-level folders its scan would take for
// damaged entries and delete, and where it would write temporary directories.
TEST_F(BundleCacheTest, ACacheWithoutARootTouchesNothingInTheWorkingFolder)
{
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(Folder().c_str()), 0);
    const std::string bystander = Folder() + "/project/0102030405060708090a0b0c0d0e0f10";
    ASSERT_TRUE(CreateDirectoryRecursive(bystander.c_str()));
    WriteFile(bystander + "/notes", "kept");

    BundleCache rootless("", 600, false, false);
    struct Case
    {
        const char* what;
        void (*use)(BundleCache& cache);
    };
    const Case cases[] = {
        {"used bytes", [](BundleCache& c) { EXPECT_EQ(c.GetUsedBytes(), 0u); }},
        {"making room", [](BundleCache& c) { EXPECT_TRUE(c.MakeRoom(600)); }},
        {"finding an entry", [](BundleCache& c) {
             core::string directory;
             CacheEntryInfo info;
             EXPECT_FALSE(c.FindEntry("", "project", HashOf(1), 0, directory, info));
         }},
        {"entry directory", [](BundleCache& c) { EXPECT_TRUE(c.GetEntryDirectory("project", HashOf(1)).empty()); }},
        {"temporary directory", [](BundleCache& c) { EXPECT_TRUE(c.CreateTemporaryDirectory().empty()); }},
    };
    for (const Case& c : cases)
    {
        c.use(rootless);
        EXPECT_TRUE(FileExists((bystander + "/notes").c_str())) << c.what;
    }
    std::set<core::string> listed;
    ListDirectory(Folder().c_str(), kListDirectories, listed, kListAbsolute);
    EXPECT_EQ(listed.size(), 1u) << "nothing but the bystander's folder";
    ASSERT_EQ(chdir(previous), 0);
}

// Folders in the cache are outside input: a name folder or entry that is a
// symbolic link leads elsewhere, and what it leads to is neither found nor
// deleted, touched or replaced.
TEST_F(BundleCacheTest, LinksInTheCacheLeadNowhere)
{
    const std::string hash = Hash128ToString(HashOf(1)).c_str();
    const std::string root = m_Cache->GetRoot().c_str();
    struct Case
    {
        const char* what;
        bool linkTheName;  // else the entry itself
    };
    for (const Case& c : {Case{"linked name folder", true}, Case{"linked entry", false}})
    {
        SCOPED_TRACE(c.what);
        // What the link leads to looks damaged, then like a valid entry.
        const std::string outside = Folder() + "/outside-" + (c.linkTheName ? "name" : "entry");
        const std::string target = c.linkTheName ? outside + "/" + hash : outside;
        ASSERT_TRUE(CreateDirectoryRecursive(target.c_str()));
        WriteFile(target + "/precious", "kept");
        ASSERT_TRUE(CreateDirectoryRecursive(root.c_str()));
        const std::string name = c.linkTheName ? "linked.bundle" : "entry.bundle";
        if (c.linkTheName)
        {
            ASSERT_EQ(symlink(outside.c_str(), (root + "/" + name).c_str()), 0);
        }
        else
        {
            ASSERT_TRUE(CreateDirectoryRecursive((root + "/" + name).c_str()));
            ASSERT_EQ(symlink(outside.c_str(), (root + "/" + name + "/" + hash).c_str()), 0);
        }
        const core::string entry = m_Cache->GetEntryDirectory(name.c_str(), HashOf(1));

        EXPECT_FALSE(Find(name.c_str(), 1));
        EXPECT_FALSE(m_Cache->TouchEntry(entry));
        EXPECT_TRUE(FileExists((target + "/precious").c_str()));

        CacheEntryInfo info;
        info.versionHash = HashOf(1);
        info.files.push_back({core::string("precious"), 4});
        ASSERT_GT(WriteCacheEntryInfo(target.c_str(), info), 0u);
        EXPECT_FALSE(Find(name.c_str(), 1)) << "an entry elsewhere is not the cache's";
        EXPECT_TRUE(m_Cache->MakeRoom(m_Cache->GetMaximumBytes()));
        const core::string temporary = m_Cache->CreateTemporaryDirectory();
        WriteFile(std::string(temporary.c_str()) + "/__data", "new");
        EXPECT_EQ(m_Cache->MoveIntoPlace(temporary, entry, CacheEntryInfo()), 0u);
        EXPECT_TRUE(FileExists((target + "/precious").c_str()));
        EXPECT_FALSE(FileExists((target + "/__data").c_str()));
        EXPECT_TRUE(FileExists((target + "/__info").c_str()));
    }
}

// The files of an entry are outside input too: an information file or listed
// file that is a link leads out of the cache, and would serve a file from
// elsewhere as the bundle's. Deleting the entry removes the link, not what it
// leads to.
TEST_F(BundleCacheTest, EntryFilesThatAreLinksMakeNoEntry)
{
    const std::string outside = Folder() + "/outside-files";
    ASSERT_TRUE(CreateDirectoryRecursive(outside.c_str()));
    uint8_t seed = 60;
    for (const char* file : {"__info", "__data"})
    {
        SCOPED_TRACE(file);
        const std::string directory = AddEntry("linked.bundle", seed, "0123456789", 1);
        const std::string path = directory + "/" + file;
        const std::string copy = outside + "/" + file;
        core::string bytes;
        ASSERT_TRUE(ReadFileToString(bytes, path.c_str()));
        WriteFile(copy, std::string(bytes.c_str(), bytes.size()));
        ASSERT_TRUE(DeleteFileOrDirectory(path.c_str()));
        ASSERT_EQ(symlink(copy.c_str(), path.c_str()), 0);

        EXPECT_FALSE(Find("linked.bundle", seed));
        EXPECT_FALSE(PathExists(directory.c_str())) << "a writable cache deletes what is no entry";
        EXPECT_TRUE(FileExists(copy.c_str()));
        ++seed;
    }
}

// Entries are written while other loads look for room, through this cache and
// another on the same root: none ever sees a new entry, or the temporary folder
// it is being written in, as left by a crash and deletes it.
TEST_F(BundleCacheTest, EntriesMovedIntoPlaceSurviveAConcurrentScan)
{
    const auto other = std::make_shared<BundleCache>((Folder() + "/" + BundleCache::kRootFolderName).c_str(), 1 << 20, false, true);
    std::atomic<bool> done{false};
    std::vector<std::thread> scanners;
    for (BundleCache* cache : {m_Cache.get(), other.get()})
        scanners.emplace_back([&done, cache] {
            while (!done.load())
            {
                cache->MakeRoom(1);
                // A pause, not a yield: a scanner taking the lock straight back
                // starved the adding thread for seconds per entry.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    std::vector<std::string> entries;
    for (uint8_t seed = 0; seed < 120; ++seed)
        entries.push_back(AddEntry("raced.bundle", seed, "data", 1));
    done.store(true);
    for (std::thread& scanner : scanners)
        scanner.join();
    for (uint8_t seed = 0; seed < 120; ++seed)
        EXPECT_TRUE(Find("raced.bundle", seed)) << entries[seed];
}

// Information its reader would refuse is never written: the entry would be
// reported in place, then found damaged and deleted by the next lookup.
TEST_F(BundleCacheTest, InformationItsReaderWouldRefuseIsNotWrittenAndReplacesNothing)
{
    struct Case
    {
        const char* what;
        void (*files)(std::vector<CacheEntryInfo::File>& files);
    };
    const Case cases[] = {
        {"a name with a separator", [](std::vector<CacheEntryInfo::File>& f) { f.push_back({core::string("sub/__data"), 1}); }},
        {"the information's own name", [](std::vector<CacheEntryInfo::File>& f) { f.push_back({core::string("__info"), 1}); }},
        {"a name longer than a component", [](std::vector<CacheEntryInfo::File>& f) { f.push_back({core::string(std::string(300, 'n').c_str()), 1}); }},
        {"a name longer than its length field", [](std::vector<CacheEntryInfo::File>& f) { f.push_back({core::string(std::string(65536 + 6, 'n').c_str()), 1}); }},
        {"a file named twice", [](std::vector<CacheEntryInfo::File>& f) { f.push_back({core::string("__data"), 11}); }},
        {"more files than an entry holds",
         [](std::vector<CacheEntryInfo::File>& f) {
             for (uint32_t i = 0; i <= CacheEntryInfo::kMaxFiles; ++i)
                 f.push_back({core::string(("part" + std::to_string(i)).c_str()), 0});
         }},
    };
    const std::string older = AddEntry("kept.bundle", 7, "older bytes", 1);
    for (const Case& c : cases)
    {
        const core::string temporary = m_Cache->CreateTemporaryDirectory();
        ASSERT_FALSE(temporary.empty());
        WriteFile(std::string(temporary.c_str()) + "/__data", "newer bytes");
        CacheEntryInfo info;
        info.versionHash = HashOf(7);
        info.files.push_back({core::string("__data"), 11});
        c.files(info.files);
        EXPECT_EQ(WriteCacheEntryInfo(temporary, info), 0u) << c.what;
        EXPECT_EQ(m_Cache->MoveIntoPlace(temporary, older.c_str(), info), 0u) << c.what;
        EXPECT_TRUE(Find("kept.bundle", 7)) << c.what << ": the older entry stays";
        DeleteFileOrDirectory(temporary);
    }
}

// A finished directory whose files are not what its information lists (a
// write cut short, a file never written) or whose information names another
// version than the entry's folder is no entry a lookup would keep: it is not
// moved in, and the older entry stays.
TEST_F(BundleCacheTest, AnEntryItsLookupWouldFindDamagedReplacesNothing)
{
    const struct
    {
        const char* what;
        const char* dataWritten;
        bool extraFileListed;
        uint8_t versionSeed;
    } cases[] = {
        {"a listed file written short", "newer", false, 7},
        {"a listed file never written", "newer bytes", true, 7},
        {"information of another version", "newer bytes", false, 8},
    };
    const std::string older = AddEntry("kept.bundle", 7, "older bytes", 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const core::string temporary = m_Cache->CreateTemporaryDirectory();
        ASSERT_FALSE(temporary.empty());
        WriteFile(std::string(temporary.c_str()) + "/__data", c.dataWritten);
        CacheEntryInfo info;
        info.versionHash = HashOf(c.versionSeed);
        info.files.push_back({core::string("__data"), 11});
        if (c.extraFileListed)
            info.files.push_back({core::string("__more"), 4});
        EXPECT_EQ(m_Cache->MoveIntoPlace(temporary, older.c_str(), info), 0u);
        EXPECT_TRUE(Find("kept.bundle", 7)) << "the older entry stays";
        DeleteFileOrDirectory(temporary);
    }
}

namespace
{
    // The local disk, except that moving one path fails, as a failing disk may make it.
    class RefusedMoveStorage final : public FileStorage
    {
    public:
        std::string refusedSource;
        // A source ending so is refused as well: the older entry set aside.
        std::string refusedEnding;

        bool IsAbsolutePath(core::string_ref path) override { return Local().IsAbsolutePath(path); }
        core::string ToAbsolutePath(core::string_ref path) override { return Local().ToAbsolutePath(path); }
        bool Exists(const char* path) override { return Local().Exists(path); }
        bool IsDirectory(const char* path) override { return Local().IsDirectory(path); }
        int64_t Size(const char* path) override { return Local().Size(path); }
        bool SetFlags(const char* path, uint32_t mask, uint32_t flags) override { return Local().SetFlags(path, mask, flags); }
        bool IsInUse(const char* path) override { return Local().IsInUse(path); }
        bool CreateDirectory(const char* path, bool& alreadyExists) override { return Local().CreateDirectory(path, alreadyExists); }
        bool CreateEmptyFile(const char* path) override { return Local().CreateEmptyFile(path); }
        bool Delete(const char* path, bool recursive) override { return Local().Delete(path, recursive); }
        bool Move(const char* from, const char* to) override { return refusedSource != from && !Refused(from) && Local().Move(from, to); }
        bool Enumerate(const char* path, uint32_t flags, std::vector<core::string>& out) override { return Local().Enumerate(path, flags, out); }
        void* Open(const char* path, FileOpenMode mode) override { return Local().Open(path, mode); }
        bool Close(void* file) override { return Local().Close(file); }
        int64_t ReadAt(void* file, uint64_t position, void* buffer, size_t count) override { return Local().ReadAt(file, position, buffer, count); }
        int64_t WriteAt(void* file, uint64_t position, const void* data, size_t count) override { return Local().WriteAt(file, position, data, count); }
        uint64_t Length(void* file) override { return Local().Length(file); }
        bool Lock(void* file, FileLockMode mode) override { return Local().Lock(file, mode); }

    private:
        bool Refused(const std::string& from) const
        {
            return !refusedEnding.empty() && from.size() >= refusedEnding.size() &&
                   from.compare(from.size() - refusedEnding.size(), refusedEnding.size(), refusedEnding) == 0;
        }
        static FileStorage& Local() { return GetLocalFileStorage(); }
    };

    RefusedMoveStorage g_RefusedMoves;
}

// When neither the new entry nor the older one set aside can be moved into
// place, the folder holding the older one is nobody's: the next scan must
// delete it instead of leaving it on disk, uncounted, until the process exits.
TEST_F(BundleCacheTest, AnOlderEntryThatCannotBePutBackIsNotLeftUncounted)
{
    const std::string entry = AddEntry("stuck.bundle", 90, std::string(400, 'o'), 1);
    const core::string temporary = m_Cache->CreateTemporaryDirectory();
    ASSERT_FALSE(temporary.empty());
    WriteFile(std::string(temporary.c_str()) + "/__data", "newer bytes");
    CacheEntryInfo info;
    info.versionHash = HashOf(90);
    info.files.push_back({core::string("__data"), 11});
    g_RefusedMoves.refusedSource = temporary.c_str();
    g_RefusedMoves.refusedEnding = "/entry";
    SetMountedFileStorageLookup([](core::string_ref) -> FileStorage* { return &g_RefusedMoves; });
    const uint64_t moved = m_Cache->MoveIntoPlace(temporary, entry.c_str(), info);
    InstallMountedFileStorage();
    g_RefusedMoves.refusedEnding.clear();
    EXPECT_EQ(moved, 0u);
    EXPECT_FALSE(Find("stuck.bundle", 90));

    m_Cache->GetUsedBytes();
    std::set<core::string> left;
    ListDirectory(m_Cache->GetRoot(), kListDirectories, left, kListRelativeToBase, m_Cache->GetRoot());
    EXPECT_EQ(left, (std::set<core::string>{core::string("stuck.bundle"), GetLastPathComponent(temporary)}))
        << "only the temporary directory its writer still holds stays";
    DeleteFileOrDirectory(temporary);
}

// Replacing an entry must never lose it: one in use stays as it is, and a
// move of the new entry that fails leaves the older one found as before.
TEST_F(BundleCacheTest, AReplacementThatCannotHappenKeepsTheOlderEntry)
{
    struct Case
    {
        const char* what;
        bool markInUse;
        bool refuseTheMove;
    };
    uint8_t seed = 80;
    for (const Case& c : {Case{"entry in use", true, false}, Case{"move refused", false, true}})
    {
        SCOPED_TRACE(c.what);
        const std::string entry = AddEntry("replaced.bundle", seed, "older bytes", 1);
        if (c.markInUse)
            m_Cache->MarkEntryUsed(entry.c_str());
        const core::string temporary = m_Cache->CreateTemporaryDirectory();
        ASSERT_FALSE(temporary.empty());
        WriteFile(std::string(temporary.c_str()) + "/__data", "newer bytes");
        CacheEntryInfo info;
        info.versionHash = HashOf(seed);
        info.files.push_back({core::string("__data"), 11});
        if (c.refuseTheMove)
        {
            g_RefusedMoves.refusedSource = temporary.c_str();
            SetMountedFileStorageLookup([](core::string_ref) -> FileStorage* { return &g_RefusedMoves; });
        }
        const uint64_t moved = m_Cache->MoveIntoPlace(temporary, entry.c_str(), info);
        InstallMountedFileStorage();
        EXPECT_EQ(moved, 0u);
        core::string data;
        EXPECT_TRUE(Find("replaced.bundle", seed));
        EXPECT_TRUE(ReadFileToString(data, (entry + "/__data").c_str()));
        EXPECT_STREQ(data.c_str(), "older bytes");

        // Once released, or with the disk well again, the same replacement happens.
        m_Cache->ReleaseEntry(entry.c_str());
        EXPECT_GT(m_Cache->MoveIntoPlace(temporary, entry.c_str(), info), 0u);
        EXPECT_TRUE(ReadFileToString(data, (entry + "/__data").c_str()));
        EXPECT_STREQ(data.c_str(), "newer bytes");
        std::set<core::string> left;
        ListDirectory(m_Cache->GetRoot(), kListDirectories, left, kListRelativeToBase, m_Cache->GetRoot());
        EXPECT_EQ(left, std::set<core::string>{core::string("replaced.bundle")}) << "nothing set aside is left";
        ++seed;
    }
}

// The size recorded for an entry is that entry's: once a replacement has
// taken it out of its folder, whatever is there next is counted at what it
// holds, not at the older entry's size, until its own size is recorded.
TEST_F(BundleCacheTest, AReplacedEntryLeavesNoSizeForWhatTakesItsFolder)
{
    struct Case
    {
        const char* what;
        bool refuseTheMoves;
    };
    uint8_t seed = 95;
    for (const Case& c : {Case{"the newer entry moved in", false}, Case{"neither entry could be moved in", true}})
    {
        SCOPED_TRACE(c.what);
        const std::string entry = AddEntry("resized.bundle", seed, std::string(400, 'o'), 1);
        const core::string temporary = m_Cache->CreateTemporaryDirectory();
        ASSERT_FALSE(temporary.empty());
        WriteFile(std::string(temporary.c_str()) + "/__data", std::string(900, 'n'));
        CacheEntryInfo info;
        info.versionHash = HashOf(seed);
        info.lastUsed = 1;
        info.files.push_back({core::string("__data"), 900});
        if (c.refuseTheMoves)
        {
            g_RefusedMoves.refusedSource = temporary.c_str();
            g_RefusedMoves.refusedEnding = "/entry";
            SetMountedFileStorageLookup([](core::string_ref) -> FileStorage* { return &g_RefusedMoves; });
        }
        uint64_t infoSize = m_Cache->MoveIntoPlace(temporary, entry.c_str(), info);
        InstallMountedFileStorage();
        g_RefusedMoves.refusedEnding.clear();
        if (c.refuseTheMoves)
        {
            ASSERT_EQ(infoSize, 0u);
            ASSERT_FALSE(PathExists(entry.c_str()));
            DeleteFileOrDirectory(temporary);
            // Another process's cache writes the newer entry there, recording nothing in this one.
            BundleCache other(m_Cache->GetRoot(), 1 << 20, false, false);
            const core::string written = other.CreateTemporaryDirectory();
            WriteFile(std::string(written.c_str()) + "/__data", std::string(900, 'n'));
            infoSize = other.MoveIntoPlace(written, entry.c_str(), info);
        }
        ASSERT_GT(infoSize, 0u);
        EXPECT_EQ(m_Cache->GetUsedBytes(), 900 + infoSize);
        DeleteFileOrDirectory(entry.c_str());
        ++seed;
    }
}

// A crash while an entry is written leaves its temporary directory behind:
// each such one would fill the disk past the cache's maximum, unseen.
TEST_F(BundleCacheTest, TemporaryDirectoriesLeftByACrashAreDeletedOrCounted)
{
    m_Cache = std::make_shared<BundleCache>(m_Cache->GetRoot(), 1000, false, false);
    const std::string root = m_Cache->GetRoot().c_str();
    const std::string data(300, 'd');
    const core::string writing = m_Cache->CreateTemporaryDirectory();
    ASSERT_FALSE(writing.empty());
    WriteFile(std::string(writing.c_str()) + "/__data", data);
    struct Case
    {
        const char* what;
        bool readOnly;
        uint64_t used;
        bool leftoverKept;
    };
    for (const Case& c : {Case{"read-only", true, 400, true}, Case{"writable", false, 0, false}})
    {
        SCOPED_TRACE(c.what);
        // Made as the cache makes one, by no cache of this process.
        const core::string leftover = CreateTemporaryCacheDirectory((root + "/~temp").c_str(), 1);
        ASSERT_FALSE(leftover.empty());
        WriteFile(std::string(leftover.c_str()) + "/__data", data);
        ASSERT_TRUE(CreateDirectoryRecursive((std::string(leftover.c_str()) + "/nested").c_str()));
        WriteFile(std::string(leftover.c_str()) + "/nested/__data", data.substr(0, 100));
        BundleCache cache(m_Cache->GetRoot(), 1000, c.readOnly, false);
        EXPECT_EQ(cache.GetUsedBytes(), c.used) << "its files, nested ones too, and not those of one being written";
        EXPECT_EQ(cache.MakeRoom(1000), !c.readOnly);
        EXPECT_EQ(PathExists(leftover), c.leftoverKept);
        EXPECT_TRUE(FileExists((std::string(writing.c_str()) + "/__data").c_str())) << "one being written stays";
        DeleteFileOrDirectory(leftover);
    }
    // A bundle named as a temporary directory would be taken for one.
    EXPECT_TRUE(m_Cache->GetEntryDirectory(GetLastPathComponent(writing), HashOf(1)).empty());
    EXPECT_FALSE(m_Cache->GetEntryDirectory("~template.bundle", HashOf(1)).empty());
}

// A host may give a root that is itself a link to its real folder: what lies
// inside is still the cache's, crash leftovers included.
TEST_F(BundleCacheTest, TemporaryDirectoriesLeftByACrashInALinkedRootAreDeletedOrCounted)
{
    const std::string real = Folder() + "/real-cache";
    const std::string linked = Folder() + "/linked-cache";
    ASSERT_TRUE(CreateDirectoryRecursive(real.c_str()));
    ASSERT_EQ(symlink(real.c_str(), linked.c_str()), 0);
    const std::string data(300, 'd');
    struct Case
    {
        const char* what;
        bool readOnly;
        uint64_t used;
        bool leftoverKept;
    };
    for (const Case& c : {Case{"read-only", true, 300, true}, Case{"writable", false, 0, false}})
    {
        SCOPED_TRACE(c.what);
        const core::string leftover = CreateTemporaryCacheDirectory((linked + "/~temp").c_str(), 1);
        ASSERT_FALSE(leftover.empty());
        WriteFile(std::string(leftover.c_str()) + "/__data", data);
        BundleCache cache(linked.c_str(), 1000, c.readOnly, false);
        EXPECT_EQ(cache.GetUsedBytes(), c.used);
        EXPECT_EQ(cache.MakeRoom(1000), !c.readOnly);
        EXPECT_EQ(PathExists(leftover), c.leftoverKept);
        DeleteFileOrDirectory(leftover);
    }
}

// An entry's folder may hold files its information does not list: a touch cut
// short by a crash leaves its information's temporary copy beside it. They are
// bytes of the entry on disk and count against the maximum, else each such
// crash would grow the cache past it for good.
TEST_F(BundleCacheTest, FilesAnEntryDoesNotListCountAgainstTheMaximum)
{
    const std::string data(100, 'd');
    const std::string entry = AddEntry("level.bundle", 1, data, 100);
    const uint64_t listed = BundleCache(m_Cache->GetRoot(), 1000, true, false).GetUsedBytes();
    ASSERT_GT(listed, data.size());
    struct Case
    {
        const char* what;
        const char* folder;
        const char* file;
    };
    const Case cases[] = {
        {"a touch's temporary information", "", "__info.4242.0.tmp"},
        {"a file in a nested folder", "/nested", "__data"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string folder = entry + c.folder;
        ASSERT_TRUE(CreateDirectoryRecursive(folder.c_str()));
        const std::string stray = folder + "/" + c.file;
        WriteFile(stray, std::string(900, 's'));
        for (bool readOnly : {true, false})
        {
            // A cache of a later run, which recorded no size for the entry.
            BundleCache cache(m_Cache->GetRoot(), 1000, readOnly, false);
            EXPECT_EQ(cache.GetUsedBytes(), listed + 900) << (readOnly ? "read-only" : "writable");
        }
        BundleCache cache(m_Cache->GetRoot(), 1000, false, false);
        EXPECT_TRUE(cache.MakeRoom(1));
        EXPECT_FALSE(PathExists(entry.c_str())) << "the entry is over the maximum and goes";
        EXPECT_EQ(cache.GetUsedBytes(), 0u);
        AddEntry("level.bundle", 1, data, 100);
    }
}

// Another process writing an entry holds the lock file of its temporary
// directory: the directory is no crash's leftover, and a scan that deleted it
// would take the entry from under its writer.
TEST_F(BundleCacheTest, ATemporaryDirectoryAnotherWriterHoldsLockedStays)
{
    const std::string root = m_Cache->GetRoot().c_str();
    ASSERT_TRUE(CreateDirectoryRecursive(root.c_str()));
    // Made as the cache makes one, by no cache of this process.
    const core::string writing = CreateTemporaryCacheDirectory((root + "/~temp").c_str(), 1);
    ASSERT_FALSE(writing.empty());
    WriteFile(std::string(writing.c_str()) + "/__data", std::string(300, 'd'));
    const std::string lockPath = std::string(writing.c_str()) + "/__lock";
    const int lock = ::open(lockPath.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    for (bool readOnly : {true, false})
    {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        BundleCache cache(m_Cache->GetRoot(), 1000, readOnly, false);
        EXPECT_EQ(cache.GetUsedBytes(), 0u) << "its entry counts once it is in place";
        EXPECT_TRUE(cache.MakeRoom(1000));
        EXPECT_TRUE(FileExists((std::string(writing.c_str()) + "/__data").c_str()));
    }
    // One that cannot be listed may hide its locked file: it is not taken for a leftover.
    const std::string unlisted(writing.c_str());
    t_FolderFailingToList = &unlisted;
    {
        BundleCache cache(m_Cache->GetRoot(), 1000, false, false);
        cache.GetUsedBytes();
        EXPECT_FALSE(cache.MakeRoom(1000));
    }
    t_FolderFailingToList = nullptr;
    EXPECT_TRUE(FileExists((unlisted + "/__data").c_str())) << "not listed whole";
    ::close(lock);
    BundleCache cache(m_Cache->GetRoot(), 1000, false, false);
    cache.GetUsedBytes();
    EXPECT_FALSE(PathExists(writing)) << "unlocked, it is a crash's leftover";
}

// A folder of the cache that cannot be listed hides entries or bytes: the
// cache's use is not known, so no room is promised, and an entry seen is not
// evicted in place of an older one that was missed.
TEST_F(BundleCacheTest, AFolderThatCannotBeListedMakesNoRoom)
{
    const struct
    {
        const char* what;
        const char* failing;  // below the case's root
    } cases[] = {
        {"the root", ""},
        {"the name folder of the older entry", "/a"},
        {"the older entry, its size not recorded", "/a/0102030405060708090a0b0c0d0e0f10"},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string root = Folder() + "/unlisted" + std::to_string(index++);
        m_Cache = std::make_shared<BundleCache>(root.c_str(), 600, false, false);
        const std::string older = AddEntry("a", 1, std::string(100, 'd'), 100);
        const std::string newer = AddEntry("c", 3, std::string(100, 'd'), 300);
        // Another cache on the root: it knows the entries only from the disk.
        BundleCache cache(root.c_str(), 600, false, false);
        const uint64_t used = cache.GetUsedBytes();
        ASSERT_GT(used, 600u - 500u) << "500 bytes fit once both entries go";
        ASSERT_LE(used, 600u);

        const std::string failing = root + c.failing;
        t_FolderFailingToList = &failing;
        const bool madeRoom = cache.MakeRoom(500);
        const uint64_t free = cache.GetFreeBytes();
        t_FolderFailingToList = nullptr;
        EXPECT_FALSE(madeRoom);
        EXPECT_EQ(free, 0u);
        EXPECT_TRUE(PathExists(older.c_str()));
        EXPECT_TRUE(PathExists(newer.c_str()));

        EXPECT_TRUE(cache.MakeRoom(600 - used + 1));
        EXPECT_FALSE(PathExists(older.c_str()));
        EXPECT_TRUE(PathExists(newer.c_str()));
    }
}

// A folder within an entry deleted meanwhile (another process evicting it)
// holds nothing: the scan is still whole and the room is made.
TEST_F(BundleCacheTest, AFolderGoneWhileAnEntryIsScannedStillMakesRoom)
{
    const std::string root = Folder() + "/vanishing";
    m_Cache = std::make_shared<BundleCache>(root.c_str(), 600, false, false);
    const std::string older = AddEntry("a", 1, std::string(100, 'd'), 100);
    const std::string newer = AddEntry("c", 3, std::string(100, 'd'), 300);
    const std::string nested = older + "/nested";
    ASSERT_TRUE(CreateDirectoryRecursive(nested.c_str()));
    // Another cache on the root: it knows the entries' sizes only from the disk.
    BundleCache cache(root.c_str(), 600, false, false);
    const uint64_t used = cache.GetUsedBytes();

    t_FolderVanishing = &nested;
    const bool madeRoom = cache.MakeRoom(600 - used + 1);
    t_FolderVanishing = nullptr;
    EXPECT_TRUE(madeRoom);
    EXPECT_FALSE(PathExists(older.c_str()));
    EXPECT_TRUE(PathExists(newer.c_str()));
}

// A cache whose folder is not made yet holds nothing: all its room is free.
TEST_F(BundleCacheTest, ACacheWhoseFolderIsNotMadeYetHasAllItsRoom)
{
    BundleCache cache((Folder() + "/not-made").c_str(), 600, false, false);
    EXPECT_EQ(cache.GetFreeBytes(), 600u);
    EXPECT_TRUE(cache.MakeRoom(600));
    EXPECT_FALSE(PathExists((Folder() + "/not-made").c_str()));
}

// The current cache may be replaced while a loaded bundle still reads an entry
// it was marked in use through: a later cache on the same root leaves that
// entry as the first would, until the bundle lets it go.
TEST_F(BundleCacheTest, AnEntryInUseThroughOneCacheIsInUseForEveryCacheOnItsRoot)
{
    struct Case
    {
        const char* what;
        // True when the later cache did what an entry in use forbids.
        bool (*act)(BundleCache& later, const std::string& entry);
    };
    const Case cases[] = {
        {"making room", [](BundleCache& later, const std::string& entry) {
             later.MakeRoom(later.GetMaximumBytes());
             return !PathExists(entry.c_str());
         }},
        {"finding it damaged", [](BundleCache& later, const std::string& entry) {
             DeleteFileOrDirectory((entry + "/__info").c_str());
             core::string found;
             CacheEntryInfo info;
             later.FindEntry("", "shared.bundle", HashOf(1), 0, found, info);
             return !FileExists((entry + "/__data").c_str());
         }},
        {"replacing it", [](BundleCache& later, const std::string& entry) {
             const core::string temporary = later.CreateTemporaryDirectory();
             WriteFile(std::string(temporary.c_str()) + "/__data", "newer");
             CacheEntryInfo info;
             info.versionHash = HashOf(1);
             info.files.push_back({core::string("__data"), 5});
             const bool replaced = later.MoveIntoPlace(temporary, entry.c_str(), info) != 0;
             DeleteFileOrDirectory(temporary);
             return replaced;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string entry = AddEntry("shared.bundle", 1, "older", 1);
        m_Cache->MarkEntryUsed(entry.c_str());
        BundleCache later(m_Cache->GetRoot(), m_Cache->GetMaximumBytes(), false, false);
        EXPECT_FALSE(c.act(later, entry));
        m_Cache->ReleaseEntry(entry.c_str());
        EXPECT_TRUE(c.act(later, entry)) << "released, it is an entry like any other";
        DeleteFileOrDirectory(entry.c_str());
    }
}
