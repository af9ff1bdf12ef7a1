/*
 * Checks how bundles are found, what they answer from Info.plist and their resources, and when
 * their code counts as loaded. Most tests write a small bundle into a TempFolder, then look it up
 * with bundleWithPath or build an NSBundle directly, and only then load it. Looked-up bundles and
 * framework marks last for the whole process, so a test needs names of its own or has to undo its
 * marks; a bundle built directly suits a folder whose Info.plist changes.
 */
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

class PrincipalForBundleTest : public NSObject {};
// Registers the class before main runs, under the name that an Info.plist below gives as
// NSPrincipalClass.
NSClassRegistration<PrincipalForBundleTest> registration("PrincipalForBundleTest");

TEST(NSBundle, StandInFrameworksAnswerUnlessMarkedAbsent)
{
    // The test makes no folder at this path: registering the name is what lets the lookup answer.
    NSRegisterFramework("BundleTestKit");
    const std::string path = "/System/Library/Frameworks/BundleTestKit.framework";
    auto bundle = NSBundle::bundleWithPath(path);
    ASSERT_NE(bundle, nullptr);
    // Looking up the same path twice gives the same object, not an equal copy.
    EXPECT_EQ(bundle, NSBundle::bundleWithPath(path));
    EXPECT_TRUE(bundle->load());
    EXPECT_TRUE(bundle->isLoaded());
    EXPECT_EQ(bundle->bundleIdentifier(), "com.apple.BundleTestKit");
    EXPECT_EQ(NSBundle::bundleWithIdentifier("com.apple.BundleTestKit"), bundle);

    // The mark hides the framework from lookups by path and by identifier, even though a bundle
    // for it was handed out before. It is taken back below, as it would outlast this test.
    NSSetFrameworkAbsent("BundleTestKit", true);
    EXPECT_EQ(NSBundle::bundleWithPath(path), nullptr);
    EXPECT_EQ(NSBundle::bundleWithIdentifier("com.apple.BundleTestKit"), nullptr);
    NSSetFrameworkAbsent("BundleTestKit", false);

    EXPECT_EQ(NSBundle::bundleWithPath("/System/Library/Frameworks/NeverLinked.framework"), nullptr);
    EXPECT_NE(NSBundle::bundleWithPath("/System/Library/Frameworks/Foundation.framework"), nullptr);
}

TEST(NSBundle, FolderBundleReadsInfoAndResources)
{
    TempFolder folder;
    // Bundles stay known for the process: a repeated run names its own, so it
    // is not answered with the bundle of an earlier run's folder.
    static int runs = 0;
    const std::string identifier = "com.example.game" + std::to_string(runs++);
    NSMutableDictionary info = PlistValue::dictionary();
    info.setObject(identifier, "CFBundleIdentifier");
    info.setObject("1.2.3", "CFBundleShortVersionString");
    info.setObject(true, "UIStatusBarHidden");
    info.setObject("PrincipalForBundleTest", "NSPrincipalClass");
    // The Info.plist has to be on disk before the bundle is looked up, since its identifier and
    // keys are read from there.
    ASSERT_TRUE(info.writeToFile(folder.path("Info.plist"), true));
    std::ofstream(folder.path("embedded.mobileprovision")) << "profile";

    auto bundle = NSBundle::bundleWithPath(folder.path());
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->bundleIdentifier(), identifier);
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleShortVersionString")->stringValue(), "1.2.3");
    EXPECT_TRUE(bundle->objectForInfoDictionaryKey("UIStatusBarHidden")->boolValue());
    // A missing key gives null, so callers must check before they read a value; a missing resource
    // below gives an empty path instead.
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Missing"), nullptr);
    EXPECT_EQ(bundle->pathForResource("embedded", "mobileprovision"), folder.path("embedded.mobileprovision"));
    EXPECT_EQ(bundle->pathForResource("Settings", "bundle"), "");
    EXPECT_EQ(NSBundle::bundleWithIdentifier(identifier), bundle);

    // Without an executable, code linked in already: loading succeeds, then the principal class answers.
    EXPECT_EQ(bundle->principalClass(), nullptr);
    ASSERT_TRUE(bundle->load());
    // The same call gave null before load(), so code that needs the principal class has to load
    // the bundle first.
    ASSERT_NE(bundle->principalClass(), nullptr);
    EXPECT_TRUE(bundle->principalClass()->create()->isKindOfClass<PrincipalForBundleTest>());
    bundle->unload();
    EXPECT_FALSE(bundle->isLoaded());
}

TEST(NSBundle, BrokenExecutableFailsToLoadAndMissingFoldersAreNull)
{
    TempFolder folder;
    NSMutableDictionary info = PlistValue::dictionary();
    info.setObject("Broken", "CFBundleExecutable");
    ASSERT_TRUE(info.writeToFile(folder.path("Info.plist"), true));
    // The file exists and is named by the Info.plist, so loading fails on its content and not on a
    // missing file.
    std::ofstream(folder.path("Broken")) << "not a library";
    auto bundle = NSBundle::bundleWithPath(folder.path());
    ASSERT_NE(bundle, nullptr);
    EXPECT_FALSE(bundle->load());
    EXPECT_FALSE(bundle->isLoaded());

    EXPECT_EQ(NSBundle::bundleWithPath(folder.path("missing")), nullptr);
    // The path exists but is a file, and a bundle has to be a folder.
    EXPECT_EQ(NSBundle::bundleWithPath(folder.path("Info.plist")), nullptr);
}

// An Info.plist names the executable; a name reaching out of the bundle must not open a library there.
TEST(NSBundle, ExecutableOutsideTheBundleIsNotOpened)
{
    TempFolder folder;
    // A relative path: the test has to run in the folder that holds the built image.
    std::filesystem::copy_file("foundation_loadable_image.so", folder.path("Outside.so"));
    std::filesystem::create_directories(folder.path("Game.app/Inner"));
    std::filesystem::copy_file("foundation_loadable_image.so", folder.path("Game.app/Inner/Deep.so"));
    // The first three names lead to real libraries, so a refusal cannot come from a missing file.
    // "Inner/Deep.so" even stays inside the bundle, but does not lie directly in its folder and is
    // refused too.
    for (const std::string name : {"../Outside.so", "Inner/../../Outside.so", "Inner/Deep.so", "..", "Missing.so"}) {
        SCOPED_TRACE(name);
        const std::string bundlePath = folder.path("Game.app");
        NSMutableDictionary info = PlistValue::dictionary();
        info.setObject(name, "CFBundleExecutable");
        ASSERT_TRUE(info.writeToFile(bundlePath + "/Info.plist", true));
        // Built directly, because the path is the same in each round: a lookup could answer with
        // the bundle of an earlier name.
        NSBundle bundle(bundlePath, false);
        EXPECT_EQ(bundle.executablePath(), "");
        EXPECT_FALSE(bundle.load());
        EXPECT_FALSE(bundle.isLoaded());
    }
}

// Resource names come from data files (a settings pane names its child panes): none may leave the bundle.
TEST(NSBundle, ResourcesOutsideTheBundleAreNotFound)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.path("Settings.bundle/Panes"));
    for (const char* file : {"Outside.plist", "Settings.bundle/Root.plist", "Settings.bundle/Panes/Child.plist"})
        std::ofstream(folder.path(file)) << "<plist/>";
    const NSBundle bundle(folder.path("Settings.bundle"), false);
    EXPECT_EQ(bundle.pathForResource("Root", "plist"), folder.path("Settings.bundle/Root.plist"));
    EXPECT_EQ(bundle.pathForResource("Panes/Child", "plist"), folder.path("Settings.bundle/Panes/Child.plist"));
    // Name and type are joined with a dot, so the parts must be judged together: "Panes/" and
    // "/../../Outside.plist" give "Panes/.//../../Outside.plist", which leads to the existing file
    // beside the bundle.
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"../Outside", "plist"}, {"Panes/../../Outside", "plist"}, {"..", ""}, {"Panes/", "/../../Outside.plist"}}) {
        EXPECT_EQ(bundle.pathForResource(name, type), "") << name << " " << type;
    }
}

TEST(NSBundle, MainBundleIsTheProgramFolderByDefault)
{
    auto main = NSBundle::mainBundle();
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->executablePath().empty());
    // Finding the folder's path at position 0 means that the executable's path starts with it.
    EXPECT_EQ(main->executablePath().rfind(main->bundlePath(), 0), 0u);
    EXPECT_EQ(NSClassFromString("NoSuchClass"), nullptr);
}

// The running program is in the process already: it cannot be opened again as a
// library, and its bundle loads as is, whether the program's folder or one of its own.
TEST(NSBundle, ABundleOfTheRunningProgramLoads)
{
    TempFolder folder;
    // The link gives the running program a second path, inside a bundle of its own, so comparing
    // path texts would not recognise it.
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), folder.path("game"));
    NSMutableDictionary info = PlistValue::dictionary();
    info.setObject("game", "CFBundleExecutable");
    ASSERT_TRUE(info.writeToFile(folder.path("Info.plist"), true));
    NSBundle own(folder.path(), false);
    for (NSBundle* bundle : {NSBundle::mainBundle().get(), &own}) {
        // Checked first because a bundle without an executable loads as well, and the load below
        // would then prove nothing.
        ASSERT_FALSE(bundle->executablePath().empty()) << bundle->bundlePath();
        EXPECT_TRUE(bundle->load()) << bundle->bundlePath();
        EXPECT_TRUE(bundle->isLoaded()) << bundle->bundlePath();
    }
}

} // namespace
