#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/utilities/FileUtilities.h"
#include "core/utilities/tests/LogCapture.h"
#include "files/filesystem/AsyncReadManager.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "startup/CacheFiles.h"
#include "sdk/tests/TempFolder.h"

namespace
{
    // Stands for a file system without the kernel's no-replace rename on this
    // thread: the call fails with this error, after `t_BeforeRefusal` ran.
    thread_local int t_RefusedRenameError = 0;
    thread_local std::function<void()> t_BeforeRefusal;
}

// The C library's rename with flags, interposed so a test can refuse it.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    if (t_RefusedRenameError != 0 && flags != 0)
    {
        if (t_BeforeRefusal)
            t_BeforeRefusal();
        errno = t_RefusedRenameError;
        return -1;
    }
    using Rename = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto rename = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
    return rename(fromFolder, from, toFolder, to, flags);
}

namespace
{
    class CacheFilesTest : public ::testing::Test
    {
    protected:
        std::string Path(const std::string& name) const { return m_Root + "/" + name; }
        static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
        static std::string Read(const std::string& path)
        {
            std::ifstream in(path);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }

        const TempFolder m_Folder;
        const std::string m_Root = m_Folder.path();
    };
}

TEST_F(CacheFilesTest, EnsureCacheDirectoryCreatesNestedFoldersFromManyThreads)
{
    const std::string folder = Path("a/b/c");
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = EnsureCacheDirectory(folder.c_str()).c_str(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& result : results)
        EXPECT_EQ(result, folder);
    EXPECT_TRUE(IsDirectoryCreated(folder.c_str()));
    EXPECT_EQ(std::string(EnsureCacheDirectory(folder.c_str()).c_str()), folder);
}

TEST_F(CacheFilesTest, EnsureCacheDirectoryAnswersEmptyWhenTheParentCannotBeCreated)
{
    Write(Path("file"), "x");
    EXPECT_TRUE(EnsureCacheDirectory(Path("file/sub").c_str()).empty());
    EXPECT_FALSE(IsDirectoryCreated(Path("file").c_str()));
}

TEST_F(CacheFilesTest, MoveCacheFileNeverOverwrites)
{
    Write(Path("source"), "new");
    Write(Path("destination"), "old");
    LogCapture log;
    EXPECT_FALSE(MoveCacheFile(Path("source").c_str(), Path("destination").c_str()));
    EXPECT_TRUE(log.Contains("Unable to move cache file '" + Path("source") + "' to '" + Path("destination") +
                             "': destination exists"));
    EXPECT_EQ(Read(Path("destination")), "old");
    EXPECT_EQ(Read(Path("source")), "new");
}

// Entries that are not plain files count as taken too, a link that leads
// nowhere among them: the link stays and the source stays where it was.
TEST_F(CacheFilesTest, MoveCacheFileNeverReplacesALinkOrDirectory)
{
    Write(Path("target"), "kept");
    ASSERT_TRUE(CreateDirectoryRecursive(Path("folder").c_str()));
    const struct
    {
        const char* destination;
        const char* linkTarget; // null: no link, the entry made above
    } cases[] = {
        { "dangling", "nowhere" },
        { "link", "target" },
        { "folder", nullptr },
    };
    for (const auto& entry : cases)
    {
        Write(Path("source"), "new");
        const std::string destination = Path(entry.destination);
        if (entry.linkTarget != nullptr)
        {
            ASSERT_EQ(::symlink(entry.linkTarget, destination.c_str()), 0);
        }
        LogCapture log;
        EXPECT_FALSE(MoveCacheFile(Path("source").c_str(), destination.c_str())) << entry.destination;
        EXPECT_TRUE(log.Contains("': destination exists")) << entry.destination;
        EXPECT_EQ(Read(Path("source")), "new") << entry.destination;
        if (entry.linkTarget != nullptr)
        {
            char link[64] = {};
            EXPECT_GT(::readlink(destination.c_str(), link, sizeof(link) - 1), 0) << entry.destination;
            EXPECT_STREQ(link, entry.linkTarget);
        }
    }
    EXPECT_EQ(Read(Path("target")), "kept");
    EXPECT_TRUE(IsDirectoryCreated(Path("folder").c_str()));
}

// Moves take no lock: of several finished files racing for one entry, one
// takes it and the others stay where they were.
TEST_F(CacheFilesTest, RacingMovesIntoOneDestinationMoveOneFile)
{
    constexpr int kMovers = 8;
    for (int round = 0; round < 20; ++round)
    {
        const std::string destination = Path("entry" + std::to_string(round));
        for (int i = 0; i < kMovers; ++i)
            Write(Path("part" + std::to_string(i)), std::to_string(i));
        std::atomic<int> ready{ 0 };
        std::vector<char> moved(kMovers, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kMovers; ++i)
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kMovers)
                    std::this_thread::yield();
                moved[i] = MoveCacheFile(Path("part" + std::to_string(i)).c_str(), destination.c_str());
            });
        for (std::thread& thread : threads)
            thread.join();
        int winner = -1;
        for (int i = 0; i < kMovers; ++i)
        {
            if (moved[i])
            {
                ASSERT_EQ(winner, -1) << "two moves into " << destination << " both succeeded";
                winner = i;
            }
            else
                EXPECT_EQ(Read(Path("part" + std::to_string(i))), std::to_string(i));
        }
        ASSERT_NE(winner, -1);
        EXPECT_EQ(Read(destination), std::to_string(winner));
    }
}

TEST_F(CacheFilesTest, MoveCacheFileMovesAndReportsFailures)
{
    Write(Path("source"), "data");
    EXPECT_TRUE(MoveCacheFile(Path("source").c_str(), Path("moved").c_str()));
    EXPECT_EQ(Read(Path("moved")), "data");
    EXPECT_FALSE(FileExists(Path("source").c_str()));

    LogCapture log;
    EXPECT_FALSE(MoveCacheFile(Path("missing").c_str(), Path("target").c_str()));
    EXPECT_TRUE(log.Contains("': error code - 2")); // no such file
}

// Readers that keep files open hear of the move: a reader that had the source
// open would otherwise read the moved bytes for the next file of that name.
TEST_F(CacheFilesTest, MoveCacheFileIsHeardByReadersThatKeepFilesOpen)
{
    AsyncReadManager reader;
    const auto readAsync = [&reader](const std::string& path) {
        char bytes[16] = {};
        AsyncReadCommand command;
        command.fileName = path.c_str();
        command.size = 6;
        command.buffer = bytes;
        reader.Request(command);
        while (command.status.load() == kAsyncReadInProgress)
            std::this_thread::yield();
        return std::string(bytes, command.bytesRead);
    };
    Write(Path("part"), "first!");
    EXPECT_EQ(readAsync(Path("part")), "first!");
    ASSERT_TRUE(MoveCacheFile(Path("part").c_str(), Path("entry").c_str()));
    Write(Path("part"), "second");
    EXPECT_EQ(readAsync(Path("part")), "second");
}

// An empty name is no file: made absolute it would name the working folder,
// which a move would carry into the cache with all it holds.
TEST_F(CacheFilesTest, MovesWithAnEmptyNameMoveNothing)
{
    ASSERT_TRUE(CreateDirectoryRecursive(Path("work").c_str()));
    Write(Path("work/kept"), "work");
    Write(Path("source"), "bundle");
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(::chdir(Path("work").c_str()), 0);
    const struct
    {
        std::string source;
        std::string destination;
    } cases[] = {
        { "", Path("entry") },
        { Path("source"), "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("'" + c.source + "' to '" + c.destination + "'");
        LogCapture log;
        EXPECT_FALSE(MoveCacheFile(c.source.c_str(), c.destination.c_str()));
        EXPECT_FALSE(MoveCacheFileReplacingDirectory(c.source.c_str(), c.destination.c_str()));
        EXPECT_EQ(Read(Path("work/kept")), "work");
        EXPECT_EQ(Read(Path("source")), "bundle");
        EXPECT_FALSE(PathExists(Path("entry").c_str()));
    }
    EXPECT_EQ(::chdir(previous), 0);
}

TEST_F(CacheFilesTest, MoveReplacingDirectoryDeletesTheDirectoryThenMoves)
{
    Write(Path("source"), "bundle");
    ASSERT_TRUE(CreateDirectoryRecursive(Path("destination/inner").c_str()));
    Write(Path("destination/inner/file"), "stale");
    EXPECT_TRUE(MoveCacheFileReplacingDirectory(Path("source").c_str(), Path("destination").c_str()));
    EXPECT_EQ(Read(Path("destination")), "bundle");
}

TEST_F(CacheFilesTest, MoveReplacingDirectoryCreatesTheMissingParent)
{
    Write(Path("source"), "bundle");
    EXPECT_TRUE(MoveCacheFileReplacingDirectory(Path("source").c_str(), Path("x/y/destination").c_str()));
    EXPECT_EQ(Read(Path("x/y/destination")), "bundle");
}

// Without a file to move the move fails, and the folder it was to replace
// must not have gone for nothing.
TEST_F(CacheFilesTest, MoveReplacingDirectoryWithoutASourceKeepsTheDirectory)
{
    const struct
    {
        const char* name;
        std::string source;
    } cases[] = {
        { "a missing file", Path("missing") },
        { "a file in a missing folder", Path("gone/partial") },
        { "an empty name", "" },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(CreateDirectoryRecursive(Path("destination/inner").c_str()));
        Write(Path("destination/inner/file"), "kept");
        LogCapture log;
        EXPECT_FALSE(MoveCacheFileReplacingDirectory(test.source.c_str(), Path("destination").c_str()));
        EXPECT_EQ(Read(Path("destination/inner/file")), "kept");
        EXPECT_TRUE(log.Contains("Unable to move cache file"));
    }
}

// A finished file still lying in the folder it is to replace would go with
// that folder before its move: the move is refused and nothing is deleted.
TEST_F(CacheFilesTest, MoveReplacingDirectoryKeepsASourceInsideThatDirectory)
{
    const struct
    {
        const char* name;
        const char* source;
    } cases[] = {
        { "directly inside", "destination/partial" },
        { "deeper inside", "destination/inner/partial" },
        { "named through '.'", "destination/./partial" },
        { "named through '..'", "destination/inner/../partial" },
        { "named through a link to its parent", "alias/destination/partial" },
        { "named through '..' after a link into it", "inward/../partial" },
        { "reached through a link outside it", "ready" },
    };
    ASSERT_EQ(::symlink(m_Root.c_str(), Path("alias").c_str()), 0);
    // ".." after a link leaves the folder the link leads to, not the link's own.
    ASSERT_EQ(::symlink(Path("destination/inner").c_str(), Path("inward").c_str()), 0);
    ASSERT_EQ(::symlink(Path("destination/partial").c_str(), Path("ready").c_str()), 0);
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(CreateDirectoryRecursive(Path("destination/inner").c_str()));
        Write(Path(test.source), "bundle");
        LogCapture log;
        EXPECT_FALSE(MoveCacheFileReplacingDirectory(Path(test.source).c_str(), Path("destination").c_str()));
        EXPECT_EQ(Read(Path(test.source)), "bundle");
        EXPECT_TRUE(log.Contains("destination exists"));
        DeleteFileOrDirectory(Path("destination").c_str());
    }
}

// A name ending in "." or ".." names a folder above it, which the delete
// refuses: the move fails then, and says so as any failed move does.
TEST_F(CacheFilesTest, MoveReplacingAFolderTheDeleteRefusesFailsAndSaysSo)
{
    const char* const destinations[] = { "holder/.", "holder/inner/..", "holder/inner/../" };
    for (const char* destination : destinations)
    {
        SCOPED_TRACE(destination);
        ASSERT_TRUE(CreateDirectoryRecursive(Path("holder/inner").c_str()));
        Write(Path("holder/inner/file"), "kept");
        Write(Path("source"), "bundle");
        LogCapture log;
        EXPECT_FALSE(MoveCacheFileReplacingDirectory(Path("source").c_str(), Path(destination).c_str()));
        EXPECT_EQ(Read(Path("holder/inner/file")), "kept");
        EXPECT_EQ(Read(Path("source")), "bundle");
        EXPECT_TRUE(log.Contains("Unable to move cache file"));
    }
}

TEST(CacheTime, CurrentTimeSecondsFollowsTheCalendarClock)
{
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const int64_t now = CurrentTimeSeconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, static_cast<int64_t>(std::time(nullptr)));
}

// A link in the cache that leads to a folder elsewhere is not a folder of the
// cache: the link is replaced, the folder and what it holds stay.
TEST_F(CacheFilesTest, MoveReplacingDirectoryReplacesALinkAndLeavesItsFolder)
{
    Write(Path("source"), "bundle");
    ASSERT_TRUE(CreateDirectoryRecursive(Path("elsewhere/inner").c_str()));
    Write(Path("elsewhere/inner/file"), "kept");
    ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path("destination").c_str()), 0);
    EXPECT_TRUE(MoveCacheFileReplacingDirectory(Path("source").c_str(), Path("destination").c_str()));
    EXPECT_EQ(Read(Path("destination")), "bundle");
    EXPECT_EQ(Read(Path("elsewhere/inner/file")), "kept");
}

// Where the file system has no no-replace rename, the move still takes only a
// free entry: another mover's file that appears after the check stays, and so
// does a link that leads nowhere.
TEST_F(CacheFilesTest, MovesOnAFileSystemWithoutNoReplaceRenameNeverOverwrite)
{
    const struct
    {
        const char* name;
        int error;
    } fileSystems[] = {
        { "storage without the flag", EINVAL },
        { "kernel without the call", ENOSYS },
        { "sandbox refusing the call", EPERM },
    };
    for (const auto& fileSystem : fileSystems)
    {
        SCOPED_TRACE(fileSystem.name);
        t_RefusedRenameError = fileSystem.error;
        Write(Path("source"), "new");
        EXPECT_TRUE(MoveCacheFile(Path("source").c_str(), Path("free").c_str()));
        EXPECT_EQ(Read(Path("free")), "new");
        EXPECT_FALSE(FileExists(Path("source").c_str()));

        Write(Path("source"), "new");
        t_BeforeRefusal = [this] { Write(Path("raced"), "theirs"); };
        LogCapture log;
        EXPECT_FALSE(MoveCacheFile(Path("source").c_str(), Path("raced").c_str()));
        t_BeforeRefusal = nullptr;
        EXPECT_TRUE(log.Contains("': destination exists"));
        EXPECT_EQ(Read(Path("raced")), "theirs");
        EXPECT_EQ(Read(Path("source")), "new");

        ASSERT_EQ(::symlink("nowhere", Path("dangling").c_str()), 0);
        EXPECT_FALSE(MoveCacheFile(Path("source").c_str(), Path("dangling").c_str()));
        char link[64] = {};
        EXPECT_GT(::readlink(Path("dangling").c_str(), link, sizeof(link) - 1), 0);
        EXPECT_STREQ(link, "nowhere");
        EXPECT_EQ(Read(Path("source")), "new");
        t_RefusedRenameError = 0;
        for (const char* name : { "free", "raced", "dangling", "source" })
            ::unlink(Path(name).c_str());
    }
}

// A cache kept on a mounted storage moves its files through that storage, as
// its folders are made there: the disk knows none of its names.
TEST(CacheFilesOnMountedStorage, MovesTakeFreeNamesOnlyAndKeepTheSourceOtherwise)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_FALSE(EnsureCacheDirectory("mem:/cache-moves").empty());
    const auto write = [](const char* path, const std::string& text) {
        FileAccessor file;
        size_t written = 0;
        return file.OpenPath(path, kFileOpenWrite) && file.Write(text.size(), text.data(), &written) && written == text.size();
    };
    const auto read = [](const char* path) {
        FileAccessor file;
        char bytes[64] = {};
        size_t count = 0;
        return file.OpenPath(path, kFileOpenRead) && file.Read(sizeof(bytes), bytes, &count) ? std::string(bytes, count) : std::string("<none>");
    };
    ASSERT_TRUE(write("mem:/cache-moves/part", "bundle"));
    EXPECT_TRUE(MoveCacheFile("mem:/cache-moves/part", "mem:/cache-moves/entry"));
    EXPECT_EQ(read("mem:/cache-moves/entry"), "bundle");
    EXPECT_FALSE(PathExists("mem:/cache-moves/part"));

    ASSERT_TRUE(write("mem:/cache-moves/part", "later"));
    LogCapture log;
    EXPECT_FALSE(MoveCacheFile("mem:/cache-moves/part", "mem:/cache-moves/entry"));
    EXPECT_TRUE(log.Contains("': destination exists"));
    EXPECT_EQ(read("mem:/cache-moves/entry"), "bundle");
    EXPECT_EQ(read("mem:/cache-moves/part"), "later");

    EXPECT_TRUE(MoveCacheFileReplacingDirectory("mem:/cache-moves/part", "mem:/cache-moves/nested/entry"));
    EXPECT_EQ(read("mem:/cache-moves/nested/entry"), "later");
    EXPECT_TRUE(DeleteFileOrDirectory("mem:/cache-moves"));
}

// A source on a mounted storage is no name of the disk, even where a folder of
// the working directory happens to spell it: the storage's own move refuses a
// move between storages, and the disk's file of that spelling stays.
TEST_F(CacheFilesTest, MoveFromMountedStorageToTheDiskMovesNoFileOfTheDisk)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_FALSE(EnsureCacheDirectory("mem:/cache-across").empty());
    {
        FileAccessor file;
        size_t written = 0;
        ASSERT_TRUE(file.OpenPath("mem:/cache-across/part", kFileOpenWrite) && file.Write(6, "bundle", &written));
    }
    ASSERT_TRUE(CreateDirectoryRecursive(Path("mem:/cache-across").c_str()));
    Write(Path("mem:/cache-across/part"), "decoy");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(m_Root.c_str()), 0);

    LogCapture log;
    const bool moved = MoveCacheFile("mem:/cache-across/part", Path("entry").c_str());
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_FALSE(moved);
    EXPECT_TRUE(log.Contains("': error code - 1")) << "the file system's code for a move between storages";
    EXPECT_FALSE(FileExists(Path("entry").c_str()));
    EXPECT_EQ(Read(Path("mem:/cache-across/part")), "decoy");
    EXPECT_TRUE(PathExists("mem:/cache-across/part"));
    EXPECT_TRUE(DeleteFileOrDirectory("mem:/cache-across"));
}
