#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSLocale.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/NSPathUtilities.h"
#include "sdk/apple/foundation/PlistInputCheck.h"
#include "sdk/apple/foundation/NSUserDefaults.h"
#include "sdk/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(NSUserDefaults, RegisteredDefaultsAnswerButAreNeverStored)
{
    TempFolder folder;
    const std::string file = folder.path("prefs.plist");
    {
        NSUserDefaults defaults(file);
        NSMutableDictionary registered = PlistValue::dictionary();
        registered.setObject(30, "fps");
        registered.setObject("low", "quality");
        defaults.registerDefaults(registered);
        defaults.setObject("high", "quality");
        EXPECT_EQ(defaults.integerForKey("fps"), 30);
        EXPECT_EQ(defaults.stringForKey("quality"), "high");
        EXPECT_FALSE(defaults.objectForKey("missing").has_value());
        ASSERT_TRUE(defaults.synchronize());
    }
    NSUserDefaults reopened(file);
    EXPECT_FALSE(reopened.objectForKey("fps").has_value());
    EXPECT_EQ(reopened.stringForKey("quality"), "high");
}

// A number stored under a key reads as its text, as the platform answers it;
// values of other kinds give no string.
TEST(NSUserDefaults, StringsOfNumbersAreTheirText)
{
    const struct {
        PlistValue value;
        std::string expected;
    } cases[] = {
        {42, "42"},
        {-7LL, "-7"},
        {true, "1"},
        {18446744073709551615ull, "18446744073709551615"},
        {2.5, "2.5"},
        {"text", "text"},
        {NSData{1, 2}, ""},
        {PlistValue::array(), ""},
    };
    TempFolder folder;
    NSUserDefaults defaults(folder.path("prefs.plist"));
    for (const auto& c : cases) {
        defaults.setObject(c.value, "key");
        EXPECT_EQ(defaults.stringForKey("key"), c.expected) << c.expected;
    }
}

TEST(NSUserDefaults, LanguagesComeFromTheLocaleUnlessTheAppSetsThem)
{
    TempFolder folder;
    NSUserDefaults defaults(folder.path("prefs.plist"));
    NSLocale::setPreferredLanguages({"zh-Hans-CN", "en-US"});
    const auto system = defaults.objectForKey("AppleLanguages");
    ASSERT_TRUE(system.has_value());
    ASSERT_EQ(system->count(), 2u);
    EXPECT_EQ(system->objectAtIndex(0).stringValue(), "zh-Hans-CN");

    NSArray own = PlistValue::array();
    own.addObject("ko-KR");
    defaults.setObject(own, "AppleLanguages");
    EXPECT_EQ(defaults.objectForKey("AppleLanguages")->objectAtIndex(0).stringValue(), "ko-KR");
    NSLocale::setPreferredLanguages({});
}

TEST(NSUserDefaults, IntegersReadBackAsIntegerTypes)
{
    TempFolder folder;
    const std::string file = folder.path("prefs.plist");
    {
        NSUserDefaults defaults(file);
        defaults.setInteger(-42, "score");
        defaults.setObject(1.5, "volume");
        defaults.setObject(true, "muted");
        defaults.synchronize();
    }
    NSUserDefaults reopened(file);
    EXPECT_STREQ(reopened.objectForKey("score")->objCType(), "q");
    EXPECT_EQ(reopened.objectForKey("score")->intValue(), -42);
    EXPECT_STREQ(reopened.objectForKey("volume")->objCType(), "d");
    EXPECT_STREQ(reopened.objectForKey("muted")->objCType(), "c");
}

TEST(NSUserDefaults, WritersInTwoProcessesLoseNothing)
{
    TempFolder folder;
    const std::string file = folder.path("Library/Preferences/shared.plist");
    NSUserDefaults parent(file);
    parent.setInteger(1, "removeMe");
    ASSERT_TRUE(parent.synchronize());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NSUserDefaults writer(file);
        writer.setObject("child", "fromChild");
        _exit(writer.synchronize() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    parent.setObject("parent", "fromParent");
    parent.removeObjectForKey("removeMe");
    ASSERT_TRUE(parent.synchronize());
    // The parent now sees the child's key too.
    EXPECT_EQ(parent.stringForKey("fromChild"), "child");

    NSUserDefaults reader(file);
    EXPECT_EQ(reader.stringForKey("fromChild"), "child");
    EXPECT_EQ(reader.stringForKey("fromParent"), "parent");
    EXPECT_FALSE(reader.objectForKey("removeMe").has_value());
}

// The saving process runs its exit handlers and the leak checker, so it must be
// a whole process: a forked copy of this multi-threaded one would have only the
// forking thread, with whatever locks and heap blocks the others held. The
// death test re-executes the program instead; the home folder reaches it
// through the environment.
TEST(NSUserDefaultsDeathTest, StandardDefaultsAreSavedAtExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char* kHomeVariable = "VISTREL_DEFAULTS_TEST_HOME";
    TempFolder folder;
    setenv(kHomeVariable, folder.path().c_str(), 0); // the re-executed child keeps the parent's
    EXPECT_EXIT(
        {
            std::filesystem::remove_all(folder.path()); // this process's own, unused folder
            NSSetHomeDirectory(std::getenv(kHomeVariable));
            NSUserDefaults::resetStandardUserDefaults();
            NSUserDefaults::standardUserDefaults()->setInteger(3, "unsynchronized");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv(kHomeVariable);
    NSSetHomeDirectory(folder.path());
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->integerForKey("unsynchronized"), 3);
    NSUserDefaults::resetStandardUserDefaults();
    NSSetHomeDirectory("");
}

TEST(NSUserDefaults, StandardDefaultsLiveUnderTheHomeFolder)
{
    TempFolder folder;
    NSSetHomeDirectory(folder.path());
    NSUserDefaults::resetStandardUserDefaults();
    auto defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults, NSUserDefaults::standardUserDefaults());
    EXPECT_EQ(defaults->filePath().rfind(folder.path() + "/Library/Preferences/", 0), 0u);
    defaults->setInteger(7, "level");
    defaults.reset();
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->integerForKey("level"), 7);
    NSUserDefaults::resetStandardUserDefaults();
    NSSetHomeDirectory("");
}

// The bundle identifier comes from the application's Info.plist; one naming
// other folders put the preference file outside the Preferences folder.
TEST(NSUserDefaults, StandardDefaultsStayInThePreferencesFolderWhateverTheIdentifier)
{
    const struct {
        std::string identifier;
        std::string fileName;
    } cases[] = {
        {"com.example.game", "com.example.game.plist"},
        {"../../../escaped", "com.pellion.vistrel.player.plist"},
        {"com.example/../../escaped", "com.pellion.vistrel.player.plist"},
        {"/tmp/escaped", "com.pellion.vistrel.player.plist"},
    };
    int made = 0;
    for (const auto& entry : cases) {
        TempFolder folder;
        // Bundles are kept by path, so each case has its own.
        const std::string bundle = folder.path("Game" + std::to_string(++made) + ".app");
        std::filesystem::create_directories(bundle);
        PlistValue info = PlistValue::dictionary();
        info.setObject(entry.identifier, "CFBundleIdentifier");
        ASSERT_TRUE(info.writeToFile(bundle + "/Info.plist", true));
        NSBundle::setMainBundlePath(bundle);
        NSSetHomeDirectory(folder.path("home"));
        NSUserDefaults::resetStandardUserDefaults();
        EXPECT_EQ(NSUserDefaults::standardUserDefaults()->filePath(),
                  folder.path("home/Library/Preferences/" + entry.fileName))
            << entry.identifier;
        NSUserDefaults::resetStandardUserDefaults();
        NSBundle::setMainBundlePath("");
        NSSetHomeDirectory("");
    }
}

// A changed value no file can hold stayed among the changes, so every later
// synchronize failed and nothing was ever saved again.
TEST(NSUserDefaults, AValueNoFileCanHoldIsNotSavedAndHoldsBackNothingElse)
{
    NSMutableArray withNull = PlistValue::array();
    withNull.addObject(1);
    withNull.addObject(PlistValue());
    // With the store's dictionary, one container more than the store is read with:
    // once written, the next launch found the whole store damaged.
    PlistValue tooDeep = PlistValue::array();
    for (int level = 1; level < kMaxPlistDepth; ++level) {
        PlistValue outer = PlistValue::array();
        outer.addObject(std::move(tooDeep));
        tooDeep = std::move(outer);
    }
    const struct {
        const char* name;
        std::string key;
        PlistValue value;
    } cases[] = {
        {"containers nested too deep", "deep", tooDeep},
        {"null in an array", "list", withNull},
        {"string with a NUL", "text", std::string("one\0two", 7)},
        {"key with a NUL", std::string("slot\0a", 6), "value"},
    };
    for (const auto& entry : cases) {
        TempFolder folder;
        const std::string file = folder.path("prefs.plist");
        NSUserDefaults defaults(file);
        defaults.setObject(entry.value, entry.key);
        defaults.setObject("saved", "other");
        std::string logged;
        const NSLogCapture previous = NSLogSetCapture([&logged](const std::string& message) { logged += message; });
        EXPECT_FALSE(defaults.synchronize()) << entry.name << ": the value is not saved";
        NSLogSetCapture(previous);
        EXPECT_NE(logged.find("is not saved"), std::string::npos) << entry.name << ": " << logged;
        ASSERT_TRUE(defaults.objectForKey(entry.key).has_value()) << entry.name << ": this process still reads it";
        EXPECT_EQ(*defaults.objectForKey(entry.key), entry.value) << entry.name;

        defaults.setObject("later", "next");
        EXPECT_TRUE(defaults.synchronize()) << entry.name << ": later changes are saved";
        EXPECT_EQ(defaults.objectForKey(entry.key), std::optional(entry.value))
            << entry.name << ": a later synchronize keeps what this process could not save";
        defaults.removeObjectForKey(entry.key);
        EXPECT_TRUE(defaults.synchronize()) << entry.name;
        EXPECT_FALSE(defaults.objectForKey(entry.key).has_value()) << entry.name << ": a removal still removes it";
        NSUserDefaults reopened(file);
        EXPECT_EQ(reopened.stringForKey("other"), "saved") << entry.name;
        EXPECT_EQ(reopened.stringForKey("next"), "later") << entry.name;
        EXPECT_FALSE(reopened.objectForKey(entry.key).has_value()) << entry.name;
        EXPECT_FALSE(reopened.objectForKey(entry.key.c_str()).has_value()) << entry.name << ": nothing cut at the NUL";
    }
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A store that gave no dictionary read as empty, and the next synchronize wrote
// this process's changes over it: everything the user had stored was gone.
TEST(NSUserDefaults, AStoreThatGivesNoDictionaryIsKeptAsideNotWrittenOver)
{
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage", "\x01\x02 not a property list \xff"},
        {"cut short", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>level</key><integer>7"},
        {"an array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>"},
    };
    for (const auto& entry : cases) {
        TempFolder folder;
        const std::string file = folder.path("prefs.plist");
        std::ofstream(file, std::ios::binary) << entry.bytes;
        NSUserDefaults defaults(file);
        EXPECT_FALSE(defaults.objectForKey("level").has_value()) << entry.name;
        EXPECT_TRUE(defaults.synchronize()) << entry.name << ": no change, nothing written";
        EXPECT_EQ(ReadBytes(file), entry.bytes) << entry.name;

        defaults.setObject("new", "quality");
        std::string logged;
        const NSLogCapture previous = NSLogSetCapture([&logged](const std::string& message) { logged += message; });
        EXPECT_TRUE(defaults.synchronize()) << entry.name;
        NSLogSetCapture(previous);
        EXPECT_NE(logged.find("damaged"), std::string::npos) << entry.name << ": " << logged;
        EXPECT_EQ(ReadBytes(file + ".damaged"), entry.bytes) << entry.name << ": the damaged store is kept";
        EXPECT_EQ(NSUserDefaults(file).stringForKey("quality"), "new") << entry.name;
    }
}

// A store damaged after this process read it: the values it read were the last
// good copy of the user's, and the store written in place of the damaged one
// had only this process's changes.
TEST(NSUserDefaults, AStoreDamagedAfterItWasReadKeepsWhatThisProcessRead)
{
    const std::string damages[] = {"\x01\x02 not a property list \xff",
                                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>level</key>"};
    for (const std::string& damage : damages) {
        TempFolder folder;
        const std::string file = folder.path("prefs.plist");
        {
            NSUserDefaults earlier(file);
            earlier.setInteger(7, "level");
            earlier.setObject("kept", "name");
            ASSERT_TRUE(earlier.synchronize());
        }
        NSUserDefaults defaults(file);
        // Read, and no longer wanted: gone from the new store too.
        defaults.removeObjectForKey("name");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damage;
        defaults.setObject("new", "quality");
        const NSLogCapture previous = NSLogSetCapture([](const std::string&) {});
        EXPECT_TRUE(defaults.synchronize()) << damage;
        NSLogSetCapture(previous);
        EXPECT_EQ(ReadBytes(file + ".damaged"), damage);
        EXPECT_EQ(defaults.integerForKey("level"), 7) << damage << ": this process still reads it";
        NSUserDefaults later(file);
        EXPECT_EQ(later.integerForKey("level"), 7) << damage;
        EXPECT_EQ(later.stringForKey("quality"), "new") << damage;
        EXPECT_FALSE(later.objectForKey("name").has_value()) << damage;
    }
}

// A store that is there but cannot be read must not be replaced by this
// process's changes alone. Permissions bind only a user other than root, so
// the writer runs in a child that gives up root.
TEST(NSUserDefaults, AStoreThatCannotBeReadIsNotWrittenOver)
{
    TempFolder folder;
    const std::string file = folder.path("prefs.plist");
    {
        NSUserDefaults owner(file);
        owner.setInteger(7, "level");
        ASSERT_TRUE(owner.synchronize());
    }
    const std::string stored = ReadBytes(file);
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    std::filesystem::permissions(file + ".lock", std::filesystem::perms::all);
    std::filesystem::permissions(file, std::filesystem::perms::owner_write);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(3);
        NSUserDefaults writer(file);
        writer.setObject("new", "quality");
        _exit(writer.synchronize() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the synchronize said it saved; 3: no other user";
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(ReadBytes(file), stored);
    EXPECT_EQ(NSUserDefaults(file).integerForKey("level"), 7);
}

// A settings pane's defaults may register tens of thousands of keys; each is
// set by key, not after a search from the first. The alarm is generous.
TEST(NSUserDefaultsDeathTest, VeryManyRegisteredDefaultsAreSetByKey)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int kKeys = 1 << 17;
    TempFolder folder;
    const std::string file = folder.path("prefs.plist");
    EXPECT_EXIT(
        {
            ::alarm(60);
            PlistValue::Dictionary entries;
            for (int key = 0; key < kKeys; ++key)
                entries.emplace_back("key" + std::to_string(key), key);
            NSUserDefaults defaults(file);
            defaults.registerDefaults(PlistValue(entries));
            defaults.registerDefaults(PlistValue(std::move(entries)));
            int found = 0;
            for (int key = 0; key < kKeys; key += 97)
                found += defaults.integerForKey("key" + std::to_string(key)) == key;
            std::exit(found == (kKeys + 96) / 97 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
