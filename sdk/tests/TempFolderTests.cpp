#include "sdk/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
