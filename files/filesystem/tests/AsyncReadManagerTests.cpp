#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/utilities/FileUtilities.h"
#include "files/archives/ArchiveFileSystem.h"
#include "files/archives/ArchiveStorageConverter.h"
#include "sdk/tests/TempFolder.h"
#include "files/archives/ArchiveWriter.h"
#include "files/archives/Decompressor.h"
#include "files/filesystem/AsyncReadManager.h"
#include "files/filesystem/AtomicFileWrite.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "files/serialization/CacheReaderBase.h"

namespace
{
struct Outcome
{
    std::promise<AsyncReadStatus> done;
    std::string threadName;
    // Set as the callback starts, before any hold.
    std::promise<void> entered;
    // Holds the reading thread inside the callback until released.
    std::shared_future<void> hold;
};

void Record(AsyncReadCommand& command, AsyncReadStatus status)
{
    Outcome& outcome = *static_cast<Outcome*>(command.userData);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    outcome.threadName = name;
    outcome.entered.set_value();
    if (outcome.hold.valid())
        outcome.hold.wait();
    outcome.done.set_value(status);
}

void Prepare(AsyncReadCommand& command, Outcome& outcome, const char* path, uint64_t offset, size_t size, void* buffer)
{
    command.Reset();
    command.fileName = path;
    command.offset = offset;
    command.size = size;
    command.buffer = buffer;
    command.callback = &Record;
    command.userData = &outcome;
}

AsyncReadStatus Wait(Outcome& outcome)
{
    std::future<AsyncReadStatus> future = outcome.done.get_future();
    // A hang guard only.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return kAsyncReadIdle;
    return future.get();
}

// The first `size` bytes of `path` as the manager reads them, or the status it failed with.
std::string ReadThrough(AsyncReadManager& manager, const char* path, size_t size)
{
    std::string bytes(size, '\0');
    AsyncReadCommand command;
    Outcome outcome;
    Prepare(command, outcome, path, 0, size, bytes.data());
    manager.Request(command);
    const AsyncReadStatus status = Wait(outcome);
    return status == kAsyncReadComplete ? bytes : "status " + std::to_string(status);
}

bool WriteText(const char* path, const char* text)
{
    FileAccessor file;
    size_t written = 0;
    return file.OpenPath(path, kFileOpenWrite) && file.Write(std::strlen(text), text, &written) && written == std::strlen(text);
}

// An archive whose one node "node" holds the text.
struct OneNodeArchive
{
    explicit OneNodeArchive(const char* text)
    {
        ArchiveWriter writer;
        EXPECT_TRUE(writer.AddNode("node", text, std::strlen(text), 0));
        EXPECT_TRUE(writer.WriteToMemory(kCompressionNone, 4096, bytes));
        source = std::make_unique<MemoryCacheReader>(bytes.data(), bytes.size());
        EXPECT_EQ(reader.Initialize(*source, 0), ArchiveStorageReader::kOk);
    }

    dynamic_array<uint8_t> bytes;
    std::unique_ptr<MemoryCacheReader> source;
    ArchiveStorageReader reader;
};

// A folder inside `parent` holding a file no delete can remove: the file is
// made immutable, or, where the storage or the user cannot, the folder
// read-only (which binds all but the superuser). `held` says whether either took.
struct PinnedInside
{
    explicit PinnedInside(const std::string& parent) : folder(parent + "/pinned"), file(folder + "/file")
    {
        if (::mkdir(folder.c_str(), 0755) != 0)
            return;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        int flags = 0;
        immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        ::close(fd);
        held = immutable || (::geteuid() != 0 && ::chmod(folder.c_str(), 0555) == 0);
    }
    ~PinnedInside() { Remove(); }

    void Remove()
    {
        if (immutable)
        {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
            {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0)
                ::close(fd);
        }
        ::chmod(folder.c_str(), 0755);
        ::unlink(file.c_str());
        ::rmdir(folder.c_str());
        immutable = held = false;
    }

    const std::string folder;
    const std::string file;
    bool immutable = false;
    bool held = false;
};

// Takes a handler out of the file system however the test ends; it need not be in.
struct RemovedAtEnd
{
    ~RemovedAtEnd() { GetFileSystem().RemoveHandler(handler); }
    FileSystemHandler& handler;
};
}

TEST(AsyncReadManager, ReadsOnItsThreadAndReportsEachOutcome)
{
    StartAsyncReadManager();
    AsyncReadManager& manager = *GetAsyncReadManager();
    MemoryFileSystemHandler::EnsureMounted();
    {
        FileAccessor file;
        ASSERT_TRUE(file.OpenPath("mem:/async.bin", kFileOpenWrite));
        size_t written = 0;
        ASSERT_TRUE(file.Write(10, "0123456789", &written));
    }

    char buffer[16] = {};
    struct Case
    {
        const char* what;
        std::string_view path;
        uint64_t offset;
        size_t size;
        AsyncReadStatus expected;
        size_t expectedBytes;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"complete", "mem:/async.bin", 2, 4, kAsyncReadComplete, 4},
        {"past the end", "mem:/async.bin", 8, 6, kAsyncReadTruncated, 2},
        {"missing file", "mem:/missing.bin", 0, 1, kAsyncReadFailed, 0},
        // Cut at the NUL, the name would read a file it does not name.
        {"a NUL inside the name", "mem:/async.bin\0.txt"sv, 0, 1, kAsyncReadFailed, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        AsyncReadCommand command;
        Outcome outcome;
        Prepare(command, outcome, "", c.offset, c.size, buffer);
        command.fileName = core::string_ref(c.path);
        manager.Request(command);
        EXPECT_EQ(Wait(outcome), c.expected);
        EXPECT_EQ(command.status, c.expected);
        EXPECT_EQ(command.bytesRead, c.expectedBytes);
        // Linux keeps 15 characters of a thread name.
        EXPECT_EQ(outcome.threadName, std::string("Loading.AsyncRead").substr(0, 15));
    }
    EXPECT_EQ(std::memcmp(buffer, "89", 2), 0);

    char sync[3] = {};
    EXPECT_TRUE(manager.SyncRequest("mem:/async.bin", sync, 3, 7));
    EXPECT_EQ(std::memcmp(sync, "789", 3), 0);
    EXPECT_FALSE(manager.SyncRequest("mem:/async.bin", sync, 3, 8));
    StopAsyncReadManager();
    EXPECT_EQ(GetAsyncReadManager(), nullptr);
}

// A caller without a callback polls the status from its own thread; once it
// leaves "in progress" the bytes and their count are there.
TEST(AsyncReadManager, PolledStatusPublishesTheBytesRead)
{
    StartAsyncReadManager();
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(WriteFileAtomically("mem:/polled.bin", "polled bytes", 12));
    char buffer[12] = {};
    AsyncReadCommand command;
    command.fileName = "mem:/polled.bin";
    command.size = sizeof(buffer);
    command.buffer = buffer;
    GetAsyncReadManager()->Request(command);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (command.status.load(std::memory_order_acquire) == kAsyncReadInProgress && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    EXPECT_EQ(command.status.load(std::memory_order_acquire), kAsyncReadComplete);
    EXPECT_EQ(command.bytesRead, sizeof(buffer));
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), "polled bytes");
    StopAsyncReadManager();
}

// A caller without a callback may free its command as soon as the status
// leaves "in progress": the reading thread must not touch it after that
// (ThreadSanitizer sees the read of a freed command).
TEST(AsyncReadManager, PolledCommandsMayGoOnceDone)
{
    StartAsyncReadManager();
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(WriteFileAtomically("mem:/freed.bin", "freed", 5));
    char buffer[5] = {};
    for (int i = 0; i < 200; ++i)
    {
        auto command = std::make_unique<AsyncReadCommand>();
        command->fileName = "mem:/freed.bin";
        command->size = sizeof(buffer);
        command->buffer = buffer;
        GetAsyncReadManager()->Request(*command);
        while (command->status.load(std::memory_order_acquire) == kAsyncReadInProgress)
            ;
        ASSERT_EQ(command->status.load(std::memory_order_acquire), kAsyncReadComplete);
        command.reset();
    }
    StopAsyncReadManager();
}

TEST(AsyncReadManager, QueuedRequestsCanBeCancelled)
{
    StartAsyncReadManager();
    AsyncReadManager& manager = *GetAsyncReadManager();
    MemoryFileSystemHandler::EnsureMounted();
    {
        FileAccessor file;
        ASSERT_TRUE(file.OpenPath("mem:/cancel.bin", kFileOpenWrite));
        size_t written = 0;
        ASSERT_TRUE(file.Write(4, "abcd", &written));
    }
    char buffer[4];
    std::promise<void> release;
    AsyncReadCommand first, second;
    Outcome firstOutcome, secondOutcome;
    firstOutcome.hold = release.get_future().share();
    Prepare(first, firstOutcome, "mem:/cancel.bin", 0, 4, buffer);
    Prepare(second, secondOutcome, "mem:/cancel.bin", 0, 4, buffer);
    manager.Request(first);
    manager.Request(second);
    // The first holds the thread in its callback, so the second is still queued;
    // its cancellation is reported on the reading thread, like every outcome.
    EXPECT_TRUE(manager.Cancel(second));
    EXPECT_FALSE(manager.Cancel(second)) << "a command is cancelled once";
    release.set_value();
    EXPECT_EQ(Wait(firstOutcome), kAsyncReadComplete);
    EXPECT_EQ(Wait(secondOutcome), kAsyncReadCancelled);
    EXPECT_EQ(secondOutcome.threadName, std::string("Loading.AsyncRead").substr(0, 15));
    EXPECT_EQ(second.status.load(std::memory_order_acquire), kAsyncReadCancelled);
    EXPECT_EQ(second.bytesRead, 0u);
    EXPECT_FALSE(manager.Cancel(second));
    manager.CloseFile("mem:/cancel.bin");
    StopAsyncReadManager();
}

// A command requested again while its cancellation is still queued: the
// cancellation is reported, yet the status a poller reads stays the new
// request's until that has read.
TEST(AsyncReadManager, ARequestAgainWhileItsCancelIsQueuedStillReads)
{
    StartAsyncReadManager();
    AsyncReadManager& manager = *GetAsyncReadManager();
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(WriteFileAtomically("mem:/again.bin", "again", 5));
    char held[5] = {};
    std::promise<void> releaseFirst, releaseBlocker;
    AsyncReadCommand first, blocker;
    Outcome firstOutcome, blockerOutcome;
    firstOutcome.hold = releaseFirst.get_future().share();
    blockerOutcome.hold = releaseBlocker.get_future().share();
    Prepare(first, firstOutcome, "mem:/again.bin", 0, sizeof(held), held);
    Prepare(blocker, blockerOutcome, "mem:/again.bin", 0, sizeof(held), held);

    char buffer[5] = {};
    AsyncReadCommand polled;
    polled.fileName = "mem:/again.bin";
    polled.size = sizeof(buffer);
    polled.buffer = buffer;
    manager.Request(first);
    manager.Request(polled);
    manager.Request(blocker);
    ASSERT_TRUE(manager.Cancel(polled));
    manager.Request(polled);
    // The queue is now: the cancellation, the blocker, the new request.
    releaseFirst.set_value();
    EXPECT_EQ(Wait(firstOutcome), kAsyncReadComplete);
    // Once the blocker holds the thread, the cancellation has been reported.
    EXPECT_EQ(blockerOutcome.entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(polled.status.load(std::memory_order_acquire), kAsyncReadInProgress)
        << "a poller would take the command for done and may free it";
    releaseBlocker.set_value();
    EXPECT_EQ(Wait(blockerOutcome), kAsyncReadComplete);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (polled.status.load(std::memory_order_acquire) == kAsyncReadInProgress && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    EXPECT_EQ(polled.status.load(std::memory_order_acquire), kAsyncReadComplete);
    EXPECT_EQ(polled.bytesRead, sizeof(buffer));
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), "again");
    StopAsyncReadManager();
}

// A command cancelled, requested again and cancelled again before the reading
// thread reaches either cancellation: each is reported, the later one first,
// and the status says cancelled only at the last, or a poller could free the
// command while the other still waits in the queue.
TEST(AsyncReadManager, TwoQueuedCancelsOfOneCommandMarkItCancelledAtTheLast)
{
    StartAsyncReadManager();
    AsyncReadManager& manager = *GetAsyncReadManager();
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(WriteFileAtomically("mem:/twice.bin", "twice", 5));
    char held[5] = {};
    std::promise<void> release;
    AsyncReadCommand first;
    Outcome firstOutcome;
    firstOutcome.hold = release.get_future().share();
    Prepare(first, firstOutcome, "mem:/twice.bin", 0, sizeof(held), held);

    struct Seen
    {
        // The status each report found in the command.
        std::vector<int32_t> statuses;
        std::atomic<int> calls{0};
    } seen;
    char buffer[5] = {};
    AsyncReadCommand twice;
    twice.fileName = "mem:/twice.bin";
    twice.size = sizeof(buffer);
    twice.buffer = buffer;
    twice.userData = &seen;
    twice.callback = [](AsyncReadCommand& command, AsyncReadStatus status) {
        Seen& reports = *static_cast<Seen*>(command.userData);
        EXPECT_EQ(status, kAsyncReadCancelled);
        reports.statuses.push_back(command.status.load(std::memory_order_acquire));
        reports.calls.fetch_add(1, std::memory_order_release);
    };
    manager.Request(first);
    // The reading thread holds in the first read, or it could report the first
    // cancellation before the second request and rightly mark it cancelled.
    ASSERT_EQ(firstOutcome.entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    manager.Request(twice);
    ASSERT_TRUE(manager.Cancel(twice));
    manager.Request(twice);
    ASSERT_TRUE(manager.Cancel(twice));
    release.set_value();
    EXPECT_EQ(Wait(firstOutcome), kAsyncReadComplete);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.calls.load(std::memory_order_acquire) < 2 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    EXPECT_EQ(seen.statuses, (std::vector<int32_t>{kAsyncReadInProgress, kAsyncReadCancelled}));
    EXPECT_EQ(twice.status.load(std::memory_order_acquire), kAsyncReadCancelled);
    StopAsyncReadManager();
}

// Between two reads of a path the file it names is replaced: the second read
// gives what a file opened now holds, not the one the manager opened for the first.
TEST(AsyncReadManager, ReadsGiveTheFileThePathNamesNow)
{
    StartAsyncReadManager();
    AsyncReadManager& manager = *GetAsyncReadManager();
    MemoryFileSystemHandler::EnsureMounted();
    ArchiveFileSystem archives;
    OneNodeArchive first("before"), second("after!");
    MemoryFileSystemHandler shadow("mem:/shadowed");
    const RemovedAtEnd archivesOut{archives}, shadowOut{shadow};
    GetFileSystem().MountHandler(archives);
    ASSERT_TRUE(GetFileSystem().CreateDirectory("mem:/shadowed") || FileSystemEntry("mem:/shadowed").IsDirectory());
    const TempFolder scratch;
    const std::string folder = scratch.path();
    const std::string localAtomic = folder + "/atomic.bin", localTarget = folder + "/target.bin", localMoved = folder + "/moved.bin",
                      localArchive = folder + "/converted.bin", utilityTarget = folder + "/utility-target.bin",
                      utilityMoved = folder + "/utility-moved.bin", utilityDeleted = folder + "/utility-deleted.bin",
                      utilityDeletedAt = folder + "/utility-deleted-at.bin", partlyDeleted = folder + "/partly-deleted",
                      partlyDeletedAt = folder + "/partly-deleted-at", partlyDeletedFile = partlyDeleted + "/data.bin",
                      partlyDeletedAtFile = partlyDeletedAt + "/data.bin", partlyDeletedEntry = folder + "/partly-deleted-entry",
                      partlyDeletedEntryFile = partlyDeletedEntry + "/data.bin";
    // A recursive delete that fails below a folder has still removed the file beside what stayed.
    ASSERT_TRUE(CreateDirectory(partlyDeleted.c_str()) && CreateDirectory(partlyDeletedAt.c_str()) &&
                CreateDirectory(partlyDeletedEntry.c_str()));
    // Every delete removes trees past the path limit; a pinned file stops it.
    PinnedInside stays(partlyDeleted), staysAt(partlyDeletedAt), staysEntry(partlyDeletedEntry);
    // Where nothing can pin a file, the delete goes whole and the folder is made again.
    const auto writtenAnewAfterDelete = [](bool deleted, const PinnedInside& pinned, const std::string& folder, const std::string& file) {
        return deleted == !pinned.held && !PathExists(file.c_str()) && (!deleted || CreateDirectory(folder.c_str())) &&
               WriteText(file.c_str(), "after!");
    };

    struct Case
    {
        const char* what;
        const char* path;
        std::function<bool()> replace;
        std::function<void()> cleanUp;
    };
    const Case cases[] = {
        {"memory file deleted and written anew", "mem:/replaced.bin",
         [] { return GetFileSystem().Delete("mem:/replaced.bin", false) && WriteText("mem:/replaced.bin", "after!"); }, [] {}},
        {"memory file written atomically", "mem:/atomic.bin", [] { return WriteFileAtomically("mem:/atomic.bin", "after!", 6); }, [] {}},
        {"memory file moved over", "mem:/target.bin",
         [] {
             FileSystemEntry from("mem:/moved.bin"), to("mem:/target.bin");
             return WriteText("mem:/moved.bin", "after!") && GetFileSystem().Move(from, to, kMoveReplaceExisting);
         },
         [] {}},
        {"local file written atomically", localAtomic.c_str(), [&] { return WriteFileAtomically(localAtomic.c_str(), "after!", 6); }, [] {}},
        {"local file moved over", localTarget.c_str(),
         [&] {
             FileSystemEntry from(localMoved.c_str()), to(localTarget.c_str());
             return WriteText(localMoved.c_str(), "after!") && GetFileSystem().Move(from, to, kMoveReplaceExisting);
         },
         [] {}},
        {"local file moved over by the file utilities", utilityTarget.c_str(),
         [&] { return WriteText(utilityMoved.c_str(), "after!") && MoveFileOrDirectory(utilityMoved.c_str(), utilityTarget.c_str()); },
         [] {}},
        {"local file deleted by the file utilities and written anew", utilityDeleted.c_str(),
         [&] { return DeleteFileOrDirectory(utilityDeleted.c_str()) && WriteText(utilityDeleted.c_str(), "after!"); }, [] {}},
        {"local file deleted at its path and written anew", utilityDeletedAt.c_str(),
         [&] { return DeleteAtPath(utilityDeletedAt.c_str(), false) && WriteText(utilityDeletedAt.c_str(), "after!"); }, [] {}},
        {"local folder deleted in part by the file utilities and its file written anew", partlyDeletedFile.c_str(),
         [&] { return writtenAnewAfterDelete(DeleteFileOrDirectory(partlyDeleted.c_str()), stays, partlyDeleted, partlyDeletedFile); },
         [&] { stays.Remove(); }},
        {"local folder deleted in part at its path and its file written anew", partlyDeletedAtFile.c_str(),
         [&] { return writtenAnewAfterDelete(DeleteAtPath(partlyDeletedAt.c_str(), true), staysAt, partlyDeletedAt, partlyDeletedAtFile); },
         [&] { staysAt.Remove(); }},
        {"local folder deleted in part through the file system and its file written anew", partlyDeletedEntryFile.c_str(),
         [&] {
             return writtenAnewAfterDelete(GetFileSystem().Delete(partlyDeletedEntry.c_str(), true), staysEntry, partlyDeletedEntry,
                                           partlyDeletedEntryFile);
         },
         [&] { staysEntry.Remove(); }},
        {"local file replaced by a converted archive", localArchive.c_str(),
         [&] {
             ArchiveStorageConverter converter;
             return converter.Feed(second.bytes.data(), second.bytes.size()) == 0 &&
                    WriteArchiveFile(converter, localArchive.c_str(), kCompressionNone, 64 * 1024);
         },
         [] {}},
        {"archive unmounted and another mounted in its place", "archive:/swap/node",
         [&] { return archives.UnmountArchive("swap") && archives.MountArchive("swap", second.reader); },
         [&] { archives.UnmountArchive("swap"); }},
        {"handler mounted over the path", "mem:/shadowed/file.bin",
         [&] {
             GetFileSystem().MountHandler(shadow);
             return WriteText("mem:/shadowed/file.bin", "after!");
         },
         [&] { GetFileSystem().RemoveHandler(shadow); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const bool archived = std::strncmp(c.path, "archive:", 8) == 0;
        ASSERT_TRUE(archived ? archives.MountArchive("swap", first.reader) : WriteText(c.path, "before"));
        EXPECT_EQ(ReadThrough(manager, c.path, 6), "before");
        ASSERT_TRUE(c.replace());
        char now[6] = {};
        ASSERT_TRUE(manager.SyncRequest(c.path, now, sizeof(now), 0)) << "a file opened now";
        ASSERT_NE(std::string(now, sizeof(now)), "before");
        EXPECT_EQ(ReadThrough(manager, c.path, 6), std::string(now, sizeof(now)));
        c.cleanUp();
    }
    StopAsyncReadManager();
}

// A file closed by another spelling of its path than it was read by is closed
// all the same: a later read opens what the path names then, here a file put
// in its place behind the file system's back.
TEST(AsyncReadManager, FilesCloseByAnySpellingOfTheirPath)
{
    StartAsyncReadManager();
    AsyncReadManager& manager = *GetAsyncReadManager();
    const TempFolder scratch;
    struct Case
    {
        const char* read;
        const char* closed;
    };
    const Case cases[] = {
        {"//a.bin", "/a.bin"},
        {"/b.bin", "//b.bin"},
        {"///c.bin", "//c.bin"},
        {"/d.bin", "/d.bin"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.read << " closed as " << c.closed);
        const std::string read = scratch.path() + c.read, closed = scratch.path() + c.closed, beside = scratch.path() + "/beside.bin";
        ASSERT_TRUE(WriteText(read.c_str(), "before"));
        EXPECT_EQ(ReadThrough(manager, read.c_str(), 6), "before");
        manager.CloseFile(closed.c_str());
        ASSERT_TRUE(WriteText(beside.c_str(), "after!"));
        ASSERT_EQ(::rename(beside.c_str(), read.c_str()), 0);
        EXPECT_EQ(ReadThrough(manager, read.c_str(), 6), "after!");
    }
    StopAsyncReadManager();
}

// A handler may be destroyed as soon as it is out of the file system, though
// the manager read through it: no file of it stays open in the manager
// (AddressSanitizer sees a close through the freed handler).
TEST(AsyncReadManager, AHandlerMayGoOnceRemoved)
{
    StartAsyncReadManager();
    AsyncReadManager& manager = *GetAsyncReadManager();
    auto handler = std::make_unique<MemoryFileSystemHandler>("gone:/");
    GetFileSystem().MountHandler(*handler);
    ASSERT_TRUE(WriteText("gone:/file.bin", "inside"));
    EXPECT_EQ(ReadThrough(manager, "gone:/file.bin", 6), "inside");
    GetFileSystem().RemoveHandler(*handler);
    handler.reset();
    // The path is the local disk's now, which has no such file.
    EXPECT_EQ(ReadThrough(manager, "gone:/file.bin", 6), "status " + std::to_string(kAsyncReadFailed));
    StopAsyncReadManager();
}

// Files are replaced on another thread while the manager reads them: it drops
// its open files there, never under a read (ThreadSanitizer sees a race on them).
TEST(AsyncReadManager, FilesReplacedWhileReadsRun)
{
    StartAsyncReadManager();
    AsyncReadManager& manager = *GetAsyncReadManager();
    MemoryFileSystemHandler::EnsureMounted();
    ASSERT_TRUE(WriteText("mem:/busy.bin", "steady"));
    std::atomic<bool> reading{true};
    std::thread writer([&] {
        while (reading.load())
            WriteFileAtomically("mem:/busy.bin", "steady", 6);
    });
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(ReadThrough(manager, "mem:/busy.bin", 6), "steady") << "read " << i;
    reading = false;
    writer.join();
    StopAsyncReadManager();
}
