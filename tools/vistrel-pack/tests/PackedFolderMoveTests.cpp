#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vistrel-pack/tests/PackTestSupport.h"
#include "tools/vistrel-pack/tests/SystemCallWatch.h"

namespace
{
    namespace fs = std::filesystem;

    const char* const kDescription = R"({"scenes":[{"name":"Main","objects":[{"name":"a"}]}]})";

    // A rename's two paths, whichever call the C library makes of it.
    std::optional<std::pair<std::string, std::string>> RenamedPaths(const WatchedCall& call)
    {
        if (call.number == SYS_rename)
            return std::make_pair(WatchedText(call.arguments[0]), WatchedText(call.arguments[1]));
        if (call.number == SYS_renameat || call.number == SYS_renameat2)
            return std::make_pair(WatchedText(call.arguments[1]), WatchedText(call.arguments[3]));
        return std::nullopt;
    }

    std::string FileOfDescriptor(uint64_t descriptor)
    {
        std::error_code failure;
        return fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor), failure).string();
    }

    // The path a status call follows links of, if it is one.
    std::optional<std::string> StatusPath(const WatchedCall& call)
    {
        if (call.number == SYS_stat)
            return WatchedText(call.arguments[0]);
        if (call.number == SYS_newfstatat && (call.arguments[3] & (AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH)) == 0)
            return WatchedText(call.arguments[1]);
        return std::nullopt;
    }
}

// A move into place that fails, whether the old folder could not be set aside
// or the new one could not take its place, is reported as an error with the
// old folder as it was, even when the folder cannot be looked at afterwards.
TEST(VistrelPack, AFailedMoveIntoPlaceIsReportedAndKeepsTheFolderPackedBefore)
{
    const fs::path root = Scratch("move");
    fs::create_directories(root);
    const std::string report = InChildProcess([&]() -> std::string {
        const struct
        {
            const char* name;
            // Which rename fails: the old folder's, or the new one's.
            bool oldFolderFails;
            // Whether the folder cannot be looked at once that rename failed.
            bool lookingFails;
        } cases[] = {
            { "old-folder-stays", true, false },
            { "old-folder-stays-unseen", true, true },
            { "new-folder-refused", false, false },
            { "new-folder-refused-unseen", false, true },
        };
        for (const auto& test : cases)
        {
            if (!Pack(kDescription, root / test.name).empty())
                return std::string(test.name) + ": the sound description did not pack";
        }
        std::mutex mutex;
        std::string failing;
        std::string unseen;
        bool lookingFails = false;
        bool renameFailed = false;
        const bool watched = WatchSystemCalls({ SYS_rename, SYS_renameat, SYS_renameat2, SYS_stat, SYS_newfstatat }, [&](const WatchedCall& call) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (const auto renamed = RenamedPaths(call))
            {
                if (!failing.empty() && renamed->first == failing)
                {
                    renameFailed = true;
                    return EXDEV;
                }
            }
            else if (const auto looked = StatusPath(call); looked && renameFailed && lookingFails && *looked == unseen)
                return EACCES;
            return 0;
        });
        if (!watched)
            return std::string("the watch could not be set up: ") + std::strerror(errno);
        std::string mismatches;
        for (const auto& test : cases)
        {
            const fs::path folder = root / test.name;
            const std::map<std::string, std::string> before = FolderContents(folder);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                failing = test.oldFolderFails ? folder.string() : folder.string() + ".partial";
                unseen = folder.string();
                lookingFails = test.lookingFails;
                renameFailed = false;
            }
            const std::string error = Pack(kDescription, folder);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                failing.clear();
                lookingFails = false;
            }
            if (error != "cannot move the packed folder to " + folder.string() + ": " + std::strerror(EXDEV))
                mismatches += std::string(test.name) + ": got \"" + error + "\"; ";
            if (!fs::is_directory(folder) || FolderContents(folder) != before)
                mismatches += std::string(test.name) + ": the folder packed before changed; ";
            if (fs::exists(fs::symlink_status(folder.string() + ".partial")) || fs::exists(fs::symlink_status(folder.string() + ".previous")))
                mismatches += std::string(test.name) + ": files left beside the folder; ";
        }
        return mismatches;
    });
    EXPECT_EQ(report, "");
}

// A pack that says it is done survives a crash or a power loss right after:
// every file of the new folder and the folder's own list of them reach the
// disk before it moves into place, and the move itself after it.
TEST(VistrelPack, EveryPackedFileAndTheMoveAreFlushedToDisk)
{
    const fs::path root = Scratch("flushed");
    fs::create_directories(root);
    const fs::path folder = root / "Data";
    const std::string staging = folder.string() + ".partial";
    const std::string report = InChildProcess([&]() -> std::string {
        // In order: a flush of `path` (no `to`), or a move of `path` to `to`.
        struct Event
        {
            std::string path;
            std::string to;
        };
        std::mutex mutex;
        std::vector<Event> events;
        const bool watched = WatchSystemCalls({ SYS_fsync, SYS_fdatasync, SYS_rename, SYS_renameat, SYS_renameat2 }, [&](const WatchedCall& call) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (const auto renamed = RenamedPaths(call))
                events.push_back({ renamed->first, renamed->second });
            else
                events.push_back({ FileOfDescriptor(call.arguments[0]), "" });
            return 0;
        });
        if (!watched)
            return std::string("the watch could not be set up: ") + std::strerror(errno);
        const std::string error = Pack(kDescription, folder);
        if (!error.empty())
            return error;
        const std::lock_guard<std::mutex> lock(mutex);
        const auto moveIn =
            std::find_if(events.begin(), events.end(), [&](const Event& event) { return event.path == staging && event.to == folder.string(); });
        if (moveIn == events.end())
            return std::string("the folder was not moved into place");
        // Flushed before the move, under the name it had then.
        std::map<std::string, bool> flushed;
        for (auto event = events.begin(); event != moveIn; ++event)
        {
            if (event->to.empty())
                flushed[event->path] = true;
            else if (flushed[event->path])
                flushed[event->to] = true;
        }
        std::string missing;
        for (const auto& [name, bytes] : FolderContents(folder))
        {
            if (!flushed[staging + "/" + name])
                missing += name + " was not flushed; ";
        }
        if (!flushed[staging])
            missing += "the folder's list of files was not flushed; ";
        if (std::none_of(moveIn, events.end(), [&](const Event& event) { return event.to.empty() && event.path == root.string(); }))
            missing += "the move was not flushed; ";
        return missing;
    });
    EXPECT_EQ(report, "");
}

// A pack killed outright (no handler runs) leaves its unfinished folder beside
// the data folder: once it held a finished "boot.config" and no packed data yet,
// so every later pack refused it as someone else's folder. Whichever file the
// kill stops it at, the next pack replaces what was left.
TEST(VistrelPack, APackKilledWhileWritingLeavesNothingTheNextPackRefuses)
{
    const fs::path root = Scratch("killed");
    fs::create_directories(root);
    // The pack is killed as it creates its n-th file in the unfinished folder.
    for (const int killedAt : { 1, 2, 3, 4, 5 })
    {
        SCOPED_TRACE(killedAt);
        const fs::path folder = root / ("Data" + std::to_string(killedAt));
        const std::string staging = folder.string() + ".partial/";
        const std::string killed = InChildProcess([&]() -> std::string {
            std::mutex mutex;
            int created = 0;
            const bool watched = WatchSystemCalls({ SYS_open, SYS_openat }, [&](const WatchedCall& call) {
                const bool at = call.number == SYS_openat;
                if ((call.arguments[at ? 2 : 1] & O_CREAT) == 0 || WatchedText(call.arguments[at ? 1 : 0]).rfind(staging, 0) != 0)
                    return 0;
                const std::lock_guard<std::mutex> lock(mutex);
                if (++created == killedAt)
                    kill(getpid(), SIGKILL);
                return 0;
            });
            if (!watched)
                return std::string("the watch could not be set up: ") + std::strerror(errno);
            return "not killed: " + Pack(kDescription, folder);
        });
        EXPECT_NE(killed.find("[child ended with status " + std::to_string(SIGKILL) + "]"), std::string::npos) << killed;
        EXPECT_EQ(PackInChild(kDescription, folder), "");
        EXPECT_TRUE(fs::exists(folder / "globalgamemanagers"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder.string() + ".partial")));
    }
}

namespace
{
    // The path a removal takes away, whichever call the C library makes of it.
    std::string RemovedPath(const WatchedCall& call)
    {
        if (call.number != SYS_unlinkat)
            return WatchedText(call.arguments[0]);
        const std::string name = WatchedText(call.arguments[1]);
        return name.rfind('/', 0) == 0 || static_cast<int>(call.arguments[0]) == AT_FDCWD ? name : FileOfDescriptor(call.arguments[0]) + "/" + name;
    }
}

// A folder a pack removes, the old one set aside once the new one is in place
// or an unfinished one a stopped run left, goes file by file. A pack killed as
// soon as the file that marks it as a pack's own is gone leaves what remains a
// folder the next pack still recognises and replaces, whatever order the
// folder lists its files in. A folder in memory lists its newest file first,
// so there the files made before the marking one remain.
TEST(VistrelPack, APackKilledWhileRemovingAnOldFolderLeavesNothingTheNextPackRefuses)
{
    const struct
    {
        const char* folder;
        const char* marking;
    } cases[] = {
        { "Data", "globalgamemanagers" },
        { "Data.partial", ".vistrel-pack-unfinished" },
    };
    std::error_code failure;
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.folder);
        char memoryTemplate[] = "/dev/shm/vistrel-pack-XXXXXX";
        const char* inMemory = fs::is_directory("/dev/shm", failure) ? mkdtemp(memoryTemplate) : nullptr;
        const fs::path root = inMemory != nullptr ? fs::canonical(inMemory) : Scratch("killed-removing");
        fs::create_directories(root / test.folder);
        for (const char* name : { "boot.config", "level0", "level1", test.marking, "globalgamemanagers.assets", "level2" })
            std::ofstream(root / test.folder / name) << "old";
        const fs::path folder = root / "Data";
        // The old folder is set aside before it goes.
        const std::string marking = (root / (test.folder == std::string("Data") ? "Data.previous" : test.folder) / test.marking).string();
        const std::string killed = InChildProcess([&]() -> std::string {
            std::mutex mutex;
            bool markingRemoved = false;
            const bool watched = WatchSystemCalls({ SYS_unlink, SYS_unlinkat, SYS_rmdir }, [&](const WatchedCall& call) {
                const std::lock_guard<std::mutex> lock(mutex);
                const std::string removed = RemovedPath(call);
                if (markingRemoved)
                    kill(getpid(), SIGKILL);
                markingRemoved = removed == marking;
                return 0;
            });
            if (!watched)
                return std::string("the watch could not be set up: ") + std::strerror(errno);
            return "not killed: " + Pack(kDescription, folder);
        });
        EXPECT_NE(killed.find("[child ended with status " + std::to_string(SIGKILL) + "]"), std::string::npos) << killed;
        EXPECT_EQ(PackInChild(kDescription, folder), "");
        EXPECT_NE(ReadFile(folder / "level0"), "old");
        std::string beside;
        for (const fs::directory_entry& entry : fs::directory_iterator(root, failure))
            beside += entry.path().filename() == "Data" ? "" : entry.path().filename().string() + " ";
        EXPECT_EQ(beside, "");
        if (inMemory != nullptr)
            fs::remove_all(root, failure);
    }
}

// A folder whose listing fails part-way, after its first entries were read, is
// reported as not listed: neither the check of an old folder before it is
// replaced nor the removal of one ends the packer.
TEST(VistrelPack, AListingThatFailsPartWayIsReportedAndNeverEndsThePacker)
{
    const struct
    {
        const char* name;
        bool packing;
        const char* expected;
    } cases[] = {
        { "replacing", true, "cannot list " },
        { "removing", false, "returned" },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        const fs::path root = Scratch(std::string("listing-fails-") + test.name);
        const fs::path folder = root / "Data";
        fs::create_directories(folder);
        for (const char* name : { "boot.config", "globalgamemanagers", "globalgamemanagers.assets", "level0" })
            std::ofstream(folder / name) << "old";
        const std::string report = InChildProcess([&]() -> std::string {
            std::string error;
            if (test.packing && !StartPackingEngine(error))
                return error;
            // A folder of the root read from before, as a walk past its first entries reads it, fails to read.
            const bool watched = WatchSystemCalls({ SYS_getdents64 }, [&](const WatchedCall& call) {
                if (FileOfDescriptor(call.arguments[0]).rfind(root.string(), 0) != 0)
                    return 0;
                std::ifstream information("/proc/self/fdinfo/" + std::to_string(call.arguments[0]));
                std::string field;
                long long position = 0;
                information >> field >> position;
                return field == "pos:" && position == 0 ? 0 : EIO;
            });
            if (!watched)
                return std::string("the watch could not be set up: ") + std::strerror(errno);
            // The packer's own main has nothing to catch with.
            try
            {
                if (test.packing)
                    return Pack(kDescription, folder);
                RemovePackedFolder(folder);
                return "returned";
            }
            catch (const std::exception& thrown)
            {
                return std::string("ended by ") + thrown.what();
            }
        });
        EXPECT_NE(report.find(test.expected), std::string::npos) << report;
        EXPECT_EQ(report.find("[child ended"), std::string::npos) << report;
    }
}

// A removal whose listing fails part-way stops before the files that mark the
// folder as a pack's own: the ones it never listed stay in a folder the next
// pack still replaces. The marking file lies amid more files than one read of
// the folder returns, so that, in the order a folder in memory lists them, a
// removal that went on would take it while others remain.
TEST(VistrelPack, ARemovalThatCannotListTheFolderKeepsWhatMarksItAsAPacksOwn)
{
    const struct
    {
        const char* folder;
        const char* marking;
        const char* others;
    } cases[] = {
        { "Data", "globalgamemanagers", "level" },
        { "Data.partial", ".vistrel-pack-unfinished", "written-" },
    };
    std::error_code failure;
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.folder);
        char memoryTemplate[] = "/dev/shm/vistrel-pack-XXXXXX";
        const char* inMemory = fs::is_directory("/dev/shm", failure) ? mkdtemp(memoryTemplate) : nullptr;
        const fs::path root = inMemory != nullptr ? fs::canonical(inMemory) : Scratch("removal-cannot-list");
        const fs::path removed = root / test.folder;
        fs::create_directories(removed);
        constexpr int kOthers = 4000;
        for (int file = 0; file < kOthers; ++file)
        {
            if (file == kOthers / 2)
                std::ofstream(removed / test.marking) << "old";
            std::ofstream(removed / (test.others + std::to_string(file))) << "old";
        }
        const std::string marking = (removed / test.marking).string();
        const std::string report = InChildProcess([&]() -> std::string {
            std::mutex mutex;
            bool markingRemoved = false;
            const bool watched = WatchSystemCalls({ SYS_getdents64, SYS_unlink, SYS_unlinkat, SYS_rmdir }, [&](const WatchedCall& call) {
                const std::lock_guard<std::mutex> lock(mutex);
                if (markingRemoved)
                    kill(getpid(), SIGKILL);
                if (call.number != SYS_getdents64)
                {
                    markingRemoved = RemovedPath(call) == marking;
                    return 0;
                }
                // Every read of the folder past its first fails.
                if (FileOfDescriptor(call.arguments[0]) != removed.string())
                    return 0;
                std::ifstream information("/proc/self/fdinfo/" + std::to_string(call.arguments[0]));
                std::string field;
                long long position = 0;
                information >> field >> position;
                return field == "pos:" && position == 0 ? 0 : EIO;
            });
            if (!watched)
                return std::string("the watch could not be set up: ") + std::strerror(errno);
            RemovePackedFolder(removed);
            return "returned";
        });
        EXPECT_EQ(report, "returned");
        const fs::path folder = root / "Data";
        EXPECT_EQ(PackInChild(kDescription, folder), "");
        EXPECT_TRUE(fs::exists(folder / "globalgamemanagers"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / "Data.partial")));
        if (inMemory != nullptr)
            fs::remove_all(root, failure);
    }
}
