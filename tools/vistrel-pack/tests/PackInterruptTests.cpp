#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/vistrel-pack/PackInterrupts.h"
#include "tools/vistrel-pack/tests/PackTestSupport.h"
#include "tools/vistrel-pack/tests/SystemCallWatch.h"

namespace
{
    namespace fs = std::filesystem;

    const char* const kDescription = R"({"scenes":[{"name":"Main","objects":[{"name":"a"}]}]})";

    // The path an open call names, if it is one.
    std::string OpenedPath(const WatchedCall& call)
    {
        if (call.number == SYS_openat)
            return WatchedText(call.arguments[1]);
        if (call.number == SYS_open)
            return WatchedText(call.arguments[0]);
        return "";
    }

    // Packs in a child that sends itself `signal` as the pack opens its first
    // file in the unfinished folder; answers the child's wait status.
    int PackInterruptedBy(const fs::path& folder, int signal, bool ignoredAtStart)
    {
        const std::string staging = folder.string() + ".partial/";
        const pid_t child = fork();
        if (child == 0)
        {
            if (ignoredAtStart)
                ::signal(signal, SIG_IGN);
            RemoveStagingOnInterrupt();
            std::atomic<bool> sent{ false };
            const bool watched = WatchSystemCalls({ SYS_open, SYS_openat }, [&](const WatchedCall& call) {
                if (sent || OpenedPath(call).rfind(staging, 0) != 0)
                    return 0;
                sent = true;
                kill(getpid(), signal);
                // The pack waits in its open while the interrupt is handled.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!ignoredAtStart && fs::exists(fs::symlink_status(staging.substr(0, staging.size() - 1))) &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return 0;
            });
            _exit(watched && Pack(kDescription, folder).empty() ? 0 : 3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return status;
    }

    // The path a rename moves, whichever call the C library makes of it.
    std::string RenamedFrom(const WatchedCall& call)
    {
        if (call.number == SYS_rename)
            return WatchedText(call.arguments[0]);
        if (call.number == SYS_renameat || call.number == SYS_renameat2)
            return WatchedText(call.arguments[1]);
        return "";
    }
}

// An interrupted pack leaves no unfinished folder beside the one it packs and
// ends as the signal would; one whose signal was ignored as it started packs.
TEST(VistrelPack, AnInterruptedPackRemovesItsUnfinishedFolder)
{
    const struct
    {
        const char* name;
        int signal;
        bool ignoredAtStart;
    } cases[] = {
        { "term", SIGTERM, false },
        { "int", SIGINT, false },
        { "hup", SIGHUP, false },
        { "ignored-int", SIGINT, true },
    };
    const fs::path root = Scratch("interrupt");
    fs::create_directories(root);
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        const fs::path folder = root / test.name;
        const int status = PackInterruptedBy(folder, test.signal, test.ignoredAtStart);
        if (test.ignoredAtStart)
        {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(fs::exists(folder / "globalgamemanagers"));
        }
        else
        {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == test.signal) << status;
            EXPECT_FALSE(fs::exists(folder));
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder.string() + ".partial")));
    }
}

// A SIGTERM that comes as the move into place fails, once the folder was
// claimed for the move, still leaves no unfinished folder behind: the pack
// removes it before the interrupt may end the process. The pack's removal is
// held a moment, which an interrupt let in at once would use to end it first.
TEST(VistrelPack, AnInterruptAtAFailedMoveRemovesTheUnfinishedFolder)
{
    const fs::path folder = Scratch("interrupt-failed-move");
    fs::create_directories(folder.parent_path());
    const std::string staging = folder.string() + ".partial";
    const pid_t child = fork();
    if (child == 0)
    {
        RemoveStagingOnInterrupt();
        std::mutex lock;
        bool moveFailed = false;
        bool held = false;
        const bool watched = WatchSystemCalls({ SYS_rename, SYS_renameat, SYS_renameat2, SYS_unlink, SYS_unlinkat, SYS_rmdir },
                                              [&](const WatchedCall& call) {
                                                  const std::lock_guard<std::mutex> guard(lock);
                                                  if (RenamedFrom(call) == staging)
                                                  {
                                                      moveFailed = true;
                                                      kill(getpid(), SIGTERM);
                                                      return EXDEV;
                                                  }
                                                  if (moveFailed && !held && call.number != SYS_rename && call.number != SYS_renameat &&
                                                      call.number != SYS_renameat2)
                                                  {
                                                      held = true;
                                                      std::this_thread::sleep_for(std::chrono::seconds(1));
                                                  }
                                                  return 0;
                                              });
        Pack(kDescription, folder);
        // The interrupt ends the process once the pack lets it in; only a bound on a hang.
        if (watched)
            std::this_thread::sleep_for(std::chrono::seconds(20));
        _exit(watched ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
}

// A pack killed outright while its interrupt removes the unfinished folder
// leaves what remains of it a folder the next pack replaces, however the
// removal and the pack's own writing fall: killed at the first call after the
// mark's removal, whichever thread makes it, and interrupted mid-write.
TEST(VistrelPack, APackKilledWhileItsInterruptRemovesTheUnfinishedFolderLeavesNothingTheNextPackRefuses)
{
    const struct
    {
        const char* name;
        // The opens in the unfinished folder before the interrupt: its mark is the first.
        int opensBefore;
    } cases[] = {
        { "first-file", 2 },
        { "mid-write", 5 },
        { "late-write", 8 },
    };
    const fs::path root = Scratch("interrupt-killed");
    fs::create_directories(root);
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        const fs::path folder = root / test.name;
        const std::string staging = folder.string() + ".partial/";
        const std::string mark = staging + ".vistrel-pack-unfinished";
        const pid_t child = fork();
        if (child == 0)
        {
            // The interrupt's thread is started watched, and no thread takes the signal before it.
            sigset_t interrupts;
            sigemptyset(&interrupts);
            sigaddset(&interrupts, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
            std::mutex lock;
            int opened = 0;
            bool markRemoved = false;
            const bool watched = WatchSystemCalls({ SYS_open, SYS_openat, SYS_unlink, SYS_unlinkat, SYS_rmdir }, [&](const WatchedCall& call) {
                const std::lock_guard<std::mutex> guard(lock);
                if (markRemoved)
                    kill(getpid(), SIGKILL);
                if (call.number == SYS_open || call.number == SYS_openat)
                {
                    if (OpenedPath(call).rfind(staging, 0) == 0 && ++opened == test.opensBefore)
                        kill(getpid(), SIGTERM);
                    return 0;
                }
                const std::string removed = WatchedText(call.arguments[call.number == SYS_unlinkat ? 1 : 0]);
                markRemoved = removed == mark || removed == ".vistrel-pack-unfinished";
                return 0;
            });
            RemoveStagingOnInterrupt();
            Pack(kDescription, folder);
            if (watched)
                std::this_thread::sleep_for(std::chrono::seconds(20));
            _exit(watched ? 0 : 3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(PackInChild(kDescription, folder), "");
        EXPECT_TRUE(fs::exists(folder / "globalgamemanagers"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder.string() + ".partial")));
    }
}

// An interrupt that comes while the files are being written removes the
// unfinished folder once they are, and the folder packed before stays, even
// when the pack gets to the move first: the interrupt's thread is let take the
// signal only once the pack has moved its folder, or has shown for a while
// that it will not.
TEST(VistrelPack, AnInterruptWhileWritingKeepsTheFolderPackedBeforeWhenThePackGetsToTheMoveFirst)
{
    const fs::path root = Scratch("interrupt-before-move");
    fs::create_directories(root);
    const fs::path folder = root / "Data";
    ASSERT_EQ(PackInChild(kDescription, folder), "");
    std::ofstream(folder / "level0") << "old";
    const std::string staging = folder.string() + ".partial";
    const std::string mark = staging + "/.vistrel-pack-unfinished";
    const pid_t child = fork();
    if (child == 0)
    {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        sigaddset(&interrupts, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
        std::mutex lock;
        int opened = 0;
        std::optional<std::chrono::steady_clock::time_point> sent;
        bool moved = false;
        std::optional<std::chrono::steady_clock::time_point> written;
        const bool watched = WatchSystemCalls(
            { SYS_open, SYS_openat, SYS_unlink, SYS_unlinkat, SYS_rename, SYS_renameat, SYS_renameat2, SYS_rt_sigtimedwait },
            [&](const WatchedCall& call) {
                const std::lock_guard<std::mutex> guard(lock);
                if (call.number == SYS_rt_sigtimedwait)
                {
                    // A while after the mark's removal, or a longer one after the signal should that be missed.
                    const auto now = std::chrono::steady_clock::now();
                    if (sent && (moved || (written && now - *written > std::chrono::seconds(2)) || now - *sent > std::chrono::seconds(10)))
                        return 0;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    return EINTR;
                }
                if (call.number == SYS_open || call.number == SYS_openat)
                {
                    // The first file after the mark.
                    if (OpenedPath(call).rfind(staging + "/", 0) == 0 && ++opened == 2)
                    {
                        sent = std::chrono::steady_clock::now();
                        kill(getpid(), SIGTERM);
                    }
                    return 0;
                }
                if (call.number == SYS_unlink || call.number == SYS_unlinkat)
                {
                    const std::string removed = WatchedText(call.arguments[call.number == SYS_unlinkat ? 1 : 0]);
                    if (removed == mark && !written)
                        written = std::chrono::steady_clock::now();
                    return 0;
                }
                moved = moved || RenamedFrom(call) == staging;
                return 0;
            });
        RemoveStagingOnInterrupt();
        Pack(kDescription, folder);
        _exit(watched ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(ReadFile(folder / "level0") == "old") << "the folder packed before was replaced";
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.string() + ".previous")));
}
