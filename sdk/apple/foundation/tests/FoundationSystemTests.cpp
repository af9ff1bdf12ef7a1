#include "sdk/apple/foundation/ExtendedAttributes.h"
#include "sdk/apple/foundation/NSException.h"
#include "sdk/apple/foundation/NSLocale.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/NSPathUtilities.h"
#include "sdk/apple/foundation/NSProcessInfo.h"
#include "sdk/apple/foundation/NSString.h"
#include "sdk/apple/foundation/NSURL.h"
#include "sdk/apple/foundation/NSUUID.h"
#include "sdk/apple/foundation/SystemInfo.h"
#include "sdk/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(NSString, FormatTakesObjectsAsCStrings)
{
    // Each "%@" takes one argument, so "%d" gets the third, 5, and "%%" takes none.
    EXPECT_EQ(stringWithFormat("Uncaught exception: %@: %@ (%d%%)", "Name", "Reason", 5),
              "Uncaught exception: Name: Reason (5%)");
    // The pair "%%" is read first and gives one percent sign; the "@" after it is plain text, and
    // no argument is needed.
    EXPECT_EQ(stringWithFormat("%%@ stays"), "%@ stays");
    // Flags, widths and precisions apply as to "%s"; left alone, "%@" took no
    // argument and the ones after it read the wrong values.
    EXPECT_EQ(stringWithFormat("[%-4@|%4@|%.2@|%*@] %d", "ab", "cd", "efg", 3, "h", 7), "[ab  |  cd|ef|  h] 7");
    // Numbered arguments work for objects too: "%2$@" takes the second, "hello", before "%1$@"
    // takes the first.
    EXPECT_EQ(stringWithFormat("%2$@ %1$@", "world", "hello"), "hello world");
    EXPECT_EQ(stringWithFormat("100%% %5d%%", 9), "100%     9%");
    EXPECT_EQ(stringWithData(dataUsingEncoding("h\xC3\xA9")), "h\xC3\xA9");
}

// Bytes that are no UTF-8 made a string holding them as they were, where the
// platform gives no string; the damage surfaced later, in whatever read it.
TEST(NSString, DataThatIsNoUTF8GivesNoString)
{
    // The length 3 keeps the text after the NUL; from the bare literal the string would end at
    // "a". The other entries cover sequences of one, two and four bytes.
    const std::string kept[] = {"", "plain", "h\xC3\xA9", "\xF0\x9F\x98\x80", std::string("a\0b", 3)};
    for (const std::string& text : kept)
        EXPECT_EQ(stringWithData(NSData(text.begin(), text.end())), text);
    // A stray continuation byte, a cut sequence, an encoded surrogate, an
    // overlong slash, a code point past U+10FFFF, a byte no UTF-8 holds.
    const char* const damaged[] = {"a\x80", "ok\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\xFF"};
    // Decoded without checks, ED A0 80 would give U+D800, C0 AF would give 0x2F, the slash, and F4
    // 90 80 80 would give U+110000, one past the last code point. An empty string is the answer
    // that stands for no string.
    for (const std::string text : damaged)
        EXPECT_EQ(stringWithData(NSData(text.begin(), text.end())), "") << text;
}

TEST(NSLog, CaptureReceivesMessages)
{
    std::vector<std::string> lines;
    // The lambda refers to the local lines, so the earlier capture has to be back in place before
    // this test returns; otherwise a later message would be written into a dead vector.
    const NSLogCapture previous = NSLogSetCapture([&](const std::string& line) { lines.push_back(line); });
    NSLog("zerozaDidUnload %@ %d", "now", 3);
    NSLogSetCapture(previous);
    // One call gives exactly one entry, with no line break or prefix added to the formatted text.
    EXPECT_EQ(lines, (std::vector<std::string>{"zerozaDidUnload now 3"}));
}

TEST(NSSearchPath, UserFoldersUnderHome)
{
    NSSetHomeDirectory("/apps/game");
    struct Case {
        NSSearchPathDirectory directory;
        bool expand;
        std::vector<std::string> expected;
    };
    // Without expansion the home folder stays "~", whatever was set above. A directory number that
    // is not known, 42, gives an empty list and not an error.
    const Case cases[] = {
        {NSDocumentDirectory, true, {"/apps/game/Documents"}},
        {NSLibraryDirectory, true, {"/apps/game/Library"}},
        {NSCachesDirectory, true, {"/apps/game/Library/Caches"}},
        {NSCachesDirectory, false, {"~/Library/Caches"}},
        {42, true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NSSearchPathForDirectoriesInDomains(c.directory, NSUserDomainMask, c.expand), c.expected);
    // The domain counts as well: the documents folder, found above in the user domain, gives
    // nothing under mask 8.
    EXPECT_TRUE(NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, 8, true).empty());
    // The home folder is held for the process, so "/apps/game" must not stay for the tests that
    // follow.
    NSSetHomeDirectory("");
}

TEST(NSFileManager, TellsFilesFromFolders)
{
    TempFolder folder;
    std::ofstream(folder.path("plugin.bundle")) << "x";
    // Starts as the wrong answer, so that the false expected below proves the call wrote it.
    bool isDirectory = true;
    EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPath(folder.path("plugin.bundle"), &isDirectory));
    EXPECT_FALSE(isDirectory);
    EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPath(folder.path(), &isDirectory));
    EXPECT_TRUE(isDirectory);
    EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(folder.path("missing")));
    // Neither "a" nor "a/b" exists yet; the second argument asks for the missing parent too.
    EXPECT_TRUE(NSFileManager::defaultManager().createDirectoryAtPath(folder.path("a/b"), true));
}

// A path holding a NUL names no file: the system calls would read only the part before
// it, answering about another file and making another folder than the one named.
TEST(NSFileManager, APathWithANulNamesNothing)
{
    TempFolder folder;
    std::ofstream(folder.path("plugin")) << "x";
    std::filesystem::create_directory(folder.path("there"));
    // Built by count, since a string made from the literal "\0" would be empty and the paths below
    // would hold no NUL.
    const std::string nul(1, '\0');
    // The part before the NUL names something that exists in the first three paths, "plugin",
    // "there" and the folder itself, so a path cut short would be answered with true.
    for (const std::string& path : {folder.path("plugin") + nul + ".plist", folder.path("there") + nul + "/x",
                                    folder.path() + nul, nul}) {
        bool isDirectory = false;
        EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(path, &isDirectory)) << path.size();
    }
    for (const bool withIntermediates : {false, true}) {
        EXPECT_FALSE(NSFileManager::defaultManager().createDirectoryAtPath(folder.path("made") + nul + "/x", withIntermediates))
            << withIntermediates;
        // A false answer is not enough: a cut path could still have made the folder "made" on the
        // way.
        EXPECT_FALSE(std::filesystem::exists(folder.path("made"))) << withIntermediates;
        // With intermediates an existing folder counts as made, so a path cut to "there" would
        // succeed in that round.
        EXPECT_FALSE(NSFileManager::defaultManager().createDirectoryAtPath(folder.path("there") + nul, withIntermediates))
            << withIntermediates;
    }
}

// Only intermediates let a folder that is already there count as made.
TEST(NSFileManager, CreatingAFolderSaysWhetherItWasMade)
{
    const struct {
        const char* path;
        bool withIntermediates;
        bool made;
    } cases[] = {
        {"new", false, true},
        {"there", false, false},
        {"there", true, true},
        {"missing/new", false, false},
        {"missing/new", true, true},
        {"file", true, false},
        {"file/new", true, false},
    };
    for (const auto& c : cases) {
        // A new folder for each case, because some cases create folders: "missing", made by one of
        // them, would change the answer of another.
        TempFolder folder;
        std::filesystem::create_directory(folder.path("there"));
        std::ofstream(folder.path("file")) << "x";
        EXPECT_EQ(NSFileManager::defaultManager().createDirectoryAtPath(folder.path(c.path), c.withIntermediates), c.made)
            << c.path << " with intermediates " << c.withIntermediates;
    }
}

TEST(ExtendedAttributes, BackupExclusionSetReadRemoved)
{
    TempFolder folder;
    const std::string file = folder.path("save.dat");
    std::ofstream(file) << "x";
    const std::uint8_t one = 1;
    // The first write also probes the file system: ENOTSUP skips the test, while another error
    // fails it. The last two arguments are the position and the options of the platform's form of
    // the call.
    if (setxattr(file.c_str(), "com.apple.MobileBackup", &one, 1, 0, 0) != 0) {
        if (errno == ENOTSUP)
            GTEST_SKIP() << "no user extended attributes on this file system";
        FAIL() << "setxattr: " << errno;
    }
    std::uint8_t read = 0;
    // The result is the number of bytes read, here the single byte written above.
    EXPECT_EQ(getxattr(file.c_str(), "com.apple.MobileBackup", &read, 1, 0, 0), 1);
    EXPECT_EQ(read, 1);
    // The attribute is still there, so this failure comes from the position 4 alone.
    EXPECT_EQ(getxattr(file.c_str(), "com.apple.MobileBackup", &read, 1, 4, 0), -1);
    EXPECT_EQ(removexattr(file.c_str(), "com.apple.MobileBackup", 0), 0);
    // The same call that gave 1 above now fails, which shows that the attribute is gone.
    EXPECT_EQ(getxattr(file.c_str(), "com.apple.MobileBackup", &read, 1, 0, 0), -1);
}

TEST(NSProcessInfo, MachineFacts)
{
    auto& info = NSProcessInfo::processInfo();
    EXPECT_GE(info.processorCount(), 1u);
    EXPECT_GE(info.processorCount(), info.activeProcessorCount());
    EXPECT_GT(info.physicalMemory(), 0u);
    // Parts are compared from the major number down: 15.9.9 is below 16.0.0 although its 9s are
    // larger, and 16.0.1 is above it by the last part alone.
    EXPECT_TRUE(info.isOperatingSystemAtLeastVersion({15, 9, 9}));
    EXPECT_FALSE(info.isOperatingSystemAtLeastVersion({16, 0, 1}));
    EXPECT_EQ(info.operatingSystemVersionString(), "Version 16.0.0");
}

TEST(NSLocale, PreferredLanguagesFromEnvironmentOrHost)
{
    struct Case {
        const char* language;
        const char* lang;
        std::vector<std::string> expected;
    };
    // LANGUAGE comes before LANG and may list several languages, split at the colon. The encoding
    // is dropped and "_" becomes "-", so "de_DE.UTF-8" gives "de-DE"; the "C" locale and an empty
    // environment both give "en".
    const Case cases[] = {
        {"", "de_DE.UTF-8", {"de-DE"}},
        {"fr_CA:en", "de_DE.UTF-8", {"fr-CA", "en"}},
        {"", "C.UTF-8", {"en"}},
        {"", "", {"en"}},
    };
    // Copied into a string at once, because setenv may invalidate the pointer that getenv
    // returned.
    const std::string savedLang = std::getenv("LANG") ? std::getenv("LANG") : "";
    for (const Case& c : cases) {
        setenv("LANGUAGE", c.language, 1);
        // LC_ALL and LC_MESSAGES take precedence over LANG in the usual locale lookup, so values
        // from the tester's own shell would otherwise decide the result.
        setenv("LC_ALL", "", 1);
        setenv("LC_MESSAGES", "", 1);
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(NSLocale::preferredLanguages(), c.expected) << c.language << " " << c.lang;
    }
    // A list set by the program wins over the environment, which still holds the last case of the
    // table.
    NSLocale::setPreferredLanguages({"ja-JP"});
    EXPECT_EQ(NSLocale::preferredLanguages(), (std::vector<std::string>{"ja-JP"}));
    NSLocale::setPreferredLanguages({});
    EXPECT_EQ(NSLocale::preferredLanguages(), cases[std::size(cases) - 1].expected)
        << "an empty list gives the environment's back";
    setenv("LANG", savedLang.c_str(), 1);
}

TEST(NSUUID, RandomVersionFourAndParsed)
{
    // The third group starts with 4, the version. The fourth starts with 8, 9, A or B, the digits
    // whose top two bits are 10, the variant.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string text = NSUUID().UUIDString();
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    // A set keeps equal texts once, so a single repeated UUID would leave fewer than 100.
    EXPECT_EQ(seen.size(), 100u);

    auto parsed = NSUUID::initWithUUIDString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_NE(parsed, nullptr);
    // Parsing takes lower case, writing gives upper case; the text changes but the value stays
    // equal, as the next check shows.
    EXPECT_EQ(parsed->UUIDString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_TRUE(parsed->isEqual(NSUUID::initWithUUIDString(parsed->UUIDString()).get()));
    // The second text has the right length, 36 characters, but no dashes; the third has the right
    // form, but "g" is no hex digit.
    for (const char* bad : {"", "e621e1f8c36c495a93fc0c247a3e6e5f0000", "g621e1f8-c36c-495a-93fc-0c247a3e6e5f"})
        EXPECT_EQ(NSUUID::initWithUUIDString(bad), nullptr) << bad;
}

TEST(NSURL, AcceptsOnlyWellFormedText)
{
    for (const char* good : {"https://example.com/a?b=c", "mailto:x@y.z", "app-scheme+x:open"})
        EXPECT_NE(NSURL::URLWithString(good), nullptr) << good;
    // In turn: nothing at all, no scheme, an empty scheme, a scheme that starts with a digit, a
    // space and a line break.
    for (const char* bad : {"", "no scheme", "://x", "1http://x", "http://a b", "http://x\n"})
        EXPECT_EQ(NSURL::URLWithString(bad), nullptr) << bad;
    // The scheme comes back as written, not lowered, so a caller that compares schemes must allow
    // for case.
    EXPECT_EQ(NSURL::URLWithString("HTTP://x")->scheme(), "HTTP");
}

TEST(SystemInfo, MachineModelAndImages)
{
    std::size_t length = 0;
    // Without a buffer the call only reports the length needed, which sizes the string for the
    // second call.
    ASSERT_EQ(sysctlbyname("hw.machine", nullptr, &length, nullptr, 0), 0);
    std::string model(length, '\0');
    ASSERT_EQ(sysctlbyname("hw.machine", model.data(), &length, nullptr, 0), 0);
    // The string has the reported length whatever it holds, so empty() would not tell; its first
    // character does.
    EXPECT_FALSE(model.c_str()[0] == '\0');

    // The name takes 10 characters and a terminator, 11 bytes: 4 are too few and give ENOMEM, 32
    // are enough.
    VistrelSetMachineModel("iPhone14,2");
    char small[4];
    length = sizeof small;
    EXPECT_EQ(sysctlbyname("hw.machine", small, &length, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    char buffer[32];
    // The length is read as the buffer's size and written as the result's, so it has to be set
    // again before this call.
    length = sizeof buffer;
    ASSERT_EQ(sysctlbyname("hw.machine", buffer, &length, nullptr, 0), 0);
    EXPECT_STREQ(buffer, "iPhone14,2");
    VistrelSetMachineModel("");
    EXPECT_EQ(sysctlbyname("hw.model", buffer, &length, nullptr, 0), -1);

    ASSERT_GT(_dyld_image_count(), 1u);
    const char* first = _dyld_get_image_name(0);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(std::string(first).find("sdk_tests"), std::string::npos);
    // An index past the end gives null; listedImages() relies on this to end its walk.
    EXPECT_EQ(_dyld_get_image_name(100000), nullptr);
    EXPECT_FALSE(VistrelIsBeingDebugged());
}

// What the loader lists now, walked by name until the end as the player layer
// does; the count must agree.
std::vector<std::string> listedImages()
{
    std::vector<std::string> names;
    // Each name is copied, so lists taken at different times can be compared after an image has
    // gone. The loop ends at the first null name.
    for (std::uint32_t index = 0; const char* name = _dyld_get_image_name(index); ++index)
        names.emplace_back(name);
    EXPECT_EQ(_dyld_image_count(), names.size());
    return names;
}

// The list grew only past the longest it had been: an unloaded image stayed
// listed, and an image loaded in its place was not listed at all.
TEST(SystemInfo, TheImageListFollowsLoadsAndUnloads)
{
    // The image lies beside the test program, so it is looked for there and not in the working
    // folder.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    const std::string path = (program.parent_path() / "foundation_loadable_image.so").string();
    const auto isTheImage = [](const std::string& name) { return name.ends_with("/foundation_loadable_image.so"); };
    const std::vector<std::string> before = listedImages();
    // Were the image loaded already, dlopen would only add a reference and dlclose would not
    // unload it.
    ASSERT_EQ(std::count_if(before.begin(), before.end(), isTheImage), 0);

    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const std::vector<std::string> loaded = listedImages();
    EXPECT_EQ(loaded.size(), before.size() + 1);
    EXPECT_EQ(std::count_if(loaded.begin(), loaded.end(), isTheImage), 1);
    // Takes the last entry: with 12 images before and 13 now, that is index 12. After the unload
    // the same index, before.size(), must give null.
    const char* handedOut = _dyld_get_image_name(static_cast<std::uint32_t>(loaded.size() - 1));
    ASSERT_NE(handedOut, nullptr);
    // Copied while the image is loaded; the check at the end reads the pointer again and compares
    // it with this text.
    const std::string handedOutName = handedOut;

    ASSERT_EQ(dlclose(handle), 0) << dlerror();
    const std::vector<std::string> unloaded = listedImages();
    EXPECT_EQ(std::count_if(unloaded.begin(), unloaded.end(), isTheImage), 0) << "the unloaded image leaves the list";
    EXPECT_EQ(unloaded.size(), before.size());
    EXPECT_EQ(_dyld_get_image_name(static_cast<std::uint32_t>(before.size())), nullptr);
    EXPECT_EQ(handedOut, handedOutName) << "a name handed out stays readable";
}

// Writes to stderr because a death test matches its pattern against what the dying process wrote
// there.
void recordException(const NSException& exception)
{
    std::fprintf(stderr, "handler saw %s: %s\n", exception.name().c_str(), exception.reason().c_str());
}

TEST(NSExceptionDeathTest, UncaughtExceptionReachesTheHandler)
{
    // In this style the child process starts the test program anew and runs this test up to the
    // dying statement, so it sets the handler itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    NSSetUncaughtExceptionHandler(&recordException);
    EXPECT_EQ(NSGetUncaughtExceptionHandler(), &recordException);
    // Nothing catches it: the exception leaves a frame that allows none.
    EXPECT_DEATH([]() noexcept { NSException::raise("NSInvalidArgumentException", "bad index"); }(),
                 "handler saw NSInvalidArgumentException: bad index");
    NSSetUncaughtExceptionHandler(nullptr);

    // An exception that was made but not raised has its call stack already.
    const NSException exception("Name", "Reason");
    EXPECT_FALSE(exception.callStackSymbols().empty());
}

} // namespace
