/*
 * Starts an embedded player inside a test's child process and ends that process with a verdict.
 * PrepareEmbeddedProcess builds a bundle folder and installs hooks that make the managers in code,
 * so it has to run before RunUntilFramesRun starts the player. The first hook also fills the
 * file-level settings pointer that EmbeddedPlayerSettings hands out. RunUntilFramesRun pumps the
 * main run loop while it waits, and Finish leaves without unwinding the threads still running.
 */
#include "platform/ios/tests/EmbeddedPlayerProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "objects/managers/ManagerContext.h"
#include "objects/managers/tests/ChildProcessTrace.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "objects/settings/PlayerSettings.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/PellionVistrel.h"
#include "platform/ios/PlayerEntry.h"
#include "scripting/input/InputManager.h"
#include "scripting/playerloop/TimeManager.h"
#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/NSPathUtilities.h"
#include "startup/PlayerServiceHooks.h"

// Ends with a null like a C argv; the count of 1 passed along with it leaves that null out.
const char* const kEmbeddedArgv[] = {"player", nullptr};

namespace
{
using namespace std::chrono_literals;

PlayerSettings* s_Settings = nullptr;

// A bundle folder with a data folder; `withManagers` adds the managers file.
std::string MakeBundle(bool withManagers)
{
    const std::string bundle = ChildProcessFolder::MakeFolder("vistrel-embedded");
    std::filesystem::create_directories(bundle + "/Data/Managed");
    // The unnamed stream creates an empty file and closes it at once. The managers themselves come
    // from the hooks, so the file needs no content.
    if (withManagers)
        std::ofstream(bundle + "/Data/globalgamemanagers");
    return bundle;
}
}  // namespace

bool Pump(const std::function<bool()>& done, std::chrono::seconds limit)
{
    return RunLoopCore::main().runUntil(done, limit);
}

std::string PrepareEmbeddedProcess(bool withManagers)
{
    const std::string bundle = MakeBundle(withManagers);
    NSBundle::setMainBundlePath(bundle);
    NSSetHomeDirectory(bundle);
    NSLogSetCapture([](const std::string&) {});
    PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    hooks.loadFirstGlobalManagers = [](const char*, core::string&) {
        s_Settings = NewEmbeddedManager<PlayerSettings>(ManagerContext::kPlayerSettings);
        NewEmbeddedManager<InputManager>(ManagerContext::kInputManager);
        return true;
    };
    hooks.loadRemainingGlobalManagers = [](const char*, const char*, core::string&) {
        NewEmbeddedManager<TimeManager>(ManagerContext::kTimeManager);
        return true;
    };
    hooks.loadFirstScene = nullptr;
    hooks.unloadAllAssets = nullptr;
    return bundle;
}

PlayerSettings* EmbeddedPlayerSettings()
{
    return s_Settings;
}

ZerozaAppController& RunUntilFramesRun()
{
    PellionVistrel::getInstance().runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
    if (!Pump([] { return IsEngineStarted() && IsPlayerStarted(); }))
        ExitComparing("engine not started", "");
    // The wait is relative to the count found here: starting from 5, it ends at 8 or later.
    const int64_t first = GetTimeManager().GetFrameCount();
    if (!Pump([first] { return GetTimeManager().GetFrameCount() >= first + 3; }))
        ExitComparing("no frames", "");
    return *GetAppController();
}

void Finish(const std::string& actual, const std::string& expected)
{
    // Neither _exit nor _Exit is sure to write out stdio buffers, so text still held for stdout
    // could be lost without this flush.
    std::fflush(stdout);
    if (actual != expected)
        ExitComparing(actual, expected);
#if defined(__SANITIZE_THREAD__)
    // The race sanitizer's own _exit waits for a report another thread is still
    // writing and ends with its failure status; _Exit would end with 0 meanwhile.
    _exit(0);
#else
    std::_Exit(0);
#endif
}
