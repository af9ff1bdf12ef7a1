#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>

#include "platform/ios/PlayerPreferences.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSPathUtilities.h"
#include "sdk/apple/foundation/NSUserDefaults.h"
#include "sdk/tests/TempFolder.h"

namespace
{
// Each test gets its own home folder, so its preference file starts empty.
class PlayerPreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NSSetHomeDirectory(folder.path());
        NSUserDefaults::resetStandardUserDefaults();
    }
    void TearDown() override
    {
        NSUserDefaults::resetStandardUserDefaults();
        NSBundle::setMainBundlePath("");
    }

    // A Settings bundle page: (key, default value, child pane file or "").
    struct Specifier
    {
        const char* key;
        PlistValue defaultValue;
        const char* childPane;
    };
    void WritePage(const std::string& name, std::initializer_list<Specifier> specifiers)
    {
        const std::string settings = folder.path("App/Settings.bundle");
        std::filesystem::create_directories(settings);
        PlistValue list = PlistValue::array();
        for (const Specifier& s : specifiers)
        {
            PlistValue specifier = PlistValue::dictionary();
            if (*s.key)
            {
                specifier.setObject(s.key, "Key");
                specifier.setObject(s.defaultValue, "DefaultValue");
            }
            if (*s.childPane)
            {
                specifier.setObject("PSChildPaneSpecifier", "Type");
                specifier.setObject(s.childPane, "File");
            }
            list.addObject(specifier);
        }
        PlistValue page = PlistValue::dictionary();
        page.setObject(list, "PreferenceSpecifiers");
        ASSERT_TRUE(page.writeToFile(settings + "/" + name + ".plist", true));
        NSBundle::setMainBundlePath(folder.path("App"));
    }

    TempFolder folder;
};

TEST_F(PlayerPreferencesTest, AtSignsInKeysAreStoredAsUnderscores)
{
    EXPECT_TRUE(PlayerPrefsSetInt("level@best", 7));
    EXPECT_EQ(PlayerPrefsGetInt("level_best", 0), 7);
    EXPECT_EQ(PlayerPrefsGetInt("level@best", 0), 7);
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->objectForKey("level_best").has_value());
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults()->objectForKey("level@best").has_value());
    EXPECT_TRUE(PlayerPrefsSetString("name@1", "Ada"));
    EXPECT_STREQ(PlayerPrefsGetString("name_1", "none").c_str(), "Ada");
    EXPECT_TRUE(PlayerPrefsHasKey("name@1"));
}

// Engine strings carry their length: a NUL inside a key or a value is one more character.
TEST_F(PlayerPreferencesTest, KeysAndStringsKeepTheCharactersAfterANul)
{
    const core::string first("slot\0a", 6, MemLabelId::String);
    const core::string second("slot\0b", 6, MemLabelId::String);
    const core::string value("one\0two", 7, MemLabelId::String);
    PlayerPrefsSetString(first, value);
    PlayerPrefsSetString(second, "other");
    const core::string read = PlayerPrefsGetString(first, "none");
    EXPECT_EQ(std::string(read.c_str(), read.size()), std::string("one\0two", 7));
    EXPECT_STREQ(PlayerPrefsGetString(second, "none").c_str(), "other");
    EXPECT_FALSE(PlayerPrefsHasKey("slot")) << "the key is not cut at its NUL";
}

TEST_F(PlayerPreferencesTest, IntegersAreReadOnlyFromIntegerTypedNumbers)
{
    const std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject(2.5, "real");
    defaults->setObject(true, "flag");
    defaults->setObject("12", "text");
    defaults->setObject(PlistValue::numberWithType('S', 65535), "short");
    EXPECT_EQ(PlayerPrefsGetInt("real", -1), -1);
    EXPECT_EQ(PlayerPrefsGetInt("flag", -1), 1);
    EXPECT_EQ(PlayerPrefsGetInt("text", -1), -1);
    EXPECT_EQ(PlayerPrefsGetInt("short", -1), 65535);
    EXPECT_EQ(PlayerPrefsGetInt("missing", -1), -1);
    EXPECT_STREQ(PlayerPrefsGetString("real", "fallback").c_str(), "fallback");
}

// Another program may store numbers wider than an int: one past the int range
// reads as the range's end, not as its low bits or with its sign turned.
TEST_F(PlayerPreferencesTest, IntegersPastTheIntRangeHoldAtItsEnds)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const struct
    {
        const char* key;
        PlistValue stored;
        int32_t expected;
    } cases[] = {
        {"wide", PlistValue(4294967301LL), kMax},
        {"wideNegative", PlistValue(-4294967301LL), kMin},
        {"justPast", PlistValue(2147483648LL), kMax},
        {"justBelow", PlistValue(-2147483649LL), kMin},
        {"unsignedInt", PlistValue(4294967295u), kMax},
        {"unsignedWide", PlistValue(18446744073709551615ULL), kMax},
        {"largest", PlistValue(2147483647LL), kMax},
        {"smallest", PlistValue(-2147483648LL), kMin},
        {"small", PlistValue(-7LL), -7},
    };
    const std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
    for (const auto& c : cases)
        defaults->setObject(c.stored, c.key);
    for (const auto& c : cases)
        EXPECT_EQ(PlayerPrefsGetInt(c.key, 0), c.expected) << c.key;
}

TEST_F(PlayerPreferencesTest, PreferencesSurviveASync)
{
    PlayerPrefsSetInt("coins", 40);
    SyncPlayerPrefs();
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(PlayerPrefsGetInt("coins", 0), 40);
}

TEST_F(PlayerPreferencesTest, SettingsBundleDefaultsIncludeChildPanesInOrder)
{
    WritePage("Root", {{"volume", 5, ""}, {"", {}, "Audio"}, {"quality", "low", ""}});
    WritePage("Audio", {{"volume", 9, ""}, {"quality", "high", ""}});
    RegisterSettingsBundleDefaults();
    EXPECT_EQ(PlayerPrefsGetInt("volume", 0), 9);
    EXPECT_STREQ(PlayerPrefsGetString("quality", "").c_str(), "low");
}

TEST_F(PlayerPreferencesTest, APaneThatNamesItselfOrAnAncestorIsReadOnce)
{
    WritePage("Root", {{"first", 1, ""}, {"", {}, "Root"}, {"", {}, "Loop"}});
    WritePage("Loop", {{"second", 2, ""}, {"", {}, "Root"}, {"", {}, "Loop"}});
    RegisterSettingsBundleDefaults();
    EXPECT_EQ(PlayerPrefsGetInt("first", 0), 1);
    EXPECT_EQ(PlayerPrefsGetInt("second", 0), 2);
}

// A key that is no string names no preference, not the one with the empty name.
TEST_F(PlayerPreferencesTest, SpecifiersWhoseKeyIsNoStringRegisterNothing)
{
    const PlistValue keys[] = {PlistValue(5), PlistValue(true), PlistValue::array(), PlistValue::dictionary(), PlistValue(2.5)};
    PlistValue list = PlistValue::array();
    for (const PlistValue& key : keys)
    {
        PlistValue specifier = PlistValue::dictionary();
        specifier.setObject(key, "Key");
        specifier.setObject(PlistValue(3), "DefaultValue");
        list.addObject(specifier);
    }
    PlistValue named = PlistValue::dictionary();
    named.setObject("volume", "Key");
    named.setObject(PlistValue(4), "DefaultValue");
    list.addObject(named);
    PlistValue page = PlistValue::dictionary();
    page.setObject(list, "PreferenceSpecifiers");
    const std::string settings = folder.path("App/Settings.bundle");
    std::filesystem::create_directories(settings);
    ASSERT_TRUE(page.writeToFile(settings + "/Root.plist", true));
    NSBundle::setMainBundlePath(folder.path("App"));
    RegisterSettingsBundleDefaults();
    EXPECT_FALSE(PlayerPrefsHasKey(""));
    EXPECT_EQ(PlayerPrefsGetInt("volume", 0), 4);
}

// Panes that each name the next one twice are few files but a tree of 2^40
// visits: each pane is read once, and the defaults are registered in moments.
TEST_F(PlayerPreferencesTest, PanesNamedMoreThanOnceAreReadOnce)
{
    constexpr int kLevels = 40;
    for (int level = 0; level < kLevels; ++level)
    {
        const std::string next = "Pane" + std::to_string(level + 1);
        WritePage(level == 0 ? "Root" : "Pane" + std::to_string(level),
                  {{"", {}, next.c_str()}, {"", {}, next.c_str()}});
    }
    WritePage("Pane" + std::to_string(kLevels), {{"deepest", 7, ""}});
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);
            RegisterSettingsBundleDefaults();
            std::_Exit(PlayerPrefsGetInt("deepest", 0) == 7 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PlayerPreferencesTest, NoSettingsBundleRegistersNothing)
{
    NSBundle::setMainBundlePath(folder.path());
    RegisterSettingsBundleDefaults();
    EXPECT_FALSE(PlayerPrefsHasKey("volume"));
}

}  // namespace
