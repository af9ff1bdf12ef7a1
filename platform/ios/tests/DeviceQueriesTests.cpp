/*
 * Checks the device tables and file helpers. A model string becomes a generation number, and
 * density, notch, orientation mask and group membership are then looked up by that number, while
 * fallback fonts go by language tag. Other tests work on real files in a TempFolder, for the
 * backup attribute and the plug-in lookup. The data bundle identifier outlives the call that sets
 * it, so its test clears it at the end.
 */
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ios/DeviceQueries.h"
#include "sdk/tests/TempFolder.h"

namespace
{
struct ModelCase
{
    const char* model;
    int32_t generation;
    float dpi;
    bool notch;
    bool upsideDown;
    // The two masks in the table differ by 4, UIKit's bit for portrait upside down, so this column
    // has to agree with upsideDown: 26 without it, 30 with it.
    int32_t orientationMask;
};

TEST(DeviceQueries, ModelsMapToGenerationsAndWhatTheyImply)
{
    // Two models may share a generation. The whole string has to match: "iPhone10,3x" falls back
    // to the unknown iPhone and loses the notch of "iPhone10,3". An unknown model of a known
    // family still gets a usable density, while an unknown family gives generation 0 and density
    // 0.
    const ModelCase cases[] = {
        {"iPhone10,6", 39, 458, true, false, 26},
        {"iPhone10,3", 39, 458, true, false, 26},
        {"iPad8,3", 43, 264, false, true, 30},
        {"iPhone14,5", 64, 460, true, false, 26},
        {"iPhone13,1", 56, 476, true, false, 26},
        {"iPhone5,3", 17, 326, false, true, 30},
        {"iPad2,5", 15, 163, false, true, 30},
        {"iPad2,1", 10, 132, false, true, 30},
        {"iPod9,1", 51, 326, false, true, 30},
        {"AppleTV6,2", 1002, 0, false, true, 30},
        {"iPhone99,1", kGenerationOtherIPhone, 326, false, true, 30},
        {"iPad99,1", kGenerationOtherIPad, 264, false, true, 30},
        {"iPod99,1", kGenerationOtherIPod, 326, false, true, 30},
        {"iPhone10,3x", kGenerationOtherIPhone, 326, false, true, 30},
        {"iPhone", kGenerationOtherIPhone, 326, false, true, 30},
        {"Watch1,1", 0, 0, false, true, 30},
        {"x86_64", 0, 0, false, true, 30},
    };
    for (const ModelCase& c : cases)
    {
        SCOPED_TRACE(c.model);
        const int32_t generation = ParseDeviceGeneration(c.model);
        EXPECT_EQ(generation, c.generation);
        EXPECT_EQ(GetDeviceDPIForGeneration(generation), c.dpi);
        EXPECT_EQ(GenerationHasNotch(generation), c.notch);
        EXPECT_EQ(GenerationSupportsUpsideDown(generation), c.upsideDown);
        EXPECT_EQ(GenerationOrientationMask(generation), c.orientationMask);
    }
}

TEST(DeviceQueries, NotchSizesAreKnownOnlyForNotchedGenerations)
{
    double width = -1, height = -1;
    GenerationNotchSize(65, width, height);
    EXPECT_DOUBLE_EQ(width, 0.4644);
    EXPECT_DOUBLE_EQ(height, 0.0462);
    // The variables still hold the sizes from the call before, so the zeros below show that both
    // outputs are written for a generation without a notch.
    GenerationNotchSize(44, width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_TRUE(IsDeviceGenerationInGroup(36));
    EXPECT_FALSE(IsDeviceGenerationInGroup(37));
}

TEST(DeviceQueries, FallbackFontsFollowTheLanguagesScript)
{
    EXPECT_STREQ(GetCJKFallbackFontsForLanguage("zh-Hans-CN")[0], "Heiti TC");
    EXPECT_STREQ(GetCJKFallbackFontsForLanguage("ko-KR")[0], "Apple SD Gothic Neo");
    EXPECT_STREQ(GetCJKFallbackFontsForLanguage("ja-JP")[0], "Hiragino Kaku Gothic ProN");
    // A null language still yields a list, at least four fonts long.
    EXPECT_STREQ(GetCJKFallbackFontsForLanguage(nullptr)[3], "Apple SD Gothic Neo");
}

TEST(DeviceQueries, BackupExclusionIsAnExtendedAttribute)
{
    TempFolder folder;
    const std::string file = folder.path("save.dat");
    std::ofstream(file) << "data";
    // Some file systems refuse user attributes altogether, which says nothing about the code under
    // test. Other errors don't skip, so the checks below still run and can fail.
    if (setxattr(file.c_str(), "user.probe", "1", 1, 0) != 0 && errno == ENOTSUP)
        GTEST_SKIP() << "the test folder's file system has no user attributes";

    // Removing an attribute that was never set reports false, so the result tells whether the call
    // did something and not whether the file is in the wanted state.
    EXPECT_FALSE(SetExcludedFromBackup(file.c_str(), false));
    ASSERT_TRUE(SetExcludedFromBackup(file.c_str(), true));
    char value = 0;
    EXPECT_EQ(getxattr(file.c_str(), "user.com.apple.MobileBackup", &value, 1), 1);
    // The stored byte is the number 1, not the character '1'.
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(SetExcludedFromBackup(file.c_str(), false));
    EXPECT_LT(getxattr(file.c_str(), "user.com.apple.MobileBackup", &value, 1), 0);

    // File flags: only bits 0 and 3 concern the attribute.
    EXPECT_TRUE(SetFileNoBackup(file.c_str(), 0x2, 0x2));
    EXPECT_LT(getxattr(file.c_str(), "user.com.apple.MobileBackup", &value, 1), 0);
    // Bit 0 with a zero value reports true although the attribute was absent just before, whereas
    // bit 3 with zero reports false the second time below. The two bits cannot be swapped for each
    // other.
    EXPECT_TRUE(SetFileNoBackup(file.c_str(), 0x1, 0x0));
    EXPECT_TRUE(SetFileNoBackup(file.c_str(), 0x8, 0x8));
    EXPECT_EQ(getxattr(file.c_str(), "user.com.apple.MobileBackup", &value, 1), 1);
    EXPECT_TRUE(SetFileNoBackup(file.c_str(), 0x8, 0x0));
    EXPECT_FALSE(SetFileNoBackup(file.c_str(), 0x8, 0x0));
}

TEST(DeviceQueries, APluginBundleIsFoundOnlyAsAFileInTheFrameworksFolder)
{
    TempFolder contents;
    // A folder with a bundle's name, to be passed over in the lookup. This call also makes
    // Frameworks itself, which the file written next needs.
    std::filesystem::create_directories(contents.path("Frameworks/Folder.bundle"));
    std::ofstream(contents.path("Frameworks/Audio.bundle")) << "plug-in";
    const core::string folder(contents.path().c_str(), MemLabelId::String);

    EXPECT_EQ(std::string(ResolvePluginBundlePathIn(folder, "Audio").c_str()), contents.path("Frameworks/Audio.bundle"));
    // A name that resolves to no regular file comes back unchanged, not empty.
    EXPECT_EQ(std::string(ResolvePluginBundlePathIn(folder, "Folder").c_str()), "Folder");
    EXPECT_EQ(std::string(ResolvePluginBundlePathIn(folder, "Missing").c_str()), "Missing");
}
// The facade sets the same identifier at every start: the path it had stays the
// one answered (each start used to leave a copy nothing pointed to), and a path
// handed out before another identifier stays readable.
TEST(DeviceQueries, TheDataBundlePathIsKeptForTheSameIdentifierAndStaysReadable)
{
    SetDataBundleId("com.pellion.tests.none");
    const char* first = GetDataBundlePath();
    const std::string firstText = first;
    SetDataBundleId("com.pellion.tests.none");
    // Compares the pointers, not the text: setting the same identifier again must not make a new
    // copy.
    EXPECT_EQ(GetDataBundlePath(), first);
    SetDataBundleId("com.pellion.tests.other");
    EXPECT_STREQ(GetDataBundlePath(), firstText.c_str()) << "neither bundle exists: both are the main bundle";
    // Callers may hold the earlier pointer across a change of identifier, so its text must outlive
    // that change.
    EXPECT_STREQ(first, firstText.c_str());
    SetDataBundleId(nullptr);
}

}  // namespace
