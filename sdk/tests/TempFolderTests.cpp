#include "sdk/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

// Every folder is a new one that only its owner may enter: a second folder in
// the same test leaves the first and its files alone.
TEST(TempFolder, EachFolderIsNewAndPrivate)
{
    const TempFolder first;
    std::ofstream(first.path("kept.txt")) << "kept";
    const TempFolder second;
    EXPECT_NE(first.path(), second.path());
    EXPECT_TRUE(std::filesystem::exists(first.path("kept.txt"))) << "making the second folder removed the first one's file";
    for (const TempFolder* folder : {&first, &second})
    {
        struct stat status = {};
        ASSERT_EQ(::stat(folder->path().c_str(), &status), 0) << folder->path();
        EXPECT_EQ(status.st_mode & 0777, 0700u) << folder->path();
    }
}


// A folder that cannot be made says why: here its parent is a plain file.
TEST(TempFolder, AFolderThatCannotBeMadeReportsTheCause)
{
    const TempFolder scratch;
    std::ofstream(scratch.path("plain")) << "not a folder";
    const char* inherited = std::getenv("VISTREL_TEST_TMP");
    const std::string saved = inherited != nullptr ? inherited : "";
    setenv("VISTREL_TEST_TMP", scratch.path("plain/below").c_str(), 1);
    try
    {
        const TempFolder refused;
        ADD_FAILURE() << "made " << refused.path();
    }
    catch (const std::system_error& error)
    {
        EXPECT_EQ(error.code(), std::errc::not_a_directory) << error.what();
        EXPECT_NE(std::string(error.what()).find(scratch.path("plain/below")), std::string::npos) << error.what();
    }
    if (inherited != nullptr)
        setenv("VISTREL_TEST_TMP", saved.c_str(), 1);
    else
        unsetenv("VISTREL_TEST_TMP");
}

// The folders of this test's name in the test files' root.
int FoldersNamedAfter(const std::string& test)
{
    int found = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(TestFilesRoot(), ignored))
        found += entry.path().filename().string().rfind(test + "-", 0) == 0 ? 1 : 0;
    return found;
}

// A child running the test again ends without its clean-up: the folders it
// made, the one of its fixture first, go with the test process's scope.
TEST(TempFolderDeathTest, FoldersOfChildrenThatEndWithoutCleaningUpGoWithTheTestsScope)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string test = "TempFolderDeathTest.FoldersOfChildrenThatEndWithoutCleaningUpGoWithTheTestsScope";
    const int before = FoldersNamedAfter(test);
    {
        const ChildProcessTempFolders children;
        for (const bool quick : {true, false})
        {
            EXPECT_EXIT(
                {
                    const TempFolder folder;
                    std::ofstream(folder.path("left.txt")) << "left";
                    if (quick)
                        std::_Exit(0);
                    std::exit(0);
                },
                ::testing::ExitedWithCode(0), "")
                << (quick ? "_Exit" : "exit");
        }
        const TempFolder own;
        EXPECT_TRUE(std::filesystem::is_directory(own.path())) << "the test's own folders are still made";
    }
    EXPECT_EQ(FoldersNamedAfter(test), before) << "a child's folder stayed in " << TestFilesRoot();
}

// Sets the children's folder variable as an outer run or a spawning process may
// have left it, and puts back what was there.
class ChildFoldersVariable
{
public:
    explicit ChildFoldersVariable(const std::string& value)
    {
        const char* inherited = std::getenv(kChildTempFoldersVariable);
        saved_ = inherited != nullptr ? std::optional<std::string>(inherited) : std::nullopt;
        setenv(kChildTempFoldersVariable, value.c_str(), 1);
    }
    ~ChildFoldersVariable()
    {
        if (saved_)
            setenv(kChildTempFoldersVariable, saved_->c_str(), 1);
        else
            unsetenv(kChildTempFoldersVariable);
    }
    ChildFoldersVariable(const ChildFoldersVariable&) = delete;
    ChildFoldersVariable& operator=(const ChildFoldersVariable&) = delete;

private:
    std::optional<std::string> saved_;
};

// A value that no parent of this process set names a folder nobody removes:
// no folder goes there, a missing one is not made again, and the folders of
// the test's children still go with its scope.
TEST(TempFolderDeathTest, AChildFoldersValueThatNoParentSetIsIgnored)
{
    // Forked where it stands: a child running the test again would set the value over its parent's.
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string test = "TempFolderDeathTest.AChildFoldersValueThatNoParentSetIsIgnored";
    const TempFolder scratch;
    const std::string left = scratch.path("left");
    std::filesystem::create_directory(left);
    const std::string gone = scratch.path("gone");
    const struct
    {
        const char* name;
        std::string value;
    } cases[] = {
        {"a bare folder", left},
        {"a missing folder", gone},
        {"kept by a process that is not the parent", std::to_string(getppid() == 1 ? 2 : 1) + ":" + left},
    };
    for (const auto& c : cases)
    {
        const int before = FoldersNamedAfter(test);
        {
            const ChildFoldersVariable stale(c.value);
            const TempFolder own;
            std::error_code error;
            EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(own.path()).parent_path(), TestFilesRoot(), error))
                << c.name << ": " << own.path();
            const ChildProcessTempFolders children;
            EXPECT_EXIT(
                {
                    const TempFolder folder;
                    std::_Exit(0);
                },
                ::testing::ExitedWithCode(0), "")
                << c.name;
        }
        EXPECT_EQ(FoldersNamedAfter(test), before) << c.name << ": a child's folder stayed in " << TestFilesRoot();
        EXPECT_TRUE(std::filesystem::is_empty(left)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(gone)) << c.name;
    }
}

// A scope opened inside another one in the same process leaves the folder to
// the outer one: ending it took the children's folder away while the outer one lived.
TEST(TempFolderDeathTest, ANestedScopeLeavesTheChildrensFolderToTheOuterOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string test = "TempFolderDeathTest.ANestedScopeLeavesTheChildrensFolderToTheOuterOne";
    const int before = FoldersNamedAfter(test);
    {
        const ChildProcessTempFolders outer;
        {
            const ChildProcessTempFolders inner;
        }
        EXPECT_EXIT(
            {
                const TempFolder folder;
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    EXPECT_EQ(FoldersNamedAfter(test), before) << "a child's folder stayed in " << TestFilesRoot();
}
