#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "core/utilities/FileUtilities.h"
#include "core/utilities/tests/LogCapture.h"
#include "startup/CacheFiles.h"

namespace
{
    class CacheFilesTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            char pattern[] = "/tmp/vistrel-cache-XXXXXX";
            ASSERT_NE(::mkdtemp(pattern), nullptr);
            m_Root = pattern;
        }
        void TearDown() override { DeleteFileOrDirectory(m_Root.c_str()); }

        std::string Path(const std::string& name) const { return m_Root + "/" + name; }
        static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
        static std::string Read(const std::string& path)
        {
            std::ifstream in(path);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }

        std::string m_Root;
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

TEST(CacheTime, CurrentTimeSecondsFollowsTheCalendarClock)
{
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const int64_t now = CurrentTimeSeconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, static_cast<int64_t>(std::time(nullptr)));
}
