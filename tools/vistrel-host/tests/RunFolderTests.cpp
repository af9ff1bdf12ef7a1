#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/vistrel-host/RunFolder.h"

namespace
{
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(VistrelHostRunFolder, ShowsTheBundlesDataWithTheAddedBootOption)
{
    const fs::path bundle = fs::path(testing::TempDir()) / ("vistrel-host-bundle-" + std::to_string(getpid()));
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

    // The data folder itself is not a bundle.
    RunFolder wrong;
    EXPECT_FALSE(wrong.make((bundle / "Data").string(), "", error));
    EXPECT_NE(error.find("not a player bundle"), std::string::npos) << error;
    fs::remove_all(bundle);
}

TEST(VistrelHostRunFolder, IsRemovedWhenTheProcessExitsDuringTheRun)
{
    // Forked without a new start, so the child shares the folder's name.
    GTEST_FLAG_SET(death_test_style, "fast");
    const fs::path root = fs::path(testing::TempDir()) / ("vistrel-host-exit-" + std::to_string(getpid()));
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

// A boot.config the disk cannot hold would start the player without the run's
// options; writes past this small file size limit fail as a full disk's do.
TEST(VistrelHostRunFolder, ABootConfigThatCannotBeWrittenFailsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path root = fs::path(testing::TempDir()) / ("vistrel-host-full-" + std::to_string(getpid()));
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
            limit.rlim_cur = limit.rlim_max = 8;
            setrlimit(RLIMIT_FSIZE, &limit);
            RunFolder folder;
            std::string error;
            const bool made = folder.make((root / "bundle").string(), "force-gfx-mt=1", error);
            std::exit(!made && error.find("cannot write ") == 0 && error.ends_with("/Data/boot.config") ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::is_empty(root / "scratch"));
    fs::remove_all(root);
}
}  // namespace
