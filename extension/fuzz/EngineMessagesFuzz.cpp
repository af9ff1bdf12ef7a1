#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "extension/bridge/ObserverHub.h"
#include "extension/bridge/VistrelBridge.h"
#include "extension/bridge/VistrelIOS.h"
#include "extension/material/MaterialController.h"
#include "sdk/apple/foundation/NSLog.h"

// The engine's messages are texts of its own making, passed on as they come: a
// run of them, whatever their keys and bodies, must go through the bridge and
// the material controller behind it without a crash.
// Input: records split at zero bytes, each "key\nmessage" (no newline: a key alone).
// The key "!load" loads a material of two views for the view the message names,
// "!unload" unloads it: the engine's answers then act on a scene on its way.
namespace
{
std::string s_MaterialFolder;

// Written once, before any input, and removed at exit: the controller reads materials from a folder.
void WriteMaterial()
{
    const char* tmp = std::getenv("VISTREL_TEST_TMP");
    const std::filesystem::path root = tmp != nullptr && tmp[0] != '\0' ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path();
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    std::string folder = (root / "engine-messages-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr)
        return;
    std::ofstream(folder + "/material.json")
        << R"({"materialId":"m","version":"1","scene":{"quality":2,"counter":true,"views":[)"
           R"({"sceneVideo":true,"avatar":{"type":0,"name":"a"},"effects":[{"effectId":3,"param":{"scale":0.5}}]},)"
           R"({"segment":{"name":"s","param":{"path":"bg.png","rotation":90}}}]}})";
    s_MaterialFolder = folder;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(s_MaterialFolder, ignored);
    });
}

struct ControllerObserver : BridgeObserver
{
    void onStartResult(bool, int32_t, const std::string&) override {}
    void onFatalError(int32_t, const std::string&) override {}
    void onEvent(const std::string& key, const std::string& message) override
    {
        controller->noteEngineState(key, message);
        controller->handleEngineMessage(key, message);
    }

    rtckit::RefPtr<MaterialController> controller{new MaterialController};
};
}  // namespace

// The bridge logs every message it passes on: only a slower run.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    NSLogSetCapture([](const std::string&) {});
    WriteMaterial();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    ObserverHub hub;
    const auto observer = std::make_shared<ControllerObserver>();
    hub.add(observer);
    const auto bridge = std::make_shared<VistrelIOS>();
    bridge->setObservers(&hub);

    size_t start = 0;
    while (start <= input.size())
    {
        const size_t end = std::min(input.find('\0', start), input.size());
        const std::string record = input.substr(start, end - start);
        const size_t split = record.find('\n');
        const std::string key = record.substr(0, split);
        if (key == "!load" && !s_MaterialFolder.empty())
        {
            const std::string view = split == std::string::npos ? "" : record.substr(split + 1);
            observer->controller->loadMaterialAtPath(std::strtoll(view.c_str(), nullptr, 10), s_MaterialFolder);
        }
        else if (key == "!unload")
        {
            observer->controller->unloadMaterialAtPath(s_MaterialFolder);
        }
        else if (split == std::string::npos)
        {
            bridge->onReceiveMessage(record, "");
        }
        else
        {
            bridge->onReceiveMessage(record.substr(0, split), record.substr(split + 1));
        }
        int32_t cost = 0;
        if (bridge->getProperty("GPURenderFrameTime", &cost, sizeof cost) == 0 && cost < 0)
        {
            __builtin_trap();  // an answered cost is never negative
        }
        start = end + 1;
    }
    bridge->setObservers(nullptr);
    return 0;
}
