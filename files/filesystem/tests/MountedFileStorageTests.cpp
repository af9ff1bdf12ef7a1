/*
 * Exercises file opening, reading, writing, moving, listing and deleting on an in-memory handler
 * reached by "mem:/" paths and, for most of it, on a temporary local folder too. Each test mounts
 * the handler first, because a path is matched to its storage when it is used. The mounted tree
 * outlives a single test, so the tests that write use their own root names and delete what they
 * made. Two tests loop over a local and a mounted root with the same steps, so a difference
 * between storages shows up as a failure under the traced root.
 */
#include "core/utilities/File.h"
#include "core/utilities/FileStorage.h"
#include "core/utilities/FileUtilities.h"
#include "core/utilities/tests/AskingThroughExit.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "sdk/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // Built from the text's own pointer and length. A temporary such as root + "/a/b" lives until
    // the end of the full expression, so use the result within that call and don't keep it in a
    // variable.
    core::string_ref Ref(const std::string& text) { return core::string_ref(text.c_str(), text.size()); }

    // A failed read gives a marker text instead of an empty string, so a comparison can tell an
    // unreadable file from an empty one.
    std::string Read(core::string_ref path)
    {
        core::string contents(MemLabelIdentifier::String);
        return ReadFileToString(contents, path) ? std::string(contents.c_str(), contents.size()) : "<unreadable>";
    }
}

// Paths that a mounted handler owns go through the file system; the local disk
// never sees them, and local paths never reach the mounted handler.
TEST(MountedFileStorage, FileUtilitiesSendMountedPathsThroughTheFileSystem)
{
    MemoryFileSystemHandler::EnsureMounted();
    const std::string root = "mem:/mounted-file-storage";
    // Clears leftovers under the root. The result is ignored because there may be nothing to
    // delete.
    DeleteFileOrDirectory(Ref(root));

    EXPECT_TRUE(IsAbsoluteFilePath("mem:/x"));
    EXPECT_TRUE(CreateDirectoryRecursive(Ref(root + "/a/b")));
    EXPECT_TRUE(PathExists(Ref(root + "/a/b")));
    EXPECT_FALSE(FileExists(Ref(root + "/a/b")));
    EXPECT_FALSE(std::filesystem::exists("mem:")) << "nothing was created on the local disk";

    // The storage calls File makes.
    const std::string filePath = root + "/a/f.txt";
    FileStorage& storage = FileStorageFor(Ref(filePath));
    ASSERT_NE(&storage, &GetLocalFileStorage());
    void* file = storage.Open(filePath.c_str(), kFileOpenWrite);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(storage.WriteAt(file, 0, "mounted!", 8), 8);
    EXPECT_EQ(storage.Length(file), 8u);
    char buffer[4] = {};
    // Offset 4 of "mounted!" is the "t", so four bytes give "ted!". The buffer has no room for a
    // terminator, hence the explicit length in the comparison.
    EXPECT_EQ(storage.ReadAt(file, 4, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "ted!");
    EXPECT_TRUE(storage.Close(file));

    EXPECT_TRUE(FileExists(Ref(filePath)));
    EXPECT_EQ(GetFileSizeAtPath(Ref(filePath)), 8u);
    EXPECT_EQ(Read(Ref(filePath)), "mounted!");
    char range[3] = {};
    EXPECT_TRUE(ReadFileRange(Ref(filePath), range, 1, 3));
    EXPECT_EQ(std::string(range, 3), "oun");

    const TempFolder folder;
    const std::string local = folder.path("mounted-file-storage-local.txt");
    EXPECT_TRUE(MoveFileOrDirectory(Ref(filePath), Ref(root + "/a/b/g.txt")));
    // The refused move must also leave its source in place: the listing below still expects g.txt.
    EXPECT_FALSE(MoveFileOrDirectory(Ref(root + "/a/b/g.txt"), Ref(local))) << "never across storages";
    std::set<core::string> listed;
    // Only files are asked for, so the folders a and a/b are walked but not listed, and the one
    // result is relative to the root.
    ListDirectory(Ref(root), kListFiles | kListRecursive, listed, kListRelativeToBase, Ref(root));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(std::string(listed.begin()->c_str()), "a/b/g.txt");
    std::set<core::string> none;
    EXPECT_FALSE(ListDirectory(Ref(root + "/a/b/g.txt"), kListFiles, none, kListAbsolute)) << "a file is no folder to list";

    EXPECT_TRUE(DeleteAtPath(Ref(root), true));
    EXPECT_FALSE(PathExists(Ref(root)));
    // The tree is already gone, so a second delete has to report false.
    EXPECT_FALSE(DeleteAtPath(Ref(root), true));

    // The temporary stream closes at the end of this statement, which puts the text on disk before
    // it is read back.
    std::ofstream(local) << "disk";
    EXPECT_EQ(&FileStorageFor(Ref(local)), &GetLocalFileStorage());
    EXPECT_EQ(Read(Ref(local)), "disk");
}

// A File open mode means the same on the local disk as on mounted storage.
TEST(MountedFileStorage, FileOpenModesAgreeOnEveryStorage)
{
    MemoryFileSystemHandler::EnsureMounted();
    const TempFolder folder;
    const std::string roots[] = {folder.path("file-modes"), "mem:/file-modes"};
    for (const std::string& root : roots)
    {
        SCOPED_TRACE(root);
        DeleteFileOrDirectory(Ref(root));
        ASSERT_TRUE(CreateDirectoryRecursive(Ref(root)));
        const std::string path = root + "/f.txt";
        // The steps share one file and depend on their order. Append turns "hello" into "hello!",
        // read-write replaces just the first byte and gives "Jello!", and plain write drops the
        // old contents and leaves "x".
        const struct
        {
            FileOpenMode mode;
            const char* written;
            const char* expected;
        } steps[] = {
            {kFileOpenWrite, "hello", "hello"},
            {kFileOpenAppend, "!", "hello!"},
            {kFileOpenReadWrite, "J", "Jello!"},
            {kFileOpenWrite, "x", "x"},
        };
        for (const auto& step : steps)
        {
            File file;
            ASSERT_TRUE(file.Open(Ref(path), step.mode)) << step.mode;
            EXPECT_TRUE(file.Write(step.written, std::strlen(step.written))) << step.mode;
            EXPECT_TRUE(file.Close());
            EXPECT_EQ(Read(Ref(path)), step.expected) << step.mode;
        }
        File reader;
        ASSERT_TRUE(reader.Open(Ref(path), kFileOpenRead));
        EXPECT_FALSE(reader.Write("y", 1));
        reader.Close();
        EXPECT_TRUE(DeleteAtPath(Ref(root), true));
    }
}

TEST(MountedFileStorage, AFileSystemEntryOpensOnTheStorageThatOwnsIt)
{
    MemoryFileSystemHandler::EnsureMounted();
    const TempFolder folder;
    const std::string roots[] = {folder.path("file-entry"), "mem:/file-entry"};
    for (const std::string& root : roots)
    {
        SCOPED_TRACE(root);
        ASSERT_TRUE(CreateDirectoryRecursive(Ref(root)));
        const std::string path = root + "/f.txt";
        File writer;
        ASSERT_TRUE(writer.OpenEntry(FileSystemEntry(Ref(path)), kFileOpenWrite));
        EXPECT_TRUE(writer.Write("entry", 5));
        EXPECT_TRUE(writer.Close());

        File reader;
        ASSERT_TRUE(reader.OpenEntry(FileSystemEntry(Ref(path)), kFileOpenRead));
        // Eight zeroed bytes for a five-byte file: the read comes back short with 5, and the zeros
        // left over terminate the text for the string comparison.
        char text[8] = {};
        EXPECT_EQ(reader.Read(text, sizeof(text)), 5u);
        EXPECT_STREQ(text, "entry");
        reader.Close();
        EXPECT_FALSE(reader.OpenEntry(FileSystemEntry(Ref(root + "/missing.txt")), kFileOpenRead));
        EXPECT_TRUE(DeleteAtPath(Ref(root), true));
    }
}

// Files opened to append by several writers at once: each write lands whole at
// the end, and each writer's position is just past its own bytes, on every storage.
TEST(MountedFileStorage, ConcurrentAppendingPositionsFollowTheirOwnBytes)
{
    MemoryFileSystemHandler::EnsureMounted();
    constexpr int kWriters = 4;
    constexpr int kRecords = 2000;
    // "w00 r00000" and its newline make 11 bytes. This holds while writers fit two digits and
    // records five; the buffers add one byte for the terminator, which is not written to the file.
    constexpr size_t kRecordSize = 11;
    const TempFolder folder;
    for (const std::string& path : {folder.path("append.log"), std::string("mem:/concurrent-append.log")})
    {
        SCOPED_TRACE(path);
        DeleteFileOrDirectory(Ref(path));
        ASSERT_TRUE(EnsureFileCreated(Ref(path)));
        std::atomic<int> ready{0};
        // Sized before any thread starts, and each writer appends to its own inner vector only, so
        // no lock is needed.
        std::vector<std::vector<uint64_t>> ends(kWriters);
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
        {
            // The writer number is captured by value because the loop goes on changing it.
            // Everything else is by reference and stays alive until the joins below.
            writers.emplace_back([&, w] {
                File file;
                const bool opened = file.Open(Ref(path), kFileOpenAppend);
                // Counted even when the open failed, otherwise the other writers would wait here
                // forever. The wait makes the writes overlap.
                ready.fetch_add(1);
                while (ready.load() < kWriters)
                    std::this_thread::yield();
                for (int r = 0; opened && r < kRecords; ++r)
                {
                    char record[kRecordSize + 1];
                    std::snprintf(record, sizeof(record), "w%02d r%05d\n", w, r);
                    // A writer that stops early leaves its list short, which the size check after
                    // the joins reports.
                    if (!file.Write(record, kRecordSize))
                        return;
                    ends[w].push_back(file.position());
                }
            });
        }
        for (std::thread& writer : writers)
            writer.join();

        const std::string stored = Read(Ref(path));
        ASSERT_EQ(stored.size(), kWriters * kRecords * kRecordSize);
        size_t misplaced = 0;
        for (int w = 0; w < kWriters; ++w)
        {
            ASSERT_EQ(ends[w].size(), size_t(kRecords)) << "writer " << w;
            for (int r = 0; r < kRecords; ++r)
            {
                char record[kRecordSize + 1];
                std::snprintf(record, sizeof(record), "w%02d r%05d\n", w, r);
                const uint64_t end = ends[w][r];
                // The first test keeps the unsigned subtraction from wrapping. A record ending at
                // 22 must match the stored bytes 11 to 21.
                misplaced += end < kRecordSize || stored.compare(end - kRecordSize, kRecordSize, record) != 0;
            }
        }
        EXPECT_EQ(misplaced, 0u);
        EXPECT_TRUE(DeleteFileOrDirectory(Ref(path)));
    }
}

// Mounted paths stay answered through the exit.
TEST(MountedFileStorageDeathTest, MountedPathsServeThreadsStillRunningAtExit)
{
    MemoryFileSystemHandler::EnsureMounted();
    ExpectCleanExitWhileAThreadAsks([] { FileExists("mem:/at-exit"); });
}
