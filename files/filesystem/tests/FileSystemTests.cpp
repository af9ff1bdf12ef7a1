#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log/Log.h"
#include "sdk/tests/TempFolder.h"
#include "core/utilities/tests/AsNobody.h"
#include "sdk/tests/ChildRefusingLargeBlocks.h"
#include "sdk/tests/DeepTrees.h"
#include "core/memory/MemorySetup.h"
#include "core/utilities/FileUtilities.h"
#include "core/utilities/GlobalCallbacks.h"
#include "files/filesystem/AssetCatalogFileSystemHandler.h"
#include "files/filesystem/AtomicFileWrite.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/filesystem/LocalFileSystemHandler.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "files/filesystem/NameBeside.h"

namespace
{
// A fresh folder per test.
class FileSystemTest : public ::testing::Test
{
protected:
    std::string Path(const char* name) const { return m_Root + "/" + name; }

    const TempFolder m_Folder;
    const std::string m_Root = m_Folder.path();
};

void WriteText(const std::string& path, const char* text)
{
    FileAccessor file;
    ASSERT_TRUE(file.OpenPath(path.c_str(), kFileOpenWrite));
    size_t written = 0;
    ASSERT_TRUE(file.Write(std::strlen(text), text, &written));
    EXPECT_EQ(written, std::strlen(text));
}

std::string ReadText(const std::string& path)
{
    FileAccessor file;
    if (!file.OpenPath(path.c_str(), kFileOpenRead))
        return "<cannot open>";
    std::string text(static_cast<size_t>(file.Size()), '\0');
    size_t read = 0;
    file.Read(text.size(), text.data(), &read);
    text.resize(read);
    return text;
}
}

TEST_F(FileSystemTest, LocalEntriesReportKindsAndErrors)
{
    FileSystemEntry folder(Path("folder").c_str());
    EXPECT_FALSE(folder.Exists());
    EXPECT_EQ(folder.Size(), -1);
    ASSERT_TRUE(folder.CreateAsDirectory());
    EXPECT_FALSE(folder.CreateAsDirectory());
    EXPECT_EQ(folder.LastError(), kFileSystemErrorAlreadyExists);
    EXPECT_TRUE(folder.IsDirectory());
    EXPECT_FALSE(folder.IsFile());

    FileSystemEntry file(Path("folder/empty").c_str());
    ASSERT_TRUE(file.CreateEmptyFile());
    EXPECT_FALSE(file.CreateEmptyFile());
    EXPECT_TRUE(file.IsFile());
    EXPECT_EQ(file.Size(), 0);
    EXPECT_TRUE(file.SetFlags(1, 1));

    EXPECT_FALSE(folder.Delete(false));
    EXPECT_EQ(folder.LastError(), kFileSystemErrorNotEmpty);

    FileSystemEntry missing(Path("nothing/here").c_str());
    EXPECT_FALSE(missing.Delete(true));
    EXPECT_EQ(missing.LastError(), kFileSystemErrorNotFound);

    std::string tooLong(FileSystemEntry::kMaxPathLength + 1, 'a');
    FileSystemEntry refused(tooLong.c_str());
    EXPECT_STREQ(refused.Path(), "");
    EXPECT_FALSE(refused.Exists());

    FileSystemEntry copy;
    copy.Assign(folder);
    EXPECT_STREQ(copy.Path(), folder.Path());
    EXPECT_EQ(copy.LastError(), kFileSystemErrorNone);
}

// An accessor copies the entry it opens, state reset: opening a path no
// storage takes failed with no error left on it.
TEST_F(FileSystemTest, OpeningAPathNoStorageTakesFailsWithAnError)
{
    const std::string paths[] = {
        std::string(FileSystemEntry::kMaxPathLength + 1, 'a'),
        Path("name") + std::string(1, '\0') + "tail",
    };
    for (const std::string& path : paths)
    {
        for (int32_t mode : {kFileOpenRead, kFileOpenWrite})
        {
            SCOPED_TRACE(mode);
            FileAccessor file;
            EXPECT_FALSE(file.Open(FileSystemEntry(core::string_ref(path.data(), path.size())), mode));
            EXPECT_EQ(file.LastError(), kFileSystemErrorFailed);
        }
    }
}

// A path with a NUL byte inside names no file: it must not act on the file
// its text before the NUL names, nor go to another storage than that text's.
TEST_F(FileSystemTest, PathsWithANulByteAreRefused)
{
    WriteText(Path("victim"), "kept");
    MemoryFileSystemHandler::EnsureMounted();
    struct Case
    {
        const char* what;
        bool (*act)(FileSystemEntry&);
    };
    const Case cases[] = {
        {"delete", [](FileSystemEntry& e) { return e.Delete(true); }},
        {"exists", [](FileSystemEntry& e) { return e.Exists(); }},
        {"is a file", [](FileSystemEntry& e) { return e.IsFile(); }},
        {"has a size", [](FileSystemEntry& e) { return e.Size() >= 0; }},
        {"create as a folder", [](FileSystemEntry& e) { return e.CreateAsDirectory(); }},
        {"opens", [](FileSystemEntry& e) { FileAccessor file; return file.Open(e, kFileOpenWrite); }},
    };
    const std::string victim = Path("victim") + std::string(1, '\0') + "tail";
    const std::string memoryRoot = std::string("mem:") + std::string(1, '\0') + "/x";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (const std::string& path : {victim, memoryRoot})
        {
            FileSystemEntry entry(core::string_ref(path.data(), path.size()));
            EXPECT_EQ(entry.Handler(), nullptr);
            EXPECT_FALSE(c.act(entry));
            EXPECT_EQ(entry.LastError(), kFileSystemErrorFailed);
        }
        EXPECT_EQ(ReadText(Path("victim")), "kept");
    }
    EXPECT_FALSE(GetFileSystem().Delete(core::string_ref(victim.data(), victim.size()), false));
    EXPECT_EQ(ReadText(Path("victim")), "kept");
}

TEST_F(FileSystemTest, RecursiveDeleteRemovesLinksWithoutFollowingThem)
{
    ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("keep").c_str()));
    WriteText(Path("keep/precious"), "data");
    ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("tree").c_str()));
    ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("tree/sub").c_str()));
    WriteText(Path("tree/sub/file"), "x");
    ASSERT_EQ(::symlink(Path("keep").c_str(), Path("tree/link").c_str()), 0);

    ASSERT_TRUE(GetFileSystem().Delete(Path("tree").c_str(), true));
    EXPECT_FALSE(FileSystemEntry(Path("tree").c_str()).Exists());
    EXPECT_EQ(ReadText(Path("keep/precious")), "data");
}

// A link written with a final slash names the folder it leads to, which its
// own name cannot remove: the delete is refused, and the folder, wherever it
// lies, keeps everything in it.
TEST_F(FileSystemTest, DeletingALinkNamedAsAFolderLeavesWhatItLeadsTo)
{
    ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("elsewhere").c_str()));
    ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("elsewhere/sub").c_str()));
    WriteText(Path("elsewhere/kept"), "data");
    ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path("link").c_str()), 0);
    for (const char* spelling : {"link/", "link//"})
    {
        for (const bool recursive : {false, true})
        {
            SCOPED_TRACE(testing::Message() << spelling << (recursive ? " recursive" : ""));
            FileSystemEntry entry(Path(spelling).c_str());
            EXPECT_FALSE(entry.Delete(recursive));
            EXPECT_EQ(entry.LastError(), kFileSystemErrorNotDirectory);
            EXPECT_EQ(ReadText(Path("elsewhere/kept")), "data");
            EXPECT_TRUE(FileSystemEntry(Path("elsewhere/sub").c_str()).IsDirectory());
            struct stat status;
            EXPECT_EQ(::lstat(Path("link").c_str(), &status), 0);
        }
    }
}

// A recursive delete keeps no directory open per level: in a child allowed 32
// open files, trees far deeper than that go whole, files and empty folders at
// every level included.
TEST_F(FileSystemTest, RecursiveDeleteRemovesTreesDeeperThanTheOpenFileLimit)
{
    for (const DeepTreeShape& shape : kDeepTreeShapes)
    {
        SCOPED_TRACE(shape.name);
        const std::string top = Path("deep");
        std::string deepest;
        ASSERT_GE(MakeDeepTree(top, shape, deepest), 0);
        const int exitCode = ExitCodeWithFewOpenFiles([&] { return GetFileSystem().Delete(top.c_str(), true) ? 0 : 1; });
        EXPECT_EQ(exitCode, 0) << "1: the delete failed, 2: the limit could not be set";
        EXPECT_FALSE(FileSystemEntry(top.c_str()).Exists());
        if (FileSystemEntry(top.c_str()).Exists())
        {
            ASSERT_TRUE(GetFileSystem().Delete(top.c_str(), true));
        }
    }
}

// A tree another program made with relative steps can run past the system's
// path limit below a folder whose own path is short: a recursive delete goes
// through it whole, and a link in it is removed without being followed.
TEST_F(FileSystemTest, RecursiveDeleteRemovesTreesPastThePathLimit)
{
    struct Shape
    {
        const char* name;
        int depth;
        bool fileAtEachLevel;
        bool linkAtTheBottom;
    };
    const Shape shapes[] = {
        {"bare chain", 30, false, false},
        {"chain with files", 30, true, false},
        {"chain with a link out at the bottom", 30, true, true},
    };
    const std::string kept = Path("keep");
    ASSERT_EQ(::mkdir(kept.c_str(), 0755), 0);
    WriteText(kept + "/precious", "data");
    const std::string component(200, 'n');
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        const std::string top = Path("long");
        ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
        int level = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(level, 0);
        for (int i = 0; i < shape.depth; ++i)
        {
            ASSERT_EQ(::mkdirat(level, component.c_str(), 0755), 0);
            if (shape.fileAtEachLevel)
            {
                const int file = ::openat(level, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                ASSERT_GE(file, 0);
                ::close(file);
            }
            const int below = ::openat(level, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(level);
            level = below;
            ASSERT_GE(level, 0);
        }
        if (shape.linkAtTheBottom)
        {
            ASSERT_EQ(::symlinkat(kept.c_str(), level, "out"), 0);
        }
        ::close(level);
        ASSERT_GT(top.size() + shape.depth * (component.size() + 1), static_cast<size_t>(PATH_MAX));

        EXPECT_TRUE(GetFileSystem().Delete(top.c_str(), true));
        EXPECT_FALSE(FileSystemEntry(top.c_str()).Exists());
        EXPECT_EQ(ReadText(kept + "/precious"), "data");
        if (FileSystemEntry(top.c_str()).Exists())
        {
            ASSERT_EQ(std::system(("rm -rf '" + top + "'").c_str()), 0);
        }
    }
}

TEST_F(FileSystemTest, AccessorReadsWritesAppendsAndSeeks)
{
    const std::string path = Path("file");
    WriteText(path, "hello");
    {
        FileAccessor append;
        ASSERT_TRUE(append.OpenPath(path.c_str(), kFileOpenAppend));
        EXPECT_EQ(append.Tell(), 5u);
        size_t written = 0;
        ASSERT_TRUE(append.Write(6, " world", &written));
    }
    EXPECT_EQ(ReadText(path), "hello world");

    FileAccessor file;
    ASSERT_TRUE(file.OpenPath(path.c_str(), kFileOpenRead));
    char buffer[16] = {};
    size_t read = 0;
    ASSERT_TRUE(file.ReadAt(6, 5, buffer, &read));
    EXPECT_EQ(std::string(buffer, read), "world");
    EXPECT_EQ(file.Tell(), 11u);
    ASSERT_TRUE(file.Seek(-5, kFileSeekEnd));
    ASSERT_TRUE(file.Read(16, buffer, &read));
    EXPECT_EQ(std::string(buffer, read), "world");
    EXPECT_FALSE(file.Seek(-1, kFileSeekBegin));
    size_t written = 0;
    EXPECT_FALSE(file.Write(1, "x", &written));
    EXPECT_TRUE(file.Close());
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(file.Size(), 0u);

    FileAccessor missing;
    EXPECT_FALSE(missing.OpenPath(Path("missing").c_str(), kFileOpenRead));
    EXPECT_EQ(missing.LastError(), kFileSystemErrorNotFound);
    EXPECT_FALSE(missing.OpenPath(m_Root.c_str(), kFileOpenRead));
}

// A write whose end no file can reach fails and leaves the file as it was, on
// the disk and in memory alike (the memory handler once wrapped the end
// around and copied before its buffer, or threw out of the engine).
// Writers appending to one file through their own accessors at once: every
// record lands exactly once, and each accessor's position after a write is
// the end of its own record.
TEST_F(FileSystemTest, ConcurrentAppendsKeepEveryRecord)
{
    MemoryFileSystemHandler::EnsureMounted();
    constexpr int kWriters = 4;
    constexpr int kRecords = 2000;
    constexpr size_t kRecordSize = 11;
    for (const std::string& path : {Path("log"), std::string("mem:/append-log")})
    {
        SCOPED_TRACE(path);
        WriteText(path, "");
        std::atomic<int> ready{0};
        std::vector<std::vector<uint64_t>> ends(kWriters);
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
        {
            writers.emplace_back([&, w] {
                FileAccessor file;
                const bool opened = file.OpenPath(path.c_str(), kFileOpenAppend);
                ready.fetch_add(1);
                while (ready.load() < kWriters)
                {
                }
                if (!opened)
                    return;
                for (int r = 0; r < kRecords; ++r)
                {
                    char record[kRecordSize + 1];
                    std::snprintf(record, sizeof(record), "w%02d r%05d\n", w, r);
                    size_t written = 0;
                    if (!file.Write(kRecordSize, record, &written))
                        return;
                    ends[w].push_back(file.Tell());
                }
            });
        }
        for (std::thread& writer : writers)
            writer.join();

        const std::string stored = ReadText(path);
        ASSERT_EQ(stored.size(), kWriters * kRecords * kRecordSize);
        std::vector<std::string> records;
        for (size_t at = 0; at < stored.size(); at += kRecordSize)
            records.push_back(stored.substr(at, kRecordSize));
        std::sort(records.begin(), records.end());
        for (int w = 0; w < kWriters; ++w)
        {
            ASSERT_EQ(ends[w].size(), size_t(kRecords)) << "writer " << w;
            for (int r = 0; r < kRecords; ++r)
            {
                char record[kRecordSize + 1];
                std::snprintf(record, sizeof(record), "w%02d r%05d\n", w, r);
                ASSERT_EQ(records[w * kRecords + r], record);
                ASSERT_GE(ends[w][r], kRecordSize);
                ASSERT_EQ(stored.substr(ends[w][r] - kRecordSize, kRecordSize), record);
            }
        }
    }
}

TEST_F(FileSystemTest, WritesEndingPastWhatAFileCanHoldFailAndKeepTheFile)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/unreachable").CreateAsDirectory() || FileSystemEntry("mem:/unreachable").IsDirectory());
    for (const std::string& path : {Path("far"), std::string("mem:/unreachable/far")})
    {
        for (const uint64_t position : {UINT64_MAX - 1, uint64_t(1) << 63})
        {
            SCOPED_TRACE(path + " at " + std::to_string(position));
            WriteText(path, "kept");
            FileAccessor file;
            ASSERT_TRUE(file.OpenPath(path.c_str(), kFileOpenReadWrite));
            size_t written = 99;
            EXPECT_FALSE(file.WriteAt(position, 4, "lost", &written));
            EXPECT_EQ(written, 0u);
            file.Close();
            EXPECT_EQ(ReadText(path), "kept");
        }
    }
}

// Writing no bytes past the end changes nothing, on the disk and in memory alike.
TEST_F(FileSystemTest, EmptyWritesPastTheEndKeepTheSize)
{
    MemoryFileSystemHandler::EnsureMounted();
    for (const std::string& path : {Path("short"), std::string("mem:/short")})
    {
        SCOPED_TRACE(path);
        WriteText(path, "kept");
        FileAccessor file;
        ASSERT_TRUE(file.OpenPath(path.c_str(), kFileOpenReadWrite));
        size_t written = 99;
        EXPECT_TRUE(file.WriteAt(100, 0, "", &written));
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(file.Size(), 4u);
        file.Close();
        EXPECT_EQ(ReadText(path), "kept");
    }
}

// A seek whose target no 64-bit position can hold is refused and keeps the position.
TEST_F(FileSystemTest, SeeksPastTheLargestPositionAreRefused)
{
    const std::string path = Path("seek");
    WriteText(path, "hello");
    FileAccessor file;
    ASSERT_TRUE(file.OpenPath(path.c_str(), kFileOpenRead));
    for (const int32_t origin : {kFileSeekCurrent, kFileSeekEnd})
    {
        ASSERT_TRUE(file.Seek(3, kFileSeekBegin));
        EXPECT_FALSE(file.Seek(INT64_MAX, origin)) << origin;
        EXPECT_EQ(file.Tell(), 3u) << origin;
    }
    EXPECT_TRUE(file.Seek(INT64_MAX, kFileSeekBegin));
    EXPECT_EQ(file.Tell(), uint64_t(INT64_MAX));
}

// An empty read may leave the position past INT64_MAX; seeking from there
// back into range works and one that stays past it is refused.
TEST_F(FileSystemTest, SeeksFromAPositionPastTheLargestOffset)
{
    const std::string path = Path("seek");
    WriteText(path, "hello");
    FileAccessor file;
    ASSERT_TRUE(file.OpenPath(path.c_str(), kFileOpenRead));
    constexpr uint64_t kHalf = uint64_t(1) << 63;
    struct Case
    {
        uint64_t start;
        int64_t offset;
        bool accepted;
        uint64_t position;
    };
    const Case cases[] = {
        {kHalf, -1, true, uint64_t(INT64_MAX)},
        {kHalf, INT64_MIN, true, 0},
        {kHalf, 0, false, kHalf},
        {kHalf, INT64_MAX, false, kHalf},
        {UINT64_MAX, INT64_MIN, true, uint64_t(INT64_MAX)},
        {UINT64_MAX, 1, false, UINT64_MAX},
    };
    for (const Case& c : cases)
    {
        char byte = 0;
        size_t read = 1;
        ASSERT_TRUE(file.ReadAt(c.start, 0, &byte, &read));
        ASSERT_EQ(file.Tell(), c.start);
        EXPECT_EQ(file.Seek(c.offset, kFileSeekCurrent), c.accepted) << c.start << " " << c.offset;
        EXPECT_EQ(file.Tell(), c.position) << c.start << " " << c.offset;
    }
}

// A read anywhere past the end finds nothing there, on disk as in memory,
// however far past the largest file offset it starts or would end.
TEST_F(FileSystemTest, ReadsFarPastTheEndReadNothing)
{
    MemoryFileSystemHandler::EnsureMounted();
    constexpr uint64_t kLargest = uint64_t(INT64_MAX);
    const uint64_t positions[] = {5, kLargest - 1, kLargest, kLargest + 1, UINT64_MAX};
    for (const std::string& path : {Path("far"), std::string("mem:/far")})
    {
        WriteText(path, "hello");
        FileAccessor file;
        ASSERT_TRUE(file.OpenPath(path.c_str(), kFileOpenRead));
        for (const uint64_t position : positions)
        {
            SCOPED_TRACE(testing::Message() << path << " at " << position);
            char buffer[4] = {};
            size_t read = 1;
            EXPECT_TRUE(file.ReadAt(position, sizeof(buffer), buffer, &read));
            EXPECT_EQ(read, 0u);
        }
        file.Close();
        ASSERT_TRUE(GetFileSystem().Delete(path.c_str(), false));
    }
}

// Bytes to or from no buffer fail on every storage and leave the file as it
// was, as the disk's own refusal does, rather than crash the storage that copies.
TEST_F(FileSystemTest, TransfersWithoutABufferFail)
{
    MemoryFileSystemHandler::EnsureMounted();
    for (const std::string& path : {Path("unbuffered"), std::string("mem:/unbuffered")})
    {
        SCOPED_TRACE(path);
        WriteText(path, "kept");
        FileAccessor file;
        ASSERT_TRUE(file.OpenPath(path.c_str(), kFileOpenReadWrite));
        size_t moved = 99;
        EXPECT_FALSE(file.ReadAt(0, 4, nullptr, &moved));
        EXPECT_EQ(moved, 0u);
        moved = 99;
        EXPECT_FALSE(file.WriteAt(0, 4, nullptr, &moved));
        EXPECT_EQ(moved, 0u);
        file.Close();
        EXPECT_EQ(ReadText(path), "kept");
        ASSERT_TRUE(GetFileSystem().Delete(path.c_str(), false));
    }
}

// Two writers of one path at once: each succeeds and the file always holds
// the whole of one of them, never a mix.
TEST_F(FileSystemTest, ConcurrentAtomicWritesOfOnePathNeverMix)
{
    MemoryFileSystemHandler::EnsureMounted();
    const std::string local = Path("shared.bin");
    const std::vector<std::string> contents = {std::string(1 << 20, 'a'), std::string(1000, 'b')};
    for (const std::string& path : {local, std::string("mem:/shared.bin")})
    {
        SCOPED_TRACE(path);
        for (int round = 0; round < 20; ++round)
        {
            std::atomic<int> ready{0};
            bool written[2] = {};
            std::vector<std::thread> writers;
            for (size_t i = 0; i < contents.size(); ++i)
            {
                writers.emplace_back([&, i] {
                    ready.fetch_add(1);
                    while (ready.load() < 2)
                    {
                    }
                    written[i] = WriteFileAtomically(path.c_str(), contents[i].data(), contents[i].size());
                });
            }
            for (std::thread& writer : writers)
                writer.join();
            ASSERT_TRUE(written[0] && written[1]) << "round " << round;
            const std::string stored = ReadText(path);
            ASSERT_TRUE(stored == contents[0] || stored == contents[1]) << "round " << round << ": " << stored.size() << " bytes";
        }
    }
}

// A mounted storage's file whose path is as long as a path may be is written
// atomically as it is written in place: its temporary file beside it takes a
// name cut short to fit, where the whole name once made a path too long to open.
TEST(FileSystemChain, AtomicWritesOfPathsAtTheLengthLimitSucceed)
{
    MemoryFileSystemHandler::EnsureMounted();
    const std::string folder = "mem:/limit/" + std::string(220, 'f') + "/" + std::string(220, 'g') + "/" + std::string(220, 'h') + "/" +
                               std::string(220, 'i');
    ASSERT_TRUE(CreateDirectoryRecursive(core::string_ref(folder.c_str(), folder.size())));
    struct Case
    {
        size_t pathLength;
        bool written;
    };
    const Case cases[] = {
        {folder.size() + 2, true},
        {folder.size() + 100, true},
        {FileSystemEntry::kMaxPathLength - 1, true},
        {FileSystemEntry::kMaxPathLength, true},
        {FileSystemEntry::kMaxPathLength + 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "path of " << c.pathLength);
        const std::string path = folder + "/" + std::string(c.pathLength - folder.size() - 1, 'n');
        EXPECT_EQ(WriteFileAtomically(path.c_str(), "whole", 5), c.written);
        if (c.written)
        {
            EXPECT_EQ(ReadText(path), "whole");
        }
    }
    dynamic_array<core::string> left;
    ASSERT_TRUE(GetFileSystem().Enumerate(folder.c_str(), left, kEnumerateFiles));
    EXPECT_EQ(left.size(), 4u) << "no temporary file stays";
    EXPECT_TRUE(GetFileSystem().Delete("mem:/limit", true));
}

// On the disk too: a target whose path the system still opens is written, its
// temporary's name cut short to a path the system opens as well.
TEST_F(FileSystemTest, LocalAtomicWritesOfPathsAtTheSystemsLimitSucceed)
{
    // Folders up to a path that leaves room for a name of 144 bytes at the limit.
    const size_t longest = PATH_MAX - 1;
    const size_t folderLength = longest - 145;
    std::string folder = m_Root;
    ASSERT_LT(folder.size() + 1, folderLength);
    while (folder.size() < folderLength)
    {
        const size_t remaining = folderLength - folder.size();
        folder += "/" + std::string(remaining > 251 ? 200 : remaining - 1, 'f');
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << std::strerror(errno);
    }
    for (const size_t pathLength : { longest - 20, longest - 5, longest })
    {
        SCOPED_TRACE(testing::Message() << "path of " << pathLength);
        const std::string path = folder + "/" + std::string(pathLength - folder.size() - 1, 'n');
        ASSERT_TRUE(WriteFileAtomically(path.c_str(), "whole", 5));
        char read[8] = {};
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::read(fd, read, sizeof(read)), 5);
        ::close(fd);
        EXPECT_STREQ(read, "whole");
        EXPECT_EQ(::unlink(path.c_str()), 0);
    }
    DIR* listing = ::opendir(folder.c_str());
    ASSERT_NE(listing, nullptr);
    int left = 0;
    while (const dirent* entry = ::readdir(listing))
        left += std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
    ::closedir(listing);
    EXPECT_EQ(left, 0) << "no temporary file stays";
}

// Two writers at once of long names that differ only where their temporary
// files' names cut them short: each target gets its own content whole.
TEST(FileSystemChain, ConcurrentAtomicWritesOfLongNamesCutShortAlikeNeverMix)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/long").CreateAsDirectory() || FileSystemEntry("mem:/long").IsDirectory());
    const std::string stem = "mem:/long/" + std::string(252, 'x');
    const std::vector<std::string> paths = {stem + "abc", stem + "xyz"};
    const std::vector<std::string> contents = {std::string(1 << 20, 'a'), std::string(1000, 'b')};
    for (int round = 0; round < 20; ++round)
    {
        std::atomic<int> ready{0};
        bool written[2] = {};
        std::vector<std::thread> writers;
        for (size_t i = 0; i < paths.size(); ++i)
        {
            writers.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < 2)
                {
                }
                written[i] = WriteFileAtomically(paths[i].c_str(), contents[i].data(), contents[i].size());
            });
        }
        for (std::thread& writer : writers)
            writer.join();
        ASSERT_TRUE(written[0] && written[1]) << "round " << round;
        for (size_t i = 0; i < paths.size(); ++i)
            ASSERT_EQ(ReadText(paths[i]), contents[i]) << "round " << round << ", path " << i;
    }
}

// A "<name>.tmp" left beside the target (by a crash, or a link placed there to
// have the writer follow it) is never written through: the writer has a file of
// its own, and removes it again whether the write succeeds or fails.
TEST_F(FileSystemTest, AtomicWritesLeaveWhatLiesBesideTheTargetAlone)
{
    const std::string target = Path("target.bin");
    const std::string victim = Path("victim.bin");
    WriteText(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), (target + ".tmp").c_str()), 0);
    const auto entries = [this] {
        std::vector<std::string> names;
        DIR* folder = ::opendir(m_Root.c_str());
        while (const dirent* entry = folder != nullptr ? ::readdir(folder) : nullptr)
        {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
        if (folder != nullptr)
            ::closedir(folder);
        std::sort(names.begin(), names.end());
        return names;
    };

    ASSERT_TRUE(WriteFileAtomically(target.c_str(), "fresh", 5));
    EXPECT_EQ(ReadText(target), "fresh");
    EXPECT_EQ(ReadText(victim), "precious");
    struct stat status;
    ASSERT_EQ(::lstat(target.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode)) << "the target must be the written file, not a link";
    EXPECT_EQ(entries(), (std::vector<std::string>{ "target.bin", "target.bin.tmp", "victim.bin" }));

    // A rename over a folder that holds something fails: nothing is left behind.
    const std::string folder = Path("folder");
    ASSERT_TRUE(CreateDirectoryRecursive((folder + "/inside").c_str()));
    EXPECT_FALSE(WriteFileAtomically(folder.c_str(), "lost", 4));
    EXPECT_EQ(entries(), (std::vector<std::string>{ "folder", "target.bin", "target.bin.tmp", "victim.bin" }));
}

namespace
{
#if defined(__x86_64__)
constexpr uint32_t kSeccompArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kSeccompArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kSeccompArch = 0;
#endif

// Makes the calling thread's system call `number` return `-result` without
// running, for a write only when it is asked for exactly `count` bytes. The
// filter ends with the thread.
bool FailSystemCallOnThisThread(int number, uint32_t count, int result)
{
    const uint32_t returned = SECCOMP_RET_ERRNO | static_cast<uint32_t>(result);
    const sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(__NR_write), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, returned),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, count, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, returned),
    };
    const sock_fprog filter{ static_cast<unsigned short>(std::size(program)), const_cast<sock_filter*>(program) };
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

struct LoggedErrors
{
    std::mutex mutex;
    std::vector<std::string> messages;

    static void Record(const void* self, const LogEntry& entry, int32_t, bool)
    {
        auto& errors = *static_cast<LoggedErrors*>(const_cast<void*>(self));
        std::lock_guard<std::mutex> lock(errors.mutex);
        errors.messages.emplace_back(entry.message);
    }
};
}

// A step of the write that fails is reported with its own error, never with
// whatever errno an earlier call left, and the old file stays whole with
// nothing left beside it.
TEST_F(FileSystemTest, AtomicWritesReportTheErrorOfTheStepThatFailed)
{
    if (kSeccompArch == 0)
        GTEST_SKIP() << "no system-call filter for this processor";
    struct Case
    {
        const char* name;
        int call;
        int result;
        int reported;
    };
    const Case cases[] = {
        { "write takes no byte", __NR_write, 0, ENOSPC },
        { "write fails", __NR_write, EIO, EIO },
        { "flush fails", __NR_fsync, EIO, EIO },
    };
    const std::string target = Path("target.bin");
    WriteText(target, "old");
    const std::string content(4093, 'n');
    LoggedErrors errors;
    GetGlobalCallbacks().log.Register(&LoggedErrors::Record, &errors);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        errors.messages.clear();
        bool filtered = false;
        bool written = true;
        std::thread writer([&] {
            filtered = FailSystemCallOnThisThread(c.call, static_cast<uint32_t>(content.size()), c.result);
            errno = ENOTTY;
            if (filtered)
                written = WriteFileAtomically(target.c_str(), content.data(), content.size());
        });
        writer.join();
        ASSERT_TRUE(filtered) << std::strerror(errno);
        EXPECT_FALSE(written);
        ASSERT_EQ(errors.messages.size(), 1u);
        EXPECT_EQ(errors.messages[0], "Cannot write '" + target + "': " + std::strerror(c.reported));
        EXPECT_EQ(ReadText(target), "old");
        DIR* folder = ::opendir(m_Root.c_str());
        ASSERT_NE(folder, nullptr);
        int entries = 0;
        while (const dirent* entry = ::readdir(folder))
            entries += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(folder);
        EXPECT_EQ(entries, 1) << "the temporary file is removed";
    }
    GetGlobalCallbacks().log.Unregister(&LoggedErrors::Record, &errors);
}

namespace
{
// A storage mounted over a folder of the disk while it lives: its paths are
// written through the file system, with the disk's limits on names.
class MountedFolderHandler : public LocalFileSystemHandler
{
public:
    explicit MountedFolderHandler(std::string folder) : m_Folder(std::move(folder)) { GetFileSystem().MountHandler(*this); }
    ~MountedFolderHandler() override { GetFileSystem().RemoveHandler(*this); }
    MountedFolderHandler(const MountedFolderHandler&) = delete;
    MountedFolderHandler& operator=(const MountedFolderHandler&) = delete;

    bool Owns(core::string_ref path) const override
    {
        return path.size() > m_Folder.size() && std::memcmp(path.data(), m_Folder.data(), m_Folder.size()) == 0 &&
               path[m_Folder.size()] == '/';
    }
    // Its paths are absolute; the disk's own answer would ask the file system again.
    core::string ToAbsolutePath(core::string_ref path) const override { return core::string(path); }

private:
    std::string m_Folder;
};
}

// A name cut short to leave room for a suffix keeps whole UTF-8 characters:
// storages that hold only UTF-8 names refuse one ending in part of a character.
// Bytes that are no UTF-8 are cut where the room ends.
TEST(FileSystemNames, NamesBesideAreCutBetweenCharacters)
{
    const auto repeated = [](const char* text, size_t count) {
        std::string out;
        for (size_t i = 0; i < count; ++i)
            out += text;
        return out;
    };
    struct Case
    {
        const char* what;
        std::string folder;
        std::string name;
        const char* suffix;
        size_t maxPathLength;
        size_t kept;
    };
    const Case cases[] = {
        { "ascii", "d/", std::string(255, 'n'), ".backup", SIZE_MAX, 248 },
        { "two-byte characters", "d/", "a" + repeated("\xC3\xA9", 127), ".backup", SIZE_MAX, 247 },
        { "three-byte characters", "d/", repeated("\xE2\x82\xAC", 85), ".backup", SIZE_MAX, 246 },
        { "four-byte characters", "d/", "a" + repeated("\xF0\x9F\x98\x80", 63) + "bc", ".backup", SIZE_MAX, 245 },
        { "a cut between characters", "d/", "ab" + repeated("\xE2\x82\xAC", 84) + "c", ".backup", SIZE_MAX, 248 },
        { "latin-1 bytes", "d/", std::string(255, '\xE9'), ".backup", SIZE_MAX, 248 },
        { "stray continuation bytes", "d/", std::string(255, '\x80'), ".backup", SIZE_MAX, 248 },
        { "the path limit", "d/", repeated("\xC3\xA9", 100), ".tmp", 107, 100 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = c.folder + c.name;
        core::string name;
        AssignNameBeside(path.c_str(), c.suffix, name, c.maxPathLength);
        EXPECT_EQ(std::string(name.c_str()), c.folder + c.name.substr(0, c.kept) + c.suffix);
    }
}

// A target name that fits a folder entry is written whatever room it leaves
// for the temporary's suffix, and nothing is left beside it, on the disk and
// on a mounted storage alike.
TEST_F(FileSystemTest, AtomicWritesOfNamesUpToTheLongestAnEntryHolds)
{
    // The storage's own folder is the disk's.
    ASSERT_TRUE(CreateDirectoryRecursive(Path("mounted").c_str()));
    const MountedFolderHandler mounted(Path("mounted"));
    const std::vector<std::pair<const char*, size_t>> cases = {
        { "local", 200 }, { "local", 240 }, { "local", 254 }, { "local", 255 },
        { "mounted", 200 }, { "mounted", 252 }, { "mounted", 254 }, { "mounted", 255 },
    };
    for (const auto& [storage, length] : cases)
    {
        SCOPED_TRACE(::testing::Message() << storage << ", " << length);
        const std::string folder = Path(storage) + "/n" + std::to_string(length);
        ASSERT_TRUE(CreateDirectoryRecursive(folder.c_str()));
        const std::string target = folder + "/" + std::string(length, 'x');
        ASSERT_EQ(&GetFileSystem().HandlerFor(target.c_str()) == &mounted, std::strcmp(storage, "mounted") == 0);
        for (const char* text : {"first", "second"})
        {
            ASSERT_TRUE(WriteFileAtomically(target.c_str(), text, std::strlen(text)));
            EXPECT_EQ(ReadText(target), text);
        }
        int entries = 0;
        DIR* listing = ::opendir(folder.c_str());
        ASSERT_NE(listing, nullptr);
        while (const dirent* entry = ::readdir(listing))
            entries += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(listing);
        EXPECT_EQ(entries, 1);
    }
}

// Where renaming onto a free name only cannot be asked for (a storage without
// the flag, a kernel without the call, a sandbox that refuses calls it does not
// know), moves still move, and still never replace a name they must not; so
// too where hard links cannot be made either, however the storage says so.
TEST_F(FileSystemTest, MovesWithoutTheNoReplaceRenameStillMoveAndRefuseTakenNames)
{
    if (kSeccompArch == 0)
        GTEST_SKIP() << "no system-call filter for this processor";
    const struct
    {
        const char* name;
        int result;
        int linkResult;  // 0: hard links work
    } cases[] = {
        { "storage without the flag", EINVAL, 0 },
        { "kernel without the call", ENOSYS, 0 },
        { "sandbox refusing the call", EPERM, 0 },
        { "storage without hard links", EINVAL, EPERM },
        { "storage without hard links, saying it does not support them", EINVAL, EOPNOTSUPP },
        { "storage that never implemented hard links", EINVAL, ENOSYS },
    };
    const std::string source = Path("a");
    const std::string destination = Path("b");
    const std::string other = Path("c");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteText(source, "a");
        WriteText(other, "c");
        // Another writer's file under the first backup name: the old file goes beside it.
        WriteText(Path("b.backup"), "theirs");
        bool filtered = false;
        bool plain = false;
        bool replacing = false;
        std::thread mover([&] {
            filtered = FailSystemCallOnThisThread(__NR_renameat2, 0, c.result) &&
                       (c.linkResult == 0 || FailSystemCallOnThisThread(__NR_linkat, 0, c.linkResult));
            if (!filtered)
                return;
            FileSystemEntry from(source.c_str());
            FileSystemEntry to(destination.c_str());
            FileSystemEntry second(other.c_str());
            plain = GetFileSystem().Move(from, to, kMoveFailIfExists);
            replacing = GetFileSystem().Move(second, to, kMoveReplaceExisting);
        });
        mover.join();
        ASSERT_TRUE(filtered) << std::strerror(errno);
        EXPECT_TRUE(plain);
        EXPECT_TRUE(replacing);
        EXPECT_EQ(ReadText(destination), "c");
        EXPECT_EQ(ReadText(source), "<cannot open>");
        EXPECT_EQ(ReadText(Path("b.backup")), "theirs");
        EXPECT_EQ(ReadText(Path("b.backup1")), "<cannot open>");
        ::unlink(destination.c_str());
    }
}

namespace
{
// Stands for a storage without the no-replace rename on this thread: the call
// fails with this error, and another writer then acts right after the next
// look at a name or the next link.
thread_local int t_RefusedRenameError = 0;
thread_local std::function<void()> t_AfterRefusal;
thread_local bool t_Refused = false;

void RunTheOtherWriter()
{
    if (!t_Refused || !t_AfterRefusal)
        return;
    const std::function<void()> other = std::move(t_AfterRefusal);
    t_AfterRefusal = nullptr;
    other();
}
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    if (t_RefusedRenameError != 0 && flags != 0)
    {
        t_Refused = true;
        errno = t_RefusedRenameError;
        return -1;
    }
    using Call = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "renameat2"));
    return call(fromFolder, from, toFolder, to, flags);
}

extern "C" int lstat(const char* path, struct stat* status) noexcept
{
    using Call = int (*)(const char*, struct stat*);
    static const auto call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "lstat"));
    const int result = call(path, status);
    const int error = errno;
    RunTheOtherWriter();
    errno = error;
    return result;
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept
{
    RunTheOtherWriter();
    using Call = int (*)(int, const char*, int, const char*, int);
    static const auto call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "linkat"));
    return call(fromFolder, from, toFolder, to, flags);
}

// Without the no-replace rename, a move still takes only a free name: what
// another writer puts there between the move's steps (a file, a link that leads
// nowhere) stays, and so does the source. Folders and links still move.
TEST_F(FileSystemTest, MovesWithoutTheNoReplaceRenameNeverReplaceWhatAppearsMeanwhile)
{
    const int errors[] = { EINVAL, ENOSYS, EPERM };
    enum Source { kFile, kFolder, kLink };
    enum Other { kNobody, kWritesAFile, kLeavesADanglingLink };
    const struct
    {
        const char* name;
        Source source;
        Other other;
        bool moved;
    } cases[] = {
        { "a file onto a free name", kFile, kNobody, true },
        { "a file onto a file that appears", kFile, kWritesAFile, false },
        { "a file onto a dangling link that appears", kFile, kLeavesADanglingLink, false },
        { "a folder onto a free name", kFolder, kNobody, true },
        { "a folder onto a file that appears", kFolder, kWritesAFile, false },
        { "a link onto a free name", kLink, kNobody, true },
        { "a link onto a file that appears", kLink, kWritesAFile, false },
    };
    const std::string source = Path("a");
    const std::string destination = Path("b");
    for (const int error : errors)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + ", " + std::strerror(error));
            if (c.source == kFile)
                WriteText(source, "new");
            else if (c.source == kFolder)
                ASSERT_EQ(::mkdir(source.c_str(), 0700), 0);
            else
                ASSERT_EQ(::symlink("target", source.c_str()), 0);
            if (c.other == kWritesAFile)
                t_AfterRefusal = [&] { WriteText(destination, "theirs"); };
            else if (c.other == kLeavesADanglingLink)
                t_AfterRefusal = [&] { ASSERT_EQ(::symlink("nowhere", destination.c_str()), 0); };
            FileSystemEntry from(source.c_str());
            FileSystemEntry to(destination.c_str());
            t_RefusedRenameError = error;
            const bool moved = GetFileSystem().Move(from, to, kMoveFailIfExists);
            t_RefusedRenameError = 0;
            t_Refused = false;
            EXPECT_FALSE(t_AfterRefusal) << "the other writer never came";
            t_AfterRefusal = nullptr;
            EXPECT_EQ(moved, c.moved);
            struct stat status;
            const std::string& kept = c.moved ? destination : source;
            const bool keptThere = ::lstat(kept.c_str(), &status) == 0;
            EXPECT_TRUE(keptThere);
            if (keptThere)
            {
                EXPECT_EQ(S_ISDIR(status.st_mode), c.source == kFolder);
                EXPECT_EQ(S_ISLNK(status.st_mode), c.source == kLink);
            }
            if (c.source == kFile)
            {
                EXPECT_EQ(ReadText(kept), "new");
            }
            if (c.moved)
            {
                EXPECT_NE(::lstat(source.c_str(), &status), 0);
            }
            else
            {
                EXPECT_EQ(from.LastError(), kFileSystemErrorAlreadyExists);
            }
            char link[16] = {};
            if (c.other == kWritesAFile)
            {
                EXPECT_EQ(ReadText(destination), "theirs");
            }
            else if (c.other == kLeavesADanglingLink)
            {
                EXPECT_GT(::readlink(destination.c_str(), link, sizeof(link) - 1), 0);
                EXPECT_STREQ(link, "nowhere");
            }
            for (const std::string& path : { source, destination })
                if (::unlink(path.c_str()) != 0)
                    ::rmdir(path.c_str());
        }
}

namespace
{
// A mounted folder whose renames fail when they take the path `failedFrom`
// away or put something onto `failedOnto`, and where another writer creates
// `takenByAnother` just before a rename onto it.
class RenameFailingHandler : public MountedFolderHandler
{
public:
    using MountedFolderHandler::MountedFolderHandler;
    std::string failedFrom;
    std::string failedOnto;
    std::string takenByAnother;

protected:
    bool Rename(const char* from, const char* to, bool replace) override
    {
        if (failedFrom == from || failedOnto == to)
        {
            errno = EIO;
            return false;
        }
        if (takenByAnother == to)
        {
            takenByAnother.clear();
            std::FILE* other = std::fopen(to, "wb");
            if (other != nullptr)
            {
                std::fputs("theirs", other);
                std::fclose(other);
            }
        }
        return MountedFolderHandler::Rename(from, to, replace);
    }
};

void CountChange(void* count) { ++*static_cast<int*>(count); }

// Moves of `source` onto `destination` in a folder mounted through a
// RenameFailingHandler, the old file set aside under `backup`.
class FileSystemRenameFailingTest : public FileSystemTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CreateDirectoryRecursive(Path("mounted").c_str()));
        mounted.emplace(Path("mounted"));
    }
    // Each case starts from an empty folder.
    void RemoveWhatTheMoveLeft() const
    {
        for (const std::string& path : { source, destination, backup, Path("mounted/b.backup1") })
            ::unlink(path.c_str());
    }

    std::optional<RenameFailingHandler> mounted;
    const std::string source = Path("mounted/a");
    const std::string destination = Path("mounted/b");
    const std::string backup = Path("mounted/b.backup");
};
}

// A replacing move that fails leaves the names as they were, or, when the old
// file cannot be put back either (nor over a file another writer created under
// its name meanwhile), leaves it under its backup name: the listeners hear of
// that change.
TEST_F(FileSystemRenameFailingTest, ReplacingMoveThatFailsHalfWayTellsTheListeners)
{
    struct Case
    {
        const char* name;
        std::string failedFrom;
        std::string failedOnto;
        std::string taken;
        const char* destinationAfter;
        const char* backupAfter;
        int changes;
    };
    const Case cases[] = {
        { "the old file cannot be set aside", destination, "", "", "old", nullptr, 0 },
        { "the move fails, the old file is put back", source, "", "", "old", nullptr, 0 },
        { "the move and the putting back fail", "", destination, "", nullptr, "old", 1 },
        { "the move fails, another writer takes the name", source, "", destination, "theirs", "old", 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteText(source, "new");
        WriteText(destination, "old");
        mounted->failedFrom = c.failedFrom;
        mounted->failedOnto = c.failedOnto;
        mounted->takenByAnother = c.taken;
        FileSystemEntry from(source.c_str());
        FileSystemEntry to(destination.c_str());
        int changes = 0;
        GetFileSystem().AddChangeListener(&CountChange, &changes);
        EXPECT_FALSE(GetFileSystem().Move(from, to, kMoveReplaceExisting));
        GetFileSystem().RemoveChangeListener(&CountChange, &changes);
        EXPECT_TRUE(mounted->takenByAnother.empty()) << "the other writer came";
        EXPECT_EQ(from.LastError(), kFileSystemErrorFailed);
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(ReadText(source), "new");
        EXPECT_EQ(ReadText(destination), c.destinationAfter != nullptr ? c.destinationAfter : "<cannot open>");
        EXPECT_EQ(ReadText(backup), c.backupAfter != nullptr ? c.backupAfter : "<cannot open>");
        RemoveWhatTheMoveLeft();
    }
}

// A replacing move with no source has nothing to put in the destination's
// place: the old file is never set aside, so no reader finds its name empty
// meanwhile, nor does a file another writer creates in that gap leave the old
// one under its backup name.
TEST_F(FileSystemRenameFailingTest, ReplacingMoveWithoutASourceLeavesTheDestination)
{
    WriteText(destination, "old");
    mounted->takenByAnother = destination;
    FileSystemEntry from(source.c_str());
    FileSystemEntry to(destination.c_str());
    int changes = 0;
    GetFileSystem().AddChangeListener(&CountChange, &changes);
    EXPECT_FALSE(GetFileSystem().Move(from, to, kMoveReplaceExisting));
    GetFileSystem().RemoveChangeListener(&CountChange, &changes);
    EXPECT_EQ(from.LastError(), kFileSystemErrorNotFound);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(ReadText(destination), "old");
    EXPECT_EQ(ReadText(backup), "<cannot open>");
    RemoveWhatTheMoveLeft();
}

// Listeners hear of a delete that removed something, and of nothing when the
// storage refused it: a read-only storage, a folder that is not empty and
// not deleted recursively, or one its name cannot remove, is left as it was.
TEST_F(FileSystemTest, OnlyDeletesThatRemovedSomethingTellTheListeners)
{
    ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("res").c_str()));
    WriteText(Path("res/a"), "kept");
    AssetCatalogFileSystemHandler resources(Path("res").c_str());
    GetFileSystem().MountHandler(resources);
    ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("full").c_str()));
    WriteText(Path("full/inside"), "kept");
    WriteText(Path("file"), "gone");
    ASSERT_EQ(::symlink(Path("full").c_str(), Path("link").c_str()), 0);
    struct Case
    {
        std::string path;
        bool recursive;
        bool deleted;
    };
    const Case cases[] = {
        { "res:a", false, false },
        { "res:a", true, false },
        { "res:", true, false },
        { Path("full"), false, false },
        { Path("full/."), true, false },
        { Path("link/"), true, false },
        { Path("file"), false, true },
        { Path("full"), true, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.path << (c.recursive ? " recursive" : ""));
        FileSystemEntry entry(c.path.c_str());
        ASSERT_TRUE(entry.Exists());
        int changes = 0;
        GetFileSystem().AddChangeListener(&CountChange, &changes);
        EXPECT_EQ(entry.Delete(c.recursive), c.deleted);
        GetFileSystem().RemoveChangeListener(&CountChange, &changes);
        EXPECT_EQ(changes, c.deleted ? 1 : 0);
        EXPECT_EQ(entry.Exists(), !c.deleted);
    }
    GetFileSystem().RemoveHandler(resources);
}

namespace
{
// Another program acting on this thread just before a folder is opened by name
// relative to another one, as a recursive delete walks.
thread_local std::function<void(const char* name)> t_BeforeOpeningWithin;

// Deletes `top` recursively while t_BeforeOpeningWithin changes the tree: the
// delete fails, having removed something, once the walk backed up.
void ExpectRecursiveDeleteFailsAfterAChange(const std::string& top)
{
    FileSystemEntry entry(top.c_str());
    int changes = 0;
    GetFileSystem().AddChangeListener(&CountChange, &changes);
    const bool deleted = entry.Delete(true);
    GetFileSystem().RemoveChangeListener(&CountChange, &changes);
    EXPECT_FALSE(t_BeforeOpeningWithin) << "the walk never backed up";
    t_BeforeOpeningWithin = nullptr;
    EXPECT_FALSE(deleted);
    EXPECT_EQ(entry.LastError(), kFileSystemErrorFailed);
    EXPECT_EQ(changes, 1);
}
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (t_BeforeOpeningWithin && folder != AT_FDCWD)
        t_BeforeOpeningWithin(path);
    using Call = int (*)(int, const char*, int, ...);
    static const auto call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "openat"));
    return call(folder, path, flags, mode);
}

// A tree moved away while a recursive delete walks it leaves the walk where it
// is: what went before is still gone, so the delete fails as a delete that did
// part of its work, whatever an earlier step of it left in errno.
TEST_F(FileSystemTest, RecursiveDeleteOfATreeMovedMeanwhileFailsAfterChanges)
{
    const std::string top = Path("top");
    ASSERT_TRUE(CreateDirectoryRecursive((top + "/inner/swapped").c_str()));
    WriteText(top + "/inner/file", "gone");
    t_BeforeOpeningWithin = [&](const char* name) {
        // A folder becomes a file between the listing and its opening...
        if (std::strcmp(name, "swapped") == 0)
        {
            ASSERT_EQ(::rmdir((top + "/inner/swapped").c_str()), 0);
            WriteText(top + "/inner/swapped", "file now");
        }
        // ...and its folder goes elsewhere before the walk backs up.
        else if (std::strcmp(name, "..") == 0)
        {
            t_BeforeOpeningWithin = nullptr;
            ASSERT_EQ(::rename((top + "/inner").c_str(), Path("moved").c_str()), 0);
        }
    };
    ExpectRecursiveDeleteFailsAfterAChange(top);
    EXPECT_EQ(ReadText(Path("moved/file")), "<cannot open>");
    EXPECT_EQ(ReadText(Path("moved/swapped")), "file now");
}

// Nor does the walk's last step read as a refusal when the tree changed under
// it: the root swapped for a file, or the tree gone though a step of the walk
// failed, leave a delete that removed files all the same.
TEST_F(FileSystemTest, RecursiveDeleteWhoseLastStepFindsTheTreeChangedFailsAfterChanges)
{
    const std::string top = Path("top");
    const struct
    {
        const char* what;
        // What another program does just before the walk opens `name`.
        std::function<void(const char* name)> meanwhile;
        const char* topAfter;
    } cases[] = {
        { "the root swapped for a file",
          [&](const char* name) {
              if (std::strcmp(name, "..") != 0)
                  return;
              t_BeforeOpeningWithin = nullptr;
              ASSERT_EQ(::rename(top.c_str(), Path("moved").c_str()), 0);
              WriteText(top, "file now");
          },
          "file now" },
        { "a folder that became a file, then went",
          [&](const char* name) {
              if (std::strcmp(name, "swapped") == 0)
              {
                  ASSERT_EQ(::rmdir((top + "/inner/swapped").c_str()), 0);
                  WriteText(top + "/inner/swapped", "file now");
              }
              else if (std::strcmp(name, "..") == 0)
              {
                  t_BeforeOpeningWithin = nullptr;
                  ASSERT_EQ(::unlink((top + "/inner/swapped").c_str()), 0);
              }
          },
          "<cannot open>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(CreateDirectoryRecursive((top + "/inner/swapped").c_str()));
        WriteText(top + "/inner/file", "gone");
        t_BeforeOpeningWithin = c.meanwhile;
        ExpectRecursiveDeleteFailsAfterAChange(top);
        EXPECT_EQ(ReadText(top), c.topAfter);
        EXPECT_EQ(ReadText(Path("moved/inner/file")), "<cannot open>");
        ::unlink(top.c_str());
        ::rmdir(Path("moved").c_str());
    }
}

// A name another writer takes between the move's look and its rename is never
// replaced unless replacing was asked for: a plain move then finds its
// destination taken, and a replacing move sets the old file aside under
// another backup name.
TEST_F(FileSystemRenameFailingTest, MovesNeverReplaceANameTakenMeanwhile)
{
    struct Case
    {
        const char* name;
        bool destinationExists;
        int32_t mode;
        std::string taken;
        bool moved;
        const char* destinationAfter;
    };
    const Case cases[] = {
        { "the destination appears", false, kMoveFailIfExists, destination, false, "theirs" },
        { "the backup name is taken", true, kMoveReplaceExisting, backup, true, "new" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteText(source, "new");
        if (c.destinationExists)
            WriteText(destination, "old");
        mounted->takenByAnother = c.taken;
        FileSystemEntry from(source.c_str());
        FileSystemEntry to(destination.c_str());
        EXPECT_EQ(GetFileSystem().Move(from, to, c.mode), c.moved);
        EXPECT_TRUE(mounted->takenByAnother.empty()) << "the other writer came";
        EXPECT_EQ(ReadText(c.taken), "theirs");
        EXPECT_EQ(ReadText(destination), c.destinationAfter);
        EXPECT_EQ(ReadText(source), c.moved ? "<cannot open>" : "new");
        if (!c.moved)
        {
            EXPECT_EQ(from.LastError(), kFileSystemErrorAlreadyExists);
        }
        RemoveWhatTheMoveLeft();
        dynamic_array<core::string> left;
        ASSERT_TRUE(GetFileSystem().Enumerate(Path("mounted").c_str(), left, kEnumerateFiles | kEnumerateDirectories));
        EXPECT_EQ(left.size(), 0u);
    }
}

// Two processes write one path at once: every write succeeds and the file
// always holds the whole of one of them.
TEST_F(FileSystemTest, AtomicWritesOfOnePathFromTwoProcessesNeverMix)
{
    const std::string path = Path("shared.bin");
    const std::string ours(256 << 10, 'p');
    const std::string theirs(300 << 10, 'c');
    constexpr int kRounds = 40;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // A child stuck on a lock some other thread held at the fork ends instead of hanging the test.
        ::alarm(60);
        int failures = 0;
        for (int round = 0; round < kRounds; ++round)
            failures += WriteFileAtomically(path.c_str(), theirs.data(), theirs.size()) ? 0 : 1;
        ::_exit(failures == 0 ? 0 : 1);
    }
    int failures = 0;
    int mixed = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        failures += WriteFileAtomically(path.c_str(), ours.data(), ours.size()) ? 0 : 1;
        const std::string stored = ReadText(path);
        mixed += stored == ours || stored == theirs ? 0 : 1;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's writes failed";
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(mixed, 0);
    const std::string stored = ReadText(path);
    EXPECT_TRUE(stored == ours || stored == theirs) << stored.size() << " bytes";
}

// Sets the machine's memory as the memory limits see it, for one scope.
class PhysicalMemoryOverride
{
public:
    explicit PhysicalMemoryOverride(uint64_t megabytes) { SetPhysicalMemoryMBForTests(megabytes); }
    ~PhysicalMemoryOverride() { SetPhysicalMemoryMBForTests(0); }
};

// A memory file cannot hold more than the memory the process can have: a write
// whose end lies past it fails with the file kept, instead of an allocation that
// ends the process. The limit is the one of the moment: the machine's memory is
// set only after the file's first write, and the far ends fail on any machine.
TEST_F(FileSystemTest, MemoryWritesEndingPastTheMachinesMemoryFailAndKeepTheFile)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/far").CreateAsDirectory() || FileSystemEntry("mem:/far").IsDirectory());
    const std::string path = "mem:/far/file";
    WriteText(path, "kept");
    const PhysicalMemoryOverride memory(64);
    for (const uint64_t position : {uint64_t(64) << 20, uint64_t(1) << 40, uint64_t(1) << 50, (uint64_t(1) << 62) + 3})
    {
        SCOPED_TRACE(position);
        WriteText(path, "kept");
        FileAccessor file;
        ASSERT_TRUE(file.OpenPath(path.c_str(), kFileOpenReadWrite));
        size_t written = 99;
        EXPECT_FALSE(file.WriteAt(position, 4, "lost", &written));
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(file.Size(), 4u);
        file.Close();
        EXPECT_EQ(ReadText(path), "kept");
    }
    // Below the limit the file still grows.
    FileAccessor file;
    ASSERT_TRUE(file.OpenPath(path.c_str(), kFileOpenReadWrite));
    size_t written = 0;
    EXPECT_TRUE(file.WriteAt(uint64_t(1) << 20, 4, "more", &written));
    EXPECT_EQ(file.Size(), (uint64_t(1) << 20) + 4);
    file.Close();
    FileSystemEntry("mem:/far").Delete(true);
}

// An allocation the system refuses, below every limit, is a failed write as well:
// the child's allocator refuses blocks above 64 MiB, and it goes on after the write.
TEST(MemoryFileSystemDeathTest, RefusedAllocationFailsTheWriteAndKeepsTheFile)
{
    ExpectInChildRefusingBlocksAbove(64, [&] {
        MemoryFileSystemHandler::EnsureMounted();
        WriteText("mem:/refused", "kept");
        FileAccessor file;
        bool sound = file.OpenPath("mem:/refused", kFileOpenReadWrite);
        size_t written = 99;
        sound = sound && !file.WriteAt(uint64_t(128) << 20, 4, "lost", &written) && written == 0 && file.Size() == 4;
        file.Close();
        return sound && ReadText("mem:/refused") == "kept";
    });
}

namespace
{
// Registered before the child first uses the file system, so that it runs once
// the objects made after it are gone, as threads still reading do when the
// process ends.
std::string g_FileAtExit;

void UseTheFileSystemAtExit()
{
    FileSystemEntry local(g_FileAtExit.c_str());
    FileSystemEntry memory("mem:/at-exit");
    std::_Exit(local.Exists() && local.Size() == 4 && !memory.Exists() ? 0 : 3);
}
}

// The file system serves exit handlers and threads still running until the
// process ends: the local storage and one mounted for good last as long.
TEST(FileSystemDeathTest, ExitHandlersStillUseTheFileSystem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildProcessTempFolders children;
    const TempFolder folder;
    g_FileAtExit = folder.path("kept");
    // Not through the file system: the child must not use it before the handler is registered.
    std::FILE* kept = std::fopen(g_FileAtExit.c_str(), "wb");
    ASSERT_NE(kept, nullptr);
    std::fputs("kept", kept);
    std::fclose(kept);
    EXPECT_EXIT(
        {
            std::atexit(&UseTheFileSystemAtExit);
            MemoryFileSystemHandler::EnsureMounted();
            std::exit(FileSystemEntry(g_FileAtExit.c_str()).Exists() ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FileSystemTest, LocksAreSeenByIsLocked)
{
    const std::string path = Path("lock");
    FileSystemEntry entry(path.c_str());
    intptr_t handle = -1;
    ASSERT_TRUE(entry.Lock(kFileLockExclusive, &handle));
    EXPECT_TRUE(entry.IsLocked());
    EXPECT_TRUE(FileSystemEntry(m_Root.c_str()).IsLocked());
    ASSERT_TRUE(entry.Lock(kFileLockRelease, &handle));
    EXPECT_FALSE(entry.IsLocked());
}

// A named pipe where a file is expected is refused at once: opening it would
// wait for its other end. An operation that waits is released by opening that
// other end here.
TEST_F(FileSystemTest, ANamedPipeIsRefusedWithoutWaiting)
{
    const std::string pipe = Path("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct
    {
        const char* name;
        int32_t mode;
    } opens[] = {
        {"read", kFileOpenRead},
        {"write", kFileOpenWrite},
        {"read and write", kFileOpenReadWrite},
        {"append", kFileOpenAppend},
    };
    for (const auto& open : opens)
    {
        SCOPED_TRACE(open.name);
        std::future<bool> opened = std::async(std::launch::async, [&] {
            FileAccessor file;
            return file.OpenPath(pipe.c_str(), open.mode);
        });
        const bool ended = opened.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the open waited for the pipe's other end";
        const int otherEnd = ended ? -1 : ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
        EXPECT_FALSE(opened.get()) << "a pipe is no file";
        if (otherEnd >= 0)
            ::close(otherEnd);
    }
    std::future<bool> locked = std::async(std::launch::async, [&] { return FileSystemEntry(pipe.c_str()).IsLocked(); });
    const bool ended = locked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the lock test waited for the pipe's other end";
    const int otherEnd = ended ? -1 : ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    EXPECT_FALSE(locked.get());
    if (otherEnd >= 0)
        ::close(otherEnd);
}

TEST_F(FileSystemTest, MoveReplacesOnlyWhenAsked)
{
    WriteText(Path("a"), "new");
    WriteText(Path("b"), "old");
    FileSystemEntry from(Path("a").c_str());
    FileSystemEntry to(Path("b").c_str());
    EXPECT_FALSE(GetFileSystem().Move(from, to, kMoveFailIfExists));
    EXPECT_EQ(from.LastError(), kFileSystemErrorAlreadyExists);
    ASSERT_TRUE(GetFileSystem().Move(from, to, kMoveReplaceExisting));
    EXPECT_EQ(ReadText(Path("b")), "new");
    EXPECT_FALSE(from.Exists());
    EXPECT_FALSE(FileSystemEntry(Path("b.backup").c_str()).Exists());
}

// A move that cannot be made fails with the disk's reason, on disk and in
// memory alike: a missing source is missing whatever lies at the destination,
// a folder's own name is taken, a folder named by its last dot never moves,
// and a folder moved inside itself first needs the folder it would go into.
TEST_F(FileSystemTest, RefusedMovesTellTheDisksReason)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/refused-moves").CreateAsDirectory());
    struct Case
    {
        const char* what;
        const char* from;
        const char* to;
        int32_t mode;
        int32_t error;
    };
    const Case cases[] = {
        {"a missing source onto a file", "missing", "file", kMoveFailIfExists, kFileSystemErrorNotFound},
        {"a missing source replacing a file", "missing", "file", kMoveReplaceExisting, kFileSystemErrorNotFound},
        {"a folder onto itself", "folder", "folder", kMoveFailIfExists, kFileSystemErrorAlreadyExists},
        {"a folder replacing itself", "folder", "folder", kMoveReplaceExisting, kFileSystemErrorAlreadyExists},
        {"a folder spelled with a last dot onto a file", "folder/.", "file", kMoveFailIfExists, kFileSystemErrorFailed},
        {"a folder spelled with a last dot replacing a file", "folder/.", "file", kMoveReplaceExisting, kFileSystemErrorFailed},
        {"a folder into a missing folder inside itself", "folder", "folder/missing/x", kMoveFailIfExists, kFileSystemErrorNotFound},
        {"a folder replacing into a missing folder inside itself", "folder", "folder/missing/x", kMoveReplaceExisting,
         kFileSystemErrorNotFound},
        {"a folder inside itself", "folder", "folder/x", kMoveFailIfExists, kFileSystemErrorFailed},
    };
    for (const std::string& root : {m_Root, std::string("mem:/refused-moves")})
    {
        WriteText(root + "/file", "kept");
        ASSERT_TRUE(GetFileSystem().CreateDirectory((root + "/folder").c_str()));
        WriteText(root + "/folder/inside", "kept");
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << root << ": " << c.what);
            FileSystemEntry from((root + "/" + c.from).c_str());
            FileSystemEntry to((root + "/" + c.to).c_str());
            EXPECT_FALSE(GetFileSystem().Move(from, to, c.mode));
            EXPECT_EQ(from.LastError(), c.error);
            EXPECT_EQ(ReadText(root + "/file"), "kept");
            EXPECT_EQ(ReadText(root + "/folder/inside"), "kept");
        }
    }
    ASSERT_TRUE(GetFileSystem().Delete("mem:/refused-moves", true));
}

// A move between two storages was refused with no error on the entry: a
// caller asking why found none.
TEST_F(FileSystemTest, MovesBetweenStoragesFailWithAnError)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/across").CreateAsDirectory());
    WriteText(Path("local"), "local");
    WriteText("mem:/across/memory", "memory");
    struct Case
    {
        const char* name;
        std::string from;
        std::string to;
    };
    const Case cases[] = {
        { "local to memory", Path("local"), "mem:/across/moved" },
        { "memory to local", "mem:/across/memory", Path("moved") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int32_t mode : {kMoveFailIfExists, kMoveReplaceExisting})
        {
            FileSystemEntry from(c.from.c_str());
            FileSystemEntry to(c.to.c_str());
            EXPECT_FALSE(GetFileSystem().Move(from, to, mode));
            EXPECT_EQ(from.LastError(), kFileSystemErrorFailed);
            EXPECT_FALSE(to.Exists());
        }
    }
    EXPECT_EQ(ReadText(Path("local")), "local");
    EXPECT_EQ(ReadText("mem:/across/memory"), "memory");
    ASSERT_TRUE(GetFileSystem().Delete("mem:/across", true));
}

// A file moved onto itself, under any spelling, stays as it is: a replacing
// move has nothing to do, any other finds its destination taken.
// A doubled separator names the same file as a single one, on disk and in
// memory alike: in memory "a//b" named no file while "a/b" held one, and
// creating or moving to it failed as if its folder were missing.
TEST_F(FileSystemTest, DoubledSeparatorsNameTheFileOfSingleOnes)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/doubled").CreateAsDirectory());
    for (const std::string& root : {m_Root, std::string("mem:/doubled")})
    {
        SCOPED_TRACE(root);
        ASSERT_TRUE(FileSystemEntry((root + "/d").c_str()).CreateAsDirectory());
        WriteText(root + "/d/f", "single");
        struct Spelling
        {
            std::string file;
            std::string folder;
        };
        const std::string doubledRoot = root.substr(0, root.find('/')) + "//" + root.substr(root.find('/') + 1);
        const Spelling spellings[] = {
            {root + "/d//f", root + "//d"},
            {root + "//d///f", root + "/d//"},
            {doubledRoot + "/d/f", doubledRoot + "/d"},
        };
        for (const Spelling& s : spellings)
        {
            SCOPED_TRACE(s.file);
            FileSystemEntry file(s.file.c_str());
            EXPECT_TRUE(file.IsFile());
            EXPECT_EQ(file.Size(), 6);
            EXPECT_EQ(ReadText(s.file), "single");
            EXPECT_TRUE(FileSystemEntry(s.folder.c_str()).IsDirectory());
            WriteText(s.file, "again");
            EXPECT_EQ(ReadText(root + "/d/f"), "again");
            FileSystemEntry moved((s.folder + "/g").c_str());
            ASSERT_TRUE(GetFileSystem().Move(file, moved, kMoveFailIfExists));
            EXPECT_EQ(ReadText(root + "/d/g"), "again");
            FileSystemEntry back((root + "/d//f").c_str());
            ASSERT_TRUE(GetFileSystem().Move(moved, back, kMoveFailIfExists));
            dynamic_array<core::string> listed;
            ASSERT_TRUE(GetFileSystem().Enumerate((root + "/d").c_str(), listed, kEnumerateFiles));
            EXPECT_EQ(listed.size(), 1u);
            WriteText(root + "/d/f", "single");
        }
        FileSystemEntry inner((root + "/d//e").c_str());
        EXPECT_TRUE(inner.CreateAsDirectory());
        EXPECT_TRUE(FileSystemEntry((root + "/d/e").c_str()).IsDirectory());
        EXPECT_TRUE(FileSystemEntry((root + "//d//e").c_str()).Delete(false));
        EXPECT_FALSE(FileSystemEntry((root + "/d/e").c_str()).Exists());
    }
    ASSERT_TRUE(GetFileSystem().Delete("mem:/doubled", true));
}

// A folder spelled with a last "." or ".." is looked up but never deleted or
// moved by that name, whole or tree: in memory "d/e/." deleted or moved "d/e",
// and on disk a tree delete of it emptied the tree before it failed.
TEST_F(FileSystemTest, LastDotComponentNeitherDeletesNorMoves)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/last-dot").CreateAsDirectory());
    for (const std::string& root : {m_Root, std::string("mem:/last-dot")})
    {
        SCOPED_TRACE(root);
        ASSERT_TRUE(FileSystemEntry((root + "/d").c_str()).CreateAsDirectory());
        ASSERT_TRUE(FileSystemEntry((root + "/d/e").c_str()).CreateAsDirectory());
        WriteText(root + "/d/e/kept", "kept");
        // ".." names a folder holding the one before it, so that one stays for it.
        for (const char* below : {"/d/e/.", "/d/e/./", "/d/e//.", "/d/e/sub/.."})
        {
            const std::string path = root + below;
            SCOPED_TRACE(path);
            FileSystemEntry sub((root + "/d/e/sub").c_str());
            if (std::string_view(below).ends_with(".."))
            {
                ASSERT_TRUE(sub.CreateAsDirectory());
            }
            FileSystemEntry entry(path.c_str());
            EXPECT_TRUE(entry.IsDirectory());
            EXPECT_FALSE(entry.Delete(false));
            EXPECT_FALSE(entry.Delete(true));
            EXPECT_EQ(ReadText(root + "/d/e/kept"), "kept");
            EXPECT_EQ(sub.IsDirectory(), std::string_view(below).ends_with(".."));
            FileSystemEntry moved((root + "/d/moved").c_str());
            EXPECT_FALSE(GetFileSystem().Move(entry, moved, kMoveFailIfExists));
            EXPECT_FALSE(GetFileSystem().Move(entry, moved, kMoveReplaceExisting));
            EXPECT_TRUE(FileSystemEntry((root + "/d/e").c_str()).IsDirectory());
            EXPECT_FALSE(FileSystemEntry((root + "/d/moved").c_str()).Exists());
            sub.Delete(false);
        }
        EXPECT_TRUE(FileSystemEntry((root + "/d/e/kept").c_str()).Delete(false));
        EXPECT_TRUE(FileSystemEntry((root + "/d/e").c_str()).Delete(false));
    }
    ASSERT_TRUE(GetFileSystem().Delete("mem:/last-dot", true));
}

// Opening what is no file tells why alike on disk and in memory: memory said
// a file spelled with a trailing separator was a folder, and a name below a
// file was missing, where the disk says the file is no folder.
TEST_F(FileSystemTest, OpeningWhatIsNoFileFailsWithOneErrorOnEveryStorage)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/no-file").CreateAsDirectory());
    struct Case
    {
        const char* below;
        int32_t mode;
        int32_t error;
    };
    const Case cases[] = {
        {"/d", kFileOpenRead, kFileSystemErrorIsDirectory},
        {"/d/", kFileOpenRead, kFileSystemErrorIsDirectory},
        {"/d/f/", kFileOpenRead, kFileSystemErrorNotDirectory},
        {"/d/f/", kFileOpenWrite, kFileSystemErrorIsDirectory},
        {"/d/f/x", kFileOpenRead, kFileSystemErrorNotDirectory},
        {"/d/f/x", kFileOpenWrite, kFileSystemErrorNotDirectory},
        {"/d/missing", kFileOpenRead, kFileSystemErrorNotFound},
        {"/d/missing/", kFileOpenRead, kFileSystemErrorNotFound},
        {"/d/missing/", kFileOpenWrite, kFileSystemErrorIsDirectory},
        {"/missing/x", kFileOpenRead, kFileSystemErrorNotFound},
        {"/missing/x", kFileOpenWrite, kFileSystemErrorNotFound},
    };
    for (const std::string& root : {m_Root, std::string("mem:/no-file")})
    {
        SCOPED_TRACE(root);
        ASSERT_TRUE(FileSystemEntry((root + "/d").c_str()).CreateAsDirectory());
        WriteText(root + "/d/f", "kept");
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.below) + (c.mode == kFileOpenRead ? " read" : " write"));
            FileAccessor file;
            EXPECT_FALSE(file.OpenPath((root + c.below).c_str(), c.mode));
            EXPECT_EQ(file.LastError(), c.error);
        }
        EXPECT_EQ(ReadText(root + "/d/f"), "kept");
    }
    ASSERT_TRUE(GetFileSystem().Delete("mem:/no-file", true));
}

// A name spelled as a folder ("d/") is never made a file, and the reason is
// the disk's on both storages: it names a folder, whether one is there or not,
// while a folder's own dot ("d/./") names one that is there.
TEST_F(FileSystemTest, FileNamedAsAFolderIsNeverMade)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/named-as-folder").CreateAsDirectory());
    for (const std::string& root : {m_Root, std::string("mem:/named-as-folder")})
    {
        ASSERT_TRUE(FileSystemEntry((root + "/d").c_str()).CreateAsDirectory());
        const std::pair<const char*, int32_t> cases[] = {
            {"/d/", kFileSystemErrorIsDirectory},
            {"/d//", kFileSystemErrorIsDirectory},
            {"/missing/", kFileSystemErrorIsDirectory},
            {"/d/./", kFileSystemErrorAlreadyExists},
        };
        for (const auto& [below, error] : cases)
        {
            SCOPED_TRACE(root + below);
            FileSystemEntry entry((root + below).c_str());
            EXPECT_FALSE(entry.CreateEmptyFile());
            EXPECT_EQ(entry.LastError(), error);
        }
        EXPECT_TRUE(FileSystemEntry((root + "/d").c_str()).IsDirectory());
        EXPECT_FALSE(FileSystemEntry((root + "/missing").c_str()).Exists());
    }
    ASSERT_TRUE(GetFileSystem().Delete("mem:/named-as-folder", true));
}

// Making, deleting or moving a name below a file fails because the file is no
// folder, on disk and in memory alike: memory said the name's folder was missing.
TEST_F(FileSystemTest, NamesBelowAFileFailAsNoFolder)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/below-file").CreateAsDirectory());
    struct Case
    {
        const char* what;
        bool (*act)(FileSystemEntry&);
    };
    const Case cases[] = {
        {"create a folder", [](FileSystemEntry& e) { return e.CreateAsDirectory(); }},
        {"create a file", [](FileSystemEntry& e) { return e.CreateEmptyFile(); }},
        {"delete", [](FileSystemEntry& e) { return e.Delete(false); }},
    };
    for (const std::string& root : {m_Root, std::string("mem:/below-file")})
    {
        SCOPED_TRACE(root);
        WriteText(root + "/f", "kept");
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            FileSystemEntry entry((root + "/f/x").c_str());
            EXPECT_FALSE(c.act(entry));
            EXPECT_EQ(entry.LastError(), kFileSystemErrorNotDirectory);
        }
        // Moves tell it on the source, whichever end lies below the file.
        WriteText(root + "/g", "moved");
        for (const auto& [from, to] : {std::pair{"/f/x", "/h"}, std::pair{"/g", "/f/x"}})
        {
            SCOPED_TRACE(std::string(from) + " to " + to);
            for (int32_t mode : {kMoveFailIfExists, kMoveReplaceExisting})
            {
                FileSystemEntry source((root + from).c_str());
                FileSystemEntry destination((root + to).c_str());
                EXPECT_FALSE(GetFileSystem().Move(source, destination, mode));
                EXPECT_EQ(source.LastError(), kFileSystemErrorNotDirectory);
            }
        }
        EXPECT_EQ(ReadText(root + "/g"), "moved");
        EXPECT_EQ(ReadText(root + "/f"), "kept");
    }
    ASSERT_TRUE(GetFileSystem().Delete("mem:/below-file", true));
}

// A file spelled as a folder ("f/", or with a dot name after it or after a
// name below it: "f/.", "f/../g", "f/x/.") is neither made, opened, deleted
// nor moved, and the reason is the disk's: memory took the name for one that
// did not exist.
TEST_F(FileSystemTest, FileSpelledAsFolderFailsWithTheDisksReason)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/spelled").CreateAsDirectory());
    enum Step
    {
        kMakeFolder,
        kMakeFile,
        kOpen,
        kDelete,
        kMoveFrom,
        kMoveFileTo,
        kMoveFolderTo,
        kStepCount,
    };
    struct Spelling
    {
        const char* path;
        int32_t makeFolder;  // what making a folder or a file there tells; every other step
        int32_t makeFile;    // fails because the file is no folder
    };
    const Spelling spellings[] = {
        {"/f/", kFileSystemErrorAlreadyExists, kFileSystemErrorIsDirectory},
        {"/f/.", kFileSystemErrorNotDirectory, kFileSystemErrorNotDirectory},
        {"/f/..", kFileSystemErrorNotDirectory, kFileSystemErrorNotDirectory},
        {"/f/./x", kFileSystemErrorNotDirectory, kFileSystemErrorNotDirectory},
        {"/f/../g", kFileSystemErrorNotDirectory, kFileSystemErrorNotDirectory},
        {"/f/x/.", kFileSystemErrorNotDirectory, kFileSystemErrorNotDirectory},
        {"/f/x/../g", kFileSystemErrorNotDirectory, kFileSystemErrorNotDirectory},
    };
    for (const std::string& root : {m_Root, std::string("mem:/spelled")})
    {
        SCOPED_TRACE(root);
        WriteText(root + "/f", "kept");
        WriteText(root + "/g", "moved");
        ASSERT_TRUE(FileSystemEntry((root + "/d").c_str()).CreateAsDirectory());
        for (const Spelling& spelling : spellings)
        {
            const std::string path = root + spelling.path;
            for (int32_t step = 0; step < kStepCount; ++step)
            {
                SCOPED_TRACE(std::string(spelling.path) + " step " + std::to_string(step));
                FileSystemEntry entry(path.c_str());
                FileSystemEntry other;
                bool done = false;
                int32_t error = kFileSystemErrorNone;
                switch (step)
                {
                    case kMakeFolder: done = entry.CreateAsDirectory(); break;
                    case kMakeFile: done = entry.CreateEmptyFile(); break;
                    case kDelete: done = entry.Delete(false); break;
                    case kOpen:
                    {
                        FileAccessor file;
                        done = file.OpenPath(path.c_str(), kFileOpenRead);
                        error = file.LastError();
                        break;
                    }
                    case kMoveFrom:
                        other.Set((root + "/h").c_str());
                        done = GetFileSystem().Move(entry, other, kMoveReplaceExisting);
                        break;
                    case kMoveFileTo:
                    case kMoveFolderTo:
                        other.Set((root + (step == kMoveFileTo ? "/g" : "/d")).c_str());
                        done = GetFileSystem().Move(other, entry, kMoveReplaceExisting);
                        error = other.LastError();
                        break;
                }
                if (error == kFileSystemErrorNone)
                    error = entry.LastError();
                EXPECT_FALSE(done);
                EXPECT_EQ(error, step == kMakeFolder ? spelling.makeFolder
                                 : step == kMakeFile ? spelling.makeFile
                                                     : kFileSystemErrorNotDirectory);
            }
        }
        EXPECT_EQ(ReadText(root + "/f"), "kept");
        EXPECT_EQ(ReadText(root + "/g"), "moved");
        EXPECT_TRUE(FileSystemEntry((root + "/d").c_str()).IsDirectory());
    }
    ASSERT_TRUE(GetFileSystem().Delete("mem:/spelled", true));
}

// A trailing separator names a folder only, as the kernel's lookup has it: in
// memory "d/f/" was taken for the file "d/f", read, written and created as one.
TEST_F(FileSystemTest, TrailingSeparatorNamesOnlyAFolder)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/trailing").CreateAsDirectory());
    struct Spelling
    {
        const char* below;
        bool folder;
    };
    const Spelling spellings[] = {
        {"/d/f/", false},
        {"/d/f//", false},
        {"/d/./f/", false},
        {"/d/", true},
        {"/d//", true},
        {"/d/e/../", true},
    };
    for (const std::string& root : {m_Root, std::string("mem:/trailing")})
    {
        SCOPED_TRACE(root);
        ASSERT_TRUE(FileSystemEntry((root + "/d").c_str()).CreateAsDirectory());
        ASSERT_TRUE(FileSystemEntry((root + "/d/e").c_str()).CreateAsDirectory());
        WriteText(root + "/d/f", "kept");
        for (const Spelling& s : spellings)
        {
            const std::string path = root + s.below;
            SCOPED_TRACE(path);
            FileSystemEntry entry(path.c_str());
            EXPECT_FALSE(entry.IsFile());
            EXPECT_EQ(entry.IsDirectory(), s.folder);
            EXPECT_EQ(entry.Exists(), s.folder);
            if (!s.folder)
            {
                EXPECT_EQ(entry.Size(), -1);
            }
            FileAccessor file;
            EXPECT_FALSE(file.OpenPath(path.c_str(), kFileOpenRead));
            EXPECT_FALSE(file.OpenPath(path.c_str(), kFileOpenWrite));
        }
        EXPECT_EQ(ReadText(root + "/d/f"), "kept");
        FileSystemEntry notFolder((root + "/d/f/").c_str());
        EXPECT_FALSE(notFolder.Delete(false));
        FileSystemEntry file((root + "/d/f").c_str());
        FileSystemEntry intoName((root + "/d/g/").c_str());
        EXPECT_FALSE(GetFileSystem().Move(file, intoName, kMoveFailIfExists));
        EXPECT_FALSE(GetFileSystem().Move(notFolder, intoName, kMoveFailIfExists));
        EXPECT_FALSE(FileSystemEntry((root + "/d/g/").c_str()).CreateEmptyFile());
        FileAccessor created;
        EXPECT_FALSE(created.OpenPath((root + "/d/h/").c_str(), kFileOpenWrite));
        EXPECT_FALSE(FileSystemEntry((root + "/d/g").c_str()).Exists());
        EXPECT_FALSE(FileSystemEntry((root + "/d/h").c_str()).Exists());
        EXPECT_EQ(ReadText(root + "/d/f"), "kept");
        EXPECT_TRUE(FileSystemEntry((root + "/d/new/").c_str()).CreateAsDirectory());
        EXPECT_TRUE(FileSystemEntry((root + "/d/new").c_str()).IsDirectory());
        FileSystemEntry folder((root + "/d/new/").c_str());
        FileSystemEntry renamed((root + "/d/old/").c_str());
        EXPECT_TRUE(GetFileSystem().Move(folder, renamed, kMoveFailIfExists));
        EXPECT_TRUE(FileSystemEntry((root + "/d/old").c_str()).IsDirectory());
    }
    ASSERT_TRUE(GetFileSystem().Delete("mem:/trailing", true));
}

// "." and ".." components name in memory what they name on disk: in memory
// "a/./b" named no file while "a/b" held one. Each must follow a folder, and in
// memory ".." never climbs above the mount's root.
TEST_F(FileSystemTest, DotComponentsNameWhatTheyNameOnDisk)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/dotted").CreateAsDirectory());
    struct Spelling
    {
        const char* below;
        bool file;
        bool folder;
    };
    const Spelling spellings[] = {
        {"/d/./f", true, false},
        {"/./d/f", true, false},
        {"/d/e/../f", true, false},
        {"/d/e/./../../d/./f", true, false},
        {"/d/.", false, true},
        {"/d/e/..", false, true},
        {"/d/..", false, true},
        {"/d/f/../f", false, false},
        {"/d/f/.", false, false},
        {"/missing/../d/f", false, false},
        {"/d/.hidden/../f", false, false},
    };
    for (const std::string& root : {m_Root, std::string("mem:/dotted")})
    {
        SCOPED_TRACE(root);
        ASSERT_TRUE(FileSystemEntry((root + "/d").c_str()).CreateAsDirectory());
        ASSERT_TRUE(FileSystemEntry((root + "/d/e").c_str()).CreateAsDirectory());
        WriteText(root + "/d/f", "dotted");
        for (const Spelling& s : spellings)
        {
            const std::string path = root + s.below;
            SCOPED_TRACE(path);
            FileSystemEntry entry(path.c_str());
            EXPECT_EQ(entry.IsFile(), s.file);
            EXPECT_EQ(entry.IsDirectory(), s.folder);
            EXPECT_EQ(entry.Exists(), s.file || s.folder);
            if (s.file)
            {
                EXPECT_EQ(ReadText(path), "dotted");
            }
        }
        WriteText(root + "/d/e/../g", "made");
        EXPECT_EQ(ReadText(root + "/d/g"), "made");
        FileSystemEntry from((root + "/d/./g").c_str());
        FileSystemEntry to((root + "/d/e/../h").c_str());
        ASSERT_TRUE(GetFileSystem().Move(from, to, kMoveFailIfExists));
        EXPECT_EQ(ReadText(root + "/d/h"), "made");
        EXPECT_TRUE(FileSystemEntry((root + "/d/e/./sub").c_str()).CreateAsDirectory());
        EXPECT_TRUE(FileSystemEntry((root + "/d/e/sub").c_str()).IsDirectory());
        EXPECT_FALSE(FileSystemEntry((root + "/d/f/../k").c_str()).CreateEmptyFile());
        EXPECT_TRUE(FileSystemEntry((root + "/d/./h").c_str()).Delete(false));
        EXPECT_FALSE(FileSystemEntry((root + "/d/h").c_str()).Exists());
        dynamic_array<core::string> listed;
        ASSERT_TRUE(GetFileSystem().Enumerate((root + "/d/e/..").c_str(), listed, kEnumerateFiles));
        EXPECT_EQ(listed.size(), 1u);
    }
    for (const char* above : {"mem:/../dotted/d/f", "mem:/dotted/../../../dotted/d/f", "mem:/./../dotted/./d/f"})
    {
        SCOPED_TRACE(above);
        EXPECT_TRUE(FileSystemEntry(above).IsFile());
        EXPECT_EQ(ReadText(above), "dotted");
    }
    EXPECT_TRUE(FileSystemEntry("mem:/..").IsDirectory());
    WriteText("mem:/../dotted/d/k", "kept below the root");
    EXPECT_EQ(ReadText("mem:/dotted/d/k"), "kept below the root");
    ASSERT_TRUE(GetFileSystem().Delete("mem:/dotted", true));
}

TEST_F(FileSystemTest, MovingAFileOntoItselfKeepsIt)
{
    ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("real").c_str()));
    ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("linked-elsewhere").c_str()));
    ASSERT_EQ(::symlink(Path("real").c_str(), Path("linked").c_str()), 0);
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/onto-itself").CreateAsDirectory());
    struct Case
    {
        const char* what;
        std::string from;
        std::string to;
        // A second name of the file, outside its folder.
        std::string otherLink;
    };
    const Case cases[] = {
        {"the same path", Path("real/a"), Path("real/a"), ""},
        {"through a dot", Path("real/a"), Path("real/./a"), ""},
        {"through a linked folder", Path("real/a"), Path("linked/a"), ""},
        {"through a dot, the file having another name", Path("linked-elsewhere/c"), Path("linked-elsewhere/./c"), Path("c-link")},
        {"in memory", "mem:/onto-itself/a", "mem:/onto-itself/a", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteText(c.from, "kept");
        if (!c.otherLink.empty())
        {
            ASSERT_EQ(::link(c.from.c_str(), c.otherLink.c_str()), 0);
        }
        FileSystemEntry from(c.from.c_str());
        FileSystemEntry to(c.to.c_str());
        EXPECT_FALSE(GetFileSystem().Move(from, to, kMoveFailIfExists));
        EXPECT_EQ(from.LastError(), kFileSystemErrorAlreadyExists);
        EXPECT_TRUE(GetFileSystem().Move(from, to, kMoveReplaceExisting));
        EXPECT_EQ(ReadText(c.from), "kept");
        dynamic_array<core::string> left;
        ASSERT_TRUE(GetFileSystem().Enumerate(c.from.substr(0, c.from.rfind('/')).c_str(), left, kEnumerateFiles));
        EXPECT_EQ(left.size(), 1u) << "no backup is left";
    }
    ASSERT_TRUE(GetFileSystem().Delete("mem:/onto-itself", true));

    // Two links of one file are two names: the moved one goes.
    ASSERT_EQ(::link(Path("real/a").c_str(), Path("real/b").c_str()), 0);
    FileSystemEntry from(Path("real/b").c_str());
    FileSystemEntry to(Path("real/a").c_str());
    ASSERT_TRUE(GetFileSystem().Move(from, to, kMoveReplaceExisting));
    EXPECT_FALSE(from.Exists());
    EXPECT_EQ(ReadText(Path("real/a")), "kept");

    // A symbolic link to the file leads to it: the moved link goes and the file keeps its bytes.
    for (const std::string& linkText : {std::string("a"), Path("real/a"), Path("linked/a")})
    {
        SCOPED_TRACE(linkText);
        ASSERT_EQ(::symlink(linkText.c_str(), Path("real/to-a").c_str()), 0);
        FileSystemEntry link(Path("real/to-a").c_str());
        ASSERT_TRUE(GetFileSystem().Move(link, to, kMoveReplaceExisting));
        struct stat status;
        EXPECT_NE(::lstat(Path("real/to-a").c_str(), &status), 0) << "the link is gone";
        ASSERT_EQ(::lstat(Path("real/a").c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(ReadText(Path("real/a")), "kept");
    }
}

// A symbolic link moved onto a link that leads where it leads, the destination
// among the way, would be left leading only to itself or, moved to another
// folder, to what its text names there: the destination already leads there,
// so the moved link just goes.
TEST_F(FileSystemTest, LinkMovedOntoALinkToWhatItLeadsToKeepsTheWay)
{
    ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("real").c_str()));
    ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("other").c_str()));
    WriteText(Path("real/a"), "kept");
    ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("real/sub").c_str()));
    WriteText(Path("real/sub/a"), "kept");
    struct Case
    {
        const char* what;
        std::string from;
        const char* fromText;
        std::string to;
        const char* toText;
        // Read through the destination: a folder link is read inside.
        const char* inside;
    };
    const Case cases[] = {
        {"the moved link leads through the destination", Path("real/to-b"), "b", Path("real/b"), "a", ""},
        {"both lead to the file, from other folders", Path("real/to-a"), "a", Path("other/b"), "../real/a", ""},
        // Here the destination's way passes through the moved link, which must take its place.
        {"the destination leads through the moved link", Path("real/to-a"), "a", Path("real/c"), "to-a", ""},
        {"a folder link the destination leads through with a final slash", Path("real/to-sub"), "sub", Path("real/c"), "to-sub/", "/a"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::symlink(c.fromText, c.from.c_str()), 0);
        ASSERT_EQ(::symlink(c.toText, c.to.c_str()), 0);
        FileSystemEntry from(c.from.c_str());
        FileSystemEntry to(c.to.c_str());
        ASSERT_TRUE(GetFileSystem().Move(from, to, kMoveReplaceExisting));
        struct stat status;
        EXPECT_NE(::lstat(c.from.c_str(), &status), 0) << "the moved link is gone";
        EXPECT_EQ(ReadText(c.to + c.inside), "kept");
        EXPECT_EQ(ReadText(Path("real/a")), "kept");
        ::unlink(c.from.c_str());
        ::unlink(c.to.c_str());
    }
}

// The backup a replacing move keeps meanwhile never takes the place of a file
// or folder that happens to carry its name.
TEST_F(FileSystemTest, ReplacingMoveLeavesFilesNamedLikeItsBackupAlone)
{
    for (const bool folderInTheWay : {false, true})
    {
        SCOPED_TRACE(folderInTheWay);
        WriteText(Path("a"), "new");
        WriteText(Path("b"), "old");
        const std::string backup = Path("b.backup");
        if (folderInTheWay)
        {
            ASSERT_TRUE(GetFileSystem().CreateDirectory(backup.c_str()));
            WriteText(backup + "/inside", "kept");
        }
        else
            WriteText(backup, "precious");
        FileSystemEntry from(Path("a").c_str());
        FileSystemEntry to(Path("b").c_str());
        ASSERT_TRUE(GetFileSystem().Move(from, to, kMoveReplaceExisting));
        EXPECT_EQ(ReadText(Path("b")), "new");
        EXPECT_EQ(ReadText(folderInTheWay ? backup + "/inside" : backup), folderInTheWay ? "kept" : "precious");
        ASSERT_TRUE(GetFileSystem().Delete(backup.c_str(), true));
        dynamic_array<core::string> left;
        ASSERT_TRUE(GetFileSystem().Enumerate(m_Root.c_str(), left, kEnumerateFiles | kEnumerateDirectories));
        EXPECT_EQ(left.size(), 1u) << "only the moved file is left";
        ASSERT_TRUE(GetFileSystem().Delete(Path("b").c_str(), false));
    }
}

// A replacing move keeps the old file as a backup beside it until done: a
// target name that fits a folder entry is replaced whatever room it leaves for
// the backup's suffix, and only the moved file is left.
TEST_F(FileSystemTest, ReplacingMovesOfNamesUpToTheLongestAnEntryHolds)
{
    for (const size_t length : {size_t(200), size_t(248), size_t(249), size_t(254), size_t(255)})
    {
        SCOPED_TRACE(length);
        const std::string folder = Path(("n" + std::to_string(length)).c_str());
        ASSERT_TRUE(CreateDirectoryRecursive(folder.c_str()));
        const std::string source = folder + "/new";
        const std::string target = folder + "/" + std::string(length, 'x');
        WriteText(source, "new");
        WriteText(target, "old");
        FileSystemEntry from(source.c_str());
        FileSystemEntry to(target.c_str());
        ASSERT_TRUE(GetFileSystem().Move(from, to, kMoveReplaceExisting));
        EXPECT_EQ(ReadText(target), "new");
        dynamic_array<core::string> left;
        ASSERT_TRUE(GetFileSystem().Enumerate(folder.c_str(), left, kEnumerateFiles | kEnumerateDirectories));
        EXPECT_EQ(left.size(), 1u) << "only the moved file is left";
    }
}

// A replacing move replaces a file; a folder in the way is refused, as the
// memory storage refuses it, and keeps everything in it.
TEST_F(FileSystemTest, ReplacingMoveOntoAFolderKeepsTheFolder)
{
    for (const bool sourceIsFolder : {false, true})
    {
        SCOPED_TRACE(sourceIsFolder);
        if (sourceIsFolder)
        {
            ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("a").c_str()));
            WriteText(Path("a/moved"), "new");
        }
        else
            WriteText(Path("a"), "new");
        ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("d").c_str()));
        WriteText(Path("d/inside"), "kept");
        FileSystemEntry from(Path("a").c_str());
        FileSystemEntry to(Path("d").c_str());
        EXPECT_FALSE(GetFileSystem().Move(from, to, kMoveReplaceExisting));
        EXPECT_EQ(from.LastError(), kFileSystemErrorAlreadyExists);
        EXPECT_EQ(ReadText(Path("d/inside")), "kept");
        EXPECT_EQ(ReadText(Path(sourceIsFolder ? "a/moved" : "a")), "new");
        ASSERT_TRUE(GetFileSystem().Delete(Path("a").c_str(), true));
        ASSERT_TRUE(GetFileSystem().Delete(Path("d").c_str(), true));
    }
}

// A folder moved onto a file replaces it only when asked, on disk and in memory alike.
TEST_F(FileSystemTest, FolderMovedOntoAFileReplacesItOnlyWhenAsked)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/folder-onto-file").CreateAsDirectory());
    for (const std::string& root : {m_Root, std::string("mem:/folder-onto-file")})
    {
        for (const int32_t mode : {kMoveFailIfExists, kMoveReplaceExisting})
        {
            SCOPED_TRACE(testing::Message() << root << " mode " << mode);
            const std::string folder = root + "/a";
            const std::string file = root + "/f";
            ASSERT_TRUE(GetFileSystem().CreateDirectory(folder.c_str()));
            WriteText(folder + "/moved", "new");
            WriteText(file, "old");
            FileSystemEntry from(folder.c_str());
            FileSystemEntry to(file.c_str());
            const bool replaces = mode == kMoveReplaceExisting;
            EXPECT_EQ(GetFileSystem().Move(from, to, mode), replaces);
            EXPECT_EQ(from.Exists(), !replaces);
            EXPECT_EQ(to.IsDirectory(), replaces);
            EXPECT_EQ(ReadText(replaces ? file + "/moved" : file), replaces ? "new" : "old");
            ASSERT_TRUE(GetFileSystem().Delete(file.c_str(), true));
            if (!replaces)
            {
                ASSERT_TRUE(GetFileSystem().Delete(folder.c_str(), true));
            }
        }
    }
    ASSERT_TRUE(GetFileSystem().Delete("mem:/folder-onto-file", true));
}

namespace
{
// Every file and folder below `root`, relative to it: a folder ends in a
// slash, a file is followed by its text.
std::vector<std::string> TreeBelow(const std::string& root)
{
    dynamic_array<core::string> listed;
    EXPECT_TRUE(GetFileSystem().Enumerate(root.c_str(), listed, kEnumerateFiles | kEnumerateDirectories | kEnumerateRecursive));
    std::vector<std::string> tree;
    for (const core::string& path : listed)
    {
        const std::string name(path.c_str());
        const std::string below = name.substr(std::min(name.size(), root.size() + 1));
        tree.push_back(FileSystemEntry(name.c_str()).IsDirectory() ? below + "/" : below + " " + ReadText(name));
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}
}

// A replacing move whose destination is spelled through the source, or
// through a ".." of it, ends the same on disk and in memory, with nothing but
// what was moved left under the destination's name.
TEST_F(FileSystemTest, ReplacingMovesSpelledThroughTheSourceEndAlikeOnDiskAndInMemory)
{
    struct Case
    {
        const char* name;
        const char* from;
        const char* to;
        bool moved;
        std::vector<std::string> after;
    };
    const std::vector<std::string> moved = {"c/", "c/b/", "c/b/x new"};
    const std::vector<std::string> kept = {"a/", "a/b/", "a/b/x new", "c old"};
    const Case cases[] = {
        {"a folder replacing a file through its own ..", "a", "a/../c", true, moved},
        {"a folder replacing a file through two levels of it", "a", "a/b/../../c", true, moved},
        {"a folder replacing a file through a dot and its own ..", "a", "a/./../c", true, moved},
        {"a file replacing a file through its own ..", "f", "f/../c", false, {"a/", "a/b/", "a/b/x new", "c old", "f file"}},
        {"a folder replacing a file inside itself", "a", "a/b/x", false, kept},
        {"a folder replacing a file inside itself through its own ..", "a", "a/../a/b/x", false, kept},
    };
    MemoryFileSystemHandler::EnsureMounted();
    for (const std::string& root : {m_Root + "/top", std::string("mem:/through-the-source")})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << root << ": " << c.name);
            ASSERT_TRUE(FileSystemEntry(root.c_str()).CreateAsDirectory());
            ASSERT_TRUE(FileSystemEntry((root + "/a").c_str()).CreateAsDirectory());
            ASSERT_TRUE(FileSystemEntry((root + "/a/b").c_str()).CreateAsDirectory());
            WriteText(root + "/a/b/x", "new");
            WriteText(root + "/c", "old");
            if (std::string(c.from) == "f")
                WriteText(root + "/f", "file");
            FileSystemEntry from((root + "/" + c.from).c_str());
            FileSystemEntry to((root + "/" + c.to).c_str());
            EXPECT_EQ(GetFileSystem().Move(from, to, kMoveReplaceExisting), c.moved);
            EXPECT_EQ(TreeBelow(root), c.after);
            ASSERT_TRUE(GetFileSystem().Delete(root.c_str(), true));
        }
    }
}

// The same through a link to the source, on disk, where links are.
TEST_F(FileSystemTest, ReplacingMoveSpelledThroughALinkToTheSourceLeavesNoBackup)
{
    ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("a").c_str()));
    WriteText(Path("a/x"), "new");
    WriteText(Path("c"), "old");
    ASSERT_EQ(::symlink("a", Path("link").c_str()), 0);
    FileSystemEntry from(Path("a").c_str());
    FileSystemEntry to(Path("link/../c").c_str());
    EXPECT_TRUE(GetFileSystem().Move(from, to, kMoveReplaceExisting));
    EXPECT_EQ(ReadText(Path("c/x")), "new");
    EXPECT_FALSE(FileSystemEntry(Path("c.backup").c_str()).Exists());
    EXPECT_FALSE(FileSystemEntry(Path("a").c_str()).Exists());
}

// A link to a folder, moved onto a file spelled through its own "..", takes
// the file's place and leaves no backup.
TEST_F(FileSystemTest, LinkReplacingAFileThroughItsOwnDotDotLeavesNoBackup)
{
    ASSERT_TRUE(GetFileSystem().CreateDirectory(Path("d").c_str()));
    WriteText(Path("d/x"), "new");
    WriteText(Path("c"), "old");
    ASSERT_EQ(::symlink("d", Path("link").c_str()), 0);
    FileSystemEntry from(Path("link").c_str());
    FileSystemEntry to(Path("link/../c").c_str());
    EXPECT_TRUE(GetFileSystem().Move(from, to, kMoveReplaceExisting));
    char text[8] = {};
    EXPECT_EQ(::readlink(Path("c").c_str(), text, sizeof(text) - 1), 1);
    EXPECT_STREQ(text, "d");
    EXPECT_EQ(ReadText(Path("c/x")), "new");
    EXPECT_FALSE(FileSystemEntry(Path("c.backup").c_str()).Exists());
    EXPECT_FALSE(FileSystemEntry(Path("link").c_str()).Exists());
}

// A source spelled through the link it replaces ("link/../a") is found before
// the link is set aside: the move takes the link's place and leaves no backup.
TEST_F(FileSystemTest, ReplacingMoveOfASourceSpelledThroughTheDestinationLinkMovesIt)
{
    struct Case
    {
        const char* name;
        bool folder;
    };
    const Case cases[] = {
        {"a file", false},
        {"a folder", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string top = Path("top");
        ASSERT_TRUE(GetFileSystem().CreateDirectory(top.c_str()));
        ASSERT_TRUE(GetFileSystem().CreateDirectory((top + "/d").c_str()));
        WriteText(top + "/d/x", "linked");
        if (c.folder)
        {
            ASSERT_TRUE(GetFileSystem().CreateDirectory((top + "/a").c_str()));
            WriteText(top + "/a/x", "new");
        }
        else
            WriteText(top + "/a", "new");
        ASSERT_EQ(::symlink("d", (top + "/link").c_str()), 0);
        FileSystemEntry from((top + "/link/../a").c_str());
        FileSystemEntry to((top + "/link").c_str());
        EXPECT_TRUE(GetFileSystem().Move(from, to, kMoveReplaceExisting));
        struct stat status;
        ASSERT_EQ(::lstat((top + "/link").c_str(), &status), 0);
        EXPECT_EQ(S_ISDIR(status.st_mode), c.folder);
        EXPECT_EQ(ReadText(top + (c.folder ? "/link/x" : "/link")), "new");
        EXPECT_EQ(ReadText(top + "/d/x"), "linked");
        EXPECT_FALSE(FileSystemEntry((top + "/a").c_str()).Exists());
        EXPECT_FALSE(FileSystemEntry((top + "/link.backup").c_str()).Exists());
        ASSERT_TRUE(GetFileSystem().Delete(top.c_str(), true));
    }
}

namespace
{
// A mounted folder that another user locks against changes right after a
// rename puts something onto `lockedAfterOnto`.
class FolderLockingHandler : public MountedFolderHandler
{
public:
    FolderLockingHandler(std::string folder, std::string lockedAfterOnto)
        : MountedFolderHandler(folder), m_Folder(std::move(folder)), m_Onto(std::move(lockedAfterOnto))
    {
    }

protected:
    bool Rename(const char* from, const char* to, bool replace) override
    {
        const bool renamed = MountedFolderHandler::Rename(from, to, replace);
        if (renamed && m_Onto == to)
            ::chmod(m_Folder.c_str(), 0555);
        return renamed;
    }

private:
    std::string m_Folder;
    std::string m_Onto;
};
}

// A replacing move whose backup cannot be deleted has moved the file, but
// leaves the old one under a name of its own: it says so.
TEST(FileSystemMoves, ReplacingMoveThatCannotDeleteTheBackupSaysSo)
{
    const int exitCode = ExitCodeAsNobody([](const std::string& top) {
        const std::string folder = top + "/tree";
        if (::mkdir(folder.c_str(), 0755) != 0)
            return 3;
        int result = 0;
        {
            FolderLockingHandler handler(folder, folder + "/b");
            WriteText(folder + "/a", "new");
            WriteText(folder + "/b", "old");
            FileSystemEntry from((folder + "/a").c_str());
            FileSystemEntry to((folder + "/b").c_str());
            if (GetFileSystem().Move(from, to, kMoveReplaceExisting))
                result = 1;
            else if (ReadText(folder + "/b") != "new")
                result = 6;
            else if (from.LastError() != kFileSystemErrorAccessDenied)
                result = 7;
        }
        ::chmod(folder.c_str(), 0755);
        return result;
    });
    if (exitCode == -1 || exitCode == 3)
    {
        GTEST_SKIP() << "needs root to act as an unprivileged user who can reach the system's temporary folder";
    }
    EXPECT_EQ(exitCode, 0) << "1: reported done, 6: not moved, 7: another error, 2: the user could not be changed, 4: no folder, 5: the child did not end";
}

TEST_F(FileSystemTest, EnumerateListsByKindAndDepth)
{
    GetFileSystem().CreateDirectory(Path("d").c_str());
    WriteText(Path("d/inner"), "1");
    WriteText(Path("top"), "2");
    struct Case
    {
        uint32_t flags;
        size_t expected;
    };
    for (const Case& c : {Case{kEnumerateFiles, 1}, Case{kEnumerateDirectories, 1}, Case{kEnumerateFiles | kEnumerateRecursive, 2},
                          Case{kEnumerateFiles | kEnumerateDirectories | kEnumerateRecursive, 3}})
    {
        dynamic_array<core::string> found;
        ASSERT_TRUE(GetFileSystem().Enumerate(m_Root.c_str(), found, c.flags));
        EXPECT_EQ(found.size(), c.expected) << c.flags;
    }
    dynamic_array<core::string> none;
    EXPECT_FALSE(GetFileSystem().Enumerate(Path("top").c_str(), none, kEnumerateFiles));
}

// A folder the process may not read is not an empty one: listing it fails.
TEST_F(FileSystemTest, EnumerateFailsOnAFolderItCannotRead)
{
    const struct
    {
        const char* name;
        const char* locked; // below the listed folder
        uint32_t flags;
    } cases[] = {
        { "the folder itself", "", kEnumerateFiles },
        { "a folder within, listed recursively", "/sub", kEnumerateFiles | kEnumerateRecursive },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int exitCode = ExitCodeAsNobody([&c](const std::string& top) {
            const std::string tree = top + "/tree";
            const std::string locked = tree + c.locked;
            if (::mkdir(tree.c_str(), 0755) != 0 || (locked != tree && ::mkdir(locked.c_str(), 0755) != 0) ||
                ::chmod(locked.c_str(), 0300) != 0)
                return 3;
            dynamic_array<core::string> found;
            const bool listed = GetFileSystem().Enumerate(tree.c_str(), found, c.flags);
            ::chmod(locked.c_str(), 0700);
            return listed ? 1 : 0;
        });
        if (exitCode == -1 || exitCode == 3)
        {
            GTEST_SKIP() << "needs root to act as an unprivileged user who can reach the system's temporary folder";
        }
        EXPECT_EQ(exitCode, 0) << "1: listed as if empty, 2: the user could not be changed, 4: no folder, 5: the child did not end";
    }
}

TEST(FileSystemChain, MountedHandlersOwnTheirPathsNewestFirst)
{
    FileSystem& fs = GetFileSystem();
    EXPECT_TRUE(fs.IsAbsolutePath("/usr"));
    EXPECT_FALSE(fs.IsAbsolutePath("relative"));
    EXPECT_FALSE(fs.IsAbsolutePath(""));
    EXPECT_EQ(fs.ToAbsolutePath("relative").c_str()[0], '/');

    MemoryFileSystemHandler& memory = MemoryFileSystemHandler::EnsureMounted();
    EXPECT_EQ(&MemoryFileSystemHandler::EnsureMounted(), &memory);
    EXPECT_EQ(&fs.HandlerFor("mem:/x"), &memory);
    EXPECT_EQ(&fs.HandlerFor("memory/x"), &fs.LocalHandler());
    EXPECT_TRUE(fs.IsAbsolutePath("mem:/x"));
    EXPECT_STREQ(fs.ToAbsolutePath("mem:/x").c_str(), "mem:/x");

    // A later handler for the same prefix wins until removed.
    MemoryFileSystemHandler shadow("mem:/");
    fs.MountHandler(shadow);
    EXPECT_EQ(&fs.HandlerFor("mem:/x"), &shadow);
    fs.RemoveHandler(shadow);
    EXPECT_EQ(&fs.HandlerFor("mem:/x"), &memory);
}

// A handler mounted twice and removed once stayed in the chain, where paths
// still reached it once its owner had destroyed it.
TEST(FileSystemChain, AHandlerMountedTwiceIsGoneOnceRemoved)
{
    FileSystem& fs = GetFileSystem();
    auto twice = std::make_unique<MemoryFileSystemHandler>("twice:/");
    MemoryFileSystemHandler between("twice:/");
    fs.MountHandler(*twice);
    fs.MountHandler(between);
    fs.MountHandler(*twice);
    EXPECT_EQ(&fs.HandlerFor("twice:/x"), twice.get());
    fs.RemoveHandler(*twice);
    twice.reset();
    EXPECT_EQ(&fs.HandlerFor("twice:/x"), &between);
    fs.RemoveHandler(between);
    EXPECT_EQ(&fs.HandlerFor("twice:/x"), &fs.LocalHandler());
}

TEST(FileSystemChain, MemoryFilesBehaveLikeFiles)
{
    MemoryFileSystemHandler::EnsureMounted();
    FileSystemEntry folder("mem:/chain");
    ASSERT_TRUE(folder.CreateAsDirectory());
    EXPECT_FALSE(folder.CreateAsDirectory());
    EXPECT_EQ(folder.LastError(), kFileSystemErrorAlreadyExists);
    EXPECT_FALSE(FileSystemEntry("mem:/no/parent").CreateAsDirectory());

    WriteText("mem:/chain/a", "memory bytes");
    EXPECT_EQ(ReadText("mem:/chain/a"), "memory bytes");
    FileSystemEntry a("mem:/chain/a");
    EXPECT_TRUE(a.IsFile());
    EXPECT_EQ(a.Size(), 12);

    // An open file keeps its bytes when deleted.
    FileAccessor open;
    ASSERT_TRUE(open.OpenPath("mem:/chain/a", kFileOpenRead));
    FileSystemEntry b("mem:/chain/b");
    ASSERT_TRUE(GetFileSystem().Move(a, b, kMoveFailIfExists));
    EXPECT_FALSE(a.Exists());
    EXPECT_FALSE(folder.Delete(false));
    EXPECT_EQ(folder.LastError(), kFileSystemErrorNotEmpty);
    dynamic_array<core::string> found;
    ASSERT_TRUE(GetFileSystem().Enumerate("mem:/chain", found, kEnumerateFiles));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].c_str(), "mem:/chain/b");
    ASSERT_TRUE(folder.Delete(true));
    EXPECT_FALSE(b.Exists());
    char buffer[6];
    size_t read = 0;
    ASSERT_TRUE(open.Read(6, buffer, &read));
    EXPECT_EQ(std::string(buffer, read), "memory");
}

// A mode no storage knows (a caller's stray value) must neither create a file
// nor open an existing one for writing.
TEST_F(FileSystemTest, UnknownOpenModesAreRefusedByEveryStorage)
{
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(FileSystemEntry("mem:/modes").CreateAsDirectory() || FileSystemEntry("mem:/modes").IsDirectory());
    for (const std::string& folder : {Path(""), std::string("mem:/modes/")})
    {
        WriteText(folder + "kept", "kept");
        for (int32_t mode : {-1, 4, 0x7FFFFFFF})
        {
            SCOPED_TRACE(folder + " mode " + std::to_string(mode));
            FileSystemEntry missing((folder + "new").c_str());
            FileAccessor file;
            EXPECT_FALSE(file.Open(missing, mode));
            EXPECT_EQ(file.LastError(), kFileSystemErrorFailed);
            EXPECT_FALSE(FileSystemEntry((folder + "new").c_str()).Exists());

            EXPECT_FALSE(file.OpenPath((folder + "kept").c_str(), mode));
            size_t written = 0;
            EXPECT_FALSE(file.Write(4, "lost", &written));
            EXPECT_EQ(ReadText(folder + "kept"), "kept");
        }
    }
}

TEST(FileSystemChain, MemoryDirectoriesWithoutFilesAreCleanedUp)
{
    MemoryFileSystemHandler memory("mem2:/");
    GetFileSystem().MountHandler(memory);
    for (const char* folder : { "mem2:/temp", "mem2:/temp/empty", "mem2:/temp/empty/deeper", "mem2:/kept", "mem2:/kept/inner" })
        ASSERT_TRUE(FileSystemEntry(folder).CreateAsDirectory()) << folder;
    WriteText("mem2:/kept/inner/file", "x");

    memory.RemoveEmptyDirectories();
    for (const char* gone : { "mem2:/temp", "mem2:/temp/empty", "mem2:/temp/empty/deeper" })
        EXPECT_FALSE(FileSystemEntry(gone).Exists()) << gone;
    for (const char* kept : { "mem2:", "mem2:/kept", "mem2:/kept/inner", "mem2:/kept/inner/file" })
        EXPECT_TRUE(FileSystemEntry(kept).Exists()) << kept;
    GetFileSystem().RemoveHandler(memory);
}

// A folder's contents are the names below "a/", never neighbours that only
// begin like it and sort beside them ("a.b", "a-b", "a0"): deleting, listing,
// moving and clearing away "a" leave them as they are.
TEST(FileSystemChain, MemoryFolderContentsExcludeNamesThatBeginLikeIt)
{
    MemoryFileSystemHandler memory("nb:/");
    GetFileSystem().MountHandler(memory);
    const char* neighbours[] = {"nb:/a.b", "nb:/a-b", "nb:/a0", "nb:/a~", "nb:/a b"};
    const auto fill = [&] {
        ASSERT_TRUE(FileSystemEntry("nb:/a").CreateAsDirectory());
        ASSERT_TRUE(FileSystemEntry("nb:/a/sub").CreateAsDirectory());
        WriteText("nb:/a/f", "in");
        WriteText("nb:/a/sub/g", "in");
        for (const char* neighbour : neighbours)
        {
            FileSystemEntry folder(neighbour);
            ASSERT_TRUE(folder.IsDirectory() || folder.CreateAsDirectory());
            WriteText(std::string(neighbour) + "/f", "beside");
        }
    };
    const auto neighboursKept = [&] {
        for (const char* neighbour : neighbours)
        {
            EXPECT_TRUE(FileSystemEntry(neighbour).IsDirectory()) << neighbour;
            EXPECT_EQ(ReadText(std::string(neighbour) + "/f"), "beside") << neighbour;
        }
    };
    fill();
    dynamic_array<core::string> listed;
    ASSERT_TRUE(GetFileSystem().Enumerate("nb:/a", listed, kEnumerateFiles | kEnumerateDirectories));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_STREQ(listed[0].c_str(), "nb:/a/f");
    EXPECT_STREQ(listed[1].c_str(), "nb:/a/sub");
    listed.clear();
    ASSERT_TRUE(GetFileSystem().Enumerate("nb:/a", listed, kEnumerateFiles | kEnumerateRecursive));
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_FALSE(GetFileSystem().Delete("nb:/a", false));

    FileSystemEntry from("nb:/a");
    FileSystemEntry to("nb:/moved");
    ASSERT_TRUE(GetFileSystem().Move(from, to, kMoveFailIfExists));
    EXPECT_EQ(ReadText("nb:/moved/sub/g"), "in");
    EXPECT_FALSE(FileSystemEntry("nb:/a").Exists());
    neighboursKept();
    FileSystemEntry back("nb:/a");
    ASSERT_TRUE(GetFileSystem().Move(to, back, kMoveFailIfExists));

    ASSERT_TRUE(GetFileSystem().Delete("nb:/a/sub/g", false));
    ASSERT_TRUE(GetFileSystem().Delete("nb:/a/f", false));
    memory.RemoveEmptyDirectories();
    EXPECT_FALSE(FileSystemEntry("nb:/a").Exists());
    neighboursKept();

    fill();
    ASSERT_TRUE(GetFileSystem().Delete("nb:/a", true));
    EXPECT_FALSE(FileSystemEntry("nb:/a").Exists());
    EXPECT_FALSE(FileSystemEntry("nb:/a/sub/g").Exists());
    neighboursKept();
    GetFileSystem().RemoveHandler(memory);
}

// Deleting the root of a memory mount, however spelled, empties it but keeps it.
TEST(FileSystemChain, DeletingTheMemoryRootEmptiesItAndKeepsIt)
{
    MemoryFileSystemHandler memory("rd:/");
    GetFileSystem().MountHandler(memory);
    for (const char* root : {"rd:/", "rd:"})
    {
        SCOPED_TRACE(root);
        ASSERT_TRUE(FileSystemEntry("rd:/folder").CreateAsDirectory());
        WriteText("rd:/folder/a", "a");
        WriteText("rd:/b", "b");
        FileSystemEntry entry(root);
        ASSERT_TRUE(entry.Delete(true));
        EXPECT_FALSE(FileSystemEntry("rd:/folder").Exists());
        EXPECT_FALSE(FileSystemEntry("rd:/b").Exists());
        EXPECT_TRUE(FileSystemEntry(root).IsDirectory());
        WriteText("rd:/after", "after");
        EXPECT_EQ(ReadText("rd:/after"), "after");
        ASSERT_TRUE(FileSystemEntry("rd:/after").Delete(false));
    }
    GetFileSystem().RemoveHandler(memory);
}

// A folder in memory moves with everything below it, as one on disk does; a
// move into its own subtree or onto an existing folder is refused.
TEST(FileSystemChain, MemoryFoldersMoveWithEverythingBelowThem)
{
    MemoryFileSystemHandler memory("mv:/");
    GetFileSystem().MountHandler(memory);
    for (const char* folder : {"mv:/a", "mv:/a/sub", "mv:/a/empty", "mv:/taken"})
        ASSERT_TRUE(FileSystemEntry(folder).CreateAsDirectory()) << folder;
    WriteText("mv:/a/x", "x");
    WriteText("mv:/a/sub/y", "y");
    WriteText("mv:/ab", "sibling");

    struct Refused
    {
        const char* to;
        int32_t mode;
    };
    for (const Refused& c : {Refused{"mv:/a/sub/inside", kMoveReplaceExisting}, Refused{"mv:/taken", kMoveFailIfExists},
                             Refused{"mv:/missing/b", kMoveFailIfExists}})
    {
        SCOPED_TRACE(c.to);
        FileSystemEntry from("mv:/a");
        FileSystemEntry to(c.to);
        EXPECT_FALSE(GetFileSystem().Move(from, to, c.mode));
        EXPECT_EQ(ReadText("mv:/a/sub/y"), "y");
    }

    FileSystemEntry from("mv:/a");
    FileSystemEntry to("mv:/b");
    ASSERT_TRUE(GetFileSystem().Move(from, to, kMoveFailIfExists));
    EXPECT_FALSE(from.Exists());
    EXPECT_EQ(ReadText("mv:/b/x"), "x");
    EXPECT_EQ(ReadText("mv:/b/sub/y"), "y");
    EXPECT_TRUE(FileSystemEntry("mv:/b/empty").IsDirectory());
    EXPECT_FALSE(FileSystemEntry("mv:/a/sub").Exists());
    EXPECT_EQ(ReadText("mv:/ab"), "sibling") << "a name that only starts like the folder stays";
    GetFileSystem().RemoveHandler(memory);
}

// A memory file named like the temporary of an atomic write beside its target
// is someone's own file: the write neither truncates it, moves it over the
// target nor deletes it, whether it succeeds or fails, and leaves nothing else.
TEST(FileSystemChain, AtomicWritesOfMemoryFilesLeaveWhatLiesBesideTheTargetAlone)
{
    MemoryFileSystemHandler memory("aw:/");
    GetFileSystem().MountHandler(memory);
    ASSERT_TRUE(FileSystemEntry("aw:/folder").CreateAsDirectory());
    WriteText("aw:/folder/inside", "inside");
    struct Case
    {
        const char* target;
        bool written;
        std::vector<std::string> filesAfter;
    };
    const Case cases[] = {
        {"aw:/notes", true, {"aw:/notes", "aw:/notes.tmp"}},
        // A move over a folder fails.
        {"aw:/folder", false, {"aw:/folder.tmp", "aw:/notes", "aw:/notes.tmp"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.target);
        const std::string beside = std::string(c.target) + ".tmp";
        WriteText(beside, "mine");
        EXPECT_EQ(WriteFileAtomically(c.target, "fresh", 5), c.written);
        EXPECT_EQ(ReadText(beside), "mine");
        if (c.written)
        {
            EXPECT_EQ(ReadText(c.target), "fresh");
        }
        dynamic_array<core::string> found;
        ASSERT_TRUE(GetFileSystem().Enumerate("aw:/", found, kEnumerateFiles));
        std::vector<std::string> files;
        for (const core::string& file : found)
            files.emplace_back(file.c_str());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.filesAfter);
    }
    EXPECT_EQ(ReadText("aw:/folder/inside"), "inside");
    GetFileSystem().RemoveHandler(memory);
}
