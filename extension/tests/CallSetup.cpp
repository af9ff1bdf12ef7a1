/*
 * Prepares a plug-in call and inspects its outcome: a test writes a material folder, wraps its
 * path in a load request, then searches the host's recorded events by exact key.
 */
#include "extension/tests/CallSetup.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "extension/filter/VistrelProvider.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "sdk/kits/rtckit/RtcKitHost.h"

std::string PluginPath()
{
    // Looks up which loaded library contains the entry function; the zeroed struct turns a failed
    // lookup into an empty path.
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&VistrelProviderEntry), &info);
    return info.dli_fname != nullptr ? info.dli_fname : "";
}

std::string MaterialFolder()
{
    const std::string folder = ChildProcessFolder::MakeFolder("vistrel-material");
    std::FILE* file = std::fopen((folder + "/material.json").c_str(), "wb");
    const std::string text = R"({"materialId":"e2e","version":"1","scene":{"quality":1,"views":[{"sceneVideo":true,"avatar":{"type":1}}]}})";
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return folder;
}

std::string LoadMaterialRequest(const std::string& folder, int64_t viewHandle)
{
    // The folder is inserted unescaped, so it must hold no quotes or backslashes. The handle
    // travels as text: 42 becomes "42".
    return R"({"path":")" + folder + R"(","view":")" + std::to_string(viewHandle) + "\"}";
}

bool HasEvent(const rtckit::RtcKitHost& host, const std::string& key)
{
    for (const rtckit::RecordedEvent& event : host.events())
        if (event.key == key)
            return true;
    return false;
}

int64_t CountEvents(const rtckit::RtcKitHost& host, const std::string& key)
{
    // One local list supplies both begin and end.
    const std::vector<rtckit::RecordedEvent> all = host.events();
    return std::count_if(all.begin(), all.end(), [&](const rtckit::RecordedEvent& event) { return event.key == key; });
}
