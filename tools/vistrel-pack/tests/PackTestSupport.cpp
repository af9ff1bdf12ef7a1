#include "tools/vistrel-pack/tests/PackTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "assets/scenes/RuntimeSceneManager.h"
#include "core/config/BootConfig.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/SerializedFile.h"
#include "files/serialization/StreamedBinaryRead.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "startup/PlayerInitialization.h"
#include "tools/vistrel-pack/DataFolderPacker.h"
#include "tools/vistrel-pack/SceneDescription.h"

namespace fs = std::filesystem;

std::string InChildProcess(const std::function<std::string()>& body)
{
    int channel[2];
    if (pipe(channel) != 0)
        return "pipe failed";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
        close(channel[0]);
        const std::string report = body();
        const ssize_t written = write(channel[1], report.data(), report.size());
        std::fflush(nullptr);
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(channel[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t count; (count = read(channel[0], buffer, sizeof(buffer))) > 0;)
        report.append(buffer, static_cast<size_t>(count));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += " [child ended with status " + std::to_string(status) + "]";
    return report;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

fs::path SampleFolder()
{
    const char* source = std::getenv("VISTREL_SOURCE_DIR");
    return fs::path(source != nullptr ? source : ".") / "tools/vistrel-pack/sample";
}

std::string SampleText()
{
    return ReadFile(SampleFolder() / "sample.json");
}

fs::path Scratch(const std::string& name)
{
    const fs::path path = fs::path(testing::TempDir()) / ("vistrel-pack-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(path);
    return path;
}

namespace
{
    // Empty on success, else the packer's error.
    std::string PackFrom(const std::string& json, const fs::path& sourceFolder, const fs::path& folder)
    {
        SceneDescription description;
        std::string error;
        if (!ParseSceneDescription(json, (sourceFolder / "scene.json").string(), description, error) ||
            !PackDataFolder(description, folder.string(), error))
            return error;
        return {};
    }
}

std::string PlaySample(const std::string& name, const std::function<std::string(RuntimeSceneManager&)>& play, bool metal, const char* bootOption)
{
    return PlayDescription(name, SampleText(), SampleFolder(), play, metal, bootOption);
}

std::string PlayDescription(const std::string& name, const std::string& json, const fs::path& sourceFolder,
                            const std::function<std::string(RuntimeSceneManager&)>& play, bool metal, const char* bootOption)
{
    // The application's folder holds the data folder, where the player finds its default resources.
    const fs::path application = Scratch(name);
    const fs::path folder = application / "Data";
    fs::create_directories(application);
    const std::string packed = InChildProcess([&] { return PackFrom(json, sourceFolder, folder); });
    if (!packed.empty())
        return packed;
    return InChildProcess([&]() -> std::string {
        // Start-up reads its scripting lists and level files from the working directory.
        if (chdir(folder.c_str()) != 0)
            return "cannot enter the data folder";
        ExecuteInitializeCallbacks();
        RuntimeSetup();
        BootConfigData::ReadFile(nullptr, 0, "%s/%s", folder.c_str(), "boot.config");
        if (bootOption != nullptr)
            GetBootConfigData().Append(bootOption, "1");
        MemoryManager::LateStaticInitialize();
        const char* arguments[] = { "player" };
        if (InitializeScriptingRuntime(core::string("Managed"), core::string("Managed"), 1, arguments) != 1)
            return "the managed runtime did not start";
        if (!PlayerInitEngineNoGraphics(folder.c_str(), application.c_str()) ||
            (metal && InitializeGfxDevice(kHostRenderingAPIMetal) == nullptr) || !PlayerInitEngineGraphics())
            return "the player did not start";
        if (!PlayerLoadFirstScene(false))
            return "the first scene did not load";
        return play(GetRuntimeSceneManager());
    });
}

std::string Pack(const std::string& json, const fs::path& folder)
{
    return PackFrom(json, SampleFolder(), folder);
}

std::string PackInChild(const std::string& json, const fs::path& folder)
{
    return InChildProcess([&] { return Pack(json, folder); });
}

std::map<std::string, std::string> FolderContents(const fs::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        contents[entry.path().filename().string()] = ReadFile(entry.path());
    return contents;
}


bool StoredObjectBytes(const fs::path& file, int64_t pathID, dynamic_array<uint8_t>& out)
{
    const std::string bytes = ReadFile(file);
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    SerializedFile serialized;
    StreamedBinaryRead read;
    const SerializedObjectInfo* object = serialized.InitializeRead(cacher) ? serialized.FindObject(pathID) : nullptr;
    if (object == nullptr || !serialized.BeginStreamedRead(pathID, read))
        return false;
    out.resize_uninitialized(object->byteSize);
    read.ReadDirect(out.data(), out.size());
    return read.EndReading() == out.size() && !read.HasError();
}
