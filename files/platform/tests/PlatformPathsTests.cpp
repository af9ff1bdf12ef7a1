#include <gtest/gtest.h>

#include <string>

#include "core/utilities/FileUtilities.h"
#include "files/platform/PlatformPaths.h"
#include "sdk/apple/foundation/NSPathUtilities.h"

TEST(PlatformPaths, FoldersOfTheApplicationAndItsHome)
{
    const std::string contents = GetApplicationContentsPath().c_str();
    ASSERT_FALSE(contents.empty());
    EXPECT_EQ(std::string(GetDataPath().c_str()), contents + "/Data");
    EXPECT_EQ(std::string(GetStreamingAssetsPath().c_str()), contents + "/Data/Raw");

    const std::string previousHome = NSHomeDirectory();
    NSSetHomeDirectory("/tmp/vistrel-home");
    EXPECT_EQ(std::string(GetPersistentDataPath().c_str()), "/tmp/vistrel-home/Documents");
    EXPECT_EQ(std::string(GetTemporaryCachePath().c_str()), "/tmp/vistrel-home/Library/Caches");
    NSSetHomeDirectory(previousHome);
}
