#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/config/BootConfig.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "tools/vistrel-host/HostOptions.h"
#include "tools/vistrel-host/RunFolder.h"

namespace
{
namespace fs = std::filesystem;
using namespace std::string_literals;

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A test's folder that the child of its threadsafe death test finds too: that
// child runs the test again from its start, in a process of another id.
fs::path FolderSharedWithDeathTestChild(const std::string& name, const char* variable)
{
    if (const char* inherited = std::getenv(variable))
        return inherited;
    const fs::path root = TestProcessFolder() / name;
    setenv(variable, root.c_str(), 1);
    return root;
}

TEST(VistrelHostRunFolder, ShowsTheBundlesDataWithTheAddedBootOption)
{
    const fs::path bundle = TestProcessFolder() / "vistrel-host-bundle";
    fs::remove_all(bundle);
    fs::create_directories(bundle / "Data" / "Managed");
    std::ofstream(bundle / "Data" / "globalgamemanagers") << "managers";
    std::ofstream(bundle / "Data" / "boot.config") << "job-worker-count=2";

    std::string scratch;
    {
        RunFolder folder;
        std::string error;
        ASSERT_TRUE(folder.make(bundle.string(), "force-gfx-mt=1", error)) << error;
        scratch = fs::path(folder.bundlePath()).parent_path().string();
        const fs::path data = fs::path(folder.bundlePath()) / "Data";
        EXPECT_EQ(ReadFile(data / "boot.config"), "job-worker-count=2\nforce-gfx-mt=1\n");
        EXPECT_TRUE(fs::is_symlink(data / "globalgamemanagers"));
        EXPECT_EQ(ReadFile(data / "globalgamemanagers"), "managers");
        EXPECT_TRUE(fs::is_directory(data / "Managed"));
        EXPECT_TRUE(fs::is_directory(folder.homePath()));
    }
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_EQ(ReadFile(bundle / "Data" / "boot.config"), "job-worker-count=2");

    // Without a boot option or a boot.config of its own, the scratch one is empty.
    fs::remove(bundle / "Data" / "boot.config");
    RunFolder plain;
    std::string error;
    ASSERT_TRUE(plain.make(bundle.string(), "", error)) << error;
    EXPECT_EQ(ReadFile(fs::path(plain.bundlePath()) / "Data" / "boot.config"), "");

    // The player reads options only from a regular file: a pipe there is no options, not a read that never returns.
    ASSERT_EQ(mkfifo((bundle / "Data" / "boot.config").c_str(), 0600), 0);
    RunFolder piped;
    ASSERT_TRUE(piped.make(bundle.string(), "force-gfx-mt=1", error)) << error;
    EXPECT_EQ(ReadFile(fs::path(piped.bundlePath()) / "Data" / "boot.config"), "force-gfx-mt=1\n");
    fs::remove(bundle / "Data" / "boot.config");

    // The data folder itself is not a bundle.
    RunFolder wrong;
    EXPECT_FALSE(wrong.make((bundle / "Data").string(), "", error));
    EXPECT_NE(error.find("not a player bundle"), std::string::npos) << error;
    fs::remove_all(bundle);
}

// The player takes a key's first value, the strongest forcing key, and no
// option of a file holding a NUL: the bundle's own threading lines must not
// outvote the run's, and the run plays no option the bundle's player would not.
TEST(VistrelHostRunFolder, TheForcedThreadingModeIsTheOnePlayed)
{
    const fs::path bundle = TestProcessFolder() / "vistrel-host-threading";
    fs::remove_all(bundle);
    fs::create_directories(bundle / "Data");
    std::ofstream(bundle / "Data" / "globalgamemanagers") << "managers";
    const struct
    {
        std::string bundleBoot;
        GfxThreading forced;
        int32_t played;
        const char* workers;  // the bundle's other option as played; null for none
    } kCases[] = {
        {"force-gfx-direct=1\njob-worker-count=3\n", GfxThreading::MultiThreaded, kGfxThreadingModeClientThreaded, "3"},
        {"force-gfx-mt=0\njob-worker-count=3", GfxThreading::MultiThreaded, kGfxThreadingModeClientThreaded, "3"},
        {"job-worker-count=3\r  Force-GFX-ST = 1\r\n", GfxThreading::Jobs, kGfxThreadingModeNativeGraphicsJobs, "3"},
        {"force-gfx-jobs=legacy\fjob-worker-count=3\v", GfxThreading::Jobs, kGfxThreadingModeNativeGraphicsJobs, "3"},
        {"force-gfx-direct=1\njob-worker-count=3", GfxThreading::SingleThreaded, kGfxThreadingModeClientSingleThreaded, "3"},
        {"job-worker-count=3\nforce-gfx-st=1\0force-gfx-mt=0"s, GfxThreading::MultiThreaded, kGfxThreadingModeClientThreaded, nullptr},
    };
    for (const auto& test : kCases)
    {
        std::ofstream(bundle / "Data" / "boot.config", std::ios::binary) << test.bundleBoot;
        RunFolder folder;
        std::string error;
        ASSERT_TRUE(folder.make(bundle.string(), ThreadingBootLine(test.forced), error)) << error;
        const std::string boot = ReadFile(fs::path(folder.bundlePath()) / "Data" / "boot.config");
        BootConfigData options;
        options.ParseText(boot.c_str(), nullptr, 0);
        EXPECT_EQ(SelectGfxThreadingMode(options, true, 8), test.played) << boot;
        EXPECT_STREQ(options.GetValue("job-worker-count", 0), test.workers) << "the bundle's other options as its player reads them: " << boot;
    }
    fs::remove_all(bundle);
}

// The folder the run writes (a ".." dropped by name, before any link) is
// compared with the bundle as the file system reaches both: a name that only
// starts like the bundle's is another folder. Following a link before a ".."
// once judged another folder than the one written.
TEST(VistrelHostRunFolder, AnOutputFolderInTheBundleIsRefused)
{
    const fs::path root = TestProcessFolder() / "vistrel-host-out-in-bundle";
    fs::remove_all(root);
    fs::create_directories(root / "bundle" / "Data");
    fs::create_directories(root / "runs");
    fs::create_directories(root / "elsewhere" / "deep");
    fs::create_symlink(root / "bundle", root / "bundle-link");
    fs::create_symlink(root / "bundle" / "Data", root / "runs" / "data");
    fs::create_symlink(root / "elsewhere" / "deep", root / "bundle" / "far");
    const struct
    {
        fs::path out;
        std::string bundle;
        bool inside;
    } cases[] = {
        {root / "bundle", (root / "bundle").string(), true},
        {root / "bundle" / "Data" / "new" / "run", (root / "bundle").string(), true},
        {root / "runs" / ".." / "bundle" / "Data" / "", (root / "bundle").string() + "/", true},
        {root / "runs" / "data" / "run", (root / "bundle").string(), true},
        {root / "bundle" / "Data", (root / "bundle-link").string(), true},
        {root / "bundle" / "far" / "..", (root / "bundle").string(), true},
        {root / "bundle" / "far" / ".." / "run", (root / "bundle").string(), true},
        {root / "runs" / "data" / ".." / "run", (root / "bundle").string(), false},
        {root / "bundle2", (root / "bundle").string(), false},
        {root / "bundle-link-out", (root / "bundle-link").string(), false},
        {root, (root / "bundle").string(), false},
        {root / "runs" / "one", (root / "bundle").string(), false},
    };
    for (const auto& c : cases)
    {
        std::string error;
        EXPECT_EQ(!OutputOutsideBundle(c.out.string(), c.bundle, error), c.inside) << c.out << " in " << c.bundle;
        EXPECT_EQ(error.find("lies in the bundle") != std::string::npos, c.inside) << error;
    }
    fs::remove_all(root);
}

// A child that only forked would also run the exit handlers of every thread
// and driver the earlier tests left behind, which wait for threads it lacks.
TEST(VistrelHostRunFolder, IsRemovedWhenTheProcessExitsDuringTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path root = FolderSharedWithDeathTestChild("vistrel-host-exit", "VISTREL_HOST_TEST_EXIT_ROOT");
    fs::remove_all(root);
    fs::create_directories(root / "scratch");
    fs::create_directories(root / "bundle" / "Data");
    std::ofstream(root / "bundle" / "Data" / "globalgamemanagers") << "managers";
    // As the player does when it cannot start: std::exit, with the run's objects still alive.
    EXPECT_EXIT(
        {
            setenv("TMPDIR", (root / "scratch").c_str(), 1);
            RunFolder folder;
            std::string error;
            std::exit(folder.make((root / "bundle").string(), "", error) ? 1 : 2);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_TRUE(fs::is_empty(root / "scratch"));
    fs::remove_all(root);
}

// A bundle's boot.config was read whole, whatever its size: a large or sparse
// one given by mistake took all the memory the run could get. One larger than
// the player reads is refused, without reading it, and leaves no scratch folder.
TEST(VistrelHostRunFolder, ABootConfigLargerThanThePlayerReadsIsRefused)
{
    const struct
    {
        uintmax_t bytes;
        bool taken;
    } cases[] = {{uintmax_t(16) << 20, true}, {(uintmax_t(16) << 20) + 1, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        const fs::path bundle = TestProcessFolder() / "vistrel-host-large-boot";
        fs::remove_all(bundle);
        fs::create_directories(bundle / "Data");
        std::ofstream(bundle / "Data" / "globalgamemanagers") << "managers";
        std::ofstream(bundle / "Data" / "boot.config") << "job-worker-count=2\n";
        fs::resize_file(bundle / "Data" / "boot.config", c.bytes);
        RunFolder folder;
        std::string error;
        EXPECT_EQ(folder.make(bundle.string(), "force-gfx-mt=1", error), c.taken) << error;
        if (!c.taken)
        {
            EXPECT_EQ(error, (fs::absolute(bundle) / "Data" / "boot.config").string() + ": larger than the 16 MiB the player reads");
        }
        fs::remove_all(bundle);
    }
}

// A temporary folder the scratch folder cannot be made in once gave "cannot
// make a scratch folder under " and nothing more: neither the folder nor why.
TEST(VistrelHostRunFolder, AScratchFolderThatCannotBeMadeSaysWhereAndWhy)
{
    const fs::path root = TestProcessFolder() / "vistrel-host-no-scratch";
    fs::remove_all(root);
    fs::create_directories(root / "bundle" / "Data");
    std::ofstream(root / "bundle" / "Data" / "globalgamemanagers") << "managers";
    std::ofstream(root / "file") << "not a folder";
    const std::string missing = (root / "missing").string();
    const std::string file = (root / "file").string();
    // No one makes folders in /proc, not even root; why depends on who asks.
    const int refused = mkdir("/proc/vistrel-host-probe", 0700) == 0 ? 0 : errno;
    ASSERT_NE(refused, 0);
    const struct
    {
        std::string tmpdir;
        std::string error;
    } cases[] = {
        {missing, "cannot make a scratch folder: the temporary folder " + missing + " (TMPDIR): No such file or directory"},
        {file, "cannot make a scratch folder: the temporary folder " + file + " (TMPDIR): Not a directory"},
        {"/proc", "cannot make a scratch folder under /proc: "s + std::strerror(refused)},
    };
    const char* inherited = std::getenv("TMPDIR");
    const std::string kept = inherited != nullptr ? inherited : "";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tmpdir);
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        RunFolder folder;
        std::string error;
        EXPECT_FALSE(folder.make((root / "bundle").string(), "", error));
        EXPECT_EQ(error, c.error);
    }
    if (inherited != nullptr)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    fs::remove_all(root);
}

// A boot.config the disk cannot hold would start the player without the run's
// options; writes past this small file size limit fail as a full disk's do.
TEST(VistrelHostRunFolder, ABootConfigThatCannotBeWrittenFailsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path root = FolderSharedWithDeathTestChild("vistrel-host-full", "VISTREL_HOST_TEST_FULL_ROOT");
    fs::remove_all(root);
    fs::create_directories(root / "scratch");
    fs::create_directories(root / "bundle" / "Data");
    std::ofstream(root / "bundle" / "Data" / "globalgamemanagers") << "managers";
    std::ofstream(root / "bundle" / "Data" / "boot.config") << "job-worker-count=2";
    EXPECT_EXIT(
        {
            setenv("TMPDIR", (root / "scratch").c_str(), 1);
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t unlimited = limit.rlim_cur;
            limit.rlim_cur = 8;
            setrlimit(RLIMIT_FSIZE, &limit);
            RunFolder folder;
            std::string error;
            const bool made = folder.make((root / "bundle").string(), "force-gfx-mt=1", error);
            // The limit holds for the test's own log too.
            limit.rlim_cur = unlimited;
            setrlimit(RLIMIT_FSIZE, &limit);
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(made ? 1 : 0);
        },
        testing::ExitedWithCode(0), "cannot write /.*/Data/boot.config: File too large\n");
    EXPECT_TRUE(fs::is_empty(root / "scratch"));
    fs::remove_all(root);
}
}  // namespace
