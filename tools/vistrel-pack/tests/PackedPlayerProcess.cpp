/*
 * Runs a test's body in a forked child and brings its report back as text, and starts the player
 * inside such a process. The parent reads the pipe until the child's end closes and only then
 * reaps the child, so a report longer than the pipe holds cannot block either side. The player's
 * start is a chain of steps that stops at the first failure and returns its message.
 */
#include "tools/vistrel-pack/tests/PackedPlayerProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/config/BootConfig.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "startup/PlayerInitialization.h"

std::string InChildProcess(const std::function<std::string()>& body)
{
    int channel[2];
    if (pipe(channel) != 0)
        return "pipe failed";
    // Output still buffered at the fork would be copied into the child and printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
        close(channel[0]);
        const std::string report = body();
        const ssize_t written = write(channel[1], report.data(), report.size());
        std::fflush(nullptr);
        // Leaves without running the exit handlers and static destructors inherited from the
        // parent.
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    // While the parent holds its own write end, the read below never sees the end of the pipe.
    close(channel[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t count; (count = read(channel[0], buffer, sizeof(buffer))) > 0;)
        report.append(buffer, static_cast<size_t>(count));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // The status is the raw wait value: a child killed by signal 9 shows 9, an exit code of 1
    // shows 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += " [child ended with status " + std::to_string(status) + "]";
    return report;
}

std::string StartPackedPlayer(const std::filesystem::path& application, bool metal, const char* bootOption)
{
    const std::filesystem::path folder = application / "Data";
    // Start-up reads its scripting lists and level files from the working directory.
    if (chdir(folder.c_str()) != 0)
        return "cannot enter the data folder";
    ExecuteInitializeCallbacks();
    RuntimeSetup();
    BootConfigData::ReadFile(nullptr, 0, "%s/%s", folder.c_str(), "boot.config");
    if (bootOption != nullptr)
    {
        // "key=value", or a switch turned on.
        const std::string option(bootOption);
        const size_t equals = option.find('=');
        // "force-gfx-direct" is stored with the value "1"; "a=b=c" splits at the first sign, into
        // "a" and "b=c".
        GetBootConfigData().Append(option.substr(0, equals).c_str(), equals == std::string::npos ? "1" : option.c_str() + equals + 1);
    }
    MemoryManager::LateStaticInitialize();
    const char* arguments[] = { "player" };
    if (InitializeScriptingRuntime(core::string("Managed"), core::string("Managed"), 1, arguments) != 1)
        return "the managed runtime did not start";
    // Evaluated left to right: the Metal device is made between the two engine stages, and a
    // failure skips the rest.
    if (!PlayerInitEngineNoGraphics(folder.c_str(), application.c_str()) ||
        (metal && InitializeGfxDevice(kHostRenderingAPIMetal) == nullptr) || !PlayerInitEngineGraphics())
        return "the player did not start";
    if (!PlayerLoadFirstScene(false))
        return "the first scene did not load";
    return {};
}
