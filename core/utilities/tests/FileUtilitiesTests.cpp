#include "core/log/Console.h"
#include "core/utilities/tests/AskingThroughExit.h"
#include "core/utilities/tests/AsNobody.h"
#include "core/utilities/File.h"
#include "core/utilities/FileStorage.h"
#include "core/utilities/FileUtilities.h"
#include "core/utilities/GUID.h"
#include "core/utilities/tests/LogCapture.h"
#include "sdk/tests/DeepTrees.h"
#include "sdk/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <utility>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    std::vector<std::string> g_Console;

    int32_t CaptureConsole(int32_t, const char* format, va_list args)
    {
        char buffer[4096];
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        g_Console.push_back(buffer);
        return 0;
    }

    // A fresh folder per test.
    class Files : public ::testing::Test
    {
    protected:
        std::string Path(const std::string& relative) const { return (m_Root / relative).string(); }
        core::string_ref Ref(const std::string& text) const { return core::string_ref(text.c_str(), text.size()); }
        void Write(const std::string& relative, const std::string& contents) const { std::ofstream(Path(relative), std::ios::binary) << contents; }

        const TempFolder m_Folder;
        const std::filesystem::path m_Root = m_Folder.path();
    };
}

// What lies below a folder cannot stall the in-use test: links back to the
// folder are entries, not folders to walk again, and a named pipe is not
// waited on. A locked file beside them is still found. Each test runs in a
// child process that fails instead of hanging.
TEST_F(Files, InUseTestOfAFolderEndsWhateverLiesBelow)
{
    struct Case
    {
        const char* name;
        bool links;
        bool pipe;
        bool locked;
    };
    const Case cases[] = {
        { "links to the folder", true, false, false },
        { "named pipe", false, true, false },
        { "locked file beside links", true, false, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = m_Root / "tree";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "file.bin") << "x";
        if (c.links)
        {
            for (const char* link : { "a", "b", "c" })
                std::filesystem::create_directory_symlink(folder, folder / link);
        }
        if (c.pipe)
        {
            ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
        }
        const int held = c.locked ? ::open((folder / "file.bin").c_str(), O_RDONLY) : -1;
        if (c.locked)
        {
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
        }
        const std::string path = folder.string();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::alarm(10);
            ::_exit(IsFileOrDirectoryInUse(core::string_ref(path.c_str(), path.size())) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (held >= 0)
            ::close(held);
        EXPECT_TRUE(WIFEXITED(status)) << "the test did not end";
        if (WIFEXITED(status))
        {
            EXPECT_EQ(WEXITSTATUS(status), c.locked ? 1 : 0);
        }
    }
}

// A named pipe where a file is expected (a data file, a cache record) is
// refused at once: opening it for reading or writing would wait for its other
// end. An operation that waits is released by opening that other end here.
TEST_F(Files, ANamedPipeIsRefusedWithoutWaiting)
{
    const std::string pipe = Path("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const core::string_ref path = Ref(pipe);
    const struct
    {
        const char* name;
        std::function<bool()> succeeds;
    } cases[] = {
        { "read to a string", [&] { core::string text(MemLabelIdentifier::String); return ReadFileToString(text, path); } },
        { "read a range", [&] { char byte = 0; return ReadFileRange(path, &byte, 0, 0); } },
        { "open to read", [&] { File file; return file.Open(path, kFileOpenRead); } },
        { "open to write", [&] { File file; return file.Open(path, kFileOpenWrite); } },
        { "open to append", [&] { File file; return file.Open(path, kFileOpenAppend); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::future<bool> result = std::async(std::launch::async, c.succeeds);
        const bool ended = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the operation waited for the pipe's other end";
        const int otherEnd = ended ? -1 : ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
        EXPECT_FALSE(result.get()) << "a pipe is no file";
        if (otherEnd >= 0)
            ::close(otherEnd);
    }
}

TEST_F(Files, ExistenceAndSizes)
{
    Write("a.txt", "12345");
    const std::string file = Path("a.txt");
    const std::string dir = m_Root.string();
    EXPECT_TRUE(FileExists(Ref(file)));
    EXPECT_FALSE(FileExists(Ref(dir)));
    EXPECT_TRUE(PathExists(Ref(dir)));
    EXPECT_FALSE(PathExists(""));
    EXPECT_FALSE(FileExists(""));
    EXPECT_EQ(GetFileSizeAtPath(Ref(file)), 5u);
    EXPECT_TRUE(IsAbsoluteFilePath("/x"));
    EXPECT_FALSE(IsAbsoluteFilePath("x"));
    EXPECT_FALSE(IsAbsoluteFilePath(""));
    EXPECT_TRUE(SetFileFlags(Ref(file), 1, 1));

    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(std::string(ToAbsolutePath("rel/x").c_str()), cwd + "/rel/x");
}

TEST_F(Files, CreatingDirectories)
{
    const std::string nested = Path("one/two/three");
    g_Console.clear();
    SetConsolePrintHook(&CaptureConsole);
    EXPECT_FALSE(CreateDirectory(Ref(nested)));
    SetConsolePrintHook(nullptr);
    ASSERT_EQ(g_Console.size(), 1u);
    EXPECT_EQ(g_Console[0].rfind("CreateDirectory '" + nested + "' failed:  (current dir: ", 0), 0u) << g_Console[0];

    EXPECT_FALSE(CreateDirectoryAtPath(Ref(nested), false));
    EXPECT_TRUE(CreateDirectoryAtPath(Ref(nested), true));
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_TRUE(CreateDirectory(Ref(nested))) << "an existing directory is success";
    EXPECT_TRUE(CreateDirectoryRecursive(Ref(nested)));

    Write("plain", "x");
    EXPECT_FALSE(CreateDirectory(Ref(Path("plain"))));
    EXPECT_FALSE(CreateDirectoryRecursive(Ref(Path("plain/below"))));
    EXPECT_TRUE(IsParentDirectoryCreated(Ref(Path("one/two/new"))));
    EXPECT_FALSE(IsParentDirectoryCreated(Ref(Path("none/new"))));
    EXPECT_TRUE(IsParentDirectoryCreated("top-level"));
}

// A path of many missing components, far past what the system takes: the parents
// are walked without one nested call (and one copy of the path) per component.
TEST_F(Files, CreatingDirectoriesUnderAPathOfManyComponents)
{
    std::string deep = Path("deep");
    for (int i = 0; i < 200000; ++i)
        deep += "/a";
    g_Console.clear();
    SetConsolePrintHook(&CaptureConsole);
    EXPECT_FALSE(CreateDirectoryRecursive(Ref(deep)));
    SetConsolePrintHook(nullptr);
    // The parents the system takes were made; the first one too long is the one reported.
    EXPECT_TRUE(std::filesystem::is_directory(Path("deep/a/a")));
    EXPECT_EQ(g_Console.size(), 1u);
    std::filesystem::remove_all(Path("deep"));
}

TEST_F(Files, CreatingAndDeleting)
{
    EXPECT_TRUE(EnsureFileCreated(Ref(Path("empty"))));
    EXPECT_TRUE(EnsureFileCreated(Ref(Path("empty"))));
    EXPECT_EQ(GetFileSizeAtPath(Ref(Path("empty"))), 0u);
    EXPECT_FALSE(EnsureFileCreated(Ref(m_Root.string())));

    std::filesystem::create_directories(Path("tree/sub"));
    Write("tree/sub/f", "x");
    Write("outside", "keep");
    std::filesystem::create_symlink(Path("outside"), Path("tree/link"));
    EXPECT_FALSE(DeleteAtPath(Ref(Path("tree")), false)) << "not empty";
    EXPECT_TRUE(DeleteAtPath(Ref(Path("tree")), true));
    EXPECT_FALSE(std::filesystem::exists(Path("tree")));
    EXPECT_TRUE(std::filesystem::exists(Path("outside"))) << "links are removed, not followed";
    EXPECT_FALSE(DeleteAtPath(Ref(Path("tree")), true));
    EXPECT_TRUE(DeleteFileOrDirectory(Ref(Path("outside"))));
}

// A walk keeps no directory open per level: in a child allowed 32 open files,
// trees far deeper than that are listed whole and deleted whole.
TEST_F(Files, TreesDeeperThanTheOpenFileLimitAreListedAndDeletedWhole)
{
    for (const DeepTreeShape& shape : kDeepTreeShapes)
    {
        SCOPED_TRACE(shape.name);
        const std::string top = Path("deep");
        std::string deepest;
        const long made = MakeDeepTree(top, shape, deepest);
        ASSERT_GE(made, 0);
        const size_t entries = static_cast<size_t>(made) + 1;
        const int locked = ::open((deepest + "/locked").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(locked, 0);
        ASSERT_EQ(::flock(locked, LOCK_EX), 0);
        const core::string_ref topRef(top.c_str(), top.size());
        const int exitCode = ExitCodeWithFewOpenFiles([&] {
            const int lockMissed = IsFileOrDirectoryInUse(topRef) ? 0 : 8;
            std::set<core::string> listed;
            ListDirectory(topRef, kListFiles | kListDirectories | kListRecursive, listed, kListAbsolute);
            const int shortListing = listed.size() != entries ? 4 : 0;
            return lockMissed | shortListing | (DeleteAtPath(topRef, true) ? 0 : 1);
        });
        ::close(locked);
        EXPECT_EQ(exitCode, 0)
            << "bits: 1 the delete failed, 2 the limit could not be set, 4 the listing was short, 8 the locked file was missed";
        EXPECT_FALSE(std::filesystem::exists(top));
        std::filesystem::remove_all(top);
    }
}

// A folder that cannot be listed but is empty still goes with its tree.
TEST_F(Files, RecursiveDeleteRemovesAnEmptyFolderThatCannotBeListed)
{
    const int exitCode = ExitCodeAsNobody([](const std::string& top) {
        const std::string tree = top + "/tree";
        const std::string unlisted = tree + "/unlisted";
        if (::mkdir(tree.c_str(), 0755) != 0 || ::mkdir(unlisted.c_str(), 0755) != 0 || ::chmod(unlisted.c_str(), 0300) != 0)
            return 3;
        const bool deleted = DeleteAtPath(core::string_ref(tree.c_str(), tree.size()), true);
        const bool gone = ::access(tree.c_str(), F_OK) != 0;
        return deleted && gone ? 0 : 1;
    });
    if (exitCode == -1 || exitCode == 3)
    {
        GTEST_SKIP() << "needs root to act as an unprivileged user who can reach the system's temporary folder";
    }
    EXPECT_EQ(exitCode, 0) << "1: the tree stayed, 2: the user could not be changed, 4: no folder, 5: the child did not end";
}

// A recursive delete of a tree it cannot empty for want of a right (a folder
// it cannot list, one whose entries it cannot remove, or such a folder within),
// when it removed nothing: it fails for want of the right, not as a folder not
// empty, and reports no change.
TEST_F(Files, ARecursiveDeleteDeniedARightFailsForItAndReportsNoChange)
{
    const struct
    {
        const char* name;
        const char* locked; // below the tree's folder
        mode_t mode;
    } cases[] = {
        { "a folder it cannot list", "", 0300 },
        { "a folder whose entries it cannot remove", "", 0500 },
        { "a folder within that it cannot list", "/sub", 0300 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int exitCode = ExitCodeAsNobody([&c](const std::string& top) {
            static int changes = 0;
            SetLocalFileChangeHook([] { ++changes; });
            const std::string tree = top + "/tree";
            const std::string locked = tree + c.locked;
            const std::string inside = locked + "/inside";
            if (::mkdir(tree.c_str(), 0755) != 0 || (locked != tree && ::mkdir(locked.c_str(), 0755) != 0) ||
                !std::ofstream(inside).good() || ::chmod(locked.c_str(), c.mode) != 0)
                return 3;
            const bool deleted = DeleteAtPath(core::string_ref(tree.c_str(), tree.size()), true);
            const bool denied = errno == EACCES;
            const bool kept = ::access(inside.c_str(), F_OK) == 0;
            ::chmod(locked.c_str(), 0700);
            return (deleted ? 1 : 0) | (changes != 0 ? 8 : 0) | (denied ? 0 : 16) | (kept ? 0 : 32);
        });
        if (exitCode == -1 || exitCode == 3)
        {
            GTEST_SKIP() << "needs root to act as an unprivileged user who can reach the system's temporary folder";
        }
        EXPECT_EQ(exitCode, 0) << "bits: 1 deleted, 8 a change reported, 16 not failed for want of the right, 32 the entry went; "
                                  "2: the user could not be changed, 4: no folder, 5: the child did not end";
    }
}

// A listing that could not read a folder fails, so that it is not taken for
// an empty one; what it could read is still listed. A folder that may be read
// but not searched names its entries, which are not listed as what they are not.
TEST_F(Files, AListingThatCannotReadAFolderFails)
{
    const struct
    {
        const char* name;
        const char* locked; // below the listed folder
        mode_t mode;        // of the locked folder
        uint32_t flags;
        bool listed;
    } cases[] = {
        { "the folder itself", "", 0300, kListFiles, false },
        { "a folder within, listed recursively", "/sub", 0300, kListFiles | kListDirectories | kListRecursive, false },
        { "a folder within, listed alone", "/sub", 0300, kListFiles | kListDirectories, true },
        { "the folder itself read but not searched, listed recursively", "", 0600, kListFiles | kListRecursive, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int exitCode = ExitCodeAsNobody([&c](const std::string& top) {
            const std::string tree = top + "/tree";
            const std::string locked = tree + c.locked;
            if (::mkdir(tree.c_str(), 0755) != 0 || ::mkdir((tree + "/sub").c_str(), 0755) != 0 ||
                !std::ofstream(tree + "/file").good() || ::chmod(locked.c_str(), c.mode) != 0)
                return 3;
            std::set<core::string> listed;
            const bool ok = ListDirectory(core::string_ref(tree.c_str(), tree.size()), c.flags, listed, kListAbsolute);
            const bool hasFile = locked == tree || listed.count(core::string((tree + "/file").c_str())) == 1;
            const bool folderAsFile = (c.flags & kListDirectories) == 0 && listed.count(core::string((tree + "/sub").c_str())) == 1;
            ::chmod(locked.c_str(), 0700);
            return (ok != c.listed ? 1 : 0) | (hasFile ? 0 : 16) | (folderAsFile ? 32 : 0);
        });
        if (exitCode == -1 || exitCode == 3)
        {
            GTEST_SKIP() << "needs root to act as an unprivileged user who can reach the system's temporary folder";
        }
        EXPECT_EQ(exitCode, 0) << "bits: 1 success told wrongly, 16 a readable entry left out, 32 a folder listed as a file; "
                                  "2: the user could not be changed, 4: no folder, 5: the child did not end";
    }
}

// Made absolute, an empty path would be the current directory: deleting it must not wipe that.
TEST_F(Files, DeletingAnEmptyPathDeletesNothing)
{
    std::filesystem::create_directories(Path("cwd"));
    Write("cwd/kept", "x");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(Path("cwd"));
    const bool removedTree = DeleteAtPath("", true);
    const bool removedAtOnce = DeleteFileOrDirectory("");
    std::filesystem::current_path(previous);
    EXPECT_FALSE(removedTree);
    EXPECT_FALSE(removedAtOnce);
    EXPECT_TRUE(std::filesystem::exists(Path("cwd/kept")));
}

// A folder named through a last "." or ".." cannot be removed by that name: a
// recursive delete must refuse it before emptying it, not fail once it is empty.
TEST_F(Files, DeletingThroughALastDotDeletesNothing)
{
    for (const char* spelling : { "d/e/.", "d/e/./", "d/e/sub/..", "d/e/sub/../" })
    {
        SCOPED_TRACE(spelling);
        std::filesystem::create_directories(Path("d/e/sub"));
        Write("d/e/kept", "x");
        EXPECT_FALSE(DeleteAtPath(Ref(Path(spelling)), true));
        EXPECT_FALSE(DeleteFileOrDirectory(Ref(Path(spelling))));
        EXPECT_TRUE(std::filesystem::exists(Path("d/e/kept")));
        EXPECT_TRUE(std::filesystem::is_directory(Path("d/e/sub")));
    }
    std::filesystem::remove_all(Path("d"));
}

// A link named with a trailing slash names the folder it leads to, which the
// link's name cannot remove: a recursive delete must refuse it, not empty a
// folder that lies elsewhere.
TEST_F(Files, DeletingALinkNamedAsAFolderLeavesWhatItLeadsTo)
{
    std::filesystem::create_directories(Path("elsewhere/sub"));
    Write("elsewhere/kept", "x");
    std::filesystem::create_directory_symlink(Path("elsewhere"), Path("link"));
    for (const char* spelling : { "link/", "link//" })
    {
        SCOPED_TRACE(spelling);
        EXPECT_FALSE(DeleteAtPath(Ref(Path(spelling)), true));
        EXPECT_FALSE(DeleteFileOrDirectory(Ref(Path(spelling))));
        EXPECT_TRUE(std::filesystem::exists(Path("elsewhere/kept")));
        EXPECT_TRUE(std::filesystem::is_directory(Path("elsewhere/sub")));
    }
}

// The file system hears of a delete that removed something; a non-recursive
// delete of a folder that is not empty, or a recursive one of a folder its name
// cannot remove, is refused and changes nothing.
TEST_F(Files, OnlyDeletesThatRemovedSomethingReportAChange)
{
    static int changes = 0;
    SetLocalFileChangeHook([] { ++changes; });
    struct Case
    {
        const char* path;
        bool recursive;
        bool deleted;
    };
    const Case cases[] = {
        { "full", false, false },
        { "full/.", true, false },
        { "link/", true, false },
        { "missing", false, false },
        { "missing", true, false },
        { "file", false, true },
        { "full", true, true },
    };
    std::filesystem::create_directories(Path("full"));
    Write("full/inside", "kept");
    Write("file", "gone");
    std::filesystem::create_directory_symlink(Path("full"), Path("link"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.path << (c.recursive ? " recursive" : ""));
        changes = 0;
        EXPECT_EQ(DeleteAtPath(Ref(Path(c.path)), c.recursive), c.deleted);
        EXPECT_EQ(changes, c.deleted ? 1 : 0);
    }
    SetLocalFileChangeHook(nullptr);
    EXPECT_FALSE(std::filesystem::exists(Path("full")));
}

namespace
{
    // The folder that another program moves away, leaving a file by its name,
    // just before the delete removes it (once).
    thread_local const std::string* t_SwappedForAFileBeforeRemoval = nullptr;
}

extern "C" int rmdir(const char* path)
{
    if (t_SwappedForAFileBeforeRemoval != nullptr && *t_SwappedForAFileBeforeRemoval == path)
    {
        const std::string folder = *t_SwappedForAFileBeforeRemoval;
        t_SwappedForAFileBeforeRemoval = nullptr;
        std::filesystem::rename(folder, folder + ".moved");
        std::ofstream(folder, std::ios::binary) << "file now";
    }
    using Call = int (*)(const char*);
    static const auto call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "rmdir"));
    return call(path);
}

// A recursive delete whose root became a file just before its last step fails,
// yet it removed what lay in the folder: the file system still hears of it.
TEST_F(Files, ARecursiveDeleteWhoseRootBecameAFileStillReportsAChange)
{
    static int changes = 0;
    SetLocalFileChangeHook([] { ++changes; });
    const std::string top = Path("top");
    for (const bool viaDeleteAtPath : { true, false })
    {
        SCOPED_TRACE(viaDeleteAtPath ? "DeleteAtPath" : "DeleteFileOrDirectory");
        std::filesystem::create_directories(Path("top/inner"));
        Write("top/inner/file", "gone");
        changes = 0;
        t_SwappedForAFileBeforeRemoval = &top;
        EXPECT_FALSE(viaDeleteAtPath ? DeleteAtPath(Ref(top), true) : DeleteFileOrDirectory(Ref(top)));
        EXPECT_EQ(t_SwappedForAFileBeforeRemoval, nullptr) << "the folder was never swapped";
        t_SwappedForAFileBeforeRemoval = nullptr;
        EXPECT_FALSE(std::filesystem::exists(Path("top.moved/inner")));
        EXPECT_EQ(changes, 1);
        std::filesystem::remove(top);
        std::filesystem::remove_all(Path("top.moved"));
    }
    SetLocalFileChangeHook(nullptr);
}

namespace
{
    // What another program does once the delete has listed a folder (once).
    thread_local std::function<void()> t_AfterListing;
}

extern "C" int closedir(DIR* listing)
{
    using Call = int (*)(DIR*);
    static const auto call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "closedir"));
    const int result = call(listing);
    if (t_AfterListing)
        std::exchange(t_AfterListing, nullptr)();
    return result;
}

// A folder swapped for a link to another folder while a recursive delete walks
// the tree is removed as a link, whether the walk had yet to enter the folder
// or was in it (its files gone, the folder then removed by the other program):
// what the link leads to stays.
TEST_F(Files, ARecursiveDeleteNeverWalksIntoAFolderSwappedForALink)
{
    const auto linkInstead = [&] { std::filesystem::create_directory_symlink(Path("elsewhere"), Path("top/inner")); };
    const auto movedAside = [&] {
        std::filesystem::rename(Path("top/inner"), Path("top.inner"));
        linkInstead();
    };
    const auto removed = [&] {
        std::filesystem::remove(Path("top/inner"));
        linkInstead();
    };
    for (const bool walkInside : { false, true })
    {
        SCOPED_TRACE(walkInside ? "swapped while the walk is in it" : "swapped before the walk enters it");
        std::filesystem::create_directories(Path("top/inner"));
        Write("top/inner/file", "x");
        std::filesystem::create_directories(Path("elsewhere"));
        Write("elsewhere/kept", "kept");
        // The second listing is the folder's own.
        if (walkInside)
            t_AfterListing = [&] { t_AfterListing = removed; };
        else
            t_AfterListing = movedAside;
        EXPECT_TRUE(DeleteAtPath(Ref(Path("top")), true));
        EXPECT_FALSE(t_AfterListing) << "the folder was never swapped";
        t_AfterListing = nullptr;
        EXPECT_TRUE(std::filesystem::exists(Path("elsewhere/kept")));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Path("top/inner"))));
        EXPECT_FALSE(std::filesystem::exists(Path("top")));
        for (const char* left : { "top", "top.inner", "elsewhere" })
            std::filesystem::remove_all(Path(left));
    }
}

// What another program deletes while a recursive delete walks the tree is gone
// as the delete wants: the whole tree gone, the delete succeeded.
TEST_F(Files, ARecursiveDeleteSucceedsWhenAFolderInItGoesMeanwhile)
{
    static int changes = 0;
    SetLocalFileChangeHook([] { ++changes; });
    const std::string top = Path("top");
    const struct
    {
        const char* what;
        std::string gone;
    } cases[] = { { "a folder in it", Path("top/inner") }, { "the whole tree", top } };
    for (const auto& c : cases)
    {
        for (const bool viaDeleteAtPath : { true, false })
        {
            SCOPED_TRACE(std::string(c.what) + (viaDeleteAtPath ? ", DeleteAtPath" : ", DeleteFileOrDirectory"));
            std::filesystem::create_directories(Path("top/inner"));
            Write("top/inner/file", "gone");
            Write("top/file", "gone");
            changes = 0;
            t_AfterListing = [&] { std::filesystem::remove_all(c.gone); };
            EXPECT_TRUE(viaDeleteAtPath ? DeleteAtPath(Ref(top), true) : DeleteFileOrDirectory(Ref(top)));
            EXPECT_FALSE(t_AfterListing) << "nothing went";
            t_AfterListing = nullptr;
            EXPECT_FALSE(std::filesystem::exists(top));
            EXPECT_EQ(changes, 1);
            std::filesystem::remove_all(top);
        }
    }
    SetLocalFileChangeHook(nullptr);
}

TEST_F(Files, MovingNeverReplacesADirectory)
{
    Write("Foo", "data");
    std::filesystem::create_directories(Path("bar"));
    std::filesystem::create_directories(Path("foo"));
    EXPECT_FALSE(MoveFileOrDirectory(Ref(Path("Foo")), Ref(Path("bar"))));
    EXPECT_FALSE(MoveFileOrDirectory(Ref(Path("Foo")), Ref(Path("missing/x"))));
    EXPECT_FALSE(MoveFileOrDirectory("", Ref(Path("x"))));

    // A change of letter case only is attempted even though "foo" is a directory.
    std::filesystem::remove(Path("foo"));
    EXPECT_TRUE(MoveFileOrDirectory(Ref(Path("Foo")), Ref(Path("foo"))));
    EXPECT_TRUE(std::filesystem::exists(Path("foo")));

    Write("other", "new");
    EXPECT_TRUE(MoveFileOrDirectory(Ref(Path("other")), Ref(Path("foo")))) << "files are replaced";
    std::ifstream in(Path("foo"));
    std::string contents;
    in >> contents;
    EXPECT_EQ(contents, "new");
}

// A move replaces a file in its way whatever it moves: a folder too takes the
// place of a file, or of a link, and nothing is left beside it.
TEST_F(Files, MovingAFolderReplacesAFileInItsWay)
{
    struct Case
    {
        const char* name;
        bool folder;
        bool link;
    };
    const Case cases[] = {
        { "file onto a file", false, false },
        { "folder onto a file", true, false },
        { "folder onto a link", true, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Path("place"));
        std::filesystem::create_directories(Path("place"));
        if (c.folder)
        {
            std::filesystem::create_directories(Path("place/from"));
            Write("place/from/inside", "moved");
        }
        else
        {
            Write("place/from", "moved");
        }
        Write("place/old", "old");
        if (c.link)
            std::filesystem::create_symlink(Path("place/old"), Path("place/to"));
        else
            Write("place/to", "old");
        EXPECT_TRUE(MoveFileOrDirectory(Ref(Path("place/from")), Ref(Path("place/to"))));
        EXPECT_FALSE(std::filesystem::exists(Path("place/from")));
        std::string contents;
        std::ifstream(Path(c.folder ? "place/to/inside" : "place/to")) >> contents;
        EXPECT_EQ(contents, "moved");
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(Path("place")))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{ "old", "to" })) << "nothing set aside is left";
    }
}

// A folder that cannot go in (named through a link with a slash, which a
// rename refuses) puts the file it set aside back under its own name.
TEST_F(Files, AFolderThatCannotReplaceAFileLeavesItInPlace)
{
    std::filesystem::create_directories(Path("place/folder"));
    std::filesystem::create_directory_symlink(Path("place/folder"), Path("place/link"));
    Write("place/to", "old");
    EXPECT_FALSE(GetLocalFileStorage().Move(Path("place/link/").c_str(), Path("place/to").c_str()));
    std::string contents;
    std::ifstream(Path("place/to")) >> contents;
    EXPECT_EQ(contents, "old");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(Path("place")))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{ "folder", "link", "to" }));
}

namespace
{
    // The folder whose reading fails (EIO) after it gave this many entries.
    thread_local const std::string* t_FolderFailingToRead = nullptr;
    thread_local int t_EntriesBeforeReadFails = 0;
    thread_local std::vector<std::pair<DIR*, int>> t_FailingListings;
}

extern "C" DIR* opendir(const char* path)
{
    using Call = DIR* (*)(const char*);
    static const auto call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "opendir"));
    DIR* listing = call(path);
    if (listing != nullptr && t_FolderFailingToRead != nullptr && *t_FolderFailingToRead == path)
        t_FailingListings.emplace_back(listing, t_EntriesBeforeReadFails);
    return listing;
}

// The delete lists the folders it holds open.
extern "C" DIR* fdopendir(int descriptor)
{
    using Call = DIR* (*)(int);
    static const auto call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "fdopendir"));
    DIR* listing = call(descriptor);
    struct stat opened;
    struct stat failing;
    if (listing != nullptr && t_FolderFailingToRead != nullptr && ::fstat(descriptor, &opened) == 0 &&
        ::stat(t_FolderFailingToRead->c_str(), &failing) == 0 && opened.st_dev == failing.st_dev && opened.st_ino == failing.st_ino)
        t_FailingListings.emplace_back(listing, t_EntriesBeforeReadFails);
    return listing;
}

extern "C" dirent* readdir(DIR* listing)
{
    for (auto& [failing, left] : t_FailingListings)
    {
        if (failing == listing && left-- == 0)
        {
            errno = EIO;
            return nullptr;
        }
    }
    using Call = dirent* (*)(DIR*);
    static const auto call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "readdir"));
    return call(listing);
}

// A folder whose reading fails part way was not listed whole, though what came
// before the failure is kept.
TEST_F(Files, AListingWhoseReadingFailsPartWayFails)
{
    std::filesystem::create_directories(Path("tree/sub"));
    for (const char* name : { "tree/a", "tree/b", "tree/c", "tree/sub/d", "tree/sub/e" })
        Write(name, "x");
    const struct
    {
        const char* name;
        const char* failing;
        uint32_t flags;
    } cases[] = {
        { "the folder itself", "tree", kListFiles | kListDirectories },
        { "a folder within, listed recursively", "tree/sub", kListFiles | kListDirectories | kListRecursive },
    };
    const std::string tree = Path("tree");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string failing = Path(c.failing);
        t_FolderFailingToRead = &failing;
        // "." and ".." may come first.
        t_EntriesBeforeReadFails = 3;
        std::set<core::string> listed;
        const bool complete = ListDirectory(Ref(tree), c.flags, listed, kListAbsolute);
        t_FolderFailingToRead = nullptr;
        t_FailingListings.clear();
        EXPECT_FALSE(complete);
        EXPECT_FALSE(listed.empty());
    }
}

// A folder that cannot be listed whole may hide a locked file below it: it
// reads as in use, as a folder whose files are all listed and free does not.
TEST_F(Files, AFolderThatCannotBeListedWholeIsInUse)
{
    std::filesystem::create_directories(Path("tree/sub"));
    Write("tree/sub/file", "x");
    const struct
    {
        const char* name;
        const char* failing; // null: every folder is read whole
        bool inUse;
    } cases[] = {
        { "every folder read whole", nullptr, false },
        { "the folder itself unreadable", "tree", true },
        { "a folder within unreadable", "tree/sub", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string failing = c.failing != nullptr ? Path(c.failing) : std::string();
        t_FolderFailingToRead = c.failing != nullptr ? &failing : nullptr;
        t_EntriesBeforeReadFails = 0;
        const bool inUse = IsFileOrDirectoryInUse(Ref(Path("tree")));
        t_FolderFailingToRead = nullptr;
        t_FailingListings.clear();
        EXPECT_EQ(inUse, c.inUse);
    }
}

// A recursive delete that could not read a folder, when it removed nothing,
// fails for that read error, not as a folder not empty, and reports no change.
TEST_F(Files, ARecursiveDeleteThatCannotReadAFolderFailsForTheReadError)
{
    static int changes = 0;
    SetLocalFileChangeHook([] { ++changes; });
    const struct
    {
        const char* name;
        const char* failing;
    } cases[] = {
        { "the folder itself", "tree" },
        { "a folder within", "tree/sub" },
    };
    const std::string tree = Path("tree");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(Path("tree/sub"));
        Write("tree/sub/file", "x");
        const std::string failing = Path(c.failing);
        t_FolderFailingToRead = &failing;
        t_EntriesBeforeReadFails = 0;
        changes = 0;
        errno = 0;
        const bool deleted = DeleteAtPath(Ref(tree), true);
        const int error = errno;
        t_FolderFailingToRead = nullptr;
        t_FailingListings.clear();
        EXPECT_FALSE(deleted);
        EXPECT_EQ(error, EIO) << std::strerror(error);
        EXPECT_EQ(changes, 0);
        EXPECT_TRUE(std::filesystem::exists(Path("tree/sub/file")));
    }
    SetLocalFileChangeHook(nullptr);
}

TEST_F(Files, ListingAndReading)
{
    std::filesystem::create_directories(Path("d/e"));
    Write("d/a", "1");
    Write("d/e/b", "22");
    std::set<core::string> listed;
    const std::string dir = Path("d");
    ListDirectory(Ref(dir), kListFiles | kListDirectories | kListRecursive, listed, kListRelativeToBase, Ref(dir));
    std::vector<std::string> names;
    for (const core::string& name : listed)
        names.emplace_back(name.c_str(), name.size());
    EXPECT_EQ(names, (std::vector<std::string>{ "a", "e", "e/b" }));

    listed.clear();
    ListDirectory(Ref(dir), kListFiles, listed, kListAbsolute);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(std::string(listed.begin()->c_str()), Path("d/a"));

    core::string contents("unchanged", MemLabelIdentifier::String);
    EXPECT_FALSE(ReadFileToString(contents, Ref(Path("missing"))));
    EXPECT_EQ(std::string(contents.c_str()), "unchanged");
    EXPECT_FALSE(ReadFileToString(contents, Ref(dir)));
    EXPECT_TRUE(ReadFileToString(contents, Ref(Path("d/e/b"))));
    EXPECT_EQ(std::string(contents.c_str()), "22");
    Write("empty", "");
    EXPECT_TRUE(ReadFileToString(contents, Ref(Path("empty"))));
    EXPECT_TRUE(contents.empty());

    char range[2] = {};
    Write("r", "abcdef");
    EXPECT_TRUE(ReadFileRange(Ref(Path("r")), range, 2, 2));
    EXPECT_EQ(std::string(range, 2), "cd");
    EXPECT_FALSE(ReadFileRange(Ref(Path("r")), range, 5, 2)) << "short read";
}

// A folder whose name only starts with the base's name lies outside the base.
TEST_F(Files, ListingKeepsEntriesOutsideTheBaseAbsolute)
{
    std::filesystem::create_directories(Path("d"));
    std::filesystem::create_directories(Path("d2"));
    Write("d/a", "1");
    Write("d2/b", "2");
    // The current directory is read back without links; so are the paths here.
    const std::string root = std::filesystem::canonical(m_Root).string();
    struct Case
    {
        const char* listed;
        ListDirectoryMode mode;
        std::string base;
        std::string expected;
    };
    const Case cases[] = {
        {"d", kListRelativeToBase, root + "/d", "a"},
        {"d", kListRelativeToBase, root + "/d/", "a"},
        {"d", kListRelativeToBase, root, "d/a"},
        {"d2", kListRelativeToBase, root + "/d", root + "/d2/b"},
        {"d2", kListRelativeToCurrentDirectory, "", root + "/d2/b"},
        {"d", kListRelativeToCurrentDirectory, "", "a"},
    };
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(root + "/d");
    for (const Case& c : cases)
    {
        std::set<core::string> listed;
        const std::string folder = root + "/" + c.listed;
        ListDirectory(Ref(folder), kListFiles, listed, c.mode, Ref(c.base));
        EXPECT_EQ(listed.size(), 1u) << c.listed << " from " << c.base;
        if (!listed.empty()) {
            EXPECT_EQ(std::string(listed.begin()->c_str()), c.expected) << c.listed << " from " << c.base;
        }
    }
    std::filesystem::current_path(previous);
}

// A seek whose target lies outside the 64-bit range is refused and leaves the
// position where it was; the target itself is never computed past the range, also
// from a position a positional read left beyond it.
TEST_F(Files, FileHandleSeeksBeyondTheRangeAreRefused)
{
    const uint64_t pastSigned = uint64_t(INT64_MAX) + 1;
    struct Case
    {
        uint64_t start;
        int64_t offset;
        FileSeekOrigin origin;
        bool accepted;
        uint64_t position;
    };
    const Case cases[] = {
        { 3, INT64_MAX, kFileSeekCurrent, false, 3 },
        { 3, INT64_MAX, kFileSeekEnd, false, 3 },
        { 3, INT64_MAX - 11, kFileSeekEnd, true, uint64_t(INT64_MAX) },
        { 3, INT64_MIN, kFileSeekCurrent, false, 3 },
        { 3, -4, kFileSeekCurrent, false, 3 },
        { 3, INT64_MAX, kFileSeekBegin, true, uint64_t(INT64_MAX) },
        { pastSigned, INT64_MIN, kFileSeekCurrent, true, 0 },
        { pastSigned, -1, kFileSeekCurrent, true, uint64_t(INT64_MAX) },
        { pastSigned, 0, kFileSeekCurrent, false, pastSigned },
        { pastSigned, INT64_MAX, kFileSeekCurrent, false, pastSigned },
        { UINT64_MAX, INT64_MIN, kFileSeekCurrent, true, uint64_t(INT64_MAX) },
        { UINT64_MAX, -2, kFileSeekCurrent, false, UINT64_MAX },
    };
    Write("f.bin", "hello world");
    File file;
    ASSERT_TRUE(file.Open(Ref(Path("f.bin")), kFileOpenRead));
    char unused = 0;
    for (const Case& c : cases)
    {
        EXPECT_EQ(file.ReadAt(c.start, &unused, 0), 0u);
        ASSERT_EQ(file.position(), c.start);
        EXPECT_EQ(file.Seek(c.offset, c.origin), c.accepted) << c.offset << " from " << c.origin << " at " << c.start;
        EXPECT_EQ(file.position(), c.position) << c.offset << " from " << c.origin << " at " << c.start;
    }
}

TEST_F(Files, FileHandleReadsWritesSeeksAndLocks)
{
    File file;
    EXPECT_FALSE(file.IsValid());
    ASSERT_TRUE(file.Open(Ref(Path("f.bin")), kFileOpenWrite));
    EXPECT_TRUE(file.Write("hello world", 11));
    EXPECT_EQ(file.position(), 11u);
    EXPECT_TRUE(file.Close());

    ASSERT_TRUE(file.Open(Ref(Path("f.bin")), kFileOpenRead));
    EXPECT_EQ(file.GetFileLength(), 11u);
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_TRUE(file.Seek(-5, kFileSeekEnd));
    EXPECT_EQ(file.Read(buffer, 16), 5u);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(file.ReadAt(6, buffer, 100), 5u) << "stops at the end of the file";
    EXPECT_FALSE(file.Seek(-1, kFileSeekBegin));
    EXPECT_FALSE(file.Write("x", 1)) << "opened for reading";

    EXPECT_FALSE(IsFileOrDirectoryInUse(Ref(Path("f.bin"))));
    EXPECT_TRUE(file.Lock(kFileLockExclusive));
    EXPECT_TRUE(IsFileOrDirectoryInUse(Ref(Path("f.bin"))));
    EXPECT_TRUE(IsFileOrDirectoryInUse(Ref(m_Root.string()))) << "a directory is in use when a file below it is";
    EXPECT_TRUE(file.Lock(kFileLockRelease));
    EXPECT_FALSE(IsFileOrDirectoryInUse(Ref(Path("f.bin"))));

    ASSERT_TRUE(file.Open(Ref(Path("f.bin")), kFileOpenAppend));
    EXPECT_EQ(file.position(), 11u);
    EXPECT_TRUE(file.Write("!", 1));
    file.Close();
    EXPECT_EQ(GetFileSizeAtPath(Ref(Path("f.bin"))), 12u);
}

// Two handles appending to one file: each one's position follows the end its
// own bytes reached, not the length it saw at open plus what it wrote.
TEST_F(Files, AppendingPositionsFollowOtherWriters)
{
    Write("shared.log", "abc");
    File first;
    File second;
    ASSERT_TRUE(first.Open(Ref(Path("shared.log")), kFileOpenAppend));
    ASSERT_TRUE(second.Open(Ref(Path("shared.log")), kFileOpenAppend));
    struct Step
    {
        File* file;
        const char* bytes;
        uint64_t position;
    };
    const Step steps[] = { { &second, "XYZ", 6 }, { &first, "12", 8 }, { &second, "!", 9 }, { &first, "", 8 } };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.bytes);
        EXPECT_TRUE(step.file->Write(step.bytes, std::strlen(step.bytes)));
        EXPECT_EQ(step.file->position(), step.position);
    }
    first.Close();
    second.Close();
    core::string contents(MemLabelIdentifier::String);
    EXPECT_TRUE(ReadFileToString(contents, Ref(Path("shared.log"))));
    EXPECT_EQ(std::string(contents.c_str(), contents.size()), "abcXYZ12!");
}

namespace
{
    // One file in memory, whatever the path: its size is that of `bytes`
    // unless a test says otherwise.
    class OneFileStorage : public FileStorage
    {
    public:
        std::string bytes;

        bool IsAbsolutePath(core::string_ref) override { return true; }
        core::string ToAbsolutePath(core::string_ref path) override { return core::string(path, MemLabelIdentifier::TempAlloc); }
        bool Exists(const char*) override { return true; }
        bool IsDirectory(const char*) override { return false; }
        int64_t Size(const char*) override { return static_cast<int64_t>(bytes.size()); }
        bool SetFlags(const char*, uint32_t, uint32_t) override { return true; }
        bool IsInUse(const char*) override { return false; }
        bool CreateDirectory(const char*, bool& alreadyExists) override { return !(alreadyExists = true); }
        bool CreateEmptyFile(const char*) override { return true; }
        bool Delete(const char*, bool) override { return false; }
        bool Move(const char*, const char*) override { return false; }
        bool Enumerate(const char*, uint32_t, std::vector<core::string>&) override { return false; }
        void* Open(const char*, FileOpenMode) override { return this; }
        bool Close(void*) override { return true; }
        uint64_t Length(void*) override { return bytes.size(); }
        bool Lock(void*, FileLockMode) override { return false; }
    };

    // Storage whose writes land at the end, at most three bytes at a time, with
    // another writer's '#' after every piece; reads also deliver at most three bytes.
    class ShortWriteStorage final : public OneFileStorage
    {
    public:
        int64_t ReadAt(void*, uint64_t position, void* buffer, size_t count) override
        {
            if (position >= bytes.size())
                return 0;
            const size_t piece = std::min<size_t>({ count, 3, bytes.size() - position });
            std::memcpy(buffer, bytes.data() + position, piece);
            return static_cast<int64_t>(piece);
        }
        int64_t WriteAt(void*, uint64_t, const void* data, size_t count) override
        {
            const size_t piece = std::min<size_t>(count, 3);
            bytes.append(static_cast<const char*>(data), piece);
            bytes += '#';
            return static_cast<int64_t>(piece);
        }
    };

    ShortWriteStorage g_ShortWrites;
}

TEST_F(Files, AShortAppendWritesTheRestAtTheEnd)
{
    SetMountedFileStorageLookup([](core::string_ref) -> FileStorage* { return &g_ShortWrites; });
    g_ShortWrites.bytes = "ab";
    File file;
    const bool opened = file.Open("short.log", kFileOpenAppend);
    const bool written = opened && file.Write("12345678", 8);
    const uint64_t position = file.position();
    file.Close();
    SetMountedFileStorageLookup(nullptr);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(written);
    EXPECT_EQ(g_ShortWrites.bytes, "ab123#456#78#");
    EXPECT_EQ(position, 12u) << "just past the last byte written, before the other writer's";
}

TEST_F(Files, ARangeArrivingInShortReadsIsReadWhole)
{
    SetMountedFileStorageLookup([](core::string_ref) -> FileStorage* { return &g_ShortWrites; });
    g_ShortWrites.bytes = "0123456789";
    char range[8] = {};
    const bool whole = ReadFileRange("short.bin", range, 1, 7);
    char pastEnd[4] = {};
    const bool beyond = ReadFileRange("short.bin", pastEnd, 8, 4);
    SetMountedFileStorageLookup(nullptr);
    EXPECT_TRUE(whole);
    EXPECT_STREQ(range, "1234567");
    EXPECT_FALSE(beyond) << "only two bytes remain";
}

namespace
{
    // Storage whose positional writes take at most three bytes at a time and
    // refuse any byte at or past `room`.
    class ShortPositionalWriteStorage final : public OneFileStorage
    {
    public:
        size_t room = SIZE_MAX;

        int64_t ReadAt(void*, uint64_t, void*, size_t) override { return -1; }
        int64_t WriteAt(void*, uint64_t position, const void* data, size_t count) override
        {
            if (position >= room)
                return -1;
            const size_t piece = std::min<size_t>({ count, 3, room - static_cast<size_t>(position) });
            if (bytes.size() < position + piece)
                bytes.resize(static_cast<size_t>(position) + piece);
            bytes.replace(static_cast<size_t>(position), piece, static_cast<const char*>(data), piece);
            return static_cast<int64_t>(piece);
        }
    };

    ShortPositionalWriteStorage g_ShortPositionalWrites;
}

TEST_F(Files, AShortPositionalWriteWritesTheRestAfterIt)
{
    struct Case
    {
        const char* before;
        int64_t seek;
        size_t room;
        const char* data;
        bool written;
        const char* after;
        uint64_t position;
    };
    const Case cases[] = {
        { "", 0, SIZE_MAX, "12345678", true, "12345678", 8 },
        { "abcdefghij", 2, SIZE_MAX, "1234567", true, "ab1234567j", 9 },
        { "", 0, 5, "12345678", false, "12345", 5 },
    };
    SetMountedFileStorageLookup([](core::string_ref) -> FileStorage* { return &g_ShortPositionalWrites; });
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.data);
        g_ShortPositionalWrites.bytes = c.before;
        g_ShortPositionalWrites.room = c.room;
        File file;
        ASSERT_TRUE(file.Open("short.bin", kFileOpenReadWrite));
        ASSERT_TRUE(file.Seek(c.seek, kFileSeekBegin));
        EXPECT_EQ(file.Write(c.data, std::strlen(c.data)), c.written);
        EXPECT_EQ(g_ShortPositionalWrites.bytes, c.after);
        EXPECT_EQ(file.position(), c.position) << "advanced by the bytes written";
    }
    SetMountedFileStorageLookup(nullptr);
}

namespace
{
    // Positional calls that fail with EINTR this many times before going to the
    // C library, as when a signal without SA_RESTART arrives during one.
    thread_local int t_InterruptedCalls = 0;

    bool Interrupted()
    {
        if (t_InterruptedCalls == 0)
            return false;
        --t_InterruptedCalls;
        errno = EINTR;
        return true;
    }
}

extern "C" ssize_t pread(int descriptor, void* buffer, size_t count, off_t position)
{
    using Call = ssize_t (*)(int, void*, size_t, off_t);
    static const auto call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "pread"));
    return Interrupted() ? -1 : call(descriptor, buffer, count, position);
}

extern "C" ssize_t pwrite(int descriptor, const void* data, size_t count, off_t position)
{
    using Call = ssize_t (*)(int, const void*, size_t, off_t);
    static const auto call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "pwrite"));
    return Interrupted() ? -1 : call(descriptor, data, count, position);
}

// An interrupted call transferred nothing: it is made again, not reported as a failure.
TEST_F(Files, AnInterruptedReadOrWriteIsMadeAgain)
{
    Write("f.bin", "0123456789");
    File file;
    ASSERT_TRUE(file.Open(Ref(Path("f.bin")), kFileOpenReadWrite));
    char buffer[4] = {};
    t_InterruptedCalls = 2;
    EXPECT_EQ(file.ReadAt(2, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "2345");
    t_InterruptedCalls = 2;
    EXPECT_TRUE(file.Write("ab", 2));
    EXPECT_EQ(file.position(), 8u);
    t_InterruptedCalls = 0;
    file.Close();
    core::string contents(MemLabelIdentifier::TempAlloc);
    ASSERT_TRUE(ReadFileToString(contents, Ref(Path("f.bin"))));
    EXPECT_EQ(std::string(contents.c_str(), contents.size()), "012345ab89");
}

namespace
{
    // A file that changes under its reader: the path's size is what an earlier look
    // saw, and once the reader reaches `grownAt` (or its first read) the bytes change.
    class ChangingFileStorage final : public OneFileStorage
    {
    public:
        int64_t pathSize = 0;
        std::string appended;
        size_t shrinkTo = std::string::npos;
        size_t reads = 0;

        int64_t Size(const char*) override { return pathSize; }
        int64_t ReadAt(void*, uint64_t position, void* buffer, size_t count) override
        {
            if (reads++ == 0 && shrinkTo != std::string::npos)
                bytes.resize(shrinkTo);
            if (position >= bytes.size() && !appended.empty())
            {
                bytes += appended;
                appended.clear();
            }
            if (position >= bytes.size())
                return 0;
            const size_t piece = std::min<size_t>({ count, 5, bytes.size() - position });
            std::memcpy(buffer, bytes.data() + position, piece);
            return static_cast<int64_t>(piece);
        }
        int64_t WriteAt(void*, uint64_t, const void*, size_t) override { return -1; }
    };

    ChangingFileStorage g_Changing;
}

// The size read before opening may belong to a file since replaced, and a file may
// grow while read: what is read is the opened file to its end. One cut short while
// read did not arrive whole.
TEST_F(Files, AFileChangingWhileReadIsReadToItsEndOrRefused)
{
    struct Case
    {
        const char* what;
        const char* bytes;
        int64_t pathSize;
        const char* appended;
        size_t shrinkTo;
        bool whole;
        const char* expected;
    };
    const Case cases[] = {
        { "replaced by a longer file", "0123456789abcdef", 4, "", std::string::npos, true, "0123456789abcdef" },
        { "replaced by a shorter file", "0123", 16, "", std::string::npos, true, "0123" },
        { "grown while read", "0123456789", 10, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", std::string::npos, true,
          "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ" },
        { "size unknown until read", "", 0, "status: running", std::string::npos, true, "status: running" },
        { "cut short while read", "0123456789", 10, "", 4, false, "" },
    };
    SetMountedFileStorageLookup([](core::string_ref) -> FileStorage* { return &g_Changing; });
    for (const Case& c : cases)
    {
        g_Changing.bytes = c.bytes;
        g_Changing.pathSize = c.pathSize;
        g_Changing.appended = c.appended;
        g_Changing.shrinkTo = c.shrinkTo;
        g_Changing.reads = 0;
        core::string contents("stale", MemLabelIdentifier::TempAlloc);
        EXPECT_EQ(ReadFileToString(contents, "changing.txt"), c.whole) << c.what;
        EXPECT_EQ(std::string(contents.c_str(), contents.size()), c.expected) << c.what;
    }
    SetMountedFileStorageLookup(nullptr);
}

// Such files report a size of 0 and still hold text.
TEST_F(Files, AKernelStatusFileIsReadWhole)
{
    core::string contents(MemLabelIdentifier::TempAlloc);
    ASSERT_TRUE(ReadFileToString(contents, "/proc/self/status"));
    EXPECT_EQ(std::string(contents.c_str(), contents.size()).rfind("Name:", 0), 0u);
}

TEST_F(Files, OpeningAMissingFileWithRetriesFailsAfterFourMoreAttempts)
{
    File file;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(file.Open(Ref(Path("missing")), kFileOpenRead, kFileOpenRetry));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(750));
    EXPECT_FALSE(file.IsValid());
    EXPECT_FALSE(file.Open(Ref(Path("missing")), kFileOpenRead));
}

TEST_F(Files, TemporaryCacheDirectoriesAreUniqueNewFolders)
{
    const std::string base = Path("cache-");
    const core::string first = CreateTemporaryCacheDirectory(Ref(base), 3);
    const core::string second = CreateTemporaryCacheDirectory(Ref(base), 3);
    ASSERT_EQ(first.size(), base.size() + 32);
    EXPECT_TRUE(std::filesystem::is_directory(first.c_str()));
    EXPECT_FALSE(first == second);

    LogCapture log;
    const core::string failed = CreateTemporaryCacheDirectory(Ref(Path("no/such/parent-")), 2);
    EXPECT_TRUE(failed.empty());
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_TRUE(log.Contains("Failed to create temporary cache directory '" + Path("no/such/parent-")));

    EXPECT_FALSE(GetApplicationPath().empty());
    EXPECT_EQ(std::string(GetApplicationContentsPath().c_str()), std::string(GetApplicationPath().c_str()));
}


// Without random bytes (here: no descriptor left to read them with) there is no fresh
// name: the call fails instead of making the same all-zero folder every time.
TEST_F(Files, TemporaryCacheDirectoryFailsWithoutRandomNames)
{
    const std::string base = Path("cache-");
    const core::string_ref baseRef = Ref(base);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 0;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        GUID unused;
        if (CreateGUID(unused))
            ::_exit(2);
        ::_exit(CreateTemporaryCacheDirectory(baseRef, 2).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::is_empty(m_Root));
}

// A path with a NUL byte inside names no file: no operation may act on what
// the text before the NUL names.
TEST_F(Files, PathsWithANulByteAreRefused)
{
    Write("victim", "kept");
    Write("source", "other");
    std::filesystem::create_directories(Path("folder"));
    Write("folder/inside", "x");
    const auto cut = [&](const std::string& relative) { return Path(relative) + std::string(1, '\0') + "tail"; };
    const std::string victim = cut("victim"), folder = cut("folder"), fresh = cut("fresh");
    const auto ref = [](const std::string& text) { return core::string_ref(text.data(), text.size()); };

    struct Case
    {
        const char* what;
        std::function<bool()> act;
    };
    const Case cases[] = {
        {"file exists", [&] { return FileExists(ref(victim)); }},
        {"path exists", [&] { return PathExists(ref(folder)); }},
        {"has a size", [&] { return GetFileSizeAtPath(ref(victim)) != 0; }},
        {"sets flags", [&] { return SetFileFlags(ref(victim), 1, 1); }},
        {"parent is created", [&] { return IsParentDirectoryCreated(ref(folder + "/x")); }},
        {"deletes a file", [&] { return DeleteAtPath(ref(victim), false); }},
        {"deletes a tree", [&] { return DeleteAtPath(ref(folder), true); }},
        {"deletes unchecked", [&] { return DeleteFileOrDirectory(ref(victim)); }},
        {"creates a folder", [&] { return CreateDirectory(ref(fresh)); }},
        {"creates a folder at", [&] { return CreateDirectoryAtPath(ref(fresh), false); }},
        {"creates a folder and parents", [&] { return CreateDirectoryRecursive(ref(fresh)); }},
        {"creates an empty file", [&] { return EnsureFileCreated(ref(fresh)); }},
        {"moves away", [&] { return MoveFileOrDirectory(ref(victim), Ref(Path("moved"))); }},
        {"moves onto", [&] { return MoveFileOrDirectory(Ref(Path("source")), ref(victim)); }},
        {"lists", [&] {
             std::set<core::string> listed;
             ListDirectory(ref(folder), kListFiles, listed, kListAbsolute);
             return !listed.empty();
         }},
        {"reads whole", [&] {
             core::string text(MemLabelIdentifier::String);
             return ReadFileToString(text, ref(victim));
         }},
        {"reads a range", [&] {
             char buffer[4];
             return ReadFileRange(ref(victim), buffer, 0, sizeof(buffer));
         }},
        {"opens to write", [&] {
             File file;
             return file.Open(ref(victim), kFileOpenWrite);
         }},
        {"makes a cache folder", [&] { return !CreateTemporaryCacheDirectory(ref(fresh), 1).empty(); }},
    };
    SetConsolePrintHook(&CaptureConsole);
    LogCapture quiet;
    for (const Case& c : cases)
    {
        EXPECT_FALSE(c.act()) << c.what;
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_Root))
            names.insert(entry.path().lexically_relative(m_Root).string());
        EXPECT_EQ(names, (std::set<std::string>{"folder", "folder/inside", "source", "victim"})) << c.what;
        std::ifstream in(Path("victim"));
        std::string contents;
        in >> contents;
        EXPECT_EQ(contents, "kept") << c.what;
    }
    SetConsolePrintHook(nullptr);
}

// Local paths, and paths holding a NUL byte, stay answered through the exit.
TEST(FilesDeathTest, PathsServeThreadsStillRunningAtExit)
{
    ExpectCleanExitWhileAThreadAsks([] {
        FileExists("/at-exit");
        FileExists(core::string_ref("nul\0byte", 8));
    });
}
