/*
 * Runs the font lookups against whatever fonts the machine has. The system font's own names feed
 * the lookups by name and by family, so no installed font has to be known in advance, and invented
 * names cover the refusals.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "sdk/apple/coretext/CTFontDescriptor.h"

namespace {
TEST(CTFontDescriptorTest, TheSystemFontIsAnInstalledFileThatNameAndFamilyFindAgain)
{
    CTFontDescriptorRef system = CTFontCreateUIFontDescriptorForSystem();
    ASSERT_FALSE(system->url.empty()) << "fontconfig installs at least one font";
    EXPECT_EQ(access(system->url.c_str(), R_OK), 0);

    CTFontDescriptorRef byName = CTFontDescriptorCreateWithNameAndSize(system->fontName, 0);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->familyName, system->familyName);

    // No bold face needs to exist: the traits only influence the ranking, and the family alone is
    // compared below.
    CTFontDescriptorRef request = CTFontDescriptorCreateWithFamilyAndTraits(system->familyName, kCTFontBoldTrait);
    CTFontDescriptorRef match = CTFontDescriptorCreateMatchingFontDescriptor(request);
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->familyName, system->familyName);
    for (CFTypeRef object : {CFTypeRef(system), CFTypeRef(byName), CFTypeRef(request), CFTypeRef(match)})
        CFRelease(object);
}

TEST(CTFontDescriptorTest, AnotherFamilyIsNoMatch)
{
    // With any font installed, fontconfig answers this with a fallback, so null shows that the
    // family comparison turned it down.
    CTFontDescriptorRef request = CTFontDescriptorCreateWithFamilyAndTraits("No Such Family Anywhere", 0);
    EXPECT_EQ(CTFontDescriptorCreateMatchingFontDescriptor(request), nullptr);
    EXPECT_EQ(CTFontDescriptorCreateWithNameAndSize("NoSuchFont-Regular", 0), nullptr);
    CFRelease(request);
}
}  // namespace
