#include <gtest/gtest.h>

#include "platform/ios/SystemFonts.h"
#include "sdk/apple/coretext/CTFontDescriptor.h"
#include "sdk/apple/uikit/UIFont.h"

namespace
{
TEST(SystemFontsTest, SystemFontNamesAnswerTheSystemFontWhateverTheWishes)
{
    for (const char* name : {"SFUI-Regular", "System Font"})
    {
        // Bit 0 is the first wish and bit 1 the second, so 0 to 3 cover every pairing; 3 asks for
        // both.
        for (int wishes = 0; wishes < 4; ++wishes)
        {
            const OSFontInfo info = FindOSFont(core::string(name, MemLabelId::String), wishes & 1, wishes & 2);
            EXPECT_STREQ(info.family.c_str(), "System Font") << name << wishes;
            EXPECT_STREQ(info.name.c_str(), "System Font");
            EXPECT_FALSE(info.path.empty());
        }
    }
}

TEST(SystemFontsTest, AFamilyNothingInstalledHoldsGivesAnEmptyRecord)
{
    const OSFontInfo info = FindOSFont(core::string("No Such Family Anywhere", MemLabelId::String), true, false);
    EXPECT_TRUE(info.name.empty() && info.family.empty() && info.style.empty() && info.path.empty());
    EXPECT_EQ(info.bold + info.italic, 0);
}

TEST(SystemFontsTest, TheListFollowsTheDeclaredFamiliesAndEndsWithTheSystemFont)
{
    CTFontDescriptorRef system = CTFontCreateUIFontDescriptorForSystem();
    // Copied into strings first, since the descriptor may be gone after the release.
    const std::string family = system->familyName, name = system->fontName;
    CFRelease(system);
    // "System Font" is declared first, yet must appear once and last in the result.
    UIFont::hostSetInstalledFamilies({{"System Font", {"SFUI-Regular"}}, {family, {name}}});
    const std::vector<OSFontInfo> fonts = GetInstalledOSFonts();
    // Cleared before the assertion, which would leave the test on failure and let the declared
    // families reach later tests.
    UIFont::hostSetInstalledFamilies({});
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_EQ(fonts[0].family.c_str(), family);
    EXPECT_EQ(fonts[0].name.c_str(), name);
    EXPECT_STREQ(fonts[1].family.c_str(), "System Font");

    const OSFontInfo found = FindOSFont(core::string(family.c_str(), MemLabelId::String), false, false);
    EXPECT_EQ(found.family.c_str(), family);
    EXPECT_EQ(found.path, fonts[1].path) << "the regular face is the system font's";
}
}  // namespace
