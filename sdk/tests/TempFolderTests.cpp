#include "sdk/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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

